// Counting the program's own state-changing calls, for kill points and the
// change log (see internal/changes.h). The log line is written before the
// call runs, and the kill comes before the log line: a process killed at
// call n has logged exactly n - 1 calls, each of which ran whole.
#include "internal/changes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

namespace tl {

namespace {

thread_local int t_depth = 0;
std::atomic<long> g_counted{0};
std::atomic<bool> g_system{false};

struct Settings {
  long killAt = 0;
  std::string log;
};

const Settings& S() {
  static const Settings* s = [] {
    auto* v = new Settings;
    if (const char* k = getenv("TESSALINE_KILL_AT")) {
      char* end = nullptr;
      errno = 0;
      long n = strtol(k, &end, 10);
      if (errno == 0 && end != k && *end == '\0' && n > 0) v->killAt = n;
    }
    if (const char* l = getenv("TESSALINE_CHANGE_LOG"); l && *l) v->log = l;
    return v;
  }();
  return *s;
}

// A target as one line of the log: control characters as '?', at most 1024 bytes.
std::string LogText(std::string_view t) {
  std::string s(t.substr(0, 1024));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return s.empty() ? "-" : s;
}

void Count(const char* call, std::string_view target) {
  const Settings& s = S();
  const long n = ++g_counted;
  if (s.killAt && n == s.killAt) kill(getpid(), SIGKILL);
  if (s.log.empty()) return;
  const std::string line = std::to_string(n) + " " + call + " " + LogText(target) + "\n";
  int fd = open(s.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t w;
  do {
    w = write(fd, line.data(), line.size());  // one append: lines of two threads never mix
  } while (w < 0 && errno == EINTR);
  close(fd);
}

}  // namespace

ChangeCall::ChangeCall(const char* call, std::string_view target) : outermost_(t_depth == 0) {
  ++t_depth;
  if (outermost_) Count(call, target);
}

ChangeCall::~ChangeCall() { --t_depth; }

LayerCall::LayerCall() { ++t_depth; }
LayerCall::~LayerCall() { --t_depth; }

int LayerDepth() { return t_depth; }

void ActAsSystem() { g_system = true; }

bool ActsAsSystem(int depthOfOwnCall) { return g_system || t_depth > depthOfOwnCall; }

bool ChangeLogOn() { return !S().log.empty(); }

long ChangesCounted() { return g_counted; }

}  // namespace tl

TL_EXPORT void WINAPI TlActAsSystem(void) { tl::ActAsSystem(); }
