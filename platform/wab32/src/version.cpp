// The file version that callers read to choose what to ask of the library:
// 6.0 (profiles) for wab32, 4.72 for the test build tlmod_wab4.
#include "win/exports.h"
#include "windows.h"

TL_VERSION_STRINGS(kVerStrings) = {
    {"CompanyName", "Tessaline"},
    {"FileDescription", "Windows Address Book"},
#ifdef TL_WAB4
    {"FileVersion", "4.72.3110.0"},
#else
    {"FileVersion", "6.0.2900.0"},
#endif
};
#ifdef TL_WAB4
TL_VERSION_INFO(kVersion, 4, 72, 3110, 0, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
#else
TL_VERSION_INFO(kVersion, 6, 0, 2900, 0, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
#endif
TL_RESOURCES(nullptr, nullptr, &kVersion);
