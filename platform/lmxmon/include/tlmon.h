// tlmon, the device's port monitor: what a machine root configures for it.
//
// The monitor is registered as the spooler keeps monitors:
//   HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor>
//     "Driver" = "tlmon.dll"
//     Ports\<port>                one subkey per port, with the device it reaches:
//       "Device"    (text)   a device name of a plugged device: its device path
//                            ("\\?\usb#...") or the scanner's alias ("\\.\Usbscan0"), or
//       "Model"     (text)   "QD250" or "QD210": the first plugged device of that model,
//       "Serial"    (text)   optional with "Model": only the device of that serial,
//       "Interface" (DWORD)  optional with "Model": the device's USB interface number,
//                            0 printer (default), 1 scanner, 2 storage, 3 fax (QD250 only).
// A port reaches only devices the root publishes; a name is never opened as a file.
#pragma once

#define TLMON_MODULE_NAME "tlmon.dll"
#define TLMON_MONITORS_KEY "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors"
#define TLMON_VALUE_DEVICE "Device"
#define TLMON_VALUE_MODEL "Model"
#define TLMON_VALUE_SERIAL "Serial"
#define TLMON_VALUE_INTERFACE "Interface"
