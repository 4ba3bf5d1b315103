// The storage chains of Windows 98 and Me, with a remover that records its
// calls and removes the key it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tltest.h"
#include "unsetup.h"
#include "windows.h"

namespace {

// Builds storage keys below ENUM, runs the removal routines with RecordingRemover in place of the
// system's remover, and compares the calls and the keys left over. Each call is logged as one line
// in g_calls: property, path, collect flag and option, with "-" for a null option. The list is
// global, so SetUp empties it for each test.
std::vector<std::string> g_calls;

DWORD WINAPI RecordingRemover(DWORD property, LPCSTR path, DWORD, DWORD collect, LPCSTR option) {
  g_calls.push_back(std::to_string(property) + " " + path + " " + std::to_string(collect) + " " +
                    (option ? option : "-"));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);  // a 98 root deletes the subtree
  // As the remover does, the device key its last instance leaves empty goes too.
  std::string device = path;
  // Cuts the last part off, so "ENUM\A\B" becomes "ENUM\A", the parent whose remaining subkeys are
  // counted next.
  device.resize(device.rfind('\\'));
  if (!HasSubkeys(HKEY_LOCAL_MACHINE, device.c_str())) RegDeleteKeyA(HKEY_LOCAL_MACHINE, device.c_str());
  return 0;
}

void Key(const std::string& key) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

bool KeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

class Storage9x : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets the system version to 98, where deleting a key takes its subkeys along; the recording
    // remover relies on that.
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\n");
    g_calls.clear();
  }
};

const char kId[] = "USB\\VID_3E71&PID_5A10&MI_02";
const char kGuid[] = "{31C8D5E2-6A4B-4F97-9E3D-B0F1A7C26E48}";

// One USB instance owns a chain of three nodes. The calls must run from the SCSI node over the
// disk node to the USB instance, and only the last one carries the caller's collect flag and GUID.
TEST_F(Storage9x, TwoInstancesGiveTwoChainsAndTheEnumeratorGoesWithTheLast) {
  for (const char* inst : {"5&1A2B&0&2", "5&3C4D&0&2"}) {
    Key(std::string("ENUM\\") + kId + "\\" + inst);
    // The disk node's name is the USB identity with "\" turned into "&", put between "0000" and
    // the instance.
    const std::string disk = std::string("0000USB&VID_3E71&PID_5A10&MI_02&") + inst;
    Key("ENUM\\ZYUSBSTR\\DISK\\" + disk);
    Key("ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&" + disk + "&0");
  }
  EXPECT_EQ(RemoveStorageInstance9x(kId, "5&1A2B&0&2", 1, RecordingRemover, kGuid), 1);
  EXPECT_TRUE(KeyExists("ENUM\\ZYUSBSTR"));  // the other disk node is still there
  EXPECT_EQ(RemoveStorageInstance9x(kId, "5&3C4D&0&2", 1, RecordingRemover, kGuid), 1);
  // The second removal leaves no disk node, so the empty enumerator key goes as well.
  EXPECT_FALSE(KeyExists("ENUM\\ZYUSBSTR"));
  const std::vector<std::string> expect = {
      "65537 ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&0000USB&VID_3E71&PID_5A10&MI_02&5&1A2B&0&2&0 0 -",
      "65537 ENUM\\ZYUSBSTR\\DISK\\0000USB&VID_3E71&PID_5A10&MI_02&5&1A2B&0&2 0 -",
      std::string("65537 ENUM\\USB\\VID_3E71&PID_5A10&MI_02\\5&1A2B&0&2 1 ") + kGuid,
      "65537 ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&0000USB&VID_3E71&PID_5A10&MI_02&5&3C4D&0&2&0 0 -",
      "65537 ENUM\\ZYUSBSTR\\DISK\\0000USB&VID_3E71&PID_5A10&MI_02&5&3C4D&0&2 0 -",
      std::string("65537 ENUM\\USB\\VID_3E71&PID_5A10&MI_02\\5&3C4D&0&2 1 ") + kGuid,
  };
  EXPECT_EQ(g_calls, expect);
}

// A SCSI key belongs to the disk when it equals the searched name or goes on with "&", as "&0"
// does in the test above. "...&0&21" merely begins with "...&0&2" and must survive.
TEST_F(Storage9x, NoScsiNodeAndAnInstanceThatOnlyBeginsLikeTheKey) {
  EXPECT_EQ(RemoveScsiDiskNode9x("ZYUSBSTR&DISK&0000X&0&2", RecordingRemover), 0);  // no SCSI key at all
  Key("ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&0000X&0&21");
  EXPECT_EQ(RemoveScsiDiskNode9x("ZYUSBSTR&DISK&0000X&0&2", RecordingRemover), 0);
  EXPECT_TRUE(g_calls.empty());
  Key("ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&0000X&0&2");
  EXPECT_EQ(RemoveScsiDiskNode9x("ZYUSBSTR&DISK&0000X&0&2", RecordingRemover), 1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "65537 ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&0000X&0&2 0 -");
  EXPECT_TRUE(KeyExists("ENUM\\SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&0000X&0&21"));
  // Without a SCSI node the other two removals still happen.
  g_calls.clear();
  EXPECT_EQ(RemoveStorageInstance9x(kId, "9&9&0&2", 0, RecordingRemover, nullptr), 1);
  // The disk node and the USB instance; the SCSI step found nothing to call for.
  EXPECT_EQ(g_calls.size(), 2u);
}

// An instance too long for the path, an empty instance and an empty disk key must each return 0
// before the remover is called.
TEST_F(Storage9x, TextsThatDoNotFitAreSkipped) {
  const std::string longInstance(1100, 'a');
  EXPECT_EQ(RemoveStorageInstance9x(kId, longInstance.c_str(), 0, RecordingRemover, nullptr), 0);
  EXPECT_EQ(RemoveStorageInstance9x(kId, "", 0, RecordingRemover, nullptr), 0);
  EXPECT_EQ(RemoveStorageDiskNode9x("", RecordingRemover), 0);
  EXPECT_TRUE(g_calls.empty());
  char out[8];
  // Five characters and the terminator fill the 6 bytes exactly, the smallest size that works.
  EXPECT_EQ(BackslashToAmpersand(out, "a\\b\\c", 6), 1);
  EXPECT_STREQ(out, "a&b&c");
}

}  // namespace
