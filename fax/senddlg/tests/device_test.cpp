// The transmit engine over the real stack (faximage, faxif, faxdev, the
// transport) against the simulated QD250, in this process and as the devsim
// program: a two-page job arrives page by page with its announced heights
// and exactly the bytes faximage codes; each row of the device's behaviour
// ends with its result and device error, and no thread of the stack is left
// running.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "faximage.h"
#include "fxbind.h"
#include "fxengine.h"
#include "tltest.h"
#include "usbio/published.h"
#include "windows.h"

extern char** environ;

namespace {

// The device-open limit of the stack: waits at a tenth.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

using Bytes = std::vector<BYTE>;

constexpr DWORD kWidth = 1728, kLength = 2200, kSent = kLength * 196 / 200;
const char kDoc[] = "C:\\jobs\\fax.tif";

void WriteDevList() {
  tltest::WriteRootFile("c/WINDOWS/system32/devlist50.ini",
                        "[Supported Devices]\r\nDeviceNum=2\r\nDevice1=QD250\r\nDevice2=QD210\r\n"
                        "[QD250]\r\nDeviceType=28\r\nModelKey=RK5\r\n[QD210]\r\nDeviceType=29\r\nModelKey=RD5\r\n"
                        "[Supported Ports]\r\nPort1=USB\r\n[FaxIFDevFiles]\r\nUSBPort=faxdev.DLL\r\n");
}

// Page p of the job: blocks that differ from page to page and line to line,
// so that the coded page has runs of many lengths.
Bytes PageRaster(DWORD p) {
  Bytes b(kWidth / 8 * kLength);
  for (DWORD y = 0; y < kLength; ++y)
    for (DWORD x = 0; x < kWidth / 8; ++x)
      b[y * (kWidth / 8) + x] = ((x / (2 + p) + y / 16) & 1) ? static_cast<BYTE>(0xF0 >> (y % 5)) : 0;
  return b;
}

void WriteJob(DWORD pages) {
  ASSERT_EQ(CreateDirectoryA("C:\\jobs", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS, TRUE);
  HIMJOB job = OpenIMJob(kDoc, "w");
  ASSERT_NE(job, nullptr);
  IMCODEPARAM param = {5, 5, kWidth, kLength, 1};
  for (DWORD p = 1; p <= pages; ++p) {
    ASSERT_EQ(OpenIMPage(job, p), 0u);
    Bytes raster = PageRaster(p);
    ASSERT_EQ(WriteIMPage(job, p, raster.data(), static_cast<DWORD>(raster.size()), &param), 0u);
    CloseIMPage(job, p);
  }
  CloseIMJob(job);
}

// The pages as the engine hands them over: coded by faximage with 196/200 of
// the lines, each odd last piece padded with a zero byte by the interface.
std::vector<Bytes> CodedPages() {
  std::vector<Bytes> out;
  HIMJOB job = OpenIMJob(kDoc, "r");
  if (!job) return out;
  IMJOBINFO info = {};
  info.cbSize = sizeof info;
  info.dwVersion = 1;
  ReadIMJobInfo(job, &info);
  IMCODEPARAM param = {5, 5, kWidth, kSent, 1};
  for (DWORD p = 1; p <= info.dwPageCount; ++p) {
    OpenIMPage(job, p);
    Bytes page;
    BYTE piece[4096];
    DWORD n = 0;
    while (ReadIMPage(job, p, piece, sizeof piece, &param, &n) == 0 && n > 0) {
      page.insert(page.end(), piece, piece + n);
      if (n & 1) page.push_back(0);
    }
    out.push_back(page);
  }
  CloseIMJob(job);
  return out;
}

// The pages (directories) of a TIFF file; -1 when libtiff cannot open it.
int TiffPages(const std::string& path) {
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return -1;
  int n = TIFFNumberOfDirectories(t);
  TIFFClose(t);
  return n;
}

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct Sent {
  DWORD result = 0, deviceError = 0, fixedPages = 0;
  std::vector<DWORD> heights;
};

// One fax through the dispatcher's binding of faxif.
Sent SendFax() {
  Sent s;
  HMODULE faxif = FxLoadDeviceIf();
  EXPECT_NE(faxif, nullptr);
  ZYSIF_FAXTX_JOB job = {};
  strcpy(job.FAX_PHONE_NO, "5551234");
  strcpy(job.FAX_CONN_ID, "Tessaline Office");
  job.FAX_COUNTRYCODE = 86;
  job.PAGE_RESOLUTION = 1;
  job.DATA_FMT = 1;
  s.result = FxSendFax("QD250", "USB001", kDoc, 0, &job, &s.deviceError);
  s.fixedPages = job.FIXEDPAGES;
  FxUnloadDeviceIf(faxif);
  return s;
}

struct DeviceCase {
  const char* why;
  const char* script;
  DWORD result, deviceError;
  size_t pagesTaken;  // pages the line took, whole
};

// What the device and the remote fax machine do, and how the send ends.
const DeviceCase kCases[] = {
    {"the remote answers; no line limit", "fax-speed max", 0, 1, 2},
    {"the pages drain while the engine polls", "fax-speed 1000000", 0, 1, 2},
    {"the page start is busy three times, then taken", "fax-speed max\nbusy c7 3", 0, 1, 2},
    {"the first page's image data is refused", "fax-speed max\nrefuse c5 05 24 00", 29, 9, 0},
    {"unplugged during the first page's image data", "fax-speed max\nunplug c5", 29, 9, 0},
    {"silent at the first page's image data", "fax-speed max\nsilent c5", 29, 9, 0},
    {"the page start is busy past the client's retries", "fax-speed max\nbusy c7 11", 29, 20, 0},
    {"the remote line is busy", "fax-speed max\nfax-remote busy", 29, 47, 0},
    {"a voice line answers", "fax-speed max\nfax-remote not-fax", 29, 37, 0},
    {"no dial tone", "fax-speed max\nfax-remote no-dial-tone", 29, 39, 0},
    {"the device's own line is in use", "fax-speed max\nfax-remote line-in-use", 29, 50, 0},
    {"the line drops during page 2", "fax-speed max\nfax-remote lose-line 2", 29, 47, 1},
    {"the device's memory runs out during page 2", "fax-speed max\nfax-remote memory-full 2", 29, 42, 1},
    {"cleared at the panel during page 2", "fax-speed max\nfax-remote clear 2", 29, 43, 1},
};

TEST(FaxThroughTheStack, EachRowEndsWithItsResultAndDeviceError) {
  for (const DeviceCase& c : kCases) {
    SCOPED_TRACE(c.why);
    WriteDevList();
    ASSERT_NO_FATAL_FAILURE(WriteJob(2));
    const std::vector<Bytes> coded = CodedPages();
    ASSERT_EQ(coded.size(), 2u);
    devsim::Device dev;
    ASSERT_TRUE(dev.Plug());
    std::string error;
    ASSERT_TRUE(dev.RunScript(c.script, &error)) << error;
    // The layer's pool of device links keeps a reaper thread for the rest of
    // the process: started here by one link, it is not the stack's.
    HANDLE link = CreateFileA(dev.DevicePath(devsim::kFax).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(link, INVALID_HANDLE_VALUE);
    CloseHandle(link);
    const int before = Threads();

    Sent s = SendFax();
    EXPECT_EQ(s.result, c.result);
    EXPECT_EQ(s.deviceError, c.deviceError);
    EXPECT_EQ(s.fixedPages, 2u);

    std::vector<devsim::FaxPage> got = dev.FaxPages();
    ASSERT_EQ(got.size(), c.pagesTaken);
    for (size_t p = 0; p < got.size(); ++p) {
      EXPECT_EQ(got[p].height, kSent) << "page " << p + 1 << " announced with 196/200 of its lines";
      EXPECT_EQ(got[p].format, 0x1000);
      EXPECT_EQ(got[p].yres, 0x4002) << "fine resolution";
      EXPECT_TRUE(got[p].bytes == coded[p])
          << "page " << p + 1 << ": " << got[p].bytes.size() << " bytes of " << coded[p].size();
    }
    // The received file holds exactly the pages the line took.
    std::vector<devsim::FaxActivity> activities = dev.FaxActivities();
    size_t kept = 0;
    for (const devsim::FaxActivity& a : activities) kept += a.pages.size();
    EXPECT_EQ(kept, c.pagesTaken);
    if (c.pagesTaken) {
      ASSERT_FALSE(activities.empty());
      EXPECT_EQ(TiffPages(activities.back().file), static_cast<int>(c.pagesTaken));
    }
    int attributes = 0;
    for (const devsim::CommandRecord& r : dev.Commands()) attributes += r.opcode == 0xC3;
    EXPECT_EQ(attributes, c.result == 0 ? 2 : attributes) << "one page attribute per page";

    // The job thread and the event thread of the stack end with the send.
    int after = Threads();
    for (int i = 0; i < 100 && after > before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = Threads();
    }
    EXPECT_LE(after, before) << "threads of the stack left running";
  }
}

// devsim serving this process's root until the test ends.
class DevsimProgram {
 public:
  explicit DevsimProgram(const std::string& log) {
    serial_ = "FXE" + std::to_string(getpid() % 100000);
    std::string program = tltest::Program("devsim");
    std::vector<std::string> args = {program, "--serial", serial_,       "--exit-with-parent",
                                     "--log", log,        "--fax-speed", "max"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &quiet, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~DevsimProgram() {
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0) waitpid(pid_, nullptr, 0);
  }
  bool WaitPlugged() const {
    for (int i = 0; pid_ > 0 && i < 400; ++i) {
      for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices())
        if (d.serial == serial_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  std::string serial_;
  pid_t pid_ = 0;
};

TEST(FaxThroughTheStack, TheDevsimProgramTakesBothPages) {
  WriteDevList();
  ASSERT_NO_FATAL_FAILURE(WriteJob(2));
  const std::vector<Bytes> coded = CodedPages();
  ASSERT_EQ(coded.size(), 2u);
  const std::string log = tltest::Root() + "/devsim-commands.log";
  DevsimProgram sim(log);
  ASSERT_TRUE(sim.WaitPlugged());
  Sent s = SendFax();
  EXPECT_EQ(s.result, 0u);
  EXPECT_EQ(s.deviceError, 1u);
  EXPECT_EQ(s.fixedPages, 2u);
  // The device's own record of what it took: one page attribute per page,
  // and image data of exactly the coded pages' bytes.
  std::ifstream in(log);
  int attributes = 0;
  size_t image = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned op = 0, lun = 0;
    size_t received = 0;
    if (sscanf(line.c_str(), "pid %*d iface %*d op %x lun %x received %zu", &op, &lun, &received) != 3) continue;
    if (op == 0xC3) ++attributes;
    if (op == 0xC5 && lun == 0xA0) image += received - 10;
  }
  EXPECT_EQ(attributes, 2);
  EXPECT_EQ(image, coded[0].size() + coded[1].size());
}

}  // namespace
