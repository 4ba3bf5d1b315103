// Field splitting, registry key tests, message pumping, the work
// allocations and the trace. The trace and the leak report go to the debug
// output (kernel32 writes it to standard error when TESSALINE_DEBUG is set).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "setupcommon.h"

// Splits field text, tests registry keys for content, pumps window messages, hands out work memory
// and writes the debug trace. Tracked blocks live in one list behind a lock: TrackedAlloc appends
// a record, TrackedFree takes it out again, and ReportLeaks prints whatever remains, so it belongs
// after the last TrackedFree. WorkAlloc and WorkFree leave that list alone. OpenRegKey reports its
// failures through TraceError.
int SplitFields(const char* text, char separator, std::vector<std::string>* list, SetupVariant variant) {
  if (!list) return 0;
  if (!text) text = "";
  const char* start = text;
  for (;;) {
    const char* end = strchr(start, separator);
    if (!end) {
      list->emplace_back(start);  // the last piece, empty after a trailing separator too
      return 1;
    }
    // Only the uninstaller keeps empty pieces between separators: "a;;b" cut at ";" gives it "a",
    // "", "b", but the pre-installer "a", "b". Both keep an empty last piece, so "a;" gives "a",
    // "" to either.
    if (end != start || variant == SetupVariant::kUninstaller) list->emplace_back(start, end);
    start = end + 1;
  }
}

namespace {

int KeyHas(HKEY root, const char* subkey, bool subkeys) {
  HKEY key = nullptr;
  // A null subkey opens root itself. A key that cannot be opened or queried answers 0 just like an
  // empty one, so 0 does not prove the key empty.
  if (RegOpenKeyExA(root, subkey ? subkey : "", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD keys = 0, values = 0;
  const LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                                   nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return 0;
  return (subkeys ? keys : values) > 0 ? 1 : 0;
}

}  // namespace

int HasSubkeys(HKEY root, const char* subkey) { return KeyHas(root, subkey, true); }
int HasValues(HKEY root, const char* subkey) { return KeyHas(root, subkey, false); }

// Leaves *key null on failure, so CloseRegKey may be called on it whatever the result.
LONG OpenRegKey(HKEY root, const char* subkey, REGSAM access, HKEY* key, const char* module, int line) {
  *key = nullptr;
  const LONG rc = RegOpenKeyExA(root, subkey, 0, access, key);
  if (rc != ERROR_SUCCESS) {
    char label[400];
    snprintf(label, sizeof label, "RegOpenKeyEx %s(%d)", module ? module : "", line);
    TraceError(label, static_cast<DWORD>(rc));
    *key = nullptr;
  }
  return rc;
}

void CloseRegKey(HKEY* key) {
  if (key && *key) {
    RegCloseKey(*key);
    *key = nullptr;
  }
}

void PumpOneMessage() {
  MSG msg;
  // PeekMessageA returns at once when the queue is empty, so a long loop can call this at each
  // step without stalling.
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

namespace {

// Lives in a heap block of its own beside the tracked one. The module name is copied, cut to 259
// characters.
struct AllocRecord {
  char module[260];
  int line;
  void* block;
  AllocRecord* next;
};

// One list for the process, in allocation order. The programs have one
// thread; the lock keeps the list whole for a test that is not.
std::mutex g_allocMu;
AllocRecord* g_allocHead = nullptr;

}  // namespace

void* TrackedAlloc(size_t bytes, const char* module, int line) {
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
  if (!block) return nullptr;
  auto* rec = static_cast<AllocRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(AllocRecord)));
  if (!rec) {
    // No record, no block: the caller sees an allocation that failed.
    HeapFree(GetProcessHeap(), 0, block);
    return nullptr;
  }
  snprintf(rec->module, sizeof rec->module, "%s", module ? module : "");
  rec->line = line;
  rec->block = block;
  std::lock_guard<std::mutex> lock(g_allocMu);
  AllocRecord** tail = &g_allocHead;
  while (*tail) tail = &(*tail)->next;
  *tail = rec;
  return block;
}

int TrackedFree(void* block) {
  if (!block) return 0;
  AllocRecord* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_allocMu);
    for (AllocRecord** p = &g_allocHead; *p; p = &(*p)->next)
      if ((*p)->block == block) {
        found = *p;
        *p = found->next;
        break;
      }
  }
  // The record is already unlinked, so both blocks are freed outside the lock. A block without a
  // record is freed all the same, and 1 says only that block was not null.
  if (found) HeapFree(GetProcessHeap(), 0, found);
  HeapFree(GetProcessHeap(), 0, block);
  return 1;
}

size_t TrackedCount() {
  std::lock_guard<std::mutex> lock(g_allocMu);
  size_t n = 0;
  for (AllocRecord* r = g_allocHead; r; r = r->next) ++n;
  return n;
}

// Only reads the list; the blocks and their records stay allocated.
void ReportLeaks() {
  std::lock_guard<std::mutex> lock(g_allocMu);
  for (AllocRecord* r = g_allocHead; r; r = r->next) {
    char text[1024];
    snprintf(text, sizeof text, "File: %s(%d)   MemoryBlock: 0x%lx   is not freed.\n", r->module, r->line,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->block)));
    OutputDebugStringA(text);
  }
}

void* WorkAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void WorkFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

void TraceError(const char* label, DWORD error) {
  // An error without a system text still leaves its number in the trace.
  char message[512] = "";
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, LANG_USER_DEFAULT,
                      message, sizeof message, nullptr))
    message[0] = '\0';
  message[sizeof message - 1] = '\0';
  char text[1024];
  snprintf(text, sizeof text, "%s: %lu %s\n", label ? label : "", static_cast<unsigned long>(error), message);
  OutputDebugStringA(text);
}
