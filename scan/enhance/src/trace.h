// The library's trace function: the operations hand it their trace texts,
// and it discards them.
#pragma once

namespace imgenh {

inline void Trace(const char*, ...) {}

}  // namespace imgenh
