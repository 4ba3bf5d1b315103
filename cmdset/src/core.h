// The command core shared by both builds of the command set and by its tests:
// the result tables, checksums, command execution with its reply tests and
// sense diagnosis, the request layer and the command catalogue. What differs
// between the fax and the scanner build is handed in as a Build: what a
// handle stands for, the transport calls and where traces go. Each module
// installs its Build once; a test installs one over a transport double.
#pragma once

#include <cstdarg>

#include "orbex.h"
#include "zytrans.h"

namespace oc {

struct Build {
  bool fax = false;
  // The two transport calls the request layer makes.
  WORD(WINAPI* PRBRequest)(ZYTRANS_HANDLE port, PRB* prb, DWORD reserved) = nullptr;
  WORD(WINAPI* DeviceReset)(ZYTRANS_HANDLE port) = nullptr;
  // One formatted trace line (mask 0x02 command set, 0x04 device objects);
  // null: no trace is kept (the services' trace keeps none), and no line is
  // formatted.
  void (*Trace)(DWORD mask, const char* text) = nullptr;
};

void SetBuild(const Build* build);
const Build& CurrentBuild();
bool FaxBuild();

void Trace(DWORD mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether a trace line is kept, so that a caller formats none for nothing.
bool Tracing();

// What a command needs of its handle.
struct Session {
  ZYTRANS_HANDLE port = nullptr;
  BYTE unit = 0;
  WORD* lastResponse = nullptr;  // null: not kept (scanner build)
  BYTE* senseKey = nullptr;      // [8] per LUN number; null: not kept
  BYTE* asc = nullptr;
  BYTE* ascq = nullptr;
  const void* guardKey = nullptr;  // what the diagnosis guard is kept for
};
// The session of a handle; false for a null handle of the fax build.
bool ResolveHandle(ORBEX_HANDLE handle, Session* out);

// ---- Blocks and checksums ----
void OrbexBuildCdb(BYTE* buffer, WORD length, BYTE opcode, BYTE lunByte);
BYTE OrbexChecksum(const BYTE* bytes, DWORD count);
inline void PutBe16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void PutBe32(BYTE* p, DWORD v) {
  PutBe16(p, static_cast<WORD>(v >> 16));
  PutBe16(p + 2, static_cast<WORD>(v));
}
inline WORD GetBe16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
inline DWORD GetBe32(const BYTE* p) { return static_cast<DWORD>(GetBe16(p)) << 16 | GetBe16(p + 2); }

// ---- Execution ----
enum : WORD { READ_NO_CHECKSUM = 1, READ_VARIABLE = 2 };

WORD ExecCmd(ORBEX_HANDLE handle, WORD flags, void* command, WORD commandLength, DWORD* written, void* data,
             WORD dataLength, DWORD* read, BYTE* attention);
WORD OrbexWriteCommand(ORBEX_HANDLE handle, BYTE* buffer);
// *received (when given) gets the reply bytes that arrived.
WORD OrbexReadCommand(ORBEX_HANDLE handle, BYTE* block, BYTE* reply, WORD options, DWORD* received = nullptr);
WORD DiagnoseCmd(ORBEX_HANDLE handle, const Session& s, WORD flags, WORD response, const BYTE* block);
WORD Diagnose(ORBEX_HANDLE handle, const BYTE* block, BYTE* key, BYTE* asc, BYTE* ascq);
// The sense table alone: key, LUN byte (after the switch rule) and ASC/ASCQ.
WORD DiagnoseSense(BYTE opcode, BYTE lunByte, BYTE key, BYTE asc, BYTE ascq);

// ---- Result texts and map ----
const char* OrbErrText(WORD code);  // null for codes without a text
WORD MapOrbErrToMfdErr(WORD code);
const char* MfdErrNameOf(WORD code);  // null for codes without a name

// ---- Request layer ----
WORD RuvoExecuteARB(ZYTRANS_HANDLE port, ARB* arb, DWORD reserved);
WORD RuvoQueryPhysicalInterface(ZYTRANS_HANDLE port, BYTE unit, LPCSTR name, LPSTR value, WORD size);
WORD RuvoInitialize(ARB* arb, WORD size, BYTE command, BYTE unit);
WORD RuvoTerminate(ZYTRANS_HANDLE port, BYTE unit);
WORD InterfaceInfo(ZYTRANS_HANDLE port, OrbexInterface* info);

// ---- The two commands of one build only ----
WORD GetFaxInfo(ORBEX_HANDLE handle, BYTE* country);
WORD SetUserClock(ORBEX_HANDLE handle, LPCSTR clock);

}  // namespace oc

// The catalogue's sense request, which the diagnosis runs.
TL_EXPORT WORD WINAPI OrbexGetErrorInfo(ORBEX_HANDLE handle, BYTE lunByte, BYTE* key, BYTE* asc, BYTE* ascq);
