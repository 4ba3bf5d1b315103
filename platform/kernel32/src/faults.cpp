// Reading the fault script (see internal/faults.h). The parsed entries are
// kept with the file's identity (inode, size, change time) and parsed again
// when any of them changes, so a test may rewrite the script between calls.
// Looking at the file on every query cost a stat per GetProcAddress,
// LoadLibrary and spooler or SetupAPI call (about eight hundred in one setup
// road, bench_setup); as the root's settings file does, the look is skipped
// while the root's settings count stands still, for at most a real
// millisecond: the tests' root writer raises the count after each write of
// the script, and a plain host write is seen within that millisecond.
#include "internal/faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "internal/clock.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "internal/sysinfo.h"

namespace tl::faults {

namespace {

struct Entry {
  std::string section, key, value;
};

using Entries = std::vector<Entry>;

// How long a look at the file is trusted while the settings count stands still.
constexpr uint64_t kTrustNs = 1000000;

struct Cache {
  std::mutex mu;
  bool loaded = false;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec ctime {
  }, mtime{};
  std::shared_ptr<const Entries> entries = std::make_shared<const Entries>();
  unsigned long generation = 0;
  // The last look at the file: its path, the settings count then and when.
  bool checked = false;
  std::string checkedPath;
  uint64_t checkedCount = 0;
  uint64_t checkedAt = 0;
};

Cache& C() {
  static Cache* c = new Cache;
  return *c;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

std::vector<Entry> Parse(const std::string& text) {
  std::vector<Entry> out;
  std::string section;
  size_t at = 0;
  while (at < text.size() && out.size() < 4096) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#' || line.find('\0') != std::string::npos) continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      section = close == std::string::npos ? std::string() : Trim(std::string_view(line).substr(1, close - 1));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;
    Entry e{section, Trim(std::string_view(line).substr(0, eq)), Trim(std::string_view(line).substr(eq + 1))};
    if (!e.key.empty()) out.push_back(std::move(e));
  }
  return out;
}

// The entries of the script, shared with the cache (never changed in place).
std::shared_ptr<const Entries> Current() {
  Cache& c = C();
  // The count is read before the file is looked at: a writer raises it after
  // its write, so a write this look misses moves the count for the next one.
  uint64_t count = 0;
  const bool counted = SettingsChangeCount(&count);
  std::string path = StateDir() + "/faults.ini";
  std::lock_guard<std::mutex> g(c.mu);
  const uint64_t now = RealNowNs();
  if (c.checked && counted && count == c.checkedCount && now - c.checkedAt < kTrustNs && path == c.checkedPath)
    return c.entries;
  c.checked = counted;
  c.checkedCount = count;
  c.checkedAt = now;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (c.loaded) ++c.generation;
    c.loaded = false;
    if (!c.entries->empty()) c.entries = std::make_shared<const Entries>();
    c.checkedPath = std::move(path);
    return c.entries;
  }
  if (c.loaded && c.ino == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
      c.mtime.tv_nsec == st.st_mtim.tv_nsec && c.ctime.tv_sec == st.st_ctim.tv_sec &&
      c.ctime.tv_nsec == st.st_ctim.tv_nsec) {
    c.checkedPath = std::move(path);
    return c.entries;
  }
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    text.resize(64 * 1024);
    ssize_t n = read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    close(fd);
  }
  c.entries = std::make_shared<const Entries>(Parse(text));
  ++c.generation;
  c.loaded = true;
  c.ino = st.st_ino;
  c.size = st.st_size;
  c.mtime = st.st_mtim;
  c.ctime = st.st_ctim;
  c.checkedPath = std::move(path);
  return c.entries;
}

std::vector<std::string> Fields(const std::string& v) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t comma = v.find(',', at);
    out.push_back(Trim(std::string_view(v).substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

unsigned long Generation() {
  Current();
  std::lock_guard<std::mutex> g(C().mu);
  return C().generation;
}

std::vector<std::string> Values(std::string_view section, std::string_view key) {
  std::vector<std::string> out;
  const std::shared_ptr<const Entries> entries = Current();
  for (const Entry& e : *entries)
    if (EqualNoCase(e.section, section) && EqualNoCase(e.key, key)) out.push_back(e.value);
  return out;
}

bool ParseNumber(std::string_view text, DWORD* out) {
  const std::string s = Trim(text);
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  const unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (!end || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

DWORD ErrorFor(std::string_view section, std::string_view key, std::string_view name, std::vector<std::string>* rest) {
  const size_t numbers = rest ? 2 : 1;
  for (const std::string& v : Values(section, key)) {
    // The name is everything before the trailing number fields the key
    // takes, so that a printer name may hold a comma.
    size_t cut = v.size();
    for (size_t i = 0; i < numbers && cut != std::string::npos; ++i)
      cut = cut ? v.rfind(',', cut - 1) : std::string::npos;
    if (cut == std::string::npos) continue;
    const std::vector<std::string> f = Fields(v.substr(cut + 1));
    const std::string first = Trim(std::string_view(v).substr(0, cut));
    DWORD err = 0;
    if (f.size() != numbers || !ParseNumber(f.back(), &err) || err == 0) continue;
    if (first != "*" && !EqualNoCase(first, name)) continue;
    if (rest) rest->assign(f.begin(), f.end() - 1);
    return err;
  }
  return 0;
}

bool Names(std::string_view section, std::string_view key, std::string_view name) {
  for (const std::string& v : Values(section, key))
    if (v == "*" || EqualNoCase(v, name)) return true;
  return false;
}

std::string ModuleKey(std::string_view module) {
  std::string m(module);
  for (char& c : m)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const size_t sep = m.find_last_of("\\/");
  if (sep != std::string::npos) m = m.substr(sep + 1);
  if (m.find('.') == std::string::npos) m += ".dll";
  return m;
}

bool ModuleAbsent(std::string_view moduleFile) {
  const std::string want = ModuleKey(moduleFile);
  for (const std::string& v : Values("modules", "Absent"))
    if (ModuleKey(v) == want) return true;
  return false;
}

bool ExportHidden(std::string_view moduleFile, const char* name) {
  if (!name) return false;
  const std::string want = ModuleKey(moduleFile);
  for (const std::string& v : Values("modules", "Hidden")) {
    const size_t bang = v.find('!');
    if (bang != std::string::npos && ModuleKey(v.substr(0, bang)) == want && Trim(v.substr(bang + 1)) == name)
      return true;
  }
  return false;
}

}  // namespace tl::faults
