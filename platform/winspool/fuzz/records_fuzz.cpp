// The printer and driver records read from the registry: values of any
// type and size are written over a printer's and a driver's keys, then the
// calls that read them answer, at their levels and in both text forms,
// through the two-call pattern. A record is taken or passed over, never read
// past its values, and the size a first call asks for is the size that the
// second call fills.
//
// What costs is the registry: every write saves the root's hive, every read
// opens it. The wellformed records are laid out once per process and each
// input puts back only what it wrote; each input runs an eighth of the
// calls (chosen by its hash) besides the level 2 pointer check, since every
// call parses the same records; a value an input writes twice is written
// once, with its last bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "windows.h"
#include "winspool.h"

namespace {

const char kPrinterKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Fz";
const char kDriverKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\Fz Driver";

// The values of a printer record, then those of a driver record.
const char* const kPrinterValues[] = {"Name",
                                      "Share Name",
                                      "Port",
                                      "Printer Driver",
                                      "Description",
                                      "Location",
                                      "Separator File",
                                      "Print Processor",
                                      "Datatype",
                                      "Parameters",
                                      "Attributes",
                                      "Priority",
                                      "Default Priority",
                                      "StartTime",
                                      "UntilTime",
                                      "Status",
                                      "Order",
                                      "Default DevMode"};
const char* const kDriverValues[] = {"Name",      "Driver",  "Data File", "Configuration File",
                                     "Help File", "Monitor", "Datatype",  "Dependent Files",
                                     "Version"};
const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};

// Every registry write saves the machine's hive, the dearest step of an
// input: the wellformed records are laid out once, and after each input only
// the values it wrote are put back (or deleted when the base has none).
struct BaseValue {
  bool printer;
  const char* name;
  std::string text;  // REG_SZ; empty: the DWORD 3
};
const BaseValue kBase[] = {
    {false, "Driver", "C:\\fz.dll"},
    {false, "Data File", "C:\\fz.gpd"},
    {false, "Configuration File", "C:\\fzui.dll"},
    {false, "Version", ""},
    {false, "Name", "Fz Driver"},
    {true, "Port", "FZ:"},
    {true, "Printer Driver", "Fz Driver"},
    {true, "Print Processor", "winprint"},
    {true, "Datatype", "RAW"},
    {true, "Name", "Fz"},
};

struct Keys {
  HKEY printer = nullptr, driver = nullptr;
  std::vector<std::pair<bool, const char*>> changed;  // written by this input
};

HKEY Create(const char* path) {
  HKEY k = nullptr;
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    abort();
  return k;
}

void PutBase(HKEY k, const BaseValue& v) {
  DWORD three = 3;
  if (v.text.empty())
    RegSetValueExA(k, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4);
  else
    RegSetValueExA(k, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()), DWORD(v.text.size() + 1));
}

// A wellformed printer of a wellformed driver, which each input then damages.
Keys& Base() {
  static Keys* keys = [] {
    auto* k = new Keys;
    k->driver = Create(kDriverKey);
    k->printer = Create(kPrinterKey);
    for (const BaseValue& v : kBase) PutBase(v.printer ? k->printer : k->driver, v);
    return k;
  }();
  return *keys;
}

void Put(Keys& k, bool printer, const char* name, DWORD type, const uint8_t* data, size_t n) {
  RegSetValueExA(printer ? k.printer : k.driver, name, 0, type, data, static_cast<DWORD>(n));
  for (const auto& c : k.changed)
    if (c.first == printer && c.second == name) return;
  k.changed.emplace_back(printer, name);
}

// Puts back what the input changed, so that the next one starts from the base.
void Restore(Keys& k) {
  for (const auto& [printer, name] : k.changed) {
    HKEY key = printer ? k.printer : k.driver;
    const BaseValue* base = nullptr;
    for (const BaseValue& v : kBase)
      if (v.printer == printer && strcmp(v.name, name) == 0) base = &v;
    if (base)
      PutBase(key, *base);
    else
      RegDeleteValueA(key, name);
  }
  k.changed.clear();
}

// Asks with no buffer, then with the size asked for; the answer must fit.
template <class Call>
void TwoCalls(Call call) {
  DWORD needed = 0, returned = 0;
  if (call(nullptr, 0, &needed, &returned)) return;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
  if (needed == 0 || needed > (64u << 20)) abort();
  std::vector<BYTE> buf(needed + 16, 0xA5);
  DWORD again = 0;
  if (!call(buf.data(), needed, &again, &returned)) abort();
  if (again != needed) abort();
  for (size_t i = needed; i < buf.size(); ++i)
    if (buf[i] != 0xA5) abort();  // written past the size given
}

// FNV-1a of the input: which probes it runs (the same on every run of it).
uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t v = 2166136261u;
  for (size_t i = 0; i < size; ++i) v = (v ^ data[i]) * 16777619u;
  return v;
}
constexpr uint32_t kShare = 8;

template <class Ch>
void Strings(const Ch* p, const BYTE* lo, const BYTE* hi) {
  if (!p) return;
  auto* b = reinterpret_cast<const BYTE*>(p);
  if (b < lo || b >= hi) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Keys& keys = Base();
  // Each value: which one (printer or driver), its type, a 16-bit length,
  // then its bytes. A value written again replaces the earlier one, so only
  // the last write of each is made, in the order of their first writes:
  // every registry write saves the hive.
  constexpr size_t np = sizeof kPrinterValues / sizeof kPrinterValues[0];
  constexpr size_t nd = sizeof kDriverValues / sizeof kDriverValues[0];
  struct Write {
    bool set = false;
    DWORD type = 0;
    const uint8_t* data = nullptr;
    size_t len = 0;
  } writes[np + nd];
  size_t order[np + nd], count = 0;
  size_t at = 0;
  for (int n = 0; n < 24 && at + 4 <= size; ++n) {
    uint8_t which = data[at];
    DWORD type = kTypes[data[at + 1] % (sizeof kTypes / sizeof kTypes[0])];
    size_t len = data[at + 2] | (data[at + 3] << 8);
    at += 4;
    if (len > size - at) len = size - at;
    size_t i = which % (np + nd);
    if (!writes[i].set) order[count++] = i;
    writes[i] = {true, type, data + at, len};
    at += len;
  }
  for (size_t k = 0; k < count; ++k) {
    const size_t i = order[k];
    if (i < np)
      Put(keys, true, kPrinterValues[i], writes[i].type, writes[i].data, writes[i].len);
    else
      Put(keys, false, kDriverValues[i - np], writes[i].type, writes[i].data, writes[i].len);
  }

  // Each call that answers the records, at each level and in both text
  // forms, is one probe. An input runs the probes its hash picks, an eighth
  // of them, and always the check of the level 2 answer's pointers: every
  // probe reads and parses the records the same way, and the fuzzer's many
  // inputs run every probe on every kind of damage.
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<char16_t*>(u"Fz"), &h, nullptr)) h = nullptr;
  std::vector<std::function<void()>> probes;
  for (DWORD level : {1u, 2u, 4u, 5u}) {
    probes.push_back([=] {
      TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, b, cb, need, ret);
      });
    });
    probes.push_back([=] {
      TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
        return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, level, b, cb, need, ret);
      });
    });
    if (!h) continue;
    probes.push_back(
        [=] { TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterW(h, level, b, cb, need); }); });
    probes.push_back(
        [=] { TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterA(h, level, b, cb, need); }); });
  }
  for (DWORD level : {1u, 2u, 3u}) {
    probes.push_back([=] {
      TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
        return EnumPrinterDriversW(nullptr, nullptr, level, b, cb, need, ret);
      });
    });
    probes.push_back([=] {
      TwoCalls([&](BYTE* b, DWORD cb, DWORD* need, DWORD* ret) {
        return EnumPrinterDriversA(nullptr, nullptr, level, b, cb, need, ret);
      });
    });
    if (!h) continue;
    probes.push_back([=] {
      TwoCalls(
          [&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterDriverW(h, nullptr, level, b, cb, need); });
    });
    probes.push_back([=] {
      TwoCalls(
          [&](BYTE* b, DWORD cb, DWORD* need, DWORD*) { return GetPrinterDriverA(h, nullptr, level, b, cb, need); });
    });
  }
  const uint32_t pick = Hash(data, size);
  for (size_t i = 0; i < probes.size(); ++i)
    if ((i + pick) % kShare == 0) probes[i]();

  if (h) {
    // The level 2 answer's texts and device mode lie within its buffer.
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    if (need >= sizeof(PRINTER_INFO_2W) && need < (64u << 20)) {
      std::vector<BYTE> buf(need);
      if (GetPrinterW(h, 2, buf.data(), need, &need)) {
        PRINTER_INFO_2W p2;
        memcpy(&p2, buf.data(), sizeof p2);
        const BYTE* lo = buf.data();
        const BYTE* hi = buf.data() + buf.size();
        for (const char16_t* s : {p2.pPrinterName, p2.pPortName, p2.pDriverName, p2.pPrintProcessor, p2.pDatatype})
          Strings(s, lo, hi);
        if (p2.pDevMode) {
          Strings(p2.pDevMode, lo, hi);
          auto* d = reinterpret_cast<const BYTE*>(p2.pDevMode);
          if (d + p2.pDevMode->dmSize + p2.pDevMode->dmDriverExtra > hi) abort();
        }
      }
    }
    ClosePrinter(h);
  }
  Restore(keys);
  return 0;
}
