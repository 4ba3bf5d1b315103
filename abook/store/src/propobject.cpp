// The property object base: IMAPIProp over a property list, under the
// object's own lock. Values read come back with the stored type whatever
// type was asked; computed properties and objects are not writable.
#include "propobject.h"

#include <cstring>

#include "lock.h"
#include "memory.h"

namespace uab {

UabPropObject::UabPropObject() { InitializeCriticalSection(&lock_); }

UabPropObject::~UabPropObject() {
  // The list goes before the lock, and by then no other thread may still be inside a method of
  // this object.
  delete list_;
  DeleteCriticalSection(&lock_);
}

HRESULT UabPropObject::DoGetLastError(HRESULT, ULONG, LPMAPIERROR*) { return MAPI_E_NO_SUPPORT; }

// Only clears dirty_; the property list itself is not stored anywhere by this method.
HRESULT UabPropObject::DoSaveChanges(ULONG) {
  dirty_ = false;
  return S_OK;
}

// With tags null it returns the whole list in list order; otherwise it returns one entry per
// requested tag, in the order asked. Both outputs are cleared once they are known to be writable,
// so the later failures leave a zero count and a null pointer.
HRESULT UabPropObject::DoGetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (!Writable(count) || !Writable(values)) return E_INVALIDARG;
  *count = 0;
  *values = nullptr;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  Guard g(&lock_);
  if (!list_) return MAPI_E_NOT_INITIALIZED;
  if (!tags) {
    // An empty list is a success with no array, so a caller must be ready for null values beside
    // S_OK.
    if (list_->Count() == 0) return S_OK;
    // One root array, and the data of every value in one child block: two
    // allocations whatever the count (BM_PropListGetProps).
    ULONG size;
    if (!BlockSize(0, list_->Count(), sizeof(SPropValue), &size)) return E_OUTOFMEMORY;
    size_t data = 0;
    for (UabPropNode* n = list_->First(); n; n = n->next) {
      // Each value's data is rounded up to 8 bytes, so 5 takes 8 and 13 takes 16. That keeps the
      // next value's data aligned, which matters because it may begin with an array of pointers.
      // The packing loop below must step by the same rounding or it would run past the block.
      data += (size_t{n->dataLength} + 7) & ~size_t{7};
      // The total is later cast to ULONG for AllocateMore, so it has to stay inside 32 bits.
      if (data > 0xFFFFFF00u) return E_OUTOFMEMORY;
    }
    void* p;
    if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
    auto* out = static_cast<LPSPropValue>(p);
    BYTE* area = nullptr;
    if (data) {
      void* d;
      // The data block is chained to the array, so the caller releases both with a single free of
      // the array.
      if (AllocateMore(static_cast<ULONG>(data), out, &d) < 0) {
        FreeBuffer(out);
        return E_OUTOFMEMORY;
      }
      area = static_cast<BYTE*>(d);
    }
    ULONG i = 0;
    for (UabPropNode* n = list_->First(); n; n = n->next, ++i) {
      // PackValue copies the node's data into the area and points the new entry at the copy, so
      // the result does not depend on the list once the lock is released.
      PackValue(n->value, area, &out[i]);
      area += (size_t{n->dataLength} + 7) & ~size_t{7};
    }
    *count = i;
    *values = out;
    return S_OK;
  }
  if (tags->cValues == 0) return E_INVALIDARG;
  ULONG size;
  if (!BlockSize(0, tags->cValues, sizeof(SPropValue), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* out = static_cast<LPSPropValue>(p);
  HRESULT result = S_OK;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG tag = tags->aulPropTag[i];
    // PR_NULL keeps its place in the result as a placeholder, so entry i still answers tag i.
    if (tag == PR_NULL) {
      out[i].ulPropTag = PR_NULL;
      continue;
    }
    // The lookup uses the identifier alone. A request for 0x3001001F finds a value stored as
    // 0x3001001E and returns it under the stored tag.
    const UabPropNode* n = list_->Find(PROP_ID(tag));
    if (!n) {
      // A missing property does not end the call. The code from NotFoundValue is kept as the final
      // result, and properties found later do not reset it.
      result = NotFoundValue(&out[i], tag);
      continue;
    }
    // The array is passed as the root for the value's data, so freeing the array on failure also
    // drops what earlier entries copied.
    HRESULT hr = UabPropList::CopyOut(n, out, &out[i]);
    if (hr < 0) {
      FreeBuffer(out);
      return hr;
    }
  }
  *count = tags->cValues;
  *values = out;
  return result;
}

HRESULT UabPropObject::DoGetPropList(ULONG flags, LPSPropTagArray* tags) {
  if (!Writable(tags)) return E_INVALIDARG;
  *tags = nullptr;
  if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  Guard g(&lock_);
  if (!list_) return MAPI_E_NOT_INITIALIZED;
  ULONG size;
  // The block is the header up to aulPropTag plus one ULONG per property. An empty list still
  // yields an array, with cValues at 0.
  if (!BlockSize(offsetof(SPropTagArray, aulPropTag), list_->Count(), sizeof(ULONG), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  auto* out = static_cast<LPSPropTagArray>(p);
  out->cValues = 0;
  for (UabPropNode* n = list_->First(); n; n = n->next) out->aulPropTag[out->cValues++] = n->value.ulPropTag;
  *tags = out;
  return S_OK;
}

HRESULT UabPropObject::DoOpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) { return MAPI_E_NO_SUPPORT; }

namespace {

// A problem array for `count` entries with none yet; null on a count past
// 32 bits or no memory.
HRESULT NewProblems(ULONG count, LPSPropProblemArray* out) {
  *out = nullptr;
  ULONG size;
  // Room for every input entry is enough, since the callers report at most one problem for each.
  if (!BlockSize(offsetof(SPropProblemArray, aProblem), count, sizeof(SPropProblem), &size)) return E_OUTOFMEMORY;
  void* p;
  if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
  *out = static_cast<LPSPropProblemArray>(p);
  (*out)->cProblem = 0;
  return S_OK;
}

// Passes the array to the caller only if it holds a problem. Otherwise it is freed and *problems
// stays null, as the callers set it at the start.
void HandOut(LPSPropProblemArray array, LPSPropProblemArray* problems) {
  if (!problems) return;
  if (array && array->cProblem) {
    *problems = array;
  } else {
    FreeBuffer(array);
  }
}

}  // namespace

// Values are handled one by one: a refused value goes into the problem array with its index, the
// rest are still stored, and the call returns S_OK.
HRESULT UabPropObject::DoSetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (count && !values) return E_INVALIDARG;
  LPSPropProblemArray array = nullptr;
  if (problems) {
    *problems = nullptr;
    // The array is allocated before anything is changed, so running out of memory here leaves the
    // properties as they were.
    if (NewProblems(count, &array) < 0) return E_OUTOFMEMORY;
  }
  {
    Guard g(&lock_);
    for (ULONG i = 0; i < count; ++i) {
      HRESULT hr = SetOne(values[i]);
      if (hr < 0) AddProblem(array, i, values[i].ulPropTag, hr);
    }
    dirty_ = true;
  }
  HandOut(array, problems);
  return S_OK;
}

HRESULT UabPropObject::DoDeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (!tags) return E_INVALIDARG;
  LPSPropProblemArray array = nullptr;
  if (problems) {
    *problems = nullptr;
    if (NewProblems(tags->cValues, &array) < 0) return E_OUTOFMEMORY;
  }
  {
    Guard g(&lock_);
    for (ULONG i = 0; i < tags->cValues; ++i) {
      // Remove matches by identifier and ignores the type in the tag. A tag listed twice is
      // removed the first time and reported as MAPI_E_NOT_FOUND the second.
      UabPropNode* n = list_ ? list_->Remove(tags->aulPropTag[i]) : nullptr;
      if (!n) {
        AddProblem(array, i, tags->aulPropTag[i], MAPI_E_NOT_FOUND);
        continue;
      }
      try {
        // The stored tag is recorded, not the requested one, because the two can differ in type.
        // It has to be read before the node is freed below.
        removed_.push_back(n->value.ulPropTag);
      } catch (...) {
      }
      FreePropNode(n);
    }
    dirty_ = true;
  }
  HandOut(array, problems);
  return S_OK;
}

HRESULT UabPropObject::DoCopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG flags,
                                LPSPropProblemArray*) {
  return (flags & MAPI_UNICODE) ? MAPI_E_BAD_CHARWIDTH : MAPI_E_NO_SUPPORT;
}

HRESULT UabPropObject::DoCopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG flags,
                                   LPSPropProblemArray*) {
  return (flags & MAPI_UNICODE) ? MAPI_E_BAD_CHARWIDTH : MAPI_E_NO_SUPPORT;
}

HRESULT UabPropObject::DoGetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) {
  return MAPI_E_NO_SUPPORT;
}

HRESULT UabPropObject::DoGetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) { return MAPI_E_NO_SUPPORT; }

// Accepts every value. SetOne calls it after CheckWritable and before the list is touched, so an
// error returned here keeps the value out.
HRESULT UabPropObject::ValidateValue(const SPropValue&) { return S_OK; }

HRESULT UabPropObject::CheckWritable(ULONG tag) {
  // Objects are refused by type whatever their identifier; the switch below goes by identifier and
  // ignores the type.
  if (PROP_TYPE(tag) == PT_OBJECT) return MAPI_E_NO_ACCESS;
  switch (PROP_ID(tag)) {
    case 0x0FF4:  // PR_ACCESS
    case 0x0FF6:  // PR_INSTANCE_KEY
    case 0x0FF7:  // PR_ACCESS_LEVEL
    case 0x0FFE:  // PR_OBJECT_TYPE
    case 0x0FFF:  // PR_ENTRYID
    case 0x300B:  // PR_SEARCH_KEY
    case 0x3600:  // PR_CONTAINER_FLAGS
    case 0x3615:  // PR_AB_PROVIDER_ID
    case 0x3900:  // PR_DISPLAY_TYPE
      return MAPI_E_COMPUTED;
    default:
      return S_OK;
  }
}

// Builds a new list aside and swaps it in only when every value was stored, so a failure leaves
// the old list in place. CheckWritable is not consulted, which lets computed properties such as
// PR_ENTRYID be supplied here.
HRESULT UabPropObject::Init(ULONG count, const SPropValue* values) {
  auto* list = new (std::nothrow) UabPropList();
  if (!list) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < count; ++i) {
    if (values[i].ulPropTag == PR_NULL || PROP_TYPE(values[i].ulPropTag) == PT_ERROR) continue;
    HRESULT hr = list->Set(values[i]);
    if (hr < 0) {
      delete list;
      return hr;
    }
  }
  delete list_;
  list_ = list;
  return S_OK;
}

HRESULT UabPropObject::GetOne(ULONG tag, LPSPropValue* value) {
  *value = nullptr;
  // These tags give S_OK with a null value, so callers have to test the pointer as well as the
  // result.
  if (tag == PR_NULL || PROP_TYPE(tag) == PT_ERROR) return S_OK;
  if (PROP_TYPE(tag) == PT_OBJECT) return MAPI_E_NO_SUPPORT;
  const UabPropNode* n = list_ ? list_->Find(PROP_ID(tag)) : nullptr;
  if (!n) return MAPI_E_NOT_FOUND;
  void* p;
  if (AllocateBuffer(sizeof(SPropValue), &p) < 0) return E_OUTOFMEMORY;
  // The one allocation is both the root and the target, so freeing the value frees its data too.
  HRESULT hr = UabPropList::CopyOut(n, p, static_cast<LPSPropValue>(p));
  if (hr < 0) {
    FreeBuffer(p);
    return hr;
  }
  *value = static_cast<LPSPropValue>(p);
  return S_OK;
}

// Takes no lock itself; DoSetProps calls it with lock_ held. PR_NULL and error-typed values are
// skipped as successes, so they never appear as problems.
HRESULT UabPropObject::SetOne(const SPropValue& value) {
  if (value.ulPropTag == PR_NULL || PROP_TYPE(value.ulPropTag) == PT_ERROR) return S_OK;
  HRESULT hr = CheckWritable(value.ulPropTag);
  if (hr < 0) return hr;
  hr = ValidateValue(value);
  if (hr < 0) return hr;
  if (!list_) return MAPI_E_NOT_INITIALIZED;
  dirty_ = true;
  return list_->Set(value);
}

HRESULT UabPropObject::SetFlag(ULONG tag, ULONG flag, bool on) {
  UabPropNode* n = list_ ? list_->Find(PROP_ID(tag)) : nullptr;
  if (!n) return MAPI_E_NOT_FOUND;
  n->flags = on ? (n->flags | flag) : (n->flags & ~flag);
  return S_OK;
}

}  // namespace uab
