// The model blocks of the string table, the identity walk, the registry
// records' actions and refusals, and the repointing of the default fax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tltest.h"
#include "unsetup.h"
#include "windows.h"

namespace {

void SetVersion(const char* v) {
  tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + v + "\n");
}

HKEY Create(const std::string& key) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS)
      << key;
  return k;
}

void SetValue(const std::string& key, const char* name, const std::string& value) {
  HKEY k = Create(key);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  RegCloseKey(k);
}

bool KeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::string ReadValue(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[300] = {};
  DWORD size = sizeof buf - 1, type = 0;
  const LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

TEST(ModelBlocks, TheShippedBlocksAndTheDisabledSample) {
  const std::vector<ModelBlock> blocks = ListModelBlocks(nullptr);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].name, "QD250");
  EXPECT_TRUE(blocks[0].enabled);
  EXPECT_EQ(blocks[1].name, "QD210");
  EXPECT_EQ(blocks[1].id, 10100u);
  EXPECT_FALSE(blocks[2].enabled);
  EXPECT_TRUE(WalkModelBlock(nullptr, 10200).empty());
}

TEST(ModelBlocks, IdentityWalkOfModelB) {
  const struct {
    UINT id;
    int type;
    const char* identity;
    const char* printer;
  } expect[] = {
      {10002, 1, "VorelQD2508KQ2", "Vorel QD250 Printer"},
      {10004, 1, "LPTENUM\\VorelQD2508KQ2", "Vorel QD250 Printer"},  // ",1": the record before's printer
      {10006, 5, "USB\\VID_3E71&PID_5A10&MI_00", "Vorel QD250 Printer"},
      {10007, 2, "USB\\VID_3E71&PID_5A10&MI_01", "Vorel QD250 Printer"},
      {10008, 3, "USB\\VID_3E71&PID_5A10&MI_02", "Vorel QD250 Printer"},
      {10009, 4, "USB\\VID_3E71&PID_5A10&MI_03", "Vorel QD250 Printer"},
      {10010, 6, "USB\\VID_3E71&PID_5A10", "Vorel QD250 Printer"},
  };
  const std::vector<WalkedRecord> walked = WalkModelBlock(nullptr, 10000);
  ASSERT_EQ(walked.size(), std::size(expect));
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].id, expect[i].id);
    EXPECT_EQ(walked[i].record.type, expect[i].type) << expect[i].id;
    EXPECT_EQ(walked[i].identity, expect[i].identity) << expect[i].id;
    EXPECT_EQ(walked[i].printerName, expect[i].printer) << expect[i].id;
  }
  EXPECT_EQ(walked[3].record.field[3], "QD250");
  EXPECT_EQ(walked[3].record.field[4], "10050");
  EXPECT_EQ(walked[3].record.field[5], "NS-RK5");
  EXPECT_EQ(walked[5].record.guid(), "{E7C4F3A6-2D95-4C08-A4BE-8F5C0D91E263}");
  const std::vector<WalkedRecord> a = WalkModelBlock(nullptr, 10100);
  ASSERT_EQ(a.size(), 6u);  // model A has no fax
  EXPECT_EQ(a[3].identity, "USB\\VID_3E71&PID_5A11&MI_01");
}

TEST(RecordFlags, HexAfterPrefixDecimalOtherwise) {
  const struct {
    const char* text;
    bool ok;
    DWORD flags;
  } cases[] = {
      {"0x102", true, 0x102},    {"2", true, 2},     {"0x2", true, 2},          {"10", true, 10},
      {"0xA", true, 10},         {"0x10", true, 16}, {"0xFFFFFFFF", true, ~0u}, {"4294967296", false, 0},
      {"0x100000000", false, 0}, {"", false, 0},     {"0x", false, 0},          {"2a", false, 0},
      {"-2", false, 0},          {"0xG", false, 0},
  };
  for (const auto& c : cases) {
    DWORD f = 0;
    EXPECT_EQ(ParseRecordFlags(c.text, &f), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(f, c.flags) << c.text;
    }
  }
}

class RegistryRecords : public ::testing::Test {
 protected:
  void SetUp() override { SetVersion("xp"); }
  // Software\T\K with a value v and a subkey S as asked.
  void Key(bool value, bool subkey) {
    RegCloseKey(Create("Software\\T\\K"));
    if (value) SetValue("Software\\T\\K", "v", "x");
    if (subkey) RegCloseKey(Create("Software\\T\\K\\S"));
  }
};

TEST_F(RegistryRecords, KeyDeletionByCondition) {
  const struct {
    const char* flags;
    bool value, subkey;
    bool gone;
  } cases[] = {
      {"0x102", true, false, false},        {"0x102", false, true, false}, {"0x102", false, false, true},
      {"0x202", true, false, true},         {"0x202", false, true, false}, {"0x302", true, false, false},
      {"0x302", false, false, true},        {"0x2", true, true, true},     {"2", true, true, true},
      {"0x402", false, false, false},       {"0x10", false, false, false}, {"junk", false, false, false},
      {"0x1FFFFFFFF", false, false, false},
  };
  for (const char* version : {"xp", "98"}) {
    SetVersion(version);
    for (const auto& c : cases) {
      Key(c.value, c.subkey);
      EXPECT_EQ(ApplyRegistryRecord((std::string("HKLM,Software\\T\\K,,") + c.flags).c_str()), 1);
      EXPECT_EQ(!KeyExists("Software\\T\\K"), c.gone) << version << " " << c.flags << c.value << c.subkey;
      EXPECT_TRUE(KeyExists("Software\\T"));
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\T\\K\\S");
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\T\\K");
    }
  }
}

TEST_F(RegistryRecords, ValueDeletionAndRefusals) {
  SetValue("Software\\T\\STI", "NS-RK5", "x");
  SetValue("Software\\T\\STI", "NS-RD5", "y");
  EXPECT_EQ(ApplyRegistryRecord("hklm,Software\\T\\STI,NS-RK5,0x1"), 1);
  EXPECT_EQ(ReadValue("Software\\T\\STI", "NS-RK5"), "<none>");
  EXPECT_EQ(ReadValue("Software\\T\\STI", "NS-RD5"), "y");
  const char* refused[] = {
      "HKLM,Software\\T\\STI,0x2",                 // three fields
      "HKLM,Software\\T\\STI,,0x2,extra",          // five fields
      "HKEY_LOCAL_MACHINE,Software\\T\\STI,,0x2",  // not one of the five names
      "HKLM,,,0x2",                                // empty subkey
      "HKLM,Software\\T\\..,,0x2",                 // a component that climbs
      "HKLM,Software\\.\\T,,0x2",
      "HKLM,Software\\\\T,,0x2",  // an empty component
      "HKLM,\\Software,,0x2",
  };
  for (const char* r : refused) {
    SetLastError(0);
    EXPECT_EQ(ApplyRegistryRecord(r), 0) << r;
    EXPECT_EQ(GetLastError(), 87u) << r;
  }
  EXPECT_TRUE(KeyExists("Software\\T\\STI"));
  EXPECT_EQ(ReadValue("Software\\T\\STI", "NS-RD5"), "y");
}

TEST_F(RegistryRecords, TheScannerRunClimbsToTheMakersKey) {
  const std::string lum = "Software\\Vorel\\Tessaline5\\Lumatrix";
  SetValue(lum + "\\7.0\\Devices\\QD250", "DeviceKey", "x");
  RegCloseKey(Create(lum + "\\7.0\\Devices\\QD250\\Sub"));
  SetValue(lum + "\\STI", "NS-RK5", "a");
  EXPECT_EQ(ApplyRegistryRun(nullptr, 10050), 8);
  EXPECT_FALSE(KeyExists("Software\\Vorel"));
  // With model A's device still there, only model B's own keys go.
  SetValue(lum + "\\7.0\\Devices\\QD250", "DeviceKey", "x");
  SetValue(lum + "\\7.0\\Devices\\QD210", "DeviceKey", "y");
  SetValue(lum + "\\STI", "NS-RK5", "a");
  SetValue(lum + "\\STI", "NS-RD5", "b");
  ApplyRegistryRun(nullptr, 10050);
  EXPECT_FALSE(KeyExists(lum + "\\7.0\\Devices\\QD250"));
  EXPECT_EQ(ReadValue(lum + "\\7.0\\Devices\\QD210", "DeviceKey"), "y");
  EXPECT_EQ(ReadValue(lum + "\\STI", "NS-RK5"), "<none>");
  EXPECT_EQ(ReadValue(lum + "\\STI", "NS-RD5"), "b");
}

TEST_F(RegistryRecords, RepointDefaultFaxDevice) {
  const std::string devices = "Software\\Vorel\\Tessaline5\\Devices";
  // Two devices left, only the second with a fax driver.
  SetValue(devices + "\\A0", "Name", "no fax");
  SetValue(devices + "\\C2", "FaxDriver", "Vorel QD250 FAX");
  SetValue(devices, "DefaultFaxDevice", "B1");
  EXPECT_EQ(ApplyRegistryRecord("HKLM,Software\\Vorel\\Tessaline5\\Devices,DefaultFaxDevice,10"), 1);
  EXPECT_EQ(ReadValue(devices, "DefaultFaxDevice"), "C2");
  // A subkey name that does not fit 32 bytes ends the search: no device.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, (devices + "\\C2").c_str());
  SetValue(devices + "\\" + std::string(32, 'D'), "FaxDriver", "x");
  EXPECT_EQ(RepointDefaultFaxDevice(devices.c_str(), "DefaultFaxDevice"), 1);
  EXPECT_EQ(ReadValue(devices, "DefaultFaxDevice"), "<none>");
  EXPECT_EQ(RepointDefaultFaxDevice("", "DefaultFaxDevice"), 0);
  EXPECT_EQ(RepointDefaultFaxDevice(devices.c_str(), ""), 0);
  EXPECT_EQ(RepointDefaultFaxDevice("Software\\Missing", "DefaultFaxDevice"), 0);
}

}  // namespace
