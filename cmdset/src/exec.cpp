// Execution of one Orbex command: the block travels as one execute request,
// the response word decides, and a refusal is diagnosed through the sense
// data of the command's unit. A command counts as success only on an
// accepted response word: a request that failed below is ORBERR 8 whatever
// word the buffer holds, and a diagnosis that finds nothing to report (key
// 0, or a sense request that was itself refused) is ORBERR 43.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "zysrvc.h"

namespace oc {

namespace {

const Build* g_build = nullptr;
const Build kDefaultBuild{};

// The handles whose refusal this thread is diagnosing now. The guard belongs
// to the session (the port handle in the scanner build) and the thread, so a
// diagnosis on one port never lets a refusal on another pass unexamined.
thread_local std::vector<const void*> t_diagnosing;

struct DiagnosisGuard {
  const void* key;
  explicit DiagnosisGuard(const void* k) : key(k) { t_diagnosing.push_back(k); }
  ~DiagnosisGuard() {
    auto it = std::find(t_diagnosing.rbegin(), t_diagnosing.rend(), key);
    if (it != t_diagnosing.rend()) t_diagnosing.erase(std::next(it).base());
  }
};

bool Diagnosing(const void* key) {
  return std::find(t_diagnosing.begin(), t_diagnosing.end(), key) != t_diagnosing.end();
}

}  // namespace

void SetBuild(const Build* build) { g_build = build; }
const Build& CurrentBuild() { return g_build ? *g_build : kDefaultBuild; }
bool FaxBuild() { return CurrentBuild().fax; }

bool Tracing() { return CurrentBuild().Trace != nullptr; }

void Trace(DWORD mask, const char* format, ...) {
  if (!Tracing()) return;
  char text[1200];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  CurrentBuild().Trace(mask, text);
}

bool ResolveHandle(ORBEX_HANDLE handle, Session* out) {
  *out = Session{};
  if (!FaxBuild()) {
    out->port = handle;
    out->guardKey = handle;
    return true;
  }
  if (!handle) return false;
  auto* s = static_cast<OrbexSession*>(handle);
  out->port = s->Port;
  out->unit = static_cast<BYTE>(s->Unit);
  out->lastResponse = &s->LastResponse;
  out->senseKey = s->SenseKey;
  out->asc = s->Asc;
  out->ascq = s->Ascq;
  out->guardKey = s;
  return true;
}

void OrbexBuildCdb(BYTE* buffer, WORD length, BYTE opcode, BYTE lunByte) {
  std::fill(buffer, buffer + length, BYTE{0});
  buffer[0] = opcode;
  buffer[1] = lunByte;
}

BYTE OrbexChecksum(const BYTE* bytes, DWORD count) {
  BYTE sum = 0;
  for (DWORD i = 0; i < count; ++i) sum = static_cast<BYTE>(sum + bytes[i]);
  return sum;
}

WORD ExecCmd(ORBEX_HANDLE handle, WORD flags, void* command, WORD commandLength, DWORD* written, void* data,
             WORD dataLength, DWORD* read, BYTE* attention) {
  Session s;
  if (!ResolveHandle(handle, &s)) return ORBERR_INVALID_HANDLE;
  ARB_EXECUTE x;
  RuvoInitialize(&x.Header, sizeof x, RUVO_CMD_EXECUTE, s.unit);
  x.Header.Flags = flags;
  x.Command = command;
  x.CommandLength = commandLength;
  x.Data = data;
  x.DataLength = dataLength;
  WORD status = RuvoExecuteARB(s.port, &x.Header, 0);
  if (status != 0) {
    Trace(0x02, "ExecCmd() failed with RUVO_ERR %ld.\n", static_cast<long>(status));
    return ORBERR_RUVO;
  }
  if (written) *written = x.Written;
  if (read) *read = x.Read;
  WORD word = x.Response;
  if (s.lastResponse) *s.lastResponse = word;
  const BYTE* block = static_cast<const BYTE*>(command);
  if (flags & RUVO_EXEC_CMD_LIST) block = static_cast<const OrbexTransferElement*>(command)[0].Pointer;
  if (OrbexRespAttention(word)) Trace(0x02, "ATTENTION during cmd 0x%02x.\n", block[0]);
  if (attention) *attention = OrbexRespAttention(word) ? 1 : 0;
  if (OrbexRespGood(word)) return 0;
  if (OrbexRespBusy(word)) return ORBERR_DEVICE_BUSY;
  if (!FaxBuild()) {
    const char* line = OrbexRespNg(word) ? "---------- > Command Response <<< NG ! >>>\n"
                                         : "---------- > Command Response <<< Unknown Response ! >>> !\n";
    Trace(0x02, "%s", line);
    Trace(0x04, "%s", line);
  }
  return DiagnoseCmd(handle, s, flags, word, block);
}

WORD DiagnoseCmd(ORBEX_HANDLE handle, const Session& s, WORD /*flags*/, WORD response, const BYTE* block) {
  // A refusal of the sense request of a running diagnosis: there is no sense
  // to be had, and the refused command must not pass.
  if (Diagnosing(s.guardKey)) return ORBERR_UNKNOWN;
  DiagnosisGuard guard(s.guardKey);
  std::string line = "Orbex failed: Resp ";
  char hex[8];
  snprintf(hex, sizeof hex, "%02lx", static_cast<unsigned long>(response));
  line += hex;
  line += " CDB: ";
  for (int i = 0; i < 10; ++i) {
    snprintf(hex, sizeof hex, "%02lx ", static_cast<unsigned long>(block[i]));
    line += hex;
  }
  line += ".\n";
  Trace(0x02, "%s", line.c_str());
  int lun = OrbexLunNumber(block[1]);
  BYTE key = 0, asc = 0, ascq = 0;
  WORD result = Diagnose(handle, block, &key, &asc, &ascq);
  if (s.senseKey) {
    s.senseKey[lun] = key;
    s.asc[lun] = asc;
    s.ascq[lun] = ascq;
  }
  Trace(0x02, "  Key %lx ASC+ASCQ %02lx%02lx.\n", static_cast<unsigned long>(key), static_cast<unsigned long>(asc),
        static_cast<unsigned long>(ascq));
  // The device refused the command yet reports nothing: still a failure.
  return result == 0 ? static_cast<WORD>(ORBERR_UNKNOWN) : result;
}

WORD Diagnose(ORBEX_HANDLE handle, const BYTE* block, BYTE* key, BYTE* asc, BYTE* ascq) {
  *key = *asc = *ascq = 0;
  if (block[0] == OCMD_GET_ERROR_INFO) {
    Trace(0x02, "Diagnose (OCMD_GET_ERROR_INFO) not supported.\n");
    return ORBERR_UNKNOWN;
  }
  WORD r = OrbexGetErrorInfo(handle, block[1], key, asc, ascq);
  if (r != 0) {
    Trace(0x02, "OrbexGetErrorInfo (LunByte 0x%lx) failed with %ld.\n", static_cast<unsigned long>(block[1]),
          static_cast<long>(r));
    return ORBERR_UNKNOWN;
  }
  WORD result = DiagnoseSense(block[0], block[1], *key, *asc, *ascq);
  if (result == ORBERR_UNKNOWN) {
    BYTE l = (block[0] == OCMD_SWITCH_CMD_SET && *key == 3) ? static_cast<BYTE>(ORBEX_LUN_PRINTER) : block[1];
    Trace(0x02, "Diagnose() doesn't currently support LunByte 0x%lx  Sense 0x%lx  ASQ 0x%lx.\n",
          static_cast<unsigned long>(l), static_cast<unsigned long>(*key),
          static_cast<unsigned long>(*asc << 8 | *ascq));
  }
  return result;
}

WORD OrbexWriteCommand(ORBEX_HANDLE handle, BYTE* buffer) {
  WORD n = GetBe16(buffer + 7);
  if (n > 0) buffer[10 + n - 1] = static_cast<BYTE>(-OrbexChecksum(buffer + 10, n - 1u));
  return ExecCmd(handle, 0, buffer, static_cast<WORD>(10 + n), nullptr, nullptr, 0, nullptr, nullptr);
}

WORD OrbexReadCommand(ORBEX_HANDLE handle, BYTE* block, BYTE* reply, WORD options, DWORD* received) {
  WORD n = GetBe16(block + 7);
  DWORD got = 0;
  WORD r = ExecCmd(handle, RUVO_EXEC_READ, block, 10, nullptr, reply, n, &got, nullptr);
  if (r != 0) return r;
  if (received) *received = got;
  if (options & READ_VARIABLE) return 0;
  if (got < n) return ORBERR_UNDERRUN;
  if (!(options & READ_NO_CHECKSUM) && OrbexChecksum(reply, n) != 0) return ORBERR_CHECKSUM;
  return 0;
}

}  // namespace oc
