// What the spooler's calls share: the registry paths of the store, wide-text
// helpers, the store lock that makes every change all-or-nothing for other
// processes, the spooler handle objects and the packer that lays answer
// records and their texts into a caller's buffer.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/handles.h"
#include "windows.h"
#include "winspool.h"

namespace tlspl {

using std::u16string;

extern const char16_t kPrint[];      // SYSTEM\CurrentControlSet\Control\Print
extern const char16_t kPrinters[];   // ...\Printers
extern const char16_t kMonitorsW[];  // ...\Monitors

// The longest printer name the store keeps, in characters.
constexpr size_t kMaxPrinterName = 220;
// The longest driver, form, monitor, port or processor name.
constexpr size_t kMaxObjectName = 255;

// ---- text ----
u16string W(const char16_t* s);
u16string Widen(const std::string& ansi);  // root's ANSI code page
std::string Narrow(const u16string& w);
// Converts an 8-bit argument; false (ERROR_INVALID_PARAMETER set) when it
// is not valid text of the code page. A null pointer gives an empty string
// and sets *null when given.
bool ArgA(const char* s, u16string* out, bool* null = nullptr);
// Views, so that a name given as a literal or a pointer costs no string.
bool EqualNoCaseW(std::u16string_view a, std::u16string_view b);
bool StartsNoCase(std::u16string_view s, std::u16string_view prefix);

// ---- registry ----
// An open key, closed with the object.
class Key {
 public:
  Key() = default;
  ~Key() { Close(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LONG Open(HKEY parent, const u16string& path, REGSAM sam = KEY_READ);
  LONG Create(HKEY parent, const u16string& path);
  void Close();
  HKEY get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HKEY h_ = nullptr;
};

std::vector<u16string> SubkeysW(HKEY key);
u16string TextValue(HKEY key, const char16_t* name);
DWORD DwordValue(HKEY key, const char16_t* name, DWORD def = 0);
std::vector<BYTE> BinaryValue(HKEY key, const char16_t* name);
LONG SetText(HKEY key, const char16_t* name, const u16string& v);
LONG SetDword(HKEY key, const char16_t* name, DWORD v);
LONG SetBinary(HKEY key, const char16_t* name, const void* data, size_t n);
// Removes path under parent with everything below it.
LONG DeleteTree(HKEY parent, const u16string& path);

// ---- the store lock ----
// A named mutex of the root held across a change of the store, so that a
// change and the checks before it are one step for every process.
class StoreLock {
 public:
  StoreLock();
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  // False (ERROR_BUSY set) when the lock could not be had in time.
  bool held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// ---- names ----
// A printer name the store accepts: not empty, within the limit, no "\" or
// "," (they separate the server, job and port forms of open names).
bool ValidPrinterName(const u16string& name);
// A name that may become one registry key component.
bool ValidObjectName(const u16string& name);

// ---- the root's identity ----
bool RootIs9x();
bool RootIsAdmin();
// "Windows NT x86" on an NT root, "Windows 4.0" on a 9x root.
u16string RootEnvironment();
u16string ComputerName();

// ---- access ----
// True when the caller may have `desired` on a printer or the server: on an
// NT root without administrator rights the administering rights are refused.
bool AccessAllowed(ACCESS_MASK desired);
// Sets ERROR_ACCESS_DENIED when a change of the server is refused.
bool ServerChangeAllowed();

// ---- records ----
struct PrinterRec {
  u16string name, share, port, driver, comment, location, sepFile, processor, datatype, parameters;
  DWORD attributes = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0, status = 0;
  DWORD order = 0;
  std::vector<BYTE> devmode;
};

// Reads the printer of that name (compared without regard to case) from the
// store under `hklm`; false when there is none or its record is incomplete.
bool ReadPrinter(HKEY hklm, const u16string& name, PrinterRec* rec);
// Every complete printer, in the order added.
std::vector<PrinterRec> ReadPrinters(HKEY hklm);
// Writes the record; its "Name" value goes last and marks it complete.
LONG WritePrinter(const PrinterRec& rec, bool fresh);

bool PortExists(const u16string& port);
bool DriverExists(const u16string& driver, const u16string& env);
bool ProcessorExists(const u16string& proc, const u16string& env);

// ---- handles ----
enum class HandleType { Server, Printer, Job, Port, XcvMonitor, XcvPort };

struct SpoolHandle : tl::KObject {
  SpoolHandle() : KObject(tl::ObjKind::Other) {}
  ~SpoolHandle() override;
  HandleType type = HandleType::Printer;
  u16string name;  // printer, port, monitor or Xcv object name
  ACCESS_MASK access = 0;
  u16string datatype;
  std::vector<BYTE> devmode;
  // A printer of another machine: its name there ("\\B") and its HKLM.
  u16string server;
  HKEY remote = nullptr;
  DWORD jobId = 0;
  // Per-type state hung here by the jobs and Xcv code.
  std::shared_ptr<void> extra;
  HKEY Hklm() const { return remote ? remote : HKEY_LOCAL_MACHINE; }
};

HANDLE NewHandle(std::shared_ptr<SpoolHandle> h);
// The spooler object behind h; nullptr with ERROR_INVALID_HANDLE set when h
// is closed or not one of ours.
std::shared_ptr<SpoolHandle> Lookup(HANDLE h);

// ---- answers ----
// Lays records and their texts into the caller's buffer: records first, texts
// after them, each text aligned for its character type.
class Packer {
 public:
  Packer(LPBYTE buf, DWORD size, size_t records) : buf_(buf), size_(size), end_(records) {}
  template <class Ch>
  Ch* Put(const std::basic_string<Ch>& s) {
    end_ = (end_ + alignof(Ch) - 1) & ~(alignof(Ch) - 1);
    size_t at = end_;
    end_ += (s.size() + 1) * sizeof(Ch);
    if (!buf_ || end_ > size_) return nullptr;
    memcpy(buf_ + at, s.c_str(), (s.size() + 1) * sizeof(Ch));
    return reinterpret_cast<Ch*>(buf_ + at);
  }
  // A text that may be absent: a null pointer and no bytes when empty.
  template <class Ch>
  Ch* PutOpt(const std::basic_string<Ch>& s) {
    return s.empty() ? nullptr : Put(s);
  }
  void* PutBytes(const void* data, size_t n, size_t align = 8);
  size_t Needed() const { return end_; }

 private:
  LPBYTE buf_;
  DWORD size_;
  size_t end_;
};

// The two-call answer of every Enum* and Get* call: fill(i, record or null,
// packer) is run once to size the answer and once to write it. A short
// buffer gets ERROR_INSUFFICIENT_BUFFER with *needed set.
template <class Fill>
BOOL Answer(LPBYTE buf, DWORD cbBuf, LPDWORD needed, LPDWORD returned, size_t count, size_t recSize, Fill fill) {
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (returned) *returned = 0;
  Packer probe(nullptr, 0, count * recSize);
  for (size_t i = 0; i < count; ++i) fill(i, nullptr, probe);
  if (probe.Needed() > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *needed = static_cast<DWORD>(probe.Needed());
  if (*needed && (!buf || cbBuf < *needed)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (count) {
    Packer pack(buf, cbBuf, count * recSize);
    for (size_t i = 0; i < count; ++i) fill(i, buf + i * recSize, pack);
  }
  if (returned) *returned = static_cast<DWORD>(count);
  return TRUE;
}

// Converts the texts of a wide answer record into the 8-bit form: the two
// forms have the same layout with narrower text pointers.
template <class Ch>
std::basic_string<Ch> Out(const u16string& s);
template <>
inline u16string Out<char16_t>(const u16string& s) {
  return s;
}
template <>
inline std::string Out<char>(const u16string& s) {
  return Narrow(s);
}

BOOL Fail(DWORD err);

}  // namespace tlspl
