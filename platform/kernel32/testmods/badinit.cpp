// A module whose entry point refuses to attach.
#include "win/exports.h"
#include "windows.h"

namespace {
BOOL WINAPI BadMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
}  // namespace

TL_EXPORT int WINAPI BadInitValue(void) { return 1; }

TL_DLL_ENTRY(BadMain);
