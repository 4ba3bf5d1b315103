// The clients of the fax build: the transmission client (also the
// management client) buffers each page in a ring of its own; a job thread
// sends each completely buffered page on the device object and then follows
// the device's job status. A page's ring is made over storage the client
// keeps from the pages before (two at most), so that a page written while
// the one before is sent costs no fresh memory.
#include <mutex>
#include <new>
#include <utility>

#include "client.h"
#include "devif_internal.h"
#include "zysrvc.h"

namespace zysif {
namespace {

constexpr DWORD kPageRingSize = 1024000;
constexpr int kPages = 256;
constexpr DWORD kIdleSleep = 250;
constexpr DWORD kCloseWait = 5000;
constexpr WORD kUploadDeviceSetting = 1820;  // reads the device's settings into the device object
constexpr int kSpareStorage = 2;             // ring storage kept for the next pages

struct PageEntry {
  std::atomic<WORD> state{MJOB_NO_DATA};
  std::atomic<WORD> started{0};
  std::atomic<PZC> ring{nullptr};
  BYTE* storage = nullptr;  // the ring's bytes, the client's (set and taken with the ring)
  // The job record given just before this page's first write, once the job
  // thread runs: set on the device object just before the page starts.
  ZYSIF_FAXTX_JOB record = {};
  std::atomic<bool> hasRecord{false};
};

class ZysifFaxTx : public Client {
 public:
  ~ZysifFaxTx() override { Release(); }

  DWORD OpenDevice(LPCSTR deviceName, LPCSTR portName, WORD clientType) override {
    if (!deviceName || !portName) return ERROR_INVALID_PARAMETER;
    CopyText(deviceName_, sizeof deviceName_, deviceName);
    CopyText(portName_, sizeof portName_, portName);
    WORD type = 0;
    DWORD flag = 0;
    char model[kNameSize];
    CopyText(model, sizeof model, deviceName_);
    WORD r = g_mfd.OpenDev(portName_, clientType, &handle_, &type, model, &flag);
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
    abort_.store(false);
    jobStatus_.store(MJOBSTAT_RUNNING);
    jobError_.store(0);
    jobDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!jobDone_) {
      g_mfd.CloseDev(handle_, 0);
      handle_ = nullptr;
      return ERROR_OUTOFMEMORY;
    }
    return 0;
  }

  DWORD CloseDevice(WORD lastUser) override {
    closing_.store(true);
    if (thread_) {
      // The thread ends at its next look at the flags; a device call that
      // holds it is aborted after the wait, and the close goes on waiting.
      if (WaitForSingleObject(thread_, kCloseWait) != WAIT_OBJECT_0) {
        if (handle_) g_mfd.AbortJob(handle_);
        WaitForSingleObject(thread_, INFINITE);
      }
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (upload_) {
      WaitForSingleObject(upload_, INFINITE);
      CloseHandle(upload_);
      upload_ = nullptr;
    }
    for (PageEntry& e : pages_) {
      DestroyRing(e);
      e.state.store(MJOB_NO_DATA);
    }
    Release();
    if (testMode_ || !handle_) return 0;
    WORD r = g_mfd.CloseDev(handle_, lastUser);
    handle_ = nullptr;
    return MapError(r);
  }

  DWORD GetDeviceData(WORD id, BYTE, DWORD size, LPVOID buffer) override {
    if (!buffer) return ERROR_INVALID_PARAMETER;
    if (testMode_) return 0;
    // The device object writes into a zeroed block of its own; the caller
    // gets the size it asked for, so no item writes past its buffer.
    alignas(8) BYTE scratch[256] = {};
    if (id == ZYAID_SEND_INFO) {
      ZYSIF_SEND_INFO info = {};
      DWORD activity = 0, usage = 0, success = 0;
      char start[64] = {};
      WORD r = g_mfd.GetParam(handle_, ZYARMID_FAX_ACTIVITY_ID, &activity, nullptr);
      if (r == 0) r = g_mfd.GetParam(handle_, ZYARMID_FAX_START_TIME, reinterpret_cast<DWORD*>(start), nullptr);
      if (r == 0) r = g_mfd.GetParam(handle_, ZYARMID_FAX_USAGE_TIME, &usage, nullptr);
      if (r == 0) r = g_mfd.GetParam(handle_, ZYARMID_FAX_SUCCESS, &success, nullptr);
      if (r != 0) return MapError(r);
      info.SEND_ACTIVITYID = static_cast<WORD>(activity);
      CopyText(info.FAX_START_TIME, sizeof info.FAX_START_TIME, start);
      info.FAX_USAGE_TIME = usage;
      info.FAX_SUCCESS_SEND = static_cast<BYTE>(success);
      Trace("ZysFaxTx..SEND_INFO(%d, %s, %lu, %d).\n", info.SEND_ACTIVITYID, info.FAX_START_TIME,
            static_cast<unsigned long>(info.FAX_USAGE_TIME), info.FAX_SUCCESS_SEND);
      memcpy(scratch, &info, sizeof info);
    } else {
      WORD r = g_mfd.GetParam(handle_, id, reinterpret_cast<DWORD*>(scratch), nullptr);
      if (r != 0) return MapError(r);
    }
    memcpy(buffer, scratch, size < sizeof scratch ? size : sizeof scratch);
    return 0;
  }

  DWORD UpLoadDevice(WORD) override {
    if (testMode_) return ERROR_NOT_CONNECTED;
    if (upload_) {
      WaitForSingleObject(upload_, INFINITE);
      CloseHandle(upload_);
      upload_ = nullptr;
    }
    jobStatus_.store(MJOBSTAT_RUNNING);
    jobError_.store(0);
    upload_ = CreateThread(nullptr, 0, &ZysifFaxTx::UpLoadSettingProc, this, 0, nullptr);
    if (!upload_) {
      Trace("ZysifMngmt..ThreadCreate failed!.\n");
      jobError_.store(MFDERR_INTERNAL_FAULT);
      jobStatus_.store(MJOBSTAT_FAILURE);
      return MFDERR_INTERNAL_FAULT;
    }
    DWORD result = 0;
    for (;;) {
      bool ended = WaitForSingleObject(upload_, 1000) == WAIT_OBJECT_0;
      WORD status = jobStatus_.load(), error = jobError_.load();
      if (status == MJOBSTAT_COMPLETE && error == 0) break;
      if (error != 0 || status == MJOBSTAT_FAILURE) {
        Trace("ZysifMngmt::UpLoadDevice..ERROR(%d).\n", error);
        result = MapError(error);
        break;
      }
      if (closing_.load() || ended) break;
    }
    // The upload's thread is not reused: its handle goes once it has ended.
    WaitForSingleObject(upload_, INFINITE);
    CloseHandle(upload_);
    upload_ = nullptr;
    return result;
  }

  DWORD JobStart(LPVOID job, LPVOID second) override {
    if (!job || !second) return ERROR_INVALID_PARAMETER;
    if (testMode_) return ERROR_NOT_CONNECTED;
    if (!thread_) {
      memcpy(&job_, job, sizeof job_);
      TraceRecord(job_);
      WORD r = SetRecord(job_);
      if (r != 0) {
        lastResult_.store(r);
        return MapError(r);
      }
      return 0;
    }
    // The job thread may still send the page before: the record goes with
    // the page it precedes and is set just before that page starts.
    WORD index = writeIndex_.load();
    if (index >= kPages) return ERROR_INVALID_PARAMETER;
    PageEntry& e = pages_[index];
    if (e.state.load() != MJOB_NO_DATA) return ERROR_INVALID_PARAMETER;
    memcpy(&e.record, job, sizeof e.record);
    e.hasRecord.store(true);
    TraceRecord(e.record);
    return 0;
  }

  DWORD JobEnd() override { return 0; }

  DWORD JobWrite(LPVOID data, DWORD length, LPDWORD written, WORD kind) override {
    if (!data || !written) return ERROR_INVALID_PARAMETER;
    *written = 0;
    if (testMode_) return ERROR_NOT_CONNECTED;
    if (length == 0 && kind != MJOB_END_PAGE && kind != MJOB_END_DATA) {
      Trace("ZysFaxTx..Param..ERROR.\n");
      lastResult_.store(MFDERR_INVALID_PARAMETER);
      return ERROR_INVALID_PARAMETER;
    }
    if (length > kPageRingSize) {
      // No ring holds the piece (a length near 2^32 would also wrap when
      // padded to an even count, and nothing would be written).
      Trace("ZysFaxTx..Piece=%lu..Too Large!.\n", static_cast<unsigned long>(length));
      lastResult_.store(MFDERR_PAGE_TOO_LARGE);
      return ERROR_INVALID_PARAMETER;
    }
    WORD index = writeIndex_.load();
    if (index >= kPages) {
      // The page table holds 256 pages.
      lastResult_.store(MFDERR_INVALID_PARAMETER);
      return ERROR_INVALID_PARAMETER;
    }
    PageEntry& e = pages_[index];
    if (e.state.load() == MJOB_NO_DATA) {
      PZC ring = nullptr;
      BYTE* storage = TakeStorage();
      if (!storage || ZySrvcZCCreate(&ring, kPageRingSize, storage) != 0 || !ring) {
        GiveStorage(storage);
        lastResult_.store(MFDERR_OUT_OF_MEMORY);
        return ERROR_OUTOFMEMORY;
      }
      e.storage = storage;
      e.ring.store(ring);
      e.started.store(0);
      e.state.store(MJOB_BUFFER_MADE);
      pagesCreated_.fetch_add(1);
      if (index == 0 && !thread_) {
        thread_ = CreateThread(nullptr, 0, &ZysifFaxTx::FaxTxJobProc, this, 0, nullptr);
        if (!thread_) {
          Trace("ZysFaxTx..ThreadCreate failed!.\n");
          lastResult_.store(MFDERR_INTERNAL_FAULT);
          return ERROR_INTERNAL_ERROR;
        }
      }
    }
    PZC ring = e.ring.load();
    if (!ring) {
      Trace("ZysFaxTx..BUFFER..INVALID!.\n");
      Sleep(kIdleSleep);
      return 0;
    }
    DWORD piece = length + (length & 1);
    if (piece > 0) {
      LPBYTE space = nullptr;
      DWORD got = 0;
      if (ZySrvcZCPutExtent(ring, &space, &got, piece, 0) != 0) {
        Trace("ZysFaxTx..ZCPutExtent..ERROR.\n");
        return ERROR_OUTOFMEMORY;
      }
      if (got < piece) {
        // A page's ring is read only once the page is complete: a page that
        // fills it can never be sent.
        Trace("ZysFaxTx..Buffer=%d..OverFlow!.\n", index);
        lastResult_.store(MFDERR_PAGE_TOO_LARGE);
        return ERROR_INTERNAL_ERROR;
      }
      memcpy(space, data, length);
      if (length & 1) space[length] = 0;
    }
    WORD last = 0;
    if (kind == MJOB_END_PAGE || kind == MJOB_END_DATA) {
      Trace(kind == MJOB_END_PAGE ? "ZysFaxTx..End of Page=%d\n" : "ZysFaxTx..End of Data=%d\n", index);
      last = 1;
    }
    ZySrvcZCPutCommit(ring, piece, last);
    if (last) {
      writeIndex_.store(static_cast<WORD>(index + 1));
      e.state.store(kind);
    } else {
      e.state.store(MJOB_SEND_PAGE);
    }
    *written = piece;
    return 0;
  }

  DWORD JobAbort() override {
    if (testMode_) return ERROR_NOT_CONNECTED;
    abort_.store(true);
    WORD r = g_mfd.AbortJob(handle_);
    if (r != 0) Trace("ZysFaxTx..MfdAbortJob..ERROR(%d).\n", r);
    return MapError(r);
  }

  DWORD GetJobStatus(ZYSIF_JOB_STATUS* status) override {
    if (!status) return ERROR_INVALID_PARAMETER;
    if (testMode_) return ERROR_NOT_CONNECTED;
    status->JobStatus = jobStatus_.load();
    status->JobError = jobError_.load();
    if (WORD last = lastResult_.load()) status->JobError = last;
    return 0;
  }

 private:
  static DWORD WINAPI FaxTxJobProc(LPVOID param) {
    static_cast<ZysifFaxTx*>(param)->Run();
    return 0;
  }
  static DWORD WINAPI UpLoadSettingProc(LPVOID param) {
    auto* self = static_cast<ZysifFaxTx*>(param);
    WORD r = g_mfd.GetParam(self->handle_, kUploadDeviceSetting, nullptr, nullptr);
    if (r != 0) {
      Trace("ZysifMngmt..MfdGetParam..ZYAID_UPLOAD_DEVICESETTING ERROR.\n");
      self->jobError_.store(r);
      self->jobStatus_.store(MJOBSTAT_FAILURE);
    } else {
      self->jobStatus_.store(MJOBSTAT_COMPLETE);
    }
    return 0;
  }

  bool Stopping() const { return closing_.load() || abort_.load(); }

  WORD SetRecord(ZYSIF_FAXTX_JOB& j) {
    const std::pair<WORD, void*> params[] = {
        {ZYARMID_DATA_FMT, &j.DATA_FMT},
        {ZYARMID_FAX_PHONE_NO, j.FAX_PHONE_NO},
        {ZYARMID_FAX_CONN_ID, j.FAX_CONN_ID},
        {ZYARMID_FAX_SUB_ADDRESS, j.FAX_SUB_ADDRESS},
        {ZYARMID_FAX_PASSWORD, j.FAX_PASSWORD},
        {ZYARMID_FAX_COUNTRYCODE, &j.FAX_COUNTRYCODE},
        {ZYARMID_FAX_RESOLUTION, &j.PAGE_RESOLUTION},
        {ZYARMID_FAX_PAGE_HEIGHT, &j.PAGE_HIGHT_PIXCEL},
        {ZYARMID_FAX_USE_PREFIX, &j.FAX_USE_PREFIX},
        {ZYARMID_FAX_FIXEDPAGES, &j.FIXEDPAGES},
    };
    // Texts are cut at their fields, so the device object reads none past them.
    j.FAX_PHONE_NO[sizeof j.FAX_PHONE_NO - 1] = 0;
    j.FAX_CONN_ID[sizeof j.FAX_CONN_ID - 1] = 0;
    j.FAX_SUB_ADDRESS[sizeof j.FAX_SUB_ADDRESS - 1] = 0;
    j.FAX_PASSWORD[sizeof j.FAX_PASSWORD - 1] = 0;
    for (auto [id, value] : params) {
      WORD r = g_mfd.SetParam(handle_, id, value, 0);
      if (r != 0) return r;
    }
    return 0;
  }

  static void TraceRecord(const ZYSIF_FAXTX_JOB& j) {
    Trace("    ******ZYSIF_FAXTX_JOB******\n");
    Trace("    DATA_FMT(%lu).\n", static_cast<unsigned long>(j.DATA_FMT));
    Trace("    FAX_PHONE_NO(%.120s).\n", j.FAX_PHONE_NO);
    Trace("    FAX_CONN_ID(%.48s).\n", j.FAX_CONN_ID);
    Trace("    FAX_SUB_ADDRESS(%.20s).\n", j.FAX_SUB_ADDRESS);
    Trace("    FAX_PASSWORD(%s).\n", j.FAX_PASSWORD[0] ? "********" : "");
    Trace("    FAX_COUNTRYCODE(%lu).\n", static_cast<unsigned long>(j.FAX_COUNTRYCODE));
    Trace("    PAGE_RESOLUTION(%lu).\n", static_cast<unsigned long>(j.PAGE_RESOLUTION));
    Trace("    PAGE_HIGHT_PIXCEL(%lu).\n", static_cast<unsigned long>(j.PAGE_HIGHT_PIXCEL));
    Trace("    FAX_USE_PREFIX(%lu).\n", static_cast<unsigned long>(j.FAX_USE_PREFIX));
    Trace("    FIXEDPAGES(%lu).\n", static_cast<unsigned long>(j.FIXEDPAGES));
    Trace("    ***************************\n");
  }

  void Run() {
    jobStatus_.store(MJOBSTAT_RUNNING);
    jobError_.store(0);
    WORD result = 0;
    int busy = 0;
    for (int i = 0; i < kPages; ++i) {
      PageEntry& e = pages_[i];
      WORD state = 0;
      while (!Stopping() && (state = e.state.load()) != MJOB_END_PAGE && state != MJOB_END_DATA) {
        Trace("ZysFaxTx..Waitting Bufferring Data.\n");
        Sleep(kIdleSleep);
      }
      if (Stopping()) break;
      if (e.hasRecord.load()) {
        result = SetRecord(e.record);
        if (result != 0) break;
      }
      for (;;) {
        if (Stopping()) {
          Trace("ZysFaxTx..FaxTxJobProc..Shutdown.\n");
          result = 0;
          break;
        }
        result = g_mfd.StartPage(handle_);
        if (result != MFDERR_BUSY) break;
        if (busy >= 10) {
          Trace("ZysFaxTx..MfdStartPage..Device Busy TimeOut Error returned.\n");
          break;
        }
        Sleep(1000);
        ++busy;
      }
      if (result != 0 || Stopping()) break;
      jobStatus_.store(MJOBSTAT_RUNNING);
      jobError_.store(0);
      e.started.store(1);
      if (state == MJOB_END_DATA) {
        DWORD one = 1;
        g_mfd.SetParam(handle_, ZYARMID_FAX_LAST_PAGE, &one, 0);
      }
      result = g_mfd.TransferData(handle_, e.ring.load());
      if (result != 0) Trace("ZysFaxTx..MfdTransferData..ERROR(%d).\n", result);
      g_mfd.EndPage(handle_);
      DestroyRing(e);
      // A lost page ends the job: no later page is sent.
      if (result != 0 || state == MJOB_END_DATA) break;
      e.state.store(MJOB_NO_DATA);
    }
    if (result != 0) {
      lastResult_.store(result);
      jobError_.store(result);
      jobStatus_.store(MJOBSTAT_FAILURE);
    } else {
      while (!Stopping()) {
        Sleep(1000);
        MfdJobStatus s = {};
        WORD length = 0;
        WORD r = g_mfd.QueryStatus(handle_, MFD_STATUS_JOB, &s, sizeof s, &length);
        if (r != 0) {
          Trace("ZysFaxTx..MfdQueryStatus..ERROR(%d).\n", r);
          lastResult_.store(r);
          continue;
        }
        jobError_.store(s.JobError);
        jobStatus_.store(s.JobStatus);
        if (s.JobStatus == MJOBSTAT_COMPLETE || s.JobStatus == MJOBSTAT_FAILURE) break;
      }
    }
    SetEvent(jobDone_);
  }

  void Release() {
    if (jobDone_) CloseHandle(jobDone_);
    jobDone_ = nullptr;
    std::lock_guard<std::mutex> g(spareLock_);
    for (int i = 0; i < spares_; ++i) ZySrvcMemFree(spare_[i]);
    spares_ = 0;
  }

  // Storage for a page's ring: one kept from an earlier page, else new.
  BYTE* TakeStorage() {
    {
      std::lock_guard<std::mutex> g(spareLock_);
      if (spares_ > 0) return spare_[--spares_];
    }
    return static_cast<BYTE*>(ZySrvcMemAlloc(0, kPageRingSize));
  }

  // A page's storage once its ring is gone: kept for a later page, or freed.
  void GiveStorage(BYTE* storage) {
    if (!storage) return;
    {
      std::lock_guard<std::mutex> g(spareLock_);
      if (spares_ < kSpareStorage) {
        spare_[spares_++] = storage;
        return;
      }
    }
    ZySrvcMemFree(storage);
  }

  // Destroys a page's ring; its storage goes back to the client. The ring
  // and its storage are taken by one thread at a time: the writer before the
  // page is complete, the job thread after, the close once the thread ended.
  void DestroyRing(PageEntry& e) {
    if (PZC ring = e.ring.exchange(nullptr)) {
      ZySrvcZCDestroy(ring);
      GiveStorage(e.storage);
      e.storage = nullptr;
    }
  }

  ZYSIF_FAXTX_JOB job_ = {};
  std::atomic<bool> closing_{false};
  std::atomic<bool> abort_{false};
  PageEntry pages_[kPages];
  std::atomic<WORD> writeIndex_{0};
  std::atomic<WORD> pagesCreated_{0};
  HANDLE thread_ = nullptr;
  HANDLE jobDone_ = nullptr;
  std::atomic<WORD> jobStatus_{0};
  std::atomic<WORD> jobError_{0};
  HANDLE upload_ = nullptr;
  std::mutex spareLock_;
  BYTE* spare_[kSpareStorage] = {};
  int spares_ = 0;
};

}  // namespace

Client* CreateClient(WORD clientType) {
  switch (clientType) {
    case ZYSIF_CLIENT_FAXTX:
    case ZYSIF_CLIENT_FAXMNGMT:
      return new (std::nothrow) ZysifFaxTx();
    case ZYSIF_CLIENT_FAXEVENT:
      return CreateEventClient();
    default:
      return nullptr;
  }
}

}  // namespace zysif
