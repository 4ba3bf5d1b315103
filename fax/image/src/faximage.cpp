// The exported functions of faximage: job handles, the page state machine of
// readers and writers, and the process-wide temporary file that holds the
// T.4-coded page being handed out in pieces.
//
// Every call holds its job, a reference and the job's lock, until it
// returns: a close on another thread takes the handle out of the table at
// once (later calls answer ERROR_INVALID_HANDLE), and the job's file and
// temporary page go when the last call holding it has returned.
#include "faximage.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "jobfile.h"
#include "t4coder.h"
#include "windows.h"

static_assert(IMJOB_MAX_LINE_BITS == faximg::kMaxLineBits && IMJOB_MAX_LINES == faximg::kMaxLines &&
              IMJOB_MAX_STRIP_BYTES == faximg::kMaxStripBytes);

namespace faximg {
namespace {

constexpr DWORD kWriteFlag = 0x8000;
constexpr DWORD kPageMask = 0x7FFF;
// Page states (low 15 bits): not begun / in progress / done.
constexpr DWORD kPageNone = 0, kPageBusy = 1, kPageDone = 2;

// Positioned access to a file of the platform layer.
class FileIo : public JobIo {
 public:
  explicit FileIo(HANDLE h) : h_(h) {}
  HANDLE Handle() const { return h_; }

  DWORD ReadAt(uint64_t off, void* buf, uint32_t n, uint32_t* got) override {
    *got = 0;
    if (DWORD err = Seek(off)) return err;
    auto* p = static_cast<uint8_t*>(buf);
    while (*got < n) {
      DWORD r = 0;
      if (!ReadFile(h_, p + *got, n - *got, &r, nullptr)) return GetLastError();
      if (r == 0) break;
      *got += r;
    }
    return 0;
  }
  DWORD WriteAt(uint64_t off, const void* buf, uint32_t n) override {
    if (DWORD err = Seek(off)) return err;
    auto* p = static_cast<const uint8_t*>(buf);
    for (uint32_t done = 0; done < n;) {
      DWORD w = 0;
      if (!WriteFile(h_, p + done, n - done, &w, nullptr)) return GetLastError();
      if (w == 0) return ERROR_DISK_FULL;
      done += w;
    }
    return 0;
  }
  DWORD Size(uint64_t* size) override {
    DWORD high = 0;
    SetLastError(0);
    const DWORD low = GetFileSize(h_, &high);
    if (low == 0xFFFFFFFFu && GetLastError() != 0) return GetLastError();
    *size = uint64_t(high) << 32 | low;
    return 0;
  }

 private:
  DWORD Seek(uint64_t off) {
    LONG high = LONG(off >> 32);
    SetLastError(0);
    const DWORD r = SetFilePointer(h_, LONG(uint32_t(off)), &high, FILE_BEGIN);
    if (r == INVALID_SET_FILE_POINTER && GetLastError() != 0) return GetLastError();
    return 0;
  }

  HANDLE h_;
};

// Writes the coded page into the temporary file in pieces of 64 KiB: the
// coder hands over a line at a time, and a write of the layer's files per
// line was most of a dispatcher's system time (2292 writes a fine page,
// bench_faxroad). Flush writes what is left; without its buffer (no memory)
// every line is written as it comes.
class FileSink : public T4Sink {
 public:
  explicit FileSink(HANDLE h) : h_(h), buf_(new (std::nothrow) uint8_t[kPiece]) {}
  DWORD Write(const uint8_t* data, size_t size) override {
    if (!buf_) return Put(data, size);
    if (used_ + size > kPiece) {
      if (DWORD err = Flush()) return err;
      if (size > kPiece) return Put(data, size);
    }
    std::memcpy(buf_.get() + used_, data, size);
    used_ += size;
    return 0;
  }
  DWORD Flush() {
    const size_t n = used_;
    used_ = 0;
    return n ? Put(buf_.get(), n) : 0;
  }
  uint64_t Written() const { return written_; }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  DWORD Put(const uint8_t* data, size_t size) {
    DWORD w = 0;
    if (!WriteFile(h_, data, DWORD(size), &w, nullptr)) return GetLastError();
    if (w != size) return ERROR_DISK_FULL;
    written_ += size;
    return 0;
  }

  HANDLE h_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

struct Job;

// ---- the process-wide temporary coded page ----
// One job at a time holds it, from its first read of a page to the page's
// end. The check for another holder and the claim are one step under the
// lock, so two jobs can never both believe they hold it; the file itself is
// attached to the claim once the page is coded.
struct TempPage {
  // A job still open when the module unloads or the process ends ends here.
  ~TempPage() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (name[0]) DeleteFileA(name);
  }
  std::mutex mu;
  const Job* owner = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  char name[MAX_PATH] = {};
  // The coded page's length and how far it has been handed out: the file
  // is this process's alone (no sharing), so they are kept rather than
  // asked of the file twice for every piece.
  uint64_t size = 0, pos = 0;
};
TempPage g_temp;

void DropTempLocked() {
  if (g_temp.file != INVALID_HANDLE_VALUE) CloseHandle(g_temp.file);
  if (g_temp.name[0]) DeleteFileA(g_temp.name);
  g_temp.owner = nullptr;
  g_temp.file = INVALID_HANDLE_VALUE;
  g_temp.name[0] = '\0';
  g_temp.size = g_temp.pos = 0;
}

// Claims the temporary page for `job`: ERROR_BUSY while another job holds
// it; the job's own earlier page is dropped.
DWORD ClaimTemp(const Job* job) {
  std::lock_guard<std::mutex> lock(g_temp.mu);
  if (g_temp.owner && g_temp.owner != job) return ERROR_BUSY;  // another job's page is being handed out
  DropTempLocked();
  g_temp.owner = job;
  return 0;
}

// Closes and deletes the temporary file when `job` holds it.
void ReleaseTemp(const Job* job) {
  std::lock_guard<std::mutex> lock(g_temp.mu);
  if (g_temp.owner != job || !job) return;
  DropTempLocked();
}

// Owns its file: the handle is closed, and a temporary page it still holds
// dropped, when the job goes.
struct Job {
  explicit Job(HANDLE h) : io(h), file(&io) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Run by the close or by the last call that held the job, after its
  // result: the thread's last error stays that call's.
  ~Job() {
    const DWORD err = GetLastError();
    ReleaseTemp(this);
    CloseHandle(io.Handle());
    SetLastError(err);
  }
  FileIo io;
  JobFile file;
  // The rows of the page being coded, kept for the job's next page.
  std::unique_ptr<uint8_t[]> rows;
  size_t rowsCapacity = 0;
  DWORD state = 0;
  std::mutex mu;  // held by the call that uses the job
  bool Writing() const { return state & kWriteFlag; }
  DWORD Page() const { return state & kPageMask; }
  void SetPage(DWORD p) { state = (state & kWriteFlag) | p; }
};

// A call's hold on its job: a reference, so that a close on another thread
// cannot free it, and its lock. Empty for a handle that names no open job.
class Held {
 public:
  explicit Held(std::shared_ptr<Job> job) : job_(std::move(job)) {
    if (job_) lock_ = std::unique_lock<std::mutex>(job_->mu);
  }
  Job* operator->() const { return job_.get(); }
  Job* get() const { return job_.get(); }
  explicit operator bool() const { return job_ != nullptr; }

 private:
  std::shared_ptr<Job> job_;  // declared first: the lock is let go before the reference
  std::unique_lock<std::mutex> lock_;
};

// ---- job handles: small numbers that name a slot of this table ----
constexpr uintptr_t kHandleBase = 0x4000;
std::mutex g_jobsMu;
// Made after the temporary page, so that jobs still open when the module
// unloads or the process ends are closed while it stands.
std::vector<std::shared_ptr<Job>> g_jobs;

HIMJOB AddJob(std::shared_ptr<Job> job) {
  std::lock_guard<std::mutex> lock(g_jobsMu);
  size_t i = 0;
  while (i < g_jobs.size() && g_jobs[i]) ++i;
  try {
    if (i == g_jobs.size()) g_jobs.push_back(nullptr);
  } catch (...) {
    return nullptr;
  }
  g_jobs[i] = std::move(job);
  return reinterpret_cast<HIMJOB>(kHandleBase + 4 * i);
}

size_t SlotOf(HIMJOB h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kHandleBase || (v - kHandleBase) % 4) return SIZE_MAX;
  return (v - kHandleBase) / 4;
}

// The job of a handle, held for the call; the table's lock is let go before
// the job's is taken.
Held FindJob(HIMJOB h) {
  const size_t i = SlotOf(h);
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(g_jobsMu);
    if (i < g_jobs.size()) job = g_jobs[i];
  }
  return Held(std::move(job));
}

std::shared_ptr<Job> TakeJob(HIMJOB h) {
  const size_t i = SlotOf(h);
  std::lock_guard<std::mutex> lock(g_jobsMu);
  if (i >= g_jobs.size()) return nullptr;
  return std::move(g_jobs[i]);
}

DWORD Fail(DWORD err) {
  SetLastError(err);
  return err;
}

// First read of a page: codes it into the temporary file.
DWORD CodePage(Job* job, const IMCODEPARAM* param) {
  uint32_t stripBytes = 0;
  if (!StripBytes(param->dwWidth, param->dwLines, param->dwBitsPerPixel, &stripBytes)) return ERROR_INVALID_PARAMETER;
  if (job->file.StripLeft() < stripBytes) {
    // A strip already read since the page was positioned is exhausted; one
    // that never held the page is a corrupt file.
    return job->file.StripPos() > 0 ? ERROR_HANDLE_EOF : ERROR_INVALID_DATA;
  }
  if (DWORD err = ClaimTemp(job)) return err;
  // From here every failure gives the claim back, so nothing outlives it.
  auto giveBack = [job](DWORD err) {
    ReleaseTemp(job);
    return err;
  };

  const uint32_t lineBits = param->dwWidth * param->dwBitsPerPixel;
  size_t rowsSize = 0;
  if (DWORD err = job->file.ReadRows(lineBits, param->dwLines, &job->rows, &rowsSize, &job->rowsCapacity))
    return giveBack(err);
  const std::unique_ptr<uint8_t[]>& rows = job->rows;

  char dir[MAX_PATH];
  char name[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, dir);
  if (n == 0 || n >= MAX_PATH) return giveBack(n ? ERROR_BUFFER_OVERFLOW : GetLastError());
  if (GetTempFileNameA(dir, "~CT", 0, name) == 0) return giveBack(GetLastError());
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    DeleteFileA(name);
    return giveBack(err);
  }
  FileSink sink(h);
  DWORD err = T4CodePage(rows.get(), rowsSize, lineBits, param->dwLines, sink);
  if (!err) err = sink.Flush();
  if (!err) {
    SetLastError(0);
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != 0)
      err = GetLastError();
  }
  if (err) {
    CloseHandle(h);
    DeleteFileA(name);
    return giveBack(err);
  }
  std::lock_guard<std::mutex> lock(g_temp.mu);
  if (g_temp.owner != job) {  // only this job gives its claim back; checked all the same
    CloseHandle(h);
    DeleteFileA(name);
    return ERROR_INVALID_HANDLE;
  }
  g_temp.file = h;
  std::memcpy(g_temp.name, name, sizeof name);
  g_temp.size = sink.Written();
  g_temp.pos = 0;
  return 0;
}

// Hands out the next piece of the coded page.
DWORD ReadPiece(Job* job, void* buf, DWORD size, LPDWORD got) {
  HANDLE h;
  {
    std::lock_guard<std::mutex> lock(g_temp.mu);
    if (g_temp.owner != job) return ERROR_INVALID_HANDLE;  // lost after a failed read
    h = g_temp.file;
  }
  DWORD n = 0;
  if (!ReadFile(h, buf, size, &n, nullptr)) {
    const DWORD err = GetLastError();
    ReleaseTemp(job);
    return err;
  }
  uint64_t pos, fileSize;
  {
    std::lock_guard<std::mutex> lock(g_temp.mu);
    pos = g_temp.pos += n;
    fileSize = g_temp.size;
  }
  *got = n;
  // A file of 4 GiB or more ends here, as its 32-bit size would have it.
  if (n != 0 && (fileSize >> 32) == 0 && pos < fileSize) return 0;
  job->SetPage(kPageDone);
  ReleaseTemp(job);
  return 0;
}

}  // namespace
}  // namespace faximg

using namespace faximg;

extern "C" {

FAXIMAGE_API DWORD CreateIMJob(LPCSTR lpFileName) {
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  HANDLE h =
      CreateFileA(lpFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

FAXIMAGE_API DWORD DeleteIMJob(LPCSTR lpFileName) {
  if (lpFileName) DeleteFileA(lpFileName);
  return 0;
}

FAXIMAGE_API HIMJOB OpenIMJob(LPCSTR lpFileName, LPCSTR lpMode) {
  if (!lpFileName || !lpMode || (lpMode[0] != 'r' && lpMode[0] != 'w')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writing = lpMode[0] == 'w';
  HANDLE h = writing ? CreateFileA(lpFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                     : CreateFileA(lpFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::shared_ptr<Job> job;
  try {
    job = std::make_shared<Job>(h);
  } catch (...) {
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (writing) {
    job->state = kWriteFlag;
    job->file.StartWriting();
  } else if (DWORD err = job->file.Open()) {
    job.reset();
    SetLastError(err);
    return nullptr;
  }
  HIMJOB hJob = AddJob(std::move(job));
  if (!hJob) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return hJob;
}

FAXIMAGE_API void CloseIMJob(HIMJOB hJob) {
  // A call of another thread still inside the job keeps it until it returns.
  if (!TakeJob(hJob)) SetLastError(ERROR_INVALID_HANDLE);
}

FAXIMAGE_API DWORD ReadIMJobInfo(HIMJOB hJob, IMJOBINFO* pInfo) {
  Held job = FindJob(hJob);
  if (!job) return ERROR_INVALID_HANDLE;
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  if (pInfo->cbSize < 44 || pInfo->dwVersion > 1) return ERROR_ACCESS_DENIED;
  if (job->Writing()) return Fail(ERROR_ACCESS_DENIED);
  const PageValues current = job->file.Page();
  uint32_t count = 0;
  if (job->file.CountPages(&count)) return Fail(ERROR_ACCESS_DENIED);
  pInfo->dwWidth = current.width;
  pInfo->dwLength = current.length;
  pInfo->dwSamplesPerPixel = current.samplesPerPixel;
  pInfo->dwPageCount = count;
  pInfo->dwReserved = 3;
  pInfo->bReserved = 0;
  return 0;
}

FAXIMAGE_API DWORD OpenIMPage(HIMJOB hJob, DWORD dwPage) {
  Held job = FindJob(hJob);
  if (!job) return Fail(ERROR_INVALID_HANDLE);
  if (job->Writing()) {
    // Only the next page of the file can be started, and not while the
    // current one is half written.
    if (job->Page() == kPageBusy || dwPage != job->file.CurrentPage()) return Fail(ERROR_ACCESS_DENIED);
    job->SetPage(kPageNone);
    return 0;
  }
  ReleaseTemp(job.get());
  job->SetPage(kPageNone);
  if (job->file.SeekPage(dwPage)) return Fail(ERROR_ACCESS_DENIED);
  return 0;
}

FAXIMAGE_API DWORD CloseIMPage(HIMJOB hJob, DWORD /*dwPage*/) {
  Held job = FindJob(hJob);
  if (!job) return 0;
  if (job->Writing()) {
    if (job->Page() != kPageBusy) return 0;
    job->SetPage(kPageDone);
    if (DWORD err = job->file.FinishPage()) return Fail(err);
    return 0;
  }
  if (job->Page() == kPageBusy) {
    // Closed before its last piece: the coded page is dropped.
    ReleaseTemp(job.get());
    job->SetPage(kPageDone);
  }
  return 0;
}

FAXIMAGE_API DWORD ReadIMPageInfo(HIMJOB hJob, DWORD dwPage, IMPAGEINFO* pInfo) {
  Held job = FindJob(hJob);
  if (!job) return ERROR_INVALID_HANDLE;
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  if (pInfo->cbSize < 20 || pInfo->dwVersion > 1) return ERROR_ACCESS_DENIED;
  if (job->Writing()) return Fail(ERROR_ACCESS_DENIED);
  if (job->file.SeekPage(dwPage)) return Fail(ERROR_ACCESS_DENIED);
  const PageValues& pv = job->file.Page();
  pInfo->dwWidth = pv.width;
  pInfo->dwLength = pv.length;
  pInfo->dwSamplesPerPixel = pv.samplesPerPixel;
  return 0;
}

FAXIMAGE_API DWORD ReadIMPage(HIMJOB hJob, DWORD /*dwPage*/, LPVOID lpBuffer, DWORD cbBuffer, const IMCODEPARAM* pParam,
                              LPDWORD pcbRead) {
  Held job = FindJob(hJob);
  if (!job) return Fail(ERROR_INVALID_HANDLE);
  if (!pParam || !pcbRead) return Fail(ERROR_INVALID_PARAMETER);
  *pcbRead = 0;
  if (!lpBuffer || cbBuffer == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (job->Writing()) return Fail(ERROR_ACCESS_DENIED);
  switch (job->Page()) {
    case kPageNone:
      if (DWORD err = CodePage(job.get(), pParam)) return Fail(err);
      job->SetPage(kPageBusy);
      [[fallthrough]];
    case kPageBusy:
      if (DWORD err = ReadPiece(job.get(), lpBuffer, cbBuffer, pcbRead)) return Fail(err);
      return 0;
    default:
      return Fail(ERROR_HANDLE_EOF);
  }
}

FAXIMAGE_API DWORD WriteIMPage(HIMJOB hJob, DWORD /*dwPage*/, LPCVOID lpData, DWORD cbData, const IMCODEPARAM* pParam) {
  Held job = FindJob(hJob);
  if (!job) return Fail(ERROR_INVALID_HANDLE);
  if (!lpData || !pParam) return Fail(ERROR_INVALID_PARAMETER);
  uint32_t stripBytes = 0;
  if (pParam->dwBitsPerPixel > 0xFFFF ||
      !StripBytes(pParam->dwWidth, pParam->dwLines, pParam->dwBitsPerPixel, &stripBytes))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!job->Writing()) return Fail(ERROR_ACCESS_DENIED);
  if (job->Page() == kPageDone) return Fail(ERROR_HANDLE_EOF);
  if (job->Page() == kPageNone) {
    if (DWORD err = job->file.BeginPage(pParam->dwWidth, pParam->dwLines, WORD(pParam->dwBitsPerPixel), stripBytes))
      return Fail(err);
    job->SetPage(kPageBusy);
  }
  if (job->file.StripRoom() == 0) {
    job->SetPage(kPageDone);
    if (DWORD err = job->file.FinishPage()) return Fail(err);
    return Fail(ERROR_HANDLE_EOF);
  }
  uint32_t written = 0;
  if (DWORD err = job->file.WriteStrip(static_cast<const uint8_t*>(lpData), cbData, &written)) return Fail(err);
  return 0;
}

// One routine behind the four functions that are not implemented.
FAXIMAGE_API DWORD CombineIMJob(...) { return ERROR_CALL_NOT_IMPLEMENTED; }
FAXIMAGE_API DWORD FileConvertIMJob(...) __attribute__((alias("CombineIMJob")));
FAXIMAGE_API DWORD WriteIMJobInfo(...) __attribute__((alias("CombineIMJob")));
FAXIMAGE_API DWORD WriteIMPageInfo(...) __attribute__((alias("CombineIMJob")));

}  // extern "C"
