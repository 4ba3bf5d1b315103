// What the dispatcher's tests share: a root laid out by mkroot, the test
// playing faxspool (the job record on a pipe whose read end the dispatcher
// inherits), the dispatcher's window and process, the root's journal.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "faximage.h"
#include "faxpage.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace schedtest {

// The dispatchers' waits of seconds run ten times faster, with room left
// for a loaded machine.
inline const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

constexpr char kSystem[] = "c/WINDOWS/system32/";
constexpr char kProgram[] = "C:\\WINDOWS\\system32\\faxsched.exe";
constexpr char kDoc[] = "C:\\jobs\\fax.tif";
constexpr char kTemp[] = "C:\\jobs\\recipient.tmp";
// Long enough for a loaded machine; every wait ends as soon as its event comes.
constexpr DWORD kLimit = 60000;

// Lays out the root for a Windows version (xp, 2000, ...).
inline void LayOut(const std::string& version = "xp") {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version " + version, &out), 0) << out;
  std::filesystem::create_directories(tltest::Root() + "/c/sched");
  std::filesystem::create_directories(tltest::Root() + "/c/jobs");
}

// The dispatcher's test copy (over the recording send dialog), and the
// file-scripted faxif.
inline void PlaceRecordingCopy() {
  tltest::LinkRootFile(std::string(kSystem) + "faxsched.exe", tltest::Program("tlfaxsched_rec"));
}
inline void PlaceScriptedFaxif() {
  tltest::LinkRootFile(std::string(kSystem) + "faxif.dll", tltest::Program("tlschedfaxif.so"));
}

inline FaxDispatchJob Record(const std::string& document = kDoc) {
  FaxDispatchJob job;
  memset(&job, 0, sizeof job);
  strncpy(job.szDocument, document.c_str(), sizeof job.szDocument - 1);
  strcpy(job.szName, "Report");
  strcpy(job.szOrigin, "printdoc");
  strcpy(job.szThirdText, "third");
  strcpy(job.szDevice, "B1");
  job.dwResolution = 1;
  job.dwPageHeight = 200;
  return job;
}

inline std::string Bytes(const FaxDispatchJob& job) {
  return std::string(reinterpret_cast<const char*>(&job), sizeof job);
}

// A one-page image job of 1728 x `lines` pixels.
inline void WriteJobFile(const char* path = kDoc, DWORD lines = 200) {
  HIMJOB job = OpenIMJob(path, "w");
  ASSERT_NE(job, nullptr);
  IMCODEPARAM param = {5, 5, 1728, lines, 1};
  std::vector<BYTE> raster(216 * lines);
  for (DWORD y = 0; y < lines; ++y)
    for (DWORD x = 0; x < 216; ++x) raster[y * 216 + x] = ((x / 3 + y / 8) & 1) ? 0xF0 : 0xFF;
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, raster.data(), static_cast<DWORD>(raster.size()), &param), 0u);
  CloseIMPage(job, 1);
  CloseIMJob(job);
}

inline bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// One dispatcher, started as faxspool starts it. The record is written at
// once, later (Feed), or never (Close ends the pipe early).
class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  ~Dispatcher() {
    if (write_) CloseHandle(write_);
    if (pi_.hProcess) {
      if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 9);
      CloseHandle(pi_.hProcess);
    }
  }

  // `arguments` stands for the handle's number when given.
  bool Start(const std::string* record, const char* arguments = nullptr) {
    HANDLE r = nullptr;
    if (!CreatePipe(&r, &write_, nullptr, 4096)) return false;
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::string line = std::string("\"") + kProgram + "\"";
    if (arguments)
      line += std::string(" ") + arguments;
    else
      line += " " + std::to_string(reinterpret_cast<uintptr_t>(r));
    if (record && !Feed(*record)) return false;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    BOOL ok = CreateProcessA(kProgram, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
    CloseHandle(r);
    if (!ok) return false;
    CloseHandle(pi_.hThread);
    pi_.hThread = nullptr;
    return true;
  }

  bool Feed(const std::string& bytes) {
    DWORD w = 0;
    bool ok = WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr) && w == bytes.size();
    Close();
    return ok;
  }
  void Close() {
    if (write_) CloseHandle(write_);
    write_ = nullptr;
  }

  // The exit code, or -1 when it did not end within `ms` (scaled).
  long Wait(DWORD ms = kLimit) {
    if (!pi_.hProcess || WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }
  bool Running() const { return pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD Pid() const { return pi_.dwProcessId; }

 private:
  HANDLE write_ = nullptr;
  PROCESS_INFORMATION pi_{};
};

// The dispatcher's window, waited for (a bounded time) while `d` runs.
inline HWND WaitWindow(const Dispatcher& d, DWORD ms = kLimit) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    if (HWND w = FindWindowA("ZY5_FXDSP_CLASS", nullptr)) return w;
    if (!d.Running()) return nullptr;
    Sleep(5);
  }
  return nullptr;
}

inline std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }

// The journal's message-box lines.
inline std::vector<std::string> Boxes() {
  std::vector<std::string> out;
  std::string j = Journal();
  size_t at = 0;
  while ((at = j.find(" message-box ", at)) != std::string::npos) {
    size_t start = j.rfind('\n', at);
    size_t end = j.find('\n', at);
    out.push_back(
        j.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1));
    at = end == std::string::npos ? j.size() : end;
  }
  return out;
}

// Waits until the journal holds `count` message-box lines.
inline std::vector<std::string> WaitBoxes(size_t count, DWORD ms = kLimit) {
  DWORD start = GetTickCount();
  std::vector<std::string> b;
  while ((b = Boxes()).size() < count && GetTickCount() - start < ms) Sleep(5);
  return b;
}

// A file the test script of the scripted faxif or the recording send
// dialog reads.
inline void Setting(const char* file, const char* section, const char* key, const std::string& value) {
  WritePrivateProfileStringA(section, key, value.c_str(), file);
}

// The fax driver's data file in the driver folder's "\3\".
inline std::string DriverDataFile() {
  char dir[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &needed);
  return std::string(dir) + "\\3\\faxdrv50.ppd";
}

// Has the dispatchers started from now on run `script` themselves, as the
// root's script (the first process with a window runs it): the send sheet
// is worked from within its own process.
inline void RootScript(const std::string& script) {
  static int n = 0;
  std::string path = tltest::Root() + "/script-" + std::to_string(++n) + ".ui";
  tltest::WriteRootFile(path.substr(tltest::Root().size() + 1), script);
  setenv("TESSALINE_UI_SCRIPT", path.c_str(), 1);
}
inline void NoRootScript() { unsetenv("TESSALINE_UI_SCRIPT"); }

// The send sheet's steps of the road.
inline const char* SheetSteps() {
  return "window caption=\"发送传真\"\ntype id=1023 \"Tessaline Test\"\ntype id=1025 \"010-6543-2100\"\nclick id=901\n";
}

}  // namespace schedtest
