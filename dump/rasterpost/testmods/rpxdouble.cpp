// The model database double (see rpxdouble.h).
#include "rpxdouble.h"

#include <cstring>
#include <map>
#include <utility>

#include "win/types.h"

namespace {

// Answers queries from a script, or passes them on, and keeps a log. Both exported access
// functions run through one helper, which logs the query before it looks for a scripted answer, so
// forwarded and unanswered queries are logged too. Script and log are module-wide and last until
// the next reset, so a test resets first, then scripts, then reads the log.
HMODULE g_forward = nullptr;
std::map<std::pair<bool, uint32_t>, RpxDoubleAnswer> g_answers;
std::vector<RpxDoubleCall> g_calls;

RpxResult Answer(bool drv, uint32_t id, const RpxQueryContext* c, uint32_t size, void* buffer, uint32_t* needed) {
  RpxDoubleCall call{drv, id, size, c ? *c : RpxQueryContext{}, {}};
  // The logged context keeps only the caller's pointer, so the values themselves are copied for
  // reading after the call.
  if (c && c->settings) call.settings.assign(c->settings, c->settings + c->settingsCount);
  g_calls.push_back(call);
  auto it = g_answers.find({drv, id});
  if (it == g_answers.end()) {
    if (!g_forward) return kRpxNoAnswer;
    auto fn = reinterpret_cast<RpxAccessFn>(
        GetProcAddress(g_forward, drv ? "RPX_AccessDrvDataBase" : "RPX_AccessRootDataBase"));
    return fn ? fn(id, c, size, buffer, needed) : kRpxNoAnswer;
  }
  const RpxDoubleAnswer& a = it->second;
  if (needed) *needed = a.needed;
  if (!buffer) return a.first;
  // Copies the smaller of the two sizes, so a scripted size that differs from the bytes overruns
  // neither side.
  memcpy(buffer, a.bytes.data(), std::min<size_t>(size, a.bytes.size()));
  return a.second;
}

}  // namespace

TL_EXPORT RpxResult WINAPI RPX_AccessRootDataBase(uint32_t id, const RpxQueryContext* c, uint32_t size, void* buffer,
                                                  uint32_t* needed) {
  return Answer(false, id, c, size, buffer, needed);
}

TL_EXPORT RpxResult WINAPI RPX_AccessDrvDataBase(uint32_t id, const RpxQueryContext* c, uint32_t size, void* buffer,
                                                 uint32_t* needed) {
  return Answer(true, id, c, size, buffer, needed);
}

TL_EXPORT void RpxDoubleSet(const RpxDoubleAnswer* a) { g_answers[{a->drv, a->id}] = *a; }

TL_EXPORT void RpxDoubleReset(HMODULE forward) {
  g_forward = forward;
  g_answers.clear();
  g_calls.clear();
}

TL_EXPORT const std::vector<RpxDoubleCall>* RpxDoubleCalls() { return &g_calls; }
