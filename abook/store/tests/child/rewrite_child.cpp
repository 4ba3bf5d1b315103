// A second process for the store's tests: rewrites a profile's services as
// a program does, so that a test can kill it at any of its registry writes.
//   tlchild_abookstore rewrite PROFILE
// Exit 0 when the write succeeded.
#include <cstring>

#include "memory.h"
#include "profiles.h"
#include "rewrite_rows.h"
#include "table.h"

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "rewrite") != 0) return 2;
  if (!uab::MemAttach()) return 3;
  uab::UabTable* table = uab::UabTable::Create();
  if (!table) return 4;
  HRESULT hr = S_OK;
  for (const rewrite::Service& s : rewrite::kAfter) {
    rewrite::Row row(s);
    if (hr >= 0) hr = table->AddRow(row.AsRow(), 0xFFFFFFFFu);
  }
  if (hr >= 0) hr = uab::WriteProfileServices(table, argv[2]);
  table->Release();
  return hr >= 0 ? 0 : 5;
}
