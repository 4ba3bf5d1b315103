// The 3-D control look: the layer draws one look, so registering for it
// always succeeds and changes nothing.
#include "win/ctl3d.h"

extern "C" {
BOOL WINAPI Ctl3dRegister(HINSTANCE) { return TRUE; }
BOOL WINAPI Ctl3dAutoSubclass(HINSTANCE) { return TRUE; }
BOOL WINAPI Ctl3dUnregister(HINSTANCE) { return TRUE; }
}
