// Printer data values read by name. A local printer's values come through
// the spooler; a printer connection's, or those of a printer whose port is a
// share on another machine, from the PrinterDriverData key of that machine's
// registry. Values are read up to their stored size; the caller gets them
// with two zero bytes behind, so that text without its own terminator ends
// (a last odd byte, half a character, is dropped).
#include <string>

#include "context.h"
#include "winspool.h"

namespace {

constexpr size_t kMaxKeyPath = 259;
constexpr size_t kMaxMachine = 259;
const char16_t kPrintersKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";

void Terminate(std::vector<uint8_t>* v) {
  if (v->size() % 2) v->pop_back();  // half a character
  v->push_back(0);
  v->push_back(0);
}

bool FromSpooler(HANDLE printer, const WCHAR* name, std::vector<uint8_t>* value) {
  DWORD type = 0, needed = 0;
  DWORD r = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, nullptr, 0, &needed);
  if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return false;
  if (r == ERROR_MORE_DATA && needed == 0) return false;
  value->assign(needed, 0);
  DWORD got = 0;
  if (needed && GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, value->data(), needed, &got) != ERROR_SUCCESS)
    return false;
  value->resize(std::min<DWORD>(got, needed));
  Terminate(value);
  return true;
}

bool FromRegistry(const std::u16string& printerName, const WCHAR* name, std::vector<uint8_t>* value) {
  HKEY machine = HKEY_LOCAL_MACHINE;
  HKEY connected = nullptr;
  std::u16string rest = printerName;
  if (!printerName.empty() && printerName[0] == u'\\') {
    size_t start = printerName.rfind(u"\\\\", 0) == 0 ? 2 : 1;
    size_t end = printerName.find(u'\\', start);
    if (end == std::u16string::npos) return false;
    std::u16string host = printerName.substr(start, end - start);
    if (host.empty() || host.size() > kMaxMachine) return false;
    rest = printerName.substr(end + 1);
    std::u16string unc = u"\\\\" + host;
    if (RegConnectRegistryW(reinterpret_cast<LPCWSTR>(unc.c_str()), HKEY_LOCAL_MACHINE, &connected) != ERROR_SUCCESS)
      return false;
    machine = connected;
  }
  std::u16string path = kPrintersKey + rest + u"\\PrinterDriverData";
  bool ok = false;
  HKEY key = nullptr;
  if (path.size() <= kMaxKeyPath &&
      RegOpenKeyExW(machine, reinterpret_cast<LPCWSTR>(path.c_str()), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      value->assign(size, 0);
      DWORD got = size;
      if (!size || RegQueryValueExW(key, name, nullptr, &type, value->data(), &got) == ERROR_SUCCESS) {
        value->resize(std::min(got, size));
        Terminate(value);
        ok = true;
      }
    }
    RegCloseKey(key);
  }
  if (connected) RegCloseKey(connected);
  return ok;
}

std::u16string Text(const WCHAR* p) { return p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : u""; }

}  // namespace

bool ReadPrinterDataValue(HANDLE printer, const WCHAR* name, std::vector<uint8_t>* value) {
  value->clear();
  if (!printer || !name) return false;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (!needed) return false;
  std::vector<uint8_t> buffer(needed);
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return false;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  const std::u16string server = Text(info->pServerName), port = Text(info->pPortName);
  const std::u16string own = Text(info->pPrinterName);
  const bool portShare = port.rfind(u"\\\\", 0) == 0;
  if (server.empty() && !portShare) return FromSpooler(printer, name, value);
  std::u16string printerName = own;
  if (portShare) {
    // The share's last component names the printer on that machine; the
    // printer's own name (its last component, for a connection) stands there.
    size_t cut = port.rfind(u'\\');
    size_t ownCut = own.rfind(u'\\');
    printerName = port.substr(0, cut + 1) + (ownCut == std::u16string::npos ? own : own.substr(ownCut + 1));
  }
  return FromRegistry(printerName, name, value);
}
