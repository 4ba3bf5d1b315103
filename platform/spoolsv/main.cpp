// spoolsv: one per machine root, marked by a named mutex that the running
// one holds. It sends ready jobs printer by printer (in the order printers
// were added), each printer's jobs in job order, through the printer's print
// processor, which writes them to the port through the port monitor loaded
// in this process. It waits on a named event that writers set when a job
// becomes ready, ends after 30 s of the scaled clock without one, and ends
// between jobs on SIGTERM. A job it finds marked printing was left by a
// spooler that died: it is sent again from its start.
#include <signal.h>

#include <atomic>
#include <thread>

#include "internal/sysinfo.h"
#include "jobs.h"
#include "printers.h"
#include "spool_paths.h"
#include "store.h"
#include "windows.h"

using namespace tlspl;

namespace {

constexpr DWORD kIdleMs = 30000;
// How often a printing job's record is looked at for a pause or cancel.
constexpr DWORD kWatchMs = 50;

volatile sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }

struct Processor {
  HMODULE module = nullptr;
  PFN_OpenPrintProcessor open = nullptr;
  PFN_PrintDocumentOnPrintProcessor print = nullptr;
  PFN_ControlPrintProcessor control = nullptr;
  PFN_ClosePrintProcessor close = nullptr;
};

// Loads a print processor from the processor folder (winprint also from
// beside this program, where the build keeps it).
bool LoadProcessor(const u16string& name, Processor* p) {
  u16string env = RootEnvironment();
  u16string file = u"winprint.dll";
  if (!EqualNoCaseW(name, u"winprint")) {
    Key k;
    if (!ValidObjectName(name) || k.Open(HKEY_LOCAL_MACHINE, u16string(kPrint) + u"\\Environments\\" + env +
                                                                 u"\\Print Processors\\" + name) != ERROR_SUCCESS)
      return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
    file = TextValue(k.get(), u"Driver");
    if (file.empty() || file.find_first_of(u"\\/:") != u16string::npos) return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
  }
  p->module = LoadLibraryA(Narrow(ProcessorFolder(env) + u"\\" + file).c_str());
  if (!p->module && EqualNoCaseW(name, u"winprint")) p->module = LoadLibraryA("winprint.dll");
  if (!p->module) return false;
  p->open = reinterpret_cast<PFN_OpenPrintProcessor>(GetProcAddress(p->module, "OpenPrintProcessor"));
  p->print =
      reinterpret_cast<PFN_PrintDocumentOnPrintProcessor>(GetProcAddress(p->module, "PrintDocumentOnPrintProcessor"));
  p->control = reinterpret_cast<PFN_ControlPrintProcessor>(GetProcAddress(p->module, "ControlPrintProcessor"));
  p->close = reinterpret_cast<PFN_ClosePrintProcessor>(GetProcAddress(p->module, "ClosePrintProcessor"));
  if (!p->open || !p->print || !p->close) return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
  return true;
}

// Changes a job's record under the store lock. Busy, changing nothing,
// when the lock was not had in time; Failed when the job is gone or its
// record could not be written.
enum class Updated { Done, Failed, Busy };
template <class Change>
Updated Update(DWORD id, Change change) {
  StoreLock lock;
  if (!lock.held()) return Updated::Busy;
  JobRec r;
  if (!LoadJob(id, &r)) return Updated::Failed;
  change(r);
  return SaveJob(r) ? Updated::Done : Updated::Failed;
}

// The next job to send: printers in order, a paused printer skipped.
bool NextReady(JobRec* out) {
  std::vector<JobRec> jobs = AllJobs();
  for (const PrinterRec& p : ReadPrinters(HKEY_LOCAL_MACHINE)) {
    if (p.status & PRINTER_STATUS_PAUSED) continue;
    for (const JobRec& j : jobs)
      if (EqualNoCaseW(j.printer, p.name) && JobReady(j)) {
        *out = j;
        return true;
      }
  }
  return false;
}

// Sends one job; its record tells how it ended. A job not claimed because
// the store was busy is left as it is for the next pass.
void Send(const JobRec& job) {
  JobRec r;
  PrinterRec pr;
  if (ClaimJob(job.id, &r, &pr) != Claim::Claimed) return;
  bool ok = true;
  if (r.size > 0) {  // a job without data completes without opening the port
    Processor proc;
    HANDLE h = nullptr;
    if (LoadProcessor(pr.processor, &proc)) {
      u16string printer = pr.name, doc = r.document, type = u"RAW", params = pr.parameters, out = r.outputFile;
      std::vector<BYTE> dm = r.devmode;
      PRINTPROCESSOROPENDATA od{dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data()),
                                type.data(),
                                params.data(),
                                doc.data(),
                                r.id,
                                out.empty() ? nullptr : out.data(),
                                printer.data()};
      h = proc.open(printer.data(), &od);
    }
    if (!h) {
      ok = false;
    } else {
      // A pause or cancel of the job reaches the processor between its writes.
      std::atomic<bool> done{false};
      std::thread watch([&] {
        bool paused = false;
        while (!done) {
          Sleep(kWatchMs);
          JobRec now;
          if (!LoadJob(r.id, &now)) now.status = JOB_STATUS_DELETING;
          if ((now.status & JOB_STATUS_DELETING) && proc.control) {
            proc.control(h, JOB_CONTROL_CANCEL);
            break;
          }
          bool want = (now.status & JOB_STATUS_PAUSED) != 0;
          if (want != paused && proc.control) proc.control(h, want ? JOB_CONTROL_PAUSE : JOB_CONTROL_RESUME);
          paused = want;
        }
      });
      u16string doc = r.document;
      ok = proc.print(h, doc.data()) != FALSE;
      done = true;
      watch.join();
      proc.close(h);
    }
  }
  bool keep = (pr.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) != 0;
  // The outcome is written under the lock, waited for again while the store
  // is busy. A spooler told to end first leaves the job marked printing:
  // the next one sends it again.
  while (!g_stop) {
    StoreLock lock;
    if (!lock.held()) continue;
    JobRec now;
    if (!LoadJob(r.id, &now)) return;
    if ((now.status & JOB_STATUS_DELETING) || (ok && !keep)) {
      DeleteJobFiles(r.id);
      return;
    }
    now.status &= ~DWORD(JOB_STATUS_PRINTING | JOB_STATUS_RESTART);
    if (ok) {
      now.status |= JOB_STATUS_PRINTED;
      now.pagesPrinted = now.totalPages;
    } else {
      now.status |= JOB_STATUS_ERROR;  // until restarted or deleted
    }
    SaveJob(now);
    return;
  }
}

}  // namespace

int main() {
  TlActAsSystem();  // a service: changes the machine with the system's rights
  MarkSpoolerProcess();
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigaction(SIGTERM, &sa, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kSpoolerMutex);
  if (!mutex) return 1;
  DWORD w = WaitForSingleObject(mutex, 0);
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) return 0;  // another one runs
  HANDLE work = CreateEventA(nullptr, FALSE, FALSE, kSpoolerWork);

  // Jobs a dead spooler left printing start again (each tried again while
  // the store is busy).
  for (const JobRec& j : AllJobs())
    if ((j.status & JOB_STATUS_PRINTING) && !(j.status & JOB_STATUS_SPOOLING))
      while (!g_stop && Update(j.id, [](JobRec& r) {
                          r.status &= ~DWORD(JOB_STATUS_PRINTING);
                          r.pagesPrinted = 0;
                        }) == Updated::Busy) {
      }

  bool owned = true;
  DWORD idleFrom = GetTickCount();
  while (!g_stop) {
    JobRec job;
    if (NextReady(&job)) {
      Send(job);
      idleFrom = GetTickCount();
      continue;
    }
    DWORD idle = GetTickCount() - idleFrom;
    if (idle >= kIdleMs) {
      // Leave, unless a job became ready while deciding: a writer that saw
      // the mutex held did not start another spooler.
      ReleaseMutex(mutex);
      owned = false;
      if (!NextReady(&job)) break;
      w = WaitForSingleObject(mutex, 0);
      if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) break;  // a new spooler took over
      owned = true;
      idleFrom = GetTickCount();
      continue;
    }
    // Short slices, so that SIGTERM is seen soon.
    WaitForSingleObject(work, std::min<DWORD>(kIdleMs - idle, 1000));
  }
  if (owned) ReleaseMutex(mutex);
  if (work) CloseHandle(work);
  CloseHandle(mutex);
  return 0;
}
