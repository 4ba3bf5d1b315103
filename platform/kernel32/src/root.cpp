#include "internal/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tl {

bool MakeHostDirs(const std::string& path) {
  if (path.empty()) return false;
  // Mostly the folder is there already: one look instead of a mkdir for
  // each folder on the way down from "/".
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    pos = next;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Both paths are kept for the life of the process, never destroyed: a
// thread still running while the process exits reads them after the static
// objects are gone.
const std::string& RootDir() {
  static const std::string* root = new std::string([] {
    std::string r;
    if (const char* env = getenv("TESSALINE_ROOT"); env && *env) {
      r = env;
    } else if (const char* home = getenv("HOME"); home && *home) {
      r = std::string(home) + "/.tessaline/root";
    } else {
      r = "/tmp/tessaline-root";
    }
    MakeHostDirs(r);
    char buf[PATH_MAX];
    if (realpath(r.c_str(), buf)) r = buf;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }());
  return *root;
}

const std::string& StateDir() {
  static const std::string* dir = new std::string([] {
    std::string d = RootDir() + "/.tessaline";
    MakeHostDirs(d);
    return d;
  }());
  return *dir;
}

}  // namespace tl
