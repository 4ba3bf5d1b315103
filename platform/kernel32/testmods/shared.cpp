// A module with a shared data section: a word every process of the root that
// has the module loaded sees, and one beside it that the tests leave alone.
#include <atomic>

#include "win/exports.h"
#include "windows.h"

namespace {
struct SharedWords {
  std::atomic<LONG> word;
  LONG untouched[3];
};
TL_SHARED_SECTION(SharedWords, g_shared, ".TLSHARE");
}  // namespace

TL_EXPORT LONG WINAPI SharedGet(void) { return g_shared->word.load(); }
TL_EXPORT void WINAPI SharedSet(LONG v) { g_shared->word.store(v); }
TL_EXPORT LONG WINAPI SharedUntouched(void) {
  return g_shared->untouched[0] | g_shared->untouched[1] | g_shared->untouched[2];
}
TL_EXPORT void* WINAPI SharedAddress(void) { return g_shared.Address(); }

TL_ORDINAL_TABLE(TL_ORDINAL(1, SharedGet), TL_ORDINAL(2, SharedSet), TL_ORDINAL(3, SharedUntouched),
                 TL_ORDINAL(4, SharedAddress), TL_ORDINAL_DATA(5, "SharedWord", &g_shared.Address()->word));
