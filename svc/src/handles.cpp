// Process-wide table of 32-bit handle numbers for 32-bit parameters.
#include <windows.h>

#include <mutex>

#include "internal.h"
#include "zysrvc.h"

namespace {

struct Slot {
  DWORD handle;  // 0: free
  DWORD param;
};
static_assert(sizeof(Slot) == 8);

struct HandleTable {
  WORD useCount = 0;
  Slot* slots = nullptr;
  WORD slotCount = 0;
  WORD usedCount = 0;
  DWORD lastHandle = 0;
  HANDLE mutex = nullptr;
};

// The table fields are only touched under `lifecycle` (creation and shutdown)
// or under the table's mutex (every use of the slots).
std::mutex lifecycle;
HandleTable table;

constexpr DWORD kTableLimit = 65536;

// Runs fn on the live table under its mutex; false when there is no table.
template <class Fn>
bool WithTable(Fn fn) {
  std::lock_guard<std::mutex> lc(lifecycle);
  if (!table.slots || !table.mutex) return false;
  if (zysrvc::WaitStatus(table.mutex, INFINITE) != ZYSRVC_OK) return false;
  fn(table);
  ReleaseMutex(table.mutex);
  return true;
}

Slot* SlotOf(HandleTable& t, DWORD handle) {
  if (handle == 0) return nullptr;  // 0 marks a free slot, never a handle
  Slot* s = &t.slots[(handle - 1) % t.slotCount];
  return s->handle == handle ? s : nullptr;
}

}  // namespace

TL_EXPORT WORD WINAPI ZySrvcInitializeHandleFuncs(WORD flag) {
  std::lock_guard<std::mutex> lc(lifecycle);
  if (table.useCount++ != 0) return 1;
  // A non-zero flag asks for the largest table below the limit.
  DWORD count = flag == 0 ? 4096 : kTableLimit / sizeof(Slot);
  while (count * sizeof(Slot) >= kTableLimit) count /= 2;
  table.slots = static_cast<Slot*>(ZySrvcMemAlloc(0, count * sizeof(Slot)));
  if (!table.slots) return 0;
  table.slotCount = static_cast<WORD>(count);
  table.usedCount = 0;
  table.lastHandle = 0;
  table.mutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (!table.mutex) {
    ZySrvcMemFree(table.slots);
    table.slots = nullptr;
    return 0;
  }
  return 1;
}

TL_EXPORT void WINAPI ZySrvcShutdownHandleFuncs(void) {
  std::lock_guard<std::mutex> lc(lifecycle);
  if (table.useCount == 0 || --table.useCount != 0) return;
  if (table.slots) ZySrvcMemFree(table.slots);
  if (table.mutex) CloseHandle(table.mutex);
  table = HandleTable{};
}

TL_EXPORT DWORD WINAPI ZySrvcNewHandle(DWORD param) {
  DWORD result = 0;
  WithTable([&](HandleTable& t) {
    if (t.usedCount >= t.slotCount) return;
    ++t.usedCount;
    DWORD candidate = t.lastHandle;
    do {
      candidate = candidate + 1 >= 0xFFFFFFFFu ? 1 : candidate + 1;
    } while (t.slots[(candidate - 1) % t.slotCount].handle != 0);
    t.slots[(candidate - 1) % t.slotCount] = Slot{candidate, param};
    t.lastHandle = candidate;
    result = candidate;
  });
  return result;
}

TL_EXPORT DWORD WINAPI ZySrvcCheckHandle(DWORD handle) {
  DWORD result = 0;
  WithTable([&](HandleTable& t) {
    if (Slot* s = SlotOf(t, handle)) result = s->param;
  });
  return result;
}

TL_EXPORT DWORD WINAPI ZySrvcDeleteHandle(DWORD handle) {
  DWORD result = 0;
  WithTable([&](HandleTable& t) {
    if (Slot* s = SlotOf(t, handle)) {
      result = s->param;
      *s = Slot{0, 0};
      --t.usedCount;
    }
  });
  return result;
}

TL_EXPORT DWORD WINAPI ZySrvcGetHandleByParam(DWORD param) {
  DWORD result = 0;
  WithTable([&](HandleTable& t) {
    for (WORD i = 0; i < t.slotCount; ++i) {
      if (t.slots[i].handle != 0 && t.slots[i].param == param) {
        result = t.slots[i].handle;
        return;
      }
    }
  });
  return result;
}
