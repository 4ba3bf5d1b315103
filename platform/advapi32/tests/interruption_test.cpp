// Kill points and the change log: a program killed on entering its k-th
// state-changing call has made exactly k - 1 changes, each whole; the
// calls the layer makes inside one are not counted, and neither variable
// reaches a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tltest.h"
#include "windows.h"

extern char** environ;

namespace {

// What one run of the child left behind. The defaults also stand for a child that could not be
// started; code stays -1 when a signal ended it.
struct ChildRun {
  bool killed = false;
  int code = -1;
  std::vector<std::string> log;
};

// Runs the child to its end with a log file named after this process. killAt 0 leaves the kill
// variable out, so the run is complete.
ChildRun RunChanges(long killAt, const char* mode = nullptr) {
  const std::string logPath = tltest::Root() + "/../changes-" + std::to_string(getpid()) + ".log";
  // A log left from before would add its lines to this run's count.
  unlink(logPath.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TESSALINE_CHANGE_LOG=" + logPath);
  if (killAt) env.push_back("TESSALINE_KILL_AT=" + std::to_string(killAt));
  // The pointers lead into the strings of env, so they are taken only once env has stopped
  // growing.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = tltest::Program("tlchild_changes"), arg = mode ? mode : "";
  std::vector<char*> argv = {prog.data()};
  if (mode) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ChildRun r;
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(logPath);
  for (std::string l; std::getline(in, l);) r.log.push_back(l);
  unlink(logPath.c_str());
  return r;
}

bool Exists(const char* p) { return GetFileAttributesA(p) != INVALID_FILE_ATTRIBUTES; }

bool HasValue(const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Run", 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  // Null type, data and size pointers ask only whether the value is there.
  const bool has = RegQueryValueExA(k, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return has;
}

bool KeyExists() {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Run", 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The root as the child's first `steps` calls leave it, and nothing else.
void ExpectStateAfter(int steps) {
  SCOPED_TRACE("after " + std::to_string(steps) + " steps");
  EXPECT_EQ(Exists("C:\\Run"), steps >= 1);
  // a.txt lives from step 2 until the move of step 7, and is empty until step 3 writes it.
  EXPECT_EQ(Exists("C:\\Run\\a.txt"), steps >= 2 && steps <= 6);
  if (steps >= 2 && steps <= 6) {
    EXPECT_EQ(tltest::ReadRootFile("c/Run/a.txt"), steps >= 3 ? "abc" : "");
  }
  EXPECT_EQ(Exists("C:\\Run\\b.txt"), steps >= 7 && steps <= 9);
  if (steps >= 7 && steps <= 9) {
    EXPECT_EQ((GetFileAttributesA("C:\\Run\\b.txt") & FILE_ATTRIBUTE_HIDDEN) != 0, steps >= 8);
  }
  EXPECT_EQ(KeyExists(), steps >= 4);
  EXPECT_EQ(HasValue("One"), steps >= 5 && steps <= 8);
  EXPECT_EQ(HasValue("Two"), steps >= 6);
}

void Clear() {
  for (const char* f : {"C:\\Run\\a.txt", "C:\\Run\\b.txt"}) {
    // A run killed at step 9 or 10 leaves b.txt hidden, so attributes are reset before the delete.
    // Failures are ignored, since a short run leaves some of this missing.
    SetFileAttributesA(f, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(f);
  }
  RemoveDirectoryA("C:\\Run");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Run");
}

TEST(Interruption, TheChangeLogListsEachOwnCallOnce) {
  ChildRun r = RunChanges(0);
  ASSERT_EQ(r.code, 0);
  const char* calls[] = {"CreateDirectoryA", "CreateFileA", "WriteFile",          "RegCreateKeyEx", "RegSetValueEx",
                         "RegSetValueEx",    "MoveFileExA", "SetFileAttributesA", "RegDeleteValue", "DeleteFileA"};
  ASSERT_EQ(r.log.size(), 10u);
  for (size_t i = 0; i < r.log.size(); ++i) {
    std::istringstream line(r.log[i]);
    // A line that starts with "1 CreateDirectoryA" splits into number and call, and the rest is
    // the target.
    std::string n, call, target;
    line >> n >> call;
    std::getline(line, target);
    EXPECT_EQ(n, std::to_string(i + 1));
    EXPECT_EQ(call, calls[i]) << r.log[i];
    EXPECT_FALSE(target.empty()) << r.log[i];
  }
  EXPECT_NE(r.log[0].find("C:\\Run"), std::string::npos);
  EXPECT_NE(r.log[4].find("HKLM\\Software\\Run [One]"), std::string::npos) << r.log[4];
  ExpectStateAfter(10);
}

TEST(Interruption, KilledAtStepKTheRootHoldsKMinusOneWholeChanges) {
  for (int k = 1; k <= 11; ++k) {
    // What the preceding round left would otherwise count as changes of this one: with k = 1
    // nothing may exist, with k = 3 a.txt exists but is empty.
    Clear();
    ChildRun r = RunChanges(k);
    if (k <= 10) {
      EXPECT_TRUE(r.killed) << k;
      EXPECT_EQ(r.log.size(), static_cast<size_t>(k - 1)) << k;
      ExpectStateAfter(k - 1);
    } else {
      EXPECT_EQ(r.code, 0) << "no 11th call: the run ends";
      ExpectStateAfter(10);
    }
  }
}

TEST(Interruption, AChildCountsNothingOfItsParents) {
  tltest::LinkRootFile("c/Tools/tlchild_changes.exe", tltest::Program("tlchild_changes"));
  // Kill step 11 lies one past the parent's ten calls, so a child's call added to that count would
  // end the run. Code 0 also covers the child, as the parent returns 5 when the child fails.
  ChildRun r = RunChanges(11, "parent");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.log.size(), 10u) << "the child's own calls are not in the parent's log";
  EXPECT_TRUE(Exists("C:\\Child.txt"));
}

}  // namespace
