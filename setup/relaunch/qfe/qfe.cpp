// The system file the shipped update launcher INI brings up to date: a
// module of ours that carries only its file version. mkroot lays the older
// build into the system folder of NT roots; the update program beside the
// launcher replaces it by the newer build (TL_QFE_NEW).
#include "win/exports.h"
#include "windows.h"

#ifdef TL_QFE_NEW
#define TL_QFE_BUILD 2600, 1106
#define TL_QFE_TEXT "5.1.2600.1106"
#else
#define TL_QFE_BUILD 2600, 0
#define TL_QFE_TEXT "5.1.2600.0"
#endif

// The version numbers come from one macro: expanded before they are counted.
#define TL_VERSION_OF(...) TL_VERSION_INFO(__VA_ARGS__)
TL_VERSION_STRINGS(kVerStrings) = {
    {"CompanyName", "Tessaline"},
    {"FileDescription", "USB printing support extension"},
    {"FileVersion", TL_QFE_TEXT},
};
TL_VERSION_OF(kVersion, 5, 1, TL_QFE_BUILD, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
TL_RESOURCES(nullptr, nullptr, &kVersion);
