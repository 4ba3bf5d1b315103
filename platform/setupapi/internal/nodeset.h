// Device information sets over the root's device nodes (sets made without
// DIGCF_DEVICEINTERFACE). The interface sets of setupapi.cpp hand these
// calls over when a handle is one of them; the driver lists keep their
// drivers in the elements.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "setupapi.h"

namespace tl::nodeset {

// One compatible driver of a node: a model line of an INF.
struct Driver {
  std::string infPath;  // Windows path of the INF
  std::string description, manufacturer, provider, section;
  std::vector<std::string> ids;  // the model's hardware ID, then its compatible IDs
  std::string matched;           // the model's ID that matched the node
  std::string className, classGuid;  // of the INF's [Version]
  size_t compatIndex = 1;        // first compatible ID in ids
  FILETIME date{};
  DWORDLONG version = 0;
  DWORD rank = 0;
  bool inBox = false;
};

struct Element {
  std::string id;
  GUID classGuid{};
  bool removed = false;
  DWORD flags = 0, flagsEx = 0;
  std::string driverPath;
  std::vector<BYTE> classParams;  // the last SetupDiSetClassInstallParamsA
  bool driversBuilt = false;
  std::vector<Driver> drivers;  // compatible drivers, best first
  // The installation in progress: the selected driver, the driver key it
  // was given and the files it created (for the roll-back).
  int selected = -1;
  std::string setupClass;  // the selected driver's class key name
  std::string driverValue;
  std::vector<std::string> createdFiles;
  std::vector<std::string> createdKeys;
};

class NodeSet : public tl::KObject {
 public:
  NodeSet() : tl::KObject(tl::ObjKind::Other) {}
  std::mutex mu;
  std::vector<Element> elements;
};

std::shared_ptr<NodeSet> SetOf(HDEVINFO h);
// The element an SP_DEVINFO_DATA names, checked; nullptr with the last
// error. Call with the set's lock held.
Element* ElementOf(NodeSet& set, const SP_DEVINFO_DATA* info);

HDEVINFO Make(const GUID* classGuid, PCSTR enumerator, DWORD flags);
bool Is(HDEVINFO set);
BOOL GetInstanceId(HDEVINFO set, PSP_DEVINFO_DATA info, PSTR id, DWORD size, PDWORD required);

// The compatible drivers of a node, best first.
std::vector<Driver> CompatibleDrivers(const std::string& id);

}  // namespace tl::nodeset
