// Installed OEM INF files: the copies oem<n>.inf of the INF folder, each
// with a precompiled file oem<n>.PNF of the layer's own text form that
// records where the INF came from:
//
//   [TessalinePNF]
//   Version=1
//   SourceMediaType=1
//   SourceLocation="C:\VorelZY\QD250210\Win2KXP"
//   OriginalFile="zy50prn.inf"
#pragma once

#include <string>

namespace tl::oeminf {

// "C:\WINDOWS\inf".
std::string InfFolder();

// True for a plain "oem<digits>.inf" (any case).
bool IsOemInfName(const std::string& file);

// The source folder the PNF beside an installed INF records, or empty
// (no PNF, a malformed one, or a location that is not an absolute path).
std::string SourceLocationOf(const std::string& infPath);

// Reads a file whole by Windows path (at most 16 MB); false with the error.
bool ReadWholeFile(const std::string& winPath, std::string* bytes, unsigned long* error);

}  // namespace tl::oeminf
