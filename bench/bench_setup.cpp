// The whole setup road per iteration, on XP and on 98: a prepared fresh root
// with the product medium in "D:\ZY Driver\" (copied afresh before each
// iteration, outside the timing), presetup /Q /Z, the QD250 plugged in and
// installed by Plug and Play, the device stack's discovery, unsetup /Z
// answered by a UI script, presetup /C. The layer's clock runs at its
// largest scale, so the programs' waits and polls cost nothing.
//
// The floor, in the same binary: as many process starts of a program of
// ours that ends at once as the road starts, and the same files copied and
// deleted with plain host calls: the driver folder and every file the
// installation adds to the root (taken once from the road's snapshots).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "win/user.h"
#include "windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string TempDir(const char* what);

// The one working root of every road (the layer takes its path once).
const std::string& WorkRoot() {
  static const std::string work = [] {
    std::string dir = TempDir("work");
    // Gone at exit, also when no road ran (a filter, a bad flag); the
    // handler runs after this string's destructor, so it keeps a copy.
    static const std::string* gone = dir.empty() ? nullptr : new std::string(dir);
    if (gone)
      atexit([] {
        std::error_code ec;
        fs::remove_all(*gone, ec);
      });
    return dir;
  }();
  return work;
}

const int kScale = [] {
  setenv("TESSALINE_UI", "headless", 0);
  // A headless dialog waits for its script as long as the waits' limits.
  setenv("TESSALINE_UI_IDLE_MS", "2000000000", 1);
  setenv("TESSALINE_ROOT", WorkRoot().c_str(), 1);
  return setenv("TESSALINE_TIME_SCALE", "1000000", 1);
}();
// The limits of the waits, on the scaled clock: about 70 minutes of real time.
constexpr DWORD kLimit = 0xFFFFFFFE;

std::string TempDir(const char* what) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl_bench_setup_" + what + "_XXXXXX";
  return mkdtemp(dir.data()) ? dir : "";
}

int Shell(const std::string& command, std::string* out = nullptr) {
  std::string text;
  int code = -1;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int st = pclose(p);
    code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  if (out) *out = text;
  return code;
}

std::string Bin(const std::string& program) { return std::string(TL_BIN_DIR) + "/" + program; }

int RunOnRoot(const std::string& program, const std::string& args) {
  std::string line = "\"" + program + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -99;
  DWORD code = 99;
  if (WaitForSingleObject(pi.hProcess, kLimit) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 98);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// One version's prepared root, the working root the road runs on, and what
// the floor copies.
struct Prepared {
  std::string fresh, work;
  int processes = 0;                                       // the road's process starts
  std::vector<std::pair<std::string, std::string>> files;  // host source, name in the floor's folder
};

// The files a snapshot names, by Windows path.
std::vector<std::string> FilesOf(const std::string& snapshot) {
  std::vector<std::string> out;
  std::istringstream in(snapshot);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("F ", 0) != 0) continue;
    // "F path size attributes digest"
    size_t digest = l.rfind(' '), attributes = l.rfind(' ', digest - 1), size = l.rfind(' ', attributes - 1);
    out.push_back(l.substr(2, size - 2));
  }
  return out;
}

std::string HostPath(const std::string& root, const std::string& win) {
  std::string rest = win.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return root + "/" + static_cast<char>(tolower(static_cast<unsigned char>(win[0]))) + "/" + rest;
}

bool Road(const std::string& version, bool keep, std::string* failure);
bool Renew(const Prepared& p);

Prepared* Prepare(const std::string& version) {
  static std::map<std::string, Prepared> prepared;
  auto it = prepared.find(version);
  if (it != prepared.end()) return it->second.fresh.empty() ? nullptr : &it->second;
  Prepared& p = prepared[version];
  const std::string fresh = TempDir(("fresh_" + version).c_str()), work = WorkRoot();
  if (fresh.empty() || work.empty()) return nullptr;
  if (Shell("'" + Bin("mkroot") + "' --bin '" + TL_BIN_DIR + "' --version " + version +
            " --pnp --medium 'D:\\ZY Driver\\' '" + fresh + "'") != 0)
    return nullptr;
  p.work = work;
  p.fresh = fresh;
  atexit([] {
    for (auto& [v, q] : prepared) {
      std::error_code ec;
      fs::remove_all(q.fresh, ec);
    }
  });
  // One road, stopped after the plug, gives the files the installation adds.
  std::string failure;
  if (!Renew(p) || !Road(version, true, &failure)) {
    fprintf(stderr, "bench_setup: the %s road failed: %s\n", version.c_str(), failure.c_str());
    p.fresh.clear();
    return nullptr;
  }
  std::string before, after;
  Shell("'" + Bin("mkroot") + "' --snapshot '" + fresh + "'", &before);
  Shell("'" + Bin("mkroot") + "' --snapshot '" + work + "'", &after);
  std::vector<std::string> was = FilesOf(before);
  int n = 0;
  for (const std::string& f : FilesOf(after))
    if (std::find(was.begin(), was.end(), f) == was.end())
      p.files.emplace_back(HostPath(work, f), "f" + std::to_string(n++));
  // The driver folder, as the copy step reads it from the medium.
  const std::string folder = version == "98" ? "Win98Me" : "Win2KXP";
  for (const auto& e : fs::directory_iterator(fresh + "/d/ZY Driver/" + folder))
    p.files.emplace_back(e.path().string(), "f" + std::to_string(n++));
  // presetup twice, relaunch, (on XP) the update program, stackclient, unsetup.
  p.processes = version == "xp" ? 6 : 5;
  return &p;
}

// The working root afresh from the prepared one: emptied in place (this
// process's view of it forgotten), then the prepared root's files copied
// in, all but the layer's shared tables, which stay mapped.
bool Renew(const Prepared& p) {
  tl::ResetRootForTesting();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.fresh, ec)) {
    const std::string name = e.path().filename().string();
    if (name != ".tessaline") {
      fs::copy(e.path(), p.work + "/" + name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (ec) return false;
      continue;
    }
    for (const auto& s : fs::directory_iterator(e.path(), ec)) {
      const std::string n = s.path().filename().string();
      if (n == "sections" || n.find(".tbl") != std::string::npos) continue;
      fs::copy(s.path(), p.work + "/.tessaline/" + n,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
               ec);
      if (ec) return false;
    }
  }
  return !ec;
}

// The road on the working root; with `keep`, it stops once the device is
// installed (the root is then as the installation leaves it).
bool Road(const std::string& version, bool keep, std::string* failure) {
  auto fail = [&](const std::string& what) {
    *failure = what;
    return false;
  };
  const bool xp = version == "xp";
  const int installed = RunOnRoot("D:\\ZY Driver\\presetup.exe", "/Q /Z");
  if (installed != (xp ? 100 : 0)) return fail("presetup /Q /Z " + std::to_string(installed));
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
  if (!dev.Plug()) return fail("the plug");
  if (keep) return true;
  std::string out;
  // The stack waits on the device's answers, which take real time: it runs
  // on a clock five times the real one, as in the stack's own tests.
  if (Shell("TESSALINE_TIME_SCALE=5 '" + Bin("stackclient") + "' device --model QD250", &out) != 0 ||
      out.find("Found the QD250") == std::string::npos)
    return fail("the stack: " + out);
  std::string script =
      "timeout 2000000000\nwindow template=102\nselect id=1001 \"QD250\"\nclick id=1\n"
      "answer text~=\"确定要删除这些驱动程序吗\" Yes\n";
  if (xp) script += "answer text~=\"成功完成\" OK\n";
  if (!TlUiRunScript(script.c_str())) return fail("the UI script");
  const int removed = RunOnRoot("D:\\ZY Driver\\unsetup.exe", "/Z");
  if (TlUiWaitScript(kLimit) != 0 || removed != (xp ? -2 : 100)) return fail("unsetup " + std::to_string(removed));
  dev.Unplug();
  if (RunOnRoot("D:\\ZY Driver\\presetup.exe", "/C") != 0) return fail("presetup /C");
  return true;
}

void BM_SetupRoad(benchmark::State& state, const std::string& version) {
  Prepared* p = Prepare(version);
  if (!p) {
    state.SkipWithError("the prepared root could not be laid out");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    bool renewed = Renew(*p);
    state.ResumeTiming();
    std::string failure;
    if (!renewed || !Road(version, false, &failure)) {
      state.SkipWithError(("the road failed: " + failure).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SetupFloor(benchmark::State& state, const std::string& version) {
  Prepared* p = Prepare(version);
  if (!p) {
    state.SkipWithError("the prepared root could not be laid out");
    return;
  }
  const std::string recorder = Bin("tlsetup_recorder"), scratch = TempDir("floor");
  // The recorder's note goes to the working root, laid out afresh by each road.
  for (auto _ : state) {
    for (int i = 0; i < p->processes; ++i) {
      char* argv[] = {const_cast<char*>(recorder.c_str()), const_cast<char*>("/exit:0"), nullptr};
      pid_t pid = 0;
      int st = 0;
      if (posix_spawn(&pid, recorder.c_str(), nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &st, 0) != pid) {
        state.SkipWithError("a process start failed");
        break;
      }
    }
    std::error_code ec;
    for (const auto& [from, name] : p->files) fs::copy_file(from, scratch + "/" + name, ec);
    for (const auto& [from, name] : p->files) fs::remove(scratch + "/" + name, ec);
  }
  fs::remove_all(scratch);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_SetupRoad, xp, std::string("xp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SetupRoad, 98, std::string("98"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SetupFloor, xp, std::string("xp"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SetupFloor, 98, std::string("98"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
