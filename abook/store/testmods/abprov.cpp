// The store's test provider. Its service entry records each call and keeps
// a path it is handed in its profile section; its provider (ABProviderOpen)
// answers the address book's calls. Every call is journalled in a root file,
// so the journal outlives each load of the library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abprov_journal.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/mapi.h"
#include "win/registry.h"

namespace {

std::string ReadJournal() {
  HANDLE h = CreateFileA(ABPROV_JOURNAL, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
  CloseHandle(h);
  return text;
}

void Journal(const std::string& line) {
  HANDLE h = CreateFileA(ABPROV_JOURNAL, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

// Journals the call and answers the failure the switch sets for it, or 0.
HRESULT Call(const char* name, const std::string& detail = std::string()) {
  Journal(detail.empty() ? std::string(name) : std::string(name) + " " + detail);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, ABPROV_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return S_OK;
  char rule[128] = {};
  DWORD size = sizeof rule - 1, type = 0;
  LONG rc = RegQueryValueExA(key, "Fail", nullptr, &type, reinterpret_cast<BYTE*>(rule), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return S_OK;
  char failName[64] = {};
  unsigned nth = 0, result = 0;
  if (sscanf(rule, "%63s %u %x", failName, &nth, &result) != 3 || strcmp(failName, name) != 0) return S_OK;
  // The Nth use: the journal's lines for this call.
  std::string journal = ReadJournal();
  unsigned uses = 0;
  size_t at = 0;
  std::string prefix = std::string(name);
  while (at < journal.size()) {
    size_t end = journal.find('\n', at);
    std::string line = journal.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line == prefix || line.compare(0, prefix.size() + 1, prefix + " ") == 0) ++uses;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return uses == nth ? static_cast<HRESULT>(result) : S_OK;
}

}  // namespace

#include "abprov_objects.inc"

extern "C" {

DLLEXPORT HRESULT STDAPICALLTYPE ABServiceEntry(HINSTANCE, ULONG_PTR ui, ULONG flags, ULONG context, ULONG count,
                                                LPSPropValue values, LPMAPIPROP section, LPMAPISUP support) {
  std::string detail = "context=" + std::to_string(context) + " count=" + std::to_string(count);
  if (count && values) {
    char tag[16];
    snprintf(tag, sizeof tag, "%x", values[0].ulPropTag);
    detail += std::string(" tag=") + tag;
    if (PROP_TYPE(values[0].ulPropTag) == PT_STRING8 || values[0].ulPropTag == 0)
      detail += std::string(" value=") + (values[0].Value.lpszA ? values[0].Value.lpszA : "");
  }
  HRESULT hr = Call("ServiceEntry", detail);
  if (hr < 0) return hr;
  // Registering a UID is a provider's business, not a service entry's.
  MAPIUID uid = {};
  Journal("SetProviderUID " + std::to_string(support->SetProviderUID(&uid, 0)));
  if (context == 16 && count == 1 && values && values[0].Value.lpszA) {
    SPropValue keep{};
    keep.ulPropTag = PROP_TAG(PT_STRING8, 0x6600);
    keep.Value.lpszA = values[0].Value.lpszA;
    section->SetProps(1, &keep, nullptr);
    section->SaveChanges(0);
  }
  return S_OK;
}

// The support object the newest provider was given, with a reference for
// the caller; null while no provider is open.
DLLEXPORT LPMAPISUP STDAPICALLTYPE AbprovSupport() {
  if (g_support) g_support->AddRef();
  return g_support;
}

DLLEXPORT HRESULT STDAPICALLTYPE ABProviderOpen(HINSTANCE, LPMAPISUP support, LPMAPIPROP section, ULONG_PTR, ULONG,
                                                LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER release,
                                                LPADRBOOK* out) {
  *out = nullptr;
  HRESULT hr = Call("ABProviderOpen");
  if (hr < 0) return hr;
  // Success without an object, on command.
  if (hr == 1) return S_OK;
  return OpenProvider(support, section, allocate, more, release, out);
}
}
