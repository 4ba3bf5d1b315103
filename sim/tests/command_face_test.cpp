// The command interpreter byte by byte: the checks every request passes,
// the sense data of each refusal (read back by an independent reader of
// sense data, libsgutils2), memory partitions and the device script.
#include "command_face.h"

#include <gtest/gtest.h>
#include <png.h>
#include <scsi/sg_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "win/kernel.h"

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
    ex.pid = pid;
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

  int pid = 0;  // the host process of the requests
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

// A job belongs to the host process that started it. While that process
// asks anything, the job stays; once it has asked nothing for the job limit
// (a host killed mid-page), the device ends the job, so that another host's
// job starts, and not before.
TEST_F(FaceTest, AJobWhoseHostAsksNothingForTheLimitEnds) {
  constexpr int kHost = 100, kNext = 200;
  constexpr DWORD kLimitMs = 20000;  // scaled: 200 ms of a test's clock
  auto partition = [](uint8_t n, uint32_t size) {
    Bytes l(10, 0);
    l[0] = n;
    l[3] = static_cast<uint8_t>(size >> 16);
    return Block(0xCF, 0x60, 10, l);
  };
  auto dial = [](const char* number) {
    Bytes l(236, 0);
    l[0] = 1;
    memcpy(l.data() + 3, number, strlen(number));
    Bytes b = Block(0xC7, 0xA0, 236, l);
    b[2] = 1;
    return b;
  };
  struct Case {
    const char* job;
    int iface;
    std::vector<Bytes> start;  // the host's job, up to the middle of its page
    Bytes poll;                // a request of the host that keeps its job
    Bytes next;                // the next host's start, refused while the job runs
    uint8_t lun;               // the unit of the refusal's sense
  };
  Bytes window(46, 0);
  window[4] = window[6] = 0x10;
  window[5] = window[7] = 50;  // 50 dpi
  window[19] = 100, window[23] = 100;
  window[24] = 4, window[25] = 8;  // grey
  Bytes unit(10, 0);
  unit[0] = 1;
  Bytes page(14, 0);
  page[0] = 0x10, page[2] = 0x20, page[3] = 0x08, page[4] = 0x40, page[5] = 0x01, page[7] = 2;
  Bytes data = Block(0xC5, 0xA0, 64);
  data.resize(data.size() + 64, 0);
  Bytes status = Block(0xF4, 0xA0, 6);
  status[4] = 1;  // activity 1
  const Case cases[] = {
      {"scan",
       devsim::kScanner,
       {partition(1, 1u << 20), Block(0xDD, 0x20, 10, unit), Block(0xDE, 0x20, 46, window), Block(0xDB, 0x20, 0),
        Block(0xD4, 0x20, 68)},
       Block(0xF3, 0x20, 12),
       Block(0xDB, 0x20, 0),
       0x20},
      {"fax",
       devsim::kFax,
       {partition(5, 1u << 20), dial("5551234"), Block(0xC3, 0xA0, 14, page), data},
       status,
       dial("5554321"),
       0xA0},
  };
  Script("scan-speed 10\neject 0\njob-timeout " + std::to_string(kLimitMs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    auto send = [&](int from, const Bytes& b) {
      pid = from;
      return Send(b, 0x10000, c.iface).bytes.at(0);
    };
    for (const Bytes& b : c.start) ASSERT_EQ(send(kHost, b), 0x06);
    // The host keeps asking for twice the limit: the next host waits. The
    // host's last request came between these two ticks.
    DWORD lastBefore = GetTickCount(), lastAfter = lastBefore;
    for (DWORD begun = lastBefore; GetTickCount() - begun < 2 * kLimitMs;) {
      lastBefore = GetTickCount();
      ASSERT_EQ(send(kHost, c.poll), 0x06);
      lastAfter = GetTickCount();
      ASSERT_NE(send(kNext, c.next), 0x06) << "the job ended while its host asked";
      Sleep(20);
    }
    // The host is gone: the next host's start takes once the limit has passed.
    for (;;) {
      DWORD before = GetTickCount();
      uint8_t word = send(kNext, c.next);
      DWORD after = GetTickCount();
      if (word == 0x06) {
        EXPECT_GE(after - lastBefore, kLimitMs) << "the job ended before the limit";
        break;
      }
      ASSERT_LT(before - lastAfter, kLimitMs) << "still refused after the limit";
      EXPECT_EQ(SenseOf(c.lun)[2], 5) << "refused as a device in use";
      Sleep(5);
    }
  }
  // The fax job ended as a cancelled one, its pages dropped.
  std::vector<devsim::FaxActivity> all = face.FaxActivities();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].ended);
  EXPECT_EQ(all[0].result, 995);
  EXPECT_TRUE(all[0].pages.empty());
  EXPECT_FALSE(all[1].ended) << "the next host's job runs";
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

// A record keeps a command's block and parameter list whole, and of a data
// command its block and first bytes with the length of the whole, answered
// or refused.
TEST_F(FaceTest, RecordsKeepListsWholeAndTheHeadOfData) {
  Bytes window = Block(0xDE, 0x20, 46, Bytes(46, 0x11));
  Bytes data = Block(0xC5, 0xA0, 0x8000);
  for (int i = 0; i < 0x8000; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  Send(window);
  Send(data, 2, devsim::kFax);
  auto records = face.Commands();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].received, window);
  EXPECT_EQ(records[0].length, window.size());
  EXPECT_EQ(records[1].opcode, 0xC5);
  EXPECT_EQ(records[1].length, 10u + 0x8000);
  ASSERT_EQ(records[1].received.size(), devsim::kRecordedBytes);
  EXPECT_TRUE(std::equal(records[1].received.begin(), records[1].received.end(), data.begin()));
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
      {"short-id 20", true},
      {"short-id 20 2", true},
      {"short-id 129", false},
      {"job-timeout 5000", true},
      {"job-timeout 0", true},
      {"job-timeout soon", false},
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

// A feeder page is the whole sheet from the window's top: the window's lines,
// then, for a window that ends above the sheet's end, the sheet's lines below
// it at the window's resolution, width and format. The faults of a page keep
// their places on the longer page.
class FeederPageTest : public FaceTest {
 protected:
  struct Page {
    Bytes data;
    uint8_t end = 0;  // the flag once the page has left: 0x08 another sheet, 0x10 none
    Bytes refusal;    // the sense of a refused image request
  };
  static Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
  }
  // Takes the feeder with a scan memory of `room` bytes: the scanner runs at
  // most that far ahead of the host.
  void Feed(const std::string& script, uint32_t room = 1u << 20) {
    Script("scan-speed max\neject 0\n" + script);
    Bytes part(10, 0);
    part[0] = 1;
    Bytes size = Be32(room);
    std::copy(size.begin(), size.end(), part.begin() + 2);
    ASSERT_EQ(Send(Block(0xCF, 0x60, 10, part)).bytes.at(0), 0x06);
    Bytes unit(10, 0);
    unit[0] = 2;
    ASSERT_EQ(Send(Block(0xDD, 0x20, 10, unit)).bytes.at(0), 0x06);
  }
  // One page of the window (in pixels at `dpi`), read in blocks of `block`
  // bytes until it has left the scanner or a request is refused.
  Page Scan(const devsim::ScanWindow& w, uint16_t block = 65000) {
    Page page;
    Start(w);
    for (int i = 0; i < 100000; ++i) {
      Reply r = Send(Block(0xD4, 0x20, static_cast<uint16_t>(block + 4)));
      if (r.bytes.at(0) != 0x06) {
        page.refusal = SenseOf(0x20);
        break;
      }
      size_t n = static_cast<size_t>(r.bytes.at(4) << 8 | r.bytes.at(5));
      page.data.insert(page.data.end(), r.bytes.begin() + 6, r.bytes.begin() + 6 + static_cast<long>(n));
      if (r.bytes[2] & 0x18) {
        page.end = r.bytes[2];
        break;
      }
    }
    return page;
  }
  // Sets the window (in pixels at `dpi`) and starts the scan.
  void Start(const devsim::ScanWindow& w) {
    Bytes l(46, 0);
    l[4] = l[6] = static_cast<uint8_t>(0x10 | w.xdpi >> 8);
    l[5] = l[7] = static_cast<uint8_t>(w.xdpi);
    const uint32_t px[] = {static_cast<uint32_t>((static_cast<int64_t>(w.left) * w.xdpi + 1199) / 1200),
                           static_cast<uint32_t>((static_cast<int64_t>(w.top) * w.ydpi + 1199) / 1200),
                           static_cast<uint32_t>(w.Pixels()), static_cast<uint32_t>(w.Lines())};
    for (int i = 0; i < 4; ++i) {
      Bytes b = Be32(px[i]);
      std::copy(b.begin(), b.end(), l.begin() + 8 + 4 * i);
    }
    l[24] = static_cast<uint8_t>(w.composition);
    l[25] = static_cast<uint8_t>(w.bitsPerPixel);
    EXPECT_EQ(Send(Block(0xDE, 0x20, 46, l)).bytes.at(0), 0x06);
    EXPECT_EQ(Send(Block(0xDB, 0x20, 0)).bytes.at(0), 0x06);
  }
  // The window's own pixels, taken as the device takes them from the pixels
  // the host gives.
  static devsim::ScanWindow Window(int dpi, int left, int top, int width, int height, int composition, int bits) {
    devsim::ScanWindow w = devsim::WindowFromPixels(
        dpi, dpi, static_cast<uint32_t>(left * dpi / 1200), static_cast<uint32_t>(top * dpi / 1200),
        static_cast<uint32_t>(width * dpi / 1200), static_cast<uint32_t>(height * dpi / 1200));
    w.composition = composition;
    w.bitsPerPixel = bits;
    w.feeder = true;
    return w;
  }
};

TEST_F(FeederPageTest, TheSheetsRestFollowsTheWindow) {
  struct Case {
    int dpi, left, top, width, height, composition, bits;
    bool rest;
    const char* why;
  };
  const Case cases[] = {
      {100, 480, 240, 4800, 3600, 4, 8, true, "grey at 100 dpi"},
      {300, 0, 0, 10200, 1200, 8, 24, true, "colour at 300 dpi, the whole width"},
      {75, 608, 601, 1000, 1000, 1, 1, true, "black-and-white with a partial byte and a rounded top"},
      {50, 0, 0, 2400, 13176, 4, 8, true, "one line short of the sheet's end"},
      {100, 0, 1200, 2400, 12000, 4, 8, false, "a window to the sheet's end"},
      {50, 0, 0, 2400, 30000, 4, 8, false, "a window past the sheet's end ends at it"},
  };
  int sheet = 0;
  Feed("feeder-sheets 6");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ++sheet;
    devsim::ScanWindow w = Window(c.dpi, c.left, c.top, c.width, c.height, c.composition, c.bits);
    Page page = Scan(w);
    EXPECT_EQ(page.end, sheet < 6 ? 0x08 : 0x10);
    Bytes window = devsim::RenderScan(devsim::Model::QD250, w, sheet);
    ASSERT_GE(page.data.size(), window.size());
    EXPECT_TRUE(std::equal(window.begin(), window.end(), page.data.begin())) << "the window's lines first";
    // The same window drawn down to the sheet's end: its lines below the window are the rest.
    devsim::ScanWindow whole = w;
    whole.height = devsim::kFeederSheetLength - w.top;
    Bytes sheetLines = devsim::RenderScan(devsim::Model::QD250, whole, sheet);
    if (!c.rest) {
      EXPECT_EQ(page.data.size(), window.size()) << "nothing after the window";
      continue;
    }
    EXPECT_GT(page.data.size(), window.size());
    ASSERT_EQ(page.data.size(), sheetLines.size());
    EXPECT_TRUE(page.data == sheetLines) << "the rest is the chart below the window";
    // The rest reaches the sheet's bottom: the corner mark (x 9000-9599,
    // y 12000-12599) is black in it, white below it.
    if (w.bitsPerPixel == 24 && w.left == 0 && w.width == 10200) {
      const size_t lineBytes = static_cast<size_t>(w.LineBytes());
      const size_t x = static_cast<size_t>(9300 * w.xdpi / 1200), top = static_cast<size_t>(w.top * w.ydpi / 1200);
      EXPECT_EQ(page.data[lineBytes * (12300 * w.ydpi / 1200 - top) + x], 0) << "the corner mark's red";
      EXPECT_EQ(page.data[lineBytes * (12900 * w.ydpi / 1200 - top) + x], 255) << "white below it";
    }
  }
}

TEST_F(FeederPageTest, AnImageSheetSendsItsRestToo) {
  // 2 x 2: red, blue over green, white; fitted to the sheet by its height.
  devsim::ScanImage image;
  image.width = image.height = 2;
  image.rgb = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};
  face.SetScanImage(image);
  Feed("feeder-sheets 1");
  devsim::ScanWindow w = Window(50, 0, 600, 10200, 3000, 8, 24);
  Page page = Scan(w);
  devsim::ScanWindow whole = w;
  whole.height = devsim::kFeederSheetLength - w.top;
  Bytes window = devsim::RenderScan(devsim::Model::QD250, w, image);
  Bytes sheet = devsim::RenderScan(devsim::Model::QD250, whole, image);
  ASSERT_GT(page.data.size(), window.size());
  EXPECT_TRUE(std::equal(window.begin(), window.end(), page.data.begin()));
  ASSERT_EQ(page.data.size(), sheet.size());
  EXPECT_TRUE(page.data == sheet);
  // The image's lower half (green at the left) is in the rest only.
  const size_t line = static_cast<size_t>(w.LineBytes()), px = static_cast<size_t>(w.Pixels());
  EXPECT_EQ(page.data[line * (10000 * 50 / 1200 - 600 * 50 / 1200) + px], 255) << "green plane, bottom left";
}

// An image-data reply answered in place carries the page's lines where they
// are: the lines it holds stay as they were while the next sheet, another
// window, is drawn and read, and a reply a fault changes comes whole.
TEST_F(FeederPageTest, ARepliesLinesInPlaceOutliveTheNextPage) {
  Feed("feeder-sheets 2");
  const devsim::ScanWindow first = Window(100, 0, 0, 10200, 13200, 4, 8);
  const devsim::ScanWindow second = Window(100, 0, 0, 4800, 13200, 4, 8);
  Start(first);
  Exchange ex;
  ex.iface = devsim::kScanner;
  ex.request = Block(0xD4, 0x20, 8000 + 4);
  ex.readLength = 0x10000;
  Reply held = face.Handle(ex, true);
  ASSERT_EQ(held.bytes.size(), 6u);
  ASSERT_EQ(held.bytes[0], 0x06);
  const size_t n = static_cast<size_t>(held.bytes[4] << 8 | held.bytes[5]);
  ASSERT_EQ(n, 8000u);
  ASSERT_NE(held.tail, nullptr);
  ASSERT_EQ(held.tailSize, n);
  const Bytes sheet1 = devsim::RenderScan(devsim::Model::QD250, first, 1);
  EXPECT_TRUE(std::equal(held.tail, held.tail + n, sheet1.begin()));
  // The rest of the sheet, asked for whole, then the next sheet.
  Page rest;
  for (int i = 0; i < 100000 && !rest.end; ++i) {
    Reply r = Send(Block(0xD4, 0x20, 65000 + 4));
    ASSERT_EQ(r.bytes.at(0), 0x06);
    EXPECT_EQ(r.tail, nullptr) << "a reply asked for whole carries its data";
    const size_t got = static_cast<size_t>(r.bytes.at(4) << 8 | r.bytes.at(5));
    ASSERT_EQ(r.bytes.size(), 6 + got);
    rest.data.insert(rest.data.end(), r.bytes.begin() + 6, r.bytes.end());
    if (r.bytes[2] & 0x18) rest.end = r.bytes[2];
  }
  EXPECT_TRUE(std::equal(rest.data.begin(), rest.data.end(), sheet1.begin() + static_cast<long>(n)));
  Page next = Scan(second);
  EXPECT_EQ(next.end, 0x10);
  EXPECT_TRUE(next.data == devsim::RenderScan(devsim::Model::QD250, second, 2));
  EXPECT_TRUE(std::equal(held.tail, held.tail + n, sheet1.begin())) << "the held lines after the next page";
  const std::vector<devsim::CommandRecord> records = face.Commands();
  auto rec = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.opcode == 0xD4; });
  ASSERT_NE(rec, records.end());
  EXPECT_EQ(rec->replyLength, 4 + n) << "the record counts the tail";
  ASSERT_EQ(rec->replied.size(), devsim::kRecordedReplyBytes);
  EXPECT_TRUE(std::equal(rec->replied.begin() + 4, rec->replied.end(), sheet1.begin())) << "and keeps its head";
}

TEST_F(FeederPageTest, FaultsKeepTheirPlacesOnTheLongerPage) {
  // 850 bytes a line; the window's 300 lines of the sheet's 1100.
  const devsim::ScanWindow w = Window(100, 0, 0, 10200, 3600, 4, 8);
  const size_t line = 850, window = line * 300, sheet = line * 1100;
  ASSERT_EQ(static_cast<size_t>(w.LineBytes()), line);
  // With 64 KiB of scan memory the scanner is at most that far ahead of the
  // host: a fault at byte X is met with the host's data in [X - 65536, X).
  const size_t room = 65536;
  struct Case {
    const char* script;
    size_t at;
    uint8_t key;
    uint16_t code;
    const char* why;
  };
  const Case cases[] = {
      {"jam 1", window / 2, 3, 0x3B05, "a jam half way through the window"},
      {"jam 1 700", line * 700, 3, 0x3B05, "a jam at a line in the rest"},
      {"too-long 1", sheet, 3, 0x0000, "a sheet too long, at its end"},
  };
  const Bytes whole = devsim::RenderScan(devsim::Model::QD250, Window(100, 0, 0, 10200, 13200, 4, 8), 1);
  ASSERT_EQ(whole.size(), sheet);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Feed(std::string("feeder-sheets 2\n") + c.script, static_cast<uint32_t>(room));
    Page page = Scan(w, 8000);
    ASSERT_EQ(page.refusal.size(), 16u);
    EXPECT_EQ(page.refusal[2] & 0x0F, c.key);
    EXPECT_EQ(page.refusal[12] << 8 | page.refusal[13], c.code);
    EXPECT_GE(page.data.size(), c.at - room);
    EXPECT_LT(page.data.size(), c.at);
    EXPECT_TRUE(std::equal(page.data.begin(), page.data.end(), whole.begin())) << "the sheet's lines up to it";
  }
}

TEST_F(FeederPageTest, APacedScanHandsOutWholeBlocksUntilTheLast) {
  // 850 bytes a line, and the sheet's 1,100 lines follow the window's 300;
  // blocks of 8,000 bytes cut the lines, and the sheet's last is 7,000 bytes.
  // At 100 lines a second a block takes 94 ms to scan, so a request made at
  // once after a block finds none.
  const devsim::ScanWindow w = Window(100, 0, 0, 10200, 3600, 4, 8);
  const Bytes sheet = devsim::RenderScan(devsim::Model::QD250, Window(100, 0, 0, 10200, 13200, 4, 8), 1);
  const uint16_t block = 8000;
  Feed("feeder-sheets 1\nscan-speed 100");
  Start(w);
  Bytes data;
  size_t empty = 0, shortBlocks = 0, lastSize = 0;
  for (int i = 0; i < 1000000; ++i) {
    Reply r = Send(Block(0xD4, 0x20, static_cast<uint16_t>(block + 4)));
    ASSERT_EQ(r.bytes.at(0), 0x06);
    const size_t n = static_cast<size_t>(r.bytes.at(4) << 8 | r.bytes.at(5));
    data.insert(data.end(), r.bytes.begin() + 6, r.bytes.begin() + 6 + static_cast<long>(n));
    if (n == 0) ++empty;
    if (n != 0 && n != block) ++shortBlocks, lastSize = n;
    if (r.bytes[2] & 0x20) break;
  }
  ASSERT_EQ(data.size(), sheet.size());
  EXPECT_GT(empty, 0u) << "the host asked faster than the sheet was scanned";
  EXPECT_EQ(shortBlocks, 1u) << "only the sheet's last block is short";
  EXPECT_EQ(lastSize, sheet.size() % block);
  EXPECT_EQ(data, sheet);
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
