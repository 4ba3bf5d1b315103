// Any bytes written to the mailslot of a registered fax event client. The
// input is a run of messages, each a length byte (taken modulo 17) and that
// many bytes. Every message of exactly 8 bytes reaches the registered window
// once, in order, as (event type, flags); every other message is dropped or
// refused by the writer. A closing record then proves the reader still runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mfd.h"
#include "windows.h"
#include "zysif.h"

extern "C" DWORD WINAPI ZysifInitialize(void);
extern "C" DWORD WINAPI ZysifOpenDevice(WORD clientType, LPCSTR deviceName, LPCSTR portName, ZysifHandle* handle);
extern "C" DWORD WINAPI ZysifRegisterEventMsg(ZysifHandle handle, HWND window, DWORD message);

namespace {

constexpr UINT kMessage = 1280;
constexpr DWORD kEndType = 0xFEEDF00Du;
constexpr DWORD kEndFlags = 0x5EA1u;
const char kSlot[] = "\\\\.\\mailslot\\FaxEvent\\NS-RK5";

void WriteDevList() {
  const char text[] = "[PortInfo]\r\nUsbScan=USBPort\r\n[FaxIFDevFiles]\r\nUSBPort=faxdev.DLL\r\n";
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  CreateDirectoryA("C:\\WINDOWS\\system32", nullptr);
  HANDLE f = CreateFileA("C:\\WINDOWS\\system32\\devlist50.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) abort();
  DWORD n = 0;
  WriteFile(f, text, sizeof text - 1, &n, nullptr);
  CloseHandle(f);
}

HWND Setup() {
  setenv("TESSALINE_TIME_SCALE", "100", 0);
  WriteDevList();
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MailslotFuzzSink";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "MailslotFuzzSink", "sink", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  if (!window || ZysifInitialize() != 0) abort();
  ZysifHandle h = nullptr;
  if (ZysifOpenDevice(ZYSIF_CLIENT_FAXEVENT, "NS-RK5", "USB001", &h) != 0) abort();
  if (ZysifRegisterEventMsg(h, window, kMessage) != 0) abort();
  return window;
}

void Put(const void* data, DWORD size, std::vector<MailslotEventData>* expected) {
  HANDLE w = CreateFileA(kSlot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (w == INVALID_HANDLE_VALUE) abort();  // the reader's mailslot is gone
  DWORD put = 0;
  BOOL ok = WriteFile(w, data, size, &put, nullptr);
  CloseHandle(w);
  if (size == sizeof(MailslotEventData)) {
    if (!ok || put != size) abort();
    MailslotEventData rec;
    memcpy(&rec, data, sizeof rec);
    expected->push_back(rec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HWND window = Setup();
  std::vector<MailslotEventData> expected;
  for (size_t i = 0; i < size;) {
    size_t n = std::min<size_t>(data[i] % 17, size - i - 1);
    Put(data + i + 1, static_cast<DWORD>(n), &expected);
    i += 1 + n;
  }
  MailslotEventData end = {kEndType, kEndFlags};
  Put(&end, sizeof end, &expected);
  size_t got = 0;
  DWORD start = GetTickCount();
  while (got < expected.size()) {
    if (GetTickCount() - start > 20000) abort();  // the reader stopped posting
    MSG m;
    while (got < expected.size() && PeekMessageA(&m, window, 0, 0, PM_REMOVE)) {
      if (m.message != kMessage) continue;
      const MailslotEventData& want = expected[got++];
      if (m.wParam != want.EventType || static_cast<DWORD>(m.lParam) != want.Flags) abort();
    }
    if (got < expected.size()) Sleep(1);
  }
  return 0;
}
