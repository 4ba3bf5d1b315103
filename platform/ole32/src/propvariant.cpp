// Property values: clear and deep copy. Each type that owns memory owns it
// from the task allocator (text, GUIDs, the element arrays of the vector
// forms) or as BSTRs; the types without memory are copied as they stand. A
// type this layer does not know is refused before anything is touched.
#include "win/propvariant.h"

#include <cstring>
#include <new>

#include "ole32/bstr.h"

namespace {

bool IsPlainScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
    case VT_FILETIME:
      return true;
    default:
      return false;
  }
}

// Element size of a vector type this layer carries; 0 for any other.
size_t VectorElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_VECTOR | VT_I4:
      return sizeof(LONG);
    case VT_VECTOR | VT_UI4:
      return sizeof(ULONG);
    case VT_VECTOR | VT_CLSID:
      return sizeof(CLSID);
    case VT_VECTOR | VT_BSTR:
      return sizeof(BSTR);
    case VT_VECTOR | VT_LPWSTR:
      return sizeof(LPWSTR);
    default:
      return 0;
  }
}

bool Known(VARTYPE vt) {
  return IsPlainScalar(vt) || vt == VT_BSTR || vt == VT_LPWSTR || vt == VT_CLSID || VectorElementSize(vt) != 0;
}

size_t WideLen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

LPWSTR CopyWide(const WCHAR* s) {
  size_t bytes = (WideLen(s) + 1) * sizeof(WCHAR);
  auto* c = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (c) memcpy(c, s, bytes);
  return c;
}

// Frees what a value of a known type owns; leaves the record untouched.
void FreeOwned(PROPVARIANT* v) {
  switch (v->vt) {
    case VT_BSTR:
      tl::com::FreeBstr(v->bstrVal);
      return;
    case VT_LPWSTR:
      CoTaskMemFree(v->pwszVal);
      return;
    case VT_CLSID:
      CoTaskMemFree(v->puuid);
      return;
    case VT_VECTOR | VT_BSTR:
      if (v->cabstr.pElems)
        for (ULONG i = 0; i < v->cabstr.cElems; ++i) tl::com::FreeBstr(v->cabstr.pElems[i]);
      CoTaskMemFree(v->cabstr.pElems);
      return;
    case VT_VECTOR | VT_LPWSTR:
      if (v->calpwstr.pElems)
        for (ULONG i = 0; i < v->calpwstr.cElems; ++i) CoTaskMemFree(v->calpwstr.pElems[i]);
      CoTaskMemFree(v->calpwstr.pElems);
      return;
    default:
      if (VectorElementSize(v->vt)) CoTaskMemFree(v->cal.pElems);  // every vector keeps its array here
      return;
  }
}

HRESULT CopyVector(PROPVARIANT* d, const PROPVARIANT* s) {
  size_t elem = VectorElementSize(s->vt);
  ULONG n = s->cal.cElems;
  d->cal.cElems = n;
  d->cal.pElems = nullptr;
  if (n == 0) return S_OK;
  if (!s->cal.pElems) return E_INVALIDARG;
  if (n > SIZE_MAX / elem) return E_OUTOFMEMORY;
  void* array = CoTaskMemAlloc(n * elem);
  if (!array) return E_OUTOFMEMORY;
  if (s->vt == (VT_VECTOR | VT_BSTR) || s->vt == (VT_VECTOR | VT_LPWSTR)) {
    memset(array, 0, n * elem);
    d->cal.pElems = static_cast<LONG*>(array);
    for (ULONG i = 0; i < n; ++i) {
      if (s->vt == (VT_VECTOR | VT_BSTR)) {
        bool ok;
        d->cabstr.pElems[i] = tl::com::CopyBstr(s->cabstr.pElems[i], &ok);
        if (!ok) return E_OUTOFMEMORY;
      } else if (s->calpwstr.pElems[i]) {
        d->calpwstr.pElems[i] = CopyWide(s->calpwstr.pElems[i]);
        if (!d->calpwstr.pElems[i]) return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }
  memcpy(array, s->cal.pElems, n * elem);
  d->cal.pElems = static_cast<LONG*>(array);
  return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar) return S_OK;
  if (!Known(pvar->vt)) return DISP_E_BADVARTYPE;
  FreeOwned(pvar);
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
  if (!pvarDest || !pvarSrc) return E_INVALIDARG;
  if (!Known(pvarSrc->vt)) {
    PropVariantInit(pvarDest);
    return DISP_E_BADVARTYPE;
  }
  PROPVARIANT d = *pvarSrc;  // scalars and the reserved words as they stand
  HRESULT hr = S_OK;
  switch (pvarSrc->vt) {
    case VT_BSTR: {
      bool ok;
      d.bstrVal = tl::com::CopyBstr(pvarSrc->bstrVal, &ok);
      if (!ok) hr = E_OUTOFMEMORY;
      break;
    }
    case VT_LPWSTR:
      if (pvarSrc->pwszVal) {
        d.pwszVal = CopyWide(pvarSrc->pwszVal);
        if (!d.pwszVal) hr = E_OUTOFMEMORY;
      }
      break;
    case VT_CLSID:
      if (pvarSrc->puuid) {
        d.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (d.puuid)
          *d.puuid = *pvarSrc->puuid;
        else
          hr = E_OUTOFMEMORY;
      }
      break;
    default:
      if (VectorElementSize(pvarSrc->vt)) hr = CopyVector(&d, pvarSrc);
      break;
  }
  if (FAILED(hr)) {
    FreeOwned(&d);  // what the copy made so far
    PropVariantInit(pvarDest);
    return hr;
  }
  *pvarDest = d;
  return S_OK;
}

HRESULT WINAPI FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars) {
  if (!rgvars) return cVariants ? E_INVALIDARG : S_OK;
  HRESULT first = S_OK;
  for (ULONG i = 0; i < cVariants; ++i) {
    HRESULT hr = PropVariantClear(&rgvars[i]);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}
}
