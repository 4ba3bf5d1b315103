// The switch parser and the self-removal batch's text.
#include "cmdline.h"

#include <gtest/gtest.h>

namespace {

// Feeds command lines through SplitArguments and ParseUnsetupArguments and compares the resulting
// flags, then checks the text of the batch that deletes the program. One-letter switches work in
// either case after "/" or "-", but the long ones only exactly as spelled. Unknown arguments set
// nothing and are no error.
TEST(UnsetupCommandLine, Switches) {
  const struct {
    const char* line;
    bool d, i, z, advanced, suicide;
    const char* why;
  } cases[] = {
      {"/d", true, false, false, false, false, "lower case"},
      {"-D", true, false, false, false, false, "hyphen"},
      {"/D", true, false, false, false, false, "slash"},
      {"/DI", false, false, false, false, false, "two letters: nothing"},
      {"-Dx", false, false, false, false, false, "a letter and more"},
      {"/D /Z", true, false, true, false, false, "two switches"},
      {"-i /z", false, true, true, false, false, ""},
      {"--Advanced", false, false, false, true, false, "as written"},
      {"--advanced", false, false, false, false, false, "lower case is ignored"},
      {"--Suicide", false, false, false, false, true, ""},
      {"--suicide -Suicide /S what", false, false, false, false, false, "unknown arguments"},
      {"\"/D\"", true, false, false, false, false, "quotes are dropped"},
      {"\t/I\t", false, true, false, false, false, "tabs"},
      {"", false, false, false, false, false, "nothing"},
  };
  for (const auto& c : cases) {
    const UnsetupOptions o = ParseUnsetupArguments(SplitArguments(c.line));
    EXPECT_EQ(o.detectOnly, c.d) << c.line << " " << c.why;
    EXPECT_EQ(o.deleteInfWhenNone, c.i) << c.line;
    EXPECT_EQ(o.noRestartPrompt, c.z) << c.line;
    EXPECT_EQ(o.advanced, c.advanced) << c.line;
    EXPECT_EQ(o.selfRemoval, c.suicide) << c.line;
  }
  // The quotes hold "b c" together, so there are three arguments and not four.
  EXPECT_EQ(SplitArguments("a \"b c\" d").size(), 3u);
  EXPECT_TRUE(SplitArguments(nullptr).empty());
}

// A batch file reads a single "%" as the start of a variable, so the folder "My 100%" has to be
// written as "My 100%%".
TEST(UnsetupCommandLine, TheBatchDoublesEveryPercent) {
  EXPECT_EQ(BatchPathOf("C:\\Setup\\unsetup.exe"), "C:\\Setup\\unsetup.bat");
  EXPECT_EQ(BatchPathOf("C:\\Set.up\\unsetup"), "C:\\Set.up\\unsetup.bat") << "a dot of the folder stays";
  // The delete repeats until the program file is gone, and the batch deletes itself last.
  EXPECT_EQ(SelfRemovalBatch("C:\\My 100%\\unsetup.exe", "C:\\My 100%\\unsetup.bat"),
            "@echo off\r\n:try_again\r\ndel \"C:\\My 100%%\\unsetup.exe\"\r\n"
            "if exist \"C:\\My 100%%\\unsetup.exe\" goto try_again:\r\ndel \"C:\\My 100%%\\unsetup.bat\"\r\n");
}

}  // namespace
