// The road of one fax through the real programs and libraries: printdoc
// prints to the fax printer mkroot lays out, faxgraph renders, faxspool
// writes the image job and starts faxsched, which runs the root's UI script
// (the send sheet takes the recipient), sends the pages through faxif and
// the stack to devsim, running as its own program, and ends with its box.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "schedtest.h"

extern char** environ;

namespace {

using namespace schedtest;

using Page = std::vector<std::vector<uint8_t>>;  // rows, one byte a pixel: 1 black

// Every page of a bilevel TIFF file, decoded by libtiff.
std::vector<Page> ReadPages(const std::string& hostPath) {
  std::vector<Page> pages;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(hostPath.c_str(), "r");
  if (!t) return pages;
  do {
    uint32_t w = 0, h = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE, bits = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 1) break;
    std::vector<uint8_t> line(TIFFScanlineSize(t));
    Page p;
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, line.data(), y) < 0) break;
      std::vector<uint8_t> row(w);
      for (uint32_t x = 0; x < w; ++x) {
        int bit = (line[x / 8] >> (7 - x % 8)) & 1;
        row[x] = static_cast<uint8_t>(photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit);
      }
      p.push_back(std::move(row));
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// A host program started with `extra` added to this process's environment,
// its output to `output`.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, const std::string& output) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extra);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&io);
  return pid;
}

std::string HostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// devsim serving the root until the test ends.
class Devsim {
 public:
  Devsim() {
    log_ = tltest::Root() + "/devsim.out";
    pid_ = Spawn({tltest::Program("devsim"), "--model", "QD250", "--exit-with-parent", "--fax-speed", "max"}, {}, log_);
  }
  ~Devsim() {
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0) waitpid(pid_, nullptr, 0);
  }
  bool WaitPlugged() const { return WaitOutput("plugged", 1); }
  // Waits until devsim printed `count` lines holding `what`.
  bool WaitOutput(const std::string& what, size_t count) const {
    for (int i = 0; pid_ > 0 && i < 2000; ++i) {
      if (Count(what) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  size_t Count(const std::string& what) const {
    std::string out = HostFile(log_);
    size_t n = 0;
    for (size_t at = 0; (at = out.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
  // The file the last received page went to.
  std::string Received() const {
    std::string out = HostFile(log_);
    size_t at = out.rfind(" -> ");
    if (at == std::string::npos) return {};
    size_t end = out.find('\n', at);
    return out.substr(at + 4, end == std::string::npos ? end : end - at - 4);
  }
  bool Send(const std::string& line) const {
    pid_t p = Spawn({tltest::Program("devsim"), "--send", line}, {}, log_ + ".send");
    int status = 0;
    return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Ends devsim and waits for its end: every page it took has been kept and
  // its line printed by then.
  bool End() {
    int status = 0;
    bool ended = pid_ > 0 && kill(pid_, SIGTERM) == 0 && waitpid(pid_, &status, 0) == pid_;
    pid_ = 0;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // A devsim found ended is reaped here, and its id is never signalled again.
  bool Running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = 0;
    return pid_ > 0;
  }

 private:
  std::string log_;
  pid_t pid_ = 0;
};

// The job files faxspool left in the temporary folder.
std::vector<std::string> JobFiles() {
  char dir[MAX_PATH] = {};
  GetTempPathA(sizeof dir, dir);
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA((std::string(dir) + "fax*.tmp").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return out;
  do out.push_back(std::string(dir) + fd.cFileName);
  while (FindNextFileA(f, &fd));
  FindClose(f);
  return out;
}

std::string HostPath(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  return tltest::Root() + "/c" + p.substr(2);
}

// The dispatchers' process ids, from their journal lines.
std::vector<pid_t> DispatcherPids() {
  std::vector<pid_t> out;
  std::istringstream in(Journal());
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string time, program;
    pid_t pid = 0;
    w >> time >> pid >> program;
    if (program == "faxsched.exe" && std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
  }
  return out;
}

bool WaitGone(pid_t pid, int ms = 60000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// printdoc to the fax printer, the dispatcher running `script`; the exit
// code of printdoc.
// No script: the root's script is left as it is.
int PrintDoc(const std::string& pages, const std::string& script = "") {
  std::vector<std::string> env;
  if (!script.empty()) {
    // A script of a new name starts at its first step.
    static int n = 0;
    std::string name = "road-" + std::to_string(++n) + ".ui";
    tltest::WriteRootFile(name, script);
    env.push_back("TESSALINE_UI_SCRIPT=" + tltest::Root() + "/" + name);
  }
  pid_t p = Spawn({tltest::Program("printdoc"), "--printer", "Vorel QD250 FAX", "--pages", pages}, env,
                  tltest::Root() + "/printdoc.out");
  int status = 0;
  if (p <= 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class FaxRoad : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LayOut(GetParam()));
    ASSERT_TRUE(sim.WaitPlugged());
  }
  Devsim sim;
};

TEST_P(FaxRoad, PrintedPagesReachTheDevice) {
  const bool xp = std::string(GetParam()) == "xp";
  // The sheet waits before it is filled in, so that the job is copied while
  // it is open; the sending mutex is looked at during the transmission.
  ASSERT_EQ(PrintDoc("pl", "timeout 60000\nwindow caption=\"发送传真\"\nwait 30000\n" + std::string(SheetSteps()) +
                               "answer text~=\"传真文档已成功发送\" OK\n"),
            0)
      << HostFile(tltest::Root() + "/printdoc.out");
  std::vector<std::string> jobs;
  for (int i = 0; i < 3000 && jobs.empty(); ++i) {
    if (Journal().find("dialog-begin") != std::string::npos) jobs = JobFiles();
    if (jobs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(jobs.size(), 1u) << Journal();
  const std::string copy = tltest::Root() + "/job-copy.tif";
  std::filesystem::copy_file(HostPath(jobs[0]), copy);
  bool sendingSeen = false;
  for (int i = 0; i < 6000 && Boxes().empty(); ++i) {
    if (HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\FaxSendingBlockObj_WN5")) {
      sendingSeen = true;
      CloseHandle(m);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::string> b = WaitBoxes(1);
  ASSERT_EQ(b.size(), 1u) << Journal();
  EXPECT_NE(b[0].find("传真文档已成功发送。"), std::string::npos) << b[0];
  EXPECT_EQ(sendingSeen, xp) << "the sending mutex exists on XP only";
  for (pid_t pid : DispatcherPids()) EXPECT_TRUE(WaitGone(pid)) << "the dispatcher ended";
  EXPECT_FALSE(Exists(jobs[0].c_str())) << "the job file is gone";

  ASSERT_TRUE(sim.WaitOutput("devsim: fax ", 2));
  const std::string received = sim.Received();
  std::vector<Page> got = ReadPages(received), sent = ReadPages(copy);
  ASSERT_EQ(got.size(), 2u) << received;
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].size(), 2156u);
    ASSERT_GE(sent[i].size(), 2156u);
    EXPECT_EQ(sent[i][0].size(), 1728u) << "the landscape page turned upright";
    EXPECT_TRUE(std::equal(got[i].begin(), got[i].end(), sent[i].begin())) << "the first 2156 lines of the job's page";
  }
  std::string efix = tltest::Root() + "/efix.out";
  int rc = system(
      ("efix -i tiffg3 -o pbm -n '" + tltest::Root() + "/page%d.pbm' '" + received + "' >'" + efix + "' 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << HostFile(efix);
}

TEST_P(FaxRoad, ASecondDocumentWhileTheDispatcherRuns) {
  // The sheet waits until the busy box of the second print is answered.
  ASSERT_EQ(PrintDoc("p", "timeout 60000\nwindow caption=\"发送传真\"\nanswer text~=\"正在处理其他文档\" OK\n" +
                              std::string(SheetSteps()) + "answer text~=\"传真文档已成功发送\" OK\n"),
            0);
  ASSERT_EQ(DispatcherPids().size(), 1u) << Journal();
  // The second print finds the dispatcher busy: its job is dropped, the
  // dispatcher shows its busy box.
  EXPECT_EQ(PrintDoc("p"), 0);
  std::vector<std::string> b = WaitBoxes(2);
  ASSERT_EQ(b.size(), 2u) << Journal();
  EXPECT_NE(Journal().find("正在处理其他文档。"), std::string::npos);
  EXPECT_NE(b.back().find("传真文档已成功发送。"), std::string::npos) << b.back();
  for (pid_t pid : DispatcherPids()) EXPECT_TRUE(WaitGone(pid));
  EXPECT_EQ(DispatcherPids().size(), 1u) << "no dispatcher for the second job";
  EXPECT_TRUE(JobFiles().empty()) << "both jobs deleted";
  ASSERT_TRUE(sim.WaitOutput("devsim: fax ", 1));
  EXPECT_EQ(sim.Count("devsim: fax "), 1u) << "only the first fax sent";
  EXPECT_EQ(ReadPages(sim.Received()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, FaxRoad, ::testing::Values("xp", "2000"));

// Two dispatchers (the test copy, whose recording send dialog hands over
// the job at once) started together on two records against one device:
// each fax either arrives whole or ends with a failure box; none is
// reported sent without its pages, and no page arrives of a fax reported
// failed.
TEST(FaxRoadTwice, TwoDispatchersAgainstOneDevice) {
  ASSERT_NO_FATAL_FAILURE(LayOut("xp"));
  Devsim sim;
  ASSERT_TRUE(sim.WaitPlugged());
  PlaceRecordingCopy();
  Setting("C:\\sched\\senddlg.ini", "Send", "Result", "0");
  Setting("C:\\sched\\senddlg.ini", "Send", "Port", "USB(Vorel QD250 FAX)");
  ASSERT_NO_FATAL_FAILURE(WriteJobFile("C:\\jobs\\a.tif"));
  ASSERT_NO_FATAL_FAILURE(WriteJobFile("C:\\jobs\\b.tif", 300));
  setenv("TESSALINE_UI_IDLE_MS", "2000", 1);  // the boxes end on their own
  std::string a = Bytes(Record("C:\\jobs\\a.tif")), b = Bytes(Record("C:\\jobs\\b.tif"));
  {
    Dispatcher first, second;
    ASSERT_TRUE(first.Start(&a));
    ASSERT_TRUE(second.Start(&b));
    EXPECT_EQ(first.Wait(600000), 0);
    EXPECT_EQ(second.Wait(600000), 0);
  }
  unsetenv("TESSALINE_UI_IDLE_MS");
  std::vector<std::string> boxes = WaitBoxes(2);
  ASSERT_EQ(boxes.size(), 2u) << Journal();
  size_t sent = 0;
  for (const std::string& line : boxes) {
    if (line.find("传真文档已成功发送。") != std::string::npos)
      ++sent;
    else
      EXPECT_NE(line.find("传真未能成功发送。"), std::string::npos) << line;
  }
  // Both may fail: the second dispatcher's open frees the device's send
  // memory, which can refuse the first's page when it comes just before it.
  // devsim is ended first, so that every page it took is in its output:
  // a page of a fax reported failed would be seen however late it came.
  ASSERT_TRUE(sim.End());
  // Each fax reported sent is one received file of its one whole page.
  std::string out = HostFile(tltest::Root() + "/devsim.out");
  std::set<std::string> files;
  for (size_t at = 0; (at = out.find(" -> ", at)) != std::string::npos; at += 4)
    files.insert(out.substr(at + 4, out.find('\n', at) - at - 4));
  EXPECT_EQ(files.size(), sent) << out;
  std::set<size_t> lengths;
  for (const std::string& f : files) {
    std::vector<Page> pages = ReadPages(f);
    ASSERT_EQ(pages.size(), 1u) << f;
    lengths.insert(pages[0].size());
  }
  for (size_t n : lengths) EXPECT_TRUE(n == 196 || n == 294) << n << " lines: a page of one of the jobs, whole";
  EXPECT_FALSE(Exists("C:\\jobs\\a.tif"));
  EXPECT_FALSE(Exists("C:\\jobs\\b.tif"));
}

// The remote faults of devsim's line on the road: each ends with the box
// the transmit engine's answer gives, the job's file deleted and the
// dispatcher ended. Unplugging ends devsim, so it comes last.
TEST(FaxRoadFaults, EachFaultEndsWithItsBox) {
  ASSERT_NO_FATAL_FAILURE(LayOut("xp"));
  Devsim sim;
  ASSERT_TRUE(sim.WaitPlugged());
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"fax-remote busy", "请检查系统"},
      {"fax-remote not-fax", "请检查系统"},
      {"fax-remote no-dial-tone", "请检查系统"},
      {"fax-remote line-in-use", "请检查系统"},
      {"fax-remote lose-line 2", "请检查系统"},
      {"fax-remote memory-full 2", "请检查系统"},
      {"fax-remote clear 2", "用户已取消传真文档"},
      {"unplug c5", "请检查系统"},
  };
  size_t boxes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(sim.Send(c.line));
    ASSERT_EQ(PrintDoc("pp", "timeout 60000\n" + std::string(SheetSteps()) + "answer text~=\"" + c.text + "\" OK\n"),
              0);
    std::vector<std::string> b = WaitBoxes(++boxes, 600000);
    ASSERT_EQ(b.size(), boxes) << Journal();
    EXPECT_NE(b.back().find(c.text), std::string::npos) << b.back();
    for (pid_t pid : DispatcherPids()) EXPECT_TRUE(WaitGone(pid));
    EXPECT_TRUE(JobFiles().empty());
    if (std::string(c.line) != "unplug c5") {
      ASSERT_TRUE(sim.Send("fax-remote answer"));
    }
  }
}

// The recipient picked from the address book: a profile with three contacts
// made by abookclient as the main job makes it, then the main job's own
// script of the send sheet (its address book button, the second contact
// picked, sent); the page reaches devsim, dialled to that contact's number.
TEST(FaxRoadAddressBook, TheRecipientPickedFromTheAddressBookGetsTheFax) {
#ifndef TL_ADDRESS_BOOK_ROAD
  GTEST_SKIP() << "the Windows Address Book stand-in is not in this build";
#endif
  ASSERT_NO_FATAL_FAILURE(LayOut("xp"));
  Devsim sim;
  ASSERT_TRUE(sim.WaitPlugged());
  const std::string log = tltest::Root() + "/abookclient.out";
  auto client = [&](const std::vector<std::string>& args, const std::string& script = "") {
    std::vector<std::string> a = {tltest::Program("abookclient")};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> env;
    if (!script.empty()) {
      tltest::WriteRootFile("abook-open.ui", script);
      env.push_back("TESSALINE_UI_SCRIPT=" + tltest::Root() + "/abook-open.ui");
    }
    pid_t p = Spawn(a, env, log);
    int status = 0;
    return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  // The first open meets the setup of the address book and creates it.
  ASSERT_TRUE(client({"open"}, "timeout 60000\nwindow template=129\nclick id=1\n")) << HostFile(log) << Journal();
  ASSERT_TRUE(client({"add", "Anna Li", "010-6100 0001", "Vorel Beijing"})) << HostFile(log);
  ASSERT_TRUE(client({"add", "Bo Wang", "(021) 6200-0002", "Vorel Shanghai"})) << HostFile(log);
  ASSERT_TRUE(client({"add", "Chen Yu", "0755 6300 0003", "Vorel Shenzhen"})) << HostFile(log);

  std::string script = HostFile(ABOOK_FAX_UI);
  ASSERT_FALSE(script.empty()) << ABOOK_FAX_UI;
  ASSERT_EQ(PrintDoc("p", script), 0) << HostFile(tltest::Root() + "/printdoc.out");
  std::vector<std::string> b = WaitBoxes(1);
  ASSERT_EQ(b.size(), 1u) << Journal();
  EXPECT_NE(b[0].find("传真文档已成功发送。"), std::string::npos) << b[0];
  EXPECT_NE(Journal().find("template=103 code=1"), std::string::npos) << "the selection confirmed" << Journal();
  for (pid_t pid : DispatcherPids()) EXPECT_TRUE(WaitGone(pid)) << "the dispatcher ended";
  EXPECT_TRUE(JobFiles().empty()) << "the job file is gone";

  ASSERT_TRUE(sim.WaitOutput("devsim: fax ", 1));
  EXPECT_EQ(sim.Count("devsim: fax "), 1u);
  const std::string received = sim.Received();
  std::vector<Page> got = ReadPages(received);
  ASSERT_EQ(got.size(), 1u) << received;
  EXPECT_EQ(got[0].size(), 2156u);
  EXPECT_EQ(got[0][0].size(), 1728u);
  // devsim writes whom the fax was sent to into the page's description.
  std::string description;
  if (TIFF* t = TIFFOpen(received.c_str(), "r")) {
    char* text = nullptr;
    if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text) && text) description = text;
    TIFFClose(t);
  }
  EXPECT_EQ(description, "fax to 02162000002, connection id Bo Wang");
}

}  // namespace
