// The scanner device object of the scanner build.
#pragma once

#include "mfd_internal.h"

namespace mfd {

// The waits and the read block of a transfer, from devlist50.ini in the
// system folder.
struct ScanSettings {
  DWORD detailedScanMs = 0, scannerUnitMs = 0, scanningWindowMs = 0, requestImageMs = 0;
  WORD block = 0xC000;
};
ScanSettings ReadScanSettings();

struct ScanWindowValues {
  DWORD xres = 0, yres = 0, left = 0, top = 0, width = 0, height = 0;
  DWORD colorType = 0, halftone = 0, brightness = 0, contrast = 0;
};
// The 56-byte scanning-window block: the command block's 10 bytes (left to
// the command set) and the 46-byte parameter list.
void FillScanningWindow(BYTE* block, const ScanWindowValues& values);

class MfdScan : public MfdBase {
 public:
  WORD OpenDev(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD devFunction) override;
  WORD CloseDev(WORD closeArgument) override;
  WORD SetParam(WORD id, void* value, DWORD reserved) override;
  WORD GetParam(WORD id, DWORD* value1, DWORD* value2) override;
  WORD StartPage() override;
  WORD EndPage() override;
  WORD TransferData(PZC ring) override;
  WORD QueryStatus(WORD id, void* buffer, WORD size, WORD* length) override;
  WORD AbortJob() override;
  WORD EventFunc(WORD function, MFD_EVENT_CALLBACK callback, void* context) override;

  bool OnScanJobPath() const { return scanJob_; }

 private:
  std::atomic<DWORD> xres_{0}, yres_{0}, width_{0}, height_{0}, colorType_{0}, brightness_{0}, halftone_{0};
  std::atomic<DWORD> unitType_{SCAN_UNIT_FLATBED}, contrast_{0}, left_{0}, top_{0};
  std::atomic<bool> abort_{false};
  // A transfer has been started (and not yet stopped by an abort). Kept apart
  // from the status word, whose bit 0 the serialiser reads as "off line".
  std::atomic<bool> transferStarted_{false};
  // The page of the last transfer reached the end of its data and left the
  // scanner: on the flatbed, which has no feeder status of its own to tell
  // it, the job status then reports the job complete.
  std::atomic<bool> pageDone_{false};
  bool scanJob_ = false;
};

}  // namespace mfd
