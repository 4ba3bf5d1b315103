/*
 * Looks up one key in the [System] section of the root's settings file, reading the file anew on
 * each call; the caller's fallback comes back when the file cannot be opened or the key is not
 * there.
 */
#include "internal/rootsettings.h"

#include <fstream>
#include <sstream>

#include "internal/paths.h"
#include "internal/sysinfo.h"

namespace tl {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string SystemSetting(const std::string& key, const std::string& fallback) {
  std::ifstream f(IdentityFilePath(), std::ios::binary);
  if (!f) return fallback;
  // Only the first 64 KiB are parsed.
  std::string text(64 * 1024, '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(f.gcount()));
  std::istringstream in(text);
  std::string line, section, value = fallback;
  while (std::getline(in, line)) {
    line = Trim(line);
    const size_t eq = line.find('=');
    if (!line.empty() && line[0] == '[')
      section = Trim(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1));
    else if (EqualNoCase(section, "System") && eq != std::string::npos && EqualNoCase(Trim(line.substr(0, eq)), key))
      value = Trim(line.substr(eq + 1));
  }
  // A repeated key gives its last value; nothing after the '=' gives an empty string, not the
  // fallback.
  return value;
}

}  // namespace tl
