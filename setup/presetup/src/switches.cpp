// The switches and the post-install command splitter. A post-install
// command names a program of the medium; it is started by its full path as
// the application and a quoted command line, so that a blank in the
// medium's folder ("D:\ZY Driver\") can never start "D:\ZY.exe" instead.
#include "switches.h"

#include <cctype>

namespace presetup {

namespace {

// Cuts command-line text into arguments, turns those into flags, and turns a post-install entry
// into a program path, a command line and a status text. The functions share no state:
// SplitArguments yields the list ParseSwitches takes, while SplitPostInstallCommand stands apart
// and relies on BelowFolder before it joins the path to the folder. Both joined strings must be
// shorter than 260, so 259 characters pass and 260 fail.
constexpr size_t kCommandLineLimit = 260;

bool BelowFolder(const std::string& path) {
  if (path.empty() || path[0] == '\\' || path.find(':') != std::string::npos || path.find('/') != std::string::npos)
    return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty part also refuses a doubled or trailing "\": "Update\\" ends in one.
    if (part.empty() || part == "." || part == "..") return false;
    // Read as unsigned, bytes from 0x80 up stay above 0x20 and pass. A quote would close the
    // quoted program early in the command line.
    for (unsigned char c : part)
      if (c < 0x20 || c == '"') return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> SplitArguments(const char* line) {
  std::vector<std::string> args;
  if (!line) return args;
  std::string current;
  bool quoted = false, any = false;
  for (const char* p = line; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      // A quote alone starts an argument, so "" gives an empty one instead of vanishing.
      any = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += *p;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (const std::string& a : args) {
    if (a.size() != 2 || (a[0] != '/' && a[0] != '-')) continue;
    switch (toupper(static_cast<unsigned char>(a[1]))) {
      case 'Q':
        s.quiet = true;
        break;
      case 'P':
        s.progressOnly = true;
        break;
      case 'C':
        s.cleanUp = true;
        break;
      case 'Z':
        s.noRestart = true;
        break;
      case 'T':
        s.testOnly = true;
        break;
      default:
        break;
    }
  }
  return s;
}

bool SplitPostInstallCommand(const std::string& entry, const std::string& folder, PostInstallCommand* out) {
  size_t semicolon = entry.find(';');
  std::string command = semicolon == std::string::npos ? entry : entry.substr(0, semicolon);
  std::string status = semicolon == std::string::npos ? std::string() : entry.substr(semicolon + 1);
  size_t blank = command.find(' ');
  // The rest keeps its leading blank: "Update\relaunch.exe /q" splits into "Update\relaunch.exe"
  // and " /q", ready to follow the closing quote.
  std::string program = command.substr(0, blank), rest = blank == std::string::npos ? "" : command.substr(blank);
  if (!BelowFolder(program)) return false;
  std::string application = folder + program;
  std::string line = "\"" + application + "\"" + rest;
  if (application.size() >= kCommandLineLimit || line.size() >= kCommandLineLimit) return false;
  // Written only after both checks, so a refused entry leaves *out as it was.
  out->application = application;
  out->commandLine = line;
  out->status = status;
  return true;
}

}  // namespace presetup
