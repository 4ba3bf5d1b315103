// The two code sets of the middle of the stack: ORBERR with the texts the
// device objects trace, MFDERR with its names, the one map between them, and
// the sense table that turns a refusal into an ORBERR code.
#include <cstdio>
#include <cstring>

#include "core.h"

namespace oc {

namespace {

struct CodeText {
  WORD code;
  const char* text;
};

// The texts are complete trace lines: two spaces of indent and the newline are part of each, so
// the tracing code adds neither. Codes 12 to 21 have no row; OrbErrTrace prints those as numbers.
constexpr CodeText kOrbErrTexts[] = {
    {1, "  No device\n"},
    {2, "  Invalid handle\n"},
    {3, "  Invalid parameter(s)\n"},
    {4, "  Out of memory\n"},
    {5, "  Internal fault\n"},
    {6, "  Command not implemented\n"},
    {7, "  Orbex error\n"},
    {8, "  Ruvo error\n"},
    {9, "  Checksum error\n"},
    {10, "  Underrun error\n"},
    {11, "  Overrun error\n"},
    {22, "  Scanner door open\n"},
    {23, "  Scanner not ready\n"},
    {24, "  Printer warming up\n"},
    {25, "  No cartridge\n"},
    {26, "  Printer error\n"},
    {27, "  Can't delete file\n"},
    {28, "  No document in ADF\n"},
    {29, "  Paper jam\n"},
    {30, "  ADF error\n"},
    {31, "  No paper in printer tray\n"},
    {32, "  No ink/Toner low\n"},
    {33, "  Wrong size paper\n"},
    {34, "  Printer output tray full\n"},
    {35, "  Medium error\n"},
    {36, "  Hardware error\n"},
    {37, "  Software error\n"},
    {38, "  File not accessible\n"},
    {39, "  Stop key pressed\n"},
    {40, "  File not found\n"},
    {41, "  Page file not found\n"},
    {42, "  Data not found\n"},
    {43, "  Unknown error\n"},
    {44, "  Unknown ID\n"},
    {45, "  File out of range\n"},
    {46, "  Forced interruption\n"},
    {47, "  Device busy\n"},
    {48, "  Paper jam in ADF\n"},
    {49, "  Line has already been released\n"},
    {50, "  Line in use\n"},
};

// Indexed by the MFDERR value itself, so position is meaning: a name inserted or removed in the
// middle shifts every later one. The 47 entries cover 0 to 46; index 4, for instance, is
// MFDERR_INVALID_HANDLE. A value outside that range needs its own test in MfdErrNameOf.
constexpr const char* kMfdErrNames[] = {
    "MFD_OK",
    "MFDERR_TOO_MANY_DEVICES",
    "MFDERR_NO_DEVICE",
    "MFDERR_UNKNOWN_DEVICE",
    "MFDERR_INVALID_HANDLE",
    "MFDERR_INVALID_PARAMETER",
    "MFDERR_OUT_OF_MEMORY",
    "MFDERR_OUT_OF_RESOURCES",
    "MFDERR_INTERNAL_FAULT",
    "MFDERR_DEVICE_ERROR",
    "MFDERR_ABORT",
    "MFDERR_CAP_NOT_RECOGNIZED",
    "MFDERR_CAP_NOT_SUPPORTED",
    "MFDERR_CAP_READ_ONLY",
    "MFDERR_CAP_OVERFLOW",
    "MFDERR_STAT_NOT_RECOGNIZED",
    "MFDERR_STAT_NOT_SUPPORTED",
    "MFDERR_STAT_OVERFLOW",
    "MFDERR_FNC_NOT_SUPPORTED",
    "MFDERR_FNC_BUSY",
    "MFDERR_BUSY",
    "MFDERR_PARAM_NOT_RECOGNIZED",
    "MFDERR_PARAM_NOT_SUPPORTED",
    "MFDERR_PARAM_READ_ONLY",
    "MFDERR_PARAM_RANGE_ERROR",
    "MFDERR_PAGE_NESTING_FAULT",
    "MFDERR_DATA_FAULT",
    "MFDERR_DEVICE_OFF_LINE",
    "MFDERR_PRINTER_WARMUP",
    "MFDERR_DOOR_OPEN_OR_NO_CART",
    "MFDERR_NO_PAPER",
    "MFDERR_OUT_OF_TONER",
    "MFDERR_PAPER_JAM",
    "MFDERR_WRONG_PAPER_SIZE",
    "MFDERR_CASSETTE_ERROR",
    "MFDERR_GENERAL_PRINT_FAULT",
    "MFDERR_PAGE_TOO_LONG",
    "MFDERR_NO_FAX_RESPONSE",
    "MFDERR_GENERAL_FAX_FAULT",
    "MFDERR_SPEED_DIAL_FAULT",
    "MFDERR_SUB_ADDRESS_FAULT",
    "MFDERR_FAX_REJECTED",
    "MFDERR_FAX_MEMORY_FULL",
    "MFDERR_FAX_CLEARED",
    "MFDERR_DEVICE_REBOOTED",
    "MFDERR_PAGE_TOO_LARGE",
    "MFDERR_OUTPUT_TRAY_FULL",
};

struct CodePair {
  WORD from;
  // An MFDERR value, except in the rows for 49 and 50, which hand the ORBERR number through
  // unchanged. Both lie past the end of kMfdErrNames.
  WORD to;
};

// ORBERR codes whose MFDERR is not MFDERR_DEVICE_ERROR.
constexpr CodePair kOrbToMfd[] = {
    {0, MFD_OK},
    {1, MFDERR_NO_DEVICE},
    {2, MFDERR_INVALID_HANDLE},
    {3, MFDERR_INVALID_PARAMETER},
    {4, MFDERR_OUT_OF_MEMORY},
    {5, MFDERR_INTERNAL_FAULT},
    {37, MFDERR_INTERNAL_FAULT},
    {22, MFDERR_DOOR_OPEN_OR_NO_CART},
    {25, MFDERR_DOOR_OPEN_OR_NO_CART},
    {24, MFDERR_PRINTER_WARMUP},
    {26, MFDERR_GENERAL_PRINT_FAULT},
    {28, MFDERR_NO_PAPER},
    {31, MFDERR_NO_PAPER},
    {29, MFDERR_PAPER_JAM},
    {48, MFDERR_PAPER_JAM},
    {32, MFDERR_OUT_OF_TONER},
    {33, MFDERR_WRONG_PAPER_SIZE},
    {35, MFDERR_WRONG_PAPER_SIZE},
    {34, MFDERR_OUTPUT_TRAY_FULL},
    {38, MFDERR_UNKNOWN_DEVICE},
    {40, MFDERR_UNKNOWN_DEVICE},
    {41, MFDERR_UNKNOWN_DEVICE},
    {42, MFDERR_UNKNOWN_DEVICE},
    {43, MFDERR_UNKNOWN_DEVICE},
    {44, MFDERR_UNKNOWN_DEVICE},
    {39, MFDERR_ABORT},
    {46, MFDERR_ABORT},
    {47, MFDERR_BUSY},
    {49, 49},
    {50, 50},
    {51, MFDERR_COLORFAX_FAIL_REMOTE},
};

// One row of the sense table; lun 0xFF and a of 0xFFFF match anything.
struct SenseRow {
  BYTE key;
  // Compared with the whole LUN byte of the command block, such as 0x20 or 0x40, not with a LUN
  // number.
  BYTE lun;
  WORD a;
  WORD result;
};
constexpr BYTE kAnyLun = 0xFF;
constexpr WORD kAnyA = 0xFFFF;

// The first matching row wins, so a key's catch-all row, the one with both wildcards, has to stay
// behind its specific rows. Key 3 with LUN byte 0x40 and 0x3B05 gives 29; with 0x3B06 it matches
// no specific row and ends at the catch-all with 43. Key 4 has only its catch-all, so it gives 36
// whatever the rest says.
constexpr SenseRow kSenseTable[] = {
    {2, 0x20, 0x0000, 23},     {2, 0x20, 0x0403, 22},    {2, 0x40, 0x0000, 26},     {2, 0x40, 0x0401, 24},
    {2, 0x40, 0x0403, 25},     {2, 0x60, 0x5302, 27},    {2, kAnyLun, kAnyA, 43},   {3, 0x20, 0x0000, 30},
    {3, 0x20, 0x3A00, 28},     {3, 0x20, 0x3B05, 48},    {3, 0x40, 0x0000, 35},     {3, 0x40, 0x3600, 32},
    {3, 0x40, 0x3A00, 31},     {3, 0x40, 0x3A80, 33},    {3, 0x40, 0x3B05, 29},     {3, 0x40, 0x3B80, 34},
    {3, 0xA0, 0x0000, 35},     {3, 0xA0, 0x3A00, 28},    {3, 0xA0, 0x3B05, 48},     {3, kAnyLun, kAnyA, 43},
    {4, kAnyLun, kAnyA, 36},   {5, kAnyLun, 0x1A00, 7},  {5, kAnyLun, 0x2000, 37},  {5, kAnyLun, 0x2400, 7},
    {5, kAnyLun, 0x2500, 7},   {5, kAnyLun, 0x2600, 3},  {5, kAnyLun, 0x2680, 7},   {5, kAnyLun, 0x2690, 9},
    {5, kAnyLun, 0x2C00, 7},   {5, kAnyLun, 0x2C80, 50}, {5, kAnyLun, 0x2C81, 49},  {5, kAnyLun, kAnyA, 37},
    {7, 0x40, 0x8000, 38},     {7, 0x60, 0x8000, 38},    {7, kAnyLun, kAnyA, 43},   {11, kAnyLun, 0x0000, 46},
    {11, 0x40, 0x1400, 40},    {11, 0xA0, 0x1400, 40},   {11, 0x60, 0x1400, 41},    {11, 0x80, 0x1400, 42},
    {11, kAnyLun, 0x1480, 44}, {11, kAnyLun, 0x2100, 4}, {11, kAnyLun, 0x2180, 45}, {11, kAnyLun, kAnyA, 43},
};

}  // namespace

const char* OrbErrText(WORD code) {
  for (const CodeText& t : kOrbErrTexts)
    if (t.code == code) return t.text;
  return nullptr;
}

WORD MapOrbErrToMfdErr(WORD code) {
  for (const CodePair& p : kOrbToMfd)
    if (p.from == code) return p.to;
  // Codes without a pair land here, both unknown numbers and known ones such as 8 or 23, so a new
  // ORBERR code needs a row only when a plain device error is too coarse.
  return MFDERR_DEVICE_ERROR;
}

const char* MfdErrNameOf(WORD code) {
  if (code < sizeof kMfdErrNames / sizeof kMfdErrNames[0]) return kMfdErrNames[code];
  if (code == MFDERR_COLORFAX_FAIL_REMOTE) return "MFDERR_COLORFAX_FAIL_REMOTE";
  return nullptr;
}

WORD DiagnoseSense(BYTE opcode, BYTE lunByte, BYTE key, BYTE asc, BYTE ascq) {
  // Key 0 means the device reported nothing. DiagnoseCmd turns this 0 into ORBERR_UNKNOWN so that
  // a refused command does not pass as a success; another caller has to make the same distinction.
  if (key == 0) return 0;
  // ASC 0x3A with ASCQ 0x80 becomes 0x3A80, the form the table rows use.
  WORD a = static_cast<WORD>(asc << 8 | ascq);
  // For a refused command set switch with key 3 the printer's rows decide, whatever LUN byte the
  // command carried. Diagnose repeats this rule for its trace line, so the two have to change
  // together.
  BYTE l = (opcode == OCMD_SWITCH_CMD_SET && key == 3) ? static_cast<BYTE>(ORBEX_LUN_PRINTER) : lunByte;
  for (const SenseRow& r : kSenseTable)
    if (r.key == key && (r.lun == kAnyLun || r.lun == l) && (r.a == kAnyA || r.a == a)) return r.result;
  // Reached only for keys without any row, such as 1 or 6; each key in the table ends in a
  // catch-all.
  return ORBERR_UNKNOWN;
}

}  // namespace oc

void OrbErrTrace(WORD code) {
  if (code == 0) return;
  if (const char* t = oc::OrbErrText(code))
    oc::Trace(0x04, "%s", t);
  else
    oc::Trace(0x04, "  ORBERR %ld\n", static_cast<long>(code));
}

WORD OrbErrToMfdErr(WORD code, LPCSTR commandName) {
  // The trace needs both a failure and a command name. A null name maps the code silently; the
  // returned value is the same either way.
  if (code != 0 && commandName) {
    oc::Trace(0x04, "----------> %s failed!, error = %ld.\n", commandName, static_cast<long>(code));
    OrbErrTrace(code);
  }
  return oc::MapOrbErrToMfdErr(code);
}

void MfdErrName(WORD code, LPSTR buffer, DWORD size) {
  // Without room for even the terminator nothing is written. From size 1 up, snprintf cuts a long
  // name to fit and still ends it with a null character.
  if (!buffer || size == 0) return;
  if (const char* n = oc::MfdErrNameOf(code))
    snprintf(buffer, size, "%s", n);
  else
    snprintf(buffer, size, "MFDERR %ld", static_cast<long>(code));
}
