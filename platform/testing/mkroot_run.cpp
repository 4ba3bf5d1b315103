// Lays out this test process's root with mkroot, as the main job does, so
// that tests take the machine's defaults from the one place that has them.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tltest.h"

namespace tltest {

int RunMkroot(const std::string& args, std::string* output) {
  std::string cmd = "'" + Program("mkroot") + "' " + args + " '" + Root() + "' 2>&1";
  std::string out;
  int code = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int st = pclose(p);
    code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  if (output)
    *output = out;
  else if (code != 0)
    fprintf(stderr, "%s", out.c_str());
  return code;
}

}  // namespace tltest
