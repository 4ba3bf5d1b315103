// SetupAPI's part of the fault script: a removal that fails or asks for a
// restart or a reboot, a property read that fails, a device list that fails.
#include <gtest/gtest.h>

#include <string>

#include "internal/devnodes.h"
#include "setupapi.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

// Writes a fault script into the test root and checks that the matching SetupAPI calls fail with
// the scripted code or raise the scripted flags, while other calls go on as usual. The fixture
// creates two nodes and opens one device set over them before a script is written; Find picks an
// element, Remove runs the removal, and FlagsOf reads what it left. Scripts take effect on a set
// that is already open.
const char kLeaf[] = "USB\\VID_3E71&PID_5A10&MI_01\\6&1A2B3C4&0&0001";
const char kOther[] = "USB\\VID_3E71&PID_5A10&MI_02\\6&1A2B3C4&0&0002";

// Replaces the whole script, so faults from an earlier call end here; an empty text clears them.
void Script(const std::string& text) { tltest::WriteRootFile(".tessaline/faults.ini", text); }

// The element of the all-classes set that names `id`.
bool Find(HDEVINFO set, const std::string& id, SP_DEVINFO_DATA* info) {
  info->cbSize = sizeof *info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, info); ++i) {
    char got[256];
    // Instance IDs are compared without regard to case. On a match `info` is left at that element
    // for the caller to use.
    if (SetupDiGetDeviceInstanceIdA(set, info, got, sizeof got, nullptr) && dn::Upper(got) == dn::Upper(id))
      return true;
  }
  return false;
}

// Removal takes two steps: the parameters are stored on the element first, then the class
// installer is run. The header's cbSize covers the header alone, while the size passed to the call
// covers the whole record.
BOOL Remove(HDEVINFO set, SP_DEVINFO_DATA* info) {
  SP_REMOVEDEVICE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
  if (!SetupDiSetClassInstallParamsA(set, info, &p.ClassInstallHeader, sizeof p)) return FALSE;
  return SetupDiCallClassInstaller(DIF_REMOVE, set, info);
}

DWORD FlagsOf(HDEVINFO set, SP_DEVINFO_DATA* info) {
  SP_DEVINSTALL_PARAMS_A params{};
  params.cbSize = sizeof params;
  EXPECT_TRUE(SetupDiGetDeviceInstallParamsA(set, info, &params));
  return params.Flags;
}

class SetupFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\nPnP=1\n");
    for (const char* id : {kLeaf, kOther}) {
      dn::Node n;
      n.id = id;
      n.hardwareIds = {"USB\\VID_3E71&PID_5A10&MI_01"};
      n.deviceDesc = "Vorel QD250";
      ASSERT_TRUE(dn::CreateNode(n));
    }
    // Opened after both nodes exist, so that Find can reach them.
    set_ = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    ASSERT_NE(set_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { SetupDiDestroyDeviceInfoList(set_); }
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
};

TEST_F(SetupFaults, ARemovalThatFailsOrAsksForARestart) {
  Script("[setupapi]\nRemoveFails=" + std::string(kLeaf) + ",0xE0000219\nRemoveReboot=" + kOther +
         "\nRemoveRestart=" + kOther + "\n");
  SP_DEVINFO_DATA leaf, other;
  ASSERT_TRUE(Find(set_, kLeaf, &leaf));
  ASSERT_TRUE(Find(set_, kOther, &other));
  EXPECT_FALSE(Remove(set_, &leaf));
  EXPECT_EQ(GetLastError(), 0xE0000219u);
  EXPECT_TRUE(dn::NodeExists(kLeaf)) << "a failed removal leaves the node";
  EXPECT_TRUE(Remove(set_, &other)) << GetLastError();
  EXPECT_FALSE(dn::NodeExists(kOther));
  // The element stays usable in the set after its node is gone, so its flags can still be read.
  EXPECT_EQ(FlagsOf(set_, &other) & (DI_NEEDRESTART | DI_NEEDREBOOT), DI_NEEDRESTART | DI_NEEDREBOOT);
  Script("");
  // The same element that failed before is removed once the script is empty, and carries neither
  // flag, since those were raised on the other element.
  EXPECT_TRUE(Remove(set_, &leaf));
  EXPECT_EQ(FlagsOf(set_, &leaf) & (DI_NEEDRESTART | DI_NEEDREBOOT), 0u);
}

TEST_F(SetupFaults, APropertyReadAndADeviceListThatFail) {
  Script("[setupapi]\nPropertyFails=" + std::string(kLeaf) + ",1,31\n");
  SP_DEVINFO_DATA leaf;
  ASSERT_TRUE(Find(set_, kLeaf, &leaf));
  DWORD need = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set_, &leaf, SPDRP_HARDWAREID, nullptr, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), 31u);
  // A null buffer of size 0 is the usual size query, so the short-buffer error is the normal
  // answer.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set_, &leaf, SPDRP_DEVICEDESC, nullptr, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "another property reads as ever";

  Script("[setupapi]\nDeviceListFails=8\n");
  // Failure is reported as INVALID_HANDLE_VALUE, not as a null handle.
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 8u);
}

}  // namespace
