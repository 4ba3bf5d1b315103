// The pre-installer's command line: its one-letter switches and the
// post-install commands of its string table, which start programs of the
// medium by a path below the program's folder.
#pragma once

#include <string>
#include <vector>

namespace presetup {

struct Switches {
  bool quiet = false;         // /Q
  bool progressOnly = false;  // /P
  bool cleanUp = false;       // /C
  bool noRestart = false;     // /Z
  bool testOnly = false;      // /T
};

// A command line cut at blanks outside double quotes (the quotes dropped).
std::vector<std::string> SplitArguments(const char* line);
// Each argument of "/" or "-" and one letter Q, P, C, Z or T (any case);
// others, "/QZ" among them, are ignored.
Switches ParseSwitches(const std::vector<std::string>& args);

struct PostInstallCommand {
  std::string application;  // the program folder and the command's program part
  std::string commandLine;  // the application in quotes, then the rest of the command
  std::string status;       // the status text after ";", or empty
};
// Splits a post-install entry ("command;status"); false when its program
// part (the text up to the first blank) is not a path below the folder (a
// drive, a leading "\", a "." or ".." component) or the command line does
// not fit its 260 characters.
bool SplitPostInstallCommand(const std::string& entry, const std::string& folder, PostInstallCommand* out);

}  // namespace presetup
