// The two service tables of the interrupted-rewrite test: the profile's
// services before the rewrite and the table the rewrite writes (the first
// service changed, the second gone, a third new). Rows of the test
// provider, so that a profile holding any whole mix of them logs on.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "win/mapi.h"

namespace rewrite {

struct Service {
  BYTE uid;
  const char* display;
  LONG flags;
};

inline const std::vector<Service> kBefore = {{1, "One", 0}, {2, "Two", 0}};
inline const std::vector<Service> kAfter = {{1, "One, renamed", 0x10000}, {3, "Three", 0}};

// The values of a service row, PR_SERVICE_UID first.
struct Row {
  BYTE uid[16];
  SPropValue v[6];

  explicit Row(const Service& s) {
    memset(uid, s.uid, sizeof uid);
    memset(v, 0, sizeof v);
    v[0].ulPropTag = PR_SERVICE_UID;
    v[0].Value.bin = {16, uid};
    v[1].ulPropTag = PR_SERVICE_NAME;
    v[1].Value.lpszA = const_cast<char*>("MULTI");
    v[2].ulPropTag = PR_DISPLAY_NAME;
    v[2].Value.lpszA = const_cast<char*>(s.display);
    v[3].ulPropTag = PR_SERVICE_DLL_NAME;
    v[3].Value.lpszA = const_cast<char*>("tlmod_abprov.dll");
    v[4].ulPropTag = PR_SERVICE_ENTRY_NAME;
    v[4].Value.lpszA = const_cast<char*>("ABServiceEntry");
    v[5].ulPropTag = PR_RESOURCE_FLAGS;
    v[5].Value.l = s.flags;
  }
  SRow AsRow() { return SRow{0, 6, v}; }
};

}  // namespace rewrite
