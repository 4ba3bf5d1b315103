// The process-wide part of the device-object library: its trace, the table
// of command-set calls, the naming of the process from its command line, the
// registration tables through which the device objects of one port share one
// store, one serialiser and one event object, and the shared data sections.
#include "core.h"  // command core: the trace of the result-code helpers

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "mfd_internal.h"
#include "win/exports.h"
#include "zysrvc.h"

// The command set's exports this library calls (linked from the build's
// command-set module).
extern "C" {
WORD WINAPI OrbexInitialize(void);
WORD WINAPI OrbexShutdown(void);
WORD WINAPI OrbexOpen(LPCSTR portName, WORD* deviceType, LPSTR modelName, ORBEX_HANDLE* handle, DWORD* flag);
WORD WINAPI OrbexClose(ORBEX_HANDLE handle);
WORD WINAPI OrbexSetMemoryPartition(ORBEX_HANDLE h, BYTE partition, DWORD size);
WORD WINAPI OrbexGetScannerStatus(ORBEX_HANDLE h, BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit, WORD* sheets);
WORD WINAPI OrbexRequestImageData(ORBEX_HANDLE h, BYTE lun, BYTE* buffer, WORD size, BYTE* status, WORD* length,
                                  WORD block);
WORD WINAPI OrbexStop(ORBEX_HANDLE h, BYTE lun, BYTE a, WORD activity);
WORD WINAPI OrbexDetailedScan(ORBEX_HANDLE h, BYTE mode);
WORD WINAPI OrbexSetScannerUnit(ORBEX_HANDLE h, BYTE a, BYTE b, BYTE c, WORD d);
WORD WINAPI OrbexSetScanningWindow(ORBEX_HANDLE h, BYTE* buffer);
#if defined(MFD_FAX_BUILD)
WORD WINAPI OrbexRegisterEvent(ORBEX_HANDLE session, HANDLE clientEvent, WORD bufferSize, LPVOID buffer, DWORD* flag);
WORD WINAPI OrbexUnregisterEvent(ORBEX_HANDLE session);
WORD WINAPI OrbexInquireMemoryCondition(ORBEX_HANDLE h, BYTE lun, BYTE partition, DWORD* total, DWORD* free, BYTE* c,
                                        WORD d, BYTE e);
WORD WINAPI OrbexGetActivityInfo(ORBEX_HANDLE h, WORD activity, BYTE* records, WORD count, WORD* got, BYTE* status);
WORD WINAPI OrbexSendFromHost(ORBEX_HANDLE h, WORD form, const BYTE* record, WORD a, BYTE b, BYTE c);
WORD WINAPI OrbexGetActivityId(ORBEX_HANDLE h, WORD* id);
WORD WINAPI OrbexDesignateDocType(ORBEX_HANDLE h, WORD type, BYTE colour, BYTE value);
WORD WINAPI OrbexDesignatePageAttr(ORBEX_HANDLE h, BYTE lun, WORD format, WORD hres, WORD vres, WORD d, WORD height,
                                   WORD page);
WORD WINAPI OrbexTransferImageData(ORBEX_HANDLE h, BYTE lun, BYTE flags, const BYTE* data, WORD length, WORD block);
WORD WINAPI OrbexGetSendInfo(ORBEX_HANDLE h, WORD activity, WORD* state, WORD* value);
WORD WINAPI OrbexGetFaxInfo(ORBEX_HANDLE h, BYTE* country);
#else
WORD WINAPI OrbexRegisterEvent(ZYTRANS_EVENT_HANDLE* event, HANDLE clientEvent, WORD bufferSize, LPVOID buffer,
                               LPCSTR portName, LPCSTR modelName, DWORD* flag);
WORD WINAPI OrbexUnregisterEvent(ZYTRANS_EVENT_HANDLE event, LPCSTR portName);
WORD WINAPI OrbexSetUserClock(ORBEX_HANDLE handle, LPCSTR clock);
#endif
}

namespace mfd {

WORD CommandSetInitialize() { return OrbexInitialize(); }
WORD CommandSetShutdown() { return OrbexShutdown(); }

// ---- Trace ----
namespace {
std::atomic<TraceHook> g_traceHook{nullptr};
const char* g_processName = "Scanner";
}  // namespace

void SetTraceHook(TraceHook hook) { g_traceHook.store(hook); }

// A line is formatted only for a hook that keeps it: the service library's
// debug trace keeps none, and a scan block or fax extent costs several lines.
void Trace(const char* format, ...) {
  TraceHook h = g_traceHook.load();
  if (!h) return;
  char text[1200];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  h(text);
  ZySrvcDebugTrace(0x04, 1, "%s", text);
}

namespace {
void TraceFromCommandCore(DWORD, const char* text) { Trace("%s", text); }
const oc::Build kTraceBuild = {
#if defined(MFD_FAX_BUILD)
    true,
#else
    false,
#endif
    nullptr, nullptr, &TraceFromCommandCore};
const int kTraceInstalled = (oc::SetBuild(&kTraceBuild), 0);
}  // namespace

const char* ProcessTraceName() {
  (void)kTraceInstalled;
  return g_processName;
}

void CopyName(char* to, const char* from, size_t size) {
  if (!to || size == 0) return;
  size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) memcpy(to, from, n);
  to[n] = 0;
}

// ---- Command-set calls ----
namespace {
const OrbexCalls kLinked = {
    &OrbexOpen,
    &OrbexClose,
    &OrbexSetMemoryPartition,
    &OrbexGetScannerStatus,
    &OrbexRequestImageData,
    &OrbexStop,
    &OrbexDetailedScan,
    &OrbexSetScannerUnit,
    &OrbexSetScanningWindow,
    &OrbexRegisterEvent,
    &OrbexUnregisterEvent,
#if defined(MFD_FAX_BUILD)
    &OrbexInquireMemoryCondition,
    &OrbexGetActivityInfo,
    &OrbexSendFromHost,
    &OrbexGetActivityId,
    &OrbexDesignateDocType,
    &OrbexDesignatePageAttr,
    &OrbexTransferImageData,
    &OrbexGetSendInfo,
    &OrbexGetFaxInfo,
#else
    &OrbexSetUserClock,
#endif
};
std::atomic<const OrbexCalls*> g_calls{&kLinked};
}  // namespace

const OrbexCalls& Orbex() { return *g_calls.load(); }
void SetOrbexCalls(const OrbexCalls* calls) { g_calls.store(calls ? calls : &kLinked); }

// ---- Process-wide state ----
std::atomic<int> g_OpenDevice{0};
std::atomic<bool> g_ScanJobPath{true};
std::atomic<bool> g_XpFlag{false};

std::atomic<DWORD>& EventFlag(WORD deviceType) {
  static std::atomic<DWORD> flag28{0}, flag29{0}, other{0};
  if (deviceType == DEVICE_QD250) return flag28;
  if (deviceType == DEVICE_QD210) return flag29;
  other.store(0);
  return other;
}

// ---- Process name ----
// Only the program part of the command line names the process: an argument
// that holds "svchost" must not send a user program's scans down the event
// path. The first token (quotes understood) is cut to its file name.
ProcessKind ClassifyCommandLine(const char* commandLine) {
  char program[MAX_PATH] = {};
  size_t n = 0;
  const char* p = commandLine ? commandLine : "";
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"') {
    for (++p; *p && *p != '"' && n + 1 < sizeof program; ++p) program[n++] = *p;
  } else {
    for (; *p && *p != ' ' && *p != '\t' && n + 1 < sizeof program; ++p) program[n++] = *p;
  }
  program[n] = 0;
  const char* file = program;
  for (const char* q = program; *q; ++q)
    if (*q == '\\' || *q == '/') file = q + 1;
  for (const char* own : {"ZEZEzo", "zezezo", "Explorer"})
    if (strstr(file, own)) return {own, false};
  for (const char* sti : {"stisvc", "stimon", "STIMON"})
    if (strstr(file, sti)) return {"STI", true};
  if (strstr(file, "svchost")) return {"WIA", true};
  return {"Scanner", false};
}

void NameProcess() {
  ScanSection(1);  // the process holds the shared sections from here on
  ProcessKind k = ClassifyCommandLine(GetCommandLineA());
  g_processName = k.name;
#if !defined(MFD_FAX_BUILD)
  if (k.service) g_ScanJobPath.store(false);
#endif
  ZySrvcDebugSetModuleName(0x20, k.name);
}

// ---- Registration tables ----
RegTable::~RegTable() { Clear(); }

RegEntry* RegTable::Find(const char* port) const {
  if (!port) return nullptr;
  for (RegEntry* e : entries_)
    if (strcasecmp(e->port, port) == 0) return e;
  return nullptr;
}

RegEntry* RegTable::Register(const char* port, void* object) {
  if (!port || !object) return nullptr;
  if (strnlen(port, kNameSize) >= kNameSize) return nullptr;
  if (RegEntry* e = Find(port)) {
    ++e->refs;
    return e;
  }
  auto* e = static_cast<RegEntry*>(ZySrvcMemAlloc(0, sizeof(RegEntry)));
  if (!e) return nullptr;
  memset(e, 0, sizeof *e);
  CopyName(e->port, port);
  e->object = object;
  e->refs = 1;
  size_t before = entries_.size();
  try {
    entries_.push_back(e);
  } catch (...) {
  }
  if (entries_.size() != before + 1) {
    ZySrvcMemFree(e);
    return nullptr;
  }
  return e;
}

WORD RegTable::UnRegister(RegEntry* entry) {
  if (!entry) return MFDERR_INVALID_PARAMETER;
  bool eventTable = strcmp(name_, "MfdEventTbl") == 0;
  size_t i = 0;
  while (i < entries_.size() && entries_[i] != entry) ++i;
  if (i == entries_.size()) {
    if (!eventTable) Trace("%s...UnRegisterTable(MFDERR_INVALID_PARAMETER1).\n", name_);
    return MFDERR_INVALID_PARAMETER;
  }
  if (--entry->refs > 0) return 0;
  Trace("delete %s\n", name_);
  if (destroy_ && entry->object) destroy_(entry->object);
  ZySrvcMemFree(entry);
  entries_.erase(entries_.begin() + static_cast<long>(i));
  return 0;
}

WORD RegTable::Clear() {
  while (!entries_.empty()) {
    Trace("delete %s\n", name_);
    RegEntry* e = entries_.front();
    if (destroy_ && e->object) destroy_(e->object);
    ZySrvcMemFree(e);
    entries_.erase(entries_.begin());
  }
  return 0;
}

namespace {
RegTable* g_mfl = nullptr;
#if defined(MFD_FAX_BUILD)
RegTable* g_rmd = nullptr;
#endif
RegTable* g_attr = nullptr;
RegTable* g_wrp = nullptr;
RegTable* g_event = nullptr;

void DestroyAttr(void* o) { delete static_cast<MfdATTR*>(o); }
void DestroyWrp(void* o) { static_cast<MfdWRP*>(o)->Release(); }
void DestroyEvent(void* o) { static_cast<MfdEVENT*>(o)->Release(); }

template <class... A>
bool Make(RegTable** t, A... a) {
  if (!*t) *t = new (std::nothrow) RegTable(a...);
  return *t != nullptr;
}
void Free(RegTable** t) {
  delete *t;
  *t = nullptr;
}
}  // namespace

RegTable* AttrTable() { return g_attr; }
RegTable* WrpTable() { return g_wrp; }
RegTable* EventTable() { return g_event; }

bool CreateTables() {
#if defined(MFD_FAX_BUILD)
  if (!Make(&g_mfl, "MfdMflTbl", nullptr) || !Make(&g_rmd, "MfdRmdTbl", nullptr)) return false;
#endif
  return Make(&g_attr, "MfdAttrTbl", &DestroyAttr) && Make(&g_wrp, "MfdWrpTbl", &DestroyWrp) &&
         Make(&g_event, "MfdEventTbl", &DestroyEvent);
}

// Before the shared objects are freed, every event thread is stopped (or
// left) and its device event unregistered: the transport must not go on
// writing into a freed object's event buffer. A serialiser closes its mutex
// with its last reference, which a thread left running may hold.
void DestroyTables() {
  if (g_event) {
    for (RegEntry* e : g_event->Entries()) {
      auto* ev = static_cast<MfdEVENT*>(e->object);
      if (!ev) continue;
      ev->StopEvent();
#if !defined(MFD_FAX_BUILD)
      if (MfdBase* owner = ev->Owner())
        if (owner->Wrp()) owner->Wrp()->WrpOrbexUnregisterEvent(owner->PortName());
#endif
    }
    for (DWORD t : {DEVICE_QD250, DEVICE_QD210}) EventFlag(static_cast<WORD>(t)).store(0);
  }
  // The device objects still open lose their entries.
  for (MfdBase* o : MfdBase::LiveObjects()) o->ForgetEntries();
  if (!g_mfl) Make(&g_mfl, "MfdMflTbl", nullptr);
  Free(&g_mfl);
#if defined(MFD_FAX_BUILD)
  Free(&g_rmd);
#endif
  Free(&g_attr);
  Free(&g_wrp);
  Free(&g_event);
}

// ---- Shared data sections ----
namespace {
struct SharedWord {
  std::atomic<DWORD> value;
};
}  // namespace

// The sections are mapped at their first use (MfdInitialize uses them), so
// that they stand whatever the order in which the process's static objects
// are made.
std::atomic<DWORD>& ScanSection(int n) {
  static tl_exports::SharedSection<SharedWord> zyscan1(".ZYSCAN1"), zyscan2(".ZYSCAN2"), zyscan3(".ZYSCAN3");
  if (n == 2) return zyscan2->value;
  if (n == 3) return zyscan3->value;
  return zyscan1->value;
}

}  // namespace mfd
