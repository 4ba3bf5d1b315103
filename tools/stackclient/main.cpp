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
//   stackclient status [--scan-port \\.\Usbscan0] [--fax-port USB001]
//       The device's state through the command set: the scanner's state and
//       feeder (scancmd), the fax function's send partition reserved and
//       inquired and its country code (faxcmd).
//
//   stackclient devscan --out FILE.png [--dpi 100] [--mode colour|grey|bw]
//       A page of the device's chart through the scanner build of the device
//       objects (scandev), written as PNG.
//
//   stackclient scan --engine --out FILE.png [--dpi 100] [--mode colour|grey|bw] [--model QD250|QD210]
//       A flatbed page read through the model's scanner engine library
//       (scanlowb or scanlowa) over the device interface, written as PNG.
//
//   stackclient devfax [--pages 2] [--number 5551234]
//       A fax of generated chart pages, coded by the image job library
//       (faximage), sent through the fax device object (faxdev): the
//       activity's result and the pages and bytes sent.
//
//   stackclient fax [--port USB001] [--device QD250] [--pages 1]
//       The same pages sent through the fax build of the device interface
//       (faxif) as the transmit engine sends them: ZysifJobStart before each
//       page, pieces of 4096 bytes, ZysifGetJobStatus until the job ends.
//
//   stackclient scan [--port \\.\Usbscan0] [--device NS-RK5] --out FILE.png
//                    [--dpi 150] [--mode colour|grey|bw] [--unit flatbed|feeder]
//       The model's whole glass or one feeder sheet through the scanner
//       build of the device interface (scanif), written as PNG.
//
//   stackclient events [--device NS-RK5]
//       A scan event client of scanif registered for message 1280 on a
//       hidden window; devsim presses its scan button and the message that
//       arrives is printed.
//
// Exit code: 0 when every step worked, 1 when one failed, 2 for a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devscan.h"
#include "enginescan.h"
#include "faximage.h"
#include "ifroads.h"
#include "mfd.h"
#include "orbex.h"
#include "windows.h"
#include "zysif_client.h"
#include "zysrvc.h"
#include "zytrans.h"

namespace oc {
const char* OrbErrText(WORD code);  // the command core's texts (codes.cpp)
// The command core traces through its caller's hook; stackclient traces
// nothing. Declared as the core declares it, format check included.
void Trace(DWORD, const char*, ...) __attribute__((format(printf, 2, 3)));
void Trace(DWORD, const char*, ...) {}
}  // namespace oc

namespace {

int Usage() {
  fprintf(stderr,
          "usage: stackclient device [--model QD250|QD210]\n"
          "       stackclient status [--scan-port PORT] [--fax-port PORT]\n"
          "       stackclient devscan --out FILE.png [--dpi 100] [--mode colour|grey|bw]\n"
          "       stackclient devfax [--pages N] [--number DIGITS]\n"
          "       stackclient fax [--port PORT] [--device QD250] [--pages N]\n"
          "       stackclient scan [--port PORT] [--device NS-RK5] --out FILE.png [--dpi 150]\n"
          "                        [--mode colour|grey|bw] [--unit flatbed|feeder]\n"
          "       stackclient scan --engine --out FILE.png [--dpi 150] [--mode colour|grey|bw] [--model QD250|QD210]\n"
          "       stackclient events [--device NS-RK5]\n");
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

  // 1 or 0, an int so that a chain of binds joined by & tries every name
  // and reports each one missing.
  template <class F>
  int Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*f) printf("  %s has no function %s (error %u)\n", file, name, static_cast<unsigned>(GetLastError()));
    return *f != nullptr ? 1 : 0;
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
  // Both are loaded, so that each one's failure is reported.
  const bool faxLoaded = fax.Load(), scanLoaded = scan.Load();
  if (!(faxLoaded && scanLoaded)) {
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

// The text of an ORBERR code without its layout: "Invalid handle".
std::string OrbErrWords(WORD code) {
  const char* t = oc::OrbErrText(code);
  if (!t) return "ORBERR " + std::to_string(code);
  std::string s = t;
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(" \n");
  return b == std::string::npos ? s : s.substr(b, e - b + 1);
}

// One build of the command set, bound by name.
struct CommandSet {
  const char* file;
  HMODULE module = nullptr;
  PFN_OrbexInitialize Initialize = nullptr;
  PFN_OrbexShutdown Shutdown = nullptr;
  PFN_OrbexOpen Open = nullptr;
  PFN_OrbexClose Close = nullptr;
  PFN_OrbexGetScannerStatus GetScannerStatus = nullptr;
  PFN_OrbexSetMemoryPartition SetMemoryPartition = nullptr;
  PFN_OrbexInquireMemoryCondition InquireMemoryCondition = nullptr;
  PFN_OrbexGetFaxInfo GetFaxInfo = nullptr;

  // 1 or 0, an int so that a chain of binds joined by & tries every name
  // and reports each one missing.
  template <class F>
  int Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*f) printf("  FAILED: %s has no function %s\n", file, name);
    return *f != nullptr ? 1 : 0;
  }
  bool Load(bool fax) {
    module = LoadLibraryA(file);
    if (!module) {
      printf("  FAILED: cannot load %s (error %u)\n", file, static_cast<unsigned>(GetLastError()));
      return false;
    }
    bool ok = Bind(&Initialize, "OrbexInitialize") & Bind(&Shutdown, "OrbexShutdown") & Bind(&Open, "OrbexOpen") &
              Bind(&Close, "OrbexClose");
    if (fax)
      ok = ok & Bind(&SetMemoryPartition, "OrbexSetMemoryPartition") &
           Bind(&InquireMemoryCondition, "OrbexInquireMemoryCondition") & Bind(&GetFaxInfo, "OrbexGetFaxInfo");
    else
      ok = ok & Bind(&GetScannerStatus, "OrbexGetScannerStatus");
    return ok && Initialize() == 0;
  }
};

// Says whether a command was answered; names it and its ORBERR text if not.
bool Answered(const char* command, WORD rc) {
  if (rc == 0) return true;
  printf("  FAILED: %s answered ORBERR %u (%s)\n", command, rc, OrbErrWords(rc).c_str());
  return false;
}

std::string FeederWords(BYTE bits) {
  static const struct {
    BYTE bit;
    const char* words;
  } kBits[] = {{0x01, "no document"}, {0x02, "paper jam"}, {0x04, "door open"}, {0x08, "document too long"}};
  std::string s;
  for (const auto& b : kBits)
    if (bits & b.bit) s += (s.empty() ? "" : ", ") + std::string(b.words);
  return s.empty() ? "documents ready" : s;
}

bool ScannerStatus(const std::string& port) {
  printf("- scanner function through port %s (scancmd)\n", port.c_str());
  CommandSet scan{"scancmd.DLL"};
  if (!scan.Load(false)) return false;
  ORBEX_HANDLE h = nullptr;
  WORD rc = ORBERR_RUVO;
  // The scanner build names the model by its scanner engine: the QD250's, then the QD210's.
  for (const char* engine : {"NS-RK5", "NS-RD5"}) {
    WORD type = 0;
    DWORD flag = 0;
    char model[ZYTRANS_MODEL_NAME_SIZE];
    snprintf(model, sizeof model, "%s", engine);
    if ((rc = scan.Open(port.c_str(), &type, model, &h, &flag)) == 0) break;
  }
  bool ok = Answered("OrbexOpen", rc);
  if (ok) {
    BYTE state = 0, feeder = 0, unit = 0;
    WORD pages = 0, sheets = 0;
    ok = Answered("OrbexGetScannerStatus", scan.GetScannerStatus(h, &state, &feeder, &pages, &unit, &sheets));
    if (ok) {
      static const char* const kStates[] = {"idle", "scanning", "ejecting"};
      printf("  scanner %s, %u pages scanned, unit %u\n", state < 3 ? kStates[state] : "in an unknown state", pages,
             unit);
      printf("  feeder: %s (bits 0x%02X), %u sheets waiting\n", FeederWords(feeder).c_str(), feeder, sheets);
    }
    scan.Close(h);
  }
  scan.Shutdown();
  return ok;
}

bool FaxStatus(const std::string& port) {
  printf("- fax function through port %s (faxcmd)\n", port.c_str());
  CommandSet fax{"faxcmd.DLL"};
  if (!fax.Load(true)) return false;
  ORBEX_HANDLE h = nullptr;
  WORD type = 0;
  DWORD flag = 0;
  char model[ZYTRANS_MODEL_NAME_SIZE] = "QD250";
  bool ok = Answered("OrbexOpen", fax.Open(port.c_str(), &type, model, &h, &flag));
  if (ok) {
    const DWORD kSendMemory = 0x20000;
    ok = Answered("OrbexSetMemoryPartition", fax.SetMemoryPartition(h, 5, kSendMemory));
    DWORD total = 0, free = 0;
    if (ok) {
      printf("  send partition 5 reserved: %lu bytes\n", static_cast<unsigned long>(kSendMemory));
      ok = Answered("OrbexInquireMemoryCondition",
                    fax.InquireMemoryCondition(h, ORBEX_LUN_FILE, 5, &total, &free, nullptr, 0, 0));
    }
    if (ok) {
      printf("  send partition 5 inquired: %lu bytes, %lu free\n", static_cast<unsigned long>(total),
             static_cast<unsigned long>(free));
      if (total != kSendMemory) {
        printf("  FAILED: the device holds %lu bytes for the partition, not the %lu reserved\n",
               static_cast<unsigned long>(total), static_cast<unsigned long>(kSendMemory));
        ok = false;
      }
    }
    BYTE country = 0;
    if (ok && (ok = Answered("OrbexGetFaxInfo", fax.GetFaxInfo(h, &country))))
      printf("  fax country code: %u\n", country);
    // The send memory goes back to the device.
    if (!Answered("OrbexSetMemoryPartition (release)", fax.SetMemoryPartition(h, 5, 0))) ok = false;
    fax.Close(h);
  }
  fax.Shutdown();
  return ok;
}

// ---- devfax ----

// Binds one export of a module by name; says so when it is missing. 1 or
// 0, an int so that a chain of binds joined by & tries every name.
template <class F>
int BindName(HMODULE m, const char* file, F* f, const char* name) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  if (!*f) printf("  FAILED: %s has no function %s\n", file, name);
  return *f != nullptr ? 1 : 0;
}

// A chart page of 1728 dots by `lines`, 1-bit, 1 = black: a frame, bars
// whose count is the page number, and a chequered strip, so that pages tell
// apart and the coder has runs of every length.
std::vector<BYTE> ChartPage(DWORD width, DWORD lines, int page) {
  const DWORD stride = width / 8;
  std::vector<BYTE> bits(stride * lines, 0);
  auto set = [&](DWORD x, DWORD y) { bits[y * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8)); };
  for (DWORD y = 0; y < lines; ++y)
    for (DWORD x = 0; x < width; ++x) {
      bool frame = x < 16 || x >= width - 16 || y < 16 || y >= lines - 16;
      bool bar = y >= 100 && y < 100 + 60u * page && (y - 100) % 60 < 30 && x >= 200 && x < width - 200;
      bool chequer = y >= lines / 2 && y < lines / 2 + 128 && ((x / 32) + (y / 32)) % 2 == 0;
      bool ramp = y >= lines - 200 && y < lines - 100 && x % (8 + (x / 64)) == 0;
      if (frame || bar || chequer || ramp) set(x, y);
    }
  return bits;
}

struct FaxModules {
  HMODULE image = nullptr, svc = nullptr, dev = nullptr;
  decltype(&CreateIMJob) Create = nullptr;
  decltype(&DeleteIMJob) Delete = nullptr;
  decltype(&OpenIMJob) OpenJob = nullptr;
  decltype(&CloseIMJob) CloseJob = nullptr;
  decltype(&OpenIMPage) OpenPage = nullptr;
  decltype(&CloseIMPage) ClosePage = nullptr;
  decltype(&ReadIMPage) ReadPage = nullptr;
  decltype(&WriteIMPage) WritePage = nullptr;
  PFN_ZySrvcZCCreate RingCreate = nullptr;
  PFN_ZySrvcZCDestroy RingDestroy = nullptr;
  PFN_ZySrvcZCPut RingPut = nullptr;
  PFN_MfdInitialize Initialize = nullptr;
  PFN_MfdShutdown Shutdown = nullptr;
  PFN_MfdOpenDev OpenDev = nullptr;
  PFN_MfdCloseDev CloseDev = nullptr;
  PFN_MfdSetParam SetParam = nullptr;
  PFN_MfdGetParam GetParam = nullptr;
  PFN_MfdStartPage StartPage = nullptr;
  PFN_MfdEndPage EndPage = nullptr;
  PFN_MfdTransferData TransferData = nullptr;
  PFN_MfdQueryStatus QueryStatus = nullptr;

  bool Load() {
    struct {
      HMODULE* m;
      const char* file;
    } files[] = {{&image, "faximage.DLL"}, {&svc, "devsvc.DLL"}, {&dev, "faxdev.DLL"}};
    for (auto& f : files)
      if (!(*f.m = LoadLibraryA(f.file))) {
        printf("  FAILED: cannot load %s (error %u)\n", f.file, static_cast<unsigned>(GetLastError()));
        return false;
      }
    return BindName(image, "faximage.DLL", &Create, "CreateIMJob") &
           BindName(image, "faximage.DLL", &Delete, "DeleteIMJob") &
           BindName(image, "faximage.DLL", &OpenJob, "OpenIMJob") &
           BindName(image, "faximage.DLL", &CloseJob, "CloseIMJob") &
           BindName(image, "faximage.DLL", &OpenPage, "OpenIMPage") &
           BindName(image, "faximage.DLL", &ClosePage, "CloseIMPage") &
           BindName(image, "faximage.DLL", &ReadPage, "ReadIMPage") &
           BindName(image, "faximage.DLL", &WritePage, "WriteIMPage") &
           BindName(svc, "devsvc.DLL", &RingCreate, "ZySrvcZCCreate") &
           BindName(svc, "devsvc.DLL", &RingDestroy, "ZySrvcZCDestroy") &
           BindName(svc, "devsvc.DLL", &RingPut, "ZySrvcZCPut") &
           BindName(dev, "faxdev.DLL", &Initialize, "MfdInitialize") &
           BindName(dev, "faxdev.DLL", &Shutdown, "MfdShutdown") & BindName(dev, "faxdev.DLL", &OpenDev, "MfdOpenDev") &
           BindName(dev, "faxdev.DLL", &CloseDev, "MfdCloseDev") &
           BindName(dev, "faxdev.DLL", &SetParam, "MfdSetParam") &
           BindName(dev, "faxdev.DLL", &GetParam, "MfdGetParam") &
           BindName(dev, "faxdev.DLL", &StartPage, "MfdStartPage") &
           BindName(dev, "faxdev.DLL", &EndPage, "MfdEndPage") &
           BindName(dev, "faxdev.DLL", &TransferData, "MfdTransferData") &
           BindName(dev, "faxdev.DLL", &QueryStatus, "MfdQueryStatus");
  }
};

// The pages written into an image job and read back T.4-coded, each padded
// to an even length (the device takes image data in 16-bit words; a zero
// byte after the page's end is fill).
bool CodePages(FaxModules& m, int pages, DWORD width, DWORD lines, std::vector<std::vector<BYTE>>* coded) {
  CreateDirectoryA("C:\\WINDOWS\\TEMP", nullptr);
  const char* path = "C:\\WINDOWS\\TEMP\\stackclient-devfax.tif";
  m.Delete(path);
  const IMCODEPARAM param = {0, 0, width, lines, 1};
  HIMJOB w = m.OpenJob(path, "w");
  if (!w) {
    printf("  FAILED: the image job %s could not be made (error %u)\n", path, static_cast<unsigned>(GetLastError()));
    return false;
  }
  bool ok = true;
  for (int p = 1; p <= pages && ok; ++p) {
    std::vector<BYTE> bits = ChartPage(width, lines, p);
    ok = m.OpenPage(w, static_cast<DWORD>(p)) == 0 &&
         m.WritePage(w, static_cast<DWORD>(p), bits.data(), static_cast<DWORD>(bits.size()), &param) == 0 &&
         m.ClosePage(w, static_cast<DWORD>(p)) == 0;
  }
  m.CloseJob(w);
  if (!ok) {
    printf("  FAILED: the chart pages could not be written into the image job\n");
    return false;
  }
  HIMJOB r = m.OpenJob(path, "r");
  if (!r) {
    printf("  FAILED: the image job could not be read back\n");
    return false;
  }
  std::vector<BYTE> piece(16384);
  for (int p = 1; p <= pages && ok; ++p) {
    std::vector<BYTE> page;
    ok = m.OpenPage(r, static_cast<DWORD>(p)) == 0;
    for (int i = 0; ok && i < 100000; ++i) {
      DWORD got = 0;
      DWORD rc = m.ReadPage(r, static_cast<DWORD>(p), piece.data(), static_cast<DWORD>(piece.size()), &param, &got);
      if (rc == ERROR_HANDLE_EOF) break;
      if (rc != 0) ok = false;
      page.insert(page.end(), piece.begin(), piece.begin() + got);
    }
    if (page.size() & 1) page.push_back(0);
    if (page.empty()) ok = false;
    coded->push_back(std::move(page));
    m.ClosePage(r, static_cast<DWORD>(p));
  }
  m.CloseJob(r);
  m.Delete(path);
  if (!ok) printf("  FAILED: the image job library did not code the pages\n");
  return ok;
}

std::string MfdWords(WORD code) {
  static const char* const kNames[] = {"MFD_OK",         "TOO_MANY_DEVICES",  "NO_DEVICE",     "UNKNOWN_DEVICE",
                                       "INVALID_HANDLE", "INVALID_PARAMETER", "OUT_OF_MEMORY", "OUT_OF_RESOURCES",
                                       "INTERNAL_FAULT", "DEVICE_ERROR",      "ABORT"};
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "MFDERR " + std::to_string(code);
}

bool FaxAnswered(const char* call, WORD rc) {
  if (rc == 0) return true;
  printf("  FAILED: %s answered %u (%s)\n", call, rc, MfdWords(rc).c_str());
  return false;
}

int DevFax(int pages, const std::string& number) {
  printf("Sending a fax of %d chart page%s through faxdev (machine root %s)\n", pages, pages == 1 ? "" : "s",
         getenv("TESSALINE_ROOT") ? getenv("TESSALINE_ROOT") : "(the default)");
  FaxModules m;
  if (!m.Load()) return 1;
  const DWORD width = 1728, lines = 1143;  // A4 at 8 dots by 3.85 lines per mm
  std::vector<std::vector<BYTE>> coded;
  if (!CodePages(m, pages, width, lines, &coded)) return 1;
  size_t total = 0;
  for (size_t p = 0; p < coded.size(); ++p) {
    printf("  page %zu: %lu x %lu dots, %zu bytes T.4-coded by faximage\n", p + 1, static_cast<unsigned long>(width),
           static_cast<unsigned long>(lines), coded[p].size());
    total += coded[p].size();
  }
  if (!FaxAnswered("MfdInitialize", m.Initialize())) return 1;
  MfdHandle h = nullptr;
  WORD type = 0;
  char model[128] = "QD250";
  DWORD flag = 0;
  bool ok = FaxAnswered("MfdOpenDev", m.OpenDev("USB001", DEVFUNC_FAX_SEND, &h, &type, model, &flag));
  if (ok) {
    m.SetParam(h, ZYARMID_DATA_FMT, nullptr, FAX_COLOR_BW);
    m.SetParam(h, ZYARMID_FAX_RESOLUTION, nullptr, FAX_RES_STANDARD);
    m.SetParam(h, ZYARMID_FAX_PAGE_HEIGHT, nullptr, lines);
    ok = FaxAnswered("MfdSetParam (number)",
                     m.SetParam(h, ZYARMID_FAX_PHONE_NO, const_cast<char*>(number.c_str()), 0)) &&
         FaxAnswered("MfdSetParam (connection id)",
                     m.SetParam(h, ZYARMID_FAX_CONN_ID, const_cast<char*>("Tessaline stackclient"), 0));
    for (size_t p = 0; ok && p < coded.size(); ++p) {
      m.SetParam(h, ZYARMID_FAX_LAST_PAGE, nullptr, p + 1 == coded.size());
      PZC ring = nullptr;
      ok = FaxAnswered("MfdStartPage", m.StartPage(h)) &&
           m.RingCreate(&ring, static_cast<DWORD>(coded[p].size() + 64), nullptr) == 0 &&
           m.RingPut(ring, coded[p].data(), static_cast<DWORD>(coded[p].size()), 1) == 0;
      if (ok) ok = FaxAnswered("MfdTransferData", m.TransferData(h, ring));
      if (ok) ok = FaxAnswered("MfdEndPage", m.EndPage(h));
      if (ring) m.RingDestroy(ring);
      if (ok) printf("  page %zu handed to the device\n", p + 1);
    }
    MfdJobStatus job = {};
    if (ok) {
      // The device sends on; the job ends when its last page has left.
      for (int i = 0; i < 600; ++i) {
        WORD length = 0;
        ok = FaxAnswered("MfdQueryStatus", m.QueryStatus(h, MFD_STATUS_JOB, &job, sizeof job, &length));
        if (!ok || job.JobStatus != MFD_JOB_PENDING) break;
        Sleep(100);
      }
    }
    if (ok) {
      DWORD activity = 0, usage = 0;
      m.GetParam(h, ZYARMID_FAX_ACTIVITY_ID, &activity, nullptr);
      m.GetParam(h, ZYARMID_FAX_USAGE_TIME, &usage, nullptr);
      const char* state = job.JobStatus == MFD_JOB_COMPLETE  ? "sent"
                          : job.JobStatus == MFD_JOB_FAILURE ? "failed"
                                                             : "still sending";
      printf("  activity %lu: %s, result %u (%s), %lu pages taken by the device, %lu s on the line\n",
             static_cast<unsigned long>(activity), state, job.JobError, MfdWords(job.JobError).c_str(),
             static_cast<unsigned long>(job.Reserved), static_cast<unsigned long>(usage));
      if (job.JobStatus != MFD_JOB_COMPLETE || job.Reserved != coded.size()) {
        printf("  FAILED: the device did not take every page\n");
        ok = false;
      }
    }
    if (!FaxAnswered("MfdCloseDev", m.CloseDev(h, 1))) ok = false;
  }
  m.Shutdown();
  if (!ok) {
    printf("The fax was not sent.\n");
    return 1;
  }
  printf("Sent %zu pages, %zu bytes, through faxdev.\n", coded.size(), total);
  return 0;
}

// ---- fax (through faxif) ----
int IfFax(const std::string& port, const std::string& device, int pages) {
  printf("Sending a fax of %d chart page%s through faxif on %s (machine root %s)\n", pages, pages == 1 ? "" : "s",
         port.c_str(), getenv("TESSALINE_ROOT") ? getenv("TESSALINE_ROOT") : "(the default)");
  FaxModules m;
  if (!m.Load()) {
    printf("FAILED: the image job library could not be used\n");
    return 1;
  }
  const DWORD width = 1728, lines = 1143;
  std::vector<std::vector<BYTE>> coded;
  if (!CodePages(m, pages, width, lines, &coded)) {
    printf("FAILED: the pages could not be coded\n");
    return 1;
  }
  ZysifLib zi{"faxif.DLL"};
  if (!zi.Load()) {
    printf("FAILED: the fax build of the device interface could not be used\n");
    return 1;
  }
  ZysifHandle h = nullptr;
  DWORD rc = zi.OpenDevice(ZYSIF_CLIENT_FAXTX, device.c_str(), port.c_str(), &h);
  if (rc != 0) {
    zi.Shutdown();
    printf("FAILED: ZysifOpenDevice(send client, %s, %s) answered error %u\n", device.c_str(), port.c_str(),
           static_cast<unsigned>(rc));
    return 1;
  }
  printf("  opened a send client of %s on %s\n", device.c_str(), port.c_str());
  std::string why;
  size_t bytes = 0;
  DWORD unused = 0;
  for (size_t p = 0; why.empty() && p < coded.size(); ++p) {
    ZYSIF_FAXTX_JOB job = {};
    snprintf(job.FAX_PHONE_NO, sizeof job.FAX_PHONE_NO, "%s", "5551234");
    snprintf(job.FAX_CONN_ID, sizeof job.FAX_CONN_ID, "%s", "Tessaline stackclient");
    job.PAGE_RESOLUTION = FAX_RES_STANDARD;
    job.PAGE_HIGHT_PIXCEL = lines;
    job.DATA_FMT = FAX_COLOR_BW;
    job.FIXEDPAGES = static_cast<DWORD>(coded.size());
    if ((rc = zi.JobStart(h, &job, &unused)) != 0) {
      why = "ZysifJobStart of page " + std::to_string(p + 1) + " answered error " + std::to_string(rc);
      break;
    }
    // Pieces of 4096 bytes: the first of kind 1, then 2, the last ends the
    // page (3) or the job (4); a page of whole pieces ends with an empty one.
    const std::vector<BYTE>& page = coded[p];
    const WORD lastKind = p + 1 == coded.size() ? MJOB_END_DATA : MJOB_END_PAGE;
    size_t at = 0;
    bool ended = false;
    while (why.empty() && !ended) {
      DWORD n = static_cast<DWORD>(std::min<size_t>(4096, page.size() - at));
      ended = n < 4096;
      WORD kind = ended ? lastKind : at == 0 ? MJOB_BUFFER_MADE : MJOB_SEND_PAGE;
      DWORD written = 0;
      BYTE none = 0;
      rc = zi.JobWrite(h, n ? const_cast<BYTE*>(&page[at]) : &none, n, &written, kind);
      if (rc != 0) why = "ZysifJobWrite on page " + std::to_string(p + 1) + " answered error " + std::to_string(rc);
      at += n;
    }
    bytes += page.size();
    if (why.empty())
      printf("  page %zu: %zu bytes T.4-coded by faximage, written in pieces of 4096\n", p + 1, page.size());
  }
  ZYSIF_JOB_STATUS st = {};
  if (why.empty()) {
    // The device sends on; the job ends when its last page has left.
    for (int i = 0; i < 600; ++i) {
      if ((rc = zi.GetJobStatus(h, &st)) != 0) {
        why = "ZysifGetJobStatus answered error " + std::to_string(rc);
        break;
      }
      if (st.JobStatus != MJOBSTAT_RUNNING) break;
      Sleep(100);
    }
    printf("  job status %u (%s), error %u\n", st.JobStatus,
           st.JobStatus == MJOBSTAT_COMPLETE  ? "complete"
           : st.JobStatus == MJOBSTAT_FAILURE ? "failed"
                                              : "still running",
           st.JobError);
    if (why.empty() && (st.JobStatus != MJOBSTAT_COMPLETE || st.JobError != 0))
      why = "the job did not complete without an error";
  }
  zi.JobEnd(h);
  zi.CloseDevice(h);
  zi.Shutdown();
  if (!why.empty()) {
    printf("FAILED: %s\n", why.c_str());
    return 1;
  }
  printf("Sent %zu page%s, %zu bytes, through faxif.\n", coded.size(), coded.size() == 1 ? "" : "s", bytes);
  return 0;
}

int Status(const std::string& scanPort, const std::string& faxPort) {
  printf("Asking the device's state through the command set (machine root %s)\n",
         getenv("TESSALINE_ROOT") ? getenv("TESSALINE_ROOT") : "(the default)");
  bool ok = ScannerStatus(scanPort);
  ok = FaxStatus(faxPort) && ok;
  printf(ok ? "Every command was answered.\n" : "A command was not answered as expected.\n");
  return ok ? 0 : 1;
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
  if (cmd == "status") {
    std::string scanPort = "\\\\.\\Usbscan0", faxPort = "USB001";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--scan-port" && i + 1 < argc)
        scanPort = argv[++i];
      else if (a == "--fax-port" && i + 1 < argc)
        faxPort = argv[++i];
      else
        return Usage();
    }
    return Status(scanPort, faxPort);
  }
  if (cmd == "devfax") {
    int pages = 2;
    std::string number = "5551234";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--pages" && i + 1 < argc && atoi(argv[i + 1]) >= 1 && atoi(argv[i + 1]) <= 20)
        pages = atoi(argv[++i]);
      else if (a == "--number" && i + 1 < argc && *argv[i + 1])
        number = argv[++i];
      else
        return Usage();
    }
    return DevFax(pages, number);
  }
  if (cmd == "fax") {
    int pages = 1;
    std::string port = "USB001", device = "QD250";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--pages" && i + 1 < argc && atoi(argv[i + 1]) >= 1 && atoi(argv[i + 1]) <= 20)
        pages = atoi(argv[++i]);
      else if (a == "--port" && i + 1 < argc && *argv[i + 1])
        port = argv[++i];
      else if (a == "--device" && i + 1 < argc && *argv[i + 1])
        device = argv[++i];
      else
        return Usage();
    }
    return IfFax(port, device, pages);
  }
  if (cmd == "scan") {
    ScanRequest r;
    bool engine = false;
    std::string model = "QD250";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--engine") {  // through the scanner engine library, as the drivers read
        engine = true;
        continue;
      }
      std::string v = i + 1 < argc ? argv[i + 1] : "";
      if (v.empty()) return Usage();
      ++i;
      if (a == "--out") {
        r.out = v;
      } else if (a == "--port") {
        r.port = v;
      } else if (a == "--device") {
        r.device = v;
      } else if (a == "--dpi") {
        char* end = nullptr;
        long dpi = strtol(v.c_str(), &end, 10);
        if (!end || *end || dpi < 50 || dpi > 600) return Usage();
        r.dpi = static_cast<DWORD>(dpi);
      } else if (a == "--mode" && (v == "colour" || v == "grey" || v == "bw")) {
        r.mode = v;
      } else if (a == "--unit" && (v == "flatbed" || v == "feeder")) {
        r.feeder = v == "feeder";
      } else if (a == "--model" && (v == "QD250" || v == "QD210")) {
        model = v;
      } else {
        return Usage();
      }
    }
    if (r.out.empty()) return Usage();
    if (engine) return EngineScan(r.out, r.dpi, r.mode, model);
    return IfScan(r);
  }
  if (cmd == "events" || cmd == "monitor") {
    std::string device = "NS-RK5", port = "\\\\.\\Usbscan0";
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--device" && i + 1 < argc && *argv[i + 1])
        device = argv[++i];
      else if (a == "--port" && i + 1 < argc && *argv[i + 1])
        port = argv[++i];
      else
        return Usage();
    }
    return cmd == "events" ? IfEvents(device, port) : IfMonitor(device, port);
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
