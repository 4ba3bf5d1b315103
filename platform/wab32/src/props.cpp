// Stored property values: the byte form of an entry's values in the file, the
// values a caller gives, and the WAB blocks the values are handed out in.
//
// Stored form (the props column): records one after another, each a u32 tag,
// a u32 length n and n bytes (little-endian):
//   PT_STRING8: the bytes without terminator; PT_UNICODE: UTF-16 units
//   without terminator; PT_CLSID: 16 bytes; PT_BINARY: the bytes;
//   other single-valued types: the 8-byte value field;
//   multi-valued types: a u32 count, then the elements: fixed-size ones
//   packed, strings and binaries each as a u32 length and its bytes.
// A record that does not decode is answered as a PT_ERROR value with
// MAPI_E_CORRUPT_DATA; a length past the blob ends the decoding there.
#include <cstring>

#include "internal.h"
#include "windows.h"

namespace wab {
namespace {

// Appends v low byte first whatever the host's byte order, so 0x3001001E goes out as 1E 00 01 30.
// Record headers, element counts and entry identifiers are all built with it.
void PutU32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out->append(b, 4);
}

// Reads back what PutU32 wrote. Working byte by byte puts no alignment demand on p, which matters
// because a record may start at any offset. The caller must have checked that four bytes are
// there.
uint32_t GetU32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Rounds up to a multiple of 8: 5 gives 8, 8 stays 8 and 0 stays 0. DataSize and WriteValue must
// round in the same places, or the data runs past its block.
constexpr size_t Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The elements of these types each carry their own length in the stored form. The other
// multi-valued types are packed and get their stride from FixedElementSize.
bool IsVariableMv(ULONG type) { return type == PT_MV_STRING8 || type == PT_MV_UNICODE || type == PT_MV_BINARY; }

// Decodes one record's payload; false when it does not fit its type.
bool DecodeValue(ULONG tag, const BYTE* p, size_t n, Prop* out) {
  ULONG type = PROP_TYPE(tag);
  out->tag = tag;
  // From here on a false return can leave out half filled, with its tag and perhaps some elements
  // set, so callers replace it with an ErrorProp.
  if (!IsStoredType(type)) return false;
  if (type == PT_STRING8 || type == PT_BINARY) {
    out->bytes.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  if (type == PT_UNICODE) {
    if (n % 2) return false;
    out->bytes.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  if (type == PT_CLSID) {
    if (n != 16) return false;
    out->bytes.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  if (!(type & MV_FLAG)) {
    if (n != 8) return false;
    memcpy(&out->scalar, p, 8);
    return true;
  }
  // A multi-valued payload holds at least its count, even when there are no elements.
  if (n < 4) return false;
  uint32_t count = GetU32(p);
  p += 4;
  n -= 4;
  if (size_t e = FixedElementSize(type)) {
    // The division comes first so that count * e cannot overflow. The fit must be exact: a
    // PT_MV_LONG with count 3 needs 12 bytes after the count, and 11 or 13 are both refused.
    if (count > n / e || count * e != n) return false;
    for (uint32_t i = 0; i < count; ++i) out->elems.emplace_back(reinterpret_cast<const char*>(p + i * e), e);
    return true;
  }
  // Every element takes at least its 4-byte length, so a count above n / 4 cannot be true and is
  // refused before the loop builds anything.
  if (count > n / 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (n < 4) return false;
    uint32_t len = GetU32(p);
    p += 4;
    n -= 4;
    if (len > n || (type == PT_MV_UNICODE && len % 2)) return false;
    out->elems.emplace_back(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
  }
  // Bytes left over after the last element also make the record corrupt.
  return n == 0;
}

}  // namespace

// Gives the bytes per element of a packed multi-valued type, and 0 for anything else. Callers use
// the 0 to branch to strings and binaries, so a new fixed-size type has to be added here to be
// stored at all.
size_t FixedElementSize(ULONG type) {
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
    default:
      return 0;
  }
}

// The one list of types that EncodeProps, DecodeValue and FromValue accept. PT_ERROR is not on it,
// so an error value made by ErrorProp is not written back to the file.
bool IsStoredType(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_CLSID:
    case PT_BINARY:
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY:
      return true;
    default:
      return FixedElementSize(type) != 0;
  }
}

// Writes the records in list order and skips types that are not stored. A PT_STRING8 value "Li"
// takes 10 bytes: tag, length 2 and the two characters. Duplicates are not merged here; SetProp is
// what keeps a list to one value per property id.
std::string EncodeProps(const PropList& props) {
  std::string out;
  for (const Prop& p : props) {
    ULONG type = PROP_TYPE(p.tag);
    if (!IsStoredType(type)) continue;
    std::string payload;
    if (type == PT_STRING8 || type == PT_UNICODE || type == PT_CLSID || type == PT_BINARY) {
      payload = p.bytes;
    } else if (!(type & MV_FLAG)) {
      payload.assign(reinterpret_cast<const char*>(&p.scalar), 8);
    } else {
      PutU32(&payload, static_cast<uint32_t>(p.elems.size()));
      for (const std::string& e : p.elems) {
        if (IsVariableMv(type)) PutU32(&payload, static_cast<uint32_t>(e.size()));
        payload += e;
      }
    }
    PutU32(&out, p.tag);
    PutU32(&out, static_cast<uint32_t>(payload.size()));
    out += payload;
  }
  return out;
}

// Adds the decoded records to out, which is not cleared first. Since each goes through SetProp, a
// later record replaces an earlier one with the same property id, whatever their types. A bad
// payload costs only its own record, because the length still tells where the next one starts.
void DecodeProps(const void* blob, size_t size, PropList* out) {
  const BYTE* p = static_cast<const BYTE*>(blob);
  while (size > 0) {
    if (size < 8) {
      // With 4 to 7 bytes left the tag can still be read and is reported; with fewer there is
      // nothing to name. The error is appended rather than set, so FindProp still meets a good
      // earlier value of the same id first.
      if (size >= 4) out->push_back(ErrorProp(GetU32(p), MAPI_E_CORRUPT_DATA));
      return;
    }
    ULONG tag = GetU32(p);
    uint32_t n = GetU32(p + 4);
    if (n > size - 8) {
      out->push_back(ErrorProp(tag, MAPI_E_CORRUPT_DATA));
      return;
    }
    Prop v;
    if (!DecodeValue(tag, p + 8, n, &v)) v = ErrorProp(tag, MAPI_E_CORRUPT_DATA);
    SetProp(out, std::move(v));
    p += 8 + n;
    size -= 8 + n;
  }
}

// Lists the records without decoding their payloads. The entries point into blob, so they hold
// only as long as the blob does. False means that the framing broke, and out then has just the
// records before the break; a table row falls back to full decoding in that case.
bool IndexRecords(const void* blob, size_t size, std::vector<RecordRef>* out) {
  const BYTE* p = static_cast<const BYTE*>(blob);
  out->clear();
  while (size > 0) {
    if (size < 8) return false;
    uint32_t n = GetU32(p + 4);
    if (n > size - 8) return false;
    out->push_back(RecordRef{GetU32(p), p + 8, n});
    p += 8 + n;
    size -= 8 + n;
  }
  return true;
}

// Decodes one record found by IndexRecords. It does not fail: a payload that does not fit its type
// comes out as the error value DecodeProps would give.
void DecodeRecord(const RecordRef& r, Prop* out) {
  if (!DecodeValue(r.tag, r.data, r.size, out)) *out = ErrorProp(r.tag, MAPI_E_CORRUPT_DATA);
}

// Finds one property without building the whole list, with the same outcome as DecodeProps: it
// walks on after a match because the last record of an id wins, and a cut-off record counts only
// if no whole one came before it.
bool DecodeOne(const void* blob, size_t size, ULONG tag, Prop* out) {
  const BYTE* p = static_cast<const BYTE*>(blob);
  bool found = false;
  while (size > 0) {
    if (size < 8) {
      if (!found && size >= 4 && PROP_ID(GetU32(p)) == PROP_ID(tag)) {
        *out = ErrorProp(GetU32(p), MAPI_E_CORRUPT_DATA);
        return true;
      }
      break;
    }
    ULONG t = GetU32(p);
    uint32_t n = GetU32(p + 4);
    bool match = PROP_ID(t) == PROP_ID(tag);
    if (n > size - 8) {
      if (match && !found) {
        *out = ErrorProp(t, MAPI_E_CORRUPT_DATA);
        return true;
      }
      break;
    }
    if (match) {
      Prop v;
      if (!DecodeValue(t, p + 8, n, &v)) v = ErrorProp(t, MAPI_E_CORRUPT_DATA);
      *out = std::move(v);
      found = true;
    }
    p += 8 + n;
    size -= 8 + n;
  }
  // The search goes by id alone, so the type is checked at the end. A caller asking for PT_UNICODE
  // gets false when PT_STRING8 is stored, while PT_UNSPECIFIED takes any type and a corrupt-data
  // error is passed on. On this false, out has already been overwritten.
  if (found && PROP_TYPE(tag) != PT_UNSPECIFIED && out->tag != tag && PROP_TYPE(out->tag) != PT_ERROR) return false;
  return found;
}

// Makes a deep copy of a caller's value, so nothing in out points into the caller's memory
// afterwards. A type that is not stored gives MAPI_E_NO_SUPPORT, and a missing pointer gives
// MAPI_E_BAD_VALUE.
HRESULT FromValue(const SPropValue& v, Prop* out) {
  ULONG type = PROP_TYPE(v.ulPropTag);
  if (!IsStoredType(type)) return MAPI_E_NO_SUPPORT;
  *out = Prop();
  out->tag = v.ulPropTag;
  switch (type) {
    case PT_STRING8:
      if (!v.Value.lpszA) return MAPI_E_BAD_VALUE;
      out->bytes = v.Value.lpszA;
      return S_OK;
    case PT_UNICODE: {
      if (!v.Value.lpszW) return MAPI_E_BAD_VALUE;
      size_t n = 0;
      while (v.Value.lpszW[n]) ++n;
      // n counts UTF-16 units and bytes holds raw bytes, hence the doubling: three units make 6
      // bytes, with no terminator kept.
      out->bytes.assign(reinterpret_cast<const char*>(v.Value.lpszW), n * 2);
      return S_OK;
    }
    case PT_CLSID:
      if (!v.Value.lpguid) return MAPI_E_BAD_VALUE;
      out->bytes.assign(reinterpret_cast<const char*>(v.Value.lpguid), 16);
      return S_OK;
    case PT_BINARY:
      // A null pointer is accepted when cb is 0; that is an empty binary, not a bad value.
      if (v.Value.bin.cb && !v.Value.bin.lpb) return MAPI_E_BAD_VALUE;
      out->bytes.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
      return S_OK;
    default:
      break;
  }
  if (!(type & MV_FLAG)) {
    memcpy(&out->scalar, &v.Value, 8);
    return S_OK;
  }
  // Every multi-valued form is {count, pointer}.
  ULONG count = v.Value.MVl.cValues;
  const void* elems = v.Value.MVl.lpl;
  // As with binaries, a null array is fine as long as the count is 0.
  if (count && !elems) return MAPI_E_BAD_VALUE;
  if (size_t e = FixedElementSize(type)) {
    for (ULONG i = 0; i < count; ++i) out->elems.emplace_back(static_cast<const char*>(elems) + i * e, e);
    return S_OK;
  }
  for (ULONG i = 0; i < count; ++i) {
    if (type == PT_MV_STRING8) {
      const char* s = v.Value.MVszA.lppszA[i];
      if (!s) return MAPI_E_BAD_VALUE;
      out->elems.emplace_back(s);
    } else if (type == PT_MV_UNICODE) {
      const WCHAR* s = v.Value.MVszW.lppszW[i];
      if (!s) return MAPI_E_BAD_VALUE;
      size_t n = 0;
      while (s[n]) ++n;
      out->elems.emplace_back(reinterpret_cast<const char*>(s), n * 2);
    } else {
      const SBinary& b = v.Value.MVbin.lpbin[i];
      if (b.cb && !b.lpb) return MAPI_E_BAD_VALUE;
      out->elems.emplace_back(reinterpret_cast<const char*>(b.lpb), b.cb);
    }
  }
  return S_OK;
}

// Keeps the property id and swaps the type for PT_ERROR, which is how MAPI reports a failed
// property in place.
Prop ErrorProp(ULONG tag, HRESULT hr) {
  Prop p;
  p.tag = PROP_TAG(PT_ERROR, PROP_ID(tag));
  // The cast to unsigned keeps the sign bit of the HRESULT from filling the upper half of scalar.
  // The table code compares scalar with the same cast.
  p.scalar = static_cast<uint32_t>(hr);
  return p;
}

// The cast leaves the upper four bytes of scalar zero for negative values too, so -1 is held as
// 0x00000000FFFFFFFF.
Prop LongProp(ULONG tag, LONG value) {
  Prop p;
  p.tag = tag;
  p.scalar = static_cast<uint32_t>(value);
  return p;
}

Prop StringProp(ULONG tag, const std::string& s) {
  Prop p;
  p.tag = tag;
  p.bytes = s;
  return p;
}

Prop BinaryProp(ULONG tag, const std::string& bytes) { return StringProp(tag, bytes); }

// Returns the first match, or null. Unless the tag's type is PT_UNSPECIFIED the whole tag must be
// equal, so a PT_ERROR value is not found by the property's normal tag. The pointer is good only
// until the list changes.
const Prop* FindProp(const PropList& props, ULONG tag) {
  for (const Prop& p : props)
    if (PROP_ID(p.tag) == PROP_ID(tag) && (PROP_TYPE(tag) == PT_UNSPECIFIED || p.tag == tag)) return &p;
  return nullptr;
}

// Matches on the property id and ignores the type, so setting 0x3001001F replaces a stored
// 0x3001001E. The replaced value keeps its place in the list.
void SetProp(PropList* props, Prop p) {
  for (Prop& q : *props)
    if (PROP_ID(q.tag) == PROP_ID(p.tag)) {
      q = std::move(p);
      return;
    }
  props->push_back(std::move(p));
}

// Counts the bytes a value needs beyond its SPropValue, and must match what WriteValue uses step
// by step. "Anna" as PT_STRING8 needs 4 + 1, rounded to 8. Single-valued numbers and errors need
// 0, since they sit inside the SPropValue.
size_t DataSize(const Prop& p) {
  ULONG type = PROP_TYPE(p.tag);
  switch (type) {
    case PT_STRING8:
      return Align8(p.bytes.size() + 1);
    case PT_UNICODE:
      return Align8(p.bytes.size() + 2);
    case PT_CLSID:
    case PT_BINARY:
      return Align8(p.bytes.size());
    default:
      break;
  }
  if (!(type & MV_FLAG) || !IsStoredType(type)) return 0;
  if (size_t e = FixedElementSize(type)) return Align8(p.elems.size() * e);
  // Strings need an array of pointers and binaries an array of SBinary ahead of the element data.
  // With 8-byte pointers, the strings "ab" and "abcdefgh" take 16 for the pointers, then 8 and 16:
  // 40 in all.
  size_t n = p.elems.size() * (type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(void*));
  for (const std::string& e : p.elems)
    n += Align8(e.size() + (type == PT_MV_STRING8 ? 1 : type == PT_MV_UNICODE ? 2 : 0));
  return n;
}

// Fills one SPropValue and places its data at the cursor, which moves on by what DataSize counted.
// There is no bounds check here: the block must have been sized with DataSize over the same
// values.
void WriteValue(const Prop& p, SPropValue* out, BYTE** cursor) {
  ULONG type = PROP_TYPE(p.tag);
  out->ulPropTag = p.tag;
  out->dwAlignPad = 0;
  memset(&out->Value, 0, sizeof out->Value);
  // Copies n bytes, adds extra zero bytes as terminator, and moves the cursor to the next multiple
  // of 8 so that the following data is aligned.
  auto carve = [cursor](const void* src, size_t n, size_t extra) {
    BYTE* at = *cursor;
    if (n) memcpy(at, src, n);
    memset(at + n, 0, extra);
    *cursor += Align8(n + extra);
    return at;
  };
  switch (type) {
    case PT_STRING8:
      out->Value.lpszA = reinterpret_cast<LPSTR>(carve(p.bytes.data(), p.bytes.size(), 1));
      return;
    case PT_UNICODE:
      out->Value.lpszW = reinterpret_cast<LPWSTR>(carve(p.bytes.data(), p.bytes.size(), 2));
      return;
    case PT_CLSID:
      out->Value.lpguid = reinterpret_cast<LPGUID>(carve(p.bytes.data(), p.bytes.size(), 0));
      return;
    case PT_BINARY:
      out->Value.bin.cb = static_cast<ULONG>(p.bytes.size());
      out->Value.bin.lpb = p.bytes.empty() ? nullptr : carve(p.bytes.data(), p.bytes.size(), 0);
      return;
    default:
      break;
  }
  if (!(type & MV_FLAG)) {
    memcpy(&out->Value, &p.scalar, 8);
    return;
  }
  ULONG count = static_cast<ULONG>(p.elems.size());
  out->Value.MVl.cValues = count;
  if (size_t e = FixedElementSize(type)) {
    BYTE* at = *cursor;
    for (ULONG i = 0; i < count; ++i) memcpy(at + i * e, p.elems[i].data(), e);
    *cursor += Align8(count * e);
    out->Value.MVl.lpl = count ? reinterpret_cast<LONG*>(at) : nullptr;
    return;
  }
  if (type == PT_MV_BINARY) {
    // The array is reserved before any element is carved, because carve moves the same cursor; the
    // element data then follows the array.
    SBinary* items = reinterpret_cast<SBinary*>(*cursor);
    *cursor += count * sizeof(SBinary);
    for (ULONG i = 0; i < count; ++i) {
      items[i].cb = static_cast<ULONG>(p.elems[i].size());
      items[i].lpb = p.elems[i].empty() ? nullptr : carve(p.elems[i].data(), p.elems[i].size(), 0);
    }
    out->Value.MVbin.lpbin = count ? items : nullptr;
    return;
  }
  // One path serves both string types, since the two differ only in the terminator: one zero byte
  // or two.
  void** ptrs = reinterpret_cast<void**>(*cursor);
  *cursor += count * sizeof(void*);
  for (ULONG i = 0; i < count; ++i)
    ptrs[i] = carve(p.elems[i].data(), p.elems[i].size(), type == PT_MV_STRING8 ? 1 : 2);
  out->Value.MVszA.lppszA = count ? reinterpret_cast<LPSTR*>(ptrs) : nullptr;
}

// Puts the SPropValue array first and all data behind it in a single allocation, so one free of
// the block releases everything. On failure out is left null.
HRESULT NewValueBlock(const PropList& props, LPSPropValue* out) {
  *out = nullptr;
  size_t size = Align8(props.size() * sizeof(SPropValue));
  for (const Prop& p : props) size += DataSize(p);
  // AllocBuffer takes a ULONG, so a larger total would be cut down by the cast and the block would
  // come out too small.
  if (size > 0xFFFFFFF0u) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* block = nullptr;
  HRESULT hr = AllocBuffer(static_cast<ULONG>(size), &block);
  if (FAILED(hr)) return hr;
  LPSPropValue values = static_cast<LPSPropValue>(block);
  BYTE* cursor = static_cast<BYTE*>(block) + Align8(props.size() * sizeof(SPropValue));
  for (size_t i = 0; i < props.size(); ++i) WriteValue(props[i], &values[i], &cursor);
  *out = values;
  return S_OK;
}

// Copies the tags into a new block that the caller owns. An empty list still gives an array, with
// cValues 0 and room for one tag.
HRESULT NewTagArray(const std::vector<ULONG>& tags, LPSPropTagArray* out) {
  *out = nullptr;
  void* block = nullptr;
  HRESULT hr = AllocBuffer(static_cast<ULONG>(CbNewSPropTagArray(tags.size() ? tags.size() : 1)), &block);
  if (FAILED(hr)) return hr;
  LPSPropTagArray a = static_cast<LPSPropTagArray>(block);
  a->cValues = static_cast<ULONG>(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) a->aulPropTag[i] = tags[i];
  *out = a;
  return S_OK;
}

// Converts by way of UTF-16 with code page 936. Each step is called twice, first for the length
// and then for the data. If a length cannot be had, the input comes back unchanged rather than
// lost.
std::string Utf8FromAnsi(const std::string& s) {
  if (s.empty()) return s;
  int n = MultiByteToWideChar(936, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return s;
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(936, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return s;
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

// ---- entry identifiers ----

std::string MakeEntryId(ULONG kind, int64_t row) {
  // Lays out 20 bytes: four zero flag bytes, "TWAB", the kind, then the low and high halves of the
  // row. Row 5 puts 05 in byte 12 and zeros after it. ParseEntryId reads the same offsets.
  std::string id(4, '\0');
  id += "TWAB";
  PutU32(&id, kind);
  PutU32(&id, static_cast<uint32_t>(static_cast<uint64_t>(row)));
  PutU32(&id, static_cast<uint32_t>(static_cast<uint64_t>(row) >> 32));
  return id;
}

// Checks only the form of an identifier; whether the row exists is not looked up. On failure out
// holds a default EntryRef.
HRESULT ParseEntryId(ULONG cb, const void* id, EntryRef* out) {
  *out = EntryRef();
  if (cb == 0) return S_OK;  // the root
  if (!id || cb != kEntryIdSize) return MAPI_E_INVALID_ENTRYID;
  const BYTE* b = static_cast<const BYTE*>(id);
  if (GetU32(b) != 0 || memcmp(b + 4, "TWAB", 4) != 0) return MAPI_E_INVALID_ENTRYID;
  ULONG kind = GetU32(b + 8);
  uint64_t row = GetU32(b + 12) | static_cast<uint64_t>(GetU32(b + 16)) << 32;
  switch (kind) {
    case kRoot:
    case kMailUserTemplate:
    case kDistListTemplate:
      // The root and the two templates have no row of their own, so each has exactly one valid
      // identifier.
      if (row != 0) return MAPI_E_INVALID_ENTRYID;
      break;
    case kFolder:
    case kMailUser:
    case kDistList:
      // Saved entries start at row 1, and the upper limit keeps the cast to int64_t below from
      // turning negative.
      if (row == 0 || row > static_cast<uint64_t>(INT64_MAX)) return MAPI_E_INVALID_ENTRYID;
      break;
    default:
      return MAPI_E_INVALID_ENTRYID;
  }
  out->kind = kind;
  out->row = static_cast<int64_t>(row);
  return S_OK;
}

// Applies the short-identifier switch. Cut to 1 byte, an identifier is refused by ParseEntryId;
// cut to 0 bytes, it parses as the root. A negative switch value leaves it whole.
std::string HandedOutId(ULONG kind, int64_t row) {
  std::string id = MakeEntryId(kind, row);
  int shortIds = SwitchShortIds();
  if (shortIds >= 0) id.resize(static_cast<size_t>(shortIds));
  return id;
}

// Copies an identifier into a block the caller owns. On failure neither cb nor out is written, so
// the caller has to have set them beforehand.
HRESULT NewIdBlock(const std::string& id, ULONG* cb, LPENTRYID* out) {
  void* block = nullptr;
  HRESULT hr = AllocBuffer(static_cast<ULONG>(id.size()), &block);
  if (FAILED(hr)) return hr;
  if (!id.empty()) memcpy(block, id.data(), id.size());
  *cb = static_cast<ULONG>(id.size());
  *out = static_cast<LPENTRYID>(block);
  return S_OK;
}

}  // namespace wab
