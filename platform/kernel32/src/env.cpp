// Environment variables with Windows semantics: names compare without case,
// lengths are reported as the Win32 calls do.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal/process.h"
#include "windows.h"

extern char** environ;

namespace tl {
namespace {

std::mutex& EnvMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// The value of a variable (case-insensitive name); false when unset.
bool FindLocked(const char* name, std::string* value) {
  size_t len = strlen(name);
  for (char** e = environ; e && *e; ++e) {
    // The '=' test keeps PATH from matching PATHEXT=. Reading (*e)[len] stays in bounds because
    // the entry has just matched len characters.
    if (strncasecmp(*e, name, len) == 0 && (*e)[len] == '=') {
      *value = *e + len + 1;
      return true;
    }
  }
  return false;
}

bool ValidName(const char* name) { return name && *name && !strchr(name, '='); }

}  // namespace

// Returns copies, so the caller can use them after the lock is released and the environment
// changes.
std::vector<std::string> EnvironmentSnapshot() {
  std::lock_guard<std::mutex> g(EnvMu());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace tl

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size) {
  if (!tl::ValidName(name)) {
    SetLastError(name && *name ? ERROR_ENVVAR_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string v;
  {
    std::lock_guard<std::mutex> g(tl::EnvMu());
    if (!tl::FindLocked(name, &v)) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
  }
  // The size asked for counts the terminator, the length returned on success does not. For the
  // value "abc" a size of 3 returns 4 and copies nothing; a size of 4 copies four bytes and
  // returns 3.
  if (!buf || size <= v.size()) return static_cast<DWORD>(v.size() + 1);
  memcpy(buf, v.c_str(), v.size() + 1);
  // An empty value also returns 0, so the cleared error is what tells it from an unset variable.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(v.size());
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!tl::ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(tl::EnvMu());
  // Drop every spelling of the name, then set the caller's.
  size_t len = strlen(name);
  // unsetenv moves the entries of environ, so the scan starts over after each removal. It also
  // matches case exactly, hence the name is copied as the entry spells it.
  for (bool again = true; again;) {
    again = false;
    for (char** e = environ; e && *e; ++e) {
      if (strncasecmp(*e, name, len) == 0 && (*e)[len] == '=') {
        std::string exact(*e, len);
        unsetenv(exact.c_str());
        again = true;
        break;
      }
    }
  }
  // A null value stops after the removal, and succeeds even if the variable was not set.
  if (value && setenv(name, value, 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
  if (!src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  {
    std::lock_guard<std::mutex> g(tl::EnvMu());
    for (const char* p = src; *p;) {
      const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
      // An empty pair, "%%", names nothing and is copied as it stands.
      if (close && close > p + 1) {
        std::string name(p + 1, close);
        std::string v;
        if (tl::FindLocked(name.c_str(), &v)) {
          out += v;
          p = close + 1;
          continue;
        }
        // An unknown name stays as written; its closing '%' may open the next.
        out.append(p, close);
        // With X unset and PATH=/bin, "%X%PATH%" first yields "%X"; the second '%' then opens
        // PATH, giving "%X/bin".
        p = close;
        continue;
      }
      out += *p++;
    }
  }
  if (out.size() + 1 > 0xFFFFFFFFull) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD need = static_cast<DWORD>(out.size() + 1);
  // A buffer that is too small is left untouched. The return value is the needed size with the
  // terminator in either case.
  if (dst && size >= need) memcpy(dst, out.c_str(), need);
  return need;
}

LPSTR WINAPI GetEnvironmentStringsA(void) {
  std::vector<std::string> all = tl::EnvironmentSnapshot();
  // The extra byte is the empty string that ends the block: "A=1" and "B=2" need 4 + 4 + 1 = 9
  // bytes.
  size_t total = 1;
  for (auto& e : all) total += e.size() + 1;
  char* block = static_cast<char*>(malloc(total));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  char* p = block;
  for (auto& e : all) {
    memcpy(p, e.c_str(), e.size() + 1);
    p += e.size() + 1;
  }
  *p = '\0';
  return block;
}

// The block must come from GetEnvironmentStringsA, which allocates it with malloc.
BOOL WINAPI FreeEnvironmentStringsA(LPSTR block) {
  free(block);
  return TRUE;
}

}  // extern "C"
