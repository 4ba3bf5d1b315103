// Roots whose device nodes belong to Plug and Play (mkroot --pnp): the
// setting PnP=1 in [System] of the root's settings file.
#pragma once

#include <string>

namespace mkroot {

// Sets a [System] key of the root's settings file (written atomically,
// every other line kept); false when it cannot be written.
bool SetSystemSetting(const std::string& key, const std::string& value);

// True when the root's settings say PnP=1.
bool IsPnpRoot();

}  // namespace mkroot
