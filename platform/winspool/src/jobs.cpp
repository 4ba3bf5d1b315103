// Jobs: StartDocPrinter to EndDocPrinter on a printer handle writes the
// spool file and keeps the record; GetJob, EnumJobs and SetJob read and
// change records; ReadPrinter reads a job through a "<printer>, Job <id>"
// handle. A printer with PRINTER_ATTRIBUTE_DIRECT is not spooled: each write
// goes to its port at once through the port monitor loaded in this process.
#include "jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "devmode.h"
#include "hooks.h"
#include "internal/kobjects.h"
#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "port_conn.h"
#include "printers.h"
#include "spool_paths.h"

namespace tlspl {

// KickSpooler takes the mutex being held as the sign that a spooler runs, and sets the event to
// wake it.
const char kSpoolerMutex[] = "Global\\TessalineSpoolsv";
const char kSpoolerWork[] = "Global\\TessalineSpoolerWork";

namespace {

// Set by MarkSpoolerProcess; it keeps KickSpooler from looking for, or starting, a spooler from
// inside one.
bool g_isSpooler = false;

// The longest document name kept with a job, in characters.
constexpr size_t kMaxDocument = 1024;

uint64_t NowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ft.dwLowDateTime | (static_cast<uint64_t>(ft.dwHighDateTime) << 32);
}

// The job folder as a host path, not made when missing: readers find no
// jobs there, where making it would cost every GetPrinter its folder walk.
std::string MappedJobFolder() {
  std::string host;
  DWORD err = 0;
  if (!tl::MapPath(Narrow(JobFolder()).c_str(), &host, &err)) host.clear();
  return host;
}

// For writing and deleting: JobFolderHost makes the folder when it is missing.
std::string RecordHost(DWORD id) { return JobFolderHost() + "/" + std::to_string(id) + ".SHD"; }
// For reading: makes nothing, and is empty when the folder has no host path, which LoadJob takes
// as no such job.
std::string RecordToRead(DWORD id) {
  std::string dir = MappedJobFolder();
  return dir.empty() ? dir : dir + "/" + std::to_string(id) + ".SHD";
}

// What a printer handle holds while a document is open on it.
struct DocState {
  // A spooled document uses fd and a direct one uses direct, never both. The size and page counts
  // live here while the document is open and reach the record through UpdateRecord.
  DWORD id = 0;
  int fd = -1;
  uint64_t size = 0;
  DWORD pages = 0;
  bool inPage = false;
  std::unique_ptr<PortConn> direct;  // a direct printer's port
  // Covers a start that fails after the file was opened and an aborted document. EndDocCore closes
  // the file itself and sets fd to -1, so it is not closed twice.
  ~DocState() {
    if (fd >= 0) close(fd);
  }
};

// A "<printer>, Job <id>" handle: the job's spool file, read in order.
struct ReadState {
  int fd = -1;
  ~ReadState() {
    if (fd >= 0) close(fd);
  }
};

// A "<port>, Port" handle: the port, opened at StartDocPrinter.
struct PortState {
  // Null means no document is open on the port: StartDocCore fills it and EndDocCore empties it
  // again.
  std::unique_ptr<PortConn> conn;
};

DWORD NextJobId() {
  // Under the store lock: ids rise per root and are never reused.
  Key k;
  if (k.Create(HKEY_LOCAL_MACHINE, kPrint) != ERROR_SUCCESS) return 0;
  DWORD id = DwordValue(k.get(), u"NextJobId", 1);
  if (id == 0) id = 1;
  // The next number is stored before this one is used, so a start that fails later loses a number
  // and does not hand it out twice. After 0xFFFFFFFF the sum is 0 and 1 is stored, since 0 means
  // failure here and is refused by ParseJob.
  if (SetDword(k.get(), u"NextJobId", id + 1 ? id + 1 : 1) != ERROR_SUCCESS) return 0;
  return id;
}

// True when a job still marked as spooling has no process left to finish it. The start time is
// compared along with the process id, because the system may give the same id to a later process.
bool WriterGone(const JobRec& r) {
  if (!(r.status & JOB_STATUS_SPOOLING)) return false;
  if (r.writerPid == tl::SelfPid() && r.writerStart == tl::SelfStartTime()) return false;
  return !tl::ProcessAlive(r.writerPid, r.writerStart);
}

// The name a job is filed under, and the one SetJobCore compares with it to tell a user's own
// jobs. Empty when the system gives none.
std::u16string UserName() {
  char buf[UNLEN + 1] = {};
  DWORD n = sizeof buf;
  if (!GetUserNameA(buf, &n)) return u"";
  return Widen(buf);
}

}  // namespace

std::string JobFolderHost() {
  std::string host;
  DWORD err = 0;
  u16string dir = JobFolder();
  MakeFolder(dir);
  tl::MapPath(Narrow(dir).c_str(), &host, &err);
  return host;
}

std::string SpoolFileHost(DWORD id) { return JobFolderHost() + "/" + std::to_string(id) + ".SPL"; }

// Reads and checks one record; false covers a missing file, a damaged one and one whose id differs
// from its file name. *r may already be overwritten when the id does not match.
bool LoadJob(DWORD id, JobRec* r) {
  std::string path = RecordToRead(id);
  if (path.empty()) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  if (!ParseJob(ss.str(), r) || r->id != id) return false;
  // The printer store's rule holds for a job's device mode too: the spooler
  // hands it to the print processor and GetJob to callers, who trust its sizes.
  if (!DevModeWhole(r->devmode)) r->devmode.clear();
  return true;
}

// Writes a temporary file beside the record and renames it over the old one, so a reader without
// the lock finds either the old record or the new one and never a half-written mix. The process id
// in the name keeps two processes off each other's temporary file.
bool SaveJob(const JobRec& r) {
  std::string path = RecordHost(r.id), tmp = path + ".tmp" + std::to_string(tl::SelfPid());
  std::string bytes;
  if (!SerializeJob(r, &bytes)) return false;
  {
    // The block ends the stream's life, and so flushes and closes it, before the rename puts the
    // file in place.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// Results are ignored because a missing file is normal here: a direct job has a record but no
// spool file.
void DeleteJobFiles(DWORD id) {
  unlink(RecordHost(id).c_str());
  unlink(SpoolFileHost(id).c_str());
}

// An empty printer name asks for the jobs of every printer. The result is in rising id order,
// which GetJob and EnumJobs turn into queue positions. Listing also cleans up: jobs whose writer
// died while spooling are deleted on the way.
std::vector<JobRec> AllJobs(const u16string& printer) {
  std::vector<JobRec> out;
  std::string dir = MappedJobFolder();
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return out;
  std::vector<DWORD> ids;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Five characters are one digit and the ending, fourteen are ten digits and the ending.
    // SaveJob's temporary files do not end in .SHD and drop out here too.
    if (n.size() < 5 || n.size() > 14 || n.compare(n.size() - 4, 4, ".SHD") != 0) continue;
    std::string num = n.substr(0, n.size() - 4);
    if (num.find_first_not_of("0123456789") != std::string::npos) continue;
    unsigned long v = std::stoul(num);
    // Ten digits can exceed 32 bits: 4294967296 is passed over, and so is 0.
    if (v && v <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(v));
  }
  closedir(d);
  // The folder gives names in no set order, and as text 10 would come before 9; the sort is on the
  // numbers. Reading the folder is finished by now, so deleting files below cannot disturb it.
  std::sort(ids.begin(), ids.end());
  for (DWORD id : ids) {
    JobRec r;
    if (!LoadJob(id, &r)) continue;  // damaged or half-written: not a job
    if (WriterGone(r)) {
      // The record was read without the store lock: its writer may have
      // ended the document and gone since. Judged again on the record as it
      // is under the lock, where EndDocPrinter changes it.
      StoreLock lock;
      // Without the lock nothing is deleted, and the job is listed as it was first read.
      if (lock.held()) {
        if (!LoadJob(id, &r)) continue;
        if (WriterGone(r)) {
          DeleteJobFiles(id);
          continue;
        }
      }
    }
    // Tested after the cleanup, so asking for one printer also clears abandoned jobs of the
    // others.
    if (!printer.empty() && !EqualNoCaseW(r.printer, printer)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

DWORD JobCount(const u16string& printer) { return static_cast<DWORD>(AllJobs(printer).size()); }

// A job being printed is only flagged, as its file is in use; the rest lose their files at once.
// That includes one still spooling: its writer goes on into the unlinked file, and UpdateRecord,
// finding no record, does not bring the job back.
void PurgeJobs(const u16string& printer) {
  for (const JobRec& r : AllJobs(printer))
    if (!(r.status & JOB_STATUS_PRINTING))
      DeleteJobFiles(r.id);
    else {
      // The spooler sees the flag between writes and stops the job.
      StoreLock lock;
      JobRec now;
      // Read again under the lock, so that a job ended since the listing is not written back and
      // changes made in between are kept.
      if (LoadJob(r.id, &now)) {
        now.status |= JOB_STATUS_DELETING;
        SaveJob(now);
      }
    }
}

void PrinterJobsDeleted(const u16string& name) { PurgeJobs(name); }

// Ready means that no blocking bit is set. JOB_STATUS_PRINTING is not one of them, so a record
// still marked as printing passes.
bool JobReady(const JobRec& r) {
  const DWORD blocking = JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_DELETING | JOB_STATUS_SPOOLING |
                         JOB_STATUS_PRINTED | JOB_STATUS_DELETED | JOB_STATUS_COMPLETE;
  return !(r.status & blocking);
}

// Takes a job for printing, with the check and the new status under one lock so that no SetJob
// falls between them. Later means the lock or the save failed and the job may be tried again;
// NotReady means it is missing or blocked; Dropped means its printer is gone and its files were
// deleted.
Claim ClaimJob(DWORD id, JobRec* job, PrinterRec* printer) {
  StoreLock lock;
  if (!lock.held()) return Claim::Later;
  if (!LoadJob(id, job) || !JobReady(*job)) return Claim::NotReady;
  // Under the lock held here, a printer not read is a printer not there.
  if (!ReadPrinter(HKEY_LOCAL_MACHINE, job->printer, printer)) {
    DeleteJobFiles(id);
    return Claim::Dropped;
  }
  job->status |= JOB_STATUS_PRINTING;
  // If the save fails, the record on disk is unchanged, although *job already carries the printing
  // bit.
  return SaveJob(*job) ? Claim::Claimed : Claim::Later;
}

void MarkSpoolerProcess() { g_isSpooler = true; }

// Called when a job may have become ready. It signals the event first, for a spooler that is
// already waiting, and then makes sure that one runs.
void KickSpooler() {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, kSpoolerWork);
  if (ev) {
    SetEvent(ev);
    CloseHandle(ev);
  }
  if (g_isSpooler) return;
  HANDLE m = CreateMutexA(nullptr, FALSE, kSpoolerMutex);
  if (!m) return;
  // A zero wait only probes. Getting the mutex, even abandoned by an owner that died, means that
  // no spooler holds it; a timeout or an error counts as running.
  DWORD w = WaitForSingleObject(m, 0);
  bool running = !(w == WAIT_OBJECT_0 || w == WAIT_ABANDONED);
  // The probe now owns the mutex and must give it up before the process below starts, or the new
  // spooler would find it taken and end.
  if (!running) ReleaseMutex(m);
  CloseHandle(m);
  if (running) return;
  // None runs: start the root's own. A second one started at the same moment
  // finds the mutex taken and ends at once.
  std::string app = tl::SystemDirWin() + "\\spoolsv.exe";
  std::string cmd = "spoolsv.exe";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD keep = GetLastError();
  if (CreateProcessA(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  SetLastError(keep);  // a root without a spooler keeps its jobs queued
}

// ---- the calls on printer handles ----

namespace {

// What extra points to depends on the handle's type, so the cast is only valid after the type
// check. Null stands both for another type and for no open document; callers look at the type
// again to choose the error.
std::shared_ptr<DocState> DocOf(SpoolHandle& s) {
  return s.type == HandleType::Printer ? std::static_pointer_cast<DocState>(s.extra) : nullptr;
}

// Opens a document and returns its job id, or 0 on failure. On a port handle it opens the port and
// returns 1, which is no job id. On a printer handle it takes an id, opens the spool file or the
// direct port, saves the record and only then attaches the state to the handle. hasInfo is passed
// separately because a missing record arrives as empty texts.
DWORD StartDocCore(HANDLE h, DWORD level, const u16string& doc, const u16string& output, const u16string& dtype,
                   bool hasInfo) {
  auto s = Lookup(h);
  if (!s) return 0;
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (!hasInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (s->type == HandleType::Port) {
    auto ps = std::static_pointer_cast<PortState>(s->extra);
    if (ps->conn) {
      SetLastError(ERROR_INVALID_PRINTER_STATE);
      return 0;
    }
    // The job this port sends is the one printing on a printer of the port:
    // the monitor is told its id and printer, as the spooler tells it.
    u16string printer = s->name;
    DWORD job = 0;
    // Jobs of direct printers carry the spooling bit along with the printing one and are left out.
    // When several jobs match, the last one found is used; when none does, the port's own name and
    // job 0 are sent.
    for (const PrinterRec& p : ReadPrinters(HKEY_LOCAL_MACHINE)) {
      if (!EqualNoCaseW(p.port, s->name)) continue;
      for (const JobRec& j : AllJobs(p.name))
        if ((j.status & JOB_STATUS_PRINTING) && !(j.status & JOB_STATUS_SPOOLING)) {
          printer = p.name;
          job = j.id;
        }
    }
    // Kept on the handle only once StartDoc has worked; until then c owns the connection, and a
    // failure leaves the handle without a document.
    std::unique_ptr<PortConn> c = PortConn::Open(s->name);
    if (!c || !c->StartDoc(printer, job, doc)) return 0;
    ps->conn = std::move(c);
    return 1;
  }
  if (s->type != HandleType::Printer || s->remote) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A printer handle holds one document at a time, and a filled extra is the sign of it.
  if (s->extra) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  // The document's own type goes before the one given when the handle was opened. None at all is
  // accepted and filed as RAW.
  u16string datatype = !dtype.empty() ? dtype : s->datatype;
  if (!datatype.empty() && !EqualNoCaseW(datatype, u"RAW")) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return 0;
  }
  // Both limits lie below the 4096 units at which SerializeJob refuses a text, so an overlong name
  // fails here, before an id is used.
  if (doc.size() > kMaxDocument || output.size() > MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  PrinterRec pr;
  // Read afresh, because the printer may have been changed or deleted since the handle was opened.
  if (!ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &pr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto st = std::make_shared<DocState>();
  JobRec r;
  {
    // The lock covers only the taking of the number, so that opening a port or a file does not
    // hold up other users of the store.
    StoreLock lock;
    if (!lock.held()) return 0;
    r.id = NextJobId();
  }
  if (!r.id) {
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  r.printer = pr.name;
  r.document = doc;
  r.outputFile = output;
  r.datatype = u"RAW";
  r.machine = u"\\\\" + ComputerName();
  r.user = UserName();
  r.priority = pr.defaultPriority ? pr.defaultPriority : 1;
  r.submitted = NowFileTime();
  r.writerPid = tl::SelfPid();
  r.writerStart = tl::SelfStartTime();
  // A device mode set on the handle goes before the printer's default.
  r.devmode = !s->devmode.empty() ? s->devmode : pr.devmode;
  r.status = JOB_STATUS_SPOOLING;
  st->id = r.id;
  // A direct job is marked as spooling and printing at once. The spooling bit makes JobReady
  // refuse it, so the spooler does not take a job that this process is sending itself.
  if (pr.attributes & PRINTER_ATTRIBUTE_DIRECT) {
    st->direct = PortConn::Open(pr.port);
    if (!st->direct || !st->direct->StartDoc(pr.name, r.id, doc)) return 0;
    r.status |= JOB_STATUS_PRINTING;
  } else {
    // The spool file is made before the record, so that a record found by a listing already has
    // its file.
    st->fd = open(SpoolFileHost(r.id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (st->fd < 0) {
      SetLastError(ERROR_CANTWRITE);
      return 0;
    }
  }
  if (!SaveJob(r)) {
    DeleteJobFiles(r.id);
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  // The handle changes only here, after the last step that can fail.
  s->extra = st;
  s->jobId = r.id;
  return r.id;
}

// Updates the record of the open document: its pages and size so far.
void UpdateRecord(const DocState& st, DWORD setStatus, DWORD clearStatus) {
  StoreLock lock;
  JobRec r;
  // A record deleted in the meantime is not made again.
  if (!LoadJob(st.id, &r)) return;
  r.totalPages = st.pages;
  r.size = st.size;
  // Works on the status just read, so bits set by others, such as a pause from SetJob, survive. A
  // bit named in both arguments ends up cleared.
  r.status = (r.status | setStatus) & ~clearStatus;
  SaveJob(r);
}

// Sends the data to the port, to the direct printer's port or to the spool file, depending on the
// handle. *written starts at 0 and counts what was taken, so after a failure part way it tells the
// caller how far the data got.
BOOL WriteCore(HANDLE h, const void* buf, DWORD cb, LPDWORD written) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (!written || (!buf && cb)) return Fail(ERROR_INVALID_PARAMETER);
  *written = 0;
  if (s->type == HandleType::Port) {
    auto ps = std::static_pointer_cast<PortState>(s->extra);
    if (!ps->conn) return Fail(ERROR_SPL_NO_STARTDOC);
    return ps->conn->Write(static_cast<const BYTE*>(buf), cb, written) ? TRUE : FALSE;
  }
  auto st = DocOf(*s);
  if (!st) return Fail(s->type == HandleType::Printer ? ERROR_SPL_NO_STARTDOC : ERROR_INVALID_HANDLE);
  if (st->direct) {
    bool ok = st->direct->Write(static_cast<const BYTE*>(buf), cb, written);
    // Added even when the write failed, since part of the data may have reached the port.
    st->size += *written;
    return ok ? TRUE : FALSE;
  }
  const BYTE* p = static_cast<const BYTE*>(buf);
  // One write may take less than asked: of 100 bytes it may take 60, and the next turn offers the
  // 40 from offset 60. An interrupted call is repeated.
  while (*written < cb) {
    ssize_t n = write(st->fd, p + *written, cb - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    }
    *written += static_cast<DWORD>(n);
  }
  st->size += cb;
  return TRUE;
}

BOOL EndDocCore(HANDLE h) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type == HandleType::Port) {
    auto ps = std::static_pointer_cast<PortState>(s->extra);
    if (!ps->conn) return Fail(ERROR_SPL_NO_STARTDOC);
    bool ok = ps->conn->EndDoc();
    ps->conn.reset();
    return ok ? TRUE : FALSE;
  }
  auto st = DocOf(*s);
  if (!st) return Fail(s->type == HandleType::Printer ? ERROR_SPL_NO_STARTDOC : ERROR_INVALID_HANDLE);
  // Cleared before anything that can fail, so the handle can take a new document even if this one
  // ends badly. st keeps the state alive until the function returns.
  s->extra.reset();
  s->jobId = 0;
  if (st->direct) {
    bool ok = st->direct->EndDoc();
    // Saved at once, because the registry and file calls below may change the last error.
    DWORD err = GetLastError();
    st->direct.reset();
    PrinterRec pr;
    // A direct job has nothing left to print: its record is kept and marked as printed if the
    // printer asks for that, and deleted otherwise. The spooler is not woken.
    bool keep = ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &pr) && (pr.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
    if (keep)
      UpdateRecord(*st, JOB_STATUS_PRINTED, JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING);
    else
      DeleteJobFiles(st->id);
    if (!ok) return Fail(err);
    return TRUE;
  }
  // The order matters: once the spooling bit is cleared the job is ready and another process may
  // open its file, so the data is closed first and the spooler woken last.
  close(st->fd);
  st->fd = -1;
  UpdateRecord(*st, 0, JOB_STATUS_SPOOLING);
  KickSpooler();
  return TRUE;
}

// Drops the document unprinted. Port handles are refused here, as DocOf knows only printer
// handles.
BOOL AbortCore(HANDLE h) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  auto st = DocOf(*s);
  if (!st) return Fail(s->type == HandleType::Printer ? ERROR_SPL_NO_STARTDOC : ERROR_INVALID_HANDLE);
  s->extra.reset();
  s->jobId = 0;
  st->direct.reset();
  // A spool file is still open at this point; on POSIX systems it can be unlinked anyway, and its
  // space is freed when st closes it.
  DeleteJobFiles(st->id);
  return TRUE;
}

// ---- job answers ----
template <class Ch>
struct Job1 {
  DWORD JobId;
  Ch *pPrinterName, *pMachineName, *pUserName, *pDocument, *pDatatype, *pStatus;
  DWORD Status, Priority, Position, TotalPages, PagesPrinted;
  SYSTEMTIME Submitted;
};
template <class Ch, class Dm>
struct Job2 {
  DWORD JobId;
  Ch *pPrinterName, *pMachineName, *pUserName, *pDocument, *pNotifyName, *pDatatype, *pPrintProcessor, *pParameters,
      *pDriverName;
  Dm* pDevMode;
  Ch* pStatus;
  PVOID pSecurityDescriptor;
  DWORD Status, Priority, Position, StartTime, UntilTime, TotalPages, Size;
  SYSTEMTIME Submitted;
  DWORD Time, PagesPrinted;
};
// FillJob copies these structs whole into the caller's buffer, so their layout has to match the
// platform's records.
static_assert(sizeof(Job1<char>) == sizeof(JOB_INFO_1A) && sizeof(Job2<char16_t, DEVMODEW>) == sizeof(JOB_INFO_2W));
using Job2A = Job2<char, DEVMODEA>;
// Checking the last field's offset shows a shift that the total size could hide in padding. The
// alias is needed because offsetof is a macro and would split its argument at the template's
// comma.
static_assert(offsetof(Job2A, PagesPrinted) == offsetof(JOB_INFO_2A, PagesPrinted));

SYSTEMTIME ToSystemTime(uint64_t ft) {
  FILETIME f{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
  SYSTEMTIME st{};
  FileTimeToSystemTime(&f, &st);
  return st;
}

template <class Ch>
void FillJob(const JobRec& r, DWORD position, const PrinterRec& pr, DWORD level, LPBYTE at, Packer& p) {
  SYSTEMTIME submitted = ToSystemTime(r.submitted);
  // The record has 32 bits for the size, so a job of 5,000,000,000 bytes is reported as
  // 4294967295.
  DWORD size = static_cast<DWORD>(std::min<uint64_t>(r.size, 0xFFFFFFFFu));
  if (level == 1) {
    Job1<Ch> j{r.id,
               p.Put(Out<Ch>(r.printer)),
               p.Put(Out<Ch>(r.machine)),
               p.Put(Out<Ch>(r.user)),
               p.Put(Out<Ch>(r.document)),
               p.Put(Out<Ch>(r.datatype)),
               nullptr,
               r.status,
               r.priority,
               position,
               r.totalPages,
               r.pagesPrinted,
               submitted};
    if (at) memcpy(at, &j, sizeof j);
    return;
  }
  using Dm = std::conditional_t<std::is_same_v<Ch, char>, DEVMODEA, DEVMODEW>;
  Job2<Ch, Dm> j{};
  j.JobId = r.id;
  j.pPrinterName = p.Put(Out<Ch>(r.printer));
  j.pMachineName = p.Put(Out<Ch>(r.machine));
  j.pUserName = p.Put(Out<Ch>(r.user));
  j.pDocument = p.Put(Out<Ch>(r.document));
  // No separate notify name is stored; the submitting user stands in for it.
  j.pNotifyName = p.Put(Out<Ch>(r.user));
  j.pDatatype = p.Put(Out<Ch>(r.datatype));
  j.pPrintProcessor = p.Put(Out<Ch>(pr.processor));
  j.pParameters = p.Put(Out<Ch>(pr.parameters));
  j.pDriverName = p.Put(Out<Ch>(pr.driver));
  if (!r.devmode.empty()) {
    if constexpr (std::is_same_v<Ch, char>) {
      // The narrow form is a converted copy; if the conversion gives nothing, the caller gets a
      // null pointer and not an empty device mode.
      std::vector<BYTE> a = DevModeWToA(r.devmode);
      j.pDevMode = a.empty() ? nullptr : static_cast<Dm*>(p.PutBytes(a.data(), a.size()));
    } else {
      j.pDevMode = static_cast<Dm*>(p.PutBytes(r.devmode.data(), r.devmode.size()));
    }
  }
  j.Status = r.status;
  j.Priority = r.priority;
  j.Position = position;
  j.TotalPages = r.totalPages;
  j.Size = size;
  j.Submitted = submitted;
  j.PagesPrinted = r.pagesPrinted;
  if (at) memcpy(at, &j, sizeof j);
}

// The W sizes serve the A calls too, since the records differ only in what their pointers point
// to.
size_t JobRecordSize(DWORD level) { return level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W); }

template <class Ch>
BOOL GetJobCore(HANDLE h, DWORD id, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer || s->remote) return Fail(ERROR_INVALID_HANDLE);
  if (level != 1 && level != 2) return Fail(ERROR_INVALID_LEVEL);
  PrinterRec pr;
  ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &pr);
  std::vector<JobRec> jobs = AllJobs(s->name);
  // The position is the place in this printer's list, counted from 1: with jobs 7, 9 and 12, job 9
  // has position 2.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].id != id) continue;
    return Answer(buf, cb, needed, nullptr, 1, JobRecordSize(level), [&](size_t, LPBYTE at, Packer& p) {
      FillJob<Ch>(jobs[i], static_cast<DWORD>(i + 1), pr, level, at, p);
    });
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

template <class Ch>
BOOL EnumJobsCore(HANDLE h, DWORD first, DWORD count, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                  LPDWORD returned) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer || s->remote) return Fail(ERROR_INVALID_HANDLE);
  if (level != 1 && level != 2) return Fail(ERROR_INVALID_LEVEL);
  PrinterRec pr;
  ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &pr);
  std::vector<JobRec> jobs = AllJobs(s->name);
  // Both ends are clipped to the list. With 5 jobs, first 3 and count 10 give jobs 4 and 5; first
  // 8 gives an empty answer and no error. Subtracting from the clipped start keeps the difference
  // from wrapping.
  size_t from = std::min<size_t>(first, jobs.size());
  size_t n = std::min<size_t>(count, jobs.size() - from);
  return Answer(buf, cb, needed, returned, n, JobRecordSize(level), [&](size_t i, LPBYTE at, Packer& p) {
    FillJob<Ch>(jobs[from + i], static_cast<DWORD>(from + i + 1), pr, level, at, p);
  });
}

// Changes a job's priority and then applies one command, all on a record read and saved under the
// same lock. A printer or server mismatch, an unknown job and an unknown command leave the record
// as it was.
BOOL SetJobCore(HANDLE h, DWORD id, DWORD level, LPBYTE info, DWORD command, bool wide) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer || s->remote) return Fail(ERROR_INVALID_HANDLE);
  if (level > 2) return Fail(ERROR_INVALID_LEVEL);
  bool kick = false;
  {
    StoreLock lock;
    if (!lock.held()) return FALSE;
    JobRec r;
    // A job of another printer is answered like one that does not exist.
    if (!LoadJob(id, &r) || !EqualNoCaseW(r.printer, s->name)) return Fail(ERROR_INVALID_PARAMETER);
    // Another user's job needs the right to administer the printer.
    if (!(s->access & PRINTER_ACCESS_ADMINISTER) && r.user != UserName()) return Fail(ERROR_ACCESS_DENIED);
    // Only the priority is taken from the caller's record. A value outside 1 to 99 is passed over
    // without an error, and the command is still carried out.
    if (level >= 1 && info) {
      DWORD priority =
          wide ? reinterpret_cast<JOB_INFO_1W*>(info)->Priority : reinterpret_cast<JOB_INFO_1A*>(info)->Priority;
      if (priority >= 1 && priority <= 99) r.priority = priority;
    }
    switch (command) {
      case 0:
        break;
      case JOB_CONTROL_PAUSE:
        r.status |= JOB_STATUS_PAUSED;
        break;
      case JOB_CONTROL_RESUME:
        r.status &= ~DWORD(JOB_STATUS_PAUSED);
        kick = true;
        break;
      case JOB_CONTROL_RESTART:
        // Clearing the end bits makes a finished job ready again, so it prints anew from its kept
        // file. JOB_STATUS_RESTART is added only for one being printed right now.
        r.status &= ~DWORD(JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
        r.status |= (r.status & JOB_STATUS_PRINTING) ? JOB_STATUS_RESTART : 0;
        r.pagesPrinted = 0;
        kick = true;
        break;
      case JOB_CONTROL_CANCEL:
      case JOB_CONTROL_DELETE:
        // A job in use is only flagged, because another process may still be working on its files.
        // An idle one is deleted here, with no record left to save.
        if (r.status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) {
          r.status |= JOB_STATUS_DELETING;  // its writer or the spooler ends it
        } else {
          DeleteJobFiles(r.id);
          return TRUE;
        }
        break;
      default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!SaveJob(r)) return Fail(ERROR_CANTWRITE);
  }
  // Done after the block has released the lock, which a woken spooler needs in ClaimJob.
  if (kick) KickSpooler();
  return TRUE;
}

BOOL ReadCore(HANDLE h, void* buf, DWORD cb, LPDWORD got) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (!got || (!buf && cb)) return Fail(ERROR_INVALID_PARAMETER);
  *got = 0;
  if (s->type != HandleType::Job) return Fail(ERROR_INVALID_HANDLE);
  auto rs = std::static_pointer_cast<ReadState>(s->extra);
  for (;;) {
    // The end of the file is a success with *got at 0, which is how a reader knows to stop.
    ssize_t n = read(rs->fd, buf, cb);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ERROR_READ_FAULT);
    *got = static_cast<DWORD>(n);
    return TRUE;
  }
}

}  // namespace

// ---- the job and port forms of open names ----

bool OpenJobOrPortName(const u16string& name, SpoolHandle& h, BOOL* ok) {
  // The return value says whether the name has one of these two forms, and *ok whether it could be
  // opened. On false nothing was touched, and the name is left to the caller to treat otherwise.
  static const u16string kJob = u", Job ", kPort = u", Port";
  size_t at = name.find(kJob);
  if (at != u16string::npos) {
    u16string printer = name.substr(0, at), num = name.substr(at + kJob.size());
    // Checked before the conversion, because stoul throws on a text without a number and accepts
    // signs and spaces.
    if (num.empty() || num.size() > 10 || num.find_first_not_of(u"0123456789") != u16string::npos) {
      *ok = Fail(ERROR_INVALID_PRINTER_NAME);
      return true;
    }
    DWORD id = static_cast<DWORD>(std::stoul(Narrow(num)));
    JobRec r;
    // The job must belong to the printer named and be fully spooled, as its file is still growing
    // before that.
    if (!ValidPrinterName(printer) || !LoadJob(id, &r) || !EqualNoCaseW(r.printer, printer) ||
        (r.status & JOB_STATUS_SPOOLING)) {
      *ok = Fail(ERROR_INVALID_PRINTER_NAME);
      return true;
    }
    auto rs = std::make_shared<ReadState>();
    rs->fd = open(SpoolFileHost(id).c_str(), O_RDONLY | O_CLOEXEC);
    // A missing spool file is an error only if the record says that there was data.
    if (rs->fd < 0 && r.size) {
      *ok = Fail(ERROR_SPOOL_FILE_NOT_FOUND);
      return true;
    }
    // An empty job reads from /dev/null, so ReadPrinter reports the end at once and needs no
    // special case.
    if (rs->fd < 0) rs->fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    h.type = HandleType::Job;
    h.name = r.printer;
    h.jobId = id;
    h.extra = rs;
    *ok = TRUE;
    return true;
  }
  // The ending must follow at least one character of port name, and its case does not matter.
  if (name.size() > kPort.size() && EqualNoCaseW(name.substr(name.size() - kPort.size()), kPort)) {
    u16string port = name.substr(0, name.size() - kPort.size());
    if (!ValidObjectName(port) || !PortExists(port)) {
      *ok = Fail(ERROR_INVALID_PRINTER_NAME);
      return true;
    }
    h.type = HandleType::Port;
    h.name = port;
    h.extra = std::make_shared<PortState>();
    *ok = TRUE;
    return true;
  }
  return false;
}

// A printer handle closed with its document open ends the document, as on
// the platform; a port handle ends its document on the port.
void CloseJobState(SpoolHandle& h, HANDLE handle) {
  // EndDocCore looks the handle up again, so this has to run while the handle can still be found.
  if (h.type == HandleType::Printer && h.extra) EndDocCore(handle);
  if (h.type == HandleType::Port && h.extra) {
    auto ps = std::static_pointer_cast<PortState>(h.extra);
    // Dropping the connection is all that happens here; if no document was open, it is already
    // null.
    ps->conn.reset();
  }
}

}  // namespace tlspl

using namespace tlspl;

extern "C" {

TL_EXPORT DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  tl::LayerCall service;  // the spooler's own work
  auto* d = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
  return StartDocCore(hPrinter, Level, d ? W(d->pDocName) : u"", d ? W(d->pOutputFile) : u"", d ? W(d->pDatatype) : u"",
                      d != nullptr);
}

TL_EXPORT DWORD WINAPI StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  tl::LayerCall service;  // the spooler's own work
  auto* d = reinterpret_cast<DOC_INFO_1A*>(pDocInfo);
  u16string doc, out, type;
  // A text that cannot be converted ends the call before an id is taken or a file made.
  if (d && (!ArgA(d->pDocName, &doc) || !ArgA(d->pOutputFile, &out) || !ArgA(d->pDatatype, &type))) return 0;
  return StartDocCore(hPrinter, Level, doc, out, type, d != nullptr);
}

TL_EXPORT BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  tl::LayerCall service;  // the spooler's own work
  auto s = Lookup(hPrinter);
  if (!s) return FALSE;
  // Ports have no pages to count, so page calls on them succeed and do nothing.
  if (s->type == HandleType::Port) return TRUE;
  auto st = DocOf(*s);
  if (!st) return Fail(s->type == HandleType::Printer ? ERROR_SPL_NO_STARTDOC : ERROR_INVALID_HANDLE);
  st->inPage = true;
  // Counted at the start of the page; the record learns of it at the next EndPagePrinter or at the
  // end of the document.
  ++st->pages;
  return TRUE;
}

TL_EXPORT BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  tl::LayerCall service;  // the spooler's own work
  return WriteCore(hPrinter, pBuf, cbBuf, pcWritten);
}

TL_EXPORT BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  tl::LayerCall service;  // the spooler's own work
  auto s = Lookup(hPrinter);
  if (!s) return FALSE;
  if (s->type == HandleType::Port) return TRUE;
  auto st = DocOf(*s);
  if (!st) return Fail(s->type == HandleType::Printer ? ERROR_SPL_NO_STARTDOC : ERROR_INVALID_HANDLE);
  st->inPage = false;
  // Writes the pages and size so far, so that GetJob shows progress while the job is still
  // spooling; the status stays as it is.
  UpdateRecord(*st, 0, 0);
  return TRUE;
}

TL_EXPORT BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  tl::LayerCall service;  // the spooler's own work
  return EndDocCore(hPrinter);
}
TL_EXPORT BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  tl::LayerCall service;  // the spooler's own work
  return AbortCore(hPrinter);
}
TL_EXPORT BOOL WINAPI ReadPrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pNoBytesRead) {
  return ReadCore(hPrinter, pBuf, cbBuf, pNoBytesRead);
}

TL_EXPORT BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetJobCore<char16_t>(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded);
}
TL_EXPORT BOOL WINAPI GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetJobCore<char>(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded);
}
TL_EXPORT BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned) {
  // Asked before the handle or the level is looked at, so a scripted error wins over any other.
  if (DWORD e = tl::spool::EnumFault("EnumJobs")) return Fail(e);
  return EnumJobsCore<char16_t>(hPrinter, FirstJob, NoJobs, Level, pJob, cbBuf, pcbNeeded, pcReturned);
}
TL_EXPORT BOOL WINAPI EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (DWORD e = tl::spool::EnumFault("EnumJobs")) return Fail(e);
  return EnumJobsCore<char>(hPrinter, FirstJob, NoJobs, Level, pJob, cbBuf, pcbNeeded, pcReturned);
}
TL_EXPORT BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  tl::ChangeCall change("SetJobW", tl::spool::TargetOf(hPrinter));
  return SetJobCore(hPrinter, JobId, Level, pJob, Command, true);
}
TL_EXPORT BOOL WINAPI SetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  tl::ChangeCall change("SetJobA", tl::spool::TargetOf(hPrinter));
  return SetJobCore(hPrinter, JobId, Level, pJob, Command, false);
}

}  // extern "C"
