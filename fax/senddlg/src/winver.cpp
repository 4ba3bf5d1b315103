// The two version tests over one query, each with its own cache.
#include "winver.h"

#include <atomic>

namespace {

BOOL WINAPI DefaultQuery(OSVERSIONINFOA* info) { return GetVersionExA(info); }

std::atomic<WinVersionQuery> g_query{nullptr};

// 0 not known yet, 1 false, 2 true.
std::atomic<int> g_nt5{0};
std::atomic<int> g_xp{0};

// The structure is cleared and given its size first, because GetVersionExA refuses one whose size
// field is not set.
bool Query(OSVERSIONINFOA* info) {
  *info = {};
  info->dwOSVersionInfoSize = sizeof *info;
  WinVersionQuery q = g_query.load();
  return q ? q(info) != FALSE : DefaultQuery(info) != FALSE;
}

// Takes no lock: two threads that both find 0 each run the query and store what they got, which
// agrees as long as the query does.
BOOL Cached(std::atomic<int>* cache, bool (*test)(const OSVERSIONINFOA&)) {
  int known = cache->load();
  if (known) return known == 2;
  OSVERSIONINFOA info;
  if (!Query(&info)) return FALSE;
  bool yes = test(info);
  cache->store(yes ? 2 : 1);
  return yes;
}

}  // namespace

BOOL IsWinNT5() {
  return Cached(
      &g_nt5, [](const OSVERSIONINFOA& v) { return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5; });
}

BOOL IsWinXPOrNewer() {
  return Cached(&g_xp, [](const OSVERSIONINFOA& v) {
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion >= 5 && v.dwMinorVersion != 0;
  });
}

// The query is replaced before the caches go back to 0, so a test that starts after the reset asks
// the new one.
void SetWinVersionQuery(WinVersionQuery query) {
  g_query.store(query);
  g_nt5.store(0);
  g_xp.store(0);
}
