// Fixture helpers of the table-file tests: files made with the table tool's
// library in the test's own root, print-mode records whose folder slot holds
// a moveable block, and the count of the process's open files.
#pragma once

#include <dirent.h>

#include <cstring>
#include <string>

#include "planetable.h"
#include "tblbuild.h"
#include "tblfile.h"
#include "tltest.h"

namespace tblfixture {

// Root-relative folder and its Windows path.
inline const char* kFolderRel = "c/tables";
inline const WCHAR kFolder[] = u"C:\\tables";

inline void Put(const std::string& name, const tblbuild::Bytes& bytes) {
  tltest::WriteRootFile(std::string(kFolderRel) + "/" + name, std::string(bytes.begin(), bytes.end()));
}

inline tblbuild::Block MakeBlock(uint32_t kind, uint32_t id, tblbuild::Bytes data) {
  tblbuild::Block b;
  b.kind = kind;
  b.id = id;
  b.data = std::move(data);
  return b;
}

// Files the process holds open. The layer opens its shared state on first
// use, so a count is taken after one open and close of a file.
inline size_t OpenFiles() {
  static const bool warm = [] {
    Put("warm.tbl", {0});
    TblFileHandle f;
    TblInitHandle(&f, "warm.tbl", kFolder);
    TblOpen(&f, 0);
    TblClose(&f);
    return true;
  }();
  (void)warm;
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A record naming a table file in kFolder; owns its moveable folder block.
struct Record {
  PrintModeRecord rec{};
  HGLOBAL folder = nullptr;
  explicit Record(const char* table, uint16_t mode = 0, const WCHAR* dir = kFolder) {
    strncpy(rec.tableFile, table, sizeof rec.tableFile - 1);
    rec.printMode = mode;
    size_t n = 0;
    while (dir[n]) ++n;
    folder = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (n + 1) * sizeof(WCHAR));
    memcpy(GlobalLock(folder), dir, n * sizeof(WCHAR));
    GlobalUnlock(folder);
    rec.folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(folder));
  }
  ~Record() { GlobalFree(folder); }
};

}  // namespace tblfixture
