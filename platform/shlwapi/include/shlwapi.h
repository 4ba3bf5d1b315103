// shlwapi of the layer: path helpers.
#pragma once

#include "win/types.h"

extern "C" {
// FALSE for a path that names its root: "\...", "X:..." or "\\server\...";
// TRUE for every other text, the empty one included.
BOOL WINAPI PathIsRelativeA(LPCSTR pszPath);
}

#define PathIsRelative PathIsRelativeA
