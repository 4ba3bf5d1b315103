// Property values: copy and clear of each type they carry.
#include "win/propvariant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks that property values are copied deeply, cleared fully and left alone when their type is
// unknown. Make builds an owning value for a type, with TaskText supplying its wide strings, and
// the copy test passes it through copy, clear and array free. Ownership is followed by comparing
// the task allocator's count of outstanding blocks with the count at the start. A type added to
// Make also belongs in the copy test's list, or it goes untested there.
const CLSID kFormat = {0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// The length includes the terminator, so "Top" takes 4 characters, or 8 bytes. The text must not
// be null, and the result is freed with CoTaskMemFree, directly or by clearing the value that
// holds it.
LPWSTR TaskText(const char16_t* s) {
  size_t n = std::char_traits<char16_t>::length(s) + 1;
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(n * 2));
  memcpy(p, s, n * 2);
  return p;
}

// One value of each type the system's properties carry, owning its memory.
PROPVARIANT Make(VARTYPE vt) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = vt;
  switch (vt) {
    case VT_I4:
      v.lVal = -5;
      break;
    case VT_UI4:
      v.ulVal = 0xFFFFFFF0u;
      break;
    case VT_BSTR:
      // The explicit length keeps the character after the embedded zero; SysAllocString would stop
      // at the first one.
      v.bstrVal = SysAllocStringLen(u"a\0b", 3);
      break;
    case VT_LPWSTR:
      v.pwszVal = TaskText(u"Top");
      break;
    case VT_CLSID:
      v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      *v.puuid = kFormat;
      break;
    case VT_VECTOR | VT_I4:
      v.cal.cElems = 3;
      v.cal.pElems = static_cast<LONG*>(CoTaskMemAlloc(3 * sizeof(LONG)));
      v.cal.pElems[0] = 75, v.cal.pElems[1] = 150, v.cal.pElems[2] = 300;
      break;
    case VT_VECTOR | VT_UI4:
      v.caul.cElems = 1;
      v.caul.pElems = static_cast<ULONG*>(CoTaskMemAlloc(sizeof(ULONG)));
      v.caul.pElems[0] = 7;
      break;
    case VT_VECTOR | VT_CLSID:
      v.cauuid.cElems = 2;
      v.cauuid.pElems = static_cast<CLSID*>(CoTaskMemAlloc(2 * sizeof(CLSID)));
      v.cauuid.pElems[0] = kFormat, v.cauuid.pElems[1] = IID_IUnknown;
      break;
    case VT_VECTOR | VT_BSTR:
      v.cabstr.cElems = 2;
      v.cabstr.pElems = static_cast<BSTR*>(CoTaskMemAlloc(2 * sizeof(BSTR)));
      // The null second element makes the copy and clear loops meet an array slot without a
      // string.
      v.cabstr.pElems[0] = SysAllocString(u"one"), v.cabstr.pElems[1] = nullptr;
      break;
    case VT_VECTOR | VT_LPWSTR:
      v.calpwstr.cElems = 1;
      v.calpwstr.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
      v.calpwstr.pElems[0] = TaskText(u"two");
      break;
  }
  return v;
}

// Four 16-bit fields fill the first 8 bytes and the value follows. With 8-byte pointers a counted
// array needs 16 more, 4 for the count, 4 of padding and 8 for the pointer, which gives 24.
TEST(PropVariant, LayoutOfTheRecord) {
  EXPECT_EQ(sizeof(PROPVARIANT), 24u);
  EXPECT_EQ(offsetof(PROPVARIANT, vt), 0u);
  EXPECT_EQ(offsetof(PROPVARIANT, wReserved3), 6u);
  EXPECT_EQ(offsetof(PROPVARIANT, puuid), 8u);
  EXPECT_EQ(offsetof(PROPVARIANT, cal), 8u);
}

TEST(PropVariant, CopyIsDeepAndClearFreesEverything) {
  const VARTYPE types[] = {VT_EMPTY,
                           VT_I4,
                           VT_UI4,
                           VT_BSTR,
                           VT_LPWSTR,
                           VT_CLSID,
                           VT_VECTOR | VT_I4,
                           VT_VECTOR | VT_UI4,
                           VT_VECTOR | VT_CLSID,
                           VT_VECTOR | VT_BSTR,
                           VT_VECTOR | VT_LPWSTR};
  ULONG before = TlCoTaskMemBlocksOutstanding();
  for (VARTYPE vt : types) {
    SCOPED_TRACE(vt);
    PROPVARIANT a = Make(vt);
    // A scalar owns no blocks, while the vector of one LPWSTR owns two, the array and its string,
    // so the count after its copy must be 4.
    ULONG owned = TlCoTaskMemBlocksOutstanding() - before;
    PROPVARIANT b;
    memset(&b, 0xCC, sizeof b);  // the destination is overwritten, whatever it held
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, vt);
    EXPECT_EQ(TlCoTaskMemBlocksOutstanding() - before, 2 * owned);  // the copy owns as many blocks
    // VT_EMPTY and the VT_UI4 vector have no case here, so for them only the type and the block
    // count are checked.
    switch (vt) {
      case VT_I4:
        EXPECT_EQ(b.lVal, -5);
        break;
      case VT_UI4:
        EXPECT_EQ(b.ulVal, 0xFFFFFFF0u);
        break;
      case VT_BSTR:
        EXPECT_NE(b.bstrVal, a.bstrVal);
        EXPECT_EQ(SysStringLen(b.bstrVal), 3u);
        // Six bytes cover all three characters, where a comparison of C strings would end at the
        // embedded zero.
        EXPECT_EQ(memcmp(b.bstrVal, u"a\0b", 6), 0);
        break;
      case VT_LPWSTR:
        EXPECT_NE(b.pwszVal, a.pwszVal);
        EXPECT_EQ(std::u16string(b.pwszVal), u"Top");
        break;
      case VT_CLSID:
        EXPECT_NE(b.puuid, a.puuid);
        EXPECT_TRUE(IsEqualCLSID(*b.puuid, kFormat));
        break;
      case VT_VECTOR | VT_I4:
        ASSERT_EQ(b.cal.cElems, 3u);
        EXPECT_NE(b.cal.pElems, a.cal.pElems);
        EXPECT_EQ(b.cal.pElems[2], 300);
        break;
      case VT_VECTOR | VT_CLSID:
        ASSERT_EQ(b.cauuid.cElems, 2u);
        EXPECT_TRUE(IsEqualCLSID(b.cauuid.pElems[1], IID_IUnknown));
        break;
      case VT_VECTOR | VT_BSTR:
        EXPECT_NE(b.cabstr.pElems[0], a.cabstr.pElems[0]);
        EXPECT_EQ(std::u16string(b.cabstr.pElems[0]), u"one");
        EXPECT_EQ(b.cabstr.pElems[1], nullptr);
        break;
      case VT_VECTOR | VT_LPWSTR:
        EXPECT_EQ(std::u16string(b.calpwstr.pElems[0]), u"two");
        break;
    }
    // Clearing the original leaves the copy intact.
    ASSERT_EQ(PropVariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    // Reading the value as a pointer shows that its storage is wiped too, even for types that hold
    // no pointer.
    EXPECT_EQ(a.puuid, nullptr);
    EXPECT_EQ(TlCoTaskMemBlocksOutstanding() - before, owned);
    PROPVARIANT c;
    ASSERT_EQ(PropVariantCopy(&c, &b), S_OK);
    // These are plain struct copies that share the pointers of b and c. Freeing the array releases
    // that memory, so b and c must not be cleared afterwards.
    PROPVARIANT both[2] = {b, c};
    ASSERT_EQ(FreePropVariantArray(2, both), S_OK);
    EXPECT_EQ(both[0].vt, VT_EMPTY);
    EXPECT_EQ(both[1].vt, VT_EMPTY);
    EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
  }
}

TEST(PropVariant, UnknownTypesAreRefusedAndNothingFreed) {
  ULONG before = TlCoTaskMemBlocksOutstanding();
  // The three cases are a vector of an unsupported element type, a type number that isn't known,
  // and a known type with an extra bit set.
  for (VARTYPE vt : {VARTYPE(VT_VECTOR | VT_R8), VARTYPE(0x7FFF), VARTYPE(VT_BSTR | 0x4000)}) {
    SCOPED_TRACE(vt);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    v.pwszVal = TaskText(u"kept");  // a pointer the unknown type might own
    EXPECT_EQ(PropVariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, vt);  // untouched
    EXPECT_EQ(std::u16string(v.pwszVal), u"kept");
    PROPVARIANT d;
    // Starting as VT_I4 shows that a failed copy resets the destination to VT_EMPTY.
    d.vt = VT_I4;
    EXPECT_EQ(PropVariantCopy(&d, &v), DISP_E_BADVARTYPE);
    EXPECT_EQ(d.vt, VT_EMPTY);
    // The second element shares its string with v. The array call must leave it alone, since v
    // still needs it for the free below.
    PROPVARIANT pair[2] = {Make(VT_BSTR), v};
    EXPECT_EQ(FreePropVariantArray(2, pair), DISP_E_BADVARTYPE);  // the known one is still cleared
    EXPECT_EQ(pair[0].vt, VT_EMPTY);
    // Clearing was refused, so the test still owns the string and has to free it itself.
    CoTaskMemFree(v.pwszVal);
  }
  // A vector that claims elements without an array cannot be copied.
  PROPVARIANT broken;
  PropVariantInit(&broken);
  broken.vt = VT_VECTOR | VT_I4;
  // The array pointer is still null from PropVariantInit, so four elements are claimed and none
  // exist. Copying fails, yet clearing succeeds because there is nothing to release.
  broken.cal.cElems = 4;
  PROPVARIANT d;
  EXPECT_EQ(PropVariantCopy(&d, &broken), E_INVALIDARG);
  EXPECT_EQ(d.vt, VT_EMPTY);
  EXPECT_EQ(PropVariantClear(&broken), S_OK);
  EXPECT_EQ(FreePropVariantArray(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
}

}  // namespace
