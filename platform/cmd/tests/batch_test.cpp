// The interpreter's batch language: the lines the setup programs write run,
// every other line refuses the whole file before anything is done.
#include "batch.h"

#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// A missing file answers INVALID_FILE_ATTRIBUTES, so this is the same test that the interpreter's
// own "if exist" makes.
bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Each case pairs a script with the line at which Parse must refuse it, 0 meaning that the whole
// script is accepted. `why` is printed when a case fails.
TEST(BatchParse, TheSelfRemovalLinesAndOthers) {
  const struct {
    const char* text;
    int badLine;
    const char* why;
  } cases[] = {
      {"@echo off\r\n:try_again\r\ndel \"C:\\S\\u.exe\"\r\nif exist \"C:\\S\\u.exe\" goto try_again:\r\n"
       "del \"C:\\S\\u.bat\"\r\n",
       0, "the uninstaller's five lines"},
      {"@ECHO OFF\n:A\nDEL \"x\"\nIF EXIST \"x\" GOTO a\n", 0, "keywords and labels in any case, LF lines"},
      {"\r\n  \r\ndel \"C:\\100%%.txt\"\r\n", 0, "blank lines; %% is a percent sign"},
      {"@echo off\r\necho done\r\n", 2, "a line of another kind"},
      {"del \"C:\\100%.txt\"\r\n", 1, "a lone percent sign would expand a variable"},
      {"del \"C:\\S\\*.*\"\r\n", 1, "no wildcards"},
      {"del C:\\S\\u.exe\r\n", 1, "an unquoted path"},
      {"del \"C:\\a\" \"C:\\b\"\r\n", 1, "one path per del"},
      {"del \"C:\\a\" & del \"C:\\b\"\r\n", 1, "no second command on the line"},
      {"if exist \"C:\\a\" goto nowhere\r\n", 1, "a jump to a label the file lacks"},
      {"if exist \"C:\\a\" del \"C:\\a\"\r\n", 1, "if runs only goto"},
      {"if not exist \"C:\\a\" goto a\r\n:a\r\n", 1, "no negation"},
      {":has blank\r\n", 1, "a label is one word"},
  };
  for (const auto& c : cases) {
    cmd::Script s = cmd::Parse(c.text);
    EXPECT_EQ(s.badLine, c.badLine) << c.why;
    // The error text is set exactly when badLine is not 0, and Run depends on that pair: it looks
    // at badLine and passes the text on.
    EXPECT_EQ(s.badLine != 0, !s.error.empty()) << c.why;
  }
  // The length is given because the script holds a NUL: a plain C string would stop after the nine
  // characters before it. All 13 bytes must reach Parse for it to see the NUL and refuse the line.
  EXPECT_EQ(cmd::Parse(std::string("del \"C:\\a\0\"\r\n", 13)).badLine, 1);
  cmd::Script s = cmd::Parse("del \"C:\\100%%.txt\"\r\n");
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(s.steps[0].path, "C:\\100%.txt");
}

// The first del succeeds, so the "if exist" after it finds nothing and falls through to the last
// del. No jump is taken, and the bound of 10 plays no part.
TEST(BatchRun, DeletesUntilTheFileGoesThenItself) {
  tltest::WriteRootFile("c/S/u.exe", "program");
  tltest::WriteRootFile("c/S/u.bat", "batch");
  tltest::WriteRootFile("c/S/keep.txt", "keep");
  cmd::Script s = cmd::Parse(
      "@echo off\r\n:try_again\r\ndel \"C:\\S\\u.exe\"\r\nif exist \"C:\\S\\u.exe\" goto try_again:\r\n"
      "del \"C:\\S\\u.bat\"\r\n");
  std::string error;
  EXPECT_EQ(cmd::Run(s, 10, &error), 0) << error;
  EXPECT_FALSE(Exists("C:\\S\\u.exe"));
  EXPECT_FALSE(Exists("C:\\S\\u.bat"));
  EXPECT_TRUE(Exists("C:\\S\\keep.txt"));
}

TEST(BatchRun, ARefusedFileDoesNothingAndALoopIsGivenUp) {
  tltest::WriteRootFile("c/S/u.exe", "program");
  std::string error;
  // The del before the refused line does not run either.
  EXPECT_EQ(cmd::Run(cmd::Parse("del \"C:\\S\\u.exe\"\r\nrd /s /q C:\\\r\n"), 10, &error), 1);
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_TRUE(Exists("C:\\S\\u.exe"));

  // A file held open without delete sharing never goes: the loop ends at its bound.
  HANDLE h = CreateFileA("C:\\S\\u.exe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  error.clear();
  // With a bound of 5 the del is tried six times: once at the start and once after each of five
  // jumps. The sixth jump exceeds the bound and ends the run with 1.
  EXPECT_EQ(cmd::Run(cmd::Parse(":a\r\ndel \"C:\\S\\u.exe\"\r\nif exist \"C:\\S\\u.exe\" goto a\r\n"), 5, &error), 1);
  EXPECT_NE(error.find("given up"), std::string::npos) << error;
  EXPECT_TRUE(Exists("C:\\S\\u.exe"));
  // The handle stays open until the checks are done, since it is what keeps the file from being
  // deleted.
  CloseHandle(h);
}

}  // namespace
