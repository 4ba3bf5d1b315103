// stackclient: a small client of the device stack. It loads the stack's
// modules by name through the layer (LoadLibrary, GetProcAddress), as the
// stack's own callers do, on the machine root named by TESSALINE_ROOT, and
// says in plain words what it found. Each subcommand walks one road:
//
//   stackclient device [--model QD250|QD210]
//       The device found through the transport: its enumeration on USB, its
//       device ID, and its scanner and fax functions opened both through the
//       direct USB port and through the port monitor's spooler ports.
//
//   stackclient devscan --out FILE.png [--dpi 100] [--mode colour|grey|bw]
//       A page of the device's chart through the scanner build of the device
//       objects (scandev), written as PNG.
//
// Exit code: 0 when every step worked, 1 when one failed, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devscan.h"
#include "windows.h"
#include "zytrans.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: stackclient device [--model QD250|QD210]\n"
          "       stackclient devscan --out FILE.png [--dpi 100] [--mode colour|grey|bw]\n");
  return 2;
}

// One build of the transport, bound by name.
struct Transport {
  const char* file;
  const char* build;
  HMODULE module = nullptr;
  PFN_ZyTransInitialize Initialize = nullptr;
  PFN_ZyTransShutdown Shutdown = nullptr;
  PFN_ZyTransOpenPort OpenPort = nullptr;
  PFN_ZyTransClosePort ClosePort = nullptr;
  PFN_ZyTransGetDeviceId GetDeviceId = nullptr;

  template <class F>
  bool Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*f) printf("  %s has no function %s (error %u)\n", file, name, static_cast<unsigned>(GetLastError()));
    return *f != nullptr;
  }

  bool Load() {
    module = LoadLibraryA(file);
    if (!module) {
      printf("  cannot load %s (error %u)\n", file, static_cast<unsigned>(GetLastError()));
      return false;
    }
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    bool ok = Bind(&Initialize, "ZyTransInitialize") & Bind(&Shutdown, "ZyTransShutdown") &
              Bind(&OpenPort, "ZyTransOpenPort") & Bind(&ClosePort, "ZyTransClosePort") &
              Bind(&GetDeviceId, "ZyTransGetDeviceId");
    if (ok) printf("  loaded the %s of the transport, %s, from %s\n", build, file, path);
    return ok;
  }
  // Loaded until the program ends, after ZyTransShutdown: the transport's
  // globals keep memory that unloading it would not free.
};

// The device ID as text: the big-endian length that leads it (and counts
// itself) bounds it, and anything not printable shows as '.'.
std::string DeviceIdText(const BYTE* id, DWORD count) {
  DWORD begin = 0, end = count;
  if (count >= 2) {
    DWORD length = static_cast<DWORD>((id[0] << 8) | id[1]);
    if (length >= 2 && length <= count) begin = 2, end = length;
  }
  std::string text;
  for (DWORD i = begin; i < end; ++i) text.push_back(id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '.');
  return text;
}

struct Road {
  Transport* transport;
  std::string port;   // the port name given to ZyTransOpenPort
  std::string model;  // the model name given with it
  std::string what;   // the road in words
  std::string cls;    // the function the road ends at, as its device ID names it: "SCANNER", "FAX"
};

// Opens one road's port, reads the device ID through it and closes it.
bool Walk(const Road& r, const std::string& expectModel) {
  printf("- %s\n", r.what.c_str());
  WORD type = 0;
  char model[ZYTRANS_MODEL_NAME_SIZE];
  snprintf(model, sizeof model, "%s", r.model.c_str());
  ZYTRANS_HANDLE h = nullptr;
  DWORD flag = 0;
  WORD rc = r.transport->OpenPort(r.port.c_str(), 0, &type, model, &h, &flag);
  if (rc != 0) {
    printf("  FAILED: the %s could not open port \"%s\" for a %s (transport error %u)\n", r.transport->build,
           r.port.c_str(), r.model.c_str(), rc);
    return false;
  }
  printf("  opened port \"%s\": a %s, device type %u\n", r.port.c_str(), model, type);
  BYTE id[512] = {};
  DWORD count = 0;
  rc = r.transport->GetDeviceId(h, id, sizeof id, &count);
  bool ok = rc == 0 && count <= sizeof id;
  if (ok) {
    std::string text = DeviceIdText(id, count);
    printf("  device ID: %s\n", text.c_str());
    // Each function answers a device ID of its own: "MDL:QD250;CLS:SCANNER;",
    // "MDL:QD250 FAX;CLS:FAX;".
    bool model = text.find("MDL:" + expectModel + ";") != std::string::npos ||
                 text.find("MDL:" + expectModel + " ") != std::string::npos;
    if (!model || text.find("CLS:" + r.cls + ";") == std::string::npos) {
      printf("  FAILED: this is not the %s function of a %s\n", r.cls.c_str(), expectModel.c_str());
      ok = false;
    } else {
      printf("  reached the %s's %s function\n", expectModel.c_str(), r.cls == "FAX" ? "fax" : "scanner");
    }
  } else {
    printf("  FAILED: no device ID through port \"%s\" (transport error %u)\n", r.port.c_str(), rc);
  }
  rc = r.transport->ClosePort(h);
  if (rc != 0) {
    printf("  FAILED: closing port \"%s\" answered %u\n", r.port.c_str(), rc);
    ok = false;
  }
  return ok;
}

int Device(const std::string& modelName) {
  const bool qd250 = modelName == "QD250";
  printf("Looking for a %s through the device stack (machine root %s)\n", modelName.c_str(),
         getenv("TESSALINE_ROOT") ? getenv("TESSALINE_ROOT") : "(the default)");
  Transport fax{"faxtrans.DLL", "fax build"}, scan{"scantrans.DLL", "scanner build"};
  if (!(fax.Load() & scan.Load())) {
    printf("Could not load the transport: nothing more to try.\n");
    return 1;
  }
  for (Transport* t : {&fax, &scan})
    if (WORD rc = t->Initialize(); rc != 0) {
      printf("FAILED: %s did not initialise (transport error %u)\n", t->file, rc);
      return 1;
    }

  // The scanner build names its model by the scanner engine.
  const char* engine = qd250 ? "NS-RK5" : "NS-RD5";
  std::vector<Road> roads;
  if (qd250)
    roads.push_back({&fax, "USB001", "QD250",
                     "fax function (MI_03) over the direct USB port: the fax build enumerates the USB devices and "
                     "opens the fax function it finds",
                     "FAX"});
  roads.push_back({&scan, "\\\\.\\Usbscan0", engine,
                   "scanner function (MI_01) over the direct USB port \\\\.\\Usbscan0 (scanner build)", "SCANNER"});
  const std::string scanPort = "NET_" + modelName + "_SCAN", faxPort = "NET_" + modelName + "_FAX";
  roads.push_back({&scan, scanPort, modelName,
                   "scanner function (MI_01) through the port monitor's spooler port " + scanPort + " (scanner build)",
                   "SCANNER"});
  if (qd250)
    roads.push_back({&fax, faxPort, "QD250",
                     "fax function (MI_03) through the port monitor's spooler port " + faxPort + " (fax build)",
                     "FAX"});
  int failed = 0;
  for (const Road& r : roads)
    if (!Walk(r, modelName)) ++failed;
  for (Transport* t : {&fax, &scan}) t->Shutdown();

  if (!qd250) printf("(a QD210 has no fax function)\n");
  if (failed) {
    printf("The %s was not found on %d of %zu roads.\n", modelName.c_str(), failed, roads.size());
    return 1;
  }
  printf("Found the %s through the whole stack on all %zu roads.\n", modelName.c_str(), roads.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "device") {
    std::string model = "QD250";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--model" && i + 1 < argc &&
          (std::string(argv[i + 1]) == "QD250" || std::string(argv[i + 1]) == "QD210"))
        model = argv[++i];
      else
        return Usage();
    }
    return Device(model);
  }
  if (cmd == "devscan") {
    std::string out, mode = "colour";
    long dpi = 100;
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--out" && i + 1 < argc) {
        out = argv[++i];
      } else if (a == "--dpi" && i + 1 < argc) {
        char* end = nullptr;
        dpi = strtol(argv[++i], &end, 10);
        if (!end || *end || dpi < 50 || dpi > 600) return Usage();
      } else if (a == "--mode" && i + 1 < argc) {
        mode = argv[++i];
        if (mode != "colour" && mode != "grey" && mode != "bw") return Usage();
      } else {
        return Usage();
      }
    }
    if (out.empty()) return Usage();
    return DevScan(out, static_cast<DWORD>(dpi), mode);
  }
  return Usage();
}
