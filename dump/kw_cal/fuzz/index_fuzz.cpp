// Random index files through the module's reader and the index update: a
// usable index, rewritten with its entries and a new line, reads back with
// one more entry and the new name.
#include <cstdlib>
#include <cstring>

#include "calcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<kwcal::IndexEntry> entries;
  const bool usable = kwcal::ReadIndex(data, size, &entries);
  if (entries.size() > kwcal::kMaxIndexLines) abort();
  char name[16];
  int drop;
  if (!kwcal::NewCopyName("qvc_15ya.tbl", usable, entries, name, &drop)) abort();
  if (!usable) return 0;
  std::string all;
  for (size_t i = 0; i < entries.size(); ++i)
    if (static_cast<int>(i) != drop) all += kwcal::IndexLine(entries[i].id, entries[i].values, entries[i].name);
  const uint32_t values[3] = {0, 31, 0};
  all += kwcal::IndexLine(7, values, name);
  std::vector<kwcal::IndexEntry> again;
  if (!kwcal::ReadIndex(reinterpret_cast<const uint8_t*>(all.data()), all.size(), &again)) abort();
  const size_t expected = entries.size() - (drop >= 0 ? 1 : 0) + 1;
  if (again.size() != std::min(expected, kwcal::kMaxIndexLines)) abort();
  if (expected <= kwcal::kMaxIndexLines && strcmp(again.back().name, name)) abort();
  return 0;
}
