// The fax device object's reading of activity records: the fuzzer's bytes
// are the device's answer (response word, list header, records, any length)
// to the activity information request behind the cache fill, the detailed
// fax error and the job status. Nothing is read past the bytes received,
// the start time stays a text of at most 10 characters, and the detailed
// error is one of the codes of the result map.
#include <cstring>

#include "core.h"
#include "faxtx.h"
#include "mfd_internal.h"

namespace {

const uint8_t* g_data;
size_t g_size;

WORD WINAPI FuzzPRB(ZYTRANS_HANDLE, PRB* prb, DWORD) {
  for (int i = 0; i < prb->EntryCount; ++i) {
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type != PRBT_CMD_READ) {
      e->Transferred = e->Length;
      continue;
    }
    DWORD n = g_size < e->Length ? static_cast<DWORD>(g_size) : e->Length;
    memset(e->Data, 0xA5, e->Length);  // what never came is poisoned
    memcpy(e->Data, g_data, n);
    e->Transferred = n;
  }
  prb->Done = 1;
  return 0;
}
WORD WINAPI FuzzReset(ZYTRANS_HANDLE) { return 0; }
void Quiet(DWORD, const char*) {}
const oc::Build kBuild = {true, &FuzzPRB, &FuzzReset, &Quiet};

OrbexSession g_session{reinterpret_cast<ZYTRANS_HANDLE>(1), 0, 0, {}, {}, {}};

}  // namespace

// The command set's session functions, in place of the fax build's module.
extern "C" {
WORD WINAPI OrbexInitialize(void) { return 0; }
WORD WINAPI OrbexShutdown(void) { return 0; }
WORD WINAPI OrbexOpen(LPCSTR, WORD* type, LPSTR, ORBEX_HANDLE* h, DWORD*) {
  *type = DEVICE_QD250;
  *h = &g_session;
  return 0;
}
WORD WINAPI OrbexClose(ORBEX_HANDLE) { return 0; }
WORD WINAPI OrbexRegisterEvent(ORBEX_HANDLE, HANDLE, WORD, LPVOID, DWORD*) { return 0; }
WORD WINAPI OrbexUnregisterEvent(ORBEX_HANDLE) { return 0; }
WORD WINAPI OrbexGetFaxInfo(ORBEX_HANDLE h, BYTE* country) { return oc::GetFaxInfo(h, country); }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mfd::MfdFaxTx* object = [] {
    mfd::CreateTables();
    auto* o = new mfd::MfdFaxTx();
    WORD type = 0;
    char model[128] = "QD250";
    DWORD flag = 0;
    oc::SetBuild(&kBuild);
    g_data = nullptr;
    g_size = 0;
    if (o->OpenDev("USB001", &type, model, &flag, DEVFUNC_FAX_MANAGE) != 0) __builtin_trap();
    return o;
  }();
  oc::SetBuild(&kBuild);
  g_data = data;
  g_size = size;

  object->ForgetActivityInfo();
  char start[16];
  memset(start, 0x5A, sizeof start);
  if (object->GetParam(ZYARMID_FAX_START_TIME, reinterpret_cast<DWORD*>(start), nullptr) == 0 &&
      strnlen(start, sizeof start) > 10)
    __builtin_trap();
  DWORD v = 0;
  object->GetParam(ZYARMID_FAX_USAGE_TIME, &v, nullptr);
  if (v > 0xFFFF) __builtin_trap();
  object->GetParam(ZYARMID_FAX_SUCCESS, &v, nullptr);

  static const WORD kErrors[] = {9, 30, 32, 36, 37, 38, 39, 42, 43, 47, 48, 51};
  WORD e = object->DetailedFaxError();
  bool known = false;
  for (WORD k : kErrors) known = known || k == e;
  if (!known) __builtin_trap();

  MfdJobStatus job;
  WORD length = 0;
  object->QueryStatus(MFD_STATUS_JOB, &job, sizeof job, &length);
  return 0;
}
