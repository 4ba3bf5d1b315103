// A module that loads but is no COM server: it lacks DllGetClassObject.
#include "win/types.h"

TL_EXPORT int WINAPI NotAServer(void) { return 1; }
