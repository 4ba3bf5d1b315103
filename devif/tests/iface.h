// One build of the device interface loaded by name, its functions bound by
// name and checked against their ordinals.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"
#include "zysif.h"

namespace devif_test {

struct Iface {
  HMODULE module = nullptr;
  bool fax = false;
  PFN_ZysifInitialize Initialize;
  PFN_ZysifShutdown Shutdown;
  PFN_ZysifOpenDevice OpenDevice;
  PFN_ZysifCloseDevice CloseDevice;
  PFN_ZysifGetDeviceData GetDeviceData;
  PFN_ZysifSetDeviceData SetDeviceData;
  PFN_ZysifUpLoadDevice UpLoadDevice;
  PFN_ZysifDownLoadDevice DownLoadDevice;
  PFN_ZysifJobStart JobStart;
  PFN_ZysifJobEnd JobEnd;
  PFN_ZysifJobWrite JobWrite;
  PFN_ZysifJobRead JobRead;
  PFN_ZysifJobAbort JobAbort;
  PFN_ZysifGetJobStatus GetJobStatus;
  PFN_ZysifRegisterEventMsg RegisterEventMsg;
  PFN_ZysifUnregisterEvent UnregisterEvent;
  PFN_ZysifGetFaxLogInfo GetFaxLogInfo;

  template <class F>
  void Bind(F* f, const char* name, WORD faxOrdinal, WORD scanOrdinal) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*f, nullptr) << name;
    WORD ordinal = fax ? faxOrdinal : scanOrdinal;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))), reinterpret_cast<void*>(*f))
        << name << " by ordinal " << ordinal;
  }

  void Load(const char* name) {
    fax = std::string(name).rfind("faxif", 0) == 0;
    module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << name << " " << GetLastError();
    Bind(&Initialize, "ZysifInitialize", 110, 14);
    Bind(&Shutdown, "ZysifShutdown", 120, 23);
    Bind(&OpenDevice, "ZysifOpenDevice", 130, 20);
    Bind(&CloseDevice, "ZysifCloseDevice", 140, 9);
    Bind(&GetDeviceData, "ZysifGetDeviceData", 150, 11);
    Bind(&SetDeviceData, "ZysifSetDeviceData", 160, 22);
    Bind(&UpLoadDevice, "ZysifUpLoadDevice", 170, 25);
    Bind(&DownLoadDevice, "ZysifDownLoadDevice", 180, 10);
    Bind(&JobStart, "ZysifJobStart", 190, 18);
    Bind(&JobEnd, "ZysifJobEnd", 200, 16);
    Bind(&JobWrite, "ZysifJobWrite", 210, 19);
    Bind(&JobRead, "ZysifJobRead", 220, 17);
    Bind(&JobAbort, "ZysifJobAbort", 230, 15);
    Bind(&GetJobStatus, "ZysifGetJobStatus", 240, 13);
    Bind(&RegisterEventMsg, "ZysifRegisterEventMsg", 250, 21);
    Bind(&UnregisterEvent, "ZysifUnregisterEvent", 260, 24);
    Bind(&GetFaxLogInfo, "ZysifGetFaxLogInfo", 270, 12);
  }
  void Unload() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }
};

inline const char kScanPort[] = "\\\\.\\Usbscan0";

// How long (scaled) a test waits for a child of this program: one under a
// sanitizer on a loaded machine may take many seconds to start. Only a
// child that hangs reaches it.
constexpr DWORD kChildLimit = 3000000;

// The scaled clock of these tests (set before main, as devsim's device
// opens need): a tenth, or a third under ThreadSanitizer, whose slower
// threads would otherwise outlast the device objects' and the transport's
// scaled waits for devsim's replies and fail a page's set-up as a device
// error.
#if defined(TLTEST_TSAN)
inline const char kTimeScaleText[] = "3";
#else
inline const char kTimeScaleText[] = "10";
#endif

}  // namespace devif_test
