// Property values stored with their data inline, and their registry records.
// A node holds a native SPropValue (pointers 8 bytes) whose data follows it
// in the same allocation; the record keeps 4-byte pointer slots, so the two
// forms differ only for the multi-valued strings and binaries, whose element
// arrays hold pointers. Every record read from the registry is checked
// completely against its length before a node is built from it.
#include "props.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory.h"

namespace uab {
namespace {

// Countdown to one forced registry write failure, with 0 meaning that none is pending.
// FailRegistryWriteAt sets it and WriteRegistryValue counts it down.
std::atomic<long> g_regFailAt{0};

// Element size of the fixed-size multi-valued types; 0 for the others.
ULONG FixedElementSize(ULONG type) {
  switch (type) {
    case PT_MV_I2:
      return 2;
    case PT_MV_LONG:
    case PT_MV_R4:
      return 4;
    case PT_MV_DOUBLE:
    case PT_MV_CURRENCY:
    case PT_MV_APPTIME:
    case PT_MV_I8:
    case PT_MV_SYSTIME:
      return 8;
    case PT_MV_CLSID:
      return 16;
    // Callers read 0 as an unsupported type: ValueDataSize answers MAPI_E_NO_SUPPORT and
    // DecodeRecord rejects the record.
    default:
      return 0;
  }
}

// Counts WCHAR units without the terminator. The string must not be null, so callers test that
// first.
size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Keeps sums within 32 bits, since the sizes end up in ULONG fields. Subtracting from the ceiling
// cannot wrap while *total is itself within 32 bits. On false *total is unchanged.
bool Add(size_t* total, size_t more) {
  if (more > 0xFFFFFFFFu - *total) return false;
  *total += more;
  return true;
}

// Applies the same ceiling to a product by dividing first. With size 8, a count of 0x20000000
// exceeds 0xFFFFFFFF / 8 = 0x1FFFFFFF and is refused.
bool Mul(size_t count, size_t size, size_t* out) {
  if (size != 0 && count > 0xFFFFFFFFu / size) return false;
  *out = count * size;
  return true;
}

// Size of a record's data area: a multiple of 8 and at least 8, so 0 gives 8, 8 gives 8 and 13
// gives 16. EncodeRecord and DecodeRecord must agree on it.
ULONG Padded(ULONG n) { return n <= 8 ? 8 : (n + 7) & ~7u; }

// Going through memcpy means p needs no alignment; the bytes are in the machine's own order.
void Put32(BYTE* p, ULONG v) { memcpy(p, &v, 4); }
ULONG Get32(const BYTE* p) {
  ULONG v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Computes the bytes PackValue will write for the same value, so the two must change together. It
// also rejects counts without a pointer, which PackValue does not check again.
HRESULT ValueDataSize(const SPropValue& v, ULONG* size) {
  ULONG type = PROP_TYPE(v.ulPropTag);
  size_t n = 0;
  switch (type) {
    case PT_STRING8:
      // Null takes 0 bytes and an empty string takes 1 for its terminator, which keeps the two
      // distinct through a node and a record.
      n = v.Value.lpszA ? strlen(v.Value.lpszA) + 1 : 0;
      break;
    case PT_UNICODE:
      if (v.Value.lpszW && !Mul(WideLength(v.Value.lpszW) + 1, 2, &n)) return E_OUTOFMEMORY;
      break;
    case PT_CLSID:
      n = v.Value.lpguid ? 16 : 0;
      break;
    case PT_BINARY:
      if (v.Value.bin.cb && !v.Value.bin.lpb) return E_INVALIDARG;
      n = v.Value.bin.cb;
      break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
      // All three forms are read through MVbin, because each is a count followed by an array
      // pointer at the same place in the union.
      ULONG count = v.Value.MVbin.cValues;
      const void* elements = v.Value.MVbin.lpbin;
      if (count && !elements) return E_INVALIDARG;
      // The element array comes first and the elements' bytes follow. The strings "ab" and "c"
      // need 2 * 8 bytes of pointers and 3 + 2 bytes of text, 21 in all.
      size_t slot = type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(void*);
      if (!Mul(count, slot, &n)) return E_OUTOFMEMORY;
      for (ULONG i = 0; i < count; ++i) {
        size_t part = 0;
        if (type == PT_MV_STRING8) {
          const char* s = v.Value.MVszA.lppszA[i];
          // A null element is counted as a lone terminator, since PackValue turns it into an empty
          // string.
          part = s ? strlen(s) + 1 : 1;
        } else if (type == PT_MV_UNICODE) {
          const WCHAR* s = v.Value.MVszW.lppszW[i];
          if (!Mul(s ? WideLength(s) + 1 : 1, 2, &part)) return E_OUTOFMEMORY;
        } else {
          const SBinary& b = v.Value.MVbin.lpbin[i];
          if (b.cb && !b.lpb) return E_INVALIDARG;
          part = b.cb;
        }
        if (!Add(&n, part)) return E_OUTOFMEMORY;
      }
      break;
    }
    default:
      // Single values without MV_FLAG that reach this point sit in the union itself and need no
      // extra bytes, so n stays 0.
      if (type & MV_FLAG) {
        ULONG elem = FixedElementSize(type);
        if (!elem) return MAPI_E_NO_SUPPORT;
        if (v.Value.MVl.cValues && !v.Value.MVl.lpl) return E_INVALIDARG;
        if (!Mul(v.Value.MVl.cValues, elem, &n)) return E_OUTOFMEMORY;
      }
      break;
  }
  // The node or copy also carries a header; keep well inside 32 bits.
  if (n > 0xFFFFFF00u) return E_OUTOFMEMORY;
  *size = static_cast<ULONG>(n);
  return S_OK;
}

// Copies the value's data into the given block and writes to out a value that points there. The
// block must hold at least the size ValueDataSize reports, and the value must already have passed
// its checks.
void PackValue(const SPropValue& v, BYTE* data, SPropValue* out) {
  ULONG type = PROP_TYPE(v.ulPropTag);
  // The full copy carries the tag, the counts and the plain values; the cases below only redirect
  // pointers. It is written to out last, so v is read in full before out changes.
  SPropValue r = v;
  switch (type) {
    case PT_STRING8:
      if (v.Value.lpszA) {
        memcpy(data, v.Value.lpszA, strlen(v.Value.lpszA) + 1);
        r.Value.lpszA = reinterpret_cast<LPSTR>(data);
      }
      break;
    case PT_UNICODE:
      if (v.Value.lpszW) {
        memcpy(data, v.Value.lpszW, (WideLength(v.Value.lpszW) + 1) * 2);
        r.Value.lpszW = reinterpret_cast<LPWSTR>(data);
      }
      break;
    case PT_CLSID:
      if (v.Value.lpguid) {
        memcpy(data, v.Value.lpguid, 16);
        r.Value.lpguid = reinterpret_cast<LPGUID>(data);
      }
      break;
    case PT_BINARY:
      // A binary of length 0 gets a null pointer, whatever pointer the source carried.
      r.Value.bin.lpb = nullptr;
      if (v.Value.bin.cb) {
        memcpy(data, v.Value.bin.lpb, v.Value.bin.cb);
        r.Value.bin.lpb = data;
      }
      break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
      ULONG count = v.Value.MVbin.cValues;
      r.Value.MVbin.lpbin = nullptr;
      if (!count) break;
      size_t slot = type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(void*);
      // Element bytes begin right after the array of slots, and p moves through them without
      // padding.
      BYTE* p = data + count * slot;
      for (ULONG i = 0; i < count; ++i) {
        if (type == PT_MV_STRING8) {
          const char* s = v.Value.MVszA.lppszA[i];
          size_t len = s ? strlen(s) + 1 : 1;
          if (s)
            memcpy(p, s, len);
          else
            *p = 0;
          reinterpret_cast<LPSTR*>(data)[i] = reinterpret_cast<LPSTR>(p);
          p += len;
        } else if (type == PT_MV_UNICODE) {
          const WCHAR* s = v.Value.MVszW.lppszW[i];
          size_t len = (s ? WideLength(s) + 1 : 1) * 2;
          if (s)
            memcpy(p, s, len);
          else
            memset(p, 0, 2);
          reinterpret_cast<LPWSTR*>(data)[i] = reinterpret_cast<LPWSTR>(p);
          p += len;
        } else {
          const SBinary& b = v.Value.MVbin.lpbin[i];
          SBinary* e = reinterpret_cast<SBinary*>(data) + i;
          e->cb = b.cb;
          // An empty element gets null, as p may already be at the end of the block.
          e->lpb = b.cb ? p : nullptr;
          if (b.cb) memcpy(p, b.lpb, b.cb);
          p += b.cb;
        }
      }
      r.Value.MVbin.lpbin = reinterpret_cast<SBinary*>(data);
      break;
    }
    default:
      if (type & MV_FLAG) {
        ULONG elem = FixedElementSize(type);
        r.Value.MVl.lpl = nullptr;
        if (v.Value.MVl.cValues) {
          memcpy(data, v.Value.MVl.lpl, size_t{v.Value.MVl.cValues} * elem);
          r.Value.MVl.lpl = reinterpret_cast<LONG*>(data);
        }
      }
      break;
  }
  *out = r;
}

// Allocates the node and its data as one block, so a single FreePropNode releases both. On failure
// it returns null and the reason is in *hr.
UabPropNode* NewPropNode(const SPropValue& v, HRESULT* hr) {
  ULONG n = 0;
  *hr = ValueDataSize(v, &n);
  if (*hr < 0) return nullptr;
  auto* node = static_cast<UabPropNode*>(NewNode(sizeof(UabPropNode) + n));
  if (!node) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  node->next = nullptr;
  node->flags = 0;
  node->dataLength = n;
  PackValue(v, node->Data(), &node->value);
  return node;
}

void FreePropNode(UabPropNode* n) { FreeNode(n); }

// ---- the registry record ----

bool EncodeRecord(const UabPropNode& node, BYTE** bytes, ULONG* length) {
  // Turns a node into a flat record with no pointers in it. On true the caller owns the bytes and
  // releases them with delete[]; on false neither output is written.
  const SPropValue& v = node.value;
  ULONG type = PROP_TYPE(v.ulPropTag);
  size_t n = node.dataLength;
  ULONG count = v.Value.MVbin.cValues;
  // The record's element arrays hold 4-byte slots (8 for a binary's pair)
  // where the node holds native pointers and SBinary records.
  if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) n -= size_t{count} * (sizeof(void*) - 4);
  // Two binaries of 3 and 0 bytes occupy 2 * 16 + 3 = 35 bytes in the node and 35 - 2 * 8 = 19 in
  // the record.
  if (type == PT_MV_BINARY) n -= size_t{count} * (sizeof(SBinary) - 8);
  if (n > 0xFFFFFF00u) return false;
  ULONG area = Padded(static_cast<ULONG>(n));
  // The total includes the padding while the length field at offset 4 does not, so the decoder can
  // tell data from filler.
  ULONG total = static_cast<ULONG>(kRecordHead) + area;
  BYTE* r = new (std::nothrow) BYTE[total];
  if (!r) return false;
  // The string slots, the second half of each binary pair and the padding are not written later,
  // so clearing keeps stray heap contents out of the registry.
  memset(r, 0, total);
  Put32(r, total);
  Put32(r + 4, static_cast<ULONG>(n));
  Put32(r + 8, v.ulPropTag);
  Put32(r + 12, v.dwAlignPad);
  BYTE* value = r + 16;
  BYTE* d = r + kRecordHead;
  const BYTE* src = const_cast<UabPropNode&>(node).Data();
  switch (type) {
    case PT_STRING8:
    case PT_UNICODE:
    case PT_CLSID:
      memcpy(d, src, n);
      break;
    case PT_BINARY:
      Put32(value, v.Value.bin.cb);
      memcpy(d, src, n);
      break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
      Put32(value, count);
      // Strings are copied as one run, terminators included; the decoder finds each start again by
      // scanning for them.
      memcpy(d + size_t{count} * 4, src + size_t{count} * sizeof(void*), n - size_t{count} * 4);
      break;
    case PT_MV_BINARY: {
      Put32(value, count);
      // Only the length of each element is kept. Its position follows from the lengths before it.
      for (ULONG i = 0; i < count; ++i) Put32(d + size_t{i} * 8, v.Value.MVbin.lpbin[i].cb);
      memcpy(d + size_t{count} * 8, src + size_t{count} * sizeof(SBinary), n - size_t{count} * 8);
      break;
    }
    default:
      if (type & MV_FLAG) {
        Put32(value, count);
        memcpy(d, src, n);
      } else {
        // A single value that fits in the union is stored as its 8 raw bytes, and the data area
        // stays zero.
        memcpy(value, &v.Value, 8);
      }
      break;
  }
  *bytes = r;
  *length = total;
  return true;
}

// Works in two passes: the first switch checks the record and works out the node's size, the
// second fills the node without checking again. On null, *why is E_OUTOFMEMORY for lack of memory
// and E_FAIL for a bad record.
UabPropNode* DecodeRecord(ULONG tag, const BYTE* r, ULONG length, HRESULT* why) {
  *why = E_FAIL;
  // The smallest record is a head plus 8 bytes of area, as Padded never gives less. This must come
  // before the reads from the head.
  if (length < kRecordHead + 8) return nullptr;
  ULONG total = Get32(r), n = Get32(r + 4);
  // The record repeats its own length and tag; both must agree with the length passed in and with
  // the tag taken from the value name.
  if (total != length || Get32(r + 8) != tag) return nullptr;
  // The data has to fit behind the head, and the padding must be exactly what Padded gives: 13
  // bytes of data require an area of 16.
  if (n > length - kRecordHead || Padded(n) != length - kRecordHead) return nullptr;
  ULONG type = PROP_TYPE(tag);
  const BYTE* value = r + 16;
  const BYTE* d = r + kRecordHead;
  ULONG count = Get32(value);
  size_t native = n;
  switch (type) {
    case PT_STRING8:
      // Without a final terminator, a later strlen on the value would run past the node. No data
      // at all stands for a null string.
      if (n && d[n - 1] != 0) return nullptr;
      break;
    case PT_UNICODE:
      if (n % 2 || (n && (d[n - 1] || d[n - 2]))) return nullptr;
      break;
    case PT_CLSID:
      if (n != 0 && n != 16) return nullptr;
      break;
    case PT_BINARY:
      // The length is held twice, in the head and in the value field, and the two must be equal.
      if (count != n) return nullptr;
      break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      size_t slots = 0;
      // The slots must fit in the data before p starts behind them; otherwise a large count would
      // put the scan outside the record.
      if (!Mul(count, 4, &slots) || slots > n) return nullptr;
      size_t p = slots, unit = type == PT_MV_UNICODE ? 2 : 1;
      for (ULONG i = 0; i < count; ++i) {
        for (;;) {
          // Stops a string that has no terminator before the end of the data.
          if (p + unit > n) return nullptr;
          bool zero = d[p] == 0 && (unit == 1 || d[p + 1] == 0);
          p += unit;
          if (zero) break;
        }
      }
      // The strings must use up the data exactly, so leftover bytes after the last one reject the
      // record.
      if (p != n) return nullptr;
      // Slots widen from 4 to 8 bytes. Two strings with 5 bytes of text take 13 bytes in the
      // record and 13 + 2 * 4 = 21 in the node.
      native = n + size_t{count} * (sizeof(void*) - 4);
      break;
    }
    case PT_MV_BINARY: {
      size_t pairs = 0;
      if (!Mul(count, 8, &pairs) || pairs > n) return nullptr;
      size_t sum = 0;
      for (ULONG i = 0; i < count; ++i)
        if (!Add(&sum, Get32(d + size_t{i} * 8))) return nullptr;
      // The element lengths must add up to exactly the bytes behind the pairs, which is what lets
      // the second pass advance by them unchecked.
      if (sum != n - pairs) return nullptr;
      native = n + size_t{count} * (sizeof(SBinary) - 8);
      break;
    }
    default:
      if (type & MV_FLAG) {
        ULONG elem = FixedElementSize(type);
        size_t bytes = 0;
        // The count must account for the data exactly: three PT_MV_LONG elements need n to be 12.
        if (!elem || !Mul(count, elem, &bytes) || bytes != n) return nullptr;
      } else if (n != 0) {
        return nullptr;
      }
      break;
  }
  if (native > 0xFFFFFF00u) return nullptr;
  auto* node = static_cast<UabPropNode*>(NewNode(sizeof(UabPropNode) + native));
  if (!node) {
    *why = E_OUTOFMEMORY;
    return nullptr;
  }
  node->next = nullptr;
  node->flags = 0;
  node->dataLength = static_cast<ULONG>(native);
  SPropValue& v = node->value;
  memset(&v, 0, sizeof v);
  v.ulPropTag = tag;
  v.dwAlignPad = Get32(r + 12);
  BYTE* out = node->Data();
  switch (type) {
    case PT_STRING8:
      memcpy(out, d, n);
      v.Value.lpszA = n ? reinterpret_cast<LPSTR>(out) : nullptr;
      break;
    case PT_UNICODE:
      memcpy(out, d, n);
      v.Value.lpszW = n ? reinterpret_cast<LPWSTR>(out) : nullptr;
      break;
    case PT_CLSID:
      memcpy(out, d, n);
      v.Value.lpguid = n ? reinterpret_cast<LPGUID>(out) : nullptr;
      break;
    case PT_BINARY:
      memcpy(out, d, n);
      v.Value.bin.cb = n;
      v.Value.bin.lpb = n ? out : nullptr;
      break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      size_t unit = type == PT_MV_UNICODE ? 2 : 1;
      BYTE* strings = out + size_t{count} * sizeof(void*);
      memcpy(strings, d + size_t{count} * 4, n - size_t{count} * 4);
      BYTE* p = strings;
      for (ULONG i = 0; i < count; ++i) {
        // Rebuilds the pointer for each string by walking to its terminator; the first pass proved
        // that each one has it within the data.
        reinterpret_cast<BYTE**>(out)[i] = p;
        while (!(p[0] == 0 && (unit == 1 || p[1] == 0))) p += unit;
        p += unit;
      }
      v.Value.MVszA.cValues = count;
      v.Value.MVszA.lppszA = count ? reinterpret_cast<LPSTR*>(out) : nullptr;
      break;
    }
    case PT_MV_BINARY: {
      BYTE* bytes = out + size_t{count} * sizeof(SBinary);
      memcpy(bytes, d + size_t{count} * 8, n - size_t{count} * 8);
      for (ULONG i = 0; i < count; ++i) {
        SBinary* e = reinterpret_cast<SBinary*>(out) + i;
        // Takes the length from the record's pair and gives the element its own stretch of the
        // copied bytes, in order.
        e->cb = Get32(d + size_t{i} * 8);
        e->lpb = e->cb ? bytes : nullptr;
        bytes += e->cb;
      }
      v.Value.MVbin.cValues = count;
      v.Value.MVbin.lpbin = count ? reinterpret_cast<SBinary*>(out) : nullptr;
      break;
    }
    default:
      if (type & MV_FLAG) {
        memcpy(out, d, n);
        v.Value.MVl.cValues = count;
        v.Value.MVl.lpl = count ? reinterpret_cast<LONG*>(out) : nullptr;
      } else {
        memcpy(&v.Value, value, 8);
      }
      break;
  }
  *why = S_OK;
  return node;
}

// ---- the list ----

bool UabPropList::Reserve(ULONG n) {
  // Grows ids_ and slots_ together. Capacity doubles from 32, so a request for 33 gives 64; past
  // the upper limit it falls back to the request rounded up to a multiple of 32.
  if (n <= capacity_) return true;
  if (n > 0x10000000u) return false;
  // A multiple of 32: a find reads the identifiers 32 at a time.
  ULONG grown = capacity_ ? capacity_ * 2 : 32;
  if (grown < n || grown > 0x10000000u) grown = (n + 31) & ~31u;
  auto* ids = static_cast<uint16_t*>(realloc(ids_, size_t{grown} * sizeof(uint16_t)));
  if (!ids) return false;
  // Stored at once because realloc has already released the old block. If the second realloc
  // fails, ids_ is merely larger than capacity_ says, which does no harm.
  ids_ = ids;
  auto* slots = static_cast<UabPropNode**>(realloc(slots_, size_t{grown} * sizeof(UabPropNode*)));
  if (!slots) return false;
  slots_ = slots;
  capacity_ = grown;
  return true;
}

// ids_, slots_ and the next chain hold the same nodes in the same order. Put and Remove rely on
// this when they take slots_[i - 1] as the predecessor of slots_[i].
bool UabPropList::Append(UabPropNode* n) {
  if (!Reserve(count_ + 1)) return false;
  ids_[count_] = static_cast<uint16_t>(PROP_ID(n->value.ulPropTag));
  slots_[count_] = n;
  n->next = nullptr;
  if (tail_)
    tail_->next = n;
  else
    head_ = n;
  tail_ = n;
  ++count_;
  return true;
}

// Stores the node under its identifier, so a value of another type replaces the old one. On true
// the list owns the node; on false it is still the caller's, and the list has not changed.
bool UabPropList::Put(UabPropNode* node) {
  long i = IndexOf(PROP_ID(node->value.ulPropTag));
  if (i < 0) {
    node->flags = kWriteBack;
    return Append(node);
  }
  UabPropNode* n = slots_[i];
  UabPropNode* prev = i > 0 ? slots_[i - 1] : nullptr;
  // The replacement keeps the old node's flags and position and is marked for writing. Whatever
  // flags the incoming node had are overwritten in both branches.
  node->flags = n->flags | kWriteBack;
  node->next = n->next;
  if (prev)
    prev->next = node;
  else
    head_ = node;
  if (tail_ == n) tail_ = node;
  // The old node is freed below, so each list pointer that may refer to it has to be moved to the
  // new one first.
  if (cursor_ == n) cursor_ = node;
  slots_[i] = node;
  FreePropNode(n);
  return true;
}

HRESULT UabPropList::Set(const SPropValue& v) {
  HRESULT hr;
  UabPropNode* node = NewPropNode(v, &hr);
  if (!node) return hr;
  if (!Put(node)) {
    FreePropNode(node);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Unlinks the node matching the identifier in the tag and hands it to the caller, who must free
// it. Null means there was none.
UabPropNode* UabPropList::Remove(ULONG tag) {
  long i = IndexOf(PROP_ID(tag));
  if (i < 0) return nullptr;
  UabPropNode* n = slots_[i];
  UabPropNode* prev = i > 0 ? slots_[i - 1] : nullptr;
  if (prev)
    prev->next = n->next;
  else
    head_ = n->next;
  if (tail_ == n) tail_ = prev;
  // cursor_ must not stay on a node that has left the list, so it moves to the following one, or
  // to null at the end.
  if (cursor_ == n) cursor_ = n->next;
  // Both arrays close the gap instead of moving the last entry into it, because their order has to
  // match the chain.
  memmove(ids_ + i, ids_ + i + 1, (count_ - i - 1) * sizeof(uint16_t));
  memmove(slots_ + i, slots_ + i + 1, (count_ - i - 1) * sizeof(UabPropNode*));
  --count_;
  n->next = nullptr;
  return n;
}

HRESULT UabPropList::CopyOut(const UabPropNode* n, LPVOID root, SPropValue* target) {
  return CopyValue(target, n->value, root);
}

HRESULT UabPropList::Matches(const UabPropNode* n, const SPropValue& v) {
  const SPropValue& s = n->value;
  // The whole tag is compared here, type included, so a stored 0x3001001E does not match a
  // 0x3001001F value with the same text.
  if (s.ulPropTag != v.ulPropTag) return MAPI_E_NOT_FOUND;
  bool equal = false;
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_I2:
    case PT_BOOLEAN:
      // These types use only the low 16 bits of the union, so whatever lies above them is ignored.
      equal = (s.Value.l & 0xFFFF) == (v.Value.l & 0xFFFF);
      break;
    case PT_LONG:
    case PT_ERROR:
      equal = s.Value.l == v.Value.l;
      break;
    case PT_R4:
      equal = s.Value.flt == v.Value.flt;
      break;
    case PT_DOUBLE:
      equal = s.Value.dbl == v.Value.dbl;
      break;
    case PT_I8:
      equal = s.Value.li.QuadPart == v.Value.li.QuadPart;
      break;
    case PT_STRING8:
    case PT_UNICODE:
    case PT_CLSID: {
      ULONG a = 0, b = 0;
      if (ValueDataSize(s, &a) < 0 || ValueDataSize(v, &b) < 0) return MAPI_E_NOT_FOUND;
      // Text and class identifiers are all held by pointer, so one union member reads each of
      // them. The comparison is by bytes and therefore case-sensitive; null equals null but not an
      // empty string.
      const void* pa = s.Value.lpszA;
      const void* pb = v.Value.lpszA;
      equal = a == b && (a == 0 || memcmp(pa, pb, a) == 0);
      break;
    }
    case PT_BINARY:
      equal =
          s.Value.bin.cb == v.Value.bin.cb &&
          (s.Value.bin.cb == 0 || (v.Value.bin.lpb && memcmp(s.Value.bin.lpb, v.Value.bin.lpb, v.Value.bin.cb) == 0));
      break;
    default:
      // Types not listed above, multi-valued ones among them, cannot be compared, which is a
      // different answer from not matching.
      return MAPI_E_NO_SUPPORT;
  }
  return equal ? S_OK : MAPI_E_NOT_FOUND;
}

void UabPropList::SetFlagAll(ULONG flag, bool on) {
  for (UabPropNode* n = head_; n; n = n->next) n->flags = on ? (n->flags | flag) : (n->flags & ~flag);
}

// Makes the nth write from now fail once: with 3, two writes go through and the third returns
// ERROR_WRITE_FAULT. Zero or a negative number cancels it.
void FailRegistryWriteAt(long n) { g_regFailAt.store(n < 0 ? 0 : n); }

LONG WriteRegistryValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  long n = g_regFailAt.load();
  while (n > 0) {
    // On a lost race the exchange reloads n and the loop tries again, so each write takes exactly
    // one step off the count. The write that moves it from 1 to 0 is the one that fails.
    if (g_regFailAt.compare_exchange_weak(n, n - 1)) {
      if (n == 1) return ERROR_WRITE_FAULT;
      break;
    }
  }
  return RegSetValueExA(key, name, 0, type, data, size);
}

namespace {

// The tag a value name spells: plain decimal digits of a 32-bit number.
bool TagFromName(const char* name, ULONG* tag) {
  // Ten digits are enough for any 32-bit number, and the limit keeps t far from overflowing. A
  // name such as 4294967296 passes here and is refused by the range test below.
  if (!*name || strlen(name) > 10) return false;
  unsigned long long t = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    t = t * 10 + static_cast<unsigned>(*p - '0');
  }
  if (t > 0xFFFFFFFFull) return false;
  *tag = static_cast<ULONG>(t);
  return true;
}

}  // namespace

HRESULT UabPropList::Load(HKEY key) {
  HRESULT result = S_OK;
  BYTE* buffer = nullptr;
  for (DWORD index = 0;; ++index) {
    char name[66];
    DWORD nameLength = sizeof name;
    DWORD type = 0, length = 0;
    // Asks only for the name, type and length; the data is read by name once a buffer of that
    // length exists.
    LONG rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &length);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || length == 0) {
      result = E_FAIL;
      break;
    }
    ULONG tag = 0;
    if (!TagFromName(name, &tag)) continue;  // not a record of ours
    free(buffer);
    buffer = static_cast<BYTE*>(malloc(length));
    if (!buffer) {
      result = E_OUTOFMEMORY;
      break;
    }
    DWORD got = length;
    rc = RegQueryValueExA(key, name, nullptr, &type, buffer, &got);
    // A different length means the value changed between the two calls, and the buffer no longer
    // matches it.
    if (rc != ERROR_SUCCESS || got != length) {
      result = E_FAIL;
      break;
    }
    if (type != REG_BINARY) continue;
    HRESULT why;
    UabPropNode* node = DecodeRecord(tag, buffer, length, &why);
    if (!node) {
      // Lack of memory ends the load, while a malformed record only loses that one value.
      if (why == E_OUTOFMEMORY) {
        result = why;
        break;
      }
      continue;  // a value that is not a record is skipped
    }
    node->flags = 0;
    if (!Put(node)) {
      FreePropNode(node);
      result = E_OUTOFMEMORY;
      break;
    }
  }
  free(buffer);
  // A failed load leaves the list empty, including any nodes it held before the call.
  if (result < 0) Clear();
  return result;
}

// Gives the whole chain to the caller, who must free every node. The arrays and their capacity
// stay for later use.
UabPropNode* UabPropList::Detach() {
  UabPropNode* first = head_;
  head_ = tail_ = cursor_ = nullptr;
  count_ = 0;
  return first;
}

HRESULT UabPropList::Save(HKEY key) const { return SaveChain(key, head_, false); }

// Writes the nodes marked kWriteBack, or each one when all is set. The first failure returns
// E_FAIL, and values already written stay in the key.
HRESULT UabPropList::SaveChain(HKEY key, const UabPropNode* first, bool all) {
  // The value name holds the type, so a value of the same identifier under
  // another type would stay beside the new one and could win the next load:
  // the key's names are read once and such values deleted as each is written.
  std::vector<ULONG> present;
  bool any = false;
  // Looks for at least one node to write, so that an unchanged chain costs no pass over the key's
  // names.
  for (const UabPropNode* n = first; n && !any; n = n->next) any = all || (n->flags & kWriteBack) != 0;
  if (!any) return S_OK;
  for (DWORD index = 0;; ++index) {
    char name[66];
    DWORD nameLength = sizeof name;
    LONG rc = RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    ULONG tag;
    if (TagFromName(name, &tag)) present.push_back(tag);
  }
  for (const UabPropNode* n = first; n; n = n->next) {
    if (!all && !(n->flags & kWriteBack)) continue;
    BYTE* bytes = nullptr;
    ULONG length = 0;
    if (!EncodeRecord(*n, &bytes, &length)) return E_FAIL;
    char name[16];
    snprintf(name, sizeof name, "%u", n->value.ulPropTag);
    LONG rc = WriteRegistryValue(key, name, REG_BINARY, bytes, length);
    delete[] bytes;
    if (rc != ERROR_SUCCESS) return E_FAIL;
    // Old values go only after the new one has been written, so a failed write leaves the previous
    // value in the key. Other identifiers and the tag just written are left alone.
    for (ULONG tag : present) {
      if (PROP_ID(tag) != PROP_ID(n->value.ulPropTag) || tag == n->value.ulPropTag) continue;
      char stale[16];
      snprintf(stale, sizeof stale, "%u", tag);
      RegDeleteValueA(key, stale);
    }
  }
  return S_OK;
}

// Reads next before freeing each node. The arrays are kept, so refilling the list needs no new
// allocation up to the old capacity.
void UabPropList::Clear() {
  UabPropNode* n = head_;
  while (n) {
    UabPropNode* next = n->next;
    FreePropNode(n);
    n = next;
  }
  head_ = tail_ = cursor_ = nullptr;
  count_ = 0;
}

}  // namespace uab
