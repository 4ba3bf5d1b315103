// The calibration step of the database step of a document: builds the job
// from the model database and the printer, lets the calibration module make
// or refresh the copy, and switches the print mode to the copy the index
// names. Every failure leaves the print mode on the source table file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "dumpcalib.h"
#include "winspool.h"

namespace {

std::u16string WideText(const std::vector<uint8_t>& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const char16_t ch = static_cast<char16_t>(b[i] | b[i + 1] << 8);
    if (!ch) break;
    s.push_back(ch);
  }
  return s;
}

// An ANSI name of 1 to 15 characters into a 16-byte field.
bool NameInto(const std::u16string& w, char* field) {
  if (w.empty() || w.size() > 15) return false;
  char text[64] = {};
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(w.c_str()), -1, text, sizeof text,
                                    nullptr, nullptr);
  if (n <= 1 || n > 16) return false;
  memcpy(field, text, static_cast<size_t>(n));
  return true;
}

bool FirstWord(DumpContext* c, uint32_t id, int16_t* value) {
  std::vector<uint8_t> b;
  if (!DbQuery(c, true, id, &b) || b.size() < 2) return false;
  uint16_t w;
  memcpy(&w, b.data(), 2);
  *value = static_cast<int16_t>(w);
  return true;
}

bool DriverName(HANDLE printer, std::u16string* name) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 1, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_1W) || needed > 65536) return false;
  std::vector<uint8_t> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 1, buffer.data(), needed, &needed)) return false;
  const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
  if (!info->pName) return false;
  *name = reinterpret_cast<const char16_t*>(info->pName);
  return !name->empty();
}

bool DriverFolder(const DumpContext* c, WCHAR out[kCalFolderChars]) {
  const WCHAR* p = c->componentPath;
  if (!p) return false;
  size_t n = 0, last = SIZE_MAX;
  for (; p[n]; ++n)
    if (p[n] == u'\\') last = n;
  if (last == SIZE_MAX || last >= kCalFolderChars) return false;
  memcpy(out, p, last * sizeof(WCHAR));
  out[last] = 0;
  return true;
}

// A moveable block holding a folder text.
HGLOBAL FolderBlock(const WCHAR* folder) {
  size_t n = 0;
  while (folder[n]) ++n;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (n + 1) * sizeof(WCHAR));
  if (!h) return nullptr;
  auto* text = static_cast<WCHAR*>(GlobalLock(h));
  if (!text) {
    GlobalFree(h);
    return nullptr;
  }
  memcpy(text, folder, (n + 1) * sizeof(WCHAR));
  GlobalUnlock(h);
  return h;
}

}  // namespace

bool CalBuildJob(DumpContext* c, const char* valueText, CalJob* job) {
  memset(job, 0, sizeof *job);
  std::vector<uint8_t> b;
  const uint32_t selector = c->rootSelector;
  c->rootSelector = 0;
  const bool module = DbQuery(c, false, 30, &b) && NameInto(WideText(b), job->names + kCalModuleName);
  c->rootSelector = selector;
  if (!module) return false;
  if (!DbQuery(c, true, 4162, &b) || !NameInto(WideText(b), job->names + kCalSourceName)) return false;
  if (!FirstWord(c, 4153, &job->request.id) || !FirstWord(c, 4154, &job->request.mode)) return false;
  if (!CalParseValueText(valueText, job->request.mode, &job->request, &job->ink)) return false;
  std::u16string driver;
  return DriverFolder(c, job->driverFolder) && DriverName(c->printer, &driver) &&
         CalWorkFolder(job->driverFolder, reinterpret_cast<const WCHAR*>(driver.c_str()), job->workFolder);
}

bool CalApply(DumpContext* c, const char* valueText) {
  auto job = std::make_unique<CalJob>();
  if (!CalBuildJob(c, valueText, job.get())) return false;
  if (!CalInvoke(job.get())) return false;
  // The module handed back the source (no calibration asked): no copy then.
  if (!memcmp(job->names + kCalResultName, job->names + kCalSourceName, kCalNameField)) return false;
  if (CalFindCopy(&job->request, job->names, job->workFolder, job->driverFolder) != 1) return false;
  HGLOBAL folder = nullptr;
  if (c->record1->folderBlock) {
    folder = FolderBlock(job->workFolder);
    if (!folder) return false;
  }
  memcpy(c->record1->tableFile, job->names + kCalResultName, kCalNameField);
  if (folder) {
    if (c->folderBlock) GlobalFree(c->folderBlock);
    c->folderBlock = folder;
    c->record1->folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(folder));
    if (c->record2 != c->record1) c->record2->folderBlock = c->record1->folderBlock;
  }
  return true;
}
