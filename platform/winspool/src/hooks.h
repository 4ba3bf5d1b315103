// What the spooler's entry points share with the rest of the layer: the
// names their calls are counted under (kill points, change log) and the
// spooler's part of the root's fault script ([spooler] of
// .tessaline/faults.ini, see platform/kernel32/internal/faults.h).
#pragma once

#include <string>

#include "internal/changes.h"
#include "windows.h"

namespace tl::spool {

std::string TextOf(const char* s);
std::string TextOf(const char16_t* s);
// The printer (or other object) a spooler handle names.
std::string TargetOf(HANDLE h);
// The name at the start of a record whose first field is a name pointer
// after `skip` bytes (DRIVER_INFO_n: 8, MONITOR_INFO_n: 0, ...).
std::string RecordNameA(const void* rec, size_t skip);
std::string RecordNameW(const void* rec, size_t skip);

// The error the script makes the call fail with, or 0.
DWORD DeletePrinterFault(HANDLE h);
DWORD DeleteDriverFault(const std::string& driver);
DWORD EnumFault(const char* listing);  // "EnumPrinters", "EnumPrinterDrivers", "EnumPorts", "EnumJobs"

}  // namespace tl::spool
