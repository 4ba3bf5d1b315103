// The test switches of the stand-in, read from the [Wab32] section of the
// root's <root>/.tessaline/system.ini at every WABOpen (which also restarts
// their counts), and the journal of calls, <root>/.tessaline/journal/wab32.log.
// The keys are listed in the README beside the code.
#include <stdarg.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "internal.h"
#include "internal/root.h"

namespace wab {
namespace {

// The full switches with their running counts, all guarded by mu. LoadSwitches replaces the
// switches and zeroes the counts in one locked step, so a count always belongs to the settings it
// is compared with. The atomics below mirror some of the switches for callers that must not take
// the lock.
struct State {
  std::mutex mu;
  Switches sw;
  ULONG methodCalls = 0;
  ULONG rows = 0;
};

std::atomic<State*> g_state{nullptr};

// Makes the state on first use without a lock. If two threads race, one exchange succeeds; the
// loser deletes its own copy and takes the winner's, which the failed exchange has loaded into s.
State& S() {
  State* s = g_state.load(std::memory_order_acquire);
  if (!s) {
    State* made = new State;
    if (g_state.compare_exchange_strong(s, made))
      s = made;
    else
      delete made;
  }
  return *s;
}

// The switches read on hot paths (every block, every identifier and value),
// without the lock.
std::atomic<ULONG> g_failAllocAt{0}, g_wrongTypeTag{0};
// -1 means that identifiers are handed out whole; 0 or 1 is the length they are cut to.
std::atomic<int> g_shortIds{-1};
std::atomic<bool> g_hideDefCreateMailUser{false}, g_journal{false}, g_failMethod{false}, g_crash{false};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Strips "\r" as well, so a file with Windows line ends reads the same; it is opened in binary
// mode.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The keys of [Wab32], lower-cased.
std::map<std::string, std::string> ReadSection() {
  std::map<std::string, std::string> keys;
  std::ifstream f(tl::StateDir() + "/system.ini", std::ios::binary);
  if (!f) return keys;
  std::string line;
  bool in = false;
  size_t lines = 0;
  while (std::getline(f, line) && ++lines < 10000) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      in = Lower(line) == "[wab32]";
      continue;
    }
    if (!in) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" splits the line, so a value may contain more of them. When a key is
    // repeated, the last one counts.
    keys[Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
  return keys;
}

// Base 0 lets the file use decimal, 0x hexadecimal or a leading 0 for octal: "0x10" is 16 and
// "010" is 8. Text with anything left over, such as "12x", counts as 0.
ULONG Number(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 0);
  return end && *end == 0 ? static_cast<ULONG>(v) : 0;
}

}  // namespace

// The next S() starts again from default switches, but the atomics keep their last values. No
// other thread may still be using the state at this point.
void ReleaseSwitches() { delete g_state.exchange(nullptr); }

void LoadSwitches() {
  std::map<std::string, std::string> k = ReadSection();
  Switches sw;
  // Indexing the map yields an empty string for an absent key, which Number turns into 0. The keys
  // tested with count keep their default from Switches instead.
  sw.failAllocAt = Number(k["failallocat"]);
  sw.failMethod = k["failmethod"];
  if (k.count("failresult")) sw.failResult = static_cast<HRESULT>(Number(k["failresult"]));
  if (k.count("failcall")) sw.failCall = Number(k["failcall"]);
  if (k.count("shortids")) {
    ULONG n = Number(k["shortids"]);
    sw.shortIds = n <= 1 ? static_cast<int>(n) : -1;
  }
  sw.wrongTypeTag = Number(k["wrongtypetag"]);
  sw.hideDefCreateMailUser = Number(k["hidedefcreatemailuser"]) != 0;
  sw.crashAfterRows = Number(k["crashafterrows"]);
  sw.journal = Number(k["journal"]) != 0;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.sw = sw;
  s.methodCalls = 0;
  s.rows = 0;
  g_failAllocAt = sw.failAllocAt;
  g_wrongTypeTag = sw.wrongTypeTag;
  g_shortIds = sw.shortIds;
  g_hideDefCreateMailUser = sw.hideDefCreateMailUser;
  g_journal = sw.journal;
  g_failMethod = !sw.failMethod.empty();
  g_crash = sw.crashAfterRows != 0;
  ResetAllocationCount();
}

Switches CurrentSwitches() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().sw;
}

ULONG SwitchFailAllocAt() { return g_failAllocAt; }
ULONG SwitchWrongTypeTag() { return g_wrongTypeTag; }
int SwitchShortIds() { return g_shortIds; }
bool SwitchHideDefCreateMailUser() { return g_hideDefCreateMailUser; }

// Counts only calls of the named method, compared without regard to case, and fires on one of
// them: with failCall 3 the first two pass, the third gets failResult, and later ones pass again.
// hr is written only when the answer is true.
bool InjectedFailure(const char* method, HRESULT* hr) {
  if (!g_failMethod) return false;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.sw.failMethod.empty() || strcasecmp(s.sw.failMethod.c_str(), method) != 0) return false;
  if (++s.methodCalls != s.sw.failCall) return false;
  *hr = s.sw.failResult;
  return true;
}

// With crashAfterRows 5 the process ends inside the fifth call. _exit runs no destructors or exit
// handlers, so nothing gets a chance to tidy up.
void RowWritten() {
  if (!g_crash) return;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.sw.crashAfterRows && ++s.rows >= s.sw.crashAfterRows) _exit(3);  // a crash: nothing is committed
}

// Takes the state's lock, which is not recursive, so it must not be called while that lock is
// held. InjectedFailure has let go of it by the time WAB_FAIL_POINT writes its line. A line longer
// than 2047 bytes is cut.
void Journal(const char* format, ...) {
  if (!g_journal) return;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // Asked again under the lock, because g_journal can still be true after ReleaseSwitches while
  // the new state has the journal off.
  if (!s.sw.journal) return;
  char text[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Opened for each line, so a root emptied between tests starts a new file.
  tl::MakeHostDirs(tl::StateDir() + "/journal");
  FILE* f = fopen((tl::StateDir() + "/journal/wab32.log").c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", text);
  fclose(f);
}

// Gives two digits per byte for at most 64 bytes, with "..." when there were more. 0A FF becomes
// "0aff", and no bytes give "-", so a journal field is not left blank.
std::string Hex(const void* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const BYTE* b = static_cast<const BYTE*>(bytes);
  for (size_t i = 0; b && i < n && i < 64; ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  if (n > 64) out += "...";
  return out.empty() ? "-" : out;
}

}  // namespace wab
