// The whole setup road on a fresh XP root and a fresh 98 root as host
// processes under strace: the quiet pre-install, devsim plugged in as its
// own program (Plug and Play installs the QD250 and makes its printer the
// default), the device stack's discovery, the uninstaller answered by its
// UI script, the pre-installer's clean-up. Nothing of it may write to a
// host path outside the machine root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/root.h"
#include "road_support.h"
#include "tltest.h"

namespace {

using namespace road;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The road as one shell command; it ends with 0 when every step did what
// the road expects of it, else with the number of the step that did not
// (kRoadSteps).
std::string RoadCommand(const std::string& version, const std::string& script) {
  const bool nine = version == "98";
  const std::string root = Quote(tltest::Root()), medium = Quote(tltest::Root() + "/d/ZY Driver");
  const std::string presetupCode = nine ? "0" : "100", unsetupCode = nine ? "100" : "254";
  return "cd " + medium + " || exit 1\n" +
         // 2: the pre-install
         "./presetup.exe /Q /Z; [ $? -eq " + presetupCode + " ] || exit 2\n" +
         // 3: the device plugged in, ready once Plug and Play installed it
         // (a bounded wait for devsim's line), its printer the default
         "mkdir -p " + root + "/.devsim || exit 3\n" + Quote(tltest::Program("devsim")) +
         " --model QD250 --serial QD250-1 --exit-with-parent >" + root +
         "/.devsim/road.txt 2>&1 & sim=$!\n"
         "n=0; until grep -q '^devsim: QD250 QD250-1 plugged$' " +
         root +
         "/.devsim/road.txt; do\n"
         "  n=$((n + 1)); [ $n -lt 1200 ] || { kill $sim; exit 3; }; sleep 0.05\n"
         "done\n" +
         Quote(tltest::Program("mkroot")) + " --show " + root +
         " | grep -q '^  default printer: Vorel QD250 Printer$' || { kill $sim; exit 3; }\n"
         // 4: the stack finds the device; the traced device answers at its
         // own pace, so the stack waits on the real clock
         "TESSALINE_TIME_SCALE=1 " +
         Quote(tltest::Program("stackclient")) +
         " device --model QD250 | grep -q 'Found the QD250' || { kill $sim; exit 4; }\n"
         // 5: the uninstaller, as its user answers it
         "TESSALINE_UI_SCRIPT=" +
         Quote(script) + " ./unsetup.exe /Z; [ $? -eq " + unsetupCode + " ] || { kill $sim; exit 5; }\n" +
         "kill $sim; wait $sim\n"
         // 6: the clean-up
         "./presetup.exe /C || exit 6\n"
         "exit 0\n";
}

const char* const kRoadSteps =
    "(1 the medium's folder, 2 presetup /Q /Z, 3 the plug and the default printer, 4 the stack, 5 unsetup /Z, "
    "6 presetup /C)";

class SetupRoadTraced : public ::testing::TestWithParam<const char*> {};

TEST_P(SetupRoadTraced, TheRoadWritesNothingOutsideTheRoot) {
  if (!tltest::StraceAvailable()) GTEST_SKIP() << "strace is not installed (scripts/packages.txt, tag test)";
  const std::string version = GetParam();
  tl::ResetRootForTesting();
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version " + version + " --pnp --medium 'D:\\ZY Driver\\'", &out), 0) << out;
  // The uninstaller's script is read from beside the root.
  const std::string script = tltest::Root() + "-script-" + std::to_string(getpid()) + ".txt";
  std::string text =
      "timeout 60000\nwindow template=102\nselect id=1001 \"QD250\"\nclick id=1\n"
      "answer text~=\"确定要删除这些驱动程序吗\" Yes\n";
  if (version != "98") text += "answer text~=\"成功完成\" OK\n";
  std::ofstream(script, std::ios::binary | std::ios::trunc) << text;

  std::vector<std::string> outside;
  const int step = tltest::RunTracingWrites(RoadCommand(version, script), &outside);
  unlink(script.c_str());
  EXPECT_EQ(step, 0) << "the road ended with " << step << " " << kRoadSteps << "\n"
                     << tltest::ReadRootFile("ui/journal.txt");
  std::string listed;
  for (const std::string& o : outside) listed += o + "\n";
  EXPECT_TRUE(outside.empty()) << "written outside the root:\n" << listed;
}

INSTANTIATE_TEST_SUITE_P(Versions, SetupRoadTraced, ::testing::Values("xp", "98"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
