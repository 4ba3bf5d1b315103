// Modules of given file versions for the setup programs' tests: each build
// carries TL_FILE_VERSION (four numbers) as its version resource, or none
// without it.
#include "win/exports.h"
#include "windows.h"

#ifdef TL_FILE_VERSION
// The version numbers come from one macro: expanded before they are counted.
#define TL_VERSION_OF(...) TL_VERSION_INFO(__VA_ARGS__)
TL_VERSION_STRINGS(kVerStrings) = {{"CompanyName", "Tessaline"}, {"FileDescription", "Test module"}};
TL_VERSION_OF(kVersion, TL_FILE_VERSION, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
TL_RESOURCES(nullptr, nullptr, &kVersion);
#endif

TL_EXPORT int TestModuleVersionProbe() { return 1; }
