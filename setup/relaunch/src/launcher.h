// The update launcher's decisions, apart from what it shows and starts: the
// program hands in a host that shows the messages, looks for windows,
// waits, starts the update programs and restarts Windows, so that tests and
// the fuzzer can run every decision on a root without a user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace relaunch {

// Launcher states and check results (each state but 61 shows the message of
// its own string number).
enum : int {
  kStateNone = 0,
  kStateNoUpdates = 61,
  kCheckMissing = 71,
  kCheckOlder = 75,
  kCheckCurrent = 76,
  kStateNotFound = 101,
  kStateNoData = 102,
  kStateLanguage = 103,
  kStateUnsupported = 105,
  kStateNotAdmin = 106,
  kStateWindowStays = 107,
  kStateServicePack = 109,
  kStateProgramMissing = 201,
  kStateCannotStart = 202,
};

// Message string numbers beyond the states'.
enum : UINT {
  kMsgCaption = 10,
  kMsgUpdating = 100,
  kMsgRestartQuestion = 200,
  kMsgRestartByHand = 203,
  kMsgRestartFailed = 204,
  kOptQuiet = 300,
  kOptWindow = 301,
};

enum : int { kExitDone = 0, kExitFailed = 1, kExitRestart = 100 };

struct Options {
  bool quiet = false;
  bool waitWindow = false;
  std::string windowClass;
};

// Arguments beginning with "/" or "-" are options, compared without regard
// to case against the start of the argument: "q" (quiet) and "f:" followed
// by a window class. Others are ignored.
Options ParseOptions(const std::vector<std::string>& args, const std::string& quiet = "q",
                     const std::string& window = "f:");
// A command line cut at blanks outside double quotes (the quotes dropped).
std::vector<std::string> SplitCommandLine(const char* line);

class Host {
 public:
  virtual ~Host() = default;
  // Shows message `id` (its "%s" replaced by arg); the answer (IDOK, IDYES, IDNO).
  virtual int Message(UINT id, UINT type, const std::string& arg) = 0;
  virtual bool WindowExists(const std::string& windowClass) = 0;
  virtual void Wait(DWORD ms) = 0;
  // Starts the program with the command line and waits for it; false when
  // it did not start.
  virtual bool Run(const std::string& program, const std::string& commandLine) = 0;
  // Enables the shutdown privilege (NT) and asks for a restart; false when refused.
  virtual bool Restart(bool needsPrivilege) = 0;
};

// The launcher's OS code of the running Windows (0 for any system it does not know).
WORD LauncherOsCode();

// The comma (or dot) list of an INI value: items of 260 characters or more
// read as empty, an empty last item is dropped, at most `limit` items.
std::vector<std::string> SplitList(const std::string& text, char separator, size_t limit);

// "%WINDIR%" and "%WINSYSDIR%" expanded (any case); false for another name,
// an unclosed "%", a failed folder query or a result of 4095 characters or more.
bool ExpandCheckPath(const std::string& text, std::string* out);

// The first four numbers of a dotted version, missing ones 0.
void ParseVersion(const std::string& text, WORD parts[4]);

// A path below a folder: not empty, no drive, no leading separator, no "."
// or ".." component, no "/" (the update programs must lie beside the launcher).
bool IsRelativeBelow(const std::string& path);

// Runs the launcher over the INI at iniPath in the folder `folder` (no
// trailing "\"); the exit code.
int Run(const Options& options, const std::string& folder, const std::string& iniPath, Host& host);

}  // namespace relaunch
