// The transmit engine (fxengine.h). Per page the device sees a job start
// with the job record, the coded page in pieces (kind 1 first, 2 following,
// 3 the end of a page, 4 the end of the job; a page of whole pieces ends
// with an empty piece) and a job end, or an abort; after the job's last page
// the engine polls the job status every 3000 ms until the device reports
// completion. A mono page is announced and coded with 196/200 of its lines.
//
// The device decides how much of a piece it takes; the engine offers the
// rest of the same buffer again (after 500 ms when it took nothing). A count
// that is not the device's to give (more than the offer and its one pad byte,
// or odd for an even offer) fails the page, so the rest of a piece is never
// negative or outside the buffer. Offers that take nothing for 120 s and
// polls that stay at "running" for 180 s plus 120 s per page end the job with
// ERROR_TIMEOUT.
#include "fxengine.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "faximage.h"
#include "fxbind.h"

namespace {

// The largest page the image job library codes (faximage.h).
bool Codable(uint64_t width, uint64_t lines, uint64_t bitsPerPixel) {
  const uint64_t lineBits = width * bitsPerPixel;
  if (lineBits > IMJOB_MAX_LINE_BITS || lines > IMJOB_MAX_LINES) return false;
  return (lineBits + 7) / 8 * lines <= IMJOB_MAX_STRIP_BYTES;
}

// The page count of a document: 0 when it cannot be opened or read.
DWORD CountPages(LPCSTR document) {
  DWORD err = 0;
  HIMJOB job = FxOpenIMJob(document, "r", &err);
  if (!job) return 0;
  IMJOBINFO info = {};
  info.cbSize = sizeof info;
  info.dwVersion = 1;
  DWORD pages = FxReadIMJobInfo(job, &info) == 0 ? info.dwPageCount : 0;
  FxCloseIMJob(job);
  return pages;
}

class FileSender {
 public:
  FileSender(ZysifHandle device, ZYSIF_FAXTX_JOB* job, DWORD colour, HANDLE mutex)
      : device_(device), record_(job), colour_(colour != 0), mutex_(mutex) {}

  // Steps of one file; the result is the first error met.
  DWORD Send(LPCSTR path, BYTE* buffer) {
    DWORD err = 0;
    file_ = FxOpenIMJob(path, "r", &err);
    if (!file_) return err;
    IMJOBINFO info = {};
    info.cbSize = sizeof info;
    info.dwVersion = 1;
    if (DWORD r = FxReadIMJobInfo(file_, &info)) return r;
    pages_ = info.dwPageCount;
    samples_ = info.dwSamplesPerPixel;
    for (DWORD p = 1; p <= pages_; ++p)
      if (DWORD r = SendPage(p, buffer)) return r;
    return 0;
  }

  void Close() {
    if (file_) FxCloseIMJob(file_);
    file_ = nullptr;
  }

  ZYSIF_JOB_STATUS status = {};

 private:
  // Aborts the page (or the job) on the device and closes the page.
  DWORD Fail(DWORD page, DWORD code) {
    FxZysifJobAbort(device_, mutex_);
    FxCloseIMPage(file_, page);
    return code;
  }

  DWORD SendPage(DWORD p, BYTE* buffer) {
    if (DWORD r = FxOpenIMPage(file_, p)) return r;
    IMPAGEINFO info = {};
    info.cbSize = sizeof info;
    info.dwVersion = 1;
    if (DWORD r = FxReadIMPageInfo(file_, p, &info)) return r;

    status = {};
    // In 64 bits: neither the rounding nor the scaling can wrap.
    const uint64_t width = (uint64_t(info.dwWidth) + 7) / 8 * 8;
    const uint64_t lines = colour_ ? uint64_t(info.dwLength) : uint64_t(info.dwLength) * 196 / 200;
    const uint64_t bits = colour_ ? uint64_t(samples_) : 1;
    if (!Codable(width, lines, bits)) return ERROR_INVALID_PARAMETER;
    record_->PAGE_HIGHT_PIXCEL = static_cast<DWORD>(lines);

    // A page the device did not accept is not sent, whatever the status says.
    if (DWORD r = FxZysifJobStart(device_, record_, &status, mutex_)) return r;

    IMCODEPARAM param = {};
    param.dwFormat = colour_ ? 3 : 5;
    param.dwSubFormat = colour_ ? 4 : 5;
    param.dwWidth = static_cast<DWORD>(width);
    param.dwLines = static_cast<DWORD>(lines);
    param.dwBitsPerPixel = static_cast<DWORD>(bits);

    WORD kind = MJOB_BUFFER_MADE;
    for (;;) {
      DWORD n = 0;
      DWORD r = FxReadIMPage(file_, p, buffer, kFxPieceBytes, &param, &n);
      bool last = false;
      if (r == ERROR_HANDLE_EOF) {
        n = 0;
        last = true;
      } else if (r) {
        return Fail(p, r);
      } else if (n > kFxPieceBytes) {
        return Fail(p, ERROR_INVALID_DATA);
      } else {
        last = n < kFxPieceBytes;
      }
      if (last) kind = p >= pages_ ? MJOB_END_DATA : MJOB_END_PAGE;
      if (DWORD w = WritePiece(p, buffer, n, kind)) return w;
      if (kind == MJOB_BUFFER_MADE) kind = MJOB_SEND_PAGE;
      if (kind == MJOB_SEND_PAGE) continue;
      FxZysifJobEnd(device_, mutex_);
      break;
    }

    const DWORD r = kind == MJOB_END_DATA ? WaitForCompletion() : 0;
    const DWORD closed = FxCloseIMPage(file_, p);
    return r ? r : closed;
  }

  // Offers one piece until the device has taken all of it.
  DWORD WritePiece(DWORD p, BYTE* buffer, DWORD n, WORD kind) {
    DWORD offset = 0;
    DWORD lastTaken = 0;
    for (bool first = true;; first = false) {
      const DWORD rest = n - offset;
      DWORD accepted = 0;
      if (DWORD w = FxZysifJobWrite(device_, buffer + offset, rest, &accepted, kind, mutex_)) {
        FxZysifGetJobStatus(device_, &status, mutex_);
        return Fail(p, w);
      }
      // The bound runs from the first answer: the device has had every
      // offer it counts.
      if (first) lastTaken = GetTickCount();
      // An odd offer may be counted with its one pad byte.
      if (accepted > rest + (rest & 1) || ((rest & 1) == 0 && (accepted & 1))) return Fail(p, ERROR_WRITE_FAULT);
      if (accepted >= rest) return 0;
      if (accepted > 0) {
        offset += accepted;
        lastTaken = GetTickCount();
        continue;
      }
      if (GetTickCount() - lastTaken >= kFxOfferLimitMs) {
        FxZysifGetJobStatus(device_, &status, mutex_);
        return Fail(p, ERROR_TIMEOUT);
      }
      Sleep(kFxRefusedWaitMs);
    }
  }

  // After the job's last page: polls until the device reports the job done.
  DWORD WaitForCompletion() {
    const uint64_t limit = std::min<uint64_t>(kFxPollBaseMs + uint64_t(kFxPollPerPageMs) * pages_, 0x7FFFFFFF);
    DWORD start = 0;
    for (bool first = true;; first = false) {
      if (DWORD r = FxZysifGetJobStatus(device_, &status, mutex_)) return r;
      if (first) start = GetTickCount();
      if (status.JobStatus == MJOBSTAT_COMPLETE) return 0;
      if (status.JobStatus != MJOBSTAT_RUNNING || status.JobError != 0) return ERROR_WRITE_FAULT;
      if (GetTickCount() - start >= limit) {
        FxZysifJobAbort(device_, mutex_);
        return ERROR_TIMEOUT;
      }
      Sleep(kFxPollWaitMs);
    }
  }

  ZysifHandle device_;
  ZYSIF_FAXTX_JOB* record_;
  bool colour_;
  HANDLE mutex_;
  HIMJOB file_ = nullptr;
  DWORD pages_ = 0;
  DWORD samples_ = 0;
};

}  // namespace

DWORD FxSendFile(ZysifHandle device, ZYSIF_FAXTX_JOB* job, LPCSTR path, DWORD colour, DWORD* deviceError,
                 HANDLE mutex) {
  if (!device || !path || !*path || !job || !deviceError) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kFxPieceBytes]);
  if (!buffer) return ERROR_OUTOFMEMORY;
  FileSender sender(device, job, colour, mutex);
  DWORD result = sender.Send(path, buffer.get());
  *deviceError = sender.status.JobError;
  if (result == 0 && sender.status.JobError != 0) result = ERROR_WRITE_FAULT;
  sender.Close();
  return result;
}

DWORD FxSendFax(LPCSTR model, LPCSTR port, LPCSTR document, DWORD colour, ZYSIF_FAXTX_JOB* job, DWORD* deviceError) {
  // A document is required: without one nothing would be sent and the
  // caller would be told the fax went out.
  if (!model || !*model || !job || !deviceError || !document || !*document) return ERROR_INVALID_PARAMETER;
  BOOL boundHere = FALSE;
  FxBindImageJob(&boundHere);
  job->FIXEDPAGES = CountPages(document);

  HANDLE mutex = nullptr;
  DWORD result = FxOpenProcessMutex(&mutex);
  if (result == 0) {
    result = FxZysifInitialize(mutex);
    if (result == 0) {
      ZysifHandle device = nullptr;
      result = FxZysifOpenDevice(ZYSIF_CLIENT_FAXTX, model, port, &device, mutex);
      if (result == 0) {
        result = FxSendFile(device, job, document, colour, deviceError, mutex);
        if (result == 0) {
          ZYSIF_SEND_INFO info = {};
          if (FxZysifGetDeviceData(device, ZYAID_SEND_INFO, ZYSIF_KIND_RECORD, sizeof info, &info, mutex) == 0 &&
              *deviceError == 0)
            *deviceError = info.FAX_SUCCESS_SEND;
        }
        FxZysifCloseDevice(device, mutex);
      }
      FxZysifShutdown(mutex);
    }
    CloseHandle(mutex);
  }
  if (boundHere) FxUnbindImageJob();
  return result;
}
