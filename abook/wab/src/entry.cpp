// The provider library's two exports: ABProviderOpen, which reads the
// service's profile section (running the configuration dialog when the
// service has no name yet) and opens a provider over WAB's file, and
// WABServiceEntry, the service's install, create, configure and path calls.
#include <cstring>
#include <new>

#include "dialogs.h"
#include "objects.h"
#include "win/exports.h"

namespace abwab {

namespace {

constexpr ULONG kNoDialog = 0x00080000u;  // the caller allows no dialog
constexpr ULONG kContextSetPath = 16;
constexpr ULONG kServiceUninstall = 5;

HRESULT ReadSection(IMAPIProp* section, ULONG* count, LPSPropValue* values) {
  SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME, PR_WAB_FILE_PATH, PR_SERVICE_UID}};
  *count = 0;
  *values = nullptr;
  return section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, count, values);
}

// The service's UID, 16 bytes; anything else is not a usable service.
bool UsableUid(ULONG count, const SPropValue* v) {
  return count >= 3 && v[2].ulPropTag == PR_SERVICE_UID && v[2].Value.bin.lpb && v[2].Value.bin.cb == 16;
}

bool Named(ULONG count, const SPropValue* v) {
  return count >= 1 && v[0].ulPropTag == PR_DISPLAY_NAME && v[0].Value.lpszA;
}

}  // namespace

}  // namespace abwab

using namespace abwab;

TL_EXPORT HRESULT STDAPICALLTYPE ABProviderOpen(HINSTANCE instance, LPMAPISUP support, LPMAPIPROP section, ULONG_PTR ui,
                                                ULONG flags, LPALLOCATEBUFFER alloc, LPALLOCATEMORE allocMore,
                                                LPFREEBUFFER freeBuffer, LPADRBOOK* out) {
  if (!support || !section || !WritablePtr(out, sizeof *out)) return E_INVALIDARG;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  *out = nullptr;
  ULONG count = 0;
  LPSPropValue v = nullptr;
  HRESULT result = ReadSection(section, &count, &v);
  if (FAILED(result)) return result;
  auto release = [&] {
    if (v && freeBuffer) freeBuffer(v);
    v = nullptr;
  };
  if (!v || !UsableUid(count, v)) {
    release();
    return MAPI_E_BAD_VALUE;
  }
  if (!Named(count, v)) {
    result = MAPI_E_UNCONFIGURED;
    if (!(flags & kNoDialog)) {
      WabConfigContext ctx{section, instance, alloc, allocMore, freeBuffer};
      if (RunWabConfigDialog(ui, &ctx) != IDOK) {
        release();
        return MAPI_E_USER_CANCEL;
      }
      release();
      result = ReadSection(section, &count, &v);
      if (FAILED(result)) return result;
      if (!v || !UsableUid(count, v)) {
        release();
        return MAPI_E_BAD_VALUE;
      }
    }
  }
  if (FAILED(result)) {
    release();
    return result;
  }
  auto* provider = new (std::nothrow) WabProvider(instance);
  if (!provider) {
    release();
    return E_OUTOFMEMORY;
  }
  const char* path = count >= 2 && v[1].ulPropTag == PR_WAB_FILE_PATH ? v[1].Value.lpszA : nullptr;
  HRESULT hr = provider->Open(path, v[0].Value.lpszA, v[2].Value.bin.lpb, support, ui);
  // A provider that stays closed (no WAB library) still takes a reference:
  // the store holds it, and every call on it answers MAPI_E_NOT_INITIALIZED.
  if (SUCCEEDED(hr) && provider->Closed()) provider->AddRef();
  if (FAILED(hr)) {
    provider->AddRef();
    provider->Release();
    release();
    return hr;
  }
  MAPIUID uid;
  memcpy(uid.ab, v[2].Value.bin.lpb, 16);
  release();
  hr = support->SetProviderUID(&uid, 0);
  if (FAILED(hr)) {
    provider->Release();  // a provider without its identifier would route nothing
    return hr;
  }
  *out = provider;
  return result;
}

TL_EXPORT HRESULT STDAPICALLTYPE WABServiceEntry(HINSTANCE instance, ULONG_PTR ui, ULONG flags, ULONG context,
                                                 ULONG count, LPSPropValue props, LPMAPIPROP section,
                                                 LPMAPISUP support) {
  if (!support) return E_INVALIDARG;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (context == MSG_SERVICE_CREATE || context == MSG_SERVICE_CONFIGURE) {
    if (!section) return E_INVALIDARG;
    if (count && props && ReadablePtr(props, uint64_t(count) * sizeof(SPropValue))) {
      HRESULT hr = section->SetProps(count, props, nullptr);
      if (FAILED(hr)) return hr;
    }
  }
  LPALLOCATEBUFFER alloc = nullptr;
  LPALLOCATEMORE allocMore = nullptr;
  LPFREEBUFFER freeBuffer = nullptr;
  HRESULT hr = support->GetMemAllocRoutines(&alloc, &allocMore, &freeBuffer);
  if (FAILED(hr)) return hr;
  switch (context) {
    case MSG_SERVICE_INSTALL:
    case MSG_SERVICE_DELETE:
    case kServiceUninstall:
      return S_OK;
    case MSG_SERVICE_CREATE:
    case MSG_SERVICE_CONFIGURE: {
      if (context == MSG_SERVICE_CREATE && !(flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED))) return S_OK;
      WabConfigContext ctx{section, instance, alloc, allocMore, freeBuffer};
      INT_PTR ended = RunWabConfigDialog(ui, &ctx);
      if (ended == IDCANCEL) return MAPI_E_USER_CANCEL;
      // A dialog that never appeared configured nothing.
      return ended == IDOK ? S_OK : MAPI_E_CALL_FAILED;
    }
    case kContextSetPath: {
      // The path is the first value's string, taken only when the value is a
      // string (or untagged, as the store passes it).
      if (!section || !count || !ReadablePtr(props, sizeof(SPropValue))) return E_INVALIDARG;
      if ((props[0].ulPropTag != 0 && PROP_TYPE(props[0].ulPropTag) != PT_STRING8) || !props[0].Value.lpszA)
        return E_INVALIDARG;
      SPropValue v{};
      v.ulPropTag = PR_WAB_FILE_PATH;
      v.Value.lpszA = props[0].Value.lpszA;
      hr = section->SetProps(1, &v, nullptr);
      if (FAILED(hr)) return hr;
      return section->SaveChanges(KEEP_OPEN_READWRITE);
    }
    default:
      return MAPI_E_NO_SUPPORT;
  }
}

TL_ORDINAL_TABLE(TL_ORDINAL(2, WABServiceEntry), TL_ORDINAL(3, ABProviderOpen));
