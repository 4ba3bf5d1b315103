// KWCalibration: finds or makes the calibrated copy of the printer's table
// file in the work folder and keeps the index of the copies. The index and
// the copies are changed under a machine-wide mutex named after the index
// file, so two jobs calibrating at once neither garble the index nor rebuild
// a copy the other is reading.
#include <cstring>
#include <string>
#include <vector>

#include "calcore.h"

// Serves one calibration request by returning the name of a table file to use. KWCalibration
// checks the pointers and turns exceptions into a result code; Run puts the source name in the
// result field, tests the request and takes the mutex; Calibrate then works on the files. It looks
// for the request's id and values in the index, reuses the listed copy if its information text
// still matches the source, and otherwise copies the source and replaces the curves. The index is
// written after the copy is complete, so a failed new copy is not listed.
const char kKWCalibrationVersionTag[] = "TORVANEL_KWCALIBRATION_1,00,1,001";

namespace {

using kwcal::IndexEntry;

constexpr DWORD kLockWaitMs = 60000;

// The state decides the index update: kNoIndex writes a new file, kNotListed appends or, with no
// free name, rewrites, and kStale leaves the index as it is because the line is already there.
enum State { kFound = 1, kNoIndex = 2, kNotListed = 3, kStale = 4 };

struct Context {
  MemHandle self;
  TblFileHandle index;
  TblFileHandle copy;
  TblFileHandle source;
};

// Of these, 0 keeps a plane's curve, -3 and 3 select stored curves, and -8 makes Run answer with
// the source table itself.
bool AcceptedAdjustment(int16_t a) { return a == 0 || a == -8 || a == -3 || a == 3; }

// Reads a whole file of a folder; false when it cannot be read or exceeds
// `limit` bytes.
bool ReadWhole(TblFileHandle* file, uint32_t limit, std::vector<uint8_t>* out) {
  out->clear();
  if (TblOpen(file, 0)) return false;
  const int64_t size = TblGetSize(file);
  // An empty file passes with an empty result. For the index this means a usable list without
  // entries; CopySource tests for emptiness itself.
  bool ok = size >= 0 && static_cast<uint64_t>(size) <= limit;
  if (ok && size > 0) {
    out->resize(static_cast<size_t>(size));
    ok = !TblSeek(file, 0) && !TblRead(file, out->data(), static_cast<uint32_t>(size));
  }
  TblClose(file);
  return ok;
}

bool WriteWhole(TblFileHandle* file, const std::string& text, bool append) {
  if (!append && TblCreate(file)) return false;
  if (TblOpen(file, 1)) return false;
  bool ok = true;
  if (append) {
    const int64_t size = TblGetSize(file);
    ok = size >= 0 && !TblSeek(file, static_cast<uint32_t>(size));
    if (ok && size > 0) {
      // A last line without its line break would join the new one.
      char last = 0;
      // Reading the last byte leaves the position at the end of the file again, where the line
      // break and the text are then written.
      ok = !TblSeek(file, static_cast<uint32_t>(size - 1)) && !TblRead(file, &last, 1);
      if (ok && last != '\n' && last != '\r') ok = !TblWrite(file, "\r\n", 2);
    }
  }
  if (ok) ok = !TblWrite(file, text.data(), static_cast<uint32_t>(text.size()));
  TblClose(file);
  return ok;
}

bool SameInfo(const char* a, const WCHAR* folderA, const char* b, const WCHAR* folderB) {
  char textA[33] = {}, textB[33] = {};
  if (TblReadInfoText(a, folderA, textA, sizeof textA)) return false;
  if (TblReadInfoText(b, folderB, textB, sizeof textB)) return false;
  // Both buffers start zeroed, so texts shorter than 32 characters compare equal only if their
  // lengths match too.
  return memcmp(textA, textB, 32) == 0;
}

// The mutex of an index file: its full path without the backslashes.
HANDLE LockIndex(const WCHAR* workFolder, const char* indexName) {
  // For C:\work and qvcmc007.ini the name is "KWCalibration_C:workqvcmc007.ini". A backslash has a
  // special meaning in Windows object names, so none may remain.
  std::string name = "KWCalibration_";
  for (const WCHAR* w = workFolder; *w; ++w)
    if (*w != u'\\') name.push_back(*w < 0x80 ? static_cast<char>(*w) : '_');
  for (const char* c = indexName; *c; ++c) name.push_back(*c);
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!m) return nullptr;
  const DWORD w = WaitForSingleObject(m, kLockWaitMs);
  // WAIT_ABANDONED also grants ownership: the earlier holder ended without releasing the mutex. On
  // a timeout the mutex is not owned and only the handle is closed.
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    CloseHandle(m);
    return nullptr;
  }
  return m;
}

void Unlock(HANDLE m) {
  // A mutex can be released only by the thread that waited for it, so LockIndex and Unlock belong
  // on one thread.
  ReleaseMutex(m);
  CloseHandle(m);
}

int16_t CopySource(Context* cx) {
  std::vector<uint8_t> bytes;
  // The source is read completely before the copy is created, so an unreadable source leaves an
  // existing copy untouched.
  if (!ReadWhole(&cx->source, 0x7FFFFFFF, &bytes) || bytes.empty()) return kRasterFileError;
  if (TblCreate(&cx->copy) || TblOpen(&cx->copy, 1)) return kRasterFileError;
  int16_t s = TblWrite(&cx->copy, bytes.data(), static_cast<uint32_t>(bytes.size()));
  TblClose(&cx->copy);
  return s ? kRasterFileError : 0;
}

int16_t Calibrate(Context* cx, const KWCalibrationRequest* r, const char* source, const char* indexName,
                  const WCHAR* driverFolder, const WCHAR* workFolder, const int16_t adjustments[7], char* result) {
  TblInitHandle(&cx->index, indexName, workFolder);
  TblInitHandle(&cx->source, source, driverFolder);
  const uint32_t values[3] = {r->value1, r->value2, r->value3};

  std::vector<uint8_t> text;
  std::vector<IndexEntry> entries;
  State state = kNoIndex;
  char copyName[16] = {};
  int drop = -1;
  // If ReadIndex fails, entries may be partly filled, but the state stays kNoIndex and NewCopyName
  // then ignores them.
  if (ReadWhole(&cx->index, kwcal::kMaxIndexBytes, &text) && kwcal::ReadIndex(text.data(), text.size(), &entries)) {
    state = kNotListed;
    for (const IndexEntry& e : entries) {
      // The id and all three values have to agree; the first such line wins.
      if (e.id == r->id && !memcmp(e.values, values, sizeof values)) {
        memcpy(copyName, e.name, sizeof copyName);
        state = kFound;
        break;
      }
    }
  }
  if (state != kFound && !kwcal::NewCopyName(source, state == kNotListed, entries, copyName, &drop))
    return kRasterBadArgument;
  TblInitHandle(&cx->copy, copyName, workFolder);

  if (state == kFound) {
    // Opens a duplicate of the handle, so cx->copy stays as initialized for the rebuild below.
    TblFileHandle probe = cx->copy;
    if (TblOpen(&probe, 0)) {
      state = kStale;
    } else {
      TblClose(&probe);
      if (!SameInfo(copyName, workFolder, source, driverFolder)) state = kStale;
    }
    if (state == kFound) {
      memcpy(result, copyName, kCalNameField);
      return 0;
    }
  }
  int16_t s = CopySource(cx);
  if (s) return s;
  if (TblOpen(&cx->copy, 1)) return kRasterFileError;
  s = kwcal::ReplaceAllCurves(&cx->copy, adjustments);
  TblClose(&cx->copy);
  if (s) return s;

  if (state != kStale) {
    const std::string line = kwcal::IndexLine(r->id, values, copyName);
    bool ok;
    if (drop >= 0) {
      // Marks the entry whose name is being reused. Leaving its line in would list one file under
      // two sets of values.
      entries[static_cast<size_t>(drop)].line = -1;
      std::string all;
      for (const IndexEntry& e : entries)
        if (e.line != -1) all += kwcal::IndexLine(e.id, e.values, e.name);
      ok = WriteWhole(&cx->index, all + line, false);
    } else {
      // Appending puts the newest line last, which is why the lowest line number marks the oldest
      // copy.
      ok = WriteWhole(&cx->index, line, state == kNotListed);
    }
    if (!ok) return kRasterFileError;
  }
  memcpy(result, copyName, kCalNameField);
  return 0;
}

int16_t Run(KWCalibrationRequest* r, char* names, CalInkAdjustments* ink, const WCHAR* driverFolder,
            const WCHAR* workFolder) {
  char* result = names + kCalResultName;
  char source[16] = {};
  memcpy(source, names + kCalSourceName, 15);
  // A name field without a terminating zero gives an empty source, hence an empty result name and
  // a refusal further down.
  if (strnlen(names + kCalSourceName, 16) > 15) source[0] = 0;
  // Whatever fails, the caller gets the source table file's name.
  memset(result, 0, kCalNameField);
  memcpy(result, source, strlen(source));

  if (r->mode != 1) return kCalRefused;
  const int16_t adjustments[7] = {ink->c, ink->m, ink->y, ink->k, ink->lc, ink->lm, ink->ly};
  for (int i = 0; i < 6; ++i)
    if (!AcceptedAdjustment(adjustments[i])) return kCalRefused;
  // Runs after the acceptance loop, so a -8 next to an unaccepted value is still refused.
  for (int i = 0; i < 6; ++i)
    if (adjustments[i] == -8) return kCalOk;
  if (!driverFolder || !workFolder || !source[0] || !TblNameIsPlain(source)) return kRasterBadArgument;
  char moduleName[17] = {};
  // The 17th byte ends the name even when the field uses all 16.
  memcpy(moduleName, names + kCalModuleName, kCalNameField);
  char indexName[16];
  if (!kwcal::IndexName(moduleName, r->id, indexName)) return kRasterBadArgument;

  MemHandle memory = MemAlloc(sizeof(Context));
  Context* cx = static_cast<Context*>(MemLock(&memory));
  if (!cx) return kCalNoContext;
  HANDLE lock = LockIndex(workFolder, indexName);
  // This value is returned when the mutex cannot be had.
  int16_t s = kRasterFileError;
  if (lock) {
    // Calibrate writes to a local buffer so that the result field keeps the source name unless the
    // call succeeds.
    char copy[16] = {};
    s = Calibrate(cx, r, source, indexName, driverFolder, workFolder, adjustments, copy);
    if (!s) memcpy(result, copy, kCalNameField);
    Unlock(lock);
  }
  MemUnlock(&memory);
  MemFree(&memory);
  return s;
}

}  // namespace

TL_EXPORT uint16_t WINAPI KWCalibration(KWCalibrationRequest* request, char* nameBuffer,
                                        CalInkAdjustments* inkAdjustments, const WCHAR* driverFolder,
                                        const WCHAR* workFolder) {
  if (!request || !nameBuffer || !inkAdjustments) return static_cast<uint16_t>(kRasterBadArgument);
  try {
    // Negative codes wrap to 16 bits, -138 becoming 65398; callers cast back to int16_t to
    // compare.
    return static_cast<uint16_t>(Run(request, nameBuffer, inkAdjustments, driverFolder, workFolder));
  } catch (...) {
    return static_cast<uint16_t>(kRasterNoMemory);
  }
}
