// Any bytes as the pre-installer's command line and as a post-install
// entry: the switches parse, and a command that would start is the folder's
// program in quotes, below the folder, within 260 characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = text.substr(0, text.find('\0'));
  presetup::ParseSwitches(presetup::SplitArguments(line.c_str()));
  const std::string folder = "D:\\ZY Driver\\";
  presetup::PostInstallCommand command;
  if (presetup::SplitPostInstallCommand(text, folder, &command)) {
    if (command.application.compare(0, folder.size(), folder) != 0) abort();
    const std::string rest = command.application.substr(folder.size());
    if (rest.empty() || rest.find(':') != std::string::npos || rest[0] == '\\' || rest.find(' ') != std::string::npos)
      abort();
    // No component climbs or stays: every byte 0x5C is taken as a separator,
    // which splits at least where the platform's path reader does.
    for (size_t start = 0;;) {
      size_t end = rest.find('\\', start);
      std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (part.empty() || part == "." || part == "..") abort();
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (command.commandLine.compare(0, command.application.size() + 2, "\"" + command.application + "\"") != 0) abort();
    if (command.commandLine.size() >= 260) abort();
  }
  return 0;
}
