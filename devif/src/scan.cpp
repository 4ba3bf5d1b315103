// The scan client: one page per job, read by the device object into a ring
// that the engine empties through JobRead.
#include <new>
#include <utility>

#include "client.h"
#include "devif_internal.h"
#include "zysrvc.h"

namespace zysif {
namespace {

constexpr DWORD kRingSize = 2560000;
constexpr DWORD kThreadWait = 10000;
constexpr DWORD kIdleSleep = 250;

class ZysifScan : public Client {
 public:
  ~ZysifScan() override {
    FreeSpareRing();
    Release();
  }

  DWORD OpenDevice(LPCSTR deviceName, LPCSTR portName, WORD) override {
    if (!deviceName || !portName) return ERROR_INVALID_PARAMETER;
    CopyText(portName_, sizeof portName_, portName);
    CopyText(deviceName_, sizeof deviceName_, deviceName);
    WORD type = 0;
    DWORD flag = 0;
    char model[kNameSize];
    CopyText(model, sizeof model, deviceName_);
    WORD r = g_mfd.OpenDev(portName_, ZYSIF_CLIENT_SCAN, &handle_, &type, model, &flag);
    if (r != 0) {
      Trace("ZysifScan::OpenDevice..ERROR(%d).\n", r);
      handle_ = nullptr;
      if (TestModeFilePresent()) {
        testMode_ = true;
        return 0;
      }
      return MapError(r);
    }
    deviceType_ = type;
    closing_.store(false);
    g_scanDeviceType.store(type);
    jobStarted_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    jobDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!jobStarted_ || !jobDone_) {
      g_mfd.CloseDev(handle_, 0);
      handle_ = nullptr;
      return ERROR_OUTOFMEMORY;
    }
    return 0;
  }

  DWORD CloseDevice(WORD lastUser) override {
    if (testMode_) return 0;
    closing_.store(true);
    EndThread();
    DestroyRing();
    FreeSpareRing();
    CloseJobObject();
    WORD r = handle_ ? g_mfd.CloseDev(handle_, lastUser) : 0;
    handle_ = nullptr;
    Release();
    return MapError(r);
  }

  DWORD GetDeviceData(WORD id, BYTE, DWORD size, LPVOID buffer) override {
    if (!buffer) return ERROR_INVALID_PARAMETER;
    if (testMode_) return 0;
    MfdHandle h = g_jobIdle.load() || !jobHandle_ ? handle_ : jobHandle_;
    // The device object writes a whole value; the caller gets what fits.
    DWORD scratch[64] = {};
    WORD r = g_mfd.GetParam(h, id, scratch, nullptr);
    if (r != 0) return MapError(r);
    memcpy(buffer, scratch, size < sizeof scratch ? size : sizeof scratch);
    return 0;
  }

  DWORD JobStart(LPVOID job, LPVOID second) override {
    if (!job || !second) return ERROR_INVALID_PARAMETER;
    if (testMode_) return ERROR_NOT_CONNECTED;
    // A job still running is ended before the next one starts.
    if (thread_) JobEnd();
    lastResult_.store(0);
    failure_.store(0);
    if (g_wiaProcess.load()) {
      if (!jobHandle_) {
        Trace("ZysifScan::OpenDevice ------ WIA --------.\n");
        WORD type = 0;
        DWORD flag = 0;
        char model[kNameSize];
        CopyText(model, sizeof model, deviceName_);
        WORD r = g_mfd.OpenDev(portName_, DEVFUNC_SCAN_JOB, &jobHandle_, &type, model, &flag);
        if (r != 0) {
          jobHandle_ = nullptr;
          lastResult_.store(r);
          return MapError(r);
        }
      }
    } else {
      jobHandle_ = handle_;
    }
    memcpy(&job_, job, sizeof job_);
    const std::pair<WORD, DWORD*> params[] = {
        {ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, &job_.ResolutionH},
        {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, &job_.ResolutionV},
        {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, &job_.PixelWidth},
        {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, &job_.PixelHeight},
        {ZYARMID_SCAN_INITIAL_X, &job_.InitialX},
        {ZYARMID_SCAN_INITIAL_Y, &job_.InitialY},
        {ZYARMID_DATA_FMT, &job_.DataFormat},
        {ZYARMID_DEVSCAN_AUTO_ADJUST, &job_.AutoAdjust},
        {ZYARMID_DEVSCAN_BRIGHTNESS, &job_.Brightness},
        {ZYARMID_SCAN_CONTRAST, &job_.Contrast},
        {ZYARMID_SCAN_UNIT_TYPE, &job_.ScanUnitType},
    };
    for (auto [id, value] : params) {
      WORD r = g_mfd.SetParam(jobHandle_, id, value, 0);
      if (r != 0) {
        lastResult_.store(r);
        return MapError(r);
      }
    }
    // The ring of the last job serves again, emptied: a fresh one would
    // cost the page a first touch of each of its pages.
    if (spare_) {
      ring_ = spare_;
      spare_ = nullptr;
      if (ZySrvcZCReset(ring_) != 0) DestroyRing();
    }
    if (!ring_ && (ZySrvcZCCreate(&ring_, kRingSize, nullptr) != 0 || !ring_)) {
      ring_ = nullptr;
      Trace("ZysScan..ZysUtilZCCreate..ERROR.\n");
      return ERROR_OUTOFMEMORY;
    }
    jobStatus_.store(0);
    jobError_.store(0);
    pageState_.store(MJOB_BUFFER_MADE);
    ResetEvent(jobStarted_);
    ResetEvent(jobDone_);
    running_.store(true);
    thread_ = CreateThread(nullptr, 0, &ZysifScan::ScanJobProc, this, 0, nullptr);
    if (!thread_) {
      running_.store(false);
      DestroyRing();
      Trace("ZysScan..ThreadCreate failed!.\n");
      return ERROR_INTERNAL_ERROR;
    }
    WaitForSingleObject(jobStarted_, kThreadWait);
    g_jobIdle.store(false);
    Trace("ZysScan..JobStart EXIT!.\n");
    return 0;
  }

  DWORD JobEnd() override {
    EndThread();
    KeepRing();
    pageState_.store(0);
    g_jobIdle.store(true);
    return 0;
  }

  DWORD JobRead(LPVOID buffer, DWORD length, LPDWORD count, LPWORD state) override {
    if (!buffer && length > 0) return ERROR_INVALID_PARAMETER;
    return Read(length, count, state, [buffer](const BYTE* data, DWORD n) { memcpy(buffer, data, n); });
  }

  DWORD JobReadTo(DWORD length, PFN_ZysifJobSink sink, LPVOID context, LPDWORD count, LPWORD state) override {
    if (!sink && length > 0) return ERROR_INVALID_PARAMETER;
    return Read(length, count, state, [sink, context](const BYTE* data, DWORD n) { sink(context, data, n); });
  }

  // One read of at most `length` bytes: `deliver` gets the bytes the ring
  // holds, in place, before they are given back to the ring.
  template <class Deliver>
  DWORD Read(DWORD length, LPDWORD count, LPWORD state, const Deliver& deliver) {
    if (!count || !state) return ERROR_INVALID_PARAMETER;
    if (testMode_) return ERROR_NOT_CONNECTED;
    if (WORD last = lastResult_.load()) {
      *count = 0;
      *state = MJOB_END_DATA;
      return MapError(last);
    }
    *count = 0;
    *state = MJOB_NO_DATA;
    if (!ring_) {
      Trace("ZysScan..ReadData..Data No CreateZC.\n");
      Sleep(kIdleSleep);
      return 0;
    }
    // Whether the thread still runs is read before the ring, so that data
    // put before its end is seen by this read or the next.
    bool running = running_.load();
    bool delivered = false;
    // Hands out what the ring holds once `timeout` has given the job's
    // thread the chance to put some; false when the ring failed.
    WORD ringEnded = 0;  // the ring's data has ended and all of it is read
    auto take = [&](DWORD timeout) {
      LPBYTE data = nullptr;
      DWORD n = 0;
      if (ZySrvcZCGetExtent(ring_, &data, &n, length, timeout, &ringEnded) != 0) return false;
      if (n > 0) {
        deliver(data, n);
        *count = n;
        *state = MJOB_SEND_PAGE;
        pageState_.store(MJOB_SEND_PAGE);
        delivered = true;
      }
      ZySrvcZCGetCommit(ring_, n);
      return true;
    };
    if (ZySrvcZCCount(ring_) > 0) {
      if (!take(0)) return MapError(MFDERR_DATA_FAULT);
      if (!delivered) {
        Trace("ZysScan..ZysUtilZCGetExtent empty.\n");
        Sleep(kIdleSleep);
      }
    } else if (running) {
      Trace("ZysScan..ZysUtilZCCount == 0. Data ZERO.\n");
      // The pause ends when the job's thread puts data (or ends the page):
      // a reader faster than the device waits for its next block, not a
      // whole pause after it came.
      if (length == 0)
        Sleep(kIdleSleep);
      else if (!take(kIdleSleep))
        return MapError(MFDERR_DATA_FAULT);
      // All the page's data is read while the thread still finishes the
      // page: the pause lasts until the thread ends, as the page does.
      if (!delivered && ringEnded) WaitForSingleObject(jobDone_, kIdleSleep);
    }
    if (running || ZySrvcZCCount(ring_) > 0) return 0;
    // The page is over. A failed or cut transfer is reported, once its data
    // is read, as the error with no page to follow.
    if (WORD failed = failure_.load()) {
      if (delivered) return 0;
      *state = MJOB_END_DATA;
      return MapError(failed);
    }
    WORD end = feeder_.load() == ADF_DOCUMENT_READY ? MJOB_END_PAGE : MJOB_END_DATA;
    pageState_.store(end);
    if (!delivered) *state = end;
    return 0;
  }

  DWORD JobAbort() override {
    if (testMode_) return ERROR_NOT_CONNECTED;
    WORD r = g_mfd.AbortJob(jobHandle_ ? jobHandle_ : handle_);
    return MapError(r);
  }

  DWORD GetJobStatus(ZYSIF_JOB_STATUS* status) override {
    if (!status) return ERROR_INVALID_PARAMETER;
    if (testMode_) return ERROR_NOT_CONNECTED;
    status->JobStatus = jobStatus_.load();
    status->JobError = jobError_.load();
    WORD last = lastResult_.load();
    if (last) status->JobError = last;
    if (g_wiaProcess.load() && g_jobIdle.load() && jobHandle_ && jobHandle_ != handle_) {
      WORD r = g_mfd.CloseDev(jobHandle_, 3);
      jobHandle_ = nullptr;
      if (r != 0) {
        Trace("ZysifScan..GetJobStatus..MfdCloseDev(%d).\n", r);
        lastResult_.store(r);
      }
    }
    Trace("ZysifScan..GetJobStatus.. result=%d.Status=%d Error=%d.\n", 0, status->JobStatus, status->JobError);
    return 0;
  }

 private:
  static DWORD WINAPI ScanJobProc(LPVOID param) {
    static_cast<ZysifScan*>(param)->Run();
    return 0;
  }

  void Fail(WORD r) {
    jobError_.store(r);
    jobStatus_.store(MJOBSTAT_FAILURE);
    failure_.store(r);
  }

  bool QueryJob() {
    MfdJobStatus s = {};
    WORD length = 0;
    WORD r = g_mfd.QueryStatus(jobHandle_, MFD_STATUS_JOB, &s, sizeof s, &length);
    if (r != 0) {
      Fail(r);
      return false;
    }
    jobError_.store(s.JobError);
    jobStatus_.store(s.JobStatus);
    return true;
  }

  void Run() {
    jobStatus_.store(0);
    jobError_.store(0);
    if (QueryJob()) {
      SetEvent(jobStarted_);
      WORD r = g_mfd.StartPage(jobHandle_);
      if (r != 0) {
        // No page was started: the reader learns the error at once and the
        // job ends without a wait.
        Trace("ZysScan..MfdStartPage ERROR.\n");
        Fail(r);
        g_mfd.EndPage(jobHandle_);
        running_.store(false);
        SetEvent(jobDone_);
        return;
      }
      jobStatus_.store(MJOBSTAT_RUNNING);
      jobError_.store(0);
      r = g_mfd.TransferData(jobHandle_, ring_);
      if (r == MFDERR_ABORT || r == MFDERR_BUSY) {
        Trace("ZysScan..MfdTransferData Abort Break!!!.\n");
        Fail(r);
      } else if (r != 0) {
        // The device's status after a failed transfer says why the page
        // failed (a sheet too long, a jam); where it names no error, the
        // transfer's own stands, so that the failure is never lost.
        Fail(r);
        MfdJobStatus s = {};
        WORD length = 0;
        if (g_mfd.QueryStatus(jobHandle_, MFD_STATUS_JOB, &s, sizeof s, &length) == 0 && s.JobError != 0)
          jobError_.store(s.JobError);
      } else if (QueryJob()) {
        DWORD feeder = 0;
        r = g_mfd.GetParam(jobHandle_, ZYARMID_SCAN_ADF_STATUS, &feeder, nullptr);
        feeder_.store(feeder);
        if (r != 0) failure_.store(r);
        if (feeder != ADF_DOCUMENT_READY) Trace("ZysScan..Not! ADF_DOCUMENT_READY Break!!!.\n");
      }
    } else {
      SetEvent(jobStarted_);
    }
    g_mfd.EndPage(jobHandle_);
    running_.store(false);
    SetEvent(jobDone_);
  }

  // Waits for the job thread; a thread still running after the wait has its
  // transfer and ring aborted, and is waited for until it ends.
  void EndThread() {
    if (!thread_) return;
    if (WaitForSingleObject(jobDone_, kThreadWait) != WAIT_OBJECT_0) {
      g_mfd.AbortJob(jobHandle_);
      if (ring_) ZySrvcZCAbort(ring_);
    }
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

  void DestroyRing() {
    if (ring_) ZySrvcZCDestroy(ring_);
    ring_ = nullptr;
  }

  // The ended job's ring is kept for the next job (its thread has ended);
  // the job itself no longer has one, as after a destroy.
  void KeepRing() {
    if (!ring_) return;
    FreeSpareRing();
    spare_ = ring_;
    ring_ = nullptr;
  }

  void FreeSpareRing() {
    if (spare_) ZySrvcZCDestroy(spare_);
    spare_ = nullptr;
  }

  void CloseJobObject() {
    if (jobHandle_ && jobHandle_ != handle_) g_mfd.CloseDev(jobHandle_, 3);
    jobHandle_ = nullptr;
  }

  void Release() {
    if (jobStarted_) CloseHandle(jobStarted_);
    if (jobDone_) CloseHandle(jobDone_);
    jobStarted_ = jobDone_ = nullptr;
  }

  ZYSIF_SCAN_JOB job_ = {};
  std::atomic<bool> closing_{false};
  std::atomic<WORD> pageState_{0};
  PZC ring_ = nullptr;
  PZC spare_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE jobDone_ = nullptr;
  HANDLE jobStarted_ = nullptr;
  std::atomic<WORD> jobStatus_{0};
  std::atomic<WORD> jobError_{0};
  std::atomic<WORD> failure_{0};
  std::atomic<bool> running_{false};
  std::atomic<DWORD> feeder_{ADF_DOCUMENT_READY};
};

}  // namespace

Client* CreateClient(WORD clientType) {
  switch (clientType) {
    case ZYSIF_CLIENT_SCAN:
      return new (std::nothrow) ZysifScan();
    case ZYSIF_CLIENT_SCANEVENT:
      return CreateEventClient();
    default:
      return nullptr;
  }
}

}  // namespace zysif
