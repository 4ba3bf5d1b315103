// The job record reader on any bytes: records are read back by other
// processes and by the spooler, so a damaged one is refused, and one that is
// taken writes back to exactly the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "job_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  tlspl::JobRec r;
  if (!tlspl::ParseJob(bytes, &r)) return 0;
  if (r.id == 0 || r.printer.empty()) abort();
  std::string back;
  if (!tlspl::SerializeJob(r, &back) || back != bytes) abort();
  tlspl::JobRec again;
  if (!tlspl::ParseJob(back, &again) || again.document != r.document || again.devmode != r.devmode ||
      again.size != r.size)
    abort();
  return 0;
}
