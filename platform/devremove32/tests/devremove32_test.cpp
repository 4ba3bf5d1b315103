// RemoveDeviceByProperty32 over a 98 tree: its three forms, the find-only
// option, refused arguments, and what a removal takes with the node.
#include <gtest/gtest.h>

#include <string>

#include "internal/devnodes.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

using RemoveFn = DWORD(WINAPI*)(DWORD, LPCSTR, DWORD, DWORD, LPCSTR);

const char kTop[] = "USB\\VID_3E71&PID_5A10\\6&1234567&0";
const char kPrinter[] = "USB\\VID_3E71&PID_5A10&MI_00\\6&1234567&0&0000";
const char kStorage[] = "USB\\VID_3E71&PID_5A10&MI_02\\6&1234567&0&0002";
const char kDisk[] = "ZYUSBSTR\\DISK\\0000USB&VID_3E71&PID_5A10&MI_02";

// Every test starts from the same four nodes and calls the export through the loaded library, so
// the argument order and calling convention of RemoveFn must match the export exactly.
class DevRemoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\n");
    // The ASSERT macros here return from the lambda only, so SetUp carries on with the next node
    // after one fails.
    auto node = [](const std::string& id, std::vector<std::string> hw, std::vector<std::string> compat,
                   const std::string& driver) {
      dn::Node n;
      n.id = id;
      n.hardwareIds = hw;
      n.compatibleIds = compat;
      n.driver = driver;
      ASSERT_TRUE(dn::CreateNode(n));
      // The driver key is created empty: it is there only so that DriverKey can later tell whether
      // a removal took it. The disk node names no driver and gets no key.
      if (!driver.empty()) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Services\\Class\\" + driver).c_str(),
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
      }
    };
    node(kTop, {"USB\\VID_3E71&PID_5A10&REV_0100", "USB\\VID_3E71&PID_5A10"}, {"USB\\COMPOSITE"}, "USB\\0000");
    node(kPrinter, {"USB\\VID_3E71&PID_5A10&MI_00"}, {"USB\\Class_07"}, "Printer\\0000");
    node(kStorage, {"USB\\VID_3E71&PID_5A10&MI_02"}, {"USB\\Class_08"}, "hdc\\0000");
    node(kDisk, {"ZYUSBSTR\\DISK"}, {}, "");
    // The prefix is the start of the instance part of both interface nodes: 6&1234567&0 in
    // 6&1234567&0&0000 and in 6&1234567&0&0002.
    ASSERT_TRUE(dn::WriteNodeText(kTop, "ParentIdPrefix", "6&1234567&0"));
    module = LoadLibraryA("devremove32.DLL");
    ASSERT_NE(module, nullptr);
    remove = reinterpret_cast<RemoveFn>(GetProcAddress(module, "RemoveDeviceByProperty32"));
    ASSERT_NE(remove, nullptr);
  }
  // googletest runs TearDown even after a failed assertion in SetUp, so the module may still be
  // null here.
  void TearDown() override {
    if (module) FreeLibrary(module);
  }
  // Any failure to open the key counts as absent, not just a missing key.
  bool DriverKey(const char* driver) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      (std::string("System\\CurrentControlSet\\Services\\Class\\") + driver).c_str(), 0, KEY_READ,
                      &k) != ERROR_SUCCESS)
      return false;
    RegCloseKey(k);
    return true;
  }
  HMODULE module = nullptr;
  RemoveFn remove = nullptr;
};

TEST_F(DevRemoveTest, RefusedArgumentsAndTheFindOnlyOption) {
  const struct {
    DWORD property;
    const char* text;
    const char* option;
    DWORD result;
  } cases[] = {
      {0, "USB\\VID_3E71&PID_5A10&MI_00", nullptr, 87},
      {1, nullptr, nullptr, 87},
      {1, "", nullptr, 87},
      {0x10001, "SOFTWARE\\Vorel", nullptr, 87},              // not below ENUM
      {0x10001, "ENUM\\USB\\..\\..\\Software", nullptr, 87},  // a path that climbs
      {0x10002, "USB\\COMPOSITE", nullptr, 87},               // no hardware identity
      {7, "x", nullptr, 87},
      {1, "USB\\VID_3E71&PID_5A10&MI_00", "@findonly", 5000},
      {1, "USB\\VID_3E71&PID_5A10&MI_09", "@FINDONLY", 0},
      {1, "USB\\VID_3E71&PID_5A10&MI_00", "@FINDONLY", 5000},
  };
  // Each case is either refused before the search or carries the find-only option in some letter
  // case, so none reaches the removal loop and the node count below stays at four.
  for (const auto& c : cases) EXPECT_EQ(remove(c.property, c.text, 0, 0, c.option), c.result) << c.property;
  EXPECT_EQ(dn::ListNodes().size(), 4u);
  // Present-only: the device is not plugged.
  EXPECT_EQ(remove(1, "USB\\VID_3E71&PID_5A10&MI_00", 1, 0, "@FINDONLY"), 0u);
}

TEST_F(DevRemoveTest, TheThreeFormsRemoveTheirNodesWithTheirDriverKeys) {
  // The text matches in lower case because IDs are compared without case. For this form the option
  // is only checked against @FINDONLY, so the GUID has no effect on which nodes match.
  EXPECT_EQ(remove(1, "usb\\vid_3e71&pid_5a10&mi_00", 0, 1, "{5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}"), 0u);
  EXPECT_FALSE(dn::NodeExists(kPrinter));
  EXPECT_FALSE(DriverKey("Printer\\0000"));
  EXPECT_EQ(remove(0x10001, (std::string("ENUM\\") + kDisk).c_str(), 0, 0, nullptr), 0u);
  EXPECT_FALSE(dn::NodeExists(kDisk));
  // The ID is still well formed, so it is not refused with 87; with no such node the target list
  // stays empty and the answer is 0.
  EXPECT_EQ(remove(0x10001, (std::string("ENUM\\") + kDisk).c_str(), 0, 0, nullptr), 0u);  // gone already
  EXPECT_TRUE(dn::NodeExists(kStorage));
  // The composite device takes its remaining interface with it.
  EXPECT_EQ(remove(0x10002, "USB\\COMPOSITE", 0, 0, "USB\\VID_3E71&PID_5A11"), 0u);
  // The previous call matched the compatible ID but not the hardware ID, 5A11 against 5A10, so it
  // answered 0 with the node kept.
  EXPECT_TRUE(dn::NodeExists(kTop));
  // The option equals the second entry of the node's HardwareID list; the first, with REV_0100,
  // differs, so the whole list has to be searched.
  EXPECT_EQ(remove(0x10002, "USB\\COMPOSITE", 0, 0, "USB\\VID_3E71&PID_5A10"), 0u);
  EXPECT_TRUE(dn::ListNodes().empty());
  EXPECT_FALSE(DriverKey("USB\\0000"));
  EXPECT_FALSE(DriverKey("hdc\\0000"));
}

TEST_F(DevRemoveTest, TheFaultScriptAnswersCallsInOrder) {
  tltest::WriteRootFile(".tessaline/faults.ini", "[devremove32]\nResults=2000, 5000\n");
  EXPECT_EQ(remove(1, "USB\\VID_3E71&PID_5A10&MI_00", 0, 0, ""), 2000u);
  // The option is empty, so this 5000 can only come from the script's second value, not from a
  // find-only search.
  EXPECT_EQ(remove(1, "USB\\VID_3E71&PID_5A10&MI_00", 0, 0, ""), 5000u);
  EXPECT_TRUE(dn::NodeExists(kPrinter)) << "a scripted answer changes nothing";
  EXPECT_EQ(remove(1, "USB\\VID_3E71&PID_5A10&MI_00", 0, 0, ""), 0u);  // past the list: the real removal
  EXPECT_FALSE(dn::NodeExists(kPrinter));
}

}  // namespace
