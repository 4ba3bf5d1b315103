// The support object handed to a provider at logon and to a service entry:
// the store's memory routines, UID registration for routing, and property
// and container copying between objects.
#pragma once

#include "providers.h"
#include "win/mapi.h"

namespace uab {

class UabSupport final : public IMAPISupport {
 public:
  // Both given (a provider's) or both null (a service entry's); one without
  // the other is E_INVALIDARG.
  static HRESULT Create(UabProviderList* list, UabProviderNode* node, ULONG_PTR ui, UabSupport** out);

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetLastError)(HRESULT hr, ULONG flags, LPMAPIERROR* error) override;
  STDMETHOD(GetMemAllocRoutines)(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* more, LPFREEBUFFER* release) override;
  STDMETHOD(SetProviderUID)(LPMAPIUID uid, ULONG flags) override;
  STDMETHOD(Unsupported7)(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
  STDMETHOD(DoCopyTo)
  (LPCIID srcIid, LPVOID src, ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray excluded, ULONG_PTR ui,
   LPMAPIPROGRESS progress, LPCIID dstIid, LPVOID dst, ULONG flags, LPSPropProblemArray* problems) override;
  STDMETHOD(DoCopyProps)
  (LPCIID srcIid, LPVOID src, LPSPropTagArray tags, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID dstIid, LPVOID dst,
   ULONG flags, LPSPropProblemArray* problems) override;
  STDMETHOD(Unsupported10)(ULONG_PTR, ULONG_PTR, ULONG_PTR) override;

 private:
  UabSupport() = default;
  ~UabSupport();
  volatile LONG refs_ = 1;
  UabProviderList* list_ = nullptr;
  UabProviderNode* node_ = nullptr;
  ULONG_PTR ui_ = 0;
};

// Copies properties (the given tags, or all) from one object to another:
// errors, objects and binaries are never copied; with MAPI_NOREPLACE what
// the destination has stays.
HRESULT CopyProperties(LPSPropTagArray tags, IUnknown* source, IUnknown* destination, ULONG flags,
                       LPSPropProblemArray* problems);

}  // namespace uab
