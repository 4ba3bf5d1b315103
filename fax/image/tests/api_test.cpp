// The exported functions, on job files of the platform layer: the reader's
// and writer's calling orders, pieces of the coded page, the temporary file
// and every refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <thread>

#include "faximage.h"
#include "img_testutil.h"
#include "jobfile.h"
#include "tltest.h"
#include "windows.h"

namespace {

using imgtest::Bitmap;

const char* const kJob = "C:\\jobs\\fax1.tif";

class ImageJobApi : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(imgtest::HostPath("c/jobs")); }

  static IMCODEPARAM Param(uint32_t w, uint32_t l, uint32_t bpp = 1) { return IMCODEPARAM{5, 5, w, l, bpp}; }

  // Writes the pages through the API, `chunk` bytes per WriteIMPage call.
  static void WriteJob(const char* path, const std::vector<Bitmap>& pages, size_t chunk = 1000) {
    HIMJOB h = OpenIMJob(path, "w");
    ASSERT_NE(h, nullptr);
    for (size_t p = 0; p < pages.size(); ++p) {
      ASSERT_EQ(OpenIMPage(h, DWORD(p + 1)), 0u);
      const IMCODEPARAM cp = Param(pages[p].width, pages[p].lines);
      for (size_t off = 0; off < pages[p].bytes.size(); off += chunk) {
        const size_t n = std::min(chunk, pages[p].bytes.size() - off);
        ASSERT_EQ(WriteIMPage(h, DWORD(p + 1), pages[p].bytes.data() + off, DWORD(n), &cp), 0u);
      }
      EXPECT_EQ(CloseIMPage(h, DWORD(p + 1)), 0u);
    }
    CloseIMJob(h);
  }

  // Reads the current page in pieces of `piece` bytes until the end.
  static std::vector<uint8_t> ReadCoded(HIMJOB h, const IMCODEPARAM& cp, DWORD piece, int* calls = nullptr) {
    std::vector<uint8_t> out, buf(piece);
    for (int i = 0; i < 100000; ++i) {
      DWORD got = 12345;
      const DWORD rc = ReadIMPage(h, 1, buf.data(), piece, &cp, &got);
      if (calls) ++*calls;
      if (rc == ERROR_HANDLE_EOF) {
        EXPECT_EQ(got, 0u);
        break;
      }
      EXPECT_EQ(rc, 0u);
      if (rc) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
  }

  // Files of the temporary coded page anywhere under the root.
  static int TempFiles() {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tltest::Root())) {
      std::string name = e.path().filename().string();
      if (name.size() >= 3 && name[0] == '~' && toupper(name[1]) == 'C' && toupper(name[2]) == 'T') ++n;
    }
    return n;
  }
};

TEST_F(ImageJobApi, WriterAndReaderRoundTripEveryPage) {
  const std::vector<Bitmap> pages = {imgtest::TextPage(1728, 200, 1), imgtest::TextPage(1728, 150, 2),
                                     Bitmap(1728, 10, 0x00)};
  WriteJob(kJob, pages);
  HIMJOB h = OpenIMJob(kJob, "rb");
  ASSERT_NE(h, nullptr);

  IMJOBINFO info;
  std::memset(&info, 0xCC, sizeof info);
  info.cbSize = sizeof info;
  info.dwVersion = 1;
  ASSERT_EQ(ReadIMJobInfo(h, &info), 0u);
  EXPECT_EQ(info.dwWidth, 1728u);
  EXPECT_EQ(info.dwLength, 200u);
  EXPECT_EQ(info.dwSamplesPerPixel, 1u);
  EXPECT_EQ(info.dwPageCount, 3u);
  EXPECT_EQ(info.dwReserved, 3u);
  EXPECT_EQ(info.bReserved, 0u);
  EXPECT_EQ(info.abReserved[0], 0xCC);  // bytes after offset 28 are left alone

  for (DWORD p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(OpenIMPage(h, p), 0u);
    IMPAGEINFO pi{20, 1, 0, 0, 0};
    ASSERT_EQ(ReadIMPageInfo(h, p, &pi), 0u);
    EXPECT_EQ(pi.dwWidth, 1728u);
    EXPECT_EQ(pi.dwLength, pages[p - 1].lines);
    EXPECT_EQ(pi.dwSamplesPerPixel, 1u);
    // The transmit engine's parameters: 196/200 of the lines.
    const IMCODEPARAM cp = Param(1728, pi.dwLength * 196 / 200);
    const std::vector<uint8_t> coded = ReadCoded(h, cp, 4096);
    EXPECT_EQ(coded, imgtest::CodeOurs(pages[p - 1], cp.dwLines));
    EXPECT_EQ(TempFiles(), 0);
  }
  CloseIMJob(h);
}

// The temporary file is written in pieces of 64 KiB: a dense page codes to
// several of them (and a half-full last one), a page of lines sent raw too.
TEST_F(ImageJobApi, PagesCodedPastSeveralWritePiecesReadAsCoded) {
  const std::vector<Bitmap> pages = {imgtest::DensePage(1728, 1200, 8), imgtest::DensePage(1728, 700, 9, 20),
                                     imgtest::TextPage(1728, 40, 10)};
  WriteJob(kJob, pages);
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  for (DWORD p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(OpenIMPage(h, p), 0u);
    const std::vector<uint8_t> want = imgtest::CodeOurs(pages[p - 1], pages[p - 1].lines);
    if (p < 3) {
      EXPECT_GT(want.size(), size_t{2 * 65536});
    }
    EXPECT_EQ(ReadCoded(h, Param(1728, pages[p - 1].lines), 4096), want);
  }
  EXPECT_EQ(TempFiles(), 0);
  CloseIMJob(h);
}

TEST_F(ImageJobApi, OnePageJobReadsWithoutFurtherWalking) {
  const Bitmap page = imgtest::TextPage(1728, 100, 3);
  WriteJob(kJob, {page});
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  IMJOBINFO info{44, 0};
  ASSERT_EQ(ReadIMJobInfo(h, &info), 0u);
  EXPECT_EQ(info.dwPageCount, 1u);
  ASSERT_EQ(OpenIMPage(h, 1), 0u);
  EXPECT_EQ(ReadCoded(h, Param(1728, 100), 4096), imgtest::CodeOurs(page, 100));
  CloseIMJob(h);
}

TEST_F(ImageJobApi, PiecesEndWithEofAndAnExactMultipleEndsWithAnEmptyCall) {
  const Bitmap page = imgtest::TextPage(1728, 60, 4);
  const std::vector<uint8_t> want = imgtest::CodeOurs(page, 60);
  WriteJob(kJob, {page});
  for (DWORD piece : {DWORD(4096), DWORD(want.size()), DWORD(want.size() / 2), DWORD(want.size() + 1), DWORD(1000)}) {
    SCOPED_TRACE(piece);
    HIMJOB h = OpenIMJob(kJob, "r");
    ASSERT_NE(h, nullptr);
    int calls = 0;
    EXPECT_EQ(ReadCoded(h, Param(1728, 60), piece, &calls), want);
    // Every piece but the last is full; the call after the last gives 38,
    // also when the last piece was full.
    EXPECT_EQ(calls, int((want.size() + piece - 1) / piece) + 1);
    DWORD got = 99;
    uint8_t b[16];
    const IMCODEPARAM cp = Param(1728, 60);
    EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, &got), DWORD(ERROR_HANDLE_EOF));
    EXPECT_EQ(got, 0u);
    CloseIMJob(h);
  }
}

TEST_F(ImageJobApi, SecondReadNeedsAnotherPageBetween) {
  const std::vector<Bitmap> pages = {imgtest::TextPage(1728, 50, 5), imgtest::TextPage(1728, 50, 6)};
  WriteJob(kJob, pages);
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  const IMCODEPARAM cp = Param(1728, 50);
  const std::vector<uint8_t> first = ReadCoded(h, cp, 4096);
  EXPECT_EQ(first, imgtest::CodeOurs(pages[0], 50));
  // Same page again: its strip has been consumed.
  ASSERT_EQ(OpenIMPage(h, 1), 0u);
  uint8_t b[64];
  DWORD got = 1;
  EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, &got), DWORD(ERROR_HANDLE_EOF));
  EXPECT_EQ(got, 0u);
  // Positioning on page 2 and back rewinds it.
  ASSERT_EQ(OpenIMPage(h, 2), 0u);
  ASSERT_EQ(OpenIMPage(h, 1), 0u);
  EXPECT_EQ(ReadCoded(h, cp, 4096), first);
  EXPECT_EQ(TempFiles(), 0);
  CloseIMJob(h);
}

TEST_F(ImageJobApi, TemporaryFileIsRemovedWhenThePageOrJobIsLeftEarly) {
  const Bitmap page = imgtest::TextPage(1728, 300, 7);
  WriteJob(kJob, {page, page});
  const IMCODEPARAM cp = Param(1728, 300);
  uint8_t b[256];
  DWORD got = 0;
  enum Leave { kClosePage, kCloseJob, kReopenPage, kOtherPage };
  for (Leave how : {kClosePage, kCloseJob, kReopenPage, kOtherPage}) {
    SCOPED_TRACE(how);
    HIMJOB h = OpenIMJob(kJob, "r");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, &got), 0u);
    EXPECT_EQ(got, sizeof b);
    EXPECT_EQ(TempFiles(), 1);
    switch (how) {
      case kClosePage:
        EXPECT_EQ(CloseIMPage(h, 1), 0u);
        EXPECT_EQ(TempFiles(), 0);
        EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, &got), DWORD(ERROR_HANDLE_EOF));
        break;
      case kCloseJob:
        break;
      case kReopenPage:
        // Reading the page again after re-opening it leaves one file, not two.
        ASSERT_EQ(OpenIMPage(h, 2), 0u);
        EXPECT_EQ(TempFiles(), 0);
        ASSERT_EQ(ReadIMPage(h, 2, b, sizeof b, &cp, &got), 0u);
        EXPECT_EQ(TempFiles(), 1);
        ASSERT_EQ(OpenIMPage(h, 1), 0u);
        ASSERT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, &got), 0u);
        EXPECT_EQ(TempFiles(), 1);
        break;
      case kOtherPage: {
        // A second job cannot code a page while the first one's is handed out.
        HIMJOB h2 = OpenIMJob(kJob, "r");
        ASSERT_NE(h2, nullptr);
        EXPECT_EQ(ReadIMPage(h2, 1, b, sizeof b, &cp, &got), DWORD(ERROR_BUSY));
        EXPECT_EQ(TempFiles(), 1);
        EXPECT_EQ(CloseIMPage(h, 1), 0u);
        EXPECT_EQ(ReadCoded(h2, cp, 4096), imgtest::CodeOurs(page, 300));
        CloseIMJob(h2);
        break;
      }
    }
    CloseIMJob(h);
    EXPECT_EQ(TempFiles(), 0);
  }
}

// Two threads, each reading a page of its own job again and again, start
// each round together so that their first reads collide. The one that comes
// second is told ERROR_BUSY before it gets a byte, and tries again; a page
// once begun reads to its end with its own bytes, and no temporary file is
// left behind.
TEST_F(ImageJobApi, TwoJobsReadingAtOnceAreToldBusyAndLoseNothing) {
  struct Reader {
    const char* path;
    Bitmap page;
    std::vector<uint8_t> want;
    std::atomic<int> busy{0};  // ERROR_BUSY before the page's first byte
    std::string faults;        // anything else that went wrong
  } readers[2] = {{"C:\\jobs\\a.tif", imgtest::TextPage(1728, 400, 11), {}},
                  {"C:\\jobs\\b.tif", imgtest::TextPage(1728, 400, 12), {}}};
  for (Reader& r : readers) {
    WriteJob(r.path, {r.page});
    r.want = imgtest::CodeOurs(r.page, 400);
  }
  const IMCODEPARAM cp = Param(1728, 400);
  // Rounds go on until they have collided a few times, however the threads
  // are scheduled; both threads learn at the same barrier that they are over.
  constexpr int kMinRounds = 30, kMaxRounds = 300, kEnoughBusy = 5;
  int rounds = 0;
  std::atomic<bool> stop{false};
  std::barrier sync(2, [&]() noexcept {
    ++rounds;
    const int busy = readers[0].busy + readers[1].busy;
    if ((rounds > kMinRounds && busy >= kEnoughBusy) || rounds > kMaxRounds) stop = true;
  });
  auto run = [&](Reader& r) {
    std::vector<uint8_t> buf(4096), got;
    for (int round = 0;; ++round) {
      sync.arrive_and_wait();
      if (stop) break;
      // A page's strip reads once per opening of its job.
      HIMJOB h = OpenIMJob(r.path, "r");
      if (!h || OpenIMPage(h, 1) != 0) {
        r.faults += "round " + std::to_string(round) + ": open failed; ";
        stop = true;
        if (h) CloseIMJob(h);
        continue;
      }
      got.clear();
      for (int call = 0; call < 1000000; ++call) {
        DWORD n = 0;
        const DWORD rc = ReadIMPage(h, 1, buf.data(), DWORD(buf.size()), &cp, &n);
        if (rc == ERROR_BUSY && got.empty() && n == 0) {
          ++r.busy;
          std::this_thread::yield();
          continue;
        }
        if (rc == ERROR_HANDLE_EOF) break;
        if (rc != 0) {
          r.faults += "round " + std::to_string(round) + ": read " + std::to_string(call) + " after " +
                      std::to_string(got.size()) + " bytes answered " + std::to_string(rc) + "; ";
          break;
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      if (got != r.want) r.faults += "round " + std::to_string(round) + ": wrong bytes; ";
      CloseIMJob(h);
    }
  };
  std::thread a(run, std::ref(readers[0]));
  std::thread b(run, std::ref(readers[1]));
  a.join();
  b.join();
  for (const Reader& r : readers) EXPECT_EQ(r.faults, "") << r.path;
  EXPECT_GT(readers[0].busy + readers[1].busy, 0) << "the rounds never collided";
  EXPECT_EQ(TempFiles(), 0);
}

// A close on another thread while a read codes the page: the read ends as
// if the close had come after it, and the close then takes effect (the
// handle is refused, the temporary page is gone).
TEST_F(ImageJobApi, ThreadsACloseDuringAReadTakesEffectAfterIt) {
  const Bitmap page = imgtest::TextPage(1728, 6000, 3);
  WriteJob(kJob, {page});
  const IMCODEPARAM cp = Param(1728, 6000);
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(4096);
  DWORD rc = 99, got = 0;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    rc = ReadIMPage(h, 1, buf.data(), DWORD(buf.size()), &cp, &got);
    returned = true;
  });
  // The temporary file is made once the strip has been read, before the
  // page is coded into it: the read is then inside the job.
  while (TempFiles() == 0 && !returned) std::this_thread::yield();
  CloseIMJob(h);
  reader.join();
  EXPECT_EQ(rc, 0u) << "the read in flight kept its job";
  EXPECT_EQ(got, buf.size());
  const std::vector<uint8_t> coded = imgtest::CodeOurs(page, 6000);
  ASSERT_GT(coded.size(), buf.size());
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), coded.begin())) << "the page's first piece";
  EXPECT_EQ(TempFiles(), 0) << "dropped with the job once the read returned";
  IMJOBINFO ji{44, 1};
  EXPECT_EQ(ReadIMPage(h, 1, buf.data(), DWORD(buf.size()), &cp, &got), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ReadIMJobInfo(h, &ji), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenIMPage(h, 1), DWORD(ERROR_INVALID_HANDLE));
  SetLastError(0);
  CloseIMJob(h);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "closed once";
}

TEST_F(ImageJobApi, PageNumbersOutsideTheJobAreRefused) {
  WriteJob(kJob, {Bitmap(64, 2), Bitmap(64, 2)});
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  IMPAGEINFO pi{20, 0};
  for (DWORD p : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(OpenIMPage(h, p), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadIMPageInfo(h, p, &pi), DWORD(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(ReadIMPageInfo(h, 2, &pi), 0u);
  CloseIMJob(h);
}

TEST_F(ImageJobApi, ArgumentsAreChecked) {
  WriteJob(kJob, {Bitmap(64, 2)});
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  IMJOBINFO ji{44, 1};
  IMPAGEINFO pi{20, 1};
  const IMCODEPARAM cp = Param(64, 2);
  uint8_t b[16];
  DWORD got = 0;

  for (HIMJOB bad : {HIMJOB(nullptr), INVALID_HANDLE_VALUE, HIMJOB(uintptr_t(h) + 4), HIMJOB(uintptr_t(h) + 1),
                     HIMJOB(uintptr_t(8))}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ReadIMJobInfo(bad, &ji), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenIMPage(bad, 1), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReadIMPageInfo(bad, 1, &pi), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReadIMPage(bad, 1, b, sizeof b, &cp, &got), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WriteIMPage(bad, 1, b, sizeof b, &cp), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CloseIMPage(bad, 1), 0u);
    SetLastError(0);
    CloseIMJob(bad);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }

  struct RecordCase {
    DWORD size, version, want;
  };
  for (const RecordCase& c : {RecordCase{43, 1, ERROR_ACCESS_DENIED}, RecordCase{44, 2, ERROR_ACCESS_DENIED},
                              RecordCase{44, 0, 0}, RecordCase{1000, 1, 0}}) {
    IMJOBINFO j{c.size, c.version};
    EXPECT_EQ(ReadIMJobInfo(h, &j), c.want) << c.size << "/" << c.version;
  }
  for (const RecordCase& c :
       {RecordCase{19, 1, ERROR_ACCESS_DENIED}, RecordCase{20, 2, ERROR_ACCESS_DENIED}, RecordCase{20, 0, 0}}) {
    IMPAGEINFO p{c.size, c.version};
    EXPECT_EQ(ReadIMPageInfo(h, 1, &p), c.want) << c.size << "/" << c.version;
  }
  EXPECT_EQ(ReadIMJobInfo(h, nullptr), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadIMPageInfo(h, 1, nullptr), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, nullptr, &got), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, nullptr), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadIMPage(h, 1, nullptr, sizeof b, &cp, &got), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadIMPage(h, 1, b, 0, &cp, &got), DWORD(ERROR_INVALID_PARAMETER));
  // Code parameters beyond the limits, or whose 32-bit product would wrap.
  for (const IMCODEPARAM& big : {Param(0x80000000u, 2, 2), Param(1728, 70000), Param(200000, 1)})
    EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, &big, &got), DWORD(ERROR_INVALID_PARAMETER));
  // The reading functions refuse a writer, the writing one a reader.
  EXPECT_EQ(WriteIMPage(h, 1, b, sizeof b, &cp), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadCoded(h, cp, 16), imgtest::CodeOurs(Bitmap(64, 2), 2));
  CloseIMJob(h);

  HIMJOB w = OpenIMJob("C:\\jobs\\w.tif", "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ReadIMJobInfo(w, &ji), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadIMPageInfo(w, 1, &pi), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadIMPage(w, 1, b, sizeof b, &cp, &got), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(WriteIMPage(w, 1, nullptr, 4, &cp), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WriteIMPage(w, 1, b, 4, nullptr), DWORD(ERROR_INVALID_PARAMETER));
  const IMCODEPARAM wrap = Param(0x80000000u, 2, 2);
  EXPECT_EQ(WriteIMPage(w, 1, b, 4, &wrap), DWORD(ERROR_INVALID_PARAMETER));
  CloseIMJob(w);
}

TEST_F(ImageJobApi, OpenModesAndPaths) {
  WriteJob(kJob, {Bitmap(64, 2)});
  struct Case {
    const char* path;
    const char* mode;
    DWORD err;  // 0: opens
  };
  const Case cases[] = {
      {kJob, "r", 0},
      {kJob, "rb", 0},
      {kJob, "a", ERROR_INVALID_PARAMETER},
      {kJob, "", ERROR_INVALID_PARAMETER},
      {kJob, nullptr, ERROR_INVALID_PARAMETER},
      {nullptr, "r", ERROR_INVALID_PARAMETER},
      {"C:\\jobs\\missing.tif", "r", ERROR_FILE_NOT_FOUND},
      {"C:\\jobs\\new.tif", "w", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.path ? c.path : "null") << " " << (c.mode ? c.mode : "null"));
    SetLastError(0);
    HIMJOB h = OpenIMJob(c.path, c.mode);
    if (c.err == 0) {
      EXPECT_NE(h, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE);
      CloseIMJob(h);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(GetLastError(), c.err);
    }
  }
  // Files that are not image jobs.
  struct Bad {
    const char* name;
    std::string bytes;
  };
  const Bad bad[] = {{"empty", ""},
                     {"big-endian", std::string("MM\0*\0\0\0\x08", 8)},
                     {"version 43", std::string("II+\0\x08\0\0\0", 8)},
                     {"no directory", std::string("II*\0\x20\0\0\0", 8) + std::string(16, '\xFF')}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    tltest::WriteRootFile("c/jobs/bad.tif", b.bytes);
    SetLastError(0);
    EXPECT_EQ(OpenIMJob("C:\\jobs\\bad.tif", "r"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));
  }
}

TEST_F(ImageJobApi, CreateDeleteAndTheFourThatAreNotImplemented) {
  tltest::WriteRootFile("c/jobs/old.tif", "previous contents");
  EXPECT_EQ(CreateIMJob("C:\\jobs\\old.tif"), 0u);
  EXPECT_EQ(tltest::ReadRootFile("c/jobs/old.tif"), "");
  EXPECT_EQ(CreateIMJob("C:\\nofolder\\x.tif"), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateIMJob(nullptr), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(DeleteIMJob("C:\\jobs\\old.tif"), 0u);
  EXPECT_FALSE(std::filesystem::exists(imgtest::HostPath("c/jobs/old.tif")));
  EXPECT_EQ(DeleteIMJob("C:\\jobs\\old.tif"), 0u);
  EXPECT_EQ(DeleteIMJob(nullptr), 0u);

  EXPECT_EQ(CombineIMJob(), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(FileConvertIMJob(kJob, 1, 2), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(WriteIMJobInfo(nullptr), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(WriteIMPageInfo(HIMJOB(nullptr), 1, nullptr), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_FALSE(std::filesystem::exists(imgtest::HostPath("c/jobs/fax1.tif")));
}

TEST_F(ImageJobApi, WriterFinishesAFullStripAndRefusesPagesOutOfOrder) {
  HIMJOB h = OpenIMJob(kJob, "w");
  ASSERT_NE(h, nullptr);
  const IMCODEPARAM cp = Param(64, 2);  // a strip of 16 bytes
  std::vector<uint8_t> data(40, 0x00);
  ASSERT_EQ(OpenIMPage(h, 1), 0u);
  EXPECT_EQ(WriteIMPage(h, 1, data.data(), 10, &cp), 0u);
  EXPECT_EQ(WriteIMPage(h, 1, data.data(), 0, &cp), 0u);  // nothing written
  // Half written: neither this page again nor another one may be opened.
  EXPECT_EQ(OpenIMPage(h, 1), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenIMPage(h, 2), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(WriteIMPage(h, 1, data.data(), 40, &cp), 0u);                      // 6 bytes taken, the rest dropped
  EXPECT_EQ(WriteIMPage(h, 1, data.data(), 4, &cp), DWORD(ERROR_HANDLE_EOF));  // full: page finished
  EXPECT_EQ(WriteIMPage(h, 1, data.data(), 4, &cp), DWORD(ERROR_HANDLE_EOF));
  EXPECT_EQ(CloseIMPage(h, 1), 0u);  // already finished: nothing happens
  EXPECT_EQ(OpenIMPage(h, 1), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenIMPage(h, 3), DWORD(ERROR_ACCESS_DENIED));
  // Page 2, closed before its strip is full: completed with white.
  ASSERT_EQ(OpenIMPage(h, 2), 0u);
  const IMCODEPARAM cp2 = Param(32, 3);
  EXPECT_EQ(WriteIMPage(h, 2, data.data(), 5, &cp2), 0u);
  EXPECT_EQ(CloseIMPage(h, 2), 0u);
  // Page 3 begun but never closed: it gets no directory.
  ASSERT_EQ(OpenIMPage(h, 3), 0u);
  EXPECT_EQ(WriteIMPage(h, 3, data.data(), 4, &cp2), 0u);
  CloseIMJob(h);

  const std::string file = tltest::ReadRootFile("c/jobs/fax1.tif");
  ASSERT_EQ(file.size(), 8u + 16 + 198 + 16 + 12 + 198 + 16 + 4);
  EXPECT_EQ(file.substr(8, 16), std::string(16, '\0'));
  EXPECT_EQ(file.substr(8 + 16 + 198 + 16, 12), std::string(5, '\0') + std::string(7, '\xFF'));

  HIMJOB r = OpenIMJob(kJob, "r");
  ASSERT_NE(r, nullptr);
  IMJOBINFO info{44, 1};
  ASSERT_EQ(ReadIMJobInfo(r, &info), 0u);
  EXPECT_EQ(info.dwPageCount, 2u);
  CloseIMJob(r);
}

TEST_F(ImageJobApi, JobWithoutItsFirstDirectoryCannotBeRead) {
  HIMJOB h = OpenIMJob(kJob, "w");
  ASSERT_NE(h, nullptr);
  const IMCODEPARAM cp = Param(1728, 2);
  std::vector<uint8_t> data(432, 0xFF);
  ASSERT_EQ(OpenIMPage(h, 1), 0u);
  ASSERT_EQ(WriteIMPage(h, 1, data.data(), 432, &cp), 0u);
  CloseIMJob(h);  // without CloseIMPage
  EXPECT_EQ(tltest::ReadRootFile("c/jobs/fax1.tif").size(), 440u);
  SetLastError(0);
  EXPECT_EQ(OpenIMJob(kJob, "r"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));
}

TEST_F(ImageJobApi, StripShorterThanTheParametersIsAnErrorNotAnEmptyPage) {
  WriteJob(kJob, {Bitmap(1728, 10)});
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  const IMCODEPARAM cp = Param(1728, 11);  // one line more than the strip holds
  uint8_t b[64];
  DWORD got = 7;
  EXPECT_EQ(ReadIMPage(h, 1, b, sizeof b, &cp, &got), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(TempFiles(), 0);
  // The page stays uncoded: the right parameters still read it.
  EXPECT_EQ(ReadCoded(h, Param(1728, 10), 4096), imgtest::CodeOurs(Bitmap(1728, 10), 10));
  CloseIMJob(h);
}

TEST_F(ImageJobApi, RowsThatAreNotWholeWordsCodeFromPackedRows) {
  // 1000 pixels: 125 bytes a row in the file, 128 in the coder's buffer.
  const Bitmap page = imgtest::TextPage(1000, 80, 9);
  WriteJob(kJob, {page}, 333);
  EXPECT_EQ(tltest::ReadRootFile("c/jobs/fax1.tif").size(), 8u + 125 * 80 + 198 + 16);
  HIMJOB h = OpenIMJob(kJob, "r");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReadCoded(h, Param(1000, 80), 4096), imgtest::CodeOurs(page, 80));
  CloseIMJob(h);
}

TEST_F(ImageJobApi, ShareModesOfReadersAndWriters) {
  WriteJob(kJob, {Bitmap(64, 2)});
  HIMJOB r1 = OpenIMJob(kJob, "r");
  HIMJOB r2 = OpenIMJob(kJob, "r");
  EXPECT_NE(r1, nullptr);
  EXPECT_NE(r2, nullptr);
  EXPECT_NE(r1, r2);
  CloseIMJob(r1);
  CloseIMJob(r2);
  HIMJOB w = OpenIMJob(kJob, "w");
  ASSERT_NE(w, nullptr);
  SetLastError(0);
  EXPECT_EQ(OpenIMJob(kJob, "r"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseIMJob(w);
}

// Callers load the library by name and bind all fourteen functions.
TEST(ImageJobModule, LoadsByNameWithAllFourteenFunctions) {
  HMODULE m = LoadLibraryA("faximage.dll");
  ASSERT_NE(m, nullptr) << GetLastError();
  for (const char* name : {"CreateIMJob", "DeleteIMJob", "OpenIMJob", "CloseIMJob", "WriteIMJobInfo", "ReadIMJobInfo",
                           "OpenIMPage", "CloseIMPage", "WriteIMPage", "ReadIMPage", "WriteIMPageInfo",
                           "ReadIMPageInfo", "CombineIMJob", "FileConvertIMJob"})
    EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
  auto notImplemented = reinterpret_cast<DWORD (*)(int, int)>(GetProcAddress(m, "WriteIMPageInfo"));
  ASSERT_NE(notImplemented, nullptr);
  EXPECT_EQ(notImplemented(1, 2), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
  FreeLibrary(m);
}

}  // namespace
