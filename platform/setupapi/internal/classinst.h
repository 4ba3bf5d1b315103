// The class installers' own work after a node's default installation: the
// printer class's driver, monitors, print processor, queue and vendor setup
// through the spooler, the still-image class's device record.
#pragma once

#include <string>

#include "windows.h"

namespace tl::classinst {

// What the default installation has done for the node.
struct Installed {
  std::string id;           // the node
  std::string className;    // the INF's [Version] Class
  std::string infPath;      // Windows path of the INF
  std::string section;      // its install section
  std::string description;  // the model's description: the printer driver's name
  std::string driverKey;    // below HKLM
};

// NO_ERROR, or the error of the step that failed (nothing of the printer
// left then). *printerName is the queue added, if any.
DWORD AfterInstall(const Installed& node, std::string* printerName);

}  // namespace tl::classinst
