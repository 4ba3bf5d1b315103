// devsim: serves one simulated device under the machine root (TESSALINE_ROOT)
// until it is told to stop (SIGINT, SIGTERM) or is unplugged remotely.
//   devsim [--model QD210|QD250] [--serial TEXT] [--scan-index N] [--exit-with-parent]
//          [--script FILE] [--log FILE] [--scan-image PNG] [--print-capture FILE] [--WORD VALUE ...]
// Each --WORD VALUE is the device-script line "WORD VALUE" (--feeder-sheets 2,
// --fax-country 30, --scan-speed max, --fax-remote "lose-line 2", ...). The
// fax pages the line takes go to <root>/.devsim/fax (--fax-out DIR), one
// line printed for each; --fax-decode off keeps them undecoded. Each print
// job's pages go to <root>/.devsim/print/<serial>/job-NNNN (--print-out DIR:
// DIR/<serial>/job-NNNN).
//   devsim --decode-print STREAM --out DIR
// decodes a captured print stream into DIR as the print engine stores a job.
//   devsim --send LINE [--serial S]
// runs one script line on the devsim that serves the root (or the device of
// that serial) and exits 0 when the device took it.
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"
#include "devsim/print_stream.h"
#include "usbio/published.h"
#include "windows.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  fprintf(stderr,
          "usage: devsim [--model QD210|QD250] [--serial TEXT] [--scan-index N] [--exit-with-parent]\n"
          "              [--script FILE] [--log FILE] [--scan-image PNG] [--print-capture FILE] [--WORD VALUE ...]\n"
          "              [--print-out DIR]\n"
          "       devsim --decode-print STREAM --out DIR\n"
          "       devsim --send LINE [--serial S]\n");
  return 2;
}

// The device that serves the root, or the one of the serial.
int Send(const std::string& line, const std::string& serial) {
  for (const usbio::PublishedDevice& d : usbio::ListPublishedDevices()) {
    if (!serial.empty() && d.serial != serial) continue;
    for (const usbio::PublishedInterface& i : d.interfaces) {
      if (devsim::RemoteScript(i.devicePath, line)) return 0;
    }
    fprintf(stderr, "devsim: the device %s did not take \"%s\"\n", d.serial.c_str(), line.c_str());
    return 1;
  }
  fprintf(stderr, "devsim: no device serves this root\n");
  return 1;
}

// Decodes a stream file as one print job; 0 when it could be read and stored.
int DecodePrint(const std::string& stream, const std::string& folder) {
  std::ifstream in(stream, std::ios::binary);
  if (!in) {
    fprintf(stderr, "devsim: cannot read the print stream %s\n", stream.c_str());
    return 2;
  }
  devsim::PrintStream job;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    job.Feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(in.gcount()));
  job.End();
  std::string error;
  if (!job.Store(folder, &error)) {
    fprintf(stderr, "devsim: %s\n", error.c_str());
    return 2;
  }
  printf("%d of %zu pages stored in %s\n", job.WholePages(), job.Pages().size(), folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TlActAsSystem();  // a service: changes the machine with the system's rights
  devsim::Options opt;
  bool withParent = false;
  std::string send, script, log, image, capture, decode, out;
  std::vector<std::string> lines;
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
    else if (a == "--send")
      send = v;
    else if (a == "--script")
      script = v;
    else if (a == "--log")
      log = v;
    else if (a == "--scan-image")
      image = v;
    else if (a == "--print-capture")
      capture = v;
    else if (a == "--print-out")
      opt.printOut = v;
    else if (a == "--decode-print")
      decode = v;
    else if (a == "--out")
      out = v;
    else if (a.size() > 2 && a.compare(0, 2, "--") == 0)
      lines.push_back(a.substr(2) + " " + v);
    else
      return Usage();
  }
  if (!decode.empty() || !out.empty()) return !decode.empty() && !out.empty() ? DecodePrint(decode, out) : Usage();
  if (!send.empty()) return lines.empty() && script.empty() ? Send(send, opt.serial) : Usage();
  // The program tells of every fax page it receives.
  std::string text = "fax-report on\n";
  if (!script.empty()) {
    std::ifstream in(script, std::ios::binary);
    if (!in) {
      fprintf(stderr, "devsim: cannot read the script %s\n", script.c_str());
      return 2;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text += all.str();
  }
  for (const std::string& l : lines) text += "\n" + l;
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A test that starts devsim may die without stopping it.
  pid_t parent = getppid();
  if (withParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) return 1;
  devsim::Device dev(opt);
  std::string error;
  if (!dev.RunScript(text, &error)) {
    fprintf(stderr, "devsim: %s\n", error.c_str());
    return 2;
  }
  if (!log.empty()) dev.SetCommandLog(log);
  if (!capture.empty()) dev.SetPrintCapture(capture);
  if (!image.empty()) {
    devsim::ScanImage page;
    if (!devsim::LoadScanImage(image, &page, &error)) {
      fprintf(stderr, "devsim: %s\n", error.c_str());
      return 2;
    }
    dev.SetScanImage(page);
  }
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
