// The Plug and Play setting of a root, kept beside the system identity in
// [System] of .tessaline/system.ini (which the identity writer preserves).
#include "pnproot.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "internal/paths.h"
#include "internal/sysinfo.h"

namespace mkroot {

namespace {

// Reads and rewrites single keys of the [System] section line by line, without building a model of
// the file. Both public functions take the text from ReadSettings and track the current section as
// they walk the lines. The setter builds the whole new text in memory and swaps it in by rename,
// while the getter answers from the last matching line.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string ReadSettings() {
  std::ifstream f(tl::IdentityFilePath(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str().substr(0, 64 * 1024);
}

}  // namespace

bool SetSystemSetting(const std::string& key, const std::string& value) {
  std::istringstream in(ReadSettings());
  std::string line, out, section;
  bool done = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      // Leaving [System] without having met the key means it must be added now, so it goes in just
      // before the next header.
      if (tl::EqualNoCase(section, "System") && !done) out += key + "=" + value + "\n", done = true;
      section = Trim(t.substr(1, t.find(']') == std::string::npos ? std::string::npos : t.find(']') - 1));
    } else if (tl::EqualNoCase(section, "System") && t.find('=') != std::string::npos &&
               tl::EqualNoCase(Trim(t.substr(0, t.find('='))), key)) {
      // The first match is replaced in place and later duplicates are dropped, since done is
      // already set.
      if (!done) out += key + "=" + value + "\n", done = true;
      continue;
    }
    out += line + "\n";
  }
  if (!done) {
    if (!tl::EqualNoCase(section, "System")) out += "[System]\n";
    out += key + "=" + value + "\n";
  }
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within one filesystem.
  const std::string path = tl::IdentityFilePath(), tmp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!(f << out) || !f.flush()) return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) return false;
  tl::NoteSettingsChanged();
  return true;
}

bool IsPnpRoot() {
  std::istringstream in(ReadSettings());
  std::string line, section;
  bool pnp = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[')
      section = Trim(t.substr(1, t.find(']') == std::string::npos ? std::string::npos : t.find(']') - 1));
    else if (tl::EqualNoCase(section, "System") && t.find('=') != std::string::npos &&
             tl::EqualNoCase(Trim(t.substr(0, t.find('='))), "PnP"))
      pnp = Trim(t.substr(t.find('=') + 1)) == "1";
  }
  return pnp;
}

}  // namespace mkroot
