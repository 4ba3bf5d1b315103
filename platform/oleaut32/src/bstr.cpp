// The Sys* functions: thin checks over ole32's BSTR layout.
#include "ole32/bstr.h"

#include <climits>

namespace {
size_t WideLen(const OLECHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
}  // namespace

extern "C" {

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return tl::com::AllocBstrBytes(psz, WideLen(psz) * sizeof(OLECHAR));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  return tl::com::AllocBstrBytes(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  // The new string is made before the old one goes, so psz may point into it.
  BSTR b = SysAllocString(psz);
  if (psz && !b) return FALSE;
  tl::com::FreeBstr(*pbstr);
  *pbstr = b;
  return TRUE;
}

void WINAPI SysFreeString(BSTR bstrString) { tl::com::FreeBstr(bstrString); }

UINT WINAPI SysStringLen(BSTR pbstr) { return tl::com::BstrByteLen(pbstr) / sizeof(OLECHAR); }

UINT WINAPI SysStringByteLen(BSTR bstr) { return tl::com::BstrByteLen(bstr); }
}
