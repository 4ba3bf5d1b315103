// The clients of the fax build.
#include <new>

#include "client.h"

namespace zysif {

Client* CreateClient(WORD clientType) {
  switch (clientType) {
    case ZYSIF_CLIENT_FAXTX:
    case ZYSIF_CLIENT_FAXMNGMT:
    case ZYSIF_CLIENT_FAXEVENT:
      // Served by the base until the fax clients land: their open answers 120.
      return new (std::nothrow) Client();
    default:
      return nullptr;
  }
}

}  // namespace zysif
