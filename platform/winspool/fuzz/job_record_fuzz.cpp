// The job record reader on any bytes: records are read back by other
// processes and by the spooler, so a damaged one is refused, and one that is
// taken writes back to exactly the bytes it came from, its reserved word
// (after the magic and five words) written 0.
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
  std::string back, want = bytes;
  want.replace(6 + 5 * 4, 4, 4, '\0');
  if (!tlspl::SerializeJob(r, &back) || back != want) abort();
  tlspl::JobRec again;
  if (!tlspl::ParseJob(back, &again) || again.document != r.document || again.devmode != r.devmode ||
      again.size != r.size)
    abort();
  return 0;
}
