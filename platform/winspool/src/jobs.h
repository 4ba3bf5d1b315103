// Jobs: a spool file <id>.SPL and a record <id>.SHD per job in the root's
// spool\PRINTERS folder. Shared with the spooler process, which sends ready
// jobs and updates their records.
#pragma once

#include <string>
#include <vector>

#include "job_record.h"
#include "store.h"

namespace tlspl {

// Host paths of the job folder and of one job's two files.
std::string JobFolderHost();
std::string SpoolFileHost(DWORD id);

bool LoadJob(DWORD id, JobRec* r);
// Replaces the record atomically (written beside it, then renamed).
bool SaveJob(const JobRec& r);
void DeleteJobFiles(DWORD id);

// Every job of the root in id order (of one printer when a name is given).
// A job still spooling whose writer has ended is deleted on the way (judged
// on its record under the store lock): it is never printed.
std::vector<JobRec> AllJobs(const u16string& printer = u"");
DWORD JobCount(const u16string& printer);
void PurgeJobs(const u16string& printer);

// A job the spooler may send now: complete, not paused, not in error, not
// printed, not being deleted.
bool JobReady(const JobRec& r);

// How the spooler's claim of a job went.
enum class Claim {
  Claimed,   // marked printing; *job and *printer are as stored
  NotReady,  // gone, unreadable or no longer ready: left as it is
  Later,     // the store lock was not had in time, or the record could not
             // be written: left as it is, to be tried again
  Dropped,   // its printer is gone: the job was deleted
};
// Marks a ready job printing and reads its printer, one step under the store
// lock, so that a busy store is never taken for a missing printer.
Claim ClaimJob(DWORD id, JobRec* job, PrinterRec* printer);

// Wakes the root's spooler for a ready job, starting <system>\spoolsv.exe
// when none runs.
void KickSpooler();
// Names of the spooler's kernel objects: the mutex its one running process
// holds and the event that wakes it.
extern const char kSpoolerMutex[];
extern const char kSpoolerWork[];
// Set by the spooler process itself, which never starts another.
void MarkSpoolerProcess();

}  // namespace tlspl
