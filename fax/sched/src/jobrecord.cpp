// The dispatcher's reading of its command line and job record (jobrecord.h).
#include "jobrecord.h"

#include <cstdint>
#include <cstring>

namespace faxsched {

namespace {

// Turns the dispatcher's raw input into values it can use, and a transmission's outcome into a
// message id. ArgumentsOf feeds ParseHandle, whose handle yields the record. ReadJobTexts then
// copies the texts out, the caller fills the empty ones, and MakeSendParam points into them, so
// that filling must come first. No state is kept between calls.
std::string Field(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr DWORD kCancelled = ERROR_CANCELLED;  // 1223
constexpr DWORD kNoWin32Counterpart = 1359;    // ERROR_INTERNAL_ERROR: a device-object error
constexpr DWORD kCleared = 43;                 // MFDERR_FAX_CLEARED

}  // namespace

const char* ArgumentsOf(const char* line) {
  if (!line) return "";
  if (*line == '"') {
    const char* end = strchr(line + 1, '"');
    // A quoted name may hold blanks: "C:\a b\x.exe" 42 leaves 42. Without a closing quote the
    // whole line counts as the name and the result is empty.
    line = end ? end + 1 : line + strlen(line);
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

bool ParseHandle(const char* s, HANDLE* handle) {
  *handle = nullptr;
  // Only a null or empty line is refused; blanks alone or a word without digits give true and a
  // null handle.
  if (!s || !*s) return false;
  while (Blank(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // Capping at each digit keeps v from overflowing however long the number is. The cap is
    // 2147483648, one above INT32_MAX, so that -2147483648 stays reachable.
    if (v > static_cast<long long>(INT32_MAX) + 1) v = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  // A handle crosses the command line as the low 32 bits of its number.
  *handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(v)));
  return true;
}

JobTexts ReadJobTexts(const FaxDispatchJob& job) {
  JobTexts t;
  t.document = Field(job.szDocument, sizeof job.szDocument);
  t.name = Field(job.szName, sizeof job.szName);
  t.origin = Field(job.szOrigin, sizeof job.szOrigin);
  t.thirdText = Field(job.szThirdText, sizeof job.szThirdText);
  t.device = Field(job.szDevice, 8);
  return t;
}

TndSendParam MakeSendParam(const FaxDispatchJob& job, const JobTexts& texts) {
  TndSendParam p{};
  // Only the document can become null; the other empty texts stay pointers to "".
  p.pszDocument = texts.document.empty() ? nullptr : texts.document.c_str();
  p.pszName = texts.name.c_str();
  p.pszOrigin = texts.origin.c_str();
  p.pszThirdText = texts.thirdText.c_str();
  p.dwColor = job.dwColor;
  p.dwStoreObject = job.dwStoreObject;
  p.pszDevice = texts.device.c_str();
  p.dwResolution = job.dwResolution;
  p.dwReserved = job.dwReserved;
  p.dwPageHeight = job.dwPageHeight;
  p.hStoreModule = nullptr;
  // The reader thread sets this once it has loaded the module.
  p.hFaxifModule = nullptr;
  return p;
}

// MakeSendParam still copies the store object beside a document: 4711 is then passed in the
// parameters, but 0 here.
DWORD StoreObjectToSend(const FaxDispatchJob& job) { return job.szDocument[0] ? 0 : job.dwStoreObject; }

UINT ResultTextId(DWORD result, DWORD deviceError) {
  // The order decides: result 1359 gives 43001 even when the device error is 43, and success
  // ignores the device error.
  if (result == 0) return 43003;
  if (result == kCancelled) return 0;
  if (result == kNoWin32Counterpart) return 43001;
  if (deviceError == kCleared) return 43004;
  return 43002;
}

}  // namespace faxsched
