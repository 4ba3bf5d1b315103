// The registry's rights: on NT a user who is no administrator may read the
// machine's keys but neither open them for a change nor change them; 98/Me
// and administrators may; the layer's own calls act with its rights.
#include <gtest/gtest.h>

#include <string>

#include "internal/changes.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace {

// Each test starts with Kept holding "v", written before any identity is chosen, and TearDown
// clears the chosen identity so that it can't carry over into the next test.
class RegistryRights : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  void TearDown() override { tl::SetIdentityForTesting(nullptr); }
  // The admin flag is set after ApplyVersionName has filled the identity, so the caller's choice
  // wins over whatever the version name brings.
  void Use(const char* version, bool admin) {
    tl::Identity id;
    ASSERT_TRUE(tl::ApplyVersionName(version, &id));
    id.admin = admin;
    tl::SetIdentityForTesting(&id);
  }
};

// Returns the code of the open itself; the handle is closed only on success, because k is never
// initialised here.
LONG OpenWith(REGSAM sam) {
  HKEY k;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, sam, &k);
  if (rc == ERROR_SUCCESS) RegCloseKey(k);
  return rc;
}

TEST_F(RegistryRights, OpeningHklmForAChange) {
  HKEY k;
  // The key must exist before the cases run, so that a refusal speaks of rights and not of a
  // missing key.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // One changing right is enough for a refusal: KEY_ALL_ACCESS includes reading, yet the whole
  // open fails. The standard rights DELETE and WRITE_DAC and the generic GENERIC_WRITE count as
  // changes too, not just the key-specific bits.
  const struct {
    const char* version;
    bool admin;
    REGSAM sam;
    LONG answer;
  } cases[] = {
      {"xp", false, KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
      {"xp", false, KEY_SET_VALUE, ERROR_ACCESS_DENIED},
      {"xp", false, KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED},
      {"2000", false, DELETE, ERROR_ACCESS_DENIED},
      {"2003", false, WRITE_DAC, ERROR_ACCESS_DENIED},
      {"xp", false, GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {"xp", false, KEY_READ, ERROR_SUCCESS},
      {"xp", false, MAXIMUM_ALLOWED, ERROR_SUCCESS},
      {"xp", true, KEY_ALL_ACCESS, ERROR_SUCCESS},
      {"98", false, KEY_ALL_ACCESS, ERROR_SUCCESS},
      {"me", false, KEY_SET_VALUE, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    Use(c.version, c.admin);
    EXPECT_EQ(OpenWith(c.sam), c.answer) << c.version << " admin " << c.admin << " access " << std::hex << c.sam;
  }
}

TEST_F(RegistryRights, TheWritesThemselves) {
  HKEY early;  // opened for writing while an administrator
  // This handle carries full access from before the switch of identity. That its writes fail in
  // the "xp" pass shows that each write is judged by the current identity, not only by what the
  // open granted.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Kept", 0, KEY_ALL_ACCESS, &early), ERROR_SUCCESS);
  for (const char* version : {"98", "xp"}) {
    Use(version, false);
    const LONG want = std::string(version) == "98" ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    HKEY k = nullptr;
    // Each pass needs its own name, New98 and then Newxp: an existing key would simply open for
    // reading and hide the refusal to create.
    const std::string fresh = std::string("Software\\Vorel\\New") + version;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, fresh.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr), want)
        << version;
    if (k) RegCloseKey(k);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "Top", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), want);
    EXPECT_EQ(RegSetValueExA(early, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("w"), 2), want) << version;
    EXPECT_EQ(RegDeleteValueA(early, "Value"), want) << version;
    // RegSetValueA makes a missing subkey itself, so this is a second way to create a key, again
    // with a name per pass.
    EXPECT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, (std::string("Software\\Vorel\\Sub") + version).c_str(), REG_SZ, "x", 1),
              want)
        << version;
    // The "98" pass has just deleted the value, so this puts "v" back for the "xp" pass and the
    // last check; under "xp" it is refused as well, hence no expectation on the result.
    RegSetValueExA(early, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("v"), 2);  // 98 let it change
  }
  Use("xp", false);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Kept"), ERROR_ACCESS_DENIED);
  // An existing key opens for reading through RegCreateKeyEx; MAXIMUM_ALLOWED gives reading only.
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Kept", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // RegOpenKeyA has no access parameter, so the handle gets what the user may have: the query
  // below works and the write is refused.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Kept", &k), ERROR_SUCCESS);
  char buf[8] = {};
  DWORD size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("z"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  // The user's own keys stay the user's.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "Mine", 0, REG_SZ, reinterpret_cast<const BYTE*>("m"), 2), ERROR_SUCCESS);
  RegCloseKey(k);
  RegCloseKey(early);
  Use("xp", true);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Kept", 0, KEY_READ, &k), ERROR_SUCCESS);
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  // The last write that took effect is the "v" at the end of the "98" pass; "w", the delete and
  // "z" under "xp" left it alone.
  EXPECT_STREQ(buf, "v") << "the refused writes changed nothing";
  RegCloseKey(k);
}

TEST_F(RegistryRights, TheLayersOwnCallsActWithItsRights) {
  Use("xp", false);
  {
    // The identity stays a plain "xp" user; only the lifetime of this object lifts the limit. Once
    // the block ends, the delete of the value just written is refused.
    tl::LayerCall service;  // as the spooler's or Plug and Play's calls do
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "Service", 0, REG_SZ, reinterpret_cast<const BYTE*>("s"), 2),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "Service"), ERROR_ACCESS_DENIED);
}

}  // namespace
