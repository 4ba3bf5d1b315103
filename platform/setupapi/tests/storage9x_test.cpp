// The product's 98/Me storage driver on the storage interface: the
// ZYUSBSTR disk node and the SCSI disk below it, named from the interface.
#include <gtest/gtest.h>

#include <string>

#include "internal/devnodes.h"
#include "internal/inbox.h"
#include "tltest.h"

namespace {

namespace dn = tl::devnodes;

// Runs the storage driver on a node made by hand, without a simulated device, on each version in
// turn. The disk and SCSI nodes are expected on 98 and Me and must be absent on xp.
TEST(ProductStorage9xTest, TheDiskAndScsiNodesOfEachInterfaceInstance) {
  // The interface's node ID with its backslashes turned into & and 0000 put in front.
  const std::string key = "0000USB&VID_3E71&PID_5A10&MI_02&6&1A2B3C4&0&0002";
  for (const char* version : {"98", "me", "xp"}) {
    tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + version + "\nPnP=1\n");
    // Starts each version without nodes; the key is asked for after the settings are written, as
    // it depends on the version.
    dn::DeleteTree(dn::EnumKey());
    usbio::PublishedDevice dev;
    dev.model = "QD250";
    dn::Node iface;
    iface.id = "USB\\VID_3E71&PID_5A10&MI_02\\6&1A2B3C4&0&0002";
    iface.service = "ZYUSBSTR";
    ASSERT_TRUE(dn::CreateNode(iface));
    EXPECT_TRUE(tl::inbox::RunDrivers(dev, iface.id, 2));
    const bool nineX = std::string(version) != "xp";
    const std::string disk = "ZYUSBSTR\\DISK\\" + key;
    // The vendor is padded with underscores to eight characters, VOREL and three of them, and the
    // model follows from the record.
    const std::string scsi = "SCSI\\VOREL___QD250\\ZYUSBSTR&DISK&" + key + "&0";
    EXPECT_EQ(dn::NodeExists(disk), nineX) << version;
    EXPECT_EQ(dn::NodeExists(scsi), nineX) << version;
    if (nineX) {
      EXPECT_EQ(dn::ReadNodeList(disk, "HardwareID"), std::vector<std::string>{"ZYUSBSTR\\DISK"});
      EXPECT_EQ(dn::ReadNodeText(scsi, "Class"), "DiskDrive");
    }
  }
}

}  // namespace
