// The command interpreter byte by byte: the checks every request passes,
// the sense data of each refusal (read back by an independent reader of
// sense data, libsgutils2), memory partitions and the device script.
#include "command_face.h"

#include <gtest/gtest.h>
#include <png.h>
#include <scsi/sg_lib.h>

#include <cstring>
#include <string>
#include <vector>

#include "devsim/command_face.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devsim::CommandFace;
using devsim::Exchange;
using devsim::Reply;

uint8_t Sum(const Bytes& b, size_t from = 0, size_t n = SIZE_MAX) {
  uint8_t s = 0;
  for (size_t i = from; i < b.size() && i - from < n; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

// A block, with a parameter list of `list` bytes whose checksum is set.
Bytes Block(uint8_t op, uint8_t lun, uint16_t length, Bytes list = {}) {
  Bytes b(10, 0);
  b[0] = op;
  b[1] = lun;
  b[7] = static_cast<uint8_t>(length >> 8);
  b[8] = static_cast<uint8_t>(length);
  if (!list.empty()) {
    list.back() = static_cast<uint8_t>(-Sum(list, 0, list.size() - 1));
    b.insert(b.end(), list.begin(), list.end());
  }
  return b;
}

class FaceTest : public ::testing::Test {
 protected:
  Reply Send(const Bytes& request, uint32_t room = 0x10000, int iface = devsim::kScanner) {
    Exchange ex;
    ex.iface = iface;
    ex.request = request;
    ex.readLength = room;
    return face.Handle(ex);
  }
  Bytes SenseOf(uint8_t lun) {
    Reply r = Send(Block(0xFF, lun, 16));
    EXPECT_EQ(r.bytes.size(), 18u);
    EXPECT_EQ(r.bytes[0], 0x06);
    return Bytes(r.bytes.begin() + 2, r.bytes.end());
  }
  void Script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(face.RunScript(text, &error)) << error;
  }

  std::vector<devsim::EventBytes> events;
  CommandFace face{devsim::Model::QD250,
                   devsim::FaceHooks{[this](const devsim::EventBytes& e) { events.push_back(e); }, nullptr, nullptr}};
};

TEST_F(FaceTest, EveryRequestIsCheckedBeforeItRuns) {
  Bytes byte9 = Block(0xF3, 0x20, 12);
  byte9[9] = 1;
  Bytes reserved = Block(0xF3, 0x20, 12);
  reserved[3] = 1;
  Bytes lengthMismatch = Block(0xCF, 0x60, 10, Bytes(10, 0));
  lengthMismatch.pop_back();
  Bytes badSum = Block(0xCF, 0x60, 10, Bytes(10, 0));
  badSum[12] = 1;
  Bytes partition0 = Block(0xCF, 0x60, 10, Bytes(10, 0));
  Bytes readWithList = Block(0xF3, 0x20, 12);
  readWithList.push_back(0);
  struct Case {
    const char* why;
    Bytes request;
    uint8_t lun;
    uint16_t a;
  };
  const Case cases[] = {
      {"byte 9 set", byte9, 0x20, 0x2400},
      {"a reserved byte of the block", reserved, 0x20, 0x2400},
      {"a fixed reply's length other than its size", Block(0xF3, 0x20, 11), 0x20, 0x2400},
      {"a short block: kept for its LUN byte", Bytes{0xF3, 0x20, 0}, 0x20, 0x2400},
      {"an opcode not in the catalogue", Block(0x01, 0x20, 0), 0x20, 0x2000},
      {"a LUN the command does not take", Block(0xF3, 0x40, 12), 0x40, 0x2500},
      {"a list shorter than bytes 7-8", lengthMismatch, 0x60, 0x1A00},
      {"a read followed by bytes", readWithList, 0x20, 0x1A00},
      {"a list that does not sum to 0", badSum, 0x60, 0x2690},
      {"a field out of range", partition0, 0x60, 0x2600},
      {"image data without a scan", Block(0xD4, 0x20, 4 + 64), 0x20, 0x2C00},
  };
  for (const Case& c : cases) {
    Reply r = Send(c.request);
    ASSERT_EQ(r.bytes.size(), 2u) << c.why;
    EXPECT_EQ(r.bytes[0], 0x15) << c.why;
    EXPECT_EQ(r.bytes[1], 0x15) << c.why;
    Bytes s = SenseOf(c.lun);
    EXPECT_EQ(Sum(s), 0) << c.why << ": the checksum makes the 16 bytes sum to 0";
    EXPECT_EQ(s[0], 0xF0) << c.why;
    EXPECT_EQ(s[7], 8) << c.why;
    // An independent reader of sense data agrees.
    sg_scsi_sense_hdr hdr;
    ASSERT_TRUE(sg_scsi_normalize_sense(s.data(), 16, &hdr)) << c.why;
    EXPECT_EQ(hdr.sense_key, 5) << c.why;
    EXPECT_EQ(hdr.asc, c.a >> 8) << c.why;
    EXPECT_EQ(hdr.ascq, c.a & 0xFF) << c.why;
    // Read once, then gone.
    Bytes again = SenseOf(c.lun);
    EXPECT_EQ(again[2], 0) << c.why;
  }
}

TEST_F(FaceTest, ScriptedRefusalsCarryTheirInformationField) {
  struct Case {
    const char* line;
    uint8_t key, asc, ascq;
    uint64_t info;
  };
  const Case cases[] = {
      {"refuse f3 2 04 03", 2, 0x04, 0x03, 0},
      {"refuse f3 0b 21 00 123456", 11, 0x21, 0x00, 123456},
      {"refuse any 3 3b 05 4294967295 1", 3, 0x3B, 0x05, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    Script(c.line);
    Reply r = Send(Block(0xF3, 0x20, 12));
    ASSERT_EQ(r.bytes.size(), 2u) << c.line;
    EXPECT_EQ(r.bytes[0], 0x15);
    Bytes s = SenseOf(0x20);
    sg_scsi_sense_hdr hdr;
    ASSERT_TRUE(sg_scsi_normalize_sense(s.data(), 16, &hdr)) << c.line;
    EXPECT_EQ(hdr.sense_key, c.key) << c.line;
    EXPECT_EQ(hdr.asc, c.asc) << c.line;
    EXPECT_EQ(hdr.ascq, c.ascq) << c.line;
    uint64_t info = 0;
    EXPECT_TRUE(sg_get_sense_info_fld(s.data(), 16, &info)) << c.line;
    EXPECT_EQ(info, c.info) << c.line;
  }
  // The unit's next other command clears what was kept.
  Script("refuse f3 5 26 00");
  Send(Block(0xF3, 0x20, 12));
  EXPECT_EQ(Send(Block(0xF3, 0x20, 12)).bytes[0], 0x06);
  EXPECT_EQ(SenseOf(0x20)[2], 0);
}

TEST_F(FaceTest, MemoryPartitions) {
  auto partition = [](uint8_t n, uint32_t size) {
    Bytes l(10, 0);
    l[0] = n;
    l[2] = static_cast<uint8_t>(size >> 24);
    l[3] = static_cast<uint8_t>(size >> 16);
    l[4] = static_cast<uint8_t>(size >> 8);
    l[5] = static_cast<uint8_t>(size);
    return Block(0xCF, 0x60, 10, l);
  };
  struct Case {
    uint8_t partition;
    uint32_t size;
    uint8_t word;
    uint8_t key;
    const char* why;
  };
  const Case cases[] = {
      {1, 3u << 20, 0x06, 0, "3 of 4 MiB"},  {5, 2u << 20, 0x15, 11, "more than the memory not given to others"},
      {5, 1u << 20, 0x06, 0, "the rest"},    {1, 0, 0x06, 0, "freed"},
      {5, 3u << 20, 0x06, 0, "now it fits"}, {9, 0, 0x06, 0, "freeing an unset partition"},
      {16, 1, 0x15, 5, "no such partition"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(partition(c.partition, c.size)).bytes.at(0), c.word) << c.why;
    EXPECT_EQ(SenseOf(0x60)[2], c.key) << c.why;
  }
  Bytes q = Block(0xFD, 0x60, 20);
  q[3] = 5;
  Reply r = Send(q);
  ASSERT_EQ(r.bytes.size(), 22u);
  Bytes reply(r.bytes.begin() + 2, r.bytes.end());
  EXPECT_EQ(Sum(reply), 0);
  EXPECT_EQ(reply[1], 0x30) << "3 MiB";
  EXPECT_EQ(reply[5], 0x30) << "all of it free";
  // The QD210 has 2 MiB.
  CommandFace small(devsim::Model::QD210, {});
  Exchange ex;
  ex.iface = devsim::kScanner;
  ex.request = partition(1, 3u << 20);
  ex.readLength = 2;
  EXPECT_EQ(small.Handle(ex).bytes.at(0), 0x15);
}

TEST_F(FaceTest, SendFromHostTakesBothRecordForms) {
  // The list of either form: the record (226 bytes with its form byte, or
  // 225), then the trailing arguments, then the checksum.
  auto send = [](uint8_t form, uint8_t recordForm, const char* dial) {
    Bytes l(236, 0);
    l[0] = recordForm;
    memcpy(l.data() + 3, dial, strlen(dial));
    memcpy(l.data() + 131, "ID 1", 4);
    Bytes b = Block(0xC7, 0xA0, 236, l);
    b[2] = form;
    return b;
  };
  auto stop = [] {
    Bytes b = Block(0xEF, 0xA0, 0);
    return b;
  };
  struct Case {
    Bytes request;
    uint8_t word;
    uint16_t asc;
    const char* why;
  };
  const Case cases[] = {
      {send(1, 1, "5551234"), 0x06, 0, "form 1"},
      {send(0, 0, "5551234"), 0x06, 0, "form 0"},
      {send(0, 1, "5551234"), 0x06, 0, "form 0 whatever its first record byte"},
      {send(1, 0, "5551234"), 0x15, 0x2600, "form 1 whose record names another form"},
      {send(2, 2, "5551234"), 0x15, 0x2600, "no form 2"},
      {send(0, 0, "555?1234"), 0x15, 0x2600, "form 0 with a bad dial character"},
      {send(0, 0, ""), 0x15, 0x2600, "form 0 without a dial string"},
  };
  uint16_t started = 0;
  for (const Case& c : cases) {
    Reply r = Send(c.request, 2, devsim::kFax);
    ASSERT_FALSE(r.bytes.empty()) << c.why;
    EXPECT_EQ(r.bytes[0], c.word) << c.why;
    Bytes sense = SenseOf(0xA0);
    EXPECT_EQ(sense[12] << 8 | sense[13], c.asc) << c.why;
    if (c.word != 0x06) continue;
    ++started;
    Reply id = Send(Block(0xD6, 0xA0, 6), 8, devsim::kFax);
    ASSERT_EQ(id.bytes.size(), 8u) << c.why;
    EXPECT_EQ(id.bytes[2] << 8 | id.bytes[3], started) << c.why << ": the activity it started";
    EXPECT_EQ(Send(stop(), 2, devsim::kFax).bytes.at(0), 0x06) << c.why;
  }
}

TEST_F(FaceTest, PrintDataIsNeverACommand) {
  Reply r = Send(Block(0xF3, 0x20, 12), 14, devsim::kPrinter);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_TRUE(face.Commands().empty());
}

TEST_F(FaceTest, NeutralAnswersInTheirReplyForms) {
  struct Case {
    Bytes request;
    size_t replyLength;
    const char* why;
  };
  const Case cases[] = {
      {Block(0xF6, 0x40, 26), 26, "printer status"},
      {Block(0xF2, 0x60, 18), 18, "page information"},
      {Block(0xF0, 0x60, 4 * 3 + 6), 6, "a list of 0 records"},
      {Block(0xE7, 0x80, 6 + 32), 6, "system data of 0 bytes"},
      {Block(0xCC, 0xA0, 0), 0, "hang-up"},
      {Block(0xFE, 0x21, 76), 76, "the long fax information"},
  };
  for (const Case& c : cases) {
    Reply r = Send(c.request);
    ASSERT_GE(r.bytes.size(), 2u) << c.why;
    EXPECT_EQ(r.bytes[0], 0x06) << c.why;
    EXPECT_EQ(r.bytes.size() - 2, c.replyLength) << c.why;
    if (c.replyLength >= 6 && c.request[0] != 0xE7) {
      EXPECT_EQ(Sum(r.bytes, 2), 0) << c.why;
    }
  }
}

TEST_F(FaceTest, ScriptLines) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"busy f3", true},
      {"busy 0xf3 3", true},
      {"busy any", true},
      {"busy zz", false},
      {"busy f3 0", false},
      {"refuse f3 5 26 00", true},
      {"refuse f3 5 26", false},
      {"word f3 3a3a", true},
      {"word f3 3a", false},
      {"attention any 2", true},
      {"short f3 1", true},
      {"long f3", false},
      {"checksum f3", true},
      {"silent f3", true},
      {"silentwrite f3 2", true},
      {"shortwrite f3 4", true},
      {"failwrite any", true},
      {"failread f3", true},
      {"fail-id 2", true},
      {"unplug f3 2", true},
      {"event button 3", true},
      {"event 000102030405060708090a0b0c0d0e0f", true},
      {"event 0001", false},
      {"memory 1048576", true},
      {"memory lots", false},
      {"feeder-sheets 3", true},
      {"door open", true},
      {"door ajar", false},
      {"jam 1 20", true},
      {"jam 0", false},
      {"too-long 2", true},
      {"scan-speed max", true},
      {"scan-speed 0", false},
      {"eject 10", true},
      {"no-data 5", true},
      {"gap 5", true},
      {"empty-last", true},
      {"fax-country 30", true},
      {"fax-country 300", false},
      {"fax-speed max", true},
      {"fax-remote stall", true},
      {"fax-remote answer", true},
      {"fax-remote busy", true},
      {"fax-remote lose-line 2", true},
      {"fax-remote lose-line", false},
      {"fax-remote clear 0", false},
      {"fax-remote memory-full x", false},
      {"fax-remote ringing", false},
      {"fax-remote answer", true},
      {"fax-decode off", true},
      {"fax-decode on", true},
      {"fax-decode maybe", false},
      {"fax-out", false},
      {"# a comment", true},
      {"", true},
      {"teleport", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(face.RunScript(c.line, &error), c.ok) << c.line << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.line), std::string::npos) << c.line;
    }
  }
  // "event button 3" raised three; the feeder and door lines one each.
  int buttons = 0, status = 0;
  for (const auto& e : events) {
    buttons += e[7] == 0x10;
    status += e[6] == 0x08;
  }
  EXPECT_EQ(buttons, 3);
  EXPECT_EQ(status, 2);
}

TEST_F(FaceTest, FaultsTakeTheFirstMatchingLineAndCount) {
  Script("busy f3 2\nword any 3a3a");
  uint8_t want[] = {0x14, 0x14, 0x3a, 0x06};
  for (uint8_t w : want) EXPECT_EQ(Send(Block(0xF3, 0x20, 12)).bytes.at(0), w);
  Script("attention f3\nchecksum f3\nshort f3 5\nlong f3 3");
  Reply a = Send(Block(0xF3, 0x20, 12));
  EXPECT_EQ(a.bytes.at(1), 0x86);
  Reply c = Send(Block(0xF3, 0x20, 12));
  EXPECT_NE(Sum(c.bytes, 2), 0);
  EXPECT_EQ(Send(Block(0xF3, 0x20, 12)).bytes.size(), 14u - 5);
  EXPECT_EQ(Send(Block(0xF3, 0x20, 12)).bytes.size(), 14u + 3);
  Script("silent f3\nfailread f3");
  EXPECT_TRUE(Send(Block(0xF3, 0x20, 12)).silent);
  EXPECT_TRUE(Send(Block(0xF3, 0x20, 12)).fail);
  devsim::Fault f;
  Script("shortwrite f3 4\nunplug db 2");
  EXPECT_TRUE(face.WriteFault(devsim::kScanner, Block(0xF3, 0x20, 12), &f));
  EXPECT_EQ(f.kind, devsim::FaultKind::ShortWrite);
  EXPECT_EQ(f.count, 6u);
  EXPECT_FALSE(face.WriteFault(devsim::kScanner, Block(0xDB, 0x20, 0), &f)) << "the second, not the first";
  EXPECT_TRUE(face.WriteFault(devsim::kScanner, Block(0xDB, 0x20, 0), &f));
  EXPECT_EQ(f.kind, devsim::FaultKind::UnplugOnWrite);
}

}  // namespace

namespace {

TEST(ScanImage, APngTakesTheChartsPlace) {
  // 2 × 2: red, blue over green, white.
  const uint8_t rgb[] = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  png.width = 2;
  png.height = 2;
  png.format = PNG_FORMAT_RGB;
  std::string path = std::string(getenv("TESSALINE_ROOT")) + "/page.png";
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, rgb, 0, nullptr));
  devsim::ScanImage image;
  std::string error;
  ASSERT_TRUE(devsim::LoadScanImage(path, &image, &error)) << error;
  EXPECT_EQ(image.width, 2);
  devsim::ScanWindow w;
  w.xdpi = w.ydpi = 50;
  w.left = w.top = 0;
  w.width = 10200;
  w.height = 14040;
  Bytes page = devsim::RenderScan(devsim::Model::QD250, w, image);
  int px = w.Pixels(), line = w.LineBytes();
  ASSERT_EQ(page.size(), static_cast<size_t>(line) * w.Lines());
  // The image is fitted by its height (7020 units a pixel): x 9000 is its second column.
  EXPECT_EQ(page[0], 255);                          // red plane, top left
  EXPECT_EQ(page[2 * px], 0);                       // blue plane, top left
  EXPECT_EQ(page[2 * px + 9000 * 50 / 1200], 255);  // blue plane, top right
  size_t low = static_cast<size_t>(line) * (10000 * 50 / 1200);
  EXPECT_EQ(page[low + px], 255);  // green plane, bottom left
  EXPECT_FALSE(devsim::LoadScanImage(path + ".none", &image, &error));
  EXPECT_NE(error.find("page.png.none"), std::string::npos);
}

}  // namespace
