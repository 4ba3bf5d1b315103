// The fax build's device objects: a send client (device function 4) and a
// device management client (6). The fax device object itself is built on the
// core here; until it stands, an open answers MFDERR_OUT_OF_MEMORY.
#include "mfd_internal.h"

namespace mfd {

bool BuildServes(WORD devFunction) { return devFunction == DEVFUNC_FAX_SEND || devFunction == DEVFUNC_FAX_MANAGE; }

MfdBase* CreateDeviceObject(WORD) { return nullptr; }

}  // namespace mfd
