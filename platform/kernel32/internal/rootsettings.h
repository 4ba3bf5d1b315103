// Settings of the root beside its system identity: keys of [System] in
// .tessaline/system.ini that are not the identity's (FreeSpace.C=, ...).
#pragma once

#include <string>

namespace tl {

// The value of a [System] key (case-insensitive name), trimmed; `fallback`
// when the file or the key is missing. The file is read up to 64 KB.
std::string SystemSetting(const std::string& key, const std::string& fallback = "");

}  // namespace tl
