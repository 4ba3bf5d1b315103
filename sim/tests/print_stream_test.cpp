// The print engine's decoder over streams that the output module stand-in
// writes: lines decode back to what was written, pages are stored as grey
// PNG planes with a journal, and a broken frame keeps its page from being
// stored while the next page still decodes.
#include "devsim/print_stream.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>

#include "devsim/devsim.h"
#include "rasterpost.h"
#include "tltest.h"
#include "windows.h"

namespace {

// The class driver gives a device's link 3000 ms of the scaled clock to be
// taken; the device here runs in the test's process, whose threads a loaded
// machine may hold back longer than that lasts on the usual test clock.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

using devsim::PrintLine;
using devsim::PrintStream;

// A frame is ESC, the class byte, the letter, the payload size as 16 bits low byte first, then the
// payload, so the payload must stay below 65536 bytes and starts at offset 5.
std::vector<uint8_t> FrameBytes(char letter, const std::vector<uint8_t>& payload, char cls = '(') {
  std::vector<uint8_t> f = {0x1B, static_cast<uint8_t>(cls), static_cast<uint8_t>(letter),
                            static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// ESC ( R as the stand-in writes it: the packed bytes between the blanks.
std::vector<uint8_t> RasterFrame(int32_t number, int slot, int bits, int length, int left, int right,
                                 const std::vector<uint8_t>& line) {
  // Twelve header bytes come before the pixel data, all numbers low byte first: the line number in
  // 4 bytes, slot and bits in 1 each, then length, left and right in 2 each. Nothing is checked
  // here, so the broken-frame test can also build headers the decoder must refuse.
  std::vector<uint8_t> p = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24),
                            uint8_t(slot),   uint8_t(bits),        uint8_t(length),       uint8_t(length >> 8),
                            uint8_t(left),   uint8_t(left >> 8),   uint8_t(right),        uint8_t(right >> 8)};
  // A line whose blanks meet or overlap carries the header alone, with no data bytes.
  if (left + right < length) {
    // The left edge rounds down to a whole byte and the right edge rounds up, so a byte shared by
    // blank and inked pixels is sent whole. With 16 pixels of 4 bits, left 3 and right 2, first is
    // 12 / 8 = 1 and end is (56 + 7) / 8 = 7, which gives bytes 1 to 6.
    size_t first = size_t(left) * bits / 8, end = (size_t(length - right) * bits + 7) / 8;
    std::vector<uint8_t> padded = line;
    padded.resize(std::max(padded.size(), end));  // zero pixels behind a short line
    p.insert(p.end(), padded.begin() + first, padded.begin() + end);
  }
  return FrameBytes('R', p);
}

// The frame is 17 bytes long, 5 of frame header and 12 of payload; the broken-frame test counts on
// that for its byte offset. Bytes 0x08 0x52 0 0 are 21000 low byte first, the paper width that the
// decoder is expected to report.
std::vector<uint8_t> PageStart(int width, int length) {
  return FrameBytes('S', {uint8_t(width), uint8_t(width >> 8), uint8_t(length), uint8_t(length >> 8), 0x08, 0x52, 0, 0,
                          0x04, 0x74, 0, 0});
}

void Append(std::vector<uint8_t>* s, const std::vector<uint8_t>& b) { s->insert(s->end(), b.begin(), b.end()); }

// The output module stand-in, loaded by name, with no plane table (1 bit in
// every slot) and no command list.
class StandIn {
 public:
  // If the module can't be loaded the function pointers stay unset, so Ready has to be called, and
  // be true, before any other method.
  StandIn() {
    module_ = LoadLibraryA("tlprnout.dll");
    if (!module_) return;
    open_ = reinterpret_cast<OutputOpenFn>(GetProcAddress(module_, "OutputOpen"));
    init_ = reinterpret_cast<OutputInitFn>(GetProcAddress(module_, "OutputInit"));
    part_ = reinterpret_cast<OutputInitPartFn>(GetProcAddress(module_, "OutputInitPart"));
    produce_ = reinterpret_cast<OutputProduceFn>(GetProcAddress(module_, "OutputProduce"));
    complete_ = reinterpret_cast<OutputCompleteFn>(GetProcAddress(module_, "OutputComplete"));
    flush_ = reinterpret_cast<OutputFlushFn>(GetProcAddress(module_, "OutputFlush"));
    close_ = reinterpret_cast<OutputCloseFn>(GetProcAddress(module_, "OutputClose"));
  }
  // The slot is closed before the library is freed, because close_ points into that library. slot_
  // stays null when OutputOpen was never reached, and then there is nothing to close.
  ~StandIn() {
    if (slot_) close_(&slot_);
    if (module_) FreeLibrary(module_);
  }
  // The order of the && matters: without a module open_ is never called, and init_ needs the slot
  // that open_ fills in.
  bool Ready() { return module_ && open_(&slot_) == 0 && init_(&slot_, &record_) == 0; }
  bool StartPage(int width) {
    record_.pageWidth = static_cast<uint16_t>(width);
    return part_(&slot_, &record_) == 0;
  }
  // The output module sets list_ through the pointer before Take runs, so Take reads the list of
  // this very call.
  bool Produce(OutputRasterLine* line) { return Take(produce_(&slot_, line, &list_)); }
  bool Flush() { return Take(flush_(&slot_, &list_)); }
  // Grows over all Produce and Flush calls, so several pages end up behind one another as in one
  // job.
  std::vector<uint8_t> stream;

 private:
  // A non-zero result means failure, and the list is then neither read nor completed. Otherwise
  // the chunks are copied into stream first, and only then does OutputComplete give the list back
  // to the module.
  bool Take(int16_t r) {
    if (r != 0) return false;
    for (int i = 0; i < list_->count; ++i)
      stream.insert(stream.end(), list_->entries[i].data, list_->entries[i].data + list_->entries[i].length);
    return complete_(&slot_, list_) == 0;
  }
  HMODULE module_ = nullptr;
  void* slot_ = nullptr;
  PrintModeRecord record_{};
  OutputChunkList* list_ = nullptr;
  OutputOpenFn open_;
  OutputInitFn init_;
  OutputInitPartFn part_;
  OutputProduceFn produce_;
  OutputCompleteFn complete_;
  OutputFlushFn flush_;
  OutputCloseFn close_;
};

TEST(PrintStream, LinesWrittenByTheOutputModuleDecodeBack) {
  StandIn out;
  ASSERT_TRUE(out.Ready());
  // The fixed seed makes each run produce the same lines and the same cuts, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  struct Written {
    int32_t number;
    int slot, length, left, right;
    std::vector<uint8_t> line;
  };
  std::vector<std::vector<Written>> pages(3);
  for (auto& page : pages) {
    ASSERT_TRUE(out.StartPage(1000));
    for (int i = 0; i < 60; ++i) {
      OutputRasterLine line{};
      // Line numbers are random from 0 to 32767, neither sorted nor unique, so the decoder has to
      // keep lines in stream order and report the number as it was written.
      line.lineNumber = static_cast<int32_t>(rng() % 32768);
      std::vector<std::vector<uint8_t>> data(7);
      for (int s = 0; s < 7; ++s) {
        // A skipped slot keeps its zeroed entry and is not recorded in page, so the decoder must
        // not report a line for it.
        if (rng() % 3 == 0) continue;
        int length = 1 + static_cast<int>(rng() % 1000);
        // Each blank may be as long as the line, so their sum can exceed the length. This covers
        // lines that are blank throughout.
        int left = static_cast<int>(rng() % (length + 1)), right = static_cast<int>(rng() % (length + 1));
        data[s].resize((length + 7) / 8);
        for (auto& b : data[s]) b = static_cast<uint8_t>(rng());
        // The slot only points at the bytes, so data has to live until Produce returns. The
        // comparison uses the copy put into page.
        line.slots[s] = {data[s].data(), uint16_t(length), uint16_t(left), uint16_t(right), 0};
        page.push_back({line.lineNumber, s, length, left, right, data[s]});
      }
      ASSERT_TRUE(out.Produce(&line));
    }
    ASSERT_TRUE(out.Flush());
  }
  PrintStream decoder;
  // Fed in pieces that cut frames anywhere.
  for (size_t at = 0; at < out.stream.size();) {
    // Pieces are 1 to 700 bytes, so one may end inside a 5-byte frame header and another may hold
    // several frames.
    size_t n = std::min<size_t>(1 + rng() % 700, out.stream.size() - at);
    decoder.Feed(out.stream.data() + at, n);
    at += n;
  }
  decoder.End();
  ASSERT_EQ(decoder.Pages().size(), pages.size());
  EXPECT_EQ(decoder.WholePages(), 3);
  EXPECT_EQ(decoder.Skipped(), 0u);
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& got = decoder.Pages()[p].lines;
    ASSERT_EQ(got.size(), pages[p].size());
    EXPECT_EQ(decoder.Pages()[p].width, 1000);
    for (size_t i = 0; i < got.size(); ++i) {
      const Written& w = pages[p][i];
      EXPECT_EQ(got[i].number, w.number);
      EXPECT_EQ(got[i].slot, w.slot);
      EXPECT_EQ(got[i].bits, 1);
      EXPECT_EQ(got[i].length, w.length);
      EXPECT_EQ(got[i].left, w.left);
      EXPECT_EQ(got[i].right, w.right);
      std::vector<uint8_t> expected;
      // The same rounding as in RasterFrame at 1 bit. For length 20, left 9 and right 3 the bytes
      // run from 9 / 8 = 1 up to (17 + 7) / 8 = 3, so bytes 1 and 2 are expected, including the
      // blank pixels' bits inside them.
      if (w.left + w.right < w.length)
        expected.assign(w.line.begin() + w.left / 8, w.line.begin() + (w.length - w.right + 7) / 8);
      EXPECT_EQ(got[i].data, expected) << "page " << p << " line " << i;
    }
  }
}

TEST(PrintStream, DeeperPixelsAndCommandFrames) {
  // These four bytes belong to no frame and are the whole of what Skipped must report below; the
  // frames and the KWL text must not add to it.
  std::vector<uint8_t> s = {'j', 'u', 'n', 'k'};
  // The page id arrives before the page start and must still be attached to the page that follows.
  Append(&s, FrameBytes('q', {7}));
  Append(&s, FrameBytes('K', {2, 0, 0, 0x1F}, '['));
  const char kwl[] = "KWLSTART\nSetTime=1\nKWLEND\n";
  s.insert(s.end(), kwl, kwl + strlen(kwl));
  Append(&s, PageStart(16, 3));
  // Depths 2, 4 and 8 give line numbers 0, 1 and 2 and slots 0, 3 and 5, which the journal and the
  // file names show as K, C and LC. Each plane thus has ink data on one row only.
  for (int bits : {2, 4, 8}) {
    std::vector<uint8_t> line(16 * bits / 8);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(0x1B * (i + 1));
    Append(&s, RasterFrame(bits / 4, bits == 2 ? 0 : bits == 4 ? 3 : 5, bits, 16, 3, 2, line));
  }
  Append(&s, FrameBytes('E', {}));
  PrintStream d;
  d.Feed(s.data(), s.size());
  d.End();
  ASSERT_EQ(d.WholePages(), 1);
  const auto& page = d.Pages()[0];
  EXPECT_EQ(page.pageIds, std::vector<int>{7});
  EXPECT_EQ(page.paperWidth, 21000u);
  ASSERT_EQ(page.lines.size(), 3u);
  EXPECT_EQ(page.lines[0].data.size(), 4u - 0u);  // 2 bits: bytes 0 to 3 of 4
  EXPECT_EQ(d.Skipped(), 4u);
  std::string journal;
  for (const auto& l : d.Journal()) journal += l + "\n";
  EXPECT_NE(journal.find("page id 7"), std::string::npos) << journal;
  EXPECT_NE(journal.find("command [K 4"), std::string::npos) << journal;
  // Searching across the line break also checks the order: the page's entry must come directly
  // after the KWL setting.
  EXPECT_NE(journal.find("kwl SetTime=1\npage 1"), std::string::npos) << journal;
  EXPECT_NE(journal.find("page 1 ended by E: lines per slot K=1 C=1 LC=1"), std::string::npos) << journal;

  // Each plane stored as grey levels spread between white and black.
  const std::string folder = tltest::Root() + "/print/job-0001";
  std::string error;
  ASSERT_TRUE(d.Store(folder, &error)) << error;
  for (const char* ink : {"K", "C", "LC"}) {
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    std::string file = folder + "/page-0001-" + ink + ".png";
    ASSERT_TRUE(png_image_begin_read_from_file(&img, file.c_str())) << file;
    img.format = PNG_FORMAT_GRAY;
    // The buffer size depends on the format, so the format is set first. A row stride of 0 below
    // means tightly packed rows, here 16 bytes each, so pixels[16] starts the second row.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(img.width, 16u);
    // The height comes from the page start, not from the lines received: every plane has 3 rows
    // though it got a single line.
    EXPECT_EQ(img.height, 3u);
    if (std::string(ink) == "K") {
      // Line 0, 2 bits: byte 0 is 0x1B = 00 01 10 11; pixels 0 to 2 are blank.
      EXPECT_EQ(pixels[0], 255);
      EXPECT_EQ(pixels[1], 255);
      EXPECT_EQ(pixels[3], 0);     // level 3 of 3
      EXPECT_EQ(pixels[15], 255);  // right blank
      EXPECT_EQ(pixels[16], 255);  // line 1 has no K
    }
    png_image_free(&img);
  }
  EXPECT_NE(tltest::ReadRootFile("print/job-0001/journal.txt").find("1 pages stored"), std::string::npos);
}

TEST(PrintStream, BrokenFramesStoreNoPage) {
  // 16 pixels of 1 bit make 2 data bytes, so this frame is 5 + 12 + 2 = 19 bytes long.
  const std::vector<uint8_t> good = RasterFrame(0, 0, 1, 16, 0, 0, {0xF0, 0x0F});
  // The reason is a part of the text expected in the page's error. The first case is built by hand
  // because RasterFrame always sends as many data bytes as its header calls for; here the header
  // calls for 2 and 1 follows.
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    const char* reason;
  } cases[] = {
      {"data length disagrees", FrameBytes('R', {0, 0, 0, 0, 0, 1, 16, 0, 0, 0, 0, 0, 0xFF}), "data bytes for 2"},
      {"slot 7", RasterFrame(0, 7, 1, 16, 0, 0, {0, 0}), "slot 7"},
      {"3 bits", RasterFrame(0, 0, 3, 8, 0, 0, {0, 0, 0}), "bits 3"},
      {"line 32768", RasterFrame(32768, 0, 1, 16, 0, 0, {0, 0}), "line number 32768"},
      {"width 32768", RasterFrame(0, 0, 1, 32768, 32760, 0, {0}), "line length 32768"},
      {"short header", FrameBytes('R', {0, 0, 0}), "header of 3 bytes"},
  };
  // The bad frame sits between a good line and the page end, so the page has a valid line already
  // when it fails. The second page ends with F instead of E and must be accepted too.
  for (const Case& k : cases) {
    std::vector<uint8_t> s = PageStart(16, 1);
    Append(&s, good);
    Append(&s, k.frame);
    Append(&s, FrameBytes('E', {}));
    Append(&s, PageStart(16, 1));
    Append(&s, good);
    Append(&s, FrameBytes('F', {1, 0}));
    PrintStream d;
    d.Feed(s.data(), s.size());
    d.End();
    ASSERT_EQ(d.Pages().size(), 2u) << k.what;
    EXPECT_NE(d.Pages()[0].error.find(k.reason), std::string::npos) << k.what << ": " << d.Pages()[0].error;
    EXPECT_TRUE(d.Pages()[1].error.empty()) << k.what;
    std::string journal;
    for (const auto& l : d.Journal()) journal += l + "\n";
    // The offset is where the bad frame starts, counted from the start of the stream: 17 bytes of
    // page start plus 19 of the good line make 36.
    EXPECT_NE(journal.find("error at byte " + std::to_string(17 + good.size())), std::string::npos) << k.what << "\n"
                                                                                                    << journal;
    const std::string folder = tltest::Root() + "/broken";
    ASSERT_TRUE(d.Store(folder, nullptr));
    // The broken page still uses up its number, so the good one is stored as page 2. Store itself
    // reports success even though a page was left out.
    EXPECT_TRUE(tltest::ReadRootFile("broken/page-0001-K.png").empty()) << k.what;
    EXPECT_FALSE(tltest::ReadRootFile("broken/page-0002-K.png").empty()) << k.what;
  }
  // A frame longer than what arrived before the job ended.
  std::vector<uint8_t> s = PageStart(16, 1);
  Append(&s, good);
  // The frame announces 14 payload bytes and 13 arrive. While feeding, the rest could still come,
  // so the error is looked for only after End.
  s.resize(s.size() - 1);
  PrintStream d;
  d.Feed(s.data(), s.size());
  d.End();
  EXPECT_EQ(d.WholePages(), 0);
  ASSERT_EQ(d.Pages().size(), 1u);
  EXPECT_NE(d.Pages()[0].error.find("longer than the job"), std::string::npos);
}

// A page written by the output module stand-in, as one job's stream.
std::vector<uint8_t> OnePage() {
  StandIn out;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
  // function has to return the stream.
  EXPECT_TRUE(out.Ready());
  EXPECT_TRUE(out.StartPage(64));
  std::vector<uint8_t> line(8, 0xA5);
  for (int32_t y = 0; y < 20; ++y) {
    OutputRasterLine l{};
    l.lineNumber = y;
    l.slots[0] = {line.data(), 64, uint16_t(y), 0, 0};
    EXPECT_TRUE(out.Produce(&l));
  }
  EXPECT_TRUE(out.Flush());
  return out.stream;
}

// The device's printer interface over the layer's USB path: each job (one
// open to its close) is decoded and its whole pages stored; a write fault
// aimed at a byte of the stream fails that write and no page is stored.
TEST(PrintEngine, JobsOverTheUsbPath) {
  const std::vector<uint8_t> stream = OnePage();
  // Keeps byte 150, where the faults are aimed, well inside the stream; with writes of 100 bytes
  // it falls into the second one.
  ASSERT_GT(stream.size(), 300u);
  struct Case {
    const char* script;  // a device-script line, or ""
    bool writeFails;
    int stored;
  } cases[] = {
      {"", false, 1},
      {"print-fault short 150", true, 0},
      {"print-fault fail 150", true, 0},
      {"print-fault unplug 150", true, 0},
  };
  for (const Case& k : cases) {
    // A new device for each case starts its job count again, which is why the wait below looks for
    // exactly one job and the folder is always job-0001.
    devsim::Options opt{devsim::Model::QD250, "PRINTSN1", 2};
    opt.printOut = tltest::Root() + "/printout";
    devsim::Device dev(opt);
    ASSERT_TRUE(dev.Plug());
    if (*k.script) {
      ASSERT_TRUE(dev.RunScript(k.script)) << k.script;
    }
    HANDLE f =
        CreateFileA(dev.DevicePath(devsim::kPrinter).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
    bool failed = false;
    for (size_t at = 0; at < stream.size() && !failed; at += 100) {
      DWORD n = static_cast<DWORD>(std::min<size_t>(100, stream.size() - at)), written = 0;
      // WriteFile may report success with fewer bytes written, so a short count is a failure as
      // well. The loop stops at the first failure and sends nothing after it.
      failed = !WriteFile(f, stream.data() + at, n, &written, nullptr) || written != n;
    }
    EXPECT_EQ(failed, k.writeFails) << k.script;
    CloseHandle(f);
    // The job is finished outside this thread, so its results are read only once the device has
    // counted it. A job cut off by a fault must be counted too.
    ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printJobs == 1; }, 20000)) << k.script;
    EXPECT_EQ(dev.GetStats().printPagesStored, k.stored) << k.script;
    // Every device counts its jobs from 1 under its serial.
    const std::string folder = "printout/PRINTSN1/job-0001/";
    EXPECT_EQ(!tltest::ReadRootFile(folder + "page-0001-K.png").empty(), k.stored == 1) << k.script;
    // The journal is expected for failed jobs as well, then with 0 pages stored.
    EXPECT_NE(tltest::ReadRootFile(folder + "journal.txt").find(std::to_string(k.stored) + " pages stored"),
              std::string::npos)
        << k.script;
    dev.Unplug();
    // The next device has the same serial and writes to job-0001 again, so a page left from this
    // case would look like one stored by a job that failed.
    std::string rm = "rm -rf '" + tltest::Root() + "/printout'";
    ASSERT_EQ(system(rm.c_str()), 0);
  }
}

// devsim --decode-print decodes a captured stream as a job.
TEST(PrintEngine, DecodesACapturedStream) {
  const std::vector<uint8_t> stream = OnePage();
  // The string is built from iterators because the stream contains zero bytes, at which a C string
  // would end.
  tltest::WriteRootFile("capture.bin", std::string(stream.begin(), stream.end()));
  std::string cmd = "'" + tltest::Program("devsim") + "' --decode-print '" + tltest::Root() + "/capture.bin' --out '" +
                    tltest::Root() + "/decoded' > /dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_FALSE(tltest::ReadRootFile("decoded/page-0001-K.png").empty());
  // An input file that does not exist must show in the exit status, not only in the error output,
  // which is discarded here.
  cmd = "'" + tltest::Program("devsim") + "' --decode-print '" + tltest::Root() + "/missing.bin' --out '" +
        tltest::Root() + "/decoded' 2> /dev/null";
  EXPECT_NE(system(cmd.c_str()), 0);
}

}  // namespace
