// ShellExecuteA: programs and batch files, the working folder, and the
// self-removing batch of the uninstaller run by the root's interpreter.
#include <gtest/gtest.h>

#include <string>

#include "shellapi.h"
#include "tests/file_test_util.h"
#include "tltest.h"
#include "windows.h"

namespace {

// True for a folder as well as a file, since only the attributes are asked for.
bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Gives the result as a number, because ShellExecuteA reports success as a value above 32 and
// errors as 32 or less.
intptr_t Open(const char* file, const char* params = nullptr, const char* dir = nullptr, const char* verb = "open") {
  return reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, verb, file, params, dir, SW_HIDE));
}

// Waits (30 s at most) until neither file exists.
bool GoneSoon(const char* a, const char* b) {
  for (int i = 0; i < 3000; ++i) {
    if (!Exists(a) && !Exists(b)) return true;
    usleep(10000);
  }
  return false;
}

// While the program is held, del leaves it in place and "if exist" jumps back to the label. The
// last line removes the batch itself, so the interpreter must cope with its own script vanishing.
const char kSelfRemoval[] =
    "@echo off\r\n:try_again\r\ndel \"C:\\Setup\\unsetup.exe\"\r\n"
    "if exist \"C:\\Setup\\unsetup.exe\" goto try_again:\r\ndel \"C:\\Setup\\unsetup.bat\"\r\n";

// The parameter is the version text handed to RunMkroot; each test builds its own root with it.
class SelfRemovalBatch : public ::testing::TestWithParam<const char*> {};

TEST_P(SelfRemovalBatch, TheSelfRemovingBatchWaitsForTheHolderThenGoes) {
  ASSERT_EQ(tltest::RunMkroot(std::string("--pnp --version ") + GetParam()), 0);
  tltest::WriteRootFile("c/Setup/unsetup.exe", "program");
  tltest::WriteRootFile("c/Setup/unsetup.bat", kSelfRemoval);
  // Held before the batch starts: otherwise the first del could remove the program before the
  // check below that it still exists.
  filetest::Child holder({"hold", "C:\\Setup\\unsetup.exe", "0"});
  ASSERT_TRUE(holder.ok());
  EXPECT_GT(Open("C:\\Setup\\unsetup.bat", nullptr, "C:\\Setup"), 32);
  EXPECT_TRUE(Exists("C:\\Setup\\unsetup.exe"));
  holder.Release();
  EXPECT_TRUE(GoneSoon("C:\\Setup\\unsetup.exe", "C:\\Setup\\unsetup.bat"));
}

TEST_P(SelfRemovalBatch, AnExtraLineIsRefusedAndNothingIsDeleted) {
  ASSERT_EQ(tltest::RunMkroot(std::string("--pnp --version ") + GetParam()), 0);
  tltest::WriteRootFile("c/Setup/unsetup.exe", "program");
  // The program is not held here, so a del that ran would succeed. Finding both files afterwards
  // shows that the batch was refused before its first command.
  tltest::WriteRootFile("c/Setup/unsetup.bat", std::string(kSelfRemoval) + "echo done\r\n");
  // Started as ShellExecuteA starts it, to read the exit code.
  const bool nineX = std::string(GetParam()) == "98";
  std::string line = nineX ? "C:\\WINDOWS\\COMMAND.COM /c C:\\Setup\\unsetup.bat"
                           : "C:\\WINDOWS\\system32\\cmd.exe /c \"C:\\Setup\\unsetup.bat\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  // Asserted first, as the exit code of a process still running would be STILL_ACTIVE, not its
  // answer.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(Exists("C:\\Setup\\unsetup.exe"));
  EXPECT_TRUE(Exists("C:\\Setup\\unsetup.bat"));
}

INSTANTIATE_TEST_SUITE_P(Versions, SelfRemovalBatch, ::testing::Values("xp", "98"));

TEST(ShellExecuteOpen, TheWorkingFolderAProgramAndTheErrors) {
  ASSERT_EQ(tltest::RunMkroot("--pnp --version 2000"), 0);
  // A relative path in the batch is taken in the working folder given.
  tltest::WriteRootFile("c/Work/own.txt", "x");
  tltest::WriteRootFile("c/Work/run.bat", "del \"own.txt\"\r\n");
  tltest::WriteRootFile("c/own.txt", "the caller's folder");
  EXPECT_GT(Open("run.bat", nullptr, "C:\\Work"), 32);
  // Only one file is watched, so its path is given twice.
  EXPECT_TRUE(GoneSoon("C:\\Work\\own.txt", "C:\\Work\\own.txt"));
  EXPECT_TRUE(Exists("C:\\own.txt"));

  // A program with its parameters.
  tltest::LinkRootFile("c/Tools/tlchild_files.exe", tltest::Program("tlchild_files"));
  EXPECT_GT(Open("C:\\Tools\\tlchild_files.exe", "hold C:\\Work\\held.txt 3"), 32);
  bool started = false;
  // The assignment inside the condition keeps the last answer, so the loop stops at the first
  // success and the result can be checked afterwards.
  for (int i = 0; i < 3000 && !(started = Exists("C:\\Work\\held.txt")); ++i) usleep(10000);
  EXPECT_TRUE(started);
  tltest::WriteRootFile("release", "");
  // The program ends and lets go of the file it held.
  bool ended = false;
  // Deleting doubles as the probe: it fails while the program still has the file open.
  for (int i = 0; i < 3000 && !(ended = DeleteFileA("C:\\Work\\held.txt")); ++i) usleep(10000);
  EXPECT_TRUE(ended);

  // run.bat and C:\own.txt still exist from the steps above, so their rows test the verb and the
  // file type, not a missing file. A null verb must answer as "open" does.
  const struct {
    const char* file;
    const char* verb;
    intptr_t answer;
  } errors[] = {
      {"C:\\Work\\missing.bat", "open", SE_ERR_FNF},  {"C:\\Missing\\x.bat", "open", SE_ERR_PNF},
      {"C:\\Work\\missing.exe", nullptr, SE_ERR_FNF}, {"C:\\own.txt", "open", SE_ERR_NOASSOC},
      {"C:\\Work\\run.bat", "print", SE_ERR_NOASSOC}, {"", "open", SE_ERR_FNF},
  };
  for (const auto& e : errors) EXPECT_EQ(Open(e.file, nullptr, nullptr, e.verb), e.answer) << e.file;
}

}  // namespace
