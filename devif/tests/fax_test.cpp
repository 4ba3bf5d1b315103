// The transmission client of faxif, loaded by name, over faxdev and the
// transport, against the simulated device: pages as the transmit engine
// writes them reach the device byte for byte, each with its own height; the
// faults of a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "iface.h"
#include "mfd.h"
#include "tltest.h"
#include "windows.h"
#include "zysif.h"

using namespace devif_test;

namespace {

// Runs while the program's globals are initialised, so the environment variable is set before any
// test starts. The last argument 0 keeps a value that the caller's environment already holds. The
// constant itself receives setenv's return value, not the scale.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", kTimeScaleText, 0); }();

using Bytes = std::vector<BYTE>;

// Multiplying by 13 alone would repeat every 256 bytes; adding i >> 8 moves each block on by one,
// so pieces that are swapped, lost or repeated show up in a comparison. With seed 1, byte 0 is 1,
// byte 1 is 14 and byte 256 is 2.
Bytes PageBytes(size_t n, BYTE seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 13 + (i >> 8));
  return b;
}

// Fields not set here stay zero. Callers vary only the height and the page count, and one test
// overrides DATA_FMT afterwards.
ZYSIF_FAXTX_JOB Record(DWORD height, DWORD pages) {
  ZYSIF_FAXTX_JOB j = {};
  strcpy(j.FAX_PHONE_NO, "5551234");
  strcpy(j.FAX_CONN_ID, "Tessaline Office");
  j.FAX_COUNTRYCODE = 86;
  j.PAGE_RESOLUTION = FAX_RES_FINE;
  j.PAGE_HIGHT_PIXCEL = height;
  j.DATA_FMT = 1;
  j.FIXEDPAGES = pages;
  return j;
}

// gtest builds a new fixture for each test, so device, library and client start afresh. A test
// that closes h itself must set it to null, or TearDown closes the same handle again.
class FaxClient : public ::testing::Test {
 protected:
  // The device list is written and the device plugged in before the library is loaded and the
  // client opened. A failed ASSERT here skips the test body but still runs TearDown, which is why
  // h may be null there.
  void SetUp() override {
    tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                          "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
                          "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
                          "[Supported Ports]\r\nPort1=USB\r\n[FaxIFDevFiles]\r\nUSBPort=faxdev.DLL\r\n");
    ASSERT_TRUE(dev.Plug());
    zi.Load("faxif.DLL");
    ASSERT_EQ(zi.Initialize(), 0u);
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_FAXTX, "QD250", "USB001", &h), 0u);
    ASSERT_NE(h, nullptr);
  }
  void TearDown() override {
    if (h) zi.CloseDevice(h);
    zi.Shutdown();
    zi.Unload();
  }
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries on.
  void Script(const std::string& s) {
    std::string error;
    ASSERT_TRUE(dev.RunScript(s, &error)) << error;
  }
  ZYSIF_JOB_STATUS Status() {
    ZYSIF_JOB_STATUS s = {};
    EXPECT_EQ(zi.GetJobStatus(h, &s), 0u);
    return s;
  }
  // Polls at most 600 times with Sleep(100) between. If the job never ends, the last status, still
  // MJOBSTAT_RUNNING, is returned, so the caller's check fails instead of the test hanging.
  ZYSIF_JOB_STATUS WaitDone() {
    ZYSIF_JOB_STATUS s = {};
    for (int i = 0; i < 600; ++i) {
      s = Status();
      if (s.JobStatus != MJOBSTAT_RUNNING) break;
      Sleep(100);
    }
    return s;
  }
  // One page as the transmit engine writes it: pieces of 4096 bytes, the
  // first of kind 1, then 2, the last of `lastKind`; a page of whole pieces
  // ends with an empty piece.
  void WritePage(const Bytes& page, WORD lastKind) {
    // 5000 bytes go as 4096 of kind 1 and 904 of lastKind. 12288 bytes go as three full pieces of
    // kinds 1, 2, 2 and then an empty one of lastKind. A page under 4096 bytes is a single piece
    // of lastKind, with no kind 1 at all.
    size_t at = 0;
    bool first = true;
    while (at < page.size()) {
      DWORD n = static_cast<DWORD>(std::min<size_t>(4096, page.size() - at));
      // A full piece never counts as last, even when it reaches the end of the page; the empty
      // piece after the loop closes the page then.
      bool last = at + n == page.size() && n < 4096;
      WORD kind = last ? lastKind : first ? 1 : 2;
      DWORD written = 0;
      ASSERT_EQ(zi.JobWrite(h, const_cast<BYTE*>(&page[at]), n, &written, kind), 0u);
      // The count reported includes the pad byte: 1001 bytes give 1002. The position still
      // advances by n, because the pad does not come from the page.
      ASSERT_EQ(written, n + (n & 1));
      at += n;
      first = false;
      if (last) return;
    }
    // Starts at a value other than 0, so the check below proves that the call stored the count.
    DWORD written = 7;
    BYTE none = 0;
    ASSERT_EQ(zi.JobWrite(h, &none, 0, &written, lastKind), 0u);
    EXPECT_EQ(written, 0u);
  }

  // Declared before zi, so it is destroyed after it.
  devsim::Device dev;
  Iface zi;
  ZysifHandle h = nullptr;
};

TEST_F(FaxClient, ThreadsATwoPageJobAsTheTransmitEngineSendsIt) {
  Script("fax-speed max");
  // The first page is a whole number of pieces and ends with an empty one; the second, 9000 bytes,
  // ends with a piece of 808. Both endings of WritePage are covered.
  const Bytes pages[2] = {PageBytes(3 * 4096, 1), PageBytes(2 * 4096 + 808, 7)};
  const DWORD heights[2] = {1100, 2200};
  DWORD unused = 0;
  for (int p = 0; p < 2; ++p) {
    ZYSIF_FAXTX_JOB job = Record(heights[p], 2);
    ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u) << p;
    WritePage(pages[p], p == 0 ? MJOB_END_PAGE : MJOB_END_DATA);
    // Still running even after the last piece of the last page: the write returns before the job
    // is complete, so the outcome has to be polled for.
    EXPECT_EQ(Status().JobStatus, MJOBSTAT_RUNNING);
  }
  ZYSIF_JOB_STATUS done = WaitDone();
  EXPECT_EQ(done.JobStatus, MJOBSTAT_COMPLETE);
  EXPECT_EQ(done.JobError, 0);
  std::vector<devsim::FaxPage> got = dev.FaxPages();
  ASSERT_EQ(got.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(got[p].height, heights[p]) << "page " << p << " announced with its own height";
    EXPECT_TRUE(got[p].bytes == pages[p]) << "page " << p << ": " << got[p].bytes.size() << " bytes";
  }
  EXPECT_EQ(zi.JobEnd(h), 0u);
}

// Later pages are buffered in storage an earlier page used: each page, the
// longest first and an odd one among them, still reaches the device with
// exactly its own bytes, none left over from the page before. The first
// pages are written once the page before has arrived (its storage is free
// again), the last ones back to back.
TEST_F(FaxClient, ThreadsPagesInStorageOfEarlierPagesArriveWhole) {
  Script("fax-speed max");
  // 13289 and 777 are odd and get a pad byte; 4096 and 12288 end with an empty piece.
  const size_t lengths[] = {5 * 4096 + 100, 3 * 4096 + 1001, 4096, 2 * 4096 + 8, 777, 3 * 4096};
  const int n = static_cast<int>(std::size(lengths));
  std::vector<Bytes> pages;
  // The seeds 5, 36, 67 and so on differ from page to page, so bytes left over from an earlier
  // page would not match.
  for (int p = 0; p < n; ++p) pages.push_back(PageBytes(lengths[p], static_cast<BYTE>(31 * p + 5)));
  DWORD unused = 0;
  for (int p = 0; p < n; ++p) {
    ZYSIF_FAXTX_JOB job = Record(1000 + 10 * p, n);
    ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u) << p;
    WritePage(pages[p], p + 1 < n ? MJOB_END_PAGE : MJOB_END_DATA);
    // With six pages the wait applies to p = 0 to 3. Page 4 is not waited for, so page 5 follows
    // it at once.
    for (int i = 0; p + 2 < n && i < 6000 && dev.FaxPages().size() < static_cast<size_t>(p + 1); ++i) Sleep(10);
  }
  ZYSIF_JOB_STATUS done = WaitDone();
  EXPECT_EQ(done.JobStatus, MJOBSTAT_COMPLETE);
  EXPECT_EQ(done.JobError, 0);
  std::vector<devsim::FaxPage> got = dev.FaxPages();
  ASSERT_EQ(got.size(), pages.size());
  for (int p = 0; p < n; ++p) {
    Bytes want = pages[p];
    if (want.size() & 1) want.push_back(0);  // an odd page goes with its pad byte
    EXPECT_EQ(got[p].height, 1000u + 10 * p) << p;
    EXPECT_TRUE(got[p].bytes == want) << "page " << p << ": " << got[p].bytes.size() << " bytes";
  }
}

TEST_F(FaxClient, WriteArguments) {
  DWORD written = 9;
  BYTE b[4] = {};
  const struct {
    LPVOID data;
    DWORD length;
    bool outPointer;
    WORD kind;
    DWORD result;
    const char* why;
  } cases[] = {
      {nullptr, 4, true, 2, 87, "null data"},
      {b, 4, false, 2, 87, "null written"},
      {b, 0, true, 1, 87, "an empty first piece"},
      {b, 0, true, 2, 87, "an empty middle piece"},
  };
  for (const auto& c : cases) {
    // Each case has one fault only, so the result 87 can be put down to that argument. No job has
    // been started at this point.
    EXPECT_EQ(zi.JobWrite(h, c.data, c.length, c.outPointer ? &written : nullptr, c.kind), c.result) << c.why;
  }
  ZYSIF_JOB_STATUS st = Status();
  EXPECT_EQ(st.JobStatus, MJOBSTAT_RUNNING) << "nothing started";
  EXPECT_EQ(st.JobError, MFDERR_INVALID_PARAMETER) << "the last result stands for the error";
  ZYSIF_FAXTX_JOB job = Record(1100, 1);
  // &job serves here just as a non-null third argument, leaving the null record as the only fault.
  EXPECT_EQ(zi.JobStart(h, nullptr, &job), 87u);
  EXPECT_EQ(zi.JobStart(h, &job, nullptr), 87u);
  EXPECT_EQ(zi.GetJobStatus(h, nullptr), 87u);
  // An odd piece gets a zero byte.
  EXPECT_EQ(zi.JobWrite(h, b, 3, &written, 1), 0u);
  EXPECT_EQ(written, 4u);
}

TEST_F(FaxClient, AFailedFirstPageEndsTheJob) {
  // The refused command has opcode C5, the one counted at the end of the test.
  Script("fax-speed max\nrefuse c5 05 24 00 50");
  DWORD unused = 0;
  const Bytes page = PageBytes(5000, 3);
  for (int p = 0; p < 2; ++p) {
    ZYSIF_FAXTX_JOB job = Record(1100, 2);
    ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
    // Both pages must be accepted by the writes; the failure shows only in the job status.
    WritePage(page, p == 0 ? MJOB_END_PAGE : MJOB_END_DATA);
  }
  ZYSIF_JOB_STATUS done = WaitDone();
  EXPECT_EQ(done.JobStatus, MJOBSTAT_FAILURE);
  EXPECT_NE(done.JobError, 0);
  // Leaves time for a second page to arrive, if one were sent after the failure.
  Sleep(2000);
  EXPECT_EQ(dev.FaxPages().size(), 0u) << "the first page was lost and no second page is sent";
  int starts = 0;
  for (const auto& c : dev.Commands()) starts += c.opcode == 0xC5;
  // Shows that the job got as far as the refused command and did not fail earlier for another
  // reason.
  EXPECT_GT(starts, 0);
}

TEST_F(FaxClient, APageLargerThanItsRingIsRefused) {
  Script("fax-speed max");
  ZYSIF_FAXTX_JOB job = Record(1100, 1);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  Bytes piece = PageBytes(4096, 1);
  DWORD result = 0, total = 0;
  // No piece ends the page, so all of them add up in one ring. 250 pieces of 4096 make exactly
  // 1024000 bytes and the next is refused; the bound of 300 only stops the loop if no refusal
  // comes.
  for (int i = 0; i < 300 && result == 0; ++i) {
    DWORD written = 0;
    result = zi.JobWrite(h, piece.data(), 4096, &written, i == 0 ? 1 : 2);
    total += written;
  }
  EXPECT_EQ(result, 1359u);
  EXPECT_LE(total, 1024000u);
  // 249 pieces, 1019904 bytes, would not pass: the refusal may come only when another whole piece
  // no longer fits.
  EXPECT_GT(total, 1024000u - 4096u);
  EXPECT_EQ(Status().JobError, MFDERR_PAGE_TOO_LARGE);
}

TEST_F(FaxClient, APieceNoRingHoldsIsRefusedBeforeAnythingChanges) {
  ZYSIF_FAXTX_JOB job = Record(1100, 1);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  // Only four bytes stand behind the huge lengths below, so the length must be refused before any
  // data is read.
  BYTE b[4] = {1, 2, 3, 4};
  const struct {
    DWORD length;
    const char* why;
  } cases[] = {
      {0xFFFFFFFFu, "padded to an even count it wraps to 0"},
      {0xFFFFFFFEu, "even, and far beyond the ring"},
      {1024001u, "one byte more than a ring holds"},
  };
  for (const auto& c : cases) {
    DWORD written = 9;
    EXPECT_EQ(zi.JobWrite(h, b, c.length, &written, 1), 87u) << c.why;
    EXPECT_EQ(written, 0u) << c.why;
    EXPECT_EQ(Status().JobError, MFDERR_PAGE_TOO_LARGE) << c.why;
  }
  DWORD written = 0;
  // Kind 1 is accepted again, so the refused pieces did not count as the page's first.
  EXPECT_EQ(zi.JobWrite(h, b, 4, &written, 1), 0u) << "the page is still to be written";
  EXPECT_EQ(written, 4u);
}

TEST_F(FaxClient, ThreadsAJobHoldsAtMost256Pages) {
  Script("fax-speed max");
  DWORD unused = 0;
  ZYSIF_FAXTX_JOB job = Record(100, 256);
  // One JobStart serves all 256 pages here; each page is a single piece that carries its own end
  // kind.
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  // Each page is written once the device has taken the one before, as a
  // slow line would have it, so only one page's ring is held at a time.
  for (int p = 0; p < 256; ++p) {
    Bytes page = PageBytes(6, static_cast<BYTE>(p));
    DWORD written = 0;
    ASSERT_EQ(zi.JobWrite(h, page.data(), 6, &written, p == 255 ? MJOB_END_DATA : MJOB_END_PAGE), 0u) << p;
    // p counts from 0, so this waits for the pages before page p; page p itself may still be on
    // its way when the next is written.
    for (int i = 0; i < 2000 && dev.FaxPages().size() < static_cast<size_t>(p); ++i) Sleep(5);
  }
  BYTE more[6] = {};
  DWORD written = 7;
  EXPECT_EQ(zi.JobWrite(h, more, sizeof more, &written, MJOB_END_PAGE), 87u) << "a 257th page";
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Status().JobError, MFDERR_INVALID_PARAMETER);
  // The refused extra page sets the error of the last call, yet the job still runs to completion.
  ZYSIF_JOB_STATUS done = WaitDone();
  EXPECT_EQ(done.JobStatus, MJOBSTAT_COMPLETE);
  EXPECT_EQ(dev.FaxPages().size(), 256u) << "every page of the table sent, none past it";
}

TEST_F(FaxClient, DeviceDataFillsNoMoreThanAsked) {
  BYTE buffer[32];
  // The fill value marks the bytes past the requested length; one that changes means the call
  // wrote too far.
  memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(zi.GetDeviceData(h, ZYAID_SEND_INFO, 5, sizeof(ZYSIF_SEND_INFO), buffer), 0u);
  for (size_t i = sizeof(ZYSIF_SEND_INFO); i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << "guard byte " << i;
  memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(zi.GetDeviceData(h, 11046, 3, 4, buffer), 0u);
  for (size_t i = 4; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << "guard byte " << i;
}

TEST_F(FaxClient, UpLoadOnAManagementClient) {
  // The upload asks the device for its settings: a device that answers
  // completes it, one that refuses the request fails it with the mapped error.
  struct Case {
    const char* script;
    DWORD result;
    WORD status, error;
    const char* why;
  };
  const Case cases[] = {
      {"", 0, MJOBSTAT_COMPLETE, 0, "the device answers"},
      {"refuse fe 05 24 00", 1359, MJOBSTAT_FAILURE, MFDERR_DEVICE_ERROR, "the request is refused"},
  };
  for (const Case& c : cases) {
    // The refusal stays in force once scripted, so the refusing case has to come last.
    if (*c.script) Script(c.script);
    ZysifHandle m = nullptr;
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_FAXMNGMT, "QD250", "USB001", &m), 0u) << c.why;
    // The command record keeps growing, so only entries after this point count; an earlier FE
    // request cannot satisfy the check.
    size_t before = dev.Commands().size();
    EXPECT_EQ(zi.UpLoadDevice(m, 0), c.result) << c.why;
    auto cmds = dev.Commands();
    EXPECT_TRUE(std::any_of(cmds.begin() + static_cast<long>(before), cmds.end(),
                            [](const devsim::CommandRecord& r) { return r.opcode == 0xFE; }))
        << c.why << ": the settings were asked for";
    ZYSIF_JOB_STATUS st = {};
    EXPECT_EQ(zi.GetJobStatus(m, &st), 0u);
    EXPECT_EQ(st.JobStatus, c.status) << c.why;
    EXPECT_EQ(st.JobError, c.error) << c.why;
    EXPECT_EQ(zi.CloseDevice(m), 0u);
  }
}

TEST_F(FaxClient, ThreadsCloseWhileTheJobWaitsForABusyDevice) {
  Script("fax-speed max\nbusy cf 1000");
  ZYSIF_FAXTX_JOB job = Record(1100, 1);
  DWORD unused = 0;
  ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
  WritePage(PageBytes(100, 1), MJOB_END_DATA);
  // Gives the job time to reach the busy device, so that the close meets it while it waits.
  Sleep(1500);
  DWORD start = GetTickCount();
  EXPECT_EQ(zi.CloseDevice(h), 0u);
  h = nullptr;
  EXPECT_LT(GetTickCount() - start, 30000u) << "the close ends the thread and returns";
}

// The remote fax machine's faults as a one-page job ends with them: the
// job status and the device error the client reports.
TEST_F(FaxClient, TheRemotesFaultsEndTheJobWithTheirDeviceError) {
  Script("fax-speed max");
  struct Case {
    const char* remote;  // the fax-remote line's argument
    DWORD format;        // DATA_FMT: 4 colour
    WORD status, error;
  } cases[] = {
      {"answer", 1, MJOBSTAT_COMPLETE, 0},
      {"busy", 1, MJOBSTAT_FAILURE, 47},
      {"not-fax", 1, MJOBSTAT_FAILURE, MFDERR_NO_FAX_RESPONSE},
      {"no-dial-tone", 1, MJOBSTAT_FAILURE, MFDERR_SPEED_DIAL_FAULT},
      {"line-in-use", 1, MJOBSTAT_FAILURE, 50},
      {"clear 1", 1, MJOBSTAT_FAILURE, MFDERR_FAX_CLEARED},
      {"memory-full 1", 1, MJOBSTAT_FAILURE, MFDERR_FAX_MEMORY_FULL},
      {"refuse-colour", 4, MJOBSTAT_FAILURE, MFDERR_COLORFAX_FAIL_REMOTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    // Each case's line replaces the remote's behaviour set by the case before.
    Script(std::string("fax-remote ") + c.remote);
    ZYSIF_FAXTX_JOB job = Record(1100, 1);
    job.DATA_FMT = c.format;
    DWORD unused = 0;
    ASSERT_EQ(zi.JobStart(h, &job, &unused), 0u);
    WritePage(PageBytes(5000, 1), MJOB_END_DATA);
    ZYSIF_JOB_STATUS done = WaitDone();
    EXPECT_EQ(done.JobStatus, c.status);
    EXPECT_EQ(done.JobError, c.error);
    // JobEnd returns 0 after a failed job as well as after a complete one.
    EXPECT_EQ(zi.JobEnd(h), 0u);
    // The next job on a client of its own.
    ASSERT_EQ(zi.CloseDevice(h), 0u);
    // Cleared before the reopening, so that if it fails TearDown does not close the old handle
    // again.
    h = nullptr;
    ASSERT_EQ(zi.OpenDevice(ZYSIF_CLIENT_FAXTX, "QD250", "USB001", &h), 0u);
  }
  Script("fax-remote answer");
}

}  // namespace
