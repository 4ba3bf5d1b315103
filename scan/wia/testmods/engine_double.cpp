// A scanner engine for the drivers' tests, placed in a test's root under the
// engine library's name: the 30 functions answer scripted results, write
// recognisable records, journal every call with the arguments as received,
// and ReadPushButton plays a script of button states. Its engine functions
// are exported through a table the test can thin out while the module is
// loaded, so a function can be missing without another build.
#include "engine_double.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win/exports.h"

namespace {

// Plays the scanner engine for a driver under test: nearly every engine function adds a line to a
// shared journal, fills its out parameters with fixed or scripted data and returns the result set
// under its own name. The Double functions at the end are the test's side; they script results,
// button states and the status byte, and read back the journal and the tone tables. Both sides
// meet in the globals below, which g_mu guards except for the atomic read counter. The engine
// functions are reached through a live table that is filled and registered when the module loads
// and that DoubleSetMissing can blank entry by entry. DoubleReset brings all of this back to its
// defaults between tests.
std::mutex g_mu;
std::string g_journal;
std::map<std::string, int> g_results;
std::deque<PushButtonStatus> g_buttons;
BYTE g_scannerStatus = 0;
// Atomic, so DoubleButtonReads can poll it without taking g_mu.
std::atomic<LONG> g_buttonReads{0};
std::vector<WORD> g_gamma[3];  // the last table of each channel

// Channels 1 to 3 go to slots 0 to 2. The size comes in bytes while the table holds 2-byte words,
// so 512 bytes are kept as 256 entries and an odd last byte is dropped. A null table or another
// channel leaves the stored tables as they were.
void KeepGamma(const WORD* table, BYTE channel, DWORD bytes) {
  if (!table || channel < 1 || channel > 3) return;
  std::lock_guard<std::mutex> g(g_mu);
  g_gamma[channel - 1].assign(table, table + bytes / 2);
}

// The attribute lets the compiler check the arguments of each Note call against its format string.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Takes g_mu itself, and std::mutex is not recursive, so a caller must not hold the lock when it
// calls this. The text is formatted before the lock is taken, and vsnprintf cuts it to 511
// characters plus the terminator.
void Note(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_mu);
  g_journal += line;
  g_journal += '\n';
}

// Looks the name up with find and not with operator[], so asking for a result adds no entry. A
// function without a scripted result answers 1.
int Result(const char* name) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_results.find(name);
  return it == g_results.end() ? 1 : it->second;
}

int WINAPI FindScannerEx(LPCSTR port) {
  // A null port is journaled as the text "(null)", since passing null to %s is undefined.
  Note("FindScannerEx %s", port ? port : "(null)");
  return Result("FindScannerEx");
}
int WINAPI InitializeDriver() {
  Note("InitializeDriver");
  return Result("InitializeDriver");
}
int WINAPI TerminateDriver() {
  Note("TerminateDriver");
  return Result("TerminateDriver");
}
int WINAPI InitializeScanner() {
  Note("InitializeScanner");
  return Result("InitializeScanner");
}
int WINAPI TestScanner(BYTE a, BYTE b, BYTE c, BYTE d) {
  Note("TestScanner %u %u %u %u", a, b, c, d);
  return Result("TestScanner");
}
// The record is written whatever result is scripted, so a test that scripts a failure still finds
// the out parameter filled. The other functions that fill records work the same way.
int WINAPI GetADFMode(ADFMode* m) {
  Note("GetADFMode");
  *m = {1, 2, 1, 1};
  return Result("GetADFMode");
}
int WINAPI GetScannerAbilityEx(ScannerAbilityEx* a) {
  Note("GetScannerAbilityEx");
  memset(a->Bytes, 0, sizeof a->Bytes);
  memcpy(a->Bytes, "VORELXYZW", 9);  // longer than the 8 characters the driver keeps
  // These 20 characters fill bytes 12 to 31 exactly, so they run straight into the text at 32
  // without a 0 byte between. A reader has to limit this field by its width; the other two texts
  // are ended by the zero fill above.
  memcpy(a->Bytes + 12, "NS-RK5-DOUBLE-ENGINE", 20);
  memcpy(a->Bytes + 32, "1.005", 5);
  a->Bytes[84] = 0xD8;
  return Result("GetScannerAbilityEx");
}
int WINAPI GetDataStatus(DataStatus* s) {
  Note("GetDataStatus");
  *s = {300, 40, 12000};
  return Result("GetDataStatus");
}
int WINAPI GetScannerStatus(BYTE* s) {
  BYTE v;
  {
    // The inner scope releases g_mu before Note runs, as Note locks the same mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> g(g_mu);
    v = g_scannerStatus;
  }
  Note("GetScannerStatus");
  *s = v;
  return Result("GetScannerStatus");
}
int WINAPI GetTPUMode(BYTE* m) {
  Note("GetTPUMode");
  *m = 0;
  return Result("GetTPUMode");
}
int WINAPI SetTPUMode(BYTE m) {
  Note("SetTPUMode %u", m);
  return Result("SetTPUMode");
}
int WINAPI ResetScannerParameter(ScanParameter* p) {
  Note("ResetScannerParameter");
  memset(p, 0, sizeof *p);
  p->XResolution = p->YResolution = 1200;
  p->Width = 10200;
  return Result("ResetScannerParameter");
}
int WINAPI SetScanParameter(ScanParameter* p) {
  // Just these four fields reach the journal; a test cannot see from it what the driver put in the
  // rest of the record.
  Note("SetScanParameter %u %u %u %u", p->XResolution, p->Width, p->Length, p->Mode);
  return Result("SetScanParameter");
}
int WINAPI GetScanParameter(ScanParameter* p) {
  Note("GetScanParameter");
  memset(p, 0, sizeof *p);
  p->XResolution = 300;
  return Result("GetScanParameter");
}
// The block is neither read nor copied: the journal holds its address only, which is enough to
// tell which pointer the driver passed.
int WINAPI SetAGData(void* p) {
  Note("SetAGData %p", p);
  return Result("SetAGData");
}
int WINAPI GetAGData(void* p) {
  Note("GetAGData %p", p);
  return Result("GetAGData");
}
int WINAPI StartScan() {
  Note("StartScan");
  return Result("StartScan");
}
int WINAPI ReadScan(BYTE* status, void* buffer, DWORD length) {
  Note("ReadScan %p %p %u", static_cast<void*>(status), buffer, static_cast<unsigned>(length));
  *status = 0;
  // Fills the whole requested length with one byte value, so a test can tell bytes delivered by
  // the scan from bytes nobody wrote. The length is trusted as given, so the buffer must hold that
  // many bytes.
  memset(buffer, 0xAB, length);
  return Result("ReadScan");
}
int WINAPI StopScan() {
  Note("StopScan");
  return Result("StopScan");
}
int WINAPI InitialButton(ButtonInfo* b) {
  Note("InitialButton");
  *b = {3, 1, 0};
  return Result("InitialButton");
}
// Each call takes one pair off the front of the script, and an empty script gives {0, 0}. Calls
// are counted in g_buttonReads and not journaled, so repeated polling does not fill the journal.
int WINAPI ReadPushButton(PushButtonStatus* s) {
  PushButtonStatus v = {0, 0};
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_buttons.empty()) {
      v = g_buttons.front();
      g_buttons.pop_front();
    }
  }
  *s = v;
  ++g_buttonReads;
  return Result("ReadPushButton");
}
// Journals the call but does not keep the table, so DoubleGamma never returns data that came in
// here.
int WINAPI SetFirstGamma(void* table, BYTE channel, DWORD bytes) {
  Note("SetFirstGamma %p %u %u", table, channel, static_cast<unsigned>(bytes));
  return Result("SetFirstGamma");
}
int WINAPI SetSecondGamma(const WORD* table, BYTE channel, DWORD bytes) {
  Note("SetSecondGamma %p %u %u", static_cast<const void*>(table), channel, static_cast<unsigned>(bytes));
  KeepGamma(table, channel, bytes);
  return Result("SetSecondGamma");
}
int WINAPI SetMaskingTable(void* p) {
  Note("SetMaskingTable %p", p);
  return Result("SetMaskingTable");
}
int WINAPI DoCalibration(BYTE a, BYTE b, WORD c) {
  Note("DoCalibration %u %u %u", a, b, c);
  return Result("DoCalibration");
}
int WINAPI GetCalibrationStatus(BYTE* s) {
  Note("GetCalibrationStatus");
  *s = 0x5A;
  return Result("GetCalibrationStatus");
}
int WINAPI SelfCheck() {
  Note("SelfCheck");
  return Result("SelfCheck");
}
int WINAPI GetShadingData(void* p, BYTE a, BYTE b, WORD c, WORD d, BYTE e) {
  Note("GetShadingData %p %u %u %u %u %u", p, a, b, c, d, e);
  return Result("GetShadingData");
}
int WINAPI SetShadingData(void* p, BYTE a, BYTE b, WORD c, WORD d, BYTE e) {
  Note("SetShadingData %p %u %u %u %u %u", p, a, b, c, d, e);
  return Result("SetShadingData");
}
int WINAPI SetGammaTable(const WORD* table, BYTE channel, DWORD bytes) {
  Note("SetGammaTable %p %u %u", static_cast<const void*>(table), channel, static_cast<unsigned>(bytes));
  KeepGamma(table, channel, bytes);
  return Result("SetGammaTable");
}

// Takes the entry's name from the function itself, so the name in the table, which
// DoubleSetMissing compares with, cannot drift from the function it points to.
#define DOUBLE_ENTRY(n, fn) \
  { (WORD)(n), #fn, reinterpret_cast<void*>(&fn) }
// The full table, never changed: DoubleReset and DoubleSetMissing copy entries from here to
// restore them in g_table.
const TlOrdinalEntry kAll[] = {
    DOUBLE_ENTRY(1, FindScannerEx),       DOUBLE_ENTRY(2, InitializeDriver),
    DOUBLE_ENTRY(3, TerminateDriver),     DOUBLE_ENTRY(4, InitializeScanner),
    DOUBLE_ENTRY(5, TestScanner),         DOUBLE_ENTRY(6, GetADFMode),
    DOUBLE_ENTRY(7, GetScannerAbilityEx), DOUBLE_ENTRY(8, GetDataStatus),
    DOUBLE_ENTRY(9, GetScannerStatus),    DOUBLE_ENTRY(10, GetTPUMode),
    DOUBLE_ENTRY(11, SetTPUMode),         DOUBLE_ENTRY(12, ResetScannerParameter),
    DOUBLE_ENTRY(13, SetScanParameter),   DOUBLE_ENTRY(14, GetScanParameter),
    DOUBLE_ENTRY(15, SetAGData),          DOUBLE_ENTRY(16, GetAGData),
    DOUBLE_ENTRY(17, StartScan),          DOUBLE_ENTRY(18, ReadScan),
    DOUBLE_ENTRY(19, StopScan),           DOUBLE_ENTRY(20, InitialButton),
    DOUBLE_ENTRY(21, ReadPushButton),     DOUBLE_ENTRY(22, SetFirstGamma),
    DOUBLE_ENTRY(23, SetSecondGamma),     DOUBLE_ENTRY(24, SetMaskingTable),
    DOUBLE_ENTRY(25, DoCalibration),      DOUBLE_ENTRY(26, GetCalibrationStatus),
    DOUBLE_ENTRY(27, SelfCheck),          DOUBLE_ENTRY(28, GetShadingData),
    DOUBLE_ENTRY(29, SetShadingData),     DOUBLE_ENTRY(30, SetGammaTable),
};
#undef DOUBLE_ENTRY
constexpr UINT kCount = sizeof kAll / sizeof kAll[0];

// The live table: a missing function has no name and ordinal 0.
TlOrdinalEntry g_table[kCount];
// Refers to g_table and not to kAll, so entries blanked later show in the table that was
// registered.
const TlModuleTables g_tables = {g_table, g_table, kCount, nullptr, nullptr};

// The constructor fills the live table before registering it. The destructor unregisters it on
// unload, because the table lives in this module's memory and goes away with it.
struct Registration {
  Registration() {
    memcpy(g_table, kAll, sizeof kAll);
    TlRegisterModuleTables(&g_tables);
  }
  ~Registration() { TlUnregisterModuleTables(&g_tables); }
} g_registration;

}  // namespace

TL_EXPORT void WINAPI DoubleReset(void) {
  std::lock_guard<std::mutex> g(g_mu);
  g_journal.clear();
  g_results.clear();
  g_buttons.clear();
  g_scannerStatus = 0;
  g_buttonReads = 0;
  for (auto& t : g_gamma) t.clear();
  // Brings back the functions that an earlier DoubleSetMissing took out.
  memcpy(g_table, kAll, sizeof kAll);
}

TL_EXPORT void WINAPI DoubleSetResult(LPCSTR name, int result) {
  std::lock_guard<std::mutex> g(g_mu);
  g_results[name] = result;
}

TL_EXPORT void WINAPI DoubleSetMissing(LPCSTR names) {
  // Commas at both ends let a name match only as a whole item: "ReadScan,StopScan" becomes
  // ",ReadScan,StopScan,", in which ",StopScan," is found. A space after a comma would prevent the
  // match.
  std::string list = std::string(",") + (names ? names : "") + ",";
  std::lock_guard<std::mutex> g(g_mu);
  for (UINT i = 0; i < kCount; ++i) {
    bool missing = list.find(std::string(",") + kAll[i].name + ",") != std::string::npos;
    // Every entry is set anew, so a call replaces the earlier list and does not add to it.
    g_table[i] = missing ? TlOrdinalEntry{0, nullptr, nullptr} : kAll[i];
  }
}

// The returned length leaves out the terminator, so a caller that asks with a null buffer must
// allocate one byte more. With the journal "SelfCheck\n" and a size of 4, "Sel" is copied and 10
// is returned.
TL_EXPORT DWORD WINAPI DoubleJournal(LPSTR buffer, DWORD size) {
  std::lock_guard<std::mutex> g(g_mu);
  if (buffer && size) {
    size_t n = g_journal.size() < size - 1 ? g_journal.size() : size - 1;
    memcpy(buffer, g_journal.data(), n);
    buffer[n] = 0;
  }
  return static_cast<DWORD>(g_journal.size());
}

TL_EXPORT void WINAPI DoublePushButtons(const BYTE* pairs, DWORD count) {
  std::lock_guard<std::mutex> g(g_mu);
  // Adds to the end of what is still queued. A count of 2 reads four bytes, pairs[0] to pairs[3].
  for (DWORD i = 0; i < count; ++i) g_buttons.push_back({pairs[2 * i], pairs[2 * i + 1]});
}

TL_EXPORT void WINAPI DoubleSetScannerStatus(BYTE status) {
  std::lock_guard<std::mutex> g(g_mu);
  g_scannerStatus = status;
}

TL_EXPORT LONG WINAPI DoubleButtonReads(void) { return g_buttonReads; }

// Sizes here are in entries, not bytes as in the engine's own calls. A null `out` just asks for
// the count, and 0 means either a channel outside 1 to 3 or one with no table kept.
TL_EXPORT DWORD WINAPI DoubleGamma(BYTE channel, WORD* out, DWORD entries) {
  if (channel < 1 || channel > 3) return 0;
  std::lock_guard<std::mutex> g(g_mu);
  const std::vector<WORD>& t = g_gamma[channel - 1];
  if (out) memcpy(out, t.data(), (entries < t.size() ? entries : t.size()) * sizeof(WORD));
  return static_cast<DWORD>(t.size());
}
