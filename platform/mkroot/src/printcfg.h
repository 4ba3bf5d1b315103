// A print configuration of mkroot's print/ folder: one printer with the
// monitor, port and driver it needs, as INI sections [Monitor], [Port],
// [Driver] and [Printer]. The reader takes text from outside (a file a person
// wrote): every value is checked for what the spooler will be asked, and a
// file that does not fit is refused with a message naming the line.
#pragma once

#include <string>
#include <vector>

namespace mkroot {

struct PrintConfig {
  // [Monitor]: optional; a monitor the root does not have yet.
  std::string monitorName, monitorDriver;
  // [Port]: optional; a port added through the monitor, with its values.
  std::string portName, portMonitor;
  std::vector<std::pair<std::string, std::string>> portValues;  // Model, Interface, Serial
  // [Driver]
  std::string driverName, environment = "Windows NT x86";
  unsigned version = 3;
  std::string driverPath, dataFile, configFile, helpFile, monitorLanguage, defaultDataType;
  std::vector<std::string> dependentFiles;
  // [Printer]
  std::string printerName, printerDriver, printerPort, printProcessor = "winprint", datatype = "RAW";
  unsigned attributes = 0;
  bool isDefault = false;
  std::string folder;  // Folder: a Windows folder mkroot makes on the root for the printer
};

// False with *error ("line N: ...") for text that is not a configuration.
bool ParsePrintConfig(const std::string& text, PrintConfig* out, std::string* error);

}  // namespace mkroot
