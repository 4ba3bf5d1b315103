// The reader of mkroot's print configurations (see printcfg.h).
#include "printcfg.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace mkroot {

namespace {

// Turns INI text into a PrintConfig in two stages. The line loop picks the field by current
// section and key, stores the value in a local copy and checks it with the helpers above it, and
// one failed check ends the parse. After the loop come the rules that span sections, such as
// required keys and defaults taken from another section. The caller's struct is assigned only once
// all of that has passed, so a refused file leaves it as it was.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A name the spooler keeps as a registry key or a file name: printable, no
// path separators or wildcards, and short enough for the platform.
bool GoodName(const std::string& s, size_t max, bool allowComma = true) {
  // The limit counts bytes, not characters. Bytes of 0x80 and up pass, so UTF-8 names are accepted
  // but use up the limit faster.
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == '\\' || c == '/' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
        (!allowComma && c == ','))
      return false;
  return true;
}

// A file of the driver: a bare file name, never a path.
bool GoodFile(const std::string& s) { return GoodName(s, 255) && s != "." && s != ".." && s.find(':') == s.npos; }

// A Windows folder "X:\a\b" of at most 259 characters: each part a good name,
// none "." or "..".
bool GoodFolder(const std::string& s) {
  // Four characters is the shortest form, as in "C:\a", so a bare drive root is refused.
  if (s.size() < 4 || s.size() > 259 || !isalpha(static_cast<unsigned char>(s[0])) || s[1] != ':' || s[2] != '\\')
    return false;
  size_t at = 3;
  // The loop also runs when at equals the size, so that a trailing backslash yields an empty part,
  // which GoodName refuses: "C:\a\" has size 5 and at becomes 5. Without one, at ends up at size +
  // 1 and the loop stops.
  while (at <= s.size()) {
    size_t end = s.find('\\', at);
    if (end == std::string::npos) end = s.size();
    const std::string part = s.substr(at, end - at);
    if (!GoodName(part, 255) || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
    at = end + 1;
  }
  return true;
}

bool Number(const std::string& s, unsigned max, unsigned* out) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  // Base 0 makes strtoul go by the prefix: "0x10" gives 16 and "010" gives 8. Trailing characters
  // leave *end non-zero, and "-1" wraps to a huge value that is over the max passed by the callers
  // below.
  unsigned long v = strtoul(s.c_str(), &end, 0);
  if (!end || *end || v > max) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

bool ParsePrintConfig(const std::string& text, PrintConfig* out, std::string* error) {
  PrintConfig c;
  std::istringstream in(text);
  std::string line, section;
  int n = 0;
  // Both flags are set by a key line, not by the header, so an empty [Driver] section counts as no
  // driver.
  bool haveDriver = false, havePrinter = false;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(n) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    if (line.size() > 4096) return fail("line too long");
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      if (t.back() != ']') return fail("bad section \"" + t + "\"");
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      if (section != "monitor" && section != "port" && section != "driver" && section != "printer")
        return fail("unknown section [" + section + "]");
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("no '=' in \"" + t + "\"");
    // Keys are lowered for comparison while the value keeps its case. The split is at the first
    // '=', so a value may itself contain more of them.
    std::string key = Lower(Trim(t.substr(0, eq))), value = Trim(t.substr(eq + 1));
    bool ok = true;
    if (section == "monitor") {
      if (key == "name")
        ok = GoodName(c.monitorName = value, 128);
      else if (key == "driver")
        ok = GoodFile(c.monitorDriver = value);
      else
        return fail("unknown key " + key);
    } else if (section == "port") {
      if (key == "name")
        ok = GoodName(c.portName = value, 128);
      else if (key == "monitor")
        ok = GoodName(c.portMonitor = value, 128);
      else if (key == "model" || key == "interface" || key == "serial") {
        unsigned v;
        // The interface number is only checked; v is dropped and the text is stored as written.
        ok = GoodName(value, 64) && (key != "interface" || Number(value, 255, &v));
        c.portValues.emplace_back(key == "model" ? "Model" : key == "interface" ? "Interface" : "Serial", value);
      } else {
        return fail("unknown key " + key);
      }
    } else if (section == "driver") {
      haveDriver = true;
      if (key == "name")
        ok = GoodName(c.driverName = value, 128, false);
      else if (key == "environment")
        ok = (c.environment = value) == "Windows NT x86" || value == "Windows 4.0";
      else if (key == "version")
        ok = Number(value, 3, &c.version);
      else if (key == "driverpath")
        ok = GoodFile(c.driverPath = value);
      else if (key == "datafile")
        ok = GoodFile(c.dataFile = value);
      else if (key == "configfile")
        ok = GoodFile(c.configFile = value);
      else if (key == "helpfile")
        ok = value.empty() || GoodFile(c.helpFile = value);
      else if (key == "monitorname")
        ok = value.empty() || GoodName(c.monitorLanguage = value, 128);
      else if (key == "defaultdatatype")
        ok = value.empty() || GoodName(c.defaultDataType = value, 64);
      else if (key == "dependentfiles") {
        std::stringstream list(value);
        std::string f;
        while (ok && std::getline(list, f, ',')) {
          f = Trim(f);
          // Empty items are skipped, so "a.dll,,b.dll," gives two files. A repeated key adds to
          // the list, where the single-value keys let the later line win.
          if (f.empty()) continue;
          ok = GoodFile(f);
          c.dependentFiles.push_back(f);
        }
      } else {
        return fail("unknown key " + key);
      }
    } else if (section == "printer") {
      havePrinter = true;
      if (key == "name")
        ok = GoodName(c.printerName = value, 220, false);
      else if (key == "driver")
        ok = GoodName(c.printerDriver = value, 128, false);
      else if (key == "port")
        ok = GoodName(c.printerPort = value, 128);
      else if (key == "printprocessor")
        ok = GoodName(c.printProcessor = value, 64);
      else if (key == "datatype")
        ok = GoodName(c.datatype = value, 64);
      else if (key == "attributes")
        ok = Number(value, 0xFFFF, &c.attributes);
      else if (key == "folder")
        ok = GoodFolder(c.folder = value);
      else if (key == "default") {
        unsigned v = 0;
        ok = Number(value, 1, &v);
        c.isDefault = v == 1;
      } else {
        return fail("unknown key " + key);
      }
    } else {
      return fail("a value outside a section");
    }
    if (!ok) return fail("bad value for " + key + ": \"" + value + "\"");
  }
  n = 0;
  if (!havePrinter || c.printerName.empty() || c.printerPort.empty()) return fail("no [Printer] Name and Port");
  if (haveDriver && (c.driverName.empty() || c.driverPath.empty() || c.dataFile.empty() || c.configFile.empty()))
    return fail("[Driver] needs Name, DriverPath, DataFile and ConfigFile");
  // A printer without Driver takes the name from [Driver]; the check that follows catches files
  // where neither is given.
  if (c.printerDriver.empty()) c.printerDriver = c.driverName;
  if (c.printerDriver.empty()) return fail("the printer names no driver");
  if (!c.monitorName.empty() && c.monitorDriver.empty()) return fail("[Monitor] needs Driver");
  // Likewise a port without Monitor uses the one declared in [Monitor]. This must come before the
  // next test, which looks at the filled-in value.
  if (!c.portName.empty() && c.portMonitor.empty()) c.portMonitor = c.monitorName;
  if (!c.portName.empty() && c.portMonitor.empty()) return fail("[Port] needs Monitor");
  *out = std::move(c);
  return true;
}

}  // namespace mkroot
