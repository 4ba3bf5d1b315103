// Job records into the job start of both builds, loaded by name, over a
// device-object double loaded by the name devlist50.ini gives: fax send
// records whose texts may carry no terminator, and any scan job values. The
// first byte picks the build; the rest fills the record (repeated, so that
// no text ends by chance). The double ends the process when a text is read
// past its field; nothing else may crash or hang. A fax record given while
// the job thread runs is set when its page starts, under the same checks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "windows.h"
#include "zysif.h"

namespace {

struct Build {
  HMODULE module = nullptr;
  PFN_ZysifInitialize Initialize = nullptr;
  PFN_ZysifOpenDevice OpenDevice = nullptr;
  PFN_ZysifCloseDevice CloseDevice = nullptr;
  PFN_ZysifJobStart JobStart = nullptr;
  PFN_ZysifJobEnd JobEnd = nullptr;
  PFN_ZysifJobAbort JobAbort = nullptr;
  PFN_ZysifJobWrite JobWrite = nullptr;

  template <class F>
  void Bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*f) abort();
  }
  explicit Build(const char* name) {
    module = LoadLibraryA(name);
    if (!module) abort();
    Bind(&Initialize, "ZysifInitialize");
    Bind(&OpenDevice, "ZysifOpenDevice");
    Bind(&CloseDevice, "ZysifCloseDevice");
    Bind(&JobStart, "ZysifJobStart");
    Bind(&JobEnd, "ZysifJobEnd");
    Bind(&JobAbort, "ZysifJobAbort");
    Bind(&JobWrite, "ZysifJobWrite");
    if (Initialize() != 0) abort();
  }
};

void WriteDevList() {
  const char text[] =
      "[PortInfo]\r\nUsbScan=USBPort\r\n[FaxIFDevFiles]\r\nUSBPort=jobfuzzdev.DLL\r\n"
      "[ScanIFDevFiles]\r\nUSBPort=jobfuzzdev.DLL\r\n";
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  CreateDirectoryA("C:\\WINDOWS\\system32", nullptr);
  HANDLE f = CreateFileA("C:\\WINDOWS\\system32\\devlist50.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) abort();
  DWORD n = 0;
  WriteFile(f, text, sizeof text - 1, &n, nullptr);
  CloseHandle(f);
}

void Fill(void* record, size_t size, const uint8_t* data, size_t n) {
  auto* out = static_cast<uint8_t*>(record);
  for (size_t i = 0; i < size; ++i) out[i] = n ? data[i % n] : 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool ready = [] {
    setenv("TESSALINE_TIME_SCALE", "100", 0);
    WriteDevList();
    return true;
  }();
  (void)ready;
  static Build fax("faxif.DLL");
  static Build scan("scanif.DLL");
  bool isFax = (data[0] & 1) == 0;
  Build& b = isFax ? fax : scan;
  ZysifHandle h = nullptr;
  if (isFax) {
    if (b.OpenDevice(ZYSIF_CLIENT_FAXTX, "QD250", "USB001", &h) != 0) abort();
    // The heap copy is exactly one record long: a read past it is caught too.
    static const auto numbers = reinterpret_cast<LONG(WINAPI*)(void)>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("jobfuzzdev.DLL"), "JobFuzzNumbersSet")));
    if (!numbers) abort();
    LONG before = numbers();
    auto* job = static_cast<ZYSIF_FAXTX_JOB*>(malloc(sizeof(ZYSIF_FAXTX_JOB)));
    Fill(job, sizeof *job, data + 1, size - 1);
    ZYSIF_SEND_INFO info = {};
    if (b.JobStart(h, job, &info) != 0) abort();
    // Page 0 starts the job thread; the next record waits for page 1.
    BYTE piece[4] = {1, 2, 3, 4};
    DWORD written = 0;
    if (b.JobWrite(h, piece, sizeof piece, &written, MJOB_SEND_PAGE) != 0) abort();
    if (b.JobWrite(h, piece, 0, &written, MJOB_END_PAGE) != 0) abort();
    Fill(job, sizeof *job, data + size / 2, size - size / 2);
    if (b.JobStart(h, job, &info) != 0) abort();
    free(job);
    if (b.JobWrite(h, piece, sizeof piece, &written, MJOB_SEND_PAGE) != 0) abort();
    if (b.JobWrite(h, piece, 0, &written, MJOB_END_DATA) != 0) abort();
    for (int i = 0; numbers() - before < 2; ++i) {
      if (i > 5000) abort();  // the queued record never reached the device object
      Sleep(1);
    }
    b.JobAbort(h);
  } else {
    if (b.OpenDevice(ZYSIF_CLIENT_SCAN, "NS-RK5", "\\\\.\\Usbscan0", &h) != 0) abort();
    auto* job = static_cast<ZYSIF_SCAN_JOB*>(malloc(sizeof(ZYSIF_SCAN_JOB)));
    Fill(job, sizeof *job, data + 1, size - 1);
    DWORD second = 0;
    b.JobStart(h, job, &second);
    free(job);
    b.JobEnd(h);
  }
  if (b.CloseDevice(h) != 0) abort();
  return 0;
}
