// The fax build's device object (see faxtx.cpp).
#pragma once

#include <atomic>

#include "mfd_internal.h"

namespace mfd {

class MfdFaxTx : public MfdBase {
 public:
  MfdFaxTx() = default;

  WORD OpenDev(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD devFunction) override;
  WORD CloseDev(WORD flag) override;
  WORD SetParam(WORD id, void* value, DWORD argument) override;
  WORD GetParam(WORD id, DWORD* value, DWORD* unused) override;
  WORD StartPage() override;
  WORD EndPage() override;
  WORD TransferData(PZC ring) override;
  WORD QueryStatus(WORD id, void* buffer, WORD size, WORD* length) override;
  WORD AbortJob() override;

  // The device's own country code, untranslated.
  WORD GetCountryCode(DWORD* code);
  // The device's fax result of the activity as an MFDERR code.
  WORD DetailedFaxError();
  // The settings upload of parameter 1820: the device asked for its settings.
  WORD UploadDeviceSettings();

  // Send memory (partition 5 only).
  DWORD ImageMemoryAlloc(BYTE partition);
  WORD ImageMemoryFree(BYTE partition);
  WORD GetFreeMemSizeFromDevice(BYTE lun, BYTE partition, DWORD* free);

  // The next read of the activity's record goes to the device again.
  void ForgetActivityInfo() { infoCached_.store(false); }
  bool PageStarted() const { return pageStarted_.load(); }
  WORD ActivityId() const { return activityId_.load(); }

 private:
  WORD OpenFaxDevice(const char* port, WORD* deviceType, char* modelName, DWORD* flag);
  WORD CloseFaxDevice(WORD flag);
  void SetAttributeIfChanged(WORD id, const void* data, WORD length);
  void SetFaxTxDeviceStatus(DWORD status);
  void PostFaxEvent(DWORD eventType);
  DWORD Country();
  bool ReadActivityRecord(BYTE* record);
  bool FillCache();
  WORD WaitForSendMemory(DWORD need, DWORD* waited);

  WORD devFunction_ = 0;
  bool sessionHeld_ = false;
  DWORD reserved101_ = 0;
  DWORD resolution_ = 0;
  DWORD pageHeight_ = 0;
  DWORD colorType_ = 0;
  BYTE lastPage_ = 0;
  char dialNumber_[128] = {};
  char connectionId_[30] = {};
  char subAddress_[21] = {};
  char password_[21] = {};
  char startTime_[11] = {};
  WORD usePrefix_ = 0;
  DWORD usageTime_ = 0;
  bool success_ = false;
  std::atomic<WORD> activityId_{0};
  std::atomic<DWORD> sendSize_{0};
  std::atomic<bool> pageStarted_{false};
  std::atomic<bool> infoCached_{false};
  std::atomic<bool> shuttingDown_{false};
};

}  // namespace mfd
