// Text enhancement through imgenhb loaded by name: the parameter choice, the
// enable switch under HKLM and HKCU, a missing library, and the binarised
// page against Leptonica's Sauvola binarisation and a fixed threshold.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imgenhance.h"
#include "internal/root.h"
#include "text_page.h"
#include "tltest.h"

namespace {

constexpr char kDevices[] = "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices";

// Gives the path of one device's settings. The same path is used under HKEY_LOCAL_MACHINE and, for
// the enable switch, under HKEY_CURRENT_USER.
std::string DeviceKey(const char* device) { return std::string(kDevices) + "\\" + device; }

// Type and size are given apart from the data, so tests can store odd values, such as a record cut
// to 40 bytes or a switch of 2 bytes.
void SetValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string GetValue(HKEY root, const std::string& path, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char data[512];
  DWORD size = sizeof data, type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(data, size) : "<none>";
}

// The expected values when no stored record applies. The Leptonica comparison relies on two of
// them: floats[0] is Sauvola's factor and more[1] the half width of its window. more[0] is the
// range R, 120 here.
const S_CLetterfineParam32 kDefault = {{8, 1, 1, 1, 1, 0}, {0.1f, 3.0f, 18.0f}, {120, 32, 64, 64}};

// Takes an explicit length, so records full of zero bytes are kept whole and can be compared as
// strings.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

class LetterfineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("imgenhb.DLL");
    ASSERT_NE(module_, nullptr);
    auto create = reinterpret_cast<int32_t (*)(KSLetterfine**)>(GetProcAddress(module_, "CreateLtrFnObj"));
    del_ = reinterpret_cast<int32_t (*)(KSLetterfine*)>(GetProcAddress(module_, "DeleteLtrFnObj"));
    // The exported static parameter record, found by its mangled name. It belongs to the module
    // and not to an object, so a start on another object overwrites it, and the pointer ends with
    // FreeLibrary.
    params_ = reinterpret_cast<S_CLetterfineParam32*>(GetProcAddress(module_, "_ZN13KS_Letterfine11sParametersE"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(del_, nullptr);
    ASSERT_NE(params_, nullptr);
    EXPECT_EQ(create(&object_), 1);
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (del_) {
      EXPECT_EQ(del_(object_), 1);
      // Deleting null must also report 1, which is the success value here.
      EXPECT_EQ(del_(nullptr), 1);
    }
    if (module_) FreeLibrary(module_);
  }
  // The texts are copied because StartLetterfine takes writable pointers; the copies last until
  // the call returns. A null product is passed on as null, which differs from an empty id.
  int32_t Start(const char* product, const char* device) {
    std::string p = product ? product : "", d = device;
    return object_->StartLetterfine(product ? p.data() : nullptr, d.data());
  }

  HMODULE module_ = nullptr;
  int32_t (*del_)(KSLetterfine*) = nullptr;
  KSLetterfine* object_ = nullptr;
  S_CLetterfineParam32* params_ = nullptr;
};

// Each case lays out one device, starts with the given product id, then checks both the parameters
// in use and what is left in the registry. A stored record counts when a product id is passed and
// the record is long enough; otherwise the defaults apply. The default row is written back when
// its product matches and nothing is stored.
TEST_F(LetterfineTest, ChoosesParameters) {
  S_CLetterfineParam32 custom = kDefault;
  // Two fields that differ from the defaults tell a stored record from the default one.
  custom.floats[0] = 0.25f;
  custom.more[1] = 12;
  // The record is 52 bytes and a stored value 80, so 28 zero bytes fill the rest.
  std::string storedCustom = Bytes(&custom, sizeof custom) + std::string(28, '\0');
  // These two numbers follow the record in a stored default row but are not part of sParameters:
  // 52 bytes of record, 8 of these and 20 zeros make 80.
  const int32_t unread[2] = {80, 16};
  const std::string defaultRow = Bytes(&kDefault, sizeof kDefault) + Bytes(unread, 8) + std::string(20, '\0');
  const struct {
    const char* why;
    const char* productValue;  // the device's "ProductId", null: absent
    const char* stored;        // "Letterfine" before the start, null: absent
    size_t storedLength;
    const char* product;  // the product id the driver passes
    S_CLetterfineParam32 want;
    std::string storedAfter;
  } cases[] = {
      {"no product id", "QD250           ", storedCustom.data(), storedCustom.size(), nullptr, kDefault, storedCustom},
      {"a product id without a row", "QD250           ", nullptr, 0, "QD250", kDefault, "<none>"},
      {"a stored record", "QD250           ", storedCustom.data(), storedCustom.size(), "QD250", custom, storedCustom},
      {"a stored record too short", "QD250           ", storedCustom.data(), 40, "QD250", kDefault,
       storedCustom.substr(0, 40)},
      {"the default row's product: stored at the first start", "Default         ", nullptr, 0, "Default", kDefault,
       defaultRow},
      {"a product id the row's key begins with", nullptr, nullptr, 0, "Def", kDefault, defaultRow},
      {"an id longer than the keys matches none", nullptr, nullptr, 0, "Default         Plus", kDefault, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Without a new root, a row stored by one case would be found as the stored record of the
    // next.
    tl::ResetRootForTesting();
    const std::string key = DeviceKey("QD250");
    // Makes the device's key exist even in the cases that write no other value; a start for a
    // device without settings fails.
    SetValue(HKEY_LOCAL_MACHINE, key, "Model", REG_SZ, "QD250", 6);
    if (c.productValue)
      SetValue(HKEY_LOCAL_MACHINE, key, "ProductId", REG_SZ, c.productValue, DWORD(strlen(c.productValue) + 1));
    if (c.stored) SetValue(HKEY_LOCAL_MACHINE, key, "Letterfine", REG_BINARY, c.stored, DWORD(c.storedLength));
    *params_ = S_CLetterfineParam32{};
    // The shared record has just been zeroed, so values left by the previous case cannot pass for
    // the result of this start.
    ASSERT_EQ(Start(c.product, "QD250"), 0);
    EXPECT_EQ(Bytes(params_, sizeof *params_), Bytes(&c.want, sizeof c.want));
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, key, "Letterfine"), c.storedAfter);
    EXPECT_EQ(object_->EndLetterfine(), 0);
  }
}

TEST_F(LetterfineTest, LaterStartsTakeTheStoredRecord) {
  const std::string key = DeviceKey("QD250");
  SetValue(HKEY_LOCAL_MACHINE, key, "ProductId", REG_SZ, "Default         ", 17);
  ASSERT_EQ(Start("Default", "QD250"), 0);
  ASSERT_EQ(object_->EndLetterfine(), 0);
  // Change the stored record: the next start uses it, not the table.
  std::string stored = GetValue(HKEY_LOCAL_MACHINE, key, "Letterfine");
  // The whole 80-byte row is stored, not just the 52 bytes of parameters. The copies below replace
  // that leading part and keep the rest as it was.
  ASSERT_EQ(stored.size(), 80u);
  S_CLetterfineParam32 changed;
  memcpy(&changed, stored.data(), sizeof changed);
  changed.more[1] = 9;
  memcpy(stored.data(), &changed, sizeof changed);
  SetValue(HKEY_LOCAL_MACHINE, key, "Letterfine", REG_BINARY, stored.data(), 80);
  ASSERT_EQ(Start("Default", "QD250"), 0);
  // The table would give 32, so a 9 can only have come from the changed record.
  EXPECT_EQ(params_->more[1], 9);
  EXPECT_EQ(object_->EndLetterfine(), 0);
}

// Objects of two devices share the process's store: each start reads its own
// device's settings, and one device's values are never saved under the other's
// key.
TEST_F(LetterfineTest, EachDeviceKeepsItsOwnSettings) {
  const std::string keyA = DeviceKey("DevA"), keyC = DeviceKey("DevC");
  S_CLetterfineParam32 custom = kDefault;
  custom.more[1] = 9;
  const std::string storedA = Bytes(&custom, sizeof custom) + std::string(28, '\0');
  SetValue(HKEY_LOCAL_MACHINE, keyA, "ProductId", REG_SZ, "Default         ", 17);
  SetValue(HKEY_LOCAL_MACHINE, keyA, "Letterfine", REG_BINARY, storedA.data(), 80);
  // OnlyA and OnlyC are markers, each put under one device. Finding one under the other's key
  // would show that a store loaded for one device had been saved for the other.
  SetValue(HKEY_LOCAL_MACHINE, keyA, "OnlyA", REG_SZ, "a", 2);
  SetValue(HKEY_LOCAL_MACHINE, keyC, "ProductId", REG_SZ, "QD250", 6);
  SetValue(HKEY_LOCAL_MACHINE, keyC, "OnlyC", REG_SZ, "c", 2);
  auto create = reinterpret_cast<int32_t (*)(KSLetterfine**)>(GetProcAddress(module_, "CreateLtrFnObj"));
  KSLetterfine* other = nullptr;
  ASSERT_EQ(create(&other), 1);
  std::string pa = "Default", da = "DevA", dc = "DevC";

  // Starting A, then C, then A again forces the shared store to change device twice. C passes no
  // product id, so its own start takes the defaults and has nothing to save.
  struct Step {
    const char* why;
    KSLetterfine* object;
    char* product;
    char* device;
    bool enableTest;  // IsLetterfineEnabled after the start loads the store too
  } steps[] = {{"A starts", object_, pa.data(), da.data(), false},
               {"C starts on another object", other, nullptr, dc.data(), true},
               {"A starts again", object_, pa.data(), da.data(), false}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.why);
    ASSERT_EQ(st.object->StartLetterfine(st.product, st.device), 0);
    if (st.enableTest) {
      EXPECT_EQ(st.object->IsLetterfineEnabled(), 0);
    }
    // The parameter record is shared, so it is checked after A's starts alone; C's start puts the
    // defaults in it. On the last step the 9 shows that A's record was read again.
    if (st.object == object_) {
      EXPECT_EQ(params_->more[1], 9) << "A's stored record";
    }
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyA, "OnlyA"), std::string("a", 2));
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyA, "OnlyC"), "<none>");
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyA, "ProductId"), std::string("Default         ", 17));
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyA, "Letterfine"), storedA);
    EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyC, "OnlyA"), "<none>");
  }
  // C, started without a product id, took the default row and stored nothing.
  EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyC, "OnlyC"), std::string("c", 2));
  EXPECT_EQ(GetValue(HKEY_LOCAL_MACHINE, keyC, "Letterfine"), "<none>");
  EXPECT_EQ(other->EndLetterfine(), 0);
  // TearDown deletes object_ but not this second object, so it has to go here, while the module is
  // still loaded.
  EXPECT_EQ(del_(other), 1);
  EXPECT_EQ(object_->EndLetterfine(), 0);
}

// The value under the user's hive decides when there is one, in either direction; otherwise the
// machine's does. The text "empty" and a value absent from both hives count as off.
TEST_F(LetterfineTest, TextEnhanceUnderMachineAndUser) {
  // The 1 is in the lowest byte, so cutting the value to 2 bytes or 1 byte still leaves a 1 to be
  // read.
  const uint8_t one[4] = {1, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
  const struct {
    const char* why;
    DWORD machineType;  // 0: absent
    const void* machine;
    DWORD machineSize;
    DWORD userType;
    const void* user;
    DWORD userSize;
    int want;
  } cases[] = {
      {"1 under HKLM, 0 under HKCU", REG_DWORD, one, 4, REG_DWORD, zero, 4, 0},
      {"1 under HKLM, none under HKCU", REG_DWORD, one, 4, 0, nullptr, 0, 1},
      {"the text \"empty\"", REG_SZ, "empty", 6, 0, nullptr, 0, 0},
      {"0 under HKLM, 1 under HKCU", REG_DWORD, zero, 4, REG_DWORD, one, 4, 1},
      {"a 2-byte value", REG_BINARY, one, 2, 0, nullptr, 0, 1},
      {"a 1-byte value of 1 under HKCU", REG_DWORD, zero, 4, REG_BINARY, one, 1, 1},
      {"absent everywhere", 0, nullptr, 0, 0, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    tl::ResetRootForTesting();
    const std::string key = DeviceKey("QD250");
    SetValue(HKEY_LOCAL_MACHINE, key, "Model", REG_SZ, "QD250", 6);
    // Type 0 in the table means that the value is not written, so the case of that type itself,
    // REG_NONE, cannot be expressed here.
    if (c.machineType) SetValue(HKEY_LOCAL_MACHINE, key, "TextEnhance", c.machineType, c.machine, c.machineSize);
    if (c.userType) SetValue(HKEY_CURRENT_USER, key, "TextEnhance", c.userType, c.user, c.userSize);
    ASSERT_EQ(Start(nullptr, "QD250"), 0);
    EXPECT_EQ(object_->IsLetterfineEnabled(), c.want);
    EXPECT_EQ(object_->EndLetterfine(), 0);
  }
  // No machine settings for the device at all.
  tl::ResetRootForTesting();
  EXPECT_EQ(Start(nullptr, "Missing"), 1);
  // The switch can still be asked after a failed start and must read as off.
  EXPECT_EQ(object_->IsLetterfineEnabled(), 0);
}

TEST_F(LetterfineTest, WithoutTheLibrary) {
  // The device has settings, so the failing start below is due to the library file and not to the
  // registry.
  SetValue(HKEY_LOCAL_MACHINE, DeviceKey("QD250"), "Model", REG_SZ, "QD250", 6);
  tltest::WriteRootFile("c/WINDOWS/system32/LFLIB32.DLL", "not a module");
  EXPECT_EQ(Start("QD250", "QD250"), 1);
  uint8_t grey[64] = {}, bits[8] = {};
  // 64 pixels in one line need 8 bytes of output, which the buffers provide, so the 1 comes from
  // having no job.
  EXPECT_EQ(object_->Process(grey, bits, 64, 1), 1);
  EXPECT_EQ(object_->EndLetterfine(), 0);
  EXPECT_EQ(object_->Process(grey, bits, 64, 1), 1) << "after the end";
}

TEST_F(LetterfineTest, UnreadableSettingsLeaveNoJob) {
  EXPECT_EQ(Start("QD250", "NoSuchDevice"), 1);
  uint8_t grey[64] = {}, bits[8] = {};
  EXPECT_EQ(object_->Process(grey, bits, 64, 1), 1);
  // The library was unloaded: a start with settings loads it again.
  SetValue(HKEY_LOCAL_MACHINE, DeviceKey("QD250"), "Model", REG_SZ, "QD250", 6);
  EXPECT_EQ(Start("QD250", "QD250"), 0);
  EXPECT_EQ(object_->Process(grey, bits, 64, 1), 0);
  EXPECT_EQ(object_->EndLetterfine(), 0);
}

// The page through Process in bands of 64 lines; true where a pixel is black.
std::vector<uint8_t> Binarised(KSLetterfine* object, const TextPage& page) {
  // Lines of bits are rounded up to whole 4-byte units: 640 pixels take 80 bytes, and 33 would
  // take 8.
  const int out = ((page.width + 31) / 8) & ~3;
  std::vector<uint8_t> bits(size_t(out) * page.height);
  for (int y = 0; y < page.height; y += 64) {
    // The last band may be shorter: 480 lines make seven bands of 64 and one of 32. The bands must
    // go in order on one job, which keeps lines for the next band.
    const int n = std::min(64, page.height - y);
    EXPECT_EQ(object->Process(const_cast<uint8_t*>(page.grey.data()) + size_t(y) * page.width,
                              bits.data() + size_t(y) * out, page.width, n),
              0);
  }
  // In the output a clear bit is black, most significant bit first. The test turns that round, so
  // 1 means ink, as in the page's own ink map.
  std::vector<uint8_t> black(size_t(page.width) * page.height);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      black[size_t(y) * page.width + x] = !(bits[size_t(y) * out + x / 8] & (0x80 >> (x % 8)));
  return black;
}

// Stores a record with just the range changed from 120 to 128, so both sides use the same formula.
// Call it before the start, and start with a product id, since without one the stored record is
// ignored. It also creates the device's key.
void UseRange128(const char* device) {
  S_CLetterfineParam32 p = kDefault;
  p.more[0] = 128;  // R as Leptonica has it
  std::string stored = Bytes(&p, sizeof p) + std::string(28, '\0');
  SetValue(HKEY_LOCAL_MACHINE, DeviceKey(device), "Letterfine", REG_BINARY, stored.data(), 80);
}

// On the flat page a plain fixed threshold agrees too; on the shaded page's
// falling ground a fixed one does not. (Ink and ground lie far apart on both,
// so a local-mean threshold would agree as well: Lflib32.TheThresholdIsSauvolas
// checks the formula on pixels whose threshold is worked out.)
TEST_F(LetterfineTest, AgreesWithLeptonicaSauvola) {
  UseRange128("QD250");
  for (bool shaded : {false, true}) {
    SCOPED_TRACE(shaded ? "shaded page" : "flat page");
    ASSERT_EQ(Start("QD250", "QD250"), 0);  // a job of its own: a job keeps lines for the next band
    const TextPage page = MakeTextPage(640, 480, shaded);
    const std::vector<uint8_t> ours = Binarised(object_, page);

    PIX* pix = pixCreate(page.width, page.height, 8);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) pixSetPixel(pix, x, y, page.grey[size_t(y) * page.width + x]);
    PIX* result = nullptr;
    // Uses the same half width, 32, and factor, 0.1, as the job. The 1 asks Leptonica to add a
    // border, so that pixels near the edges are computed too and the result keeps the page's size;
    // the outputs passed as null are not wanted.
    ASSERT_EQ(pixSauvolaBinarize(pix, kDefault.more[1], kDefault.floats[0], 1, nullptr, nullptr, nullptr, &result), 0);
    size_t alike = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        l_uint32 v = 0;
        pixGetPixel(result, x, y, &v);
        // In Leptonica's 1-bit images a set pixel is black, which matches the 1 for ink from
        // Binarised.
        alike += (v != 0) == (ours[size_t(y) * page.width + x] != 0);
      }
    pixDestroy(&result);
    pixDestroy(&pix);
    // Of 307200 pixels at most 307 may differ.
    EXPECT_GE(double(alike) / ours.size(), 0.999) << alike << " of " << ours.size();
    EXPECT_EQ(object_->EndLetterfine(), 0);
  }
}

TEST_F(LetterfineTest, BeatsAFixedThresholdOnAShadedGround) {
  SetValue(HKEY_LOCAL_MACHINE, DeviceKey("QD250"), "Model", REG_SZ, "QD250", 6);
  // No record is stored and this product id has no row, so the page is processed with the
  // defaults, including the range of 120.
  ASSERT_EQ(Start("QD250", "QD250"), 0);
  const TextPage page = MakeTextPage(640, 480, true);
  const std::vector<uint8_t> ours = Binarised(object_, page);
  size_t wrongOurs = 0, wrongFixed = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // Compares the values directly, so the ink map must hold exactly 0 or 1.
    wrongOurs += ours[i] != page.ink[i];
    wrongFixed += (page.grey[i] < 128) != (page.ink[i] != 0);
  }
  EXPECT_LT(wrongOurs, wrongFixed);
  // Being better than the fixed threshold would mean little if both were poor, so the errors must
  // also stay below 2 percent, 6144 of the 307200 pixels.
  EXPECT_LT(double(wrongOurs) / ours.size(), 0.02);
  EXPECT_EQ(object_->EndLetterfine(), 0);
}

// Two objects starting and ending at once share the store and sParameters.
TEST_F(LetterfineTest, StartsOnTwoThreads) {
  SetValue(HKEY_LOCAL_MACHINE, DeviceKey("QD250"), "ProductId", REG_SZ, "Default         ", 17);
  auto create = reinterpret_cast<int32_t (*)(KSLetterfine**)>(GetProcAddress(module_, "CreateLtrFnObj"));
  std::vector<std::thread> threads;
  // The threads count failures instead of asserting, because a failed ASSERT would leave just the
  // lambda and skip its clean-up.
  std::atomic<int> failures{0};
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      KSLetterfine* o = nullptr;
      create(&o);
      // Twenty rounds on each thread make starts, switch queries and ends overlap. The first start
      // finds no stored row and saves the default one; later starts can read it back.
      for (int i = 0; i < 20; ++i) {
        std::string p = "Default", d = "QD250";
        if (o->StartLetterfine(p.data(), d.data()) != 0) ++failures;
        // TextEnhance is not set for the device, so an answer other than 0 would mean the settings
        // were read wrongly.
        if (o->IsLetterfineEnabled() != 0) ++failures;
        o->EndLetterfine();
      }
      del_(o);
    });
  // Both threads must be done before the shared parameters are read and before TearDown frees the
  // module whose code they run.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Both threads start the same device with the same product, so whichever wrote last, the record
  // must equal the defaults; a mixture or a half-written record would show here.
  EXPECT_EQ(Bytes(params_, sizeof *params_), Bytes(&kDefault, sizeof kDefault));
}

}  // namespace
