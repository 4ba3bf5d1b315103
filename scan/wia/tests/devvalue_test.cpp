// Device value store against the real registry layer of a fresh root.
#include "devvalue.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks DeviceValue and DeviceValueStore, first in memory and then through the registry. The
// registry tests prepare keys with the plain Windows calls, let the store load or save them, and
// read the result back with the plain calls or a second store, so an error made alike in load and
// save does not hide. Several tests use the same device key and expect exact contents, so each
// needs to start from a registry without the values of the others. The small helpers in front
// create, list and delete keys for them.
constexpr char kDevices[] = "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices";

std::string DeviceKey(const char* device) { return std::string(kDevices) + "\\" + device; }

// Creates all missing levels of the path, and opens the key unchanged if it is there. The caller
// closes the handle. EXPECT does not stop the run, so a failure is recorded and null is returned.
HKEY MakeKey(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  return k;
}

bool KeyExists(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  // Any failure to open counts as absent, not only a missing key.
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The names of a key's values in enumeration order.
std::vector<std::string> ValueNames(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return names;
  // Wide enough for the 300-character name that LongNamesAreLoadedAndSaved stores.
  std::vector<char> name(1024);
  for (DWORD i = 0;; ++i) {
    // The call reads the buffer's capacity from cch and overwrites it with the name's length, so
    // it must be set again for each value. Left alone, a short name would shrink the room for the
    // next one.
    DWORD cch = static_cast<DWORD>(name.size());
    // Ends at any error, the normal end of the list included.
    if (RegEnumValueA(k, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), cch);
  }
  RegCloseKey(k);
  return names;
}

// Deletes a key and everything below it.
void DeleteTree(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  // A path that does not exist is no failure, so a test may delete a tree without knowing whether
  // it is there.
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  char sub[512];
  std::vector<std::string> subs;
  // The names are gathered before anything is deleted, since a deletion during the enumeration
  // would shift the indexes and skip keys.
  for (DWORD i = 0; RegEnumKeyA(k, i, sub, sizeof(sub)) == ERROR_SUCCESS; ++i) subs.emplace_back(sub);
  RegCloseKey(k);
  // RegDeleteKeyA refuses a key that still has subkeys, so the children go first.
  for (const std::string& s : subs) DeleteTree(root, path + "\\" + s);
  RegDeleteKeyA(root, path.c_str());
}

void SetRaw(HKEY k, const char* name, DWORD type, const void* data, DWORD size) {
  // ASSERT returns from this helper only; the calling test is marked as failed but runs on. The
  // size is stored as given, so for texts it has to count the terminator.
  ASSERT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

TEST(DeviceValue, SetTextWithoutTextKeepsNoDataAndNoLength) {
  DeviceValue v("Name", "some text", DeviceValue::kText);
  // A text set by the caller counts its characters without the terminator. A text loaded from the
  // registry has the stored size instead: "Copy" is 5 long in LoadMapsRegistryTypes.
  EXPECT_EQ(v.Length(), 9);
  // Null text drops the data block altogether, whereas the zero-length value further down keeps a
  // block that holds just its closing 0 byte.
  EXPECT_EQ(v.SetText(nullptr, DeviceValue::kText), 0);
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.Length(), 0);
  DeviceValue b("Bytes", "abc", -5, DeviceValue::kBytes);  // a negative length counts as 0
  ASSERT_NE(b.Data(), nullptr);
  EXPECT_EQ(b.Length(), 0);
  EXPECT_EQ(b.Data()[0], 0);
  EXPECT_EQ(b.SetBytes(nullptr, 10, DeviceValue::kBytes), 0);
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Length(), 0);
}

TEST(DeviceValue, NumberZeroExtendsShortData) {
  // The fifth byte is there to show that Number looks at the first four only. They are read low
  // byte first: 0x11, 0x22 gives 0x2211.
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  struct Case {
    int32_t length;
    uint32_t number;
  } cases[] = {{0, 0}, {1, 0x11}, {2, 0x2211}, {3, 0x332211}, {4, 0x44332211}, {5, 0x44332211}};
  for (const Case& c : cases) {
    DeviceValue v("n", bytes, c.length, DeviceValue::kNumber);
    EXPECT_EQ(v.Number(), c.number) << c.length << " bytes";
  }
  // Without data the stated length of 4 must not be relied on; the number is 0.
  DeviceValue none("n", static_cast<const void*>(nullptr), 4, DeviceValue::kNumber);
  EXPECT_EQ(none.Number(), 0u);
}

// CompareKey gives key minus value for words and numbers, so key 5 against value 9 is -4. Words
// use two bytes and numbers four. Texts give -1, 0 or 1, and byte blocks count as equal whatever
// they hold.
TEST(DeviceValue, CompareKeyByType) {
  const uint8_t one[] = {0x01};  // shorter than the word compared: the rest counts as 0
  const uint32_t key5 = 5;
  const uint32_t key9 = 9;
  struct Case {
    const char* why;
    int32_t type;
    const void* data;
    int32_t length;
    const void* key;
    int32_t expect;
  } cases[] = {
      {"word: key minus value", DeviceValue::kNone, &key9, 2, &key5, 5 - 9},
      {"word of a 1-byte value", DeviceValue::kNone, one, 1, &key5, 5 - 1},
      {"word of no data", DeviceValue::kNone, nullptr, 0, &key5, 5},
      {"number: key minus value", DeviceValue::kNumber, &key5, 4, &key9, 9 - 5},
      {"number of a 1-byte value", DeviceValue::kNumber, one, 1, &key5, 5 - 1},
      {"number of no data", DeviceValue::kNumber, nullptr, 0, &key5, 5},
      {"text: key before value", DeviceValue::kText, "beta", 4, "alpha", -1},
      {"text: equal", DeviceValue::kText, "beta", 4, "beta", 0},
      {"text of no data is empty", DeviceValue::kText, nullptr, 0, "a", 1},
      {"bytes always equal", DeviceValue::kBytes, "xyz", 3, "abc", 0},
  };
  for (const Case& c : cases) {
    DeviceValue v("v", c.data, c.length, c.type);
    EXPECT_EQ(v.CompareKey(0, c.key), c.expect) << c.why;
    // A nonzero first argument turns the order round by changing the sign: -4 becomes 4, and 0
    // stays 0.
    EXPECT_EQ(v.CompareKey(1, c.key), -c.expect) << c.why << " (reversed)";
  }
}

// Compare works the other way round from CompareKey: for words and numbers it gives this minus the
// other, so 10 against 3 is 7. Only when the types differ is it other minus this, as with type 3
// against type 0. Byte blocks are compared by length alone: 4 bytes against 1 gives 3.
TEST(DeviceValue, CompareWithAnotherValue) {
  const uint32_t n3 = 3, n10 = 10;
  const uint8_t b1[] = {7};
  struct Side {
    int32_t type;
    const void* data;
    int32_t length;
  };
  struct Case {
    const char* why;
    Side a, b;
    int32_t expect;    // a.Compare(0, b)
    int32_t reversed;  // a.Compare(1, b)
  } cases[] = {
      {"types differ: other minus this", {DeviceValue::kNone, nullptr, 0}, {DeviceValue::kBytes, "x", 1}, 3, -3},
      {"words", {DeviceValue::kNone, &n10, 2}, {DeviceValue::kNone, &n3, 2}, 7, -7},
      {"word against no data", {DeviceValue::kNone, b1, 1}, {DeviceValue::kNone, nullptr, 0}, 7, -7},
      {"numbers", {DeviceValue::kNumber, &n3, 4}, {DeviceValue::kNumber, &n10, 4}, -7, 7},
      {"number short and absent", {DeviceValue::kNumber, nullptr, 0}, {DeviceValue::kNumber, b1, 1}, -7, 7},
      {"texts", {DeviceValue::kText, "b", 1}, {DeviceValue::kText, "a", 1}, 1, -1},
      {"text against no data", {DeviceValue::kText, nullptr, 0}, {DeviceValue::kText, "", 0}, 0, 0},
      {"bytes by length", {DeviceValue::kBytes, "abcd", 4}, {DeviceValue::kBytes, "z", 1}, 3, -3},
      {"bytes without data", {DeviceValue::kBytes, nullptr, 0}, {DeviceValue::kBytes, "zz", 2}, -2, 2},
  };
  for (const Case& c : cases) {
    DeviceValue a("a", c.a.data, c.a.length, c.a.type);
    DeviceValue b("b", c.b.data, c.b.length, c.b.type);
    EXPECT_EQ(a.Compare(0, &b), c.expect) << c.why;
    EXPECT_EQ(a.Compare(1, &b), c.reversed) << c.why << " (reversed)";
  }
}

TEST(DeviceValueStore, ListOperations) {
  // The positions checked below all follow from the order of the calls, so an entry added or
  // removed early in this test moves every later number.
  DeviceValueStore s;
  EXPECT_EQ(s.Find("ProductId"), nullptr);
  DeviceValue* got = s.Get("ProductId");  // missing: added as the text "empty"
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(got->Type(), DeviceValue::kText);
  EXPECT_STREQ(reinterpret_cast<const char*>(got->Data()), "empty");
  EXPECT_EQ(s.Find("productid"), nullptr) << "names match with case";

  // Past the first 64 entries the list grows; positions stay in append order.
  for (int i = 0; i < 150; ++i) ASSERT_EQ(s.SetBytes(("v" + std::to_string(i)).c_str(), &i, 4, 1), 0);
  // "ProductId" holds position 0, so each "v" name sits one past its number: v149 at 150 and v99
  // at 100.
  EXPECT_EQ(s.Count(), 151);
  EXPECT_STREQ(s.At(150)->Name(), "v149");
  EXPECT_EQ(s.At(151), nullptr);
  EXPECT_EQ(s.At(-1), nullptr);

  char name[64];
  int32_t data = 0, length = 0, type = 0;
  // The stored data are the 4 bytes of the loop counter, so reading them into an int32_t gives 99
  // again. Read copies the value's full length, so the target must be large enough for it.
  EXPECT_EQ(s.Read(100, name, &data, &length, &type), 0);
  EXPECT_STREQ(name, "v99");
  EXPECT_EQ(data, 99);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(s.Read(s.Count(), name, &data, &length, &type), -1);
  // A bad position is refused before the null pointers matter. On the next line the position is
  // good, and each null pointer just means that this part is not wanted.
  EXPECT_EQ(s.Read(-1, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(s.Read(0, nullptr, nullptr, nullptr, nullptr), 0);

  // Replaces a number by a text under the same name. The count stays at 151, so the value was
  // changed and not added a second time.
  EXPECT_EQ(s.SetText("v5", "five", 2), 0);  // changed in place
  EXPECT_EQ(s.Count(), 151);
  EXPECT_EQ(s.Length("v5"), 4);
  EXPECT_EQ(s.Length("nothing"), -1);
  EXPECT_EQ(s.Data("nothing"), nullptr);

  // Remove returns the position the value had, here 5 + 1, while RemoveAt below returns 0 for
  // success. A second Remove of the same name finds nothing and gives -1.
  EXPECT_EQ(s.Remove("v5"), 6);
  EXPECT_EQ(s.Remove("v5"), -1);
  EXPECT_STREQ(s.At(6)->Name(), "v6") << "later values move up";
  EXPECT_EQ(s.RemoveAt(s.Count()), -1);
  // Takes out "ProductId", after which "v0" moves to the front.
  EXPECT_EQ(s.RemoveAt(0), 0);
  EXPECT_STREQ(s.At(0)->Name(), "v0");
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
}

// The four types round trip through the registry, machine-wide and per user.
TEST(DeviceValueStore, TypesRoundTripThroughTheRegistry) {
  const uint32_t number = 0x01020304;
  const uint8_t bytes[] = {0, 1, 2, 0xFF, 0};
  struct Root {
    const char* why;
    HKEY root;
  } roots[] = {{"machine", HKEY_LOCAL_MACHINE}, {"user", HKEY_CURRENT_USER}};
  for (const Root& r : roots) {
    SCOPED_TRACE(r.why);
    const bool machine = r.root == HKEY_LOCAL_MACHINE;
    // A save under HKEY_LOCAL_MACHINE does not create keys, so the device key has to be there
    // first. The user branch is left bare, because a save there makes the path itself.
    if (machine) RegCloseKey(MakeKey(r.root, DeviceKey("QD250")));
    DeviceValueStore s;
    // An empty value of type none must come back as an entry of its own and not get lost.
    s.SetBytes("Nothing", "", 0, DeviceValue::kNone);
    s.SetBytes("ButtonNum", &number, 4, DeviceValue::kNumber);
    s.SetText("PushButtonName1", "Scan to file", DeviceValue::kText);
    s.SetBytes("Blob", bytes, sizeof(bytes), DeviceValue::kBytes);
    ASSERT_EQ(machine ? s.SaveMachineValues("QD250") : s.SaveUserValues("QD250"), 0);
    EXPECT_EQ(s.LastResult(), ERROR_SUCCESS);

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(r.root, DeviceKey("QD250").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    struct Stored {
      const char* name;
      DWORD type;
      DWORD size;
    } stored[] = {{"Nothing", REG_NONE, 0}, {"ButtonNum", REG_DWORD, 4}, {"Blob", REG_BINARY, 5}};
    for (const Stored& st : stored) {
      // The call overwrites size with the stored size; with no data buffer it reports the size
      // without copying.
      size = 0;
      ASSERT_EQ(RegQueryValueExA(k, st.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << st.name;
      EXPECT_EQ(type, st.type) << st.name;
      EXPECT_EQ(size, st.size) << st.name;
    }
    ASSERT_EQ(RegQueryValueExA(k, "PushButtonName1", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    RegCloseKey(k);

    DeviceValueStore back;
    // The count of 4 checked below would be 5 if this value survived the load.
    back.SetText("Stale", "x", 2);  // a load starts from an empty store
    ASSERT_EQ(machine ? back.LoadMachineValues("QD250") : back.LoadUserValues("QD250"), 0);
    // A load that succeeds ends with the code that stopped its enumeration, so the last result is
    // not ERROR_SUCCESS here as it is after a save. The return value tells whether the load
    // worked.
    EXPECT_EQ(back.LastResult(), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(back.Count(), 4);
    EXPECT_STREQ(back.At(0)->Name(), "Nothing");
    EXPECT_EQ(back.At(0)->Type(), DeviceValue::kNone);
    EXPECT_EQ(back.At(0)->Length(), 0);
    EXPECT_EQ(back.Find("ButtonNum")->Type(), DeviceValue::kNumber);
    EXPECT_EQ(back.Find("ButtonNum")->Number(), number);
    const DeviceValue* text = back.Find("PushButtonName1");
    EXPECT_EQ(text->Type(), DeviceValue::kText);
    EXPECT_STREQ(reinterpret_cast<const char*>(text->Data()), "Scan to file");
    const DeviceValue* blob = back.Find("Blob");
    EXPECT_EQ(blob->Type(), DeviceValue::kBytes);
    ASSERT_EQ(blob->Length(), 5);
    EXPECT_EQ(memcmp(blob->Data(), bytes, 5), 0);
    EXPECT_EQ(blob->Data()[5], 0) << "data blocks end in a 0 byte";
  }
}

// Plants one value of each kind with raw calls and checks which of the four types callers see.
// Both DWORD forms become numbers and REG_SZ a text; the expandable and multiple strings and the
// 8-byte number come out as bytes.
TEST(DeviceValueStore, LoadMapsRegistryTypes) {
  HKEY k = MakeKey(HKEY_LOCAL_MACHINE, DeviceKey("QD210"));
  const uint32_t two = 2;
  // The registry does not check a REG_DWORD's size, so a 2-byte one can exist and must not be read
  // past its end.
  const uint16_t shortWord = 0x0102;
  const uint64_t qword = 1;
  SetRaw(k, "ButtonNum", REG_DWORD, &two, 4);
  SetRaw(k, "PushButtonName1", REG_SZ, "Copy", 5);
  SetRaw(k, "Short", REG_DWORD, &shortWord, 2);
  SetRaw(k, "Big", REG_DWORD_BIG_ENDIAN, &two, 4);
  SetRaw(k, "Expand", REG_EXPAND_SZ, "%x%", 4);
  // The literal has four characters written out and its own terminator, which makes the 5 bytes
  // that end a string list with an empty string.
  SetRaw(k, "Multi", REG_MULTI_SZ, "a\0b\0", 5);
  SetRaw(k, "Quad", REG_QWORD, &qword, 8);  // above REG_RESOURCE_LIST: kept as bytes
  RegCloseKey(k);

  DeviceValueStore s;
  ASSERT_EQ(s.LoadMachineValues("QD210"), 0);
  struct Case {
    const char* name;
    // Type 1 is a number, 2 a text and 3 bytes. The lengths are the stored sizes, terminators
    // included.
    int32_t type;
    int32_t length;
  } cases[] = {{"ButtonNum", 1, 4}, {"PushButtonName1", 2, 5}, {"Short", 1, 2}, {"Big", 1, 4},
               {"Expand", 3, 4},    {"Multi", 3, 5},           {"Quad", 3, 8}};
  EXPECT_EQ(s.Count(), 7);
  for (const Case& c : cases) {
    const DeviceValue* v = s.Find(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->Type(), c.type) << c.name;
    EXPECT_EQ(v->Length(), c.length) << c.name;
    // Reads one byte past the value on purpose: the block is one byte longer than Length says and
    // ends in 0, also for types that are not texts.
    EXPECT_EQ(v->Data()[v->Length()], 0) << c.name;
  }
  EXPECT_EQ(s.Find("Short")->Number(), 0x0102u) << "a 2-byte number is zero-extended";
}

// A load and save keeps what the key held: every value goes back with the
// registry type and bytes it was read with, whatever kind callers see.
TEST(DeviceValueStore, SaveWritesEachValueBackWithTheTypeItWasRead) {
  const uint32_t two = 2;
  const uint64_t qword = 0x1122334455667788ull;
  const uint8_t blob[] = {9, 0, 8};
  // One value for each registry type of interest, including 0x1234, which is no standard type, to
  // show that the number itself is carried through. Sizes count the terminator: "%SystemRoot%\\x"
  // is 14 characters and takes 15 bytes.
  struct Raw {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } raws[] = {{"None", REG_NONE, "", 0},
              {"Text", REG_SZ, "Copy", 5},
              {"Number", REG_DWORD, &two, 4},
              {"Big", REG_DWORD_BIG_ENDIAN, &two, 4},
              {"Path", REG_EXPAND_SZ, "%SystemRoot%\\x", 15},
              {"Multi", REG_MULTI_SZ, "a\0b\0", 5},
              {"Blob", REG_BINARY, blob, 3},
              {"Link", REG_LINK, blob, 3},
              {"List", REG_RESOURCE_LIST, blob, 3},
              {"Quad", REG_QWORD, &qword, 8},
              {"Odd", 0x1234, blob, 3}};
  HKEY k = MakeKey(HKEY_LOCAL_MACHINE, DeviceKey("QD230"));
  for (const Raw& r : raws) SetRaw(k, r.name, r.type, r.data, r.size);
  RegCloseKey(k);

  DeviceValueStore s;
  ASSERT_EQ(s.LoadMachineValues("QD230"), 0);
  ASSERT_EQ(s.Count(), static_cast<int32_t>(std::size(raws)));
  // The cast to unsigned makes a negative type fail the check too, as it turns into a very large
  // number.
  for (int32_t i = 0; i < s.Count(); ++i)
    EXPECT_LE(static_cast<uint32_t>(s.At(i)->Type()), 3u) << s.At(i)->Name() << ": callers see the types 0 to 3";
  ASSERT_EQ(s.SaveMachineValues("QD230"), 0);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceKey("QD230").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  for (const Raw& r : raws) {
    SCOPED_TRACE(r.name);
    // On input size is the room in `got`, on output the stored size. The largest value above has
    // 15 bytes, so 64 is enough.
    DWORD type = 0, size = 64;
    uint8_t got[64] = {};
    ASSERT_EQ(RegQueryValueExA(k, r.name, nullptr, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, r.type);
    // Has to stop the test on a mismatch, since memcmp uses this size to read from r.data.
    ASSERT_EQ(size, r.size);
    EXPECT_EQ(memcmp(got, r.data, size), 0);
  }
  RegCloseKey(k);

  // A change of data keeps the value's registry type; a change of its kind
  // writes the new kind's type.
  const char path[] = "%TEMP%";
  // "Path" was loaded as bytes and is set as bytes, so its kind is unchanged and it stays
  // REG_EXPAND_SZ in the registry.
  ASSERT_EQ(s.SetBytes("Path", path, sizeof(path), DeviceValue::kBytes), 0);
  // "Multi" goes from bytes to text and is therefore written as REG_SZ. "Big" on the next line
  // goes from number to bytes and becomes REG_BINARY.
  ASSERT_EQ(s.SetText("Multi", "one", DeviceValue::kText), 0);
  ASSERT_EQ(s.SetBytes("Big", &two, 4, DeviceValue::kBytes), 0);
  ASSERT_EQ(s.SaveMachineValues("QD230"), 0);
  DeviceValueStore back;
  ASSERT_EQ(back.LoadMachineValues("QD230"), 0);
  // "Quad" was not touched since the load, so it shows that a save still keeps the type of the
  // values next to the changed ones.
  struct Changed {
    const char* name;
    DWORD type;
  } changed[] = {{"Path", REG_EXPAND_SZ}, {"Multi", REG_SZ}, {"Big", REG_BINARY}, {"Quad", REG_QWORD}};
  for (const Changed& c : changed) {
    ASSERT_NE(back.Find(c.name), nullptr) << c.name;
    EXPECT_EQ(back.Find(c.name)->RegistryType(), c.type) << c.name;
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(back.Data("Path")), path);
}

// Positions at or past the count give no value, also where the list still
// holds a pointer of a value that moved up or was destroyed.
TEST(DeviceValueStore, PositionsOutsideTheCountGiveNoValue) {
  DeviceValueStore s;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.SetBytes(("v" + std::to_string(i)).c_str(), &i, 4, 1), 0);
  ASSERT_EQ(s.RemoveAt(0), 0);
  ASSERT_EQ(s.Count(), 2);
  // Of v0, v1 and v2 the last two are left, at positions 0 and 1. Position 2 was valid before the
  // removal and must now give null.
  EXPECT_EQ(s.At(s.Count()), nullptr) << "after a removal";
  EXPECT_EQ(s.At(-1), nullptr);
  EXPECT_EQ(s.Read(s.Count(), nullptr, nullptr, nullptr, nullptr), -1);
  s.Clear();
  EXPECT_EQ(s.At(0), nullptr) << "after a clear";
  EXPECT_EQ(s.At(1), nullptr) << "after a clear";
}

// Read copies at most kNameBytes bytes of a name, terminated, into the caller's
// buffer.
TEST(DeviceValueStore, ReadCutsANameToTheNameBuffer) {
  // The middle two rows mark the limit: one character less than kNameBytes fits whole with its
  // terminator, while a name of exactly kNameBytes characters loses its last one.
  struct Case {
    size_t length;
    size_t copied;
  } cases[] = {{5, 5},
               {DeviceValueStore::kNameBytes - 1, DeviceValueStore::kNameBytes - 1},
               {DeviceValueStore::kNameBytes, DeviceValueStore::kNameBytes - 1},
               {300, DeviceValueStore::kNameBytes - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    DeviceValueStore s;
    const std::string name(c.length, 'N');
    ASSERT_EQ(s.SetText(name.c_str(), "x", DeviceValue::kText), 0);
    // Filled with a mark that does not occur in the name and made larger than the name buffer, so
    // a write past kNameBytes changes a mark and lowers the count below.
    std::vector<char> buffer(400, '#');
    ASSERT_EQ(s.Read(0, buffer.data(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(buffer.data()), name.substr(0, c.copied));
    EXPECT_EQ(std::count(buffer.begin() + DeviceValueStore::kNameBytes, buffer.end(), '#'),
              static_cast<long>(buffer.size() - DeviceValueStore::kNameBytes))
        << "nothing past the name buffer is written";
  }
}

// Each key level that is missing has its own step code; the registry's code
// stays in the last result.
TEST(DeviceValueStore, StepCodesNameTheMissingLevel) {
  // With a device name, load and save number the levels alike, from -2 for "Software" down to -7
  // for the device key. Each row creates the path up to one level, so the next level is the first
  // one missing.
  struct Case {
    const char* why;
    const char* existing;  // path made under HKLM before the call, or null
    int32_t load5, save5;
  } cases[] = {
      {"no Software", nullptr, -2, -2},
      {"no Vorel", "Software", -3, -3},
      {"no Lumatrix", "Software\\Vorel\\Tessaline5", -4, -4},
      {"no 7.0", "Software\\Vorel\\Tessaline5\\Lumatrix", -5, -5},
      {"no Devices", "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0", -6, -6},
      {"no device key", kDevices, -7, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removes the whole Software branch of HKEY_LOCAL_MACHINE, so that nothing from the row before
    // is left. This test must therefore run in a registry made for it.
    DeleteTree(HKEY_LOCAL_MACHINE, "Software");
    if (c.existing) RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, c.existing));
    DeviceValueStore s;
    EXPECT_EQ(s.LoadMachineValues("QD250"), c.load5);
    EXPECT_EQ(s.LastResult(), ERROR_FILE_NOT_FOUND);
    // The failed load leaves the store without values, so this gives the save something it would
    // have to write.
    s.SetText("ProductId", "QD250", 2);
    EXPECT_EQ(s.SaveMachineValues("QD250"), c.save5);
    EXPECT_EQ(s.LastResult(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, DeviceKey("QD250"))) << "nothing is created under HKLM";
  }
  // Three names: "Software" and its levels count the other way round.
  DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Vorel");
  DeviceValueStore s;
  // "Software" is still there from the last row, so "Vorel" is the first level missing: -5 for a
  // load and -3 for a save. Unlike above, the two differ and rise with depth. With "Lumatrix"
  // missing, two levels further down, they are -3 and -1.
  EXPECT_EQ(s.Load("Vorel", "Tessaline5", "Lumatrix", HKEY_LOCAL_MACHINE), -5);
  EXPECT_EQ(s.Save("Vorel", "Tessaline5", "Lumatrix", HKEY_LOCAL_MACHINE), -3);
  RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5"));
  EXPECT_EQ(s.Load("Vorel", "Tessaline5", "Lumatrix", HKEY_LOCAL_MACHINE), -3);
  EXPECT_EQ(s.Save("Vorel", "Tessaline5", "Lumatrix", HKEY_LOCAL_MACHINE), -1);
  // Per user the path is made.
  s.SetText("TextEnhance", "1", 2);
  EXPECT_EQ(s.Save("Vorel", "Tessaline5", "Lumatrix", HKEY_CURRENT_USER), 0);
  EXPECT_EQ(s.Load("Vorel", "Tessaline5", "Lumatrix", HKEY_CURRENT_USER), 0);
  // The single value is the one saved just before: the load emptied the store and read it back
  // from the user's key.
  EXPECT_EQ(s.Count(), 1);
}

TEST(DeviceValueStore, SaveReplacesTheKeyValues) {
  HKEY k = MakeKey(HKEY_LOCAL_MACHINE, DeviceKey("QD250"));
  // A value the store knows nothing about, since it was never loaded. The save has to delete it,
  // so the key ends up holding exactly what the store holds.
  SetRaw(k, "Old", REG_SZ, "x", 2);
  RegCloseKey(k);
  DeviceValueStore s;
  s.SetText("A", "1", 2);
  s.SetText("B", "2", 2);
  s.SetText("C", "3", 2);
  ASSERT_EQ(s.SaveMachineValues("QD250"), 0);
  EXPECT_EQ(ValueNames(HKEY_LOCAL_MACHINE, DeviceKey("QD250")), (std::vector<std::string>{"A", "B", "C"}));
  // 1 is the position "B" had. The next save must also take it out of the registry, where the
  // first save had put it.
  ASSERT_EQ(s.Remove("B"), 1);
  ASSERT_EQ(s.SaveMachineValues("QD250"), 0);
  EXPECT_EQ(ValueNames(HKEY_LOCAL_MACHINE, DeviceKey("QD250")), (std::vector<std::string>{"A", "C"}));
}

// A name longer than 259 characters is kept: the load does not end at it, so
// a save after the load keeps the values that follow it.
TEST(DeviceValueStore, LongNamesAreLoadedAndSaved) {
  const std::string longName(300, 'N');
  HKEY k = MakeKey(HKEY_LOCAL_MACHINE, DeviceKey("QD250"));
  SetRaw(k, "First", REG_SZ, "1", 2);
  SetRaw(k, longName.c_str(), REG_SZ, "long", 5);
  SetRaw(k, "Last", REG_SZ, "3", 2);
  RegCloseKey(k);
  DeviceValueStore s;
  ASSERT_EQ(s.LoadMachineValues("QD250"), 0);
  ASSERT_EQ(s.Count(), 3);
  ASSERT_NE(s.Find(longName.c_str()), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(s.Data(longName.c_str())), "long");
  ASSERT_EQ(s.SaveMachineValues("QD250"), 0);
  std::vector<std::string> names = ValueNames(HKEY_LOCAL_MACHINE, DeviceKey("QD250"));
  // Checks the count and the presence of the names but not their order.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), longName), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Last"), names.end());
}

// A value whose name has no 8-bit form cannot be deleted by the name the
// enumeration gives: the save ends with its own step code instead of looping.
TEST(DeviceValueStore, ValueThatCannotBeDeletedEndsTheSave) {
  HKEY k = MakeKey(HKEY_LOCAL_MACHINE, DeviceKey("QD250"));
  // The u prefix gives 16-bit units whatever the size of wchar_t is, and the registry call below
  // takes 16-bit text, hence the cast.
  const char16_t wide[] = u"\u0E01\u0E02";
  const uint32_t one = 1;
  ASSERT_EQ(RegSetValueExW(k, reinterpret_cast<LPCWSTR>(wide), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  RegCloseKey(k);
  DeviceValueStore s;
  s.SetText("ProductId", "QD250", 2);
  EXPECT_EQ(s.SaveMachineValues("QD250"), DeviceValueStore::kWriteFailed);
  // The exact code is left open; what counts is that the registry's error is kept in the last
  // result beside the step code.
  EXPECT_NE(s.LastResult(), ERROR_SUCCESS);
}

}  // namespace
