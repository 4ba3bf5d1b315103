// A job's record, kept beside its spool file as <id>.SHD in the root's
// spool\PRINTERS folder and read back by every process of the root and by
// the spooler process. The bytes are our own little-endian layout behind a
// magic and a version; a record that does not parse exactly is refused. The
// word after the pages printed is reserved: written 0 and passed over when
// read, so that records already on disk keep parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace tlspl {

struct JobRec {
  DWORD id = 0;
  DWORD status = 0;  // JOB_STATUS_* bits
  DWORD priority = 1;
  DWORD totalPages = 0;
  DWORD pagesPrinted = 0;
  uint64_t size = 0;
  uint64_t submitted = 0;  // FILETIME units, UTC
  int32_t writerPid = 0;   // the process writing it while spooling
  uint64_t writerStart = 0;
  std::u16string printer, document, machine, user, datatype, outputFile;
  std::vector<uint8_t> devmode;
};

// The record's bytes; false (nothing written) when a text is longer than
// 4096 units or holds a NUL, or the device mode passes 64 KB, which the
// reader would refuse or which would lose data.
bool SerializeJob(const JobRec& r, std::string* out);
// False for bytes that are not one whole record of this version.
bool ParseJob(const std::string& bytes, JobRec* out);

}  // namespace tlspl
