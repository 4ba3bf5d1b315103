// Driver installation: the plan an INF's install section makes (checked
// whole before anything is written), the class installer's default actions
// for the DIF codes of a device installation, and their roll-back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/nodeset.h"
#include "setupapi.h"
#include "windows.h"

namespace tl::install {

struct RegWrite {
  bool del = false;
  std::string root, subkey, name;
  unsigned long flags = 0;
  DWORD type = REG_SZ;
  std::string data;
};

struct Service {
  std::string name;
  bool isFunction = false;
  std::vector<std::pair<std::string, DWORD>> dwords;
  std::vector<std::pair<std::string, std::string>> texts;
};

struct Plan {
  std::string classGuid, className, provider, driverVer, driverVersion, vendorSetup;
  std::vector<std::pair<std::string, std::string>> copies, coCopies;  // source, destination
  std::vector<RegWrite> regs, coRegs;
  std::vector<Service> services;
};

// Plans the install section of an INF; false with the reason when a name
// would leave its folder or key, a section is missing or a source file is.
bool MakePlan(const std::string& infPath, const std::string& section, Plan* plan, std::string* why);

// The class installer's own work for the DIF codes of a device
// installation; ERROR_DI_DO_DEFAULT for a code it has none for.
DWORD DefaultAction(DI_FUNCTION fn, tl::nodeset::NodeSet& set, size_t index);

// Takes back what the element's installation wrote so far.
void RollBack(tl::nodeset::NodeSet& set, size_t index);

}  // namespace tl::install
