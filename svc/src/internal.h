// Helpers shared by the services' sources.
#pragma once

#include "win/types.h"

namespace zysrvc {

// Waits on h: 0 when signalled or abandoned, 10 on time-out, 6 otherwise.
WORD WaitStatus(HANDLE h, DWORD timeout);

// Closes h: 0, or 7 when the close fails.
WORD CloseStatus(HANDLE h);

}  // namespace zysrvc
