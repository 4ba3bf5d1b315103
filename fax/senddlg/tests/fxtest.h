// What the fax program tests share: test modules placed under the names the
// bindings load, in this root's system folder.
#pragma once

#include <string>

#include "tltest.h"

namespace fxtest {

// Places test module `target` (bin/fxtest/<target>.so) as <system>\<name>.
inline void Plant(const std::string& name, const std::string& target) {
  tltest::LinkRootFile("c/WINDOWS/system32/" + name, std::string(FXT_DIR) + "/" + target + ".so");
}

}  // namespace fxtest
