// The spooler store's shared pieces: registry helpers on wide names, the
// store lock, printer records and the handle objects.
#include "store.h"

#include <algorithm>
#include <atomic>

#include "devmode.h"
#include "internal/sysinfo.h"

namespace tlspl {

const char16_t kPrint[] = u"SYSTEM\\CurrentControlSet\\Control\\Print";
const char16_t kPrinters[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
const char16_t kMonitorsW[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";

// ---- text ----
u16string W(const char16_t* s) { return s ? u16string(s) : u16string(); }

u16string Widen(const std::string& ansi) {
  u16string w;
  tl::AnsiToUtf16(ansi, &w);
  return w;
}

std::string Narrow(const u16string& w) {
  std::string a;
  tl::Utf16ToAnsi(w, &a);
  return a;
}

bool ArgA(const char* s, u16string* out, bool* null) {
  out->clear();
  if (null) *null = !s;
  if (!s) return true;
  if (!tl::AnsiToUtf16(s, out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

namespace {
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

bool EqualNoCaseW(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool StartsNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCaseW(s.substr(0, prefix.size()), prefix);
}

BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// ---- registry ----
LONG Key::Open(HKEY parent, const u16string& path, REGSAM sam) {
  Close();
  return RegOpenKeyExW(parent, path.c_str(), 0, sam, &h_);
}

LONG Key::Create(HKEY parent, const u16string& path) {
  Close();
  return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr);
}

void Key::Close() {
  if (h_) RegCloseKey(h_);
  h_ = nullptr;
}

std::vector<u16string> SubkeysW(HKEY key) {
  std::vector<u16string> out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD n = 256;
    if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, std::min<DWORD>(n, 255));
  }
  return out;
}

namespace {
// A value's bytes when it has the given type; false otherwise. Most values
// are short: one query into a buffer on the stack reads them, where asking
// the size first would read the hive twice for every value of a record.
bool RawValue(HKEY key, const char16_t* name, DWORD want, std::vector<BYTE>* out) {
  BYTE small[512];
  DWORD type = 0, size = sizeof small;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, small, &size);
  if (rc == ERROR_SUCCESS) {
    if (type != want) return false;
    out->assign(small, small + std::min<size_t>(size, sizeof small));
    return true;
  }
  if (rc != ERROR_MORE_DATA || type != want) return false;
  out->assign(size, 0);
  if (RegQueryValueExW(key, name, nullptr, &type, out->data(), &size) != ERROR_SUCCESS) return false;
  out->resize(std::min<size_t>(size, out->size()));
  return type == want;
}

// A REG_SZ value's text, up to its first NUL.
u16string TextOf(const std::vector<BYTE>& b) {
  u16string s(b.size() / 2, u'\0');
  if (!s.empty()) memcpy(s.data(), b.data(), s.size() * 2);  // an empty value has no data pointer
  size_t z = s.find(u'\0');
  if (z != u16string::npos) s.resize(z);
  return s;
}

// A REG_DWORD value of exactly four bytes, else `def`.
DWORD DwordOf(const std::vector<BYTE>& b, DWORD def) {
  if (b.size() != 4) return def;
  DWORD v;
  memcpy(&v, b.data(), 4);
  return v;
}
}  // namespace

u16string TextValue(HKEY key, const char16_t* name) {
  std::vector<BYTE> b;
  return RawValue(key, name, REG_SZ, &b) ? TextOf(b) : u16string();
}

DWORD DwordValue(HKEY key, const char16_t* name, DWORD def) {
  std::vector<BYTE> b;
  return RawValue(key, name, REG_DWORD, &b) ? DwordOf(b, def) : def;
}

std::vector<BYTE> BinaryValue(HKEY key, const char16_t* name) {
  std::vector<BYTE> b;
  if (!RawValue(key, name, REG_BINARY, &b)) b.clear();
  return b;
}

LONG SetText(HKEY key, const char16_t* name, const u16string& v) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * 2));
}

LONG SetDword(HKEY key, const char16_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

LONG SetBinary(HKEY key, const char16_t* name, const void* data, size_t n) {
  return RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), static_cast<DWORD>(n));
}

LONG DeleteTree(HKEY parent, const u16string& path) {
  Key k;
  LONG rc = k.Open(parent, path, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return rc;
  for (const u16string& sub : SubkeysW(k.get())) {
    rc = DeleteTree(k.get(), sub);
    if (rc != ERROR_SUCCESS) return rc;
  }
  k.Close();
  return RegDeleteKeyW(parent, path.c_str());
}

// ---- store lock ----
namespace {
// The store's mutex, opened once for the process and kept: a named mutex
// dies with its last handle, and one made anew walks the whole object table
// to find its name free, which every record read paid (it takes the lock).
// An open that failed is tried again at the next lock.
HANDLE StoreMutex() {
  static std::atomic<HANDLE> kept{nullptr};
  HANDLE h = kept.load(std::memory_order_acquire);
  if (h) return h;
  HANDLE made = CreateMutexA(nullptr, FALSE, "Global\\TessalineSpoolerStore");
  if (!made) return nullptr;
  if (!kept.compare_exchange_strong(h, made, std::memory_order_acq_rel)) {
    CloseHandle(made);  // another thread kept its own first
    return h;
  }
  return made;
}
}  // namespace

StoreLock::StoreLock() {
  mutex_ = StoreMutex();
  if (!mutex_) return;
  // A change holds the lock for a few registry writes; a holder that died
  // leaves it abandoned, which the next taker simply takes over.
  DWORD w = WaitForSingleObject(mutex_, 30000);
  held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
  if (!held_) SetLastError(ERROR_BUSY);
}

StoreLock::~StoreLock() {
  if (held_) ReleaseMutex(mutex_);
}

// ---- names ----
bool ValidPrinterName(const u16string& name) {
  if (name.empty() || name.size() > kMaxPrinterName) return false;
  for (char16_t c : name)
    if (c == u'\\' || c == u',' || c < 0x20) return false;
  return true;
}

bool ValidObjectName(const u16string& name) {
  if (name.empty() || name.size() > kMaxObjectName) return false;
  for (char16_t c : name)
    if (c == u'\\' || c < 0x20) return false;
  return name != u"." && name != u"..";
}

// ---- identity ----
bool RootIs9x() { return tl::CurrentIdentity()->Is9x(); }
bool RootIsAdmin() { return tl::IsAdministrator(); }
u16string RootEnvironment() { return RootIs9x() ? u"Windows 4.0" : u"Windows NT x86"; }
u16string ComputerName() { return Widen(tl::CurrentIdentity()->computerName); }

bool AccessAllowed(ACCESS_MASK desired) {
  if (RootIsAdmin()) return true;
  const ACCESS_MASK admin = SERVER_ACCESS_ADMINISTER | PRINTER_ACCESS_ADMINISTER | JOB_ACCESS_ADMINISTER | GENERIC_ALL |
                            WRITE_DAC | WRITE_OWNER | DELETE;
  return (desired & admin) == 0;
}

bool ServerChangeAllowed() {
  if (RootIsAdmin()) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// ---- printer records ----
namespace {
// Every value of a key, read by enumerating it: a hive read per value the key
// has, where asking for each of a record's 18 names reads it for every name
// the key lacks too (most printers hold 6 to 10 of them).
class KeyValues {
 public:
  explicit KeyValues(HKEY k) {
    // Room for the longest value name, kept by the thread: allocating and
    // clearing 32 KB for every record read cost more than reading it.
    thread_local std::vector<char16_t> name(16384);
    std::vector<BYTE> data(1024);
    DWORD index = 0;
    for (int tries = 0; tries < 20000; ++tries) {
      DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
      LONG rc = RegEnumValueW(k, index, name.data(), &cch, nullptr, &type, data.data(), &cb);
      if (rc == ERROR_MORE_DATA && cb > data.size()) {
        data.resize(cb);  // and again, with room for the data
        continue;
      }
      if (rc == ERROR_MORE_DATA) {
        ++index;  // a name longer than any name can be: none of ours
        continue;
      }
      if (rc != ERROR_SUCCESS) break;
      values_.push_back(Value{u16string(name.data(), std::min<size_t>(cch, name.size())), type,
                              std::vector<BYTE>(data.begin(), data.begin() + std::min<size_t>(cb, data.size()))});
      ++index;
    }
  }
  // The bytes of the value `name` when it has the type `want`, else none.
  const std::vector<BYTE>* Get(const char16_t* name, DWORD want) const {
    for (const Value& v : values_)
      if (EqualNoCaseW(v.name, name)) return v.type == want ? &v.bytes : nullptr;
    return nullptr;
  }
  u16string Text(const char16_t* name) const {
    const std::vector<BYTE>* b = Get(name, REG_SZ);
    return b ? TextOf(*b) : u16string();
  }
  DWORD Dword(const char16_t* name, DWORD def = 0) const {
    const std::vector<BYTE>* b = Get(name, REG_DWORD);
    return b ? DwordOf(*b, def) : def;
  }
  std::vector<BYTE> Binary(const char16_t* name) const {
    const std::vector<BYTE>* b = Get(name, REG_BINARY);
    return b ? *b : std::vector<BYTE>();
  }

 private:
  struct Value {
    u16string name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  std::vector<Value> values_;
};

void ReadRec(HKEY key, PrinterRec* r) {
  KeyValues k(key);
  r->name = k.Text(u"Name");
  r->share = k.Text(u"Share Name");
  r->port = k.Text(u"Port");
  r->driver = k.Text(u"Printer Driver");
  r->comment = k.Text(u"Description");
  r->location = k.Text(u"Location");
  r->sepFile = k.Text(u"Separator File");
  r->processor = k.Text(u"Print Processor");
  r->datatype = k.Text(u"Datatype");
  r->parameters = k.Text(u"Parameters");
  r->attributes = k.Dword(u"Attributes");
  r->priority = k.Dword(u"Priority", 1);
  r->defaultPriority = k.Dword(u"Default Priority");
  r->startTime = k.Dword(u"StartTime");
  r->untilTime = k.Dword(u"UntilTime");
  r->status = k.Dword(u"Status");
  r->order = k.Dword(u"Order");
  r->devmode = k.Binary(u"Default DevMode");
  // A device mode shorter than its own header or claiming more than it holds
  // is dropped rather than handed to a driver.
  if (!DevModeWhole(r->devmode)) r->devmode.clear();
}
}  // namespace

// Readers take the store lock too (it is recursive for its holder), so a
// change is seen whole or not at all: a record is several values.
bool ReadPrinter(HKEY hklm, const u16string& name, PrinterRec* rec) {
  if (!ValidPrinterName(name)) return false;
  StoreLock lock;
  if (!lock.held()) return false;
  Key k;
  if (k.Open(hklm, u16string(kPrinters) + u"\\" + name) != ERROR_SUCCESS) return false;
  ReadRec(k.get(), rec);
  return !rec->name.empty() && EqualNoCaseW(rec->name, name);
}

std::vector<PrinterRec> ReadPrinters(HKEY hklm) {
  std::vector<PrinterRec> out;
  StoreLock lock;
  if (!lock.held()) return out;
  Key root;
  if (root.Open(hklm, kPrinters) != ERROR_SUCCESS) return out;
  for (const u16string& sub : SubkeysW(root.get())) {
    PrinterRec r;
    if (ReadPrinter(hklm, sub, &r)) out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const PrinterRec& a, const PrinterRec& b) { return a.order < b.order; });
  return out;
}

LONG WritePrinter(const PrinterRec& r, bool fresh) {
  u16string path = u16string(kPrinters) + u"\\" + r.name;
  Key k;
  LONG rc = k.Create(HKEY_LOCAL_MACHINE, path);
  if (rc != ERROR_SUCCESS) return rc;
  HKEY h = k.get();
  const std::pair<const char16_t*, const u16string*> texts[] = {
      {u"Share Name", &r.share},          {u"Port", &r.port},         {u"Printer Driver", &r.driver},
      {u"Description", &r.comment},       {u"Location", &r.location}, {u"Separator File", &r.sepFile},
      {u"Print Processor", &r.processor}, {u"Datatype", &r.datatype}, {u"Parameters", &r.parameters},
  };
  for (const auto& [n, v] : texts)
    if (rc == ERROR_SUCCESS) rc = SetText(h, n, *v);
  const std::pair<const char16_t*, DWORD> words[] = {
      {u"Attributes", r.attributes}, {u"Priority", r.priority},   {u"Default Priority", r.defaultPriority},
      {u"StartTime", r.startTime},   {u"UntilTime", r.untilTime}, {u"Status", r.status},
      {u"Order", r.order},
  };
  for (const auto& [n, v] : words)
    if (rc == ERROR_SUCCESS) rc = SetDword(h, n, v);
  if (rc == ERROR_SUCCESS) {
    if (r.devmode.empty())
      RegDeleteValueW(h, u"Default DevMode");
    else
      rc = SetBinary(h, u"Default DevMode", r.devmode.data(), r.devmode.size());
  }
  if (rc == ERROR_SUCCESS && fresh) {
    Key data;
    rc = data.Create(h, u"PrinterDriverData");
  }
  if (rc == ERROR_SUCCESS) rc = SetText(h, u"Name", r.name);
  return rc;
}

bool PortExists(const u16string& port) {
  Key mons;
  if (mons.Open(HKEY_LOCAL_MACHINE, kMonitorsW) != ERROR_SUCCESS) return false;
  for (const u16string& m : SubkeysW(mons.get())) {
    Key ports;
    if (ports.Open(mons.get(), m + u"\\Ports") != ERROR_SUCCESS) continue;
    for (const u16string& p : SubkeysW(ports.get()))
      if (EqualNoCaseW(p, port)) return true;
  }
  return false;
}

bool DriverExists(const u16string& driver, const u16string& env) {
  if (!ValidObjectName(driver)) return false;
  const char16_t* versions[] = {u"Version-3", u"Version-2", u"Version-0"};
  for (const char16_t* v : versions) {
    Key k;
    if (k.Open(HKEY_LOCAL_MACHINE,
               u16string(kPrint) + u"\\Environments\\" + env + u"\\Drivers\\" + v + u"\\" + driver) == ERROR_SUCCESS)
      return true;
  }
  return false;
}

bool ProcessorExists(const u16string& proc, const u16string& env) {
  if (EqualNoCaseW(proc, u"winprint")) return true;  // every root has it
  if (!ValidObjectName(proc)) return false;
  Key k;
  return k.Open(HKEY_LOCAL_MACHINE, u16string(kPrint) + u"\\Environments\\" + env + u"\\Print Processors\\" + proc) ==
         ERROR_SUCCESS;
}

// ---- handles ----
SpoolHandle::~SpoolHandle() {
  if (remote) RegCloseKey(remote);
}

HANDLE NewHandle(std::shared_ptr<SpoolHandle> h) { return tl::AllocHandle(std::move(h)); }

std::shared_ptr<SpoolHandle> Lookup(HANDLE h) {
  tl::KObjectPtr p = h ? tl::LookupHandle(h) : nullptr;
  auto s = std::dynamic_pointer_cast<SpoolHandle>(p);
  if (!s) SetLastError(ERROR_INVALID_HANDLE);
  return s;
}

void* Packer::PutBytes(const void* data, size_t n, size_t align) {
  end_ = (end_ + align - 1) & ~(align - 1);
  size_t at = end_;
  end_ += n;
  if (!buf_ || end_ > size_) return nullptr;
  memcpy(buf_ + at, data, n);
  return buf_ + at;
}

}  // namespace tlspl
