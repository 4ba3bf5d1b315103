// Device-event bytes through the event thread of a scanner device object on
// the event path, its command set replaced by a double: the first 16 bytes
// are in the buffer when the thread makes its first pass, the next 16 come as
// a device event. Nothing may crash, and only what the bytes name is done: a
// clock command for byte 5 bit 0x08, a status query for byte 6 bit 0x08 (and
// on the first pass), a mailslot record for byte 7 bit 0x10, nothing at all
// after "OFFLINE".
#include <cstdlib>
#include <cstring>
#include <string>

#include "mfd_internal.h"
#include "scan.h"

namespace {

struct Counts {
  std::atomic<int> opens{0}, closes{0}, statuses{0}, clocks{0}, records{0}, passes{0};
  HANDLE event = nullptr;
  BYTE* buffer = nullptr;
  BYTE first[16] = {};
};
Counts* g = nullptr;
ORBEX_HANDLE const kSession = reinterpret_cast<ORBEX_HANDLE>(0x5E55);

WORD WINAPI Open(LPCSTR, WORD* type, LPSTR, ORBEX_HANDLE* h, DWORD*) {
  ++g->opens;
  *type = DEVICE_QD250;
  *h = kSession;
  return 0;
}
WORD WINAPI Close(ORBEX_HANDLE) {
  ++g->closes;
  return 0;
}
WORD WINAPI Partition(ORBEX_HANDLE, BYTE, DWORD) { return 0; }
WORD WINAPI Status(ORBEX_HANDLE, BYTE*, BYTE* feeder, WORD*, BYTE*, WORD*) {
  ++g->statuses;
  if (feeder) *feeder = 0;
  return 0;
}
WORD WINAPI Image(ORBEX_HANDLE, BYTE, BYTE*, WORD, BYTE* st, WORD* n, WORD) {
  *st = 0x30;
  *n = 0;
  return 0;
}
WORD WINAPI Stop(ORBEX_HANDLE, BYTE, BYTE, WORD) { return 0; }
WORD WINAPI Scan(ORBEX_HANDLE, BYTE) { return 0; }
WORD WINAPI Unit(ORBEX_HANDLE, BYTE, BYTE, BYTE, WORD) { return 0; }
WORD WINAPI Window(ORBEX_HANDLE, BYTE*) { return 0; }
WORD WINAPI Register(ZYTRANS_EVENT_HANDLE* ev, HANDLE event, WORD, LPVOID buffer, LPCSTR, LPCSTR, DWORD*) {
  g->event = event;
  g->buffer = static_cast<BYTE*>(buffer);
  // An event the device had waiting: written, then signalled.
  memcpy(buffer, g->first, 16);
  SetEvent(event);
  *ev = reinterpret_cast<ZYTRANS_EVENT_HANDLE>(0xE7);
  return 0;
}
WORD WINAPI Unregister(ZYTRANS_EVENT_HANDLE, LPCSTR) { return 0; }
WORD WINAPI Clock(ORBEX_HANDLE, LPCSTR text) {
  if (!text || strlen(text) != 14) abort();
  ++g->clocks;
  return 0;
}

const mfd::OrbexCalls kCalls = {&Open, &Close, &Partition, &Status,   &Image,      &Stop,
                                &Scan, &Unit,  &Window,    &Register, &Unregister, &Clock};

void Hook(const char* text) {
  if (!g) return;
  if (strncmp(text, "ScanEvent MailSlot CreateName=", 30) == 0) ++g->records;
  if (strcmp(text, "EventStatus Thread..WaitForMultipleObjects...\n") == 0) ++g->passes;
}

bool Offline(const BYTE* b) { return memcmp(b, "OFFLINE", 7) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 32) return 0;
  static const int init = [] {
    setenv("TESSALINE_TIME_SCALE", "100", 0);
    mfd::SetOrbexCalls(&kCalls);
    mfd::SetTraceHook(&Hook);
    return 0;
  }();
  (void)init;
  Counts counts;
  g = &counts;
  memcpy(counts.first, data, 16);
  const BYTE* second = data + 16;
  mfd::g_ScanJobPath.store(false);
  mfd::g_XpFlag.store(false);
  if (!mfd::CreateTables()) abort();
  {
    mfd::MfdScan o;
    WORD type = 0;
    char model[128] = "NS RK5";
    DWORD flag = 0;
    WORD r = o.OpenDev("USB001", &type, model, &flag, DEVFUNC_SCAN);
    if (Offline(counts.first)) {
      if (r != MFDERR_OUT_OF_MEMORY || counts.statuses || counts.clocks || counts.records) abort();
    } else {
      if (r != 0) abort();
      if (counts.statuses != 1 || counts.clocks != ((data[5] & 8) ? 1 : 0) ||
          counts.records != ((data[7] & 0x10) ? 1 : 0))
        abort();
      // The thread is at its wait before the next event comes.
      for (int i = 0; i < 200000 && counts.passes == 0; ++i) Sleep(1);
      int statuses = counts.statuses, clocks = counts.clocks, records = counts.records;
      int passes = counts.passes;
      memcpy(counts.buffer, second, 16);
      SetEvent(counts.event);
      // Back at its wait, or ended for good.
      for (int i = 0; i < 200000 && counts.passes == passes && o.Event() && o.Event()->Running(); ++i) Sleep(1);
      if (Offline(second)) {
        if (o.Online()) abort();
      } else {
        if (counts.statuses - statuses != ((second[6] & 8) ? 1 : 0)) abort();
        if (counts.clocks - clocks != ((second[5] & 8) ? 1 : 0)) abort();
        if (counts.records - records != ((second[7] & 0x10) ? 1 : 0)) abort();
      }
      o.CloseDev(0);
    }
  }
  mfd::DestroyTables();
  g = nullptr;
  return 0;
}
