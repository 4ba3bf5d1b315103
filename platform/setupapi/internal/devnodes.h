// Device nodes in the machine root's registry, in the form of the root's
// version: on NT under HKLM\SYSTEM\CurrentControlSet\Enum with multi-string
// IDs and a driver key "{class GUID}\nnnn" under Control\Class; on 98/Me
// under HKLM\Enum with comma-separated IDs and a driver key "<class>\nnnn"
// under System\CurrentControlSet\Services\Class. Whatever reads a node goes
// through here, so that the two forms look alike to SetupAPI.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "windows.h"

namespace tl::devnodes {

// A node's registry values as SetupAPI reports them (lists as lists on both
// families).
struct Node {
  std::string id;  // "USB\VID_3E71&PID_5A10\6&1A2B3C4&0"
  std::vector<std::string> hardwareIds, compatibleIds;
  std::string deviceDesc, mfg, cls, classGuid, driver, service;
};

bool Is9x();

// "SYSTEM\CurrentControlSet\Enum" (NT) or "Enum" (98/Me), below HKLM.
std::string EnumKey();
// The parent key of the driver keys, below HKLM.
std::string DriverClassKey();

// An instance ID of three names ("enumerator\device\instance"), each
// without a separator, ".", "..", a drive colon or control characters.
bool ValidInstanceId(const std::string& id);
// A driver value, "<class or {GUID}>\nnnn", of two such names.
bool ValidDriverValue(const std::string& driver);

std::string NodeKey(const std::string& id);
bool NodeExists(const std::string& id);

// Writes a node that does not exist yet in the family's form; an existing
// node is left as it is. False when the ID is refused or a write failed.
bool CreateNode(const Node& node);

// Every node of the root (three levels below Enum), in enumeration order;
// the walk is bounded, names that are not valid IDs are passed over.
std::vector<std::string> ListNodes();

// Raw value of a node; false when it is missing.
bool ReadNodeValue(const std::string& id, const char* name, DWORD* type, std::vector<BYTE>* data);
std::string ReadNodeText(const std::string& id, const char* name);
bool WriteNodeText(const std::string& id, const char* name, const std::string& value);

// A stored list: REG_MULTI_SZ on NT, a comma text on 98/Me; bounded by the
// stored size, a missing terminator tolerated.
std::vector<std::string> ParseList(DWORD type, const std::vector<BYTE>& data, bool comma);
std::vector<std::string> ReadNodeList(const std::string& id, const char* name);

// The node's driver key below HKLM, empty when it has none (or a refused one).
std::string DriverKeyOf(const std::string& id);

// The upper-case IDs of the nodes whose device is plugged.
std::set<std::string> PresentNodes();
bool IsPresent(const std::string& id, const std::set<std::string>& present);

// The nodes a node's driver brought up: those whose instance name begins
// with the node's ParentIdPrefix and "&" (every level below it, bounded).
std::vector<std::string> Descendants(const std::string& id, const std::vector<std::string>& all);
// The node whose ParentIdPrefix begins the instance name, or empty. On
// 98/Me the product storage driver's nodes name theirs in their key: the
// disk node ZYUSBSTR\DISK\0000<interface node's path, "\" as "&"> and the
// SCSI disk <...>\<disk node's path, "\" as "&">&0.
std::string ParentOf(const std::string& id, const std::vector<std::string>& all);

// Removes a node, every node below it, their driver keys and their
// interface links (and the device key the last instance leaves empty).
bool RemoveNodeTree(const std::string& id, std::vector<std::string>* removed);

// Deletes a key below HKLM with everything under it.
bool DeleteTree(const std::string& key);

// Upper-case copy (ASCII), for comparing IDs.
std::string Upper(std::string s);

}  // namespace tl::devnodes
