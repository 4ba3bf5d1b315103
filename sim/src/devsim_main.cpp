// devsim: serves one simulated device under the machine root (TESSALINE_ROOT)
// until it is told to stop (SIGINT, SIGTERM) or is unplugged remotely.
//   devsim [--model QD210|QD250] [--serial TEXT] [--scan-index N] [--exit-with-parent]
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "devsim/devsim.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  fprintf(stderr, "usage: devsim [--model QD210|QD250] [--serial TEXT] [--scan-index N] [--exit-with-parent]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devsim::Options opt;
  bool withParent = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--exit-with-parent") {
      withParent = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--model" && (v == "QD250" || v == "QD210"))
      opt.model = v == "QD250" ? devsim::Model::QD250 : devsim::Model::QD210;
    else if (a == "--serial")
      opt.serial = v;
    else if (a == "--scan-index" && !v.empty() && v.size() < 4 &&
             v.find_first_not_of("0123456789") == std::string::npos)
      opt.scanIndex = std::stoi(v);
    else
      return Usage();
  }
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A test that starts devsim may die without stopping it.
  pid_t parent = getppid();
  if (withParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) return 1;
  devsim::Device dev(opt);
  if (!dev.Plug()) {
    fprintf(stderr, "devsim: cannot publish the device (bad serial, or the same serial is served already)\n");
    return 1;
  }
  printf("devsim: %s %s plugged\n  printer %s\n  scanner %s (%s)\n  fax     %s\n", dev.ModelName().c_str(),
         dev.Serial().c_str(), dev.DevicePath(devsim::kPrinter).c_str(), dev.DevicePath(devsim::kScanner).c_str(),
         dev.ScannerAlias().c_str(), dev.HasInterface(devsim::kFax) ? dev.DevicePath(devsim::kFax).c_str() : "(none)");
  fflush(stdout);
  timespec tick = {0, 50 * 1000 * 1000};
  while (!g_stop && dev.Plugged()) nanosleep(&tick, nullptr);
  dev.Unplug();
  printf("devsim: unplugged\n");
  return 0;
}
