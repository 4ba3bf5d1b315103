// ctl3d32: the 3-D control look. The layer has one look, so these only answer.
#pragma once

#include "win/types.h"

extern "C" {
BOOL WINAPI Ctl3dRegister(HINSTANCE hinstApp);
BOOL WINAPI Ctl3dAutoSubclass(HINSTANCE hinstApp);
BOOL WINAPI Ctl3dUnregister(HINSTANCE hinstApp);
}
