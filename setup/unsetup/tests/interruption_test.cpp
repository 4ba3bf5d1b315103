// An interrupted removal is completed by running the uninstaller again:
// the QD250 removed from an installed root by a run killed on entering its
// k-th state-changing call, then `unsetup /I` run to its end with the same
// answers, leaves the root exactly as an uninterrupted run does (on 98 and
// Me the driver database caches excepted, which the system rebuilds). Each
// kill point is a test of its own (label "interruption"), so that they run
// in parallel.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rootrun.h"
#include "tltest.h"

namespace {

// The kill points: the number of state-changing calls of an uninterrupted
// removal of the QD250 with every box set (the in-use checks' exclusive
// opens, then each removal step). A change in the removal changes the
// number; the first test below says what the run does now.
struct KillTable {
  const char* version;
  int steps;
};
const KillTable kKillTable[] = {{"xp", 54}, {"98", 61}};

void PrintTo(const KillTable& t, std::ostream* os) { *os << t.version << ", " << t.steps << " steps"; }

std::string Installed(const char* version) {
  return std::string("--version ") + version + " --installed QD250 --medium 'D:\\'";
}

int Completed(const char* version) { return rootrun::Is9x(version) ? 100 : -2; }

// The snapshot without the 98/Me driver database caches, which the
// removal deletes and the system rebuilds.
std::string Comparable(const char* version) {
  std::istringstream in(rootrun::Snapshot(false));
  std::string text;
  for (std::string l; std::getline(in, l);) {
    std::string lower = l;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (rootrun::Is9x(version) &&
        (lower.find("\\inf\\drvdata.bin") != std::string::npos || lower.find("\\inf\\drvidx.bin") != std::string::npos))
      continue;
    text += l + "\n";
  }
  return text;
}

// The lines only one of the two snapshots has, marked "-" and "+".
std::string Difference(const std::string& expected, const std::string& found) {
  auto lines = [](const std::string& s) {
    std::set<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  };
  const std::set<std::string> a = lines(expected), b = lines(found);
  std::string text;
  for (const std::string& l : a)
    if (!b.count(l)) text += "- " + l + "\n";
  for (const std::string& l : b)
    if (!a.count(l)) text += "+ " + l + "\n";
  return text;
}

// The change log of a run as lines "<number> <call> <target>".
std::vector<std::string> LoggedRun(const char* version, int* code) {
  const std::string log = tltest::Root() + "-changes-" + std::to_string(getpid()) + ".log";
  std::remove(log.c_str());
  *code = rootrun::RunUnsetup("/I /Z", rootrun::RemovalScript(version, "QD250"), {"TESSALINE_CHANGE_LOG=" + log});
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::remove(log.c_str());
  return lines;
}

class UnsetupKillTable : public ::testing::TestWithParam<KillTable> {};

TEST_P(UnsetupKillTable, HoldsEveryStepOfAnUninterruptedRun) {
  const KillTable& t = GetParam();
  ASSERT_TRUE(rootrun::LayOut(Installed(t.version)));
  int code = 0;
  const std::vector<std::string> log = LoggedRun(t.version, &code);
  EXPECT_EQ(code, Completed(t.version));
  std::string listed;
  for (const std::string& l : log) listed += l + "\n";
  EXPECT_EQ(static_cast<int>(log.size()), t.steps) << "the kill table's steps of " << t.version << ":\n" << listed;
  EXPECT_TRUE(listed.find("SetupDiCallClassInstaller") != std::string::npos ||
              listed.find("RemoveDeviceByProperty32") != std::string::npos)
      << "the run removes device nodes";
}

INSTANTIATE_TEST_SUITE_P(Versions, UnsetupKillTable, ::testing::ValuesIn(kKillTable),
                         [](const ::testing::TestParamInfo<KillTable>& i) { return std::string(i.param.version); });

struct KillPoint {
  const char* version;
  int step;
};

void PrintTo(const KillPoint& p, std::ostream* os) { *os << p.version << ", killed at step " << p.step; }

// Every kill point; under the sanitizers, where one case costs about a
// minute, the boundaries and the middle (the normal build runs them all).
std::vector<KillPoint> KillPoints() {
  std::vector<KillPoint> points;
#if defined(TLTEST_ASAN) || defined(TLTEST_TSAN)
  for (const KillTable& t : kKillTable)
    for (int k : {1, t.steps / 2, t.steps - 1, t.steps}) points.push_back({t.version, k});
#else
  for (const KillTable& t : kKillTable)
    for (int k = 1; k <= t.steps; ++k) points.push_back({t.version, k});
#endif
  return points;
}

class UnsetupInterrupted : public ::testing::TestWithParam<KillPoint> {};

TEST_P(UnsetupInterrupted, ASecondRunCompletesTheRemoval) {
  const KillPoint& p = GetParam();
  const std::string script = rootrun::RemovalScript(p.version, "QD250");

  // What an uninterrupted run leaves.
  ASSERT_TRUE(rootrun::LayOut(Installed(p.version)));
  ASSERT_EQ(rootrun::RunUnsetup("/I /Z", script), Completed(p.version));
  const std::string expected = Comparable(p.version);

  ASSERT_TRUE(rootrun::LayOut(Installed(p.version)));
  ASSERT_EQ(rootrun::RunUnsetup("/I /Z", script, {"TESSALINE_KILL_AT=" + std::to_string(p.step)}), rootrun::kKilled)
      << "killed on entering step " << p.step;
  // The second run answers what it shows: the model while a node of it is
  // registered, else the box that no device is found.
  const int found = rootrun::RunUnsetup("/D", "");
  ASSERT_TRUE(found == 0 || found == -2) << found;
  if (found == 0) {
    EXPECT_EQ(rootrun::RunUnsetup("/I /Z", script), Completed(p.version));
  } else {
    EXPECT_EQ(rootrun::RunUnsetup("/I /Z", "timeout 60000\nanswer text~=\"未找到目标设备\" OK\n"), -2);
  }
  const std::string after = Comparable(p.version);
  EXPECT_TRUE(after == expected) << "killed at step " << p.step
                                 << ", then completed; differs from an uninterrupted run:\n"
                                 << Difference(expected, after);
}

INSTANTIATE_TEST_SUITE_P(Steps, UnsetupInterrupted, ::testing::ValuesIn(KillPoints()),
                         [](const ::testing::TestParamInfo<KillPoint>& i) {
                           return std::string(i.param.version) + "_" + std::to_string(i.param.step);
                         });

}  // namespace
