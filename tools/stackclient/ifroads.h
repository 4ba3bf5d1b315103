// stackclient's roads through the device interface (faxif, scanif).
#pragma once

#include <string>

#include "win/types.h"

// What a scan through scanif asks for.
struct ScanRequest {
  std::string port = "\\\\.\\Usbscan0";
  std::string device = "NS-RK5";
  std::string out;
  DWORD dpi = 150;
  std::string mode = "colour";  // colour, grey, bw
  bool feeder = false;
};

// The model's whole glass or one feeder sheet through scanif's scan client,
// written as PNG: 0, or 1 with the reason on the last line.
int IfScan(const ScanRequest& r);
// A scan event client of scanif registered for message 1280; devsim's scan
// button pressed while a still-image monitor listens: 0 when the message
// came within 10 seconds.
int IfEvents(const std::string& device, const std::string& port);
// The still-image monitor that `IfEvents` starts: a scan client of scanif
// on the device's event path, open until the events road is done.
int IfMonitor(const std::string& device, const std::string& port);
