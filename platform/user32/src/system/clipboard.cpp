// The clipboard: one per root, a file under the root's state folder that
// every process reads and writes under an exclusive file lock, so a text
// one process sets another reads. It carries text only: CF_TEXT (in the
// ANSI code page) and CF_UNICODETEXT, each made from the other when only one
// was set, at most 1 MiB. The file holds who has the clipboard open (process
// and thread, with the process's start time so a dead opener is ignored),
// its owner window and the text as UTF-16; a damaged file reads as empty.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal/root.h"
#include "internal/ui.h"

namespace tl::ui {

namespace {

constexpr uint32_t kMagic = 0x50424C54;  // "TLBP"
constexpr size_t kMaxText = 1 << 20;     // bytes

struct ClipHeader {
  uint32_t magic;
  int32_t openPid;
  int32_t openTid;
  uint32_t openWindow;  // the window that opened it, the owner after EmptyClipboard
  uint64_t openStart;
  uint32_t owner;
  uint32_t formats;  // bit 0: CF_TEXT set, bit 1: CF_UNICODETEXT set
  uint32_t textUnits;
  uint32_t pad2;
};
static_assert(sizeof(ClipHeader) == 40);

uint64_t StartOf(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  if (!p) return 0;
  // Field 22 is the start time; p is at the end of field 2.
  int field = 2;
  for (; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  return strtoull(p, nullptr, 10);
}

class ClipFile {
 public:
  ClipFile() {
    std::string path = StateDir() + "/clipboard";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) Read();
  }
  ~ClipFile() {
    if (fd_ >= 0) close(fd_);  // also drops the lock
  }
  bool ok() const { return fd_ >= 0; }
  ClipHeader h{};
  std::u16string text;

  bool OpenedByMe() const { return h.openPid == getpid() && h.openTid == static_cast<int32_t>(GetCurrentThreadId()); }
  bool OpenedByLiveOther() const {
    if (!h.openPid || OpenedByMe()) return false;
    return StartOf(h.openPid) == h.openStart && h.openStart != 0;
  }
  bool Write() {
    h.magic = kMagic;
    h.textUnits = static_cast<uint32_t>(text.size());
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    if (ftruncate(fd_, 0) != 0) return false;
    return pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }

 private:
  void Read() {
    struct stat st;
    if (fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(sizeof h)) return;
    ClipHeader r{};
    if (pread(fd_, &r, sizeof r, 0) != sizeof r || r.magic != kMagic || r.textUnits > kMaxText ||
        static_cast<off_t>(sizeof r + r.textUnits * sizeof(char16_t)) != st.st_size)
      return;  // damaged: read as empty and rebuilt at the next write
    std::u16string t(r.textUnits, u'\0');
    if (r.textUnits && pread(fd_, t.data(), r.textUnits * sizeof(char16_t), sizeof r) !=
                           static_cast<ssize_t>(r.textUnits * sizeof(char16_t)))
      return;
    h = r;
    text = std::move(t);
  }
  int fd_ = -1;
};

// Handles GetClipboardData gave out: freed when the clipboard is emptied or
// closed, as the platform frees them.
std::mutex g_mu;
std::vector<HGLOBAL> g_given;

void FreeGiven() {
  std::lock_guard<std::mutex> g(g_mu);
  for (HGLOBAL m : g_given) GlobalFree(m);
  g_given.clear();
}

HGLOBAL Give(const void* data, size_t n) {
  HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, n);
  if (!m) return nullptr;
  void* p = GlobalLock(m);
  memcpy(p, data, n);
  GlobalUnlock(m);
  std::lock_guard<std::mutex> g(g_mu);
  g_given.push_back(m);
  return m;
}

bool Supported(UINT fmt) { return fmt == CF_TEXT || fmt == CF_UNICODETEXT; }

}  // namespace

}  // namespace tl::ui

using namespace tl::ui;

extern "C" {

BOOL WINAPI OpenClipboard(HWND owner) {
  if (owner && !CheckWindow(owner)) return FALSE;
  ClipFile f;
  if (!f.ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (f.OpenedByLiveOther()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  f.h.openPid = getpid();
  f.h.openTid = static_cast<int32_t>(GetCurrentThreadId());
  f.h.openStart = StartOf(getpid());
  f.h.openWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner));
  return f.Write() ? TRUE : FALSE;
}

BOOL WINAPI CloseClipboard(void) {
  ClipFile f;
  if (!f.ok() || !f.OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  f.h.openPid = f.h.openTid = 0;
  f.h.openStart = 0;
  FreeGiven();
  return f.Write() ? TRUE : FALSE;
}

BOOL WINAPI EmptyClipboard(void) {
  ClipFile f;
  if (!f.ok() || !f.OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  f.text.clear();
  f.h.formats = 0;
  f.h.owner = f.h.openWindow;
  FreeGiven();
  return f.Write() ? TRUE : FALSE;
}

HANDLE WINAPI SetClipboardData(UINT fmt, HANDLE mem) {
  if (!Supported(fmt) || !mem) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the clipboard carries text only
    return nullptr;
  }
  ClipFile f;
  if (!f.ok() || !f.OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  SIZE_T size = GlobalSize(mem);
  const void* p = GlobalLock(mem);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::u16string text;
  if (fmt == CF_TEXT) {
    const char* s = static_cast<const char*>(p);
    size_t n = strnlen(s, size);
    if (n > kMaxText) n = kMaxText;
    text = FromAnsi(s, static_cast<int>(n));
  } else {
    const char16_t* s = static_cast<const char16_t*>(p);
    size_t units = size / sizeof(char16_t), n = 0;
    while (n < units && s[n]) ++n;
    text.assign(s, std::min(n, kMaxText / sizeof(char16_t)));
  }
  GlobalUnlock(mem);
  f.text = text;
  f.h.formats = fmt == CF_TEXT ? 1 : 2;
  if (!f.Write()) {
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  GlobalFree(mem);  // the clipboard owns the data now
  char fields[64];
  snprintf(fields, sizeof fields, "format=%u length=%zu", fmt, text.size());
  TlUiJournal("clipboard-set", fields);
  return mem;
}

HANDLE WINAPI GetClipboardData(UINT fmt) {
  ClipFile f;
  if (!f.ok() || !f.OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!Supported(fmt) || !f.h.formats) {
    SetLastError(Supported(fmt) ? 0 : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (fmt == CF_TEXT) {
    std::string a = ToAnsi(f.text);
    return Give(a.c_str(), a.size() + 1);
  }
  return Give(f.text.c_str(), (f.text.size() + 1) * sizeof(char16_t));
}

BOOL WINAPI IsClipboardFormatAvailable(UINT fmt) {
  ClipFile f;
  return f.ok() && Supported(fmt) && f.h.formats ? TRUE : FALSE;
}

int WINAPI CountClipboardFormats(void) {
  ClipFile f;
  return f.ok() && f.h.formats ? 2 : 0;
}

HWND WINAPI GetClipboardOwner(void) {
  ClipFile f;
  if (!f.ok() || !f.h.owner) return nullptr;
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(f.h.owner));
  return IsWindow(h) ? h : nullptr;
}

}  // extern "C"
