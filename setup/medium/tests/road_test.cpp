// The whole road on fresh roots of XP, 2000 SP4, 98 and Me with the medium
// in "D:\ZY Driver\": the quiet pre-install, the device plugged in and
// installed by Plug and Play with its printer made the default by the
// co-installer, the device stack finding it, the uninstaller removing the
// QD250, the pre-installer's clean-up; then the root differs from its fresh
// snapshot by exactly the reviewed remains of tests/remains/<version>.diff.
//
// TL_UPDATE_GOLDEN=1 writes the remains found beside the reviewed list
// (<version>.found), for review.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "tltest.h"
#include "win/user.h"
#include "windows.h"
#include "winspool.h"

namespace {

namespace fs = std::filesystem;

// The programs' waits at a tenth, so that their limits hold on a loaded
// machine.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
constexpr DWORD kLimit = 600000;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A program of the root by its Windows path, to its end; its exit code.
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

// A host command's exit code and output; killed past 90 s. The children run
// without the leak check at exit (their own tests check their leaks).
int Host(const std::string& command, std::string* out) {
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = asan ? std::string(asan) + ":" : "";
  std::string cmd = "ASAN_OPTIONS='" + options + "detect_leaks=0' timeout -k 5 90 " + command + " 2>&1";
  out->clear();
  int code = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out->append(buf, n);
    int st = pclose(p);
    code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return code;
}

// The root's snapshot with what differs between checkouts and builds left
// out, as the main job's road does it: the build's folder in links, the
// root's own folder, and the sizes and digests of files (their attributes
// stay).
std::string NormalSnapshot() {
  std::string out;
  EXPECT_EQ(tltest::RunMkroot("--snapshot", &out), 0) << out;
  std::istringstream in(out);
  std::string text;
  const std::string bin = tltest::BinDir(), root = tltest::Root();
  for (std::string l; std::getline(in, l);) {
    for (size_t at; (at = l.find(bin)) != std::string::npos;) l.replace(at, bin.size(), "<bin>");
    for (size_t at; (at = l.find(root)) != std::string::npos;) l.replace(at, root.size(), "<root>");
    if (l.rfind("F ", 0) == 0) {
      // "F path size attributes digest" keeps "F path attributes".
      const size_t digest = l.rfind(' ');
      const size_t attributes = digest == std::string::npos ? digest : l.rfind(' ', digest - 1);
      const size_t size =
          attributes == std::string::npos || attributes < 2 ? std::string::npos : l.rfind(' ', attributes - 1);
      if (size != std::string::npos && size > 1) l = l.substr(0, size) + l.substr(attributes, digest - attributes);
    }
    text += l + "\n";
  }
  return text;
}

// The changed lines of the two snapshots as `diff -U0` gives them, without
// its file names and hunk positions.
std::string Remains(const std::string& before, const std::string& after) {
  const std::string base = tltest::Root() + "-road-" + std::to_string(getpid());
  std::ofstream(base + ".before", std::ios::binary | std::ios::trunc) << before;
  std::ofstream(base + ".after", std::ios::binary | std::ios::trunc) << after;
  std::string out;
  Host("diff -U0 '" + base + ".before' '" + base + ".after'", &out);
  fs::remove(base + ".before");
  fs::remove(base + ".after");
  std::istringstream in(out);
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("---", 0) != 0 && l.rfind("+++", 0) != 0 && l.rfind("@@", 0) != 0) text += l + "\n";
  return text;
}

// The reviewed list without its reasons (lines of "#") and blank lines.
std::string Reviewed(const fs::path& list) {
  std::istringstream in(Slurp(list));
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') text += l + "\n";
  return text;
}

std::string DefaultPrinter() {
  char name[256] = {};
  DWORD size = sizeof name;
  return GetDefaultPrinterA(name, &size) ? name : "<none: " + std::to_string(GetLastError()) + ">";
}

struct RoadCase {
  const char* version;
  int presetupCode;  // 100 where the launcher's update asks for a restart
  int unsetupCode;   // -2 with its closing box, 100 (a restart needed under /Z) without one
};

class SetupRoadTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(SetupRoadTest, TheRoadLeavesOnlyTheReviewedRemains) {
  const RoadCase& c = GetParam();
  tl::ResetRootForTesting();
  std::string out;
  ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version + " --pnp --medium 'D:\\ZY Driver\\'", &out), 0)
      << out;
  const std::string fresh = NormalSnapshot();

  EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", "/Q /Z"), c.presetupCode);
  {
    devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
    ASSERT_TRUE(dev.Plug());
    EXPECT_EQ(DefaultPrinter(), "Vorel QD250 Printer") << "the co-installer makes the printer the default";
    EXPECT_EQ(Host("'" + tltest::Program("stackclient") + "' device --model QD250", &out), 0) << out;
    EXPECT_NE(out.find("Found the QD250 through the whole stack"), std::string::npos) << out;

    std::string script =
        "timeout 60000\nwindow template=102\nselect id=1001 \"QD250\"\nclick id=1\n"
        "answer text~=\"确定要删除这些驱动程序吗\" Yes\n";
    if (c.unsetupCode == -2) script += "answer text~=\"成功完成\" OK\n";
    ASSERT_TRUE(TlUiRunScript(script.c_str()));
    EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\unsetup.exe", "/Z"), c.unsetupCode);
    EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << tltest::ReadRootFile("ui/journal.txt");
    dev.Unplug();
  }
  EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", "/C"), 0);

  const std::string found = Remains(fresh, NormalSnapshot());
  const fs::path list = fs::path(TL_REMAINS_DIR) / (std::string(c.version) + ".diff");
  if (getenv("TL_UPDATE_GOLDEN")) {
    std::ofstream(fs::path(TL_REMAINS_DIR) / (std::string(c.version) + ".found"), std::ios::binary | std::ios::trunc)
        << found;
    return;
  }
  EXPECT_EQ(found, Reviewed(list)) << "the road's remains differ from " << list.string()
                                   << " (TL_UPDATE_GOLDEN=1 writes them beside it for review)";
}

INSTANTIATE_TEST_SUITE_P(Versions, SetupRoadTest,
                         ::testing::Values(RoadCase{"xp", 100, -2}, RoadCase{"2000sp4", 0, -2}, RoadCase{"98", 0, 100},
                                           RoadCase{"me", 0, 100}),
                         [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.version); });

}  // namespace
