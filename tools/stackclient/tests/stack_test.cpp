// A root made by mkroot alone serves the stack: with devsim started as its own
// process, the transport opens the port monitor's port, and stackclient finds
// the device on every road. The tests write no registry key and no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tltest.h"
#include "usbio/published.h"
#include "windows.h"
#include "zytrans.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The stack's waits at a fifth: these roads run whole programs against devsim
// as its own process, so their limits must hold on a loaded machine. Under
// ThreadSanitizer at their own length: a devsim just started takes longer
// there for its first image block than a fifth of the transport's 2.5 s.
#ifdef TLTEST_TSAN
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "1", 0); }();
#else
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "5", 0); }();
#endif

// devsim serving this process's root until the test ends.
class Devsim {
 public:
  // Its output goes to `out`, or nowhere.
  explicit Devsim(const char* model, std::vector<std::string> extra = {}, const std::string& out = "/dev/null") {
    static int n = 0;
    serial_ = "STK" + std::to_string(getpid() % 100000) + "N" + std::to_string(++n);
    std::string program = tltest::Program("devsim");
    std::vector<std::string> args = {program, "--model", model, "--serial", serial_, "--exit-with-parent"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &quiet, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~Devsim() {
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0) waitpid(pid_, nullptr, 0);
  }
  // True once the device is published under the root.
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

struct RunResult {
  int code = -1;
  std::string out;
};

// Runs `cmd` with its output; a run past 90 s is killed with every process it
// started (timeout signals its whole process group), so that a hang fails
// with the output so far instead of holding the test.
// Under AddressSanitizer the children run without the leak check at exit:
// its tracer misreads the dynamic TLS of these programs' main thread and
// crashes instead of finishing (the libraries' own tests check their leaks).
std::string ChildSanitizerOptions() {
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = asan ? asan : "";
  return "ASAN_OPTIONS='" + options + (options.empty() ? "" : ":") + "detect_leaks=0' ";
}

RunResult RunProgram(const std::string& cmd) {
  RunResult r;
  if (FILE* p = popen((ChildSanitizerOptions() + "timeout -k 5 90 " + cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// mkroot into this process's root, which each test starts empty: no spooler
// key, no system folder.
void LayOutEmptyRoot() {
  HKEY k;
  ASSERT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  ASSERT_FALSE(fs::exists(tltest::Root() + "/c/WINDOWS"));
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("", &out), 0) << out;
}

TEST(MkrootRoot, TransportOpensTheMonitorPortOfAStartedDevsim) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  Devsim sim("QD250");
  ASSERT_TRUE(sim.WaitPlugged()) << "devsim did not publish its device";
  struct Case {
    const char* module;
    const char* port;
    const char* model;
    const char* function;  // as the device ID of the function reached names it
    const char* why;
  } cases[] = {
      {"faxtrans.DLL", "NET_QD250_FAX", "QD250", "MDL:QD250 FAX;CLS:FAX;", "the fax build's port to the fax function"},
      {"scantrans.DLL", "NET_QD250_SCAN", "QD250", "MDL:QD250;CLS:SCANNER;",
       "the scanner build's port to the scanner function"},
      {"scantrans.DLL", "AUTO", "NS-RK5", "MDL:QD250;CLS:PRINTER;", "the scanner build's scan port found by its model"},
      {"faxtrans.DLL", "NET_QD250", "QD250", "MDL:QD250;CLS:PRINTER;",
       "the model's port with the monitor's default function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HMODULE m = LoadLibraryA(c.module);
    ASSERT_NE(m, nullptr) << GetLastError();
    char path[MAX_PATH] = {};
    GetModuleFileNameA(m, path, sizeof path);
    EXPECT_EQ(std::string(path).rfind("C:\\WINDOWS\\system32\\", 0), 0u) << "loaded through mkroot's link: " << path;
    auto open = reinterpret_cast<PFN_ZyTransOpenPort>(reinterpret_cast<void*>(GetProcAddress(m, "ZyTransOpenPort")));
    auto id =
        reinterpret_cast<PFN_ZyTransGetDeviceId>(reinterpret_cast<void*>(GetProcAddress(m, "ZyTransGetDeviceId")));
    auto close = reinterpret_cast<PFN_ZyTransClosePort>(reinterpret_cast<void*>(GetProcAddress(m, "ZyTransClosePort")));
    auto shutdown =
        reinterpret_cast<PFN_ZyTransShutdown>(reinterpret_cast<void*>(GetProcAddress(m, "ZyTransShutdown")));
    ASSERT_TRUE(open && id && close && shutdown);
    WORD type = 0;
    char model[ZYTRANS_MODEL_NAME_SIZE];
    snprintf(model, sizeof model, "%s", c.model);
    ZYTRANS_HANDLE h = nullptr;
    DWORD flag = 0;
    ASSERT_EQ(open(c.port, 0, &type, model, &h, &flag), 0);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(type, 28);
    BYTE buf[512] = {};
    DWORD count = 0;
    ASSERT_EQ(id(h, buf, sizeof buf, &count), 0);
    ASSERT_GT(count, 2u);
    EXPECT_NE(std::string(reinterpret_cast<char*>(buf) + 2, count - 2).find(c.function), std::string::npos);
    EXPECT_EQ(close(h), 0);
    shutdown();  // loaded until the program ends, as stackclient keeps it
  }
}

TEST(StackClient, DeviceFindsTheDeviceOnEveryRoad) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  struct Case {
    const char* model;
    int roads;
  } cases[] = {{"QD250", 4}, {"QD210", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // No device yet: every road fails, and the exit code says so.
    RunResult none = RunProgram(client + " device --model " + c.model);
    EXPECT_EQ(none.code, 1) << none.out;
    EXPECT_NE(none.out.find("was not found on " + std::to_string(c.roads) + " of " + std::to_string(c.roads)),
              std::string::npos)
        << none.out;
    Devsim sim(c.model);
    ASSERT_TRUE(sim.WaitPlugged());
    RunResult r = RunProgram(client + " device --model " + c.model);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Found the " + std::string(c.model) + " through the whole stack on all " +
                         std::to_string(c.roads) + " roads"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  }
  EXPECT_EQ(RunProgram(client).code, 2);
  EXPECT_EQ(RunProgram(client + " device --model QD999").code, 2);
  EXPECT_EQ(RunProgram(client + " nosuch").code, 2);
}

TEST(StackClient, StatusReportsTheDeviceThroughTheCommandSet) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  // No device: the first command of each function fails, named with its ORBERR text.
  RunResult none = RunProgram(client + " status");
  EXPECT_EQ(none.code, 1) << none.out;
  EXPECT_NE(none.out.find("FAILED: OrbexOpen answered ORBERR 8 (Ruvo error)"), std::string::npos) << none.out;

  Devsim sim("QD250", {"--feeder-sheets", "2", "--fax-country", "30"});
  ASSERT_TRUE(sim.WaitPlugged());
  RunResult r = RunProgram(client + " status");
  EXPECT_EQ(r.code, 0) << r.out;
  for (const char* line :
       {"scanner idle, 0 pages scanned", "feeder: documents ready (bits 0x00), 2 sheets waiting",
        "send partition 5 reserved: 131072 bytes", "send partition 5 inquired: 131072 bytes, 131072 free",
        "fax country code: 30", "Every command was answered."})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The send memory was given back: a second run reserves it again.
  EXPECT_EQ(RunProgram(client + " status").code, 0);
  // A port that does not exist fails that function only.
  RunResult bad = RunProgram(client + " status --fax-port NET_QD999_FAX");
  EXPECT_EQ(bad.code, 1) << bad.out;
  EXPECT_NE(bad.out.find("2 sheets waiting"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("FAILED: OrbexOpen"), std::string::npos) << bad.out;
  EXPECT_EQ(RunProgram(client + " status --fax-port").code, 2);
  EXPECT_EQ(RunProgram(client + " status --model QD250").code, 2);
}

TEST(StackClient, DevfaxSendsChartPagesThroughTheFaxDeviceObject) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  RunResult none = RunProgram(client + " devfax --pages 1");
  EXPECT_EQ(none.code, 1) << none.out;
  EXPECT_NE(none.out.find("FAILED: MfdOpenDev"), std::string::npos) << none.out;

  Devsim sim("QD250", {"--fax-speed", "max"});
  ASSERT_TRUE(sim.WaitPlugged());
  RunResult r = RunProgram(client + " devfax --pages 2");
  EXPECT_EQ(r.code, 0) << r.out;
  for (const char* line : {"page 1: 1728 x 1143 dots", "page 2 handed to the device",
                           "activity 1: sent, result 0 (MFD_OK), 2 pages taken by the device", "Sent 2 pages"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // A number with nothing to dial: the device object refuses it.
  RunResult bad = RunProgram(client + " devfax --pages 1 --number ' - '");
  EXPECT_EQ(bad.code, 1) << bad.out;
  EXPECT_NE(bad.out.find("FAILED: MfdStartPage answered 9"), std::string::npos) << bad.out;
  EXPECT_EQ(RunProgram(client + " devfax --pages 0").code, 2);
  EXPECT_EQ(RunProgram(client + " devfax --pages").code, 2);
}

// The devsim program's fax line: its remote scripted on its command line and
// changed from another process, the received files where --fax-out says, one
// line printed for each page taken.
TEST(StackClient, DevsimKeepsTheFaxesItReceives) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  const std::string dir = tltest::Root() + "/received";
  const std::string printed = tltest::Root() + "/devsim.out";
  Devsim sim("QD250", {"--fax-speed", "max", "--fax-out", dir, "--fax-remote", "lose-line 2"}, printed);
  ASSERT_TRUE(sim.WaitPlugged());
  RunResult lost = RunProgram(client + " devfax --pages 2");
  EXPECT_EQ(lost.code, 1) << lost.out;
  EXPECT_NE(lost.out.find("activity 1: failed, result 47"), std::string::npos) << lost.out;
  const std::string devsim = "'" + tltest::Program("devsim") + "'";
  EXPECT_EQ(RunProgram(devsim + " --send 'fax-remote ringing'").code, 1) << "no such remote";
  ASSERT_EQ(RunProgram(devsim + " --send 'fax-remote answer'").code, 0);
  RunResult sent = RunProgram(client + " devfax --pages 2");
  EXPECT_EQ(sent.code, 0) << sent.out;
  // devsim keeps a page it took on a thread of its own and prints its line
  // once the file holds it: the files are read after the last line.
  auto printedSoFar = [&] {
    std::ifstream f(printed);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  for (int i = 0; i < 400 && printedSoFar().find("devsim: fax 2 page 2: ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  struct Case {
    const char* file;
    int pages;
  } cases[] = {{"fax-00001.tif", 1}, {"fax-00002.tif", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult info = RunProgram("tiffinfo '" + dir + "/" + c.file + "'");
    EXPECT_EQ(info.code, 0) << info.out;
    int pages = 0;
    for (size_t at = 0; (at = info.out.find("TIFF Directory", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, c.pages) << info.out;
    EXPECT_NE(info.out.find("Image Width: 1728 Image Length: 1143"), std::string::npos) << info.out;
  }
  std::ifstream in(printed);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string line : {"devsim: fax 1 page 1: 1143 lines, ", "devsim: fax 2 page 2: 1143 lines, "})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find(" 0 bad lines -> " + dir + "/fax-00002.tif\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("devsim: fax 1 page 2"), std::string::npos) << "the lost page is not received\n" << out;
}

TEST(StackClient, DevScanWritesThePageAsPng) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  const std::string out = tltest::Root() + "/page.png";
  RunResult none = RunProgram(client + " devscan --out '" + out + "' --dpi 50");
  EXPECT_EQ(none.code, 1) << "no device: " << none.out;
  Devsim sim("QD250");
  ASSERT_TRUE(sim.WaitPlugged());
  struct Case {
    const char* args;
    int width, height, depth, colourType;
  } cases[] = {{"--dpi 50 --mode colour", 425, 550, 8, 2},
               {"--dpi 60 --mode grey", 510, 660, 8, 0},
               {"--mode bw", 850, 1100, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(out);
    RunResult r = RunProgram(client + " devscan --out '" + out + "' " + c.args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("end of data set"), std::string::npos) << r.out;
    // The PNG signature and its header: width, height, depth, colour type.
    std::ifstream f(out, std::ios::binary);
    std::vector<unsigned char> head(26);
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(head.data()), 26)) << r.out;
    EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG");
    auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
    EXPECT_EQ(head[24], c.depth);
    EXPECT_EQ(head[25], c.colourType);
  }
  EXPECT_EQ(RunProgram(client + " devscan").code, 2) << "no --out";
  EXPECT_EQ(RunProgram(client + " devscan --out x.png --mode sepia").code, 2);
  EXPECT_EQ(RunProgram(client + " devscan --out x.png --dpi 5000").code, 2);
}

// The PNG signature and header of a file: width, height, depth, colour type.
struct PngHead {
  int width = 0, height = 0, depth = 0, colourType = -1;
};
PngHead ReadPngHead(const std::string& file) {
  PngHead h;
  std::ifstream f(file, std::ios::binary);
  std::vector<unsigned char> head(26);
  if (!f.read(reinterpret_cast<char*>(head.data()), 26) || std::string(head.begin() + 1, head.begin() + 4) != "PNG")
    return h;
  auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
  h.width = be32(16);
  h.height = be32(20);
  h.depth = head[24];
  h.colourType = head[25];
  return h;
}

std::string LastLine(const std::string& out) {
  size_t end = out.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t begin = out.rfind('\n', end);
  return out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// The main job's three roads through the device interface, against devsim
// as its own process: a fax through faxif, the glass and a feeder sheet
// through scanif, the scan button through scanif's event client. Without a
// device each road fails with its reason on the last line; a bad command line
// is refused before any road starts.
TEST(StackClient, TheInterfaceRoadsFailWithoutTheDeviceAndRefuseBadArguments) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  const std::string out = tltest::Root() + "/scan.png";
  for (const std::string& road : {std::string("fax"), "scan --out '" + out + "' --dpi 50", std::string("events")}) {
    RunResult none = RunProgram(client + " " + road);
    EXPECT_EQ(none.code, 1) << road << "\n" << none.out;
    EXPECT_EQ(LastLine(none.out).rfind("FAILED: ", 0), 0u) << road << "\n" << none.out;
  }
  for (const char* bad : {"fax --pages 0", "fax --port", "scan", "scan --out x.png --unit tray",
                          "scan --out x.png --dpi 20", "events --device"})
    EXPECT_EQ(RunProgram(client + " " + bad).code, 2) << bad;
}

TEST(StackClient, TheInterfaceFaxRoadSendsEveryPage) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  const std::string log = tltest::Root() + "/commands.log";
  Devsim sim("QD250", {"--fax-speed", "max", "--log", log});
  ASSERT_TRUE(sim.WaitPlugged());
  RunResult fax = RunProgram(client + " fax --pages 2");
  EXPECT_EQ(fax.code, 0) << fax.out;
  for (const char* line : {"page 2: ", "job status 2 (complete), error 0", "Sent 2 pages"})
    EXPECT_NE(fax.out.find(line), std::string::npos) << line << "\n" << fax.out;
  std::ifstream commands(log);
  std::string text((std::istreambuf_iterator<char>(commands)), std::istreambuf_iterator<char>());
  size_t started = 0;
  for (size_t at = text.find(" op c3 "); at != std::string::npos; at = text.find(" op c3 ", at + 1)) ++started;
  EXPECT_EQ(started, 2u) << "devsim's log shows both pages started";
}

TEST(StackClient, TheInterfaceScanRoadReadsTheGlassAndTheFeeder) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  const std::string out = tltest::Root() + "/scan.png";
  Devsim sim("QD250", {"--feeder-sheets", "1"});
  ASSERT_TRUE(sim.WaitPlugged());
  struct Case {
    const char* args;
    PngHead want;
  } const cases[] = {
      {"--dpi 50 --mode colour", {425, 585, 8, 2}},              // the QD250's glass, 8.5 x 11.7 inches
      {"--dpi 50 --mode grey --unit feeder", {425, 550, 8, 0}},  // a letter sheet of the feeder
      {"--dpi 60 --mode bw", {510, 702, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(out);
    RunResult r = RunProgram(client + " scan --out '" + out + "' " + c.args);
    EXPECT_EQ(r.code, 0) << r.out;
    PngHead h = ReadPngHead(out);
    EXPECT_EQ(h.width, c.want.width);
    EXPECT_EQ(h.height, c.want.height);
    EXPECT_EQ(h.depth, c.want.depth);
    EXPECT_EQ(h.colourType, c.want.colourType);
  }
  // The feeder is empty now: its road fails and says why.
  RunResult empty = RunProgram(client + " scan --out '" + out + "' --dpi 50 --unit feeder");
  EXPECT_EQ(empty.code, 1) << empty.out;
  EXPECT_EQ(LastLine(empty.out).rfind("FAILED: ", 0), 0u) << empty.out;
}

TEST(StackClient, TheInterfaceEventRoadDeliversTheScanButton) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  Devsim sim("QD250");
  ASSERT_TRUE(sim.WaitPlugged());
  RunResult events = RunProgram(client + " events");
  EXPECT_EQ(events.code, 0) << events.out;
  EXPECT_NE(events.out.find("message 1280 arrived: wParam 3 (scan button), lParam 28"), std::string::npos)
      << events.out;
}

// The PNG signature and its header: width, height, depth, colour type.
void ExpectPngHeader(const std::string& file, int width, int height, int depth, int colourType) {
  std::ifstream f(file, std::ios::binary);
  std::vector<unsigned char> head(26);
  ASSERT_TRUE(f.read(reinterpret_cast<char*>(head.data()), 26));
  EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG");
  auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
  EXPECT_EQ(be32(16), width);
  EXPECT_EQ(be32(20), height);
  EXPECT_EQ(head[24], depth);
  EXPECT_EQ(head[25], colourType);
}

TEST(StackClient, ScanThroughTheEngineWritesThePageAsPng) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string client = "'" + tltest::Program("stackclient") + "'";
  const std::string out = tltest::Root() + "/page.png";
  RunResult none = RunProgram(client + " scan --engine --out '" + out + "' --dpi 50");
  EXPECT_EQ(none.code, 1) << "no device: " << none.out;
  struct Case {
    const char* model;
    const char* args;
    int width, height, depth, colourType;
  } cases[] = {{"QD250", "--dpi 50 --mode colour", 424, 550, 8, 2},
               {"QD250", "--dpi 60 --mode grey", 510, 660, 8, 0},
               {"QD210", "--dpi 100 --mode bw --model QD210", 848, 1100, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Devsim sim(c.model);
    ASSERT_TRUE(sim.WaitPlugged());
    fs::remove(out);
    RunResult r = RunProgram(client + " scan --engine --out '" + out + "' " + c.args);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(
        r.out.find(std::string("through the scanner engine scanlow") + (std::string(c.model) == "QD210" ? "a" : "b")),
        std::string::npos)
        << r.out;
    ExpectPngHeader(out, c.width, c.height, c.depth, c.colourType);
  }
  EXPECT_EQ(RunProgram(client + " scan --engine").code, 2) << "no --out";
  EXPECT_EQ(RunProgram(client + " scan --engine --out x.png --model QD999").code, 2);
}

// A client killed in the middle of a job (SIGKILL: nothing of it ends
// cleanly) while the device holds its page: devsim ends the job once its host
// has asked nothing for the job limit, and the next client's job runs. The
// kill comes while the client waits for a reply the script keeps back, so it
// always lands inside the page.
TEST(StackClient, AJobOfAKilledClientEndsAndTheNextClientsJobRuns) {
  ASSERT_NO_FATAL_FAILURE(LayOutEmptyRoot());
  const std::string program = tltest::Program("stackclient");
  const std::string log = tltest::Root() + "/commands.log", printed = tltest::Root() + "/devsim.out";
  const std::string png = tltest::Root() + "/scan.png";
  Devsim sim("QD250", {"--log", log, "--job-timeout", "3000"}, printed);
  ASSERT_TRUE(sim.WaitPlugged());
  auto text = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Polls a file (real time, at most 60 s) until it holds `what`.
  auto waitFor = [&](const std::string& path, const std::string& what) {
    for (int i = 0; i < 2400; ++i) {
      if (text(path).find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  struct Case {
    const char* job;
    std::vector<std::string> args;
    const char* held;   // the request the device keeps unanswered, and its interface
    const char* ended;  // what devsim prints when it ends the job
  } const cases[] = {
      {"scan", {"scan", "--out", png, "--dpi", "100"}, "iface 1 op d4", "devsim: scan job of process "},
      {"fax", {"fax", "--pages", "2"}, "iface 3 op c5", "devsim: fax job 1 of process "},
  };
  const std::string devsim = "'" + tltest::Program("devsim") + "'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const std::string op = std::string(c.held).substr(std::string(c.held).size() - 2);
    ASSERT_EQ(RunProgram(devsim + " --send 'silent " + op + "'").code, 0);
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    const std::string who = "pid " + std::to_string(pid) + " ";
    bool inPage = waitFor(log, who + c.held);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(inPage) << "the client never reached its page\n" << text(log);
    if (std::string(c.job) == "fax") {
      // The line runs on without its host until the limit, then ends the job.
      ASSERT_TRUE(waitFor(printed, c.ended + std::to_string(pid) + " ended")) << text(printed);
    }
    // The next client finds the device busy until the limit, then its job runs.
    std::string cmd = "'" + program + "'";
    for (size_t i = 0; i < c.args.size(); ++i) cmd += " '" + c.args[i] + "'";
    RunResult next = RunProgram(cmd);
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_NE(text(printed).find(c.ended + std::to_string(pid) + " ended"), std::string::npos) << text(printed);
  }
  ExpectPngHeader(png, 850, 1170, 8, 2);
}

}  // namespace
