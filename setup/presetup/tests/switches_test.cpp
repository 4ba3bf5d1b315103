// The switches and the post-install command splitter, as tables.
#include "switches.h"

#include <gtest/gtest.h>

namespace {

// Each row goes through SplitArguments and then ParseSwitches, so it covers both. A switch is "/"
// or "-" plus exactly one letter in either case. "/QZ" therefore sets neither quiet nor noRestart,
// and "Q", "//Q" and a lone "-" are passed over without an error.
TEST(Switches, AloneAndTogether) {
  struct Case {
    const char* line;
    bool q, p, c, z, t;
  } cases[] = {
      {"/Q", true, false, false, false, false},         {"-q", true, false, false, false, false},
      {"/P /c", false, true, true, false, false},       {"/Z -T", false, false, false, true, true},
      {"/QZ", false, false, false, false, false},       {"Q /X //Q -", false, false, false, false, false},
      {"/q /p /c /z /t", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // Fresh switches for every row, so nothing set by one line can carry over to the next.
    presetup::Switches s = presetup::ParseSwitches(presetup::SplitArguments(c.line));
    EXPECT_EQ(s.quiet, c.q) << c.line;
    EXPECT_EQ(s.progressOnly, c.p) << c.line;
    EXPECT_EQ(s.cleanUp, c.c) << c.line;
    EXPECT_EQ(s.noRestart, c.z) << c.line;
    EXPECT_EQ(s.testOnly, c.t) << c.line;
  }
}

TEST(Switches, PostInstallCommands) {
  // The blank in the folder shows why the program must be quoted in the command line. Its 13
  // characters also count in the length rows: two quotes, 13, "a.exe", a blank and 238 make 259.
  const std::string folder = "D:\\ZY Driver\\";
  struct Case {
    std::string entry;
    bool started;
    const char* application;
    const char* line;
    const char* status;
  } cases[] = {
      {"Update\\relaunch.exe /q;请稍候。", true, "D:\\ZY Driver\\Update\\relaunch.exe",
       "\"D:\\ZY Driver\\Update\\relaunch.exe\" /q", "请稍候。"},
      {"Update\\relaunch.exe", true, "D:\\ZY Driver\\Update\\relaunch.exe", "\"D:\\ZY Driver\\Update\\relaunch.exe\"",
       ""},
      {"a.exe /x;s;t", true, "D:\\ZY Driver\\a.exe", "\"D:\\ZY Driver\\a.exe\" /x", "s;t"},
      {"..\\ZY.exe /q", false, "", "", ""},
      {"Update\\..\\..\\ZY.exe", false, "", "", ""},
      {"C:\\x.exe", false, "", "", ""},
      {"\\x.exe", false, "", "", ""},
      {" x.exe", false, "", "", ""},
      {"", false, "", "", ""},
      {"a.exe " + std::string(238, 'x'), true, "D:\\ZY Driver\\a.exe", nullptr, ""},  // 259 characters
      {"a.exe " + std::string(239, 'x'), false, "", "", ""},                          // 260: does not fit
  };
  for (const Case& c : cases) {
    presetup::PostInstallCommand command;
    EXPECT_EQ(presetup::SplitPostInstallCommand(c.entry, folder, &command), c.started) << c.entry;
    // A rejected entry is judged by the return value alone; what the command holds then is left
    // open.
    if (!c.started) continue;
    EXPECT_EQ(command.application, c.application) << c.entry;
    // A null line marks the row whose long text is checked only by the size limit below.
    if (c.line) {
      EXPECT_EQ(command.commandLine, c.line) << c.entry;
    }
    EXPECT_LT(command.commandLine.size(), 260u);
    EXPECT_EQ(command.status, c.status) << c.entry;
  }
}

}  // namespace
