// SetupAPI's part of the root's fault script ([setupapi] of
// .tessaline/faults.ini, see platform/kernel32/internal/faults.h).
#pragma once

#include <string>

#include "windows.h"

namespace tl::setupfaults {

// For a class installer call on a node: the error the script makes the
// call fail with (0: none), and the install flags (DI_NEEDRESTART,
// DI_NEEDREBOOT) a done removal asks for.
DWORD ClassInstallFault(DWORD difCode, const std::string& id, DWORD* needFlags);

// The error a property read of the node fails with (0: none).
DWORD PropertyFault(const std::string& id, DWORD property);

// The error a device list fails with (0: none).
DWORD DeviceListFault();

}  // namespace tl::setupfaults
