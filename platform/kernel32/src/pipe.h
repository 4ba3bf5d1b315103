// Anonymous pipes (CreatePipe): each end is a handle of its own; the file
// layer's ReadFile and WriteFile hand their calls here.
#pragma once

#include "internal/handles.h"

namespace tl {

BOOL PipeRead(KObject& end, void* buf, DWORD n, LPDWORD done);
BOOL PipeWrite(KObject& end, const void* buf, DWORD n, LPDWORD done);

}  // namespace tl
