// The dump module's side of calibration: the value text, the work folder,
// the calibration module call and the lookup of the copy it made. The index
// is read under the machine-wide mutex the calibration module takes, so a
// lookup never sees a half-written index or a copy being rebuilt.
#include "dumpcalib.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tblfile.h"

namespace {

// LockIndex gives up after one minute, and CalFindCopy then returns kRasterFileError without
// touching the index.
constexpr DWORD kLockWaitMs = 60000;
// An index above 1048576 bytes is refused before any buffer is allocated for it, and CalFindCopy
// then answers 0 as for a missing index.
constexpr uint32_t kMaxIndexBytes = 1u << 20;

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A whole token of hexadecimal digits, at most 32 bits.
bool ReadHex(const std::string& token, uint32_t* value) {
  if (token.empty()) return false;
  uint64_t v = 0;
  for (char ch : token) {
    const int d = HexDigit(ch);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap. "100000000" fails at its ninth digit, while leading zeros do no
    // harm.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// One optional sign, then ReadHex on the rest, so "--3" and a bare "-" fail. The limit depends on
// the sign: "-8000" gives -32768, but "8000" is out of range.
bool ReadSignedHex(const std::string& token, int16_t* value) {
  bool negative = false;
  std::string digits = token;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  uint32_t v;
  if (!ReadHex(digits, &v) || v > (negative ? 0x8000u : 0x7FFFu)) return false;
  *value = static_cast<int16_t>(negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
  return true;
}

// Capitals only: "c3" stays a hexadecimal value, while "C3" after the first token is an adjustment
// of 3.
bool StartsAdjustment(char ch) { return ch == 'C' || ch == 'K' || ch == 'L' || ch == 'M' || ch == 'Y'; }

std::string Ansi(const WCHAR* w) {
  std::string s;
  if (!w || !*w) return s;
  // With length -1 the count includes the terminator, so n is 1 for an empty result and the string
  // is cut to n - 1 at the end.
  int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return s;
  s.assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// Copies a name field out as a terminated string. A field that is empty or has no terminator
// within its length is refused, so callers can use the result as a C string.
bool NameField(const char* field, char out[16]) {
  const size_t n = strnlen(field, kCalNameField);
  if (n == 0 || n == kCalNameField) return false;
  memset(out, 0, 16);
  memcpy(out, field, n);
  return true;
}

// The mutex of an index file, named as the calibration module names it.
HANDLE LockIndex(const WCHAR* workFolder, const char* indexName) {
  // The folder loses its backslashes, which Windows reserves in mutex names for the namespace
  // prefix, and characters outside ASCII become '_'. C:\work with qvcmc007.ini gives
  // "KWCalibration_C:workqvcmc007.ini". A change here alone would end the mutual exclusion with
  // the calibration module.
  std::string name = "KWCalibration_";
  for (const WCHAR* w = workFolder; *w; ++w)
    if (*w != u'\\') name.push_back(*w < 0x80 ? static_cast<char>(*w) : '_');
  for (const char* c = indexName; *c; ++c) name.push_back(*c);
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!m) return nullptr;
  const DWORD w = WaitForSingleObject(m, kLockWaitMs);
  // An abandoned mutex still passes to this thread, so it counts as taken; the caller has to
  // release and close it.
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    CloseHandle(m);
    return nullptr;
  }
  return m;
}

bool ReadIndexFile(const char* indexName, const WCHAR* workFolder, std::vector<uint8_t>* out) {
  TblFileHandle f;
  TblInitHandle(&f, indexName, workFolder);
  if (TblOpen(&f, 0)) return false;
  const int64_t size = TblGetSize(&f);
  bool ok = size >= 0 && size <= kMaxIndexBytes;
  // An empty index is read successfully as no bytes, which CalMatchIndex answers with 0.
  if (ok && size > 0) {
    out->resize(static_cast<size_t>(size));
    ok = !TblSeek(&f, 0) && !TblRead(&f, out->data(), static_cast<uint32_t>(size));
  }
  TblClose(&f);
  return ok;
}

bool Digits(const uint8_t* p, size_t n, uint32_t* value) {
  if (n == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Splits at the commas, reads values up to the first adjustment, then the adjustments. The outputs
// are written only after the whole text has passed, so a failure leaves them unchanged.
bool CalParseValueText(const char* text, int16_t mode, KWCalibrationRequest* request, CalInkAdjustments* ink) {
  if (!text || !request || !ink || mode < 1 || mode > 3) return false;
  std::vector<std::string> tokens;
  std::string all(text);
  if (all.find(',') == std::string::npos) return false;
  size_t start = 0;
  // Running i up to the size itself closes the last token. "1F," therefore gives "1F" and an empty
  // token, and the empty one fails as a number.
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == ',') {
      tokens.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  uint32_t value;
  size_t t = 0;
  // The first token is a value whatever its letter: "C3,C1" gives the value 0xC3 and a C
  // adjustment of 1.
  if (!ReadHex(tokens[t++], &value)) return false;
  while (t < tokens.size() && (tokens[t].empty() || !StartsAdjustment(tokens[t][0])))
    if (!ReadHex(tokens[t++], &value)) return false;
  CalInkAdjustments found{};
  for (; t < tokens.size(); ++t) {
    const std::string& k = tokens[t];
    int16_t* slot = nullptr;
    size_t letters = 1;
    if (k.size() >= 2 && k[0] == 'L') {
      letters = 2;
      slot = k[1] == 'C' ? &found.lc : k[1] == 'M' ? &found.lm : k[1] == 'Y' ? &found.ly : nullptr;
    } else if (!k.empty()) {
      slot = k[0] == 'C'   ? &found.c
             : k[0] == 'M' ? &found.m
             : k[0] == 'Y' ? &found.y
             : k[0] == 'K' ? &found.k
                           : nullptr;
    }
    if (!slot) continue;  // other tokens are ignored
    // A known ink without a number, such as "C", fails the whole text. When an ink is repeated,
    // the last number stays.
    if (!ReadSignedHex(k.substr(letters), slot)) return false;
  }
  request->value1 = mode == 3 ? value : 0;
  request->value2 = mode == 1 ? value : 0;
  request->value3 = mode == 2 ? value : 0;
  *ink = found;
  return true;
}

bool CalWorkFolder(const WCHAR* driverFolder, const WCHAR* driverName, WCHAR out[kCalFolderChars]) {
  if (!driverFolder || !driverName || !*driverName) return false;
  std::u16string folder(reinterpret_cast<const char16_t*>(driverFolder));
  // For C:\WINNT\system32 the colon is at 1 and the next backslash at 8, so the 5 characters from
  // index 3, "WINNT", are joined directly to "QVM". Without that second backslash the folder is
  // refused.
  const size_t colon = folder.find(u":\\");
  if (colon == std::u16string::npos) return false;
  const size_t next = folder.find(u'\\', colon + 2);
  if (next == std::u16string::npos) return false;
  std::u16string path = folder.substr(0, colon) + u":\\KWPrinter\\QVM" + folder.substr(colon + 2, next - colon - 2) +
                        u"\\" + reinterpret_cast<const char16_t*>(driverName);
  if (path.size() >= kCalFolderChars) return false;
  memcpy(out, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return true;
}

bool CalIndexFileName(const char* moduleName, int16_t id, char out[16]) {
  if (!moduleName || strnlen(moduleName, 16) < 5 || id < 0 || id > 999) return false;
  memset(out, 0, 16);
  memcpy(out, moduleName, 5);
  // The name takes 5 + 3 + 4 characters and a terminator, 13 of the 16 bytes, because the id has
  // at most three digits here.
  snprintf(out + 5, 11, "%03d.ini", id);
  return TblNameIsPlain(out);
}

bool CalInvoke(CalJob* job) {
  char module[16];
  if (!job || !NameField(job->names + kCalModuleName, module) || !TblNameIsPlain(module)) return false;
  const std::string path = Ansi(job->driverFolder) + "\\" + module;
  if (path.size() >= MAX_PATH) return false;
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) return false;
  auto fn = reinterpret_cast<KWCalibrationFn>(GetProcAddress(m, "KWCalibration"));
  bool ok = false;
  if (fn) ok = fn(&job->request, job->names, &job->ink, job->driverFolder, job->workFolder) == 0;
  FreeLibrary(m);
  return ok;
}

// Each line holds id, value 1, value 2, value 3 and a name. The walk stops at the first match, so
// a malformed line counts only when it comes before that match. A zero byte ends the text.
int CalMatchIndex(const uint8_t* data, size_t size, const KWCalibrationRequest* r, char name[16]) {
  size_t at = 0;
  while (at < size && data[at]) {
    if (data[at] == '\r' || data[at] == '\n') {
      ++at;
      continue;
    }
    uint32_t v[4];
    for (int f = 0; f < 4; ++f) {
      size_t end = at;
      while (end < size && data[end] >= '0' && data[end] <= '9') ++end;
      if (end >= size || data[end] != ',' || !Digits(data + at, end - at, &v[f])) return 0;
      at = end + 1;
    }
    size_t end = at;
    while (end < size && data[end] && data[end] != '\r' && data[end] != '\n') ++end;
    const size_t n = end - at;
    if (n < 1 || n > 15) return 0;
    char text[16] = {};
    memcpy(text, data + at, n);
    if (strlen(text) != n || strchr(text, ',') || !TblNameIsPlain(text)) return 0;
    at = end;
    // The id is compared as its unsigned 16-bit pattern, so a negative id can only equal a number
    // from 32768 to 65535.
    bool match = v[0] == static_cast<uint32_t>(static_cast<uint16_t>(r->id));
    // Modes 1 to 3 compare one value and modes 4 to 6 two; the values left out may differ.
    // CalParseValueText accepts only modes 1 to 3.
    switch (r->mode) {
      case 1:
        match = match && v[2] == r->value2;
        break;
      case 2:
        match = match && v[3] == r->value3;
        break;
      case 3:
        match = match && v[1] == r->value1;
        break;
      case 4:
        match = match && v[2] == r->value2 && v[3] == r->value3;
        break;
      case 5:
        match = match && v[1] == r->value1 && v[3] == r->value3;
        break;
      case 6:
        match = match && v[1] == r->value1 && v[2] == r->value2;
        break;
      default:
        match = false;
    }
    if (match) {
      memcpy(name, text, 16);
      return 1;
    }
  }
  return 0;
}

int CalSameSource(const char* names, const WCHAR* workFolder, const WCHAR* driverFolder) {
  char source[16], copy[16];
  if (!names || !workFolder || !driverFolder) return kRasterBadArgument;
  if (!NameField(names + kCalSourceName, source) || !NameField(names + kCalResultName, copy)) return kRasterBadArgument;
  char a[33] = {}, b[33] = {};
  const int16_t s = TblReadInfoText(source, driverFolder, a, sizeof a);
  if (s) return s;
  // An unreadable copy counts as different and gives 0, whereas an unreadable source is reported
  // by its status.
  if (TblReadInfoText(copy, workFolder, b, sizeof b)) return 0;
  return memcmp(a, b, 32) == 0 ? 1 : 0;
}

int CalFindCopy(const KWCalibrationRequest* r, char* names, const WCHAR* workFolder, const WCHAR* driverFolder) {
  if (!names) return kRasterBadArgument;
  // Cleared before the arguments are checked, so a name left by CalInvoke does not outlast a
  // failed lookup.
  memset(names + kCalResultName, 0, kCalNameField);
  char source[16], module[16], index[16];
  if (!r || r->mode < 1 || r->mode > 6 || !workFolder || !*workFolder || !driverFolder || !*driverFolder ||
      !NameField(names + kCalSourceName, source) || !NameField(names + kCalModuleName, module))
    return kRasterBadArgument;
  if (!CalIndexFileName(module, r->id, index)) return kRasterBadArgument;
  // The mutex is held until the information texts have been compared, so the index line and the
  // copy it names are judged together.
  HANDLE lock = LockIndex(workFolder, index);
  if (!lock) return kRasterFileError;
  int result = 0;
  std::vector<uint8_t> text;
  char name[16];
  if (ReadIndexFile(index, workFolder, &text) && CalMatchIndex(text.data(), text.size(), r, name) == 1) {
    // CalSameSource takes the copy's name from this field, so it has to be filled before the call;
    // it is cleared again below unless the answer is 1.
    memcpy(names + kCalResultName, name, kCalNameField);
    TblFileHandle f;
    TblInitHandle(&f, name, workFolder);
    if (TblOpen(&f, 0) == 0) {
      TblClose(&f);
      result = CalSameSource(names, workFolder, driverFolder);
      // Positive statuses become 0, because 1 alone means a usable copy; negative ones pass
      // through to the caller.
      if (result != 1 && result > 0) result = 0;
    }
    if (result != 1) memset(names + kCalResultName, 0, kCalNameField);
  }
  ReleaseMutex(lock);
  CloseHandle(lock);
  return result;
}
