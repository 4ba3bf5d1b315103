// A module that uses tlmod_sample: GetProcAddress on it must answer only its
// own exports, not those of the module it depends on.
#include "windows.h"

extern "C" int WINAPI SampleAdd(int a, int b);

TL_EXPORT int WINAPI OtherCall(int x) { return SampleAdd(x, 1); }
