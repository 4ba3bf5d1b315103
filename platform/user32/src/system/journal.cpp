// The root's UI journal: one UTF-8 line per event, appended whole by every
// process of the root (a single write under an exclusive file lock), so
// lines of several processes never interleave.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/clock.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "internal/ui.h"

namespace tl::ui {

namespace {

// Builds one text line per UI event and appends it to the file named by TESSALINE_UI_JOURNAL, or
// else to ui/journal.txt under the root, whose directory is made first. JournalWindow copies a
// window's details, formats them through Quote and hands them to TlUiJournal, which puts time,
// process id and program name in front. Nothing stays open between calls: the path is worked out
// and the file opened, locked, written and closed anew for each line.
std::string JournalPath() {
  const char* env = getenv("TESSALINE_UI_JOURNAL");
  if (env && *env) return env;
  MakeHostDirs(RootDir() + "/ui");
  return RootDir() + "/ui/journal.txt";
}

std::string ProgramName() {
  char buf[64] = {};
  FILE* f = fopen("/proc/self/comm", "r");
  if (f) {
    if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
    fclose(f);
  }
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "?" : s;
}

}  // namespace

// Works byte by byte on the UTF-8 form, where bytes of longer sequences are never ASCII and so
// pass unchanged; a"b becomes "a\"b".
std::string Quote(const std::u16string& s) {
  std::string u;
  Utf16ToUtf8(s, &u);
  std::string out = "\"";
  for (char c : u) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

void JournalWindow(const char* event, HWND h) {
  std::u16string cls, title;
  uint32_t templ = 0;
  {
    // The texts are copied out so that this lock is released before TlUiJournal waits for the file
    // lock.
    SharedLock lock;
    SharedWnd* e = LiveEntryLocked(h);
    if (!e) return;
    cls = FieldText(e->cls);
    title = FieldText(e->title);
    templ = e->templateId;
  }
  char hw[32];
  snprintf(hw, sizeof hw, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
  std::string f = std::string("hwnd=") + hw + " class=" + Quote(cls) + " title=" + Quote(title);
  if (templ) f += " template=" + std::to_string(templ);
  TlUiJournal(event, f.c_str());
}

}  // namespace tl::ui

extern "C" BOOL WINAPI TlUiJournal(const char* event, const char* fields) {
  if (!event || !*event) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Read once per process; a later change of the process name is not seen.
  static const std::string program = tl::ui::ProgramName();
  std::string line = std::to_string(tl::NowMs()) + " " + std::to_string(getpid()) + " " + program + " " + event;
  if (fields && *fields) line += std::string(" ") + fields;
  // Runs before the final newline is added, so an event fills exactly one line.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  int fd = open(tl::ui::JournalPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  ssize_t n = write(fd, line.data(), line.size());
  flock(fd, LOCK_UN);
  close(fd);
  return n == static_cast<ssize_t>(line.size()) ? TRUE : FALSE;
}
