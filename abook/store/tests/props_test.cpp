// Stored property values: each type's record size and its round trip through
// the registry, the list's replacement in place, matching, and damaged or
// stale registry values.
#include "props.h"

#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "win/registry.h"

namespace {

// Opens the key, creating it if needed; the caller closes it. EXPECT is used because a fatal
// ASSERT can't appear in a function that returns a value.
HKEY OpenTestKey(const char* name = "Software\\Vorel\\Tessaline5\\Shared\\UAB Test") {
  HKEY key = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  return key;
}

// Values are named by their full property tag in decimal, so PT_LONG with identifier 0x6002 is
// stored as "1610743811". An absent value gives an empty vector.
std::vector<BYTE> ReadValue(HKEY key, ULONG tag) {
  char name[16];
  snprintf(name, sizeof name, "%u", tag);
  DWORD type = 0, size = 0;
  // The first query passes no buffer and just learns the size; the second fetches the bytes.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> bytes(size);
  RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &size);
  return bytes;
}

// Enumerates by index until a call fails, so the index of that failure is the count.
DWORD ValueCount(HKEY key) {
  DWORD n = 0;
  for (;; ++n) {
    char name[80];
    // Reset on each pass because RegEnumValueA overwrites it with the length of the name it found.
    DWORD len = sizeof name;
    if (RegEnumValueA(key, n, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  return n;
}

SPropValue Long(ULONG id, LONG v) {
  SPropValue p{};
  p.ulPropTag = PROP_TAG(PT_LONG, id);
  p.Value.l = v;
  return p;
}

// Takes an identifier and adds the string type itself. The text is referenced, not copied.
SPropValue String(ULONG id, const char* s) {
  SPropValue p{};
  p.ulPropTag = PROP_TAG(PT_STRING8, id);
  p.Value.lpszA = const_cast<char*>(s);
  return p;
}

}  // namespace

using PropValues = StoreTest;

// Each type stored, saved, loaded and copied out, with its record size.
TEST_F(PropValues, EveryTypeRoundTripsWithItsRecordSize) {
  // Static, so the setters below can use these arrays without capturing them, and the pointers
  // kept in the cases stay valid throughout the test.
  static const char* kStrings[] = {"one", "", "three"};
  static const WCHAR kWide[] = u"wide";
  static const WCHAR* kWides[] = {u"a", u"bc"};
  static double kDoubles[] = {1.5, -2.25};
  static short kShorts[] = {7, -8, 9};
  static LONG kLongs[] = {1, 2};
  static GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  static BYTE kBytes[] = {9, 8, 7};
  static SBinary kBins[] = {{3, kBytes}, {0, nullptr}, {1, kBytes}};
  // The sizes below are 24 bytes in front of the data plus the data rounded up to a multiple of 8,
  // with at least 8 bytes of data area. A string with n = 11 takes 24 + 16 = 40, and a value
  // without data takes 32.
  struct Case {
    const char* what;
    SPropValue value;
    ULONG recordSize;
  };
  std::vector<Case> cases;
  // The setter fills whichever union member belongs to the type, after the value has been zeroed.
  // Each case needs an identifier of its own because the list keeps one value per identifier.
  auto add = [&](const char* what, ULONG tag, auto set, ULONG size) {
    SPropValue v{};
    v.ulPropTag = tag;
    set(v);
    cases.push_back({what, v, size});
  };
  add(
      "10-character string: n = 11", PROP_TAG(PT_STRING8, 0x6001),
      [](SPropValue& v) { v.Value.lpszA = const_cast<char*>("abcdefghij"); }, 40);
  add(
      "PT_LONG: no data", PROP_TAG(PT_LONG, 0x6002), [](SPropValue& v) { v.Value.l = -5; }, 32);
  add(
      "empty binary", PROP_TAG(PT_BINARY, 0x6003),
      [](SPropValue& v) {
        v.Value.bin = {0, nullptr};
      },
      32);
  add(
      "binary", PROP_TAG(PT_BINARY, 0x6004),
      [](SPropValue& v) {
        v.Value.bin = {3, kBytes};
      },
      32);
  add(
      "unicode: 2 x 4 + 2", PROP_TAG(PT_UNICODE, 0x6005),
      [](SPropValue& v) { v.Value.lpszW = const_cast<WCHAR*>(kWide); }, 40);
  add(
      "clsid", PROP_TAG(PT_CLSID, 0x6006), [](SPropValue& v) { v.Value.lpguid = &kGuid; }, 40);
  // The 12 bytes are three 4-byte entries, one per string, followed by the texts with their zeros:
  // 4, 1 and 6. The sum of 23 rounds up to 24, so the record takes 48.
  add(
      "three strings: 12 + 4 + 1 + 6", PROP_TAG(PT_MV_STRING8, 0x6007),
      [](SPropValue& v) {
        v.Value.MVszA = {3, const_cast<LPSTR*>(kStrings)};
      },
      48);
  add(
      "two wide strings: 8 + 4 + 6", PROP_TAG(PT_MV_UNICODE, 0x6008),
      [](SPropValue& v) {
        v.Value.MVszW = {2, const_cast<LPWSTR*>(kWides)};
      },
      48);
  add(
      "doubles: 8 per element", PROP_TAG(PT_MV_DOUBLE, 0x6009),
      [](SPropValue& v) {
        v.Value.MVdbl = {2, kDoubles};
      },
      40);
  add(
      "apptimes: 8 per element", PROP_TAG(PT_MV_APPTIME, 0x600A),
      [](SPropValue& v) {
        v.Value.MVat = {2, kDoubles};
      },
      40);
  add(
      "shorts: 2 per element", PROP_TAG(PT_MV_I2, 0x600B),
      [](SPropValue& v) {
        v.Value.MVi = {3, kShorts};
      },
      32);
  add(
      "longs", PROP_TAG(PT_MV_LONG, 0x600C),
      [](SPropValue& v) {
        v.Value.MVl = {2, kLongs};
      },
      32);
  // Three 8-byte entries make 24, and the element bytes 3 + 0 + 1 make 4. The 28 bytes round up to
  // 32, so the record takes 56.
  add(
      "binaries: 24 + 4", PROP_TAG(PT_MV_BINARY, 0x600D),
      [](SPropValue& v) {
        v.Value.MVbin = {3, kBins};
      },
      56);
  add(
      "double", PROP_TAG(PT_DOUBLE, 0x600E), [](SPropValue& v) { v.Value.dbl = 3.25; }, 32);
  add(
      "boolean", PROP_TAG(PT_BOOLEAN, 0x600F), [](SPropValue& v) { v.Value.b = 1; }, 32);
  add(
      "NULL string", PROP_TAG(PT_STRING8, 0x6010), [](SPropValue& v) { v.Value.lpszA = nullptr; }, 32);

  HKEY key = OpenTestKey();
  uab::UabPropList list;
  for (const Case& c : cases) ASSERT_EQ(list.Set(c.value), S_OK) << c.what;
  ASSERT_EQ(list.Save(key), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> record = ReadValue(key, c.value.ulPropTag);
    ASSERT_EQ(record.size(), c.recordSize);
    ULONG head[3];
    // A record opens with its own total size, then the data length n, then the property tag; the
    // first and third are compared here.
    memcpy(head, record.data(), sizeof head);
    EXPECT_EQ(head[0], c.recordSize);
    EXPECT_EQ(head[2], c.value.ulPropTag);
  }

  // A separate list, so what it returns can only have come from the registry.
  uab::UabPropList loaded;
  ASSERT_EQ(loaded.Load(key), S_OK);
  ASSERT_EQ(loaded.Count(), cases.size());
  void* root = nullptr;
  // One root holds the array of copies and is also handed to CopyOut for their data, so the single
  // FreeBuffer at the end releases everything.
  ASSERT_EQ(uab::AllocateBuffer(sizeof(SPropValue) * cases.size(), &root), S_OK);
  auto* out = static_cast<LPSPropValue>(root);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const uab::UabPropNode* n = loaded.Find(PROP_ID(c.value.ulPropTag));
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(uab::UabPropList::CopyOut(n, root, &out[i]), S_OK);
    const SPropValue& v = out[i];
    ASSERT_EQ(v.ulPropTag, c.value.ulPropTag);
    switch (PROP_TYPE(v.ulPropTag)) {
      case PT_STRING8:
        // A null string has to come back as null, not as an empty string.
        if (c.value.Value.lpszA) {
          EXPECT_STREQ(v.Value.lpszA, c.value.Value.lpszA);
        } else {
          EXPECT_EQ(v.Value.lpszA, nullptr);
        }
        break;
      case PT_UNICODE:
        EXPECT_EQ(std::u16string(v.Value.lpszW), std::u16string(kWide));
        break;
      case PT_CLSID:
        EXPECT_TRUE(IsEqualGUID(*v.Value.lpguid, kGuid));
        break;
      case PT_BINARY:
        ASSERT_EQ(v.Value.bin.cb, c.value.Value.bin.cb);
        // The empty binary has nothing to compare. The other PT_BINARY case has three bytes, which
        // is why the length of 3 is fixed.
        if (v.Value.bin.cb) {
          EXPECT_EQ(memcmp(v.Value.bin.lpb, kBytes, 3), 0);
        }
        break;
      case PT_MV_STRING8:
        ASSERT_EQ(v.Value.MVszA.cValues, 3u);
        for (int k = 0; k < 3; ++k) {
          EXPECT_STREQ(v.Value.MVszA.lppszA[k], kStrings[k]);
          // each pointer aims into the copy's own data
          EXPECT_GT(reinterpret_cast<const BYTE*>(v.Value.MVszA.lppszA[k]),
                    reinterpret_cast<const BYTE*>(v.Value.MVszA.lppszA));
          // A generous bound: three 8-byte pointers and 11 bytes of text come to 35. A pointer
          // left aimed at the list's own data would be expected to fall outside it.
          EXPECT_LT(reinterpret_cast<const BYTE*>(v.Value.MVszA.lppszA[k]),
                    reinterpret_cast<const BYTE*>(v.Value.MVszA.lppszA) + 64);
        }
        break;
      case PT_MV_UNICODE:
        ASSERT_EQ(v.Value.MVszW.cValues, 2u);
        EXPECT_EQ(std::u16string(v.Value.MVszW.lppszW[1]), u"bc");
        break;
      case PT_MV_DOUBLE:
      // Both types are an array of doubles, so the apptime case is read through MVdbl as well.
      case PT_MV_APPTIME:
        ASSERT_EQ(v.Value.MVdbl.cValues, 2u);
        EXPECT_EQ(v.Value.MVdbl.lpdbl[1], -2.25);
        break;
      case PT_MV_I2:
        ASSERT_EQ(v.Value.MVi.cValues, 3u);
        EXPECT_EQ(v.Value.MVi.lpi[1], -8);
        break;
      case PT_MV_LONG:
        EXPECT_EQ(v.Value.MVl.lpl[1], 2);
        break;
      case PT_MV_BINARY:
        ASSERT_EQ(v.Value.MVbin.cValues, 3u);
        EXPECT_EQ(v.Value.MVbin.lpbin[0].cb, 3u);
        EXPECT_EQ(memcmp(v.Value.MVbin.lpbin[0].lpb, kBytes, 3), 0);
        // The empty element sits between two filled ones, so it also checks that it doesn't shift
        // the data of the third.
        EXPECT_EQ(v.Value.MVbin.lpbin[1].cb, 0u);
        EXPECT_EQ(v.Value.MVbin.lpbin[2].lpb[0], 9);
        break;
      case PT_LONG:
        EXPECT_EQ(v.Value.l, -5);
        break;
      case PT_DOUBLE:
        EXPECT_EQ(v.Value.dbl, 3.25);
        break;
      case PT_BOOLEAN:
        EXPECT_EQ(v.Value.b, 1);
        break;
    }
  }
  EXPECT_EQ(uab::FreeBuffer(root), S_OK);
  RegCloseKey(key);
}

// Both ways of taking in a value refuse the type, the list's Set and the free-standing CopyValue,
// and the list stays empty.
TEST_F(PropValues, UnsupportedMultiValuedTypesAreRefused) {
  static LONG kValues[] = {1};
  SPropValue v{};
  v.ulPropTag = PROP_TAG(MV_FLAG | PT_BOOLEAN, 0x6001);
  v.Value.MVl = {1, kValues};
  uab::UabPropList list;
  EXPECT_EQ(list.Set(v), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(list.Count(), 0u);
  SPropValue copy;
  EXPECT_EQ(uab::CopyValue(&copy, v, nullptr), MAPI_E_NO_SUPPORT);
}

TEST_F(PropValues, ASecondTypeOfOneIdentifierKeepsThePlace) {
  uab::UabPropList list;
  ASSERT_EQ(list.Set(Long(0x6001, 1)), S_OK);
  ASSERT_EQ(list.Set(Long(0x6002, 2)), S_OK);
  // Same identifier, other type: the string replaces the long where it stood, so the count stays 2
  // and it is still first.
  ASSERT_EQ(list.Set(String(0x6001, "text")), S_OK);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.First()->value.ulPropTag, PROP_TAG(PT_STRING8, 0x6001));
  EXPECT_STREQ(list.First()->value.Value.lpszA, "text");
  // Remove unlinks the node and passes it to the caller, who has to free it. Asking a second time
  // gives null.
  uab::UabPropNode* removed = list.Remove(PROP_TAG(PT_LONG, 0x6001));  // by identifier
  ASSERT_NE(removed, nullptr);
  uab::FreePropNode(removed);
  EXPECT_EQ(list.Remove(PROP_TAG(PT_LONG, 0x6001)), nullptr);
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(PropValues, MatchesByType) {
  static BYTE a[] = {1, 2};
  uab::UabPropList list;
  SPropValue bin{};
  bin.ulPropTag = PROP_TAG(PT_BINARY, 0x6003);
  bin.Value.bin = {2, a};
  SPropValue empty{};
  empty.ulPropTag = PROP_TAG(PT_BINARY, 0x6004);
  SPropValue time{};
  time.ulPropTag = PROP_TAG(PT_SYSTIME, 0x6005);
  SPropValue flag{};
  flag.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6006);
  flag.Value.b = 1;
  for (const SPropValue& v : {Long(0x6001, 7), String(0x6002, "x"), bin, empty, time, flag})
    ASSERT_EQ(list.Set(v), S_OK);
  SPropValue otherBin = bin;
  // Shares its bytes with bin, so the shorter length alone makes the difference.
  otherBin.Value.bin.cb = 1;
  SPropValue flagHigh = flag;
  // 0x10001 has 1 in its low 16 bits, equal to the stored flag, though the full 32 bits differ.
  flagHigh.Value.l = 0x10001;  // only the low 16 bits count
  struct Case {
    const char* why;
    SPropValue probe;
    HRESULT want;
  } cases[] = {
      {"equal long", Long(0x6001, 7), S_OK},
      {"other long", Long(0x6001, 8), MAPI_E_NOT_FOUND},
      {"type differs", String(0x6001, "7"), MAPI_E_NOT_FOUND},
      {"equal string", String(0x6002, "x"), S_OK},
      {"other string", String(0x6002, "xy"), MAPI_E_NOT_FOUND},
      {"equal binary", bin, S_OK},
      {"shorter binary", otherBin, MAPI_E_NOT_FOUND},
      {"two empty binaries", empty, S_OK},
      {"systime is not compared", time, MAPI_E_NO_SUPPORT},
      {"boolean low 16 bits", flagHigh, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Find looks at the identifier alone, so the "type differs" probe still reaches the stored
    // long and it is left to Matches to notice the type.
    const uab::UabPropNode* n = list.Find(PROP_ID(c.probe.ulPropTag));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(uab::UabPropList::Matches(n, c.probe), c.want);
  }
}

TEST_F(PropValues, SaveAfterLoadWritesOnlyWhatWasSetSince) {
  HKEY key = OpenTestKey();
  {
    uab::UabPropList list;
    ASSERT_EQ(list.Set(Long(0x6001, 1)), S_OK);
    ASSERT_EQ(list.Set(String(0x6002, "two")), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
  }
  uab::UabPropList list;
  ASSERT_EQ(list.Load(key), S_OK);
  // Marks all loaded values as already stored. Save writes just the nodes that carry kWriteBack.
  list.SetFlagAll(uab::kWriteBack, false);
  uab::FailRegistryWriteAt(1);  // any write now fails the save
  EXPECT_EQ(list.Save(key), S_OK);
  uab::FailRegistryWriteAt(0);
  // Setting a value puts the flag back on its node, so this one is pending again while 0x6002 is
  // not.
  ASSERT_EQ(list.Set(Long(0x6001, 5)), S_OK);
  // A single write never gets to the second, so the save succeeds; had the untouched string been
  // written too, it would fail.
  uab::FailRegistryWriteAt(2);  // only the one value is written
  EXPECT_EQ(list.Save(key), S_OK);
  uab::FailRegistryWriteAt(0);
  RegCloseKey(key);
}

// A type change leaves no stale value under the old type's name.
TEST_F(PropValues, ATypeChangeDeletesTheOldValue) {
  HKEY key = OpenTestKey();
  {
    uab::UabPropList list;
    ASSERT_EQ(list.Set(String(0x6001, "old")), S_OK);
    ASSERT_EQ(list.Set(Long(0x6002, 2)), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
  }
  {
    uab::UabPropList list;
    ASSERT_EQ(list.Load(key), S_OK);
    // With nothing pending, the save below has one new value to write, and the old string can
    // vanish only by being deleted.
    list.SetFlagAll(uab::kWriteBack, false);
    ASSERT_EQ(list.Set(Long(0x6001, 42)), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
  }
  // The names contain the type, so the string and the long of 0x6001 would be two separate values.
  // A count of 2 means one for 0x6001 and one for 0x6002.
  EXPECT_EQ(ValueCount(key), 2u);
  uab::UabPropList list;
  ASSERT_EQ(list.Load(key), S_OK);
  const uab::UabPropNode* n = list.Find(0x6001);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->value.ulPropTag, PROP_TAG(PT_LONG, 0x6001));
  EXPECT_EQ(n->value.Value.l, 42);
  RegCloseKey(key);
}

// One damaged value per kind of damage is skipped; the others load, and the
// key is left as it was.
TEST_F(PropValues, DamagedValuesAreSkipped) {
  HKEY key = OpenTestKey();
  static const char* kStrings[] = {"a", "b"};
  SPropValue mv{};
  mv.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6003);
  mv.Value.MVszA = {2, const_cast<LPSTR*>(kStrings)};
  {
    uab::UabPropList list;
    ASSERT_EQ(list.Set(Long(0x6001, 1)), S_OK);
    ASSERT_EQ(list.Set(String(0x6002, "good")), S_OK);
    ASSERT_EQ(list.Set(mv), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
  }
  std::vector<BYTE> str = ReadValue(key, PROP_TAG(PT_STRING8, 0x6002));
  std::vector<BYTE> lng = ReadValue(key, PROP_TAG(PT_LONG, 0x6001));
  std::vector<BYTE> mvs = ReadValue(key, mv.ulPropTag);
  // Writes raw bytes under a tag's name, going round UabPropList, which would not produce such
  // records.
  auto put = [&](ULONG tag, std::vector<BYTE> bytes) {
    char name[16];
    snprintf(name, sizeof name, "%u", tag);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  };
  // Works on a copy, so calls can be nested and the good records stay intact. The offsets used are
  // 0 for the size, 4 for n, 8 for the tag and 16 for the count of a multi-valued property.
  auto set32 = [](std::vector<BYTE> b, size_t at, ULONG v) {
    memcpy(b.data() + at, &v, 4);
    return b;
  };
  std::vector<BYTE> shortRecord(str.begin(), str.begin() + 20);
  std::vector<BYTE> longer = str;
  longer.resize(str.size() + 8);
  std::vector<BYTE> unterminated = str;
  unterminated[24 + 4] = 'x';                                                 // "good" then its zero at 28
  put(PROP_TAG(PT_STRING8, 0x7001), shortRecord);                             // shorter than a head
  put(PROP_TAG(PT_STRING8, 0x7002), set32(longer, 0, ULONG(longer.size())));  // data area of the wrong size
  put(PROP_TAG(PT_STRING8, 0x7003), str);                                     // tag differs from the name
  // Name and tag field agree here, since 0x0123 with MV_FLAG is 0x1123, so the record can't be
  // refused for a mismatch between them.
  put(PROP_TAG(0x0123, 0x7004) | MV_FLAG, set32(set32(lng, 8, PROP_TAG(0x1123, 0x7004)), 16, 1));  // unknown type
  // The tag field is rewritten to match the name, which leaves the missing terminator as the
  // reason to refuse it.
  put(PROP_TAG(PT_STRING8, 0x7005), set32(set32(unterminated, 8, PROP_TAG(PT_STRING8, 0x7005)), 0, ULONG(str.size())));
  // Nine 4-byte entries need 36 bytes, but the data area of the two-string record has 16.
  put(PROP_TAG(PT_MV_STRING8, 0x7006), set32(set32(mvs, 8, PROP_TAG(PT_MV_STRING8, 0x7006)), 16, 9));  // count too big
  put(PROP_TAG(PT_STRING8, 0x7007), set32(set32(str, 8, PROP_TAG(PT_STRING8, 0x7007)), 4, 200));  // n past the area
  DWORD before = ValueCount(key);

  uab::UabPropList list;
  ASSERT_EQ(list.Load(key), S_OK);
  // The three good values are all that load.
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_NE(list.Find(0x6001), nullptr);
  ASSERT_NE(list.Find(0x6003), nullptr);
  EXPECT_STREQ(list.Find(0x6003)->value.Value.MVszA.lppszA[1], "b");
  for (ULONG id = 0x7001; id <= 0x7007; ++id) EXPECT_EQ(list.Find(id), nullptr) << std::hex << id;
  EXPECT_EQ(ValueCount(key), before);
  // Written back, only valid records are written.
  list.SetFlagAll(uab::kWriteBack, true);
  EXPECT_EQ(list.Save(key), S_OK);
  // The damaged values are neither rewritten nor deleted by a full save, so the number of values
  // stays the same.
  EXPECT_EQ(ValueCount(key), before);
  RegCloseKey(key);
}

// A value without any bytes is treated more strictly than a damaged record: the whole load fails,
// and the valid 0x6001 isn't kept either.
TEST_F(PropValues, AnEmptyValueFailsTheLoad) {
  HKEY key = OpenTestKey();
  {
    uab::UabPropList list;
    ASSERT_EQ(list.Set(Long(0x6001, 1)), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
  }
  char name[16];
  snprintf(name, sizeof name, "%u", PROP_TAG(PT_LONG, 0x6002));
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  uab::UabPropList list;
  EXPECT_EQ(list.Load(key), E_FAIL);
  EXPECT_EQ(list.Count(), 0u);
  RegCloseKey(key);
}

TEST_F(PropValues, AFailedAllocationFailsTheLoad) {
  HKEY key = OpenTestKey();
  {
    uab::UabPropList list;
    ASSERT_EQ(list.Set(Long(0x6001, 1)), S_OK);
    ASSERT_EQ(list.Set(Long(0x6002, 2)), S_OK);
    ASSERT_EQ(list.Save(key), S_OK);
  }
  uab::UabPropList list;
  // The load has already made one allocation when the second fails, so the empty list afterwards
  // shows that a partial result is dropped.
  uab::FailAllocationAt(2);
  EXPECT_EQ(list.Load(key), E_OUTOFMEMORY);
  EXPECT_EQ(list.Count(), 0u);
  RegCloseKey(key);
}

TEST_F(PropValues, ArrayHelpers) {
  SPropValue values[] = {Long(0x6001, 1), String(0x6002, "x")};
  EXPECT_EQ(uab::FindValue(values, 2, PROP_TAG(PT_STRING8, 0x6002)), &values[1]);
  // PT_UNSPECIFIED matches whatever type is stored, while a definite type has to be the stored
  // one, as the next line shows.
  EXPECT_EQ(uab::FindValue(values, 2, PROP_TAG(PT_UNSPECIFIED, 0x6002)), &values[1]);
  EXPECT_EQ(uab::FindValue(values, 2, PROP_TAG(PT_LONG, 0x6002)), nullptr);

  // A count followed by tags, the same layout as SPropTagArray, so the cast below can stand in for
  // one.
  struct {
    ULONG c;
    ULONG t[5];
  } tags = {5, {PR_DISPLAY_NAME, PR_ENTRYID, PR_CONTAINER_CONTENTS, PR_AB_SEARCH_PATH, PR_DEPTH}};
  auto* array = reinterpret_cast<LPSPropTagArray>(&tags);
  EXPECT_TRUE(uab::TagInArray(PR_DEPTH, array));
  EXPECT_FALSE(uab::TagInArray(PR_DEPTH, nullptr));
  LPSPropTagArray plain = nullptr;
  // Leaves out the entry ID as well as the contents and the search path, so two of five tags
  // remain, in their old order. The input is unchanged and is used again below.
  ASSERT_EQ(uab::CopyWithoutObjects(array, &plain), S_OK);
  ASSERT_EQ(plain->cValues, 2u);
  EXPECT_EQ(plain->aulPropTag[0], PR_DISPLAY_NAME);
  EXPECT_EQ(plain->aulPropTag[1], PR_DEPTH);
  uab::FreeBuffer(plain);
  struct {
    ULONG c;
    ULONG t[1];
  } objects = {1, {PR_ENTRYID}};
  // When no tag is left the result is an error, not an empty array.
  EXPECT_EQ(uab::CopyWithoutObjects(reinterpret_cast<LPSPropTagArray>(&objects), &plain), MAPI_E_NOT_FOUND);
  EXPECT_EQ(uab::CopyWithoutObjects(nullptr, &plain), E_INVALIDARG);

  struct {
    ULONG c;
    ULONG t[2];
  } excluded = {2, {PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_ENTRYID)), PR_DEPTH}};
  // Works in place. The PT_UNSPECIFIED entry removes the entry ID by identifier and PR_DEPTH goes
  // by its exact tag. The rest close up, so the contents tag moves from index 2 to 1.
  uab::RemoveTags(array, reinterpret_cast<LPSPropTagArray>(&excluded));
  ASSERT_EQ(array->cValues, 3u);
  EXPECT_EQ(array->aulPropTag[1], PR_CONTAINER_CONTENTS);

  SPropValue nf;
  // Builds the same kind of error slot that GetProps returns for a missing property, with the
  // reason as its value.
  EXPECT_EQ(uab::NotFoundValue(&nf, PR_DISPLAY_NAME), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(nf.ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME)));
  EXPECT_EQ(nf.Value.err, MAPI_E_NOT_FOUND);

  static BYTE bytes[] = {1, 2, 3};
  SBinary b{3, bytes};
  SBinary* copy = nullptr;
  ASSERT_EQ(uab::CopyBinary(&b, &copy), S_OK);
  EXPECT_TRUE(uab::SameBinary(copy, &b));
  EXPECT_TRUE(uab::SameBinary(copy, copy));
  EXPECT_FALSE(uab::SameBinary(copy, nullptr));
  uab::FreeBuffer(copy);
  SBinary empty{0, nullptr};
  // An empty binary is copied to a structure with a null data pointer, which still has to be
  // freed. A null source also succeeds but gives no structure.
  ASSERT_EQ(uab::CopyBinary(&empty, &copy), S_OK);
  EXPECT_EQ(copy->lpb, nullptr);
  uab::FreeBuffer(copy);
  ASSERT_EQ(uab::CopyBinary(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

// Finds over lists of every length around the 32-identifier groups, the
// identifiers at the ends of groups, after removals that shift the rest,
// and identifiers beyond 16 bits.
TEST_F(PropValues, FindAcrossGroupsAndRemovals) {
  // The lengths fall on, just below and just above multiples of 32, besides the empty list and one
  // that ends inside a group.
  for (ULONG n : {0u, 1u, 31u, 32u, 33u, 64u, 65u, 100u}) {
    SCOPED_TRACE(n);
    uab::UabPropList list;
    std::vector<ULONG> ids;
    for (ULONG i = 0; i < n; ++i) {
      // The gap of 5 leaves ids[i] + 1 unused, so it serves as an absent neighbour. The largest,
      // 0x6000 + 99 * 5 = 0x61EF, stays within 16 bits.
      ids.push_back(0x6000 + i * 5);
      ASSERT_EQ(list.Set(Long(ids.back(), static_cast<LONG>(i))), S_OK);
    }
    // Compares the list with ids, which mirrors what it should contain; run again after each
    // removal.
    auto check = [&] {
      for (size_t i = 0; i < ids.size(); ++i) {
        const uab::UabPropNode* f = list.Find(ids[i]);
        ASSERT_NE(f, nullptr) << std::hex << ids[i];
        EXPECT_EQ(PROP_ID(f->value.ulPropTag), ids[i]);
        EXPECT_EQ(list.Find(ids[i] + 1), nullptr) << "absent";
      }
      // With the first identifier at 0x6000 this looks for 0x16000, whose low 16 bits are a stored
      // identifier. Cutting it down to 16 bits would wrongly find that one.
      EXPECT_EQ(list.Find(0x10000 + (ids.empty() ? 0x6000 : ids[0])), nullptr) << "beyond 16 bits";
    };
    check();
    // Removing from the front and the middle shifts later identifiers down
    // across a group boundary; the removed ones are not found again.
    for (size_t at : {size_t{0}, ids.size() / 2}) {
      // Both positions are fixed before the loop starts. With no identifiers neither exists, and
      // with one, the first removal empties the list and the second is skipped.
      if (at >= ids.size()) continue;
      uab::UabPropNode* removed = list.Remove(PROP_TAG(PT_LONG, ids[at]));
      ASSERT_NE(removed, nullptr);
      uab::FreePropNode(removed);
      EXPECT_EQ(list.Find(ids[at]), nullptr);
      // Keeps the mirror in step, or the next check would look for the removed identifier.
      ids.erase(ids.begin() + static_cast<long>(at));
      check();
    }
    EXPECT_EQ(list.Count(), ids.size());
  }
}
