// What the product's 98/Me storage driver (service ZYUSBSTR, installed on
// the storage interface MI_02) brings up: a disk node of its own enumerator,
// ENUM\ZYUSBSTR\DISK\0000<interface ID>&<instance>, and below the SCSI
// enumerator the disk the system's disk driver serves,
// ENUM\SCSI\<vendor, padded with "_" to 8, and model>\ZYUSBSTR&DISK&<that key>&0.
// The keys are the interface node's path with every "\" as "&", which is how
// the uninstaller finds them again.
#include <string>

#include "internal/devnodes.h"
#include "internal/inbox.h"

namespace tl::inbox {

namespace dn = tl::devnodes;

namespace {

std::string Ampersands(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '&';
  return s;
}

}  // namespace

bool ProductStorage9x(const std::string& iface, const usbio::PublishedDevice& dev) {
  const size_t cut = iface.find('\\');
  if (cut == std::string::npos || dev.model.empty()) return false;
  const std::string key = "0000" + Ampersands(iface);  // iface is "USB\<identity>&MI_02\<instance>"
  dn::Node disk;
  disk.id = "ZYUSBSTR\\DISK\\" + key;
  disk.hardwareIds = {"ZYUSBSTR\\DISK"};
  disk.deviceDesc = "Vorel " + dev.model + " USB Storage";
  disk.mfg = "Vorel";
  disk.cls = "hdc";
  dn::Node scsi;
  std::string vendor = "VOREL";
  vendor.resize(8, '_');
  const std::string type = vendor + dn::Upper(dev.model);
  scsi.id = "SCSI\\" + type + "\\" + Ampersands("ZYUSBSTR\\DISK\\" + key) + "&0";
  scsi.hardwareIds = {"SCSI\\DISK" + type, "SCSI\\DISK" + vendor, "SCSI\\DISK", "GenDisk"};
  scsi.deviceDesc = "VOREL " + dn::Upper(dev.model);
  scsi.mfg = "(Standard disk drives)";
  scsi.cls = "DiskDrive";
  if (!dn::ValidInstanceId(disk.id) || !dn::ValidInstanceId(scsi.id)) return false;
  return dn::CreateNode(disk) && dn::CreateNode(scsi);
}

}  // namespace tl::inbox
