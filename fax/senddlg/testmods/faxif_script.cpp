// A faxif test module whose behaviour a test scripts (faxif_script.h): it
// records every call of the transmit engine and answers as the script says.
#include "faxif_script.h"

#include <algorithm>
#include <cstring>

#include "win/exports.h"

namespace {
FaxifScript* g_script = nullptr;
int g_writes = 0, g_polls = 0;
// Only the address of this variable matters: it is the handle that an open gives out and that
// later calls are compared with.
int g_handle = 0;
// Set from a successful job start until the job's end or abort, so a repeated start in between
// goes on with the same page.
bool g_pageOpen = false;

// The pointer leads into the calls vector, so it holds only until the next call is recorded. It is
// null without a script, which is why callers test it before filling in the result.
FaxifCall* Record(char what) {
  if (!g_script) return nullptr;
  FaxifCall c;
  c.what = what;
  c.tick = GetTickCount();
  g_script->calls.push_back(c);
  return &g_script->calls.back();
}
}  // namespace

// Restarts the write and poll indexes, so each installed script sees its first call as index 0.
// Job ends do not restart them: they run on across all pages of a script.
TL_EXPORT void WINAPI FaxifScriptInstall(FaxifScript* script) {
  g_script = script;
  g_writes = g_polls = 0;
  g_pageOpen = false;
}

TL_EXPORT DWORD WINAPI ZysifInitialize(void) {
  FaxifCall* c = Record('I');
  DWORD r = g_script ? g_script->initResult : 0;
  if (c) c->result = r;
  return r;
}
TL_EXPORT DWORD WINAPI ZysifShutdown(void) {
  Record('S');
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifOpenDevice(WORD type, LPCSTR device, LPCSTR port, ZysifHandle* handle) {
  FaxifCall* c = Record('O');
  DWORD r = g_script ? g_script->openResult : 0;
  if (c) c->kind = type;
  // Bad arguments override the scripted result, and the handle is written only when the result is
  // 0.
  if (!device || !port || !handle || (type != ZYSIF_CLIENT_FAXTX && type != ZYSIF_CLIENT_FAXMNGMT)) r = 87;
  if (r == 0) *handle = &g_handle;
  if (c) c->result = r;
  return r;
}
TL_EXPORT DWORD WINAPI ZysifCloseDevice(ZysifHandle) {
  Record('C');
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobStart(ZysifHandle handle, LPVOID job, LPVOID status) {
  FaxifCall* c = Record('B');
  if (handle != &g_handle || !job || !status) return 87;
  auto* record = static_cast<ZYSIF_FAXTX_JOB*>(job);
  // The callback gets the caller's own job record, and the log copies it afterwards, so a change
  // made by the callback shows in the log.
  DWORD r = g_script && g_script->start ? g_script->start(record, static_cast<ZYSIF_JOB_STATUS*>(status)) : 0;
  if (c) {
    c->job = *record;
    c->result = r;
  }
  if (r == 0 && g_script && !g_pageOpen) {
    g_script->pages.emplace_back();
    g_pageOpen = true;
  }
  return r;
}
TL_EXPORT DWORD WINAPI ZysifJobEnd(ZysifHandle) {
  Record('E');
  g_pageOpen = false;
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobAbort(ZysifHandle) {
  Record('A');
  g_pageOpen = false;
  return 0;
}
TL_EXPORT DWORD WINAPI ZysifJobWrite(ZysifHandle handle, LPVOID data, DWORD length, LPDWORD written, WORD kind) {
  FaxifCall* c = Record('W');
  if (handle != &g_handle || !data || !written) return 87;
  *written = 0;
  // By default an odd length is taken with its pad byte: 5 offered gives 6 accepted, 4 gives 4.
  // The callback may replace the count.
  DWORD accepted = length + (length & 1);
  DWORD r = g_script && g_script->write ? g_script->write(g_writes, length, kind, &accepted) : 0;
  ++g_writes;
  if (r == 0) *written = accepted;
  if (g_script && r == 0 && !g_script->pages.empty()) {
    const BYTE* b = static_cast<const BYTE*>(data);
    std::vector<BYTE>& page = g_script->pages.back();
    // The smaller count leaves out the pad byte and keeps the copy within the offered length: 6
    // accepted of 5 stores 5 bytes.
    page.insert(page.end(), b, b + std::min(accepted, length));
  }
  if (c) {
    c->length = length;
    c->kind = kind;
    c->accepted = r == 0 ? accepted : 0;
    c->result = r;
  }
  return r;
}
TL_EXPORT DWORD WINAPI ZysifJobRead(ZysifHandle, LPVOID, DWORD, LPDWORD, LPWORD) { return 120; }
TL_EXPORT DWORD WINAPI ZysifGetJobStatus(ZysifHandle handle, ZYSIF_JOB_STATUS* status) {
  FaxifCall* c = Record('T');
  if (handle != &g_handle || !status) return 87;
  *status = {MJOBSTAT_COMPLETE, 0};
  // The status already says complete here, so a callback that leaves it alone reports a finished
  // job.
  DWORD r = g_script && g_script->status ? g_script->status(g_polls, status) : 0;
  ++g_polls;
  if (c) {
    c->status = *status;
    c->result = r;
  }
  return r;
}
TL_EXPORT DWORD WINAPI ZysifGetDeviceData(ZysifHandle handle, WORD id, BYTE kind, DWORD size, LPVOID buffer) {
  FaxifCall* c = Record('D');
  if (c) c->length = id;
  // The send information never reaches the callback; it is answered below from dataResult and
  // successSend. Without a callback the other items also go below, where the id check turns them
  // into 87.
  if (g_script && g_script->data && id != ZYAID_SEND_INFO) {
    DWORD r = handle == &g_handle ? g_script->data(id, kind, size, buffer) : 87;
    if (c) c->result = r;
    return r;
  }
  DWORD r = g_script ? g_script->dataResult : 0;
  if (handle != &g_handle || id != ZYAID_SEND_INFO || kind != ZYSIF_KIND_RECORD || size != 18 || !buffer) r = 87;
  if (r == 0) {
    ZYSIF_SEND_INFO info = {};
    info.SEND_ACTIVITYID = 7;
    info.FAX_SUCCESS_SEND = g_script ? g_script->successSend : 1;
    memcpy(buffer, &info, sizeof info);
  }
  if (c) c->result = r;
  return r;
}
TL_EXPORT DWORD WINAPI ZysifGetFaxLogInfo(ZysifHandle, DWORD, DWORD) { return 120; }
TL_EXPORT DWORD WINAPI ZysifRegisterEventMsg(ZysifHandle, HWND, DWORD) { return 120; }
TL_EXPORT DWORD WINAPI ZysifUnregisterEvent(ZysifHandle) { return 120; }
