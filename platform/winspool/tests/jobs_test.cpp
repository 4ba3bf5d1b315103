// Jobs and despooling: spooled RAW jobs reach the port through the spooler
// process, winprint and a recording port monitor byte for byte; paused
// printers and paused jobs keep their jobs; a ready job wakes the spooler at
// once; failing and stalling ports mark jobs in error; direct printers write
// at once; a writer that dies leaves no job, one that ended its job first
// does; a damaged device mode in a record is dropped; a store busy past its
// wait leaves a ready job for later; the spooler ends when idle.
#include "jobs.h"

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "spool_fixture.h"

namespace spooltest {
namespace {

class Jobs : public Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    tltest::LinkRootFile("c/WINDOWS/system32/spoolsv.exe", tltest::Program("spoolsv"));
    RecPort("REC1:", "C:\\out\\rec1.bin");
    RecPort("REC2:", "C:\\out\\rec2.bin", 0, ERROR_NOT_READY);
    RecPort("REC3:", "C:\\out\\rec3.bin", 1500, ERROR_NOT_READY);
    RecPort("SLOW:", "C:\\out\\slow.bin");
    SlowPort("SLOW:", 10);
    RecPort("STALL:", "C:\\out\\stall.bin");
    PortDword("STALL:", "StallAt", 1500);
    std::filesystem::create_directories(tltest::Root() + "/c/out");
  }
  void TearDown() override {
    // No spooler outlives a test: it ends by itself once idle.
    EXPECT_TRUE(WaitFor([] { return !SpoolerRunning(); }, 20000)) << "the spooler did not end";
    Store::TearDown();
  }

  static void RecPort(const std::string& port, const std::string& out, DWORD failAt = 0xFFFFFFFFu, DWORD error = 0) {
    AddPortKey("Rec Port", port, "tlrecmon.dll");
    HKEY k;
    std::string key = std::string(kPrintKey) + "\\Monitors\\Rec Port\\Ports\\" + port;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    RegSetValueExA(k, "Output", 0, REG_SZ, reinterpret_cast<const BYTE*>(out.c_str()), DWORD(out.size() + 1));
    if (failAt != 0xFFFFFFFFu) {
      RegSetValueExA(k, "FailAt", 0, REG_DWORD, reinterpret_cast<BYTE*>(&failAt), 4);
      RegSetValueExA(k, "Error", 0, REG_DWORD, reinterpret_cast<BYTE*>(&error), 4);
    }
    RegCloseKey(k);
  }

  // Each write of the port takes `ms` real milliseconds.
  static void SlowPort(const std::string& port, DWORD ms) { PortDword(port, "Delay", ms); }

  static void PortDword(const std::string& port, const char* name, DWORD v) {
    HKEY k;
    std::string key = std::string(kPrintKey) + "\\Monitors\\Rec Port\\Ports\\" + port;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    RegCloseKey(k);
  }

  static size_t OutputSize(const std::string& rel) { return tltest::ReadRootFile(rel).size(); }

  static DWORD JobStatus(HANDLE h, DWORD id) {
    std::vector<BYTE> one(2048);
    DWORD need = 0;
    if (!GetJobW(h, id, 1, one.data(), DWORD(one.size()), &need)) return 0xFFFFFFFFu;
    return reinterpret_cast<JOB_INFO_1W*>(one.data())->Status;
  }

  // The spooler process of this root, found by its program and root.
  static pid_t SpoolerPid() {
    DIR* d = opendir("/proc");
    if (!d) return 0;
    pid_t found = 0;
    const std::string want = "TESSALINE_ROOT=" + tltest::Root();
    while (struct dirent* e = readdir(d)) {
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      std::string base = "/proc/" + std::string(e->d_name);
      char exe[4096];
      ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
      if (n <= 0) continue;
      exe[n] = 0;
      std::string path = exe;
      if (path.size() < 8 || path.compare(path.size() - 8, 8, "/spoolsv") != 0) continue;
      std::ifstream env(base + "/environ", std::ios::binary);
      std::stringstream all;
      all << env.rdbuf();
      std::string text = all.str();
      if (text.find(want + '\0') != std::string::npos) found = pid;
    }
    closedir(d);
    return found;
  }

  static bool SpoolerRunning() {
    HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\TessalineSpoolsv");
    DWORD w = WaitForSingleObject(m, 0);
    bool free = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    if (free) ReleaseMutex(m);
    CloseHandle(m);
    return !free;
  }

  // Polls in real time, up to `ms` milliseconds.
  template <class Pred>
  static bool WaitFor(Pred pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }

  static std::vector<JOB_INFO_2W> JobList(HANDLE h, std::vector<BYTE>* buf) {
    DWORD need = 0, n = 0;
    EnumJobsW(h, 0, 100, 2, nullptr, 0, &need, &n);
    buf->assign(need + 1, 0);
    std::vector<JOB_INFO_2W> out;
    if (!EnumJobsW(h, 0, 100, 2, buf->data(), need, &need, &n)) return out;
    auto* j = reinterpret_cast<JOB_INFO_2W*>(buf->data());
    out.assign(j, j + n);
    return out;
  }

  static DWORD Print(HANDLE h, const std::string& data, const char16_t* doc = u"doc") {
    DOC_INFO_1W di{const_cast<LPWSTR>(doc), nullptr, nullptr};
    DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di));
    if (!id) return 0;
    StartPagePrinter(h);
    DWORD w = 0;
    if (!WritePrinter(h, const_cast<char*>(data.data()), DWORD(data.size()), &w) || w != data.size()) return 0;
    EndPagePrinter(h);
    if (!EndDocPrinter(h)) return 0;
    return id;
  }

  // The root-relative path of a job's record (".SHD") or spool file (".SPL").
  static std::string JobFile(DWORD id, const char* ext) {
    std::string name = std::to_string(id) + ext;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tltest::Root() + "/c"))
      if (e.path().filename() == name) return e.path().string().substr(tltest::Root().size() + 1);
    return "";
  }

  // Replaces a job's record whole, as the layer does (written beside it, then
  // renamed), so that a reader never sees half of it.
  static void RewriteRecord(const std::string& rel, const std::string& bytes) {
    tltest::WriteRootFile(rel + ".new", bytes);
    std::filesystem::rename(tltest::Root() + "/" + rel + ".new", tltest::Root() + "/" + rel);
  }

  // Starts tlchild_spool writing a job to `printer` that it never ends;
  // answers its pid once the job is spooling (0 when it did not start).
  static pid_t StartHangingWriter(const char* printer) {
    std::string prog = tltest::Program("tlchild_spool");
    std::vector<std::string> args = {prog, "hang", printer};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char word[16] = {};
    ssize_t n = rc == 0 ? read(fds[0], word, sizeof word - 1) : -1;
    close(fds[0]);
    if (rc != 0) return 0;
    if (n <= 0 || strcmp(word, "started") != 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 0;
    }
    return pid;
  }

  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
  }
};

TEST_F(Jobs, RawJobArrivesByteExactThroughTheSpooler) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  const std::string data = Pattern(70000);  // many monitor calls and processor reads
  DWORD id = Print(h, data, u"页面 one");
  ASSERT_NE(id, 0u) << GetLastError();
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000)) << "the job was not sent";
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), data);
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin.log"), "start " + std::to_string(id) + "\nend\n");
  // A job without data completes without opening the port.
  DWORD empty = Print(h, "");
  ASSERT_GT(empty, id) << "job ids rise";
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin.log"), "start " + std::to_string(id) + "\nend\n");
  ClosePrinter(h);
}

TEST_F(Jobs, PausedPrinterKeepsItsJobUntilResumed) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD id = Print(h, "queued while paused", u"kept");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([] { return SpoolerRunning(); }, 20000)) << "the job starts the spooler";
  Sleep(2000);  // scaled: the spooler had time to look
  std::vector<BYTE> buf;
  std::vector<JOB_INFO_2W> jobs = JobList(h, &buf);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].JobId, id);
  EXPECT_EQ(std::u16string(jobs[0].pDocument), u"kept");
  EXPECT_EQ(std::u16string(jobs[0].pPrinterName), u"Rec");
  EXPECT_EQ(jobs[0].Size, 19u);
  EXPECT_EQ(jobs[0].TotalPages, 1u);
  EXPECT_EQ(jobs[0].Position, 1u);
  EXPECT_EQ(jobs[0].Status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING), 0u);
  EXPECT_TRUE(tltest::ReadRootFile("c/out/rec1.bin").empty());
  DWORD need;
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), 0, &need) || GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  buf.assign(need, 0);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), need, &need));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->cJobs, 1u);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), "queued while paused");
  ClosePrinter(h);
}

// A job paused while it waits is passed over until it is resumed: the job
// after it prints first, so the spooler has looked at it and left it.
TEST_F(Jobs, AJobPausedBeforeItIsSentWaitsForItsResume) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD paused = Print(h, "first ");
  ASSERT_NE(paused, 0u);
  ASSERT_TRUE(SetJobW(h, paused, 0, nullptr, JOB_CONTROL_PAUSE));
  DWORD next = Print(h, "second ");
  ASSERT_NE(next, 0u);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto j = JobList(h, &buf);
        return j.size() == 1 && j[0].JobId == paused;
      },
      20000))
      << "the job after the paused one is sent";
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), "second ");
  DWORD status = JobStatus(h, paused);
  EXPECT_TRUE(status & JOB_STATUS_PAUSED);
  EXPECT_EQ(status & (JOB_STATUS_PRINTING | JOB_STATUS_PRINTED | JOB_STATUS_ERROR), 0u);
  ASSERT_TRUE(SetJobW(h, paused, 0, nullptr, JOB_CONTROL_RESUME));
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), "second first ");
  ClosePrinter(h);
}

// A job that becomes ready wakes a waiting spooler at once; without the wake
// it would wait out the spooler's poll of 1000 ms. The spooler runs at time
// scale 1/4 here, so that its poll is 4 s of real time and stands far above
// what sending a small job takes, on a loaded machine and under the
// sanitizers too. The next job comes just after the spooler sent one and
// began a fresh wait, where a lost wake would cost nearly the whole poll.
TEST_F(Jobs, AJobThatBecomesReadyWakesTheSpoolerAtOnce) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  GetTickCount();  // this process keeps its own scale
  const char* was = getenv("TESSALINE_TIME_SCALE");
  const std::string keep = was ? was : "";
  constexpr double kSpoolerScale = 0.25;
  std::vector<BYTE> buf;
  std::string sent;
  // The first job starts the spooler with this scale. A spooler that an
  // earlier test's job started late, at the test scale, may take the work
  // instead: it is ended and the first job printed again.
  pid_t spooler = 0;
  for (int attempt = 0; attempt < 3 && !spooler; ++attempt) {
    ASSERT_TRUE(WaitFor([] { return !SpoolerRunning(); }, 20000));
    setenv("TESSALINE_TIME_SCALE", "0.25", 1);
    DWORD first = Print(h, "one ");
    if (was)
      setenv("TESSALINE_TIME_SCALE", keep.c_str(), 1);
    else
      unsetenv("TESSALINE_TIME_SCALE");
    ASSERT_NE(first, 0u);
    sent += "one ";
    ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000)) << "the first job is sent";
    pid_t pid = SpoolerPid();
    std::ifstream env("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::stringstream all;
    all << env.rdbuf();
    if (pid > 0 && all.str().find(std::string("TESSALINE_TIME_SCALE=0.25") + '\0') != std::string::npos)
      spooler = pid;
    else if (pid > 0)
      kill(pid, SIGTERM);
  }
  ASSERT_GT(spooler, 0) << "a spooler at a quarter of real time";
  using Clock = std::chrono::steady_clock;
  for (const char* data : {"two ", "three "}) {
    Clock::time_point from = Clock::now();
    ASSERT_NE(Print(h, data), 0u);
    std::string want = tltest::ReadRootFile("c/out/rec1.bin") + data;
    ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
    // On the spooler's clock: under half its poll.
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count() * kSpoolerScale;
    EXPECT_LT(ms, 500) << data << " waited for the poll";
  }
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), sent + "two three ");
  // Its idle end is 120 s of real time away: it ends between jobs on SIGTERM.
  kill(spooler, SIGTERM);
  ClosePrinter(h);
}

// A port that takes fewer bytes than it was given, and then none, fails the
// write with the bytes it took counted: a direct printer's WritePrinter, and a
// spooled job, which ends in error.
TEST_F(Jobs, APortThatTakesFewerBytesThanGivenFailsTheWrite) {
  const std::string data = Pattern(2000);  // the port takes 1500 bytes
  HANDLE direct = AddPrinterW2(u"Direct", u"STALL:", u"Test Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
  ASSERT_NE(direct, nullptr);
  DOC_INFO_1W di{const_cast<LPWSTR>(u"direct"), nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(direct, 1, reinterpret_cast<BYTE*>(&di)), 0u) << GetLastError();
  DWORD w = 0;
  SetLastError(0);
  EXPECT_FALSE(WritePrinter(direct, const_cast<char*>(data.data()), DWORD(data.size()), &w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_EQ(w, 1500u) << "what the port took";
  EXPECT_TRUE(EndDocPrinter(direct));
  EXPECT_EQ(tltest::ReadRootFile("c/out/stall.bin"), data.substr(0, 1500));
  ClosePrinter(direct);

  std::filesystem::remove(tltest::Root() + "/c/out/stall.bin");
  HANDLE h = AddPrinterW2(u"Spooled", u"STALL:");
  ASSERT_NE(h, nullptr);
  DWORD id = Print(h, data);
  ASSERT_NE(id, 0u);
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobStatus(h, id) & JOB_STATUS_ERROR; }, 20000)) << "the job ends in error";
  EXPECT_EQ(JobStatus(h, id) & (JOB_STATUS_PRINTED | JOB_STATUS_PRINTING), 0u);
  EXPECT_EQ(tltest::ReadRootFile("c/out/stall.bin"), data.substr(0, 1500));
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);
}

TEST_F(Jobs, FailingPortMarksTheJobAndTheNextStillPrints) {
  HANDLE bad = AddPrinterW2(u"Bad", u"REC2:"), good = AddPrinterW2(u"Good", u"REC1:");
  ASSERT_TRUE(bad && good);
  ASSERT_TRUE(SetPrinterW(bad, 0, nullptr, PRINTER_CONTROL_PAUSE));
  ASSERT_TRUE(SetPrinterW(good, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD failing = Print(bad, "never arrives");
  DWORD fine = Print(good, "arrives");
  ASSERT_TRUE(failing && fine);
  ASSERT_TRUE(SetPrinterW(good, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(SetPrinterW(bad, 0, nullptr, PRINTER_CONTROL_RESUME));
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobList(good, &buf).empty(); }, 20000));
  ASSERT_TRUE(WaitFor(
      [&] {
        auto j = JobList(bad, &buf);
        return j.size() == 1 && (j[0].Status & JOB_STATUS_ERROR);
      },
      20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), "arrives");
  DWORD need;
  std::vector<BYTE> one(1024);
  ASSERT_TRUE(GetJobA(bad, failing, 1, one.data(), DWORD(one.size()), &need));
  EXPECT_TRUE(reinterpret_cast<JOB_INFO_1A*>(one.data())->Status & JOB_STATUS_ERROR);
  // Restarted, it fails again; deleted, it is gone.
  ASSERT_TRUE(SetJobW(bad, failing, 0, nullptr, JOB_CONTROL_DELETE));
  EXPECT_TRUE(JobList(bad, &buf).empty());
  EXPECT_FALSE(GetJobA(bad, failing, 1, one.data(), DWORD(one.size()), &need));
  ClosePrinter(bad);
  ClosePrinter(good);
}

// A job's record is outside input: a device mode in it whose sizes do not add
// up to its bytes, or whose public part is shorter than its header, is
// dropped, as the printer store drops one; a whole one is handed out as kept.
TEST_F(Jobs, AJobsDeviceModeWhoseSizesDoNotAddUpIsDropped) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = 2;  // landscape
  std::u16string name = u"Rec";
  PRINTER_DEFAULTSW defaults{nullptr, &dm, PRINTER_ACCESS_USE};
  HANDLE added = AddPrinterW2(name, u"REC1:");
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(SetPrinterW(added, 0, nullptr, PRINTER_CONTROL_PAUSE));
  ClosePrinter(added);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &h, &defaults));
  struct Case {
    WORD size, extra;
    bool kept;
    const char* why;
  } cases[] = {
      {sizeof(DEVMODEW), 0, true, "as written"},
      {sizeof(DEVMODEW) - 20, 20, true, "a shorter public part and private bytes: still 220 bytes"},
      {sizeof(DEVMODEW), 0x8000, false, "claims 32 KB of private bytes it does not hold"},
      {sizeof(DEVMODEW) - 1, 0, false, "claims a byte less than it holds"},
      {74, sizeof(DEVMODEW) - 74, false, "a public part that ends inside dmFields"},
      {sizeof(DEVMODEW) + 4, 0xFFFC, false, "a public part longer than the record"},
  };
  for (const Case& c : cases) {
    DWORD id = Print(h, "data", u"devmode");
    ASSERT_NE(id, 0u) << c.why;
    // The device mode is the record's last field: its 220 bytes end the file.
    std::string rel = JobFile(id, ".SHD");
    ASSERT_FALSE(rel.empty()) << c.why;
    std::string rec = tltest::ReadRootFile(rel);
    ASSERT_GT(rec.size(), sizeof(DEVMODEW)) << c.why;
    char* at = rec.data() + rec.size() - sizeof(DEVMODEW);
    ASSERT_EQ(memcmp(at, &dm, sizeof dm), 0) << c.why;
    memcpy(at + offsetof(DEVMODEW, dmSize), &c.size, 2);
    memcpy(at + offsetof(DEVMODEW, dmDriverExtra), &c.extra, 2);
    RewriteRecord(rel, rec);

    DWORD need = 0;
    GetJobW(h, id, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetJobW(h, id, 2, buf.data(), need, &need)) << c.why;
    const auto* j = reinterpret_cast<const JOB_INFO_2W*>(buf.data());
    EXPECT_EQ(std::u16string(j->pDocument), u"devmode") << c.why << ": the rest of the record holds";
    EXPECT_EQ(j->pDevMode != nullptr, c.kept) << c.why;
    if (c.kept && j->pDevMode) {
      EXPECT_EQ(j->pDevMode->dmSize, c.size) << c.why;
      EXPECT_EQ(j->pDevMode->dmDriverExtra, c.extra) << c.why;
      EXPECT_LE(reinterpret_cast<const BYTE*>(j->pDevMode) + c.size + c.extra, buf.data() + buf.size()) << c.why;
    }
    GetJobA(h, id, 2, nullptr, 0, &need);
    buf.assign(need, 0);
    ASSERT_TRUE(GetJobA(h, id, 2, buf.data(), need, &need)) << c.why;
    const auto* a = reinterpret_cast<const JOB_INFO_2A*>(buf.data());
    EXPECT_EQ(a->pDevMode != nullptr, c.kept) << c.why;
    ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE)) << c.why;
  }
  ClosePrinter(h);
}

TEST_F(Jobs, OnlyRawDataIsSpooled) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  DOC_INFO_1A emf{const_cast<char*>("x"), nullptr, const_cast<char*>("NT EMF 1.008")};
  EXPECT_EQ(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&emf)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
  DOC_INFO_1A raw{const_cast<char*>("x"), nullptr, const_cast<char*>("RAW")};
  EXPECT_EQ(StartDocPrinterA(h, 2, reinterpret_cast<BYTE*>(&raw)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  DWORD w;
  EXPECT_FALSE(WritePrinter(h, const_cast<char*>("x"), 1, &w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  // An aborted job is gone.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&raw)), 0u);
  ASSERT_TRUE(AbortPrinter(h));
  std::vector<BYTE> buf;
  EXPECT_TRUE(JobList(h, &buf).empty());
  ClosePrinter(h);
}

TEST_F(Jobs, DirectPrinterWritesAtOnceAndFailsWithThePortsError) {
  HANDLE h = AddPrinterW2(u"Direct", u"REC3:", u"Test Driver", u"winprint", PRINTER_ATTRIBUTE_DIRECT);
  ASSERT_NE(h, nullptr);
  DOC_INFO_1W di{const_cast<LPWSTR>(u"direct"), nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&di)), 0u) << GetLastError();
  std::string first = Pattern(1000);
  DWORD w = 0;
  ASSERT_TRUE(WritePrinter(h, first.data(), 1000, &w));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec3.bin"), first) << "at the port before the document ends";
  EXPECT_FALSE(WritePrinter(h, first.data(), 1000, &w)) << "passes the port's limit of 1500 bytes";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_EQ(w, 0u) << "the port took nothing of the failed write";
  EXPECT_TRUE(EndDocPrinter(h));
  EXPECT_FALSE(SpoolerRunning()) << "nothing was spooled";
  ClosePrinter(h);
}

TEST_F(Jobs, WriterKilledBeforeEndDocLeavesNoJob) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  pid_t pid = StartHangingWriter("Rec");
  ASSERT_GT(pid, 0);
  std::vector<BYTE> buf;
  ASSERT_EQ(JobList(h, &buf).size(), 1u) << "spooling while its writer lives";
  EXPECT_TRUE(JobList(h, &buf)[0].Status & JOB_STATUS_SPOOLING);
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(JobList(h, &buf).empty());
  EXPECT_TRUE(tltest::ReadRootFile("c/out/rec1.bin").empty()) << "never printed";
  ClosePrinter(h);
}

// A reader that finds a job spooling and its writer gone judges it again on
// the record under the store lock, which EndDocPrinter holds to change it: a
// writer that ended its document just before it went leaves its job. The
// reader here is the spooler, whose first act is to look at every job.
TEST_F(Jobs, AJobEndedJustBeforeItsWriterWentIsKept) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  pid_t pid = StartHangingWriter("Rec");
  ASSERT_GT(pid, 0);
  std::vector<BYTE> buf;
  std::vector<JOB_INFO_2W> jobs = JobList(h, &buf);
  ASSERT_EQ(jobs.size(), 1u);
  const DWORD id = jobs[0].JobId;
  const std::string rel = JobFile(id, ".SHD");
  ASSERT_FALSE(rel.empty());
  // No spooler yet (one an earlier test's job started late is waited out).
  ASSERT_TRUE(WaitFor([] { return !SpoolerRunning(); }, 20000));
  // The writer's last moments, played by this thread: it holds the store lock
  // to end the document, and is gone before it lets go.
  HANDLE store = CreateMutexA(nullptr, FALSE, "Global\\TessalineSpoolerStore");
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(WaitForSingleObject(store, 0), WAIT_OBJECT_0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Starts the spooler (the lock is this thread's own, so the call goes on).
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESUME));
  // A spooler that deletes on what it read unlocked does so at once; one that
  // judges under the lock waits for it. Either way the record changes only
  // after the spooler had time to read it.
  WaitFor([&] { return tltest::ReadRootFile(rel).empty(); }, 300);
  std::string rec = tltest::ReadRootFile(rel);
  if (rec.size() >= 14) {  // the status word follows the magic and the id
    DWORD st;
    memcpy(&st, rec.data() + 10, 4);
    st &= ~DWORD(JOB_STATUS_SPOOLING);
    memcpy(rec.data() + 10, &st, 4);
    RewriteRecord(rel, rec);
  }
  ReleaseMutex(store);
  CloseHandle(store);
  ASSERT_TRUE(WaitFor([] { return !SpoolerRunning(); }, 20000)) << "the spooler ends when idle";
  jobs = JobList(h, &buf);
  ASSERT_EQ(jobs.size(), 1u) << "the ended job is kept";
  EXPECT_EQ(jobs[0].Status & JOB_STATUS_SPOOLING, 0u);
  EXPECT_EQ(tltest::ReadRootFile(JobFile(id, ".SPL")), "half a job") << "its data too";
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);
}

// The spooler claims a job, reading its printer, in one step under the store
// lock: a store held past its wait leaves a ready job as it was (not taken
// for a job whose printer is gone, nor marked printing), and the job prints
// once the store is free again. The holder is another process's change,
// played by a thread of this one.
TEST_F(Jobs, AJobMeetingABusyStoreIsKeptAndPrintsLater) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD id = Print(h, "kept while the store was busy");
  ASSERT_NE(id, 0u);
  const std::string spl = JobFile(id, ".SPL");
  ASSERT_FALSE(spl.empty());

  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(held && done);
  std::thread holder([&] {
    HANDLE store = CreateMutexA(nullptr, FALSE, "Global\\TessalineSpoolerStore");
    bool mine = store && WaitForSingleObject(store, INFINITE) == WAIT_OBJECT_0;
    SetEvent(held);
    WaitForSingleObject(done, INFINITE);
    if (mine) ReleaseMutex(store);
    if (store) CloseHandle(store);
  });
  ASSERT_EQ(WaitForSingleObject(held, 20000), WAIT_OBJECT_0);
  tlspl::JobRec job;
  tlspl::PrinterRec printer;
  tlspl::Claim got = tlspl::ClaimJob(id, &job, &printer);
  SetEvent(done);
  holder.join();
  CloseHandle(held);
  CloseHandle(done);
  EXPECT_EQ(got, tlspl::Claim::Later);
  EXPECT_EQ(JobStatus(h, id) & (JOB_STATUS_PRINTING | JOB_STATUS_ERROR), 0u) << "the job is as it was";
  EXPECT_EQ(tltest::ReadRootFile(spl), "kept while the store was busy") << "its data too";

  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), "kept while the store was busy");
  ClosePrinter(h);
}

// A job paused while it is being sent holds at the port until resumed, then
// arrives whole; a job cancelled while being sent goes, its port having taken
// only a part of it.
TEST_F(Jobs, SetJobPausesAndCancelsAJobBeingSent) {
  HANDLE h = AddPrinterW2(u"Slow", u"SLOW:");
  ASSERT_NE(h, nullptr);
  const std::string data = Pattern(60000);  // 60 writes of 10 ms
  DWORD id = Print(h, data, u"paused");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return OutputSize("c/out/slow.bin") >= 5000; }, 20000)) << "sending began";
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_PAUSE));
  EXPECT_TRUE(JobStatus(h, id) & JOB_STATUS_PAUSED);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pause reaches the processor
  size_t held = OutputSize("c/out/slow.bin");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(OutputSize("c/out/slow.bin"), held) << "nothing is written while paused";
  EXPECT_LT(held, data.size());
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESUME));
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/slow.bin"), data);

  std::filesystem::remove(tltest::Root() + "/c/out/slow.bin");
  DWORD second = Print(h, data, u"cancelled");
  ASSERT_NE(second, 0u);
  ASSERT_TRUE(WaitFor([&] { return OutputSize("c/out/slow.bin") >= 5000; }, 20000));
  ASSERT_TRUE(SetJobW(h, second, 0, nullptr, JOB_CONTROL_CANCEL));
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000)) << "the cancelled job goes";
  std::string got = tltest::ReadRootFile("c/out/slow.bin");
  EXPECT_LT(got.size(), data.size()) << "the rest was never sent";
  EXPECT_EQ(got, data.substr(0, got.size()));
  ClosePrinter(h);
}

// A spooler killed while it sends a job leaves the job marked printing; the
// next spooler sends it again from its start, then the jobs after it.
TEST_F(Jobs, AJobLeftPrintingByADeadSpoolerIsSentAgainFromItsStart) {
  HANDLE h = AddPrinterW2(u"Slow", u"SLOW:");
  ASSERT_NE(h, nullptr);
  const std::string data = Pattern(40000);
  DWORD id = Print(h, data, u"resent");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return OutputSize("c/out/slow.bin") >= 3000; }, 20000)) << "sending began";
  pid_t spooler = SpoolerPid();
  ASSERT_GT(spooler, 0) << "the spooler of this root";
  ASSERT_EQ(kill(spooler, SIGKILL), 0);
  waitpid(spooler, nullptr, 0);  // started by this process's winspool
  ASSERT_TRUE(WaitFor([] { return !SpoolerRunning(); }, 20000));
  size_t partial = OutputSize("c/out/slow.bin");
  ASSERT_LT(partial, data.size()) << "killed before the job was sent";
  EXPECT_TRUE(JobStatus(h, id) & JOB_STATUS_PRINTING) << "left printing";
  DWORD next = Print(h, "next");  // a new job starts a new spooler
  ASSERT_NE(next, 0u);
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  std::string got = tltest::ReadRootFile("c/out/slow.bin");
  EXPECT_EQ(got, data.substr(0, partial) + data + "next");
  std::string log = tltest::ReadRootFile("c/out/slow.bin.log");
  EXPECT_EQ(log, "start " + std::to_string(id) + "\nstart " + std::to_string(id) + "\nend\nstart " +
                     std::to_string(next) + "\nend\n");
  ClosePrinter(h);
}

TEST_F(Jobs, SpoolerEndsWhenIdleAndTheNextJobStartsItAgain) {
  HANDLE h = AddPrinterW2(u"Rec", u"REC1:");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(Print(h, "one "), 0u);
  std::vector<BYTE> buf;
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  ASSERT_TRUE(WaitFor([] { return !SpoolerRunning(); }, 20000)) << "ends when idle";
  ASSERT_NE(Print(h, "two"), 0u);
  ASSERT_TRUE(WaitFor([&] { return JobList(h, &buf).empty(); }, 20000));
  EXPECT_EQ(tltest::ReadRootFile("c/out/rec1.bin"), "one two");
  ClosePrinter(h);
}

}  // namespace
}  // namespace spooltest
