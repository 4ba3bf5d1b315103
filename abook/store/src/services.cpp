// Reading the services file. A list section names the services; each named
// service has a section of its own with its library, entry and flags. The
// read is all or nothing: a malformed line, a duplicate name or a service
// without its section fails it, and no partial list is returned.
#include "services.h"

#include <cctype>
#include <string>
#include <vector>

#include "memory.h"
#include "props.h"
#include "win/errors.h"
#include "win/profile.h"
#include "win/sysinfo.h"

namespace uab {
namespace {

// Sections larger than this are not a services file.
constexpr DWORD kMaxSectionBytes = 16u << 20;

// The has flags keep a key that is absent apart from one that is empty: BuildRow writes null for
// an absent display name, library or entry and an empty string for an empty one. CreateMsgService
// puts in its caller's display name only for null.
struct ServiceEntry {
  std::string name, provider;
  bool hasDisplay = false, hasDll = false, hasEntry = false, hasSupport = false, hasDelete = false;
  std::string display, dll, entry;
  std::vector<std::string> support, deletes;
  ULONG flags = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string DefaultFile() {
  char dir[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  // Zero is a failure, and a result of at least the buffer's size means the path did not fit; both
  // fall back to a fixed path.
  if (n == 0 || n >= sizeof dir) return "C:\\WINDOWS\\system32\\abooksv50.ini";
  return std::string(dir) + "\\abooksv50.ini";
}

// The section's lines; E_FAIL for a missing file, E_INVALIDARG for another
// read error or an empty or missing section.
HRESULT ReadSection(const std::string& file, const char* section, std::vector<std::string>* lines) {
  DWORD size = 2048;
  for (;;) {
    std::vector<char> buffer(size);
    // Clears any error left by an earlier call, since the code below treats every non-zero value
    // as a failure of this read.
    SetLastError(0);
    DWORD n = GetPrivateProfileSectionA(section, buffer.data(), size, file.c_str());
    DWORD error = GetLastError();
    // A file whose folder is missing is as missing as the file.
    if (error != 0) return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? E_FAIL : E_INVALIDARG;
    if (n == 0) return E_INVALIDARG;
    // The API returns size minus 2 when the section did not fit: 2046 for 2048, after which the
    // read is repeated with 4096. Growth stops at 16 MiB with E_OUTOFMEMORY.
    if (n >= size - 2) {
      if (size >= kMaxSectionBytes) return E_OUTOFMEMORY;
      size += 2048;
      continue;
    }
    lines->clear();
    // The buffer holds strings that each end in a null, with an empty one as the end mark. For a=1
    // and b=2 the lines start at 0 and 4, and the loop ends at 8.
    for (DWORD at = 0; at < n && buffer[at];) {
      std::string line(&buffer[at]);
      at += static_cast<DWORD>(line.size()) + 1;
      lines->push_back(std::move(line));
    }
    return S_OK;
  }
}

// "name = text": the name runs to white space or '='; the text must not be
// empty.
HRESULT ParseListLine(const std::string& line, ServiceEntry* e) {
  size_t p = 0;
  while (p < line.size() && IsSpace(line[p])) ++p;
  size_t start = p;
  while (p < line.size() && !IsSpace(line[p]) && line[p] != '=') ++p;
  e->name = line.substr(start, p - start);
  while (p < line.size() && IsSpace(line[p])) ++p;
  // A second word before the '=' fails here: in "A B = x" the name is A and the next character is
  // B. An empty name, as in "= x", passes and is refused by ReadServicesFile.
  if (p >= line.size() || line[p] != '=') return MAPI_E_BAD_VALUE;
  ++p;
  while (p < line.size() && IsSpace(line[p])) ++p;
  if (p >= line.size()) return MAPI_E_BAD_VALUE;
  e->provider = line.substr(p);
  return S_OK;
}

// Keeps empty parts and blanks: "a,,b" gives a, an empty string and b, and an empty text gives one
// empty string.
std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

ULONG ParseFlags(const std::string& s) {
  ULONG flags = 0;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    std::string name = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    size_t a = 0, b = name.size();
    while (a < b && IsSpace(name[a])) ++a;
    while (b > a && IsSpace(name[b - 1])) --b;
    // Any other name is skipped without an error, so "SERVICE_SINGLE_COPY | X" gives the same
    // flags as SERVICE_SINGLE_COPY alone.
    if (name.compare(a, b - a, "SERVICE_SINGLE_COPY") == 0 && b - a == 19) flags |= SERVICE_SINGLE_COPY;
    if (bar == std::string::npos) return flags;
    start = bar + 1;
  }
}

void ParseServiceLine(const std::string& line, ServiceEntry* e) {
  size_t p = 0;
  while (p < line.size() && IsSpace(line[p])) ++p;
  size_t start = p;
  while (p < line.size() && !IsSpace(line[p]) && line[p] != '=') ++p;
  std::string key = line.substr(start, p - start);
  while (p < line.size() && IsSpace(line[p])) ++p;
  // Unlike in the list section, a line without '=' is skipped, and so is an unknown key below.
  if (p >= line.size() || line[p] != '=') return;
  ++p;
  while (p < line.size() && IsSpace(line[p])) ++p;
  std::string value = line.substr(p);
  if (key == "PR_DISPLAY_NAME") {
    e->display = value;
    e->hasDisplay = true;
  } else if (key == "PR_SERVICE_DLL_NAME") {
    e->dll = value;
    e->hasDll = true;
  } else if (key == "PR_SERVICE_ENTRY_NAME") {
    e->entry = value;
    e->hasEntry = true;
  } else if (key == "PR_SERVICE_SUPPORT_FILES") {
    e->support = SplitCommas(value);
    e->hasSupport = true;
  } else if (key == "PR_SERVICE_DELETE_FILES") {
    e->deletes = SplitCommas(value);
    e->hasDelete = true;
  } else if (key == "PR_RESOURCE_FLAGS") {
    // Flags from repeated lines add up, whereas for the other keys the last line wins.
    e->flags |= ParseFlags(value);
  }
}

// Positions 0 to 9 follow ServiceColumns, so a change of order there has to be made here too. The
// values borrow from e and the local vectors; the row gets what CopyValues returns, because it has
// to outlast both.
HRESULT BuildRow(const ServiceEntry& e, SRow* row) {
  std::vector<LPSTR> support, deletes;
  for (const std::string& s : e.support) support.push_back(const_cast<char*>(s.c_str()));
  for (const std::string& s : e.deletes) deletes.push_back(const_cast<char*>(s.c_str()));
  SPropValue v[10] = {};
  const SPropTagArray* columns = ServiceColumns();
  for (int i = 0; i < 10; ++i) v[i].ulPropTag = columns->aulPropTag[i];
  // The instance key is the name with its closing null, so ABC gives 4 bytes.
  v[0].Value.bin = {static_cast<ULONG>(e.name.size() + 1), reinterpret_cast<LPBYTE>(const_cast<char*>(e.name.c_str()))};
  v[1].Value.lpszA = const_cast<char*>(e.name.c_str());
  v[2].Value.lpszA = const_cast<char*>(e.provider.c_str());
  v[3].Value.lpszA = e.hasDisplay ? const_cast<char*>(e.display.c_str()) : nullptr;
  v[4].Value.lpszA = e.hasDll ? const_cast<char*>(e.dll.c_str()) : nullptr;
  v[5].Value.lpszA = e.hasEntry ? const_cast<char*>(e.entry.c_str()) : nullptr;
  v[6].Value.MVszA = {static_cast<ULONG>(support.size()), support.empty() ? nullptr : support.data()};
  v[7].Value.MVszA = {static_cast<ULONG>(deletes.size()), deletes.empty() ? nullptr : deletes.data()};
  v[8].Value.bin = {0, nullptr};
  v[9].Value.l = static_cast<LONG>(e.flags);
  LPSPropValue values;
  HRESULT hr = CopyValues(v, 10, &values);
  if (hr < 0) return hr;
  row->ulAdrEntryPad = 0;
  row->cValues = 10;
  row->lpProps = values;
  return S_OK;
}

}  // namespace

// One static array in the layout of an SPropTagArray, shared by all callers. Some cast away the
// const to pass it to SetColumns, but it must not be written to.
const SPropTagArray* ServiceColumns() {
  static const struct {
    ULONG c;
    ULONG t[10];
  } kColumns = {
      10,
      {PR_INSTANCE_KEY, PR_SERVICE_NAME, PR_PROVIDER_DISPLAY, PR_DISPLAY_NAME, PR_SERVICE_DLL_NAME,
       PR_SERVICE_ENTRY_NAME, PR_SERVICE_SUPPORT_FILES, PR_SERVICE_DELETE_FILES, PR_SERVICE_UID, PR_RESOURCE_FLAGS}};
  return reinterpret_cast<const SPropTagArray*>(&kColumns);
}

HRESULT ReadServicesFile(const char* file, const char* section, LPSRowSet* out) {
  *out = nullptr;
  try {
    std::string path = file ? file : DefaultFile();
    std::vector<std::string> lines;
    HRESULT hr = ReadSection(path, section, &lines);
    if (hr < 0) return hr;
    std::vector<ServiceEntry> entries(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      hr = ParseListLine(lines[i], &entries[i]);
      if (hr < 0) return hr;
    }
    // The whole list is checked before any service's section is read. The comparison respects
    // case, so AB and ab count as two names.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name.empty()) return MAPI_E_INVALID_OBJECT;
      for (size_t j = 0; j < i; ++j)
        if (entries[j].name == entries[i].name) return MAPI_E_COLLISION;
    }
    for (ServiceEntry& e : entries) {
      std::vector<std::string> keys;
      hr = ReadSection(path, e.name.c_str(), &keys);
      if (hr < 0) return hr;
      for (const std::string& line : keys) ParseServiceLine(line, &e);
    }
    ULONG size;
    if (!BlockSize(offsetof(SRowSet, aRow), entries.size(), sizeof(SRow), &size)) return E_OUTOFMEMORY;
    void* p;
    if (AllocateBuffer(size, &p) < 0) return E_OUTOFMEMORY;
    auto* rows = static_cast<LPSRowSet>(p);
    // cRows counts finished rows only, so when BuildRow fails FreeProws does not touch the row it
    // left unfilled.
    rows->cRows = 0;
    for (const ServiceEntry& e : entries) {
      hr = BuildRow(e, &rows->aRow[rows->cRows]);
      if (hr < 0) {
        FreeProws(rows);
        return hr;
      }
      ++rows->cRows;
    }
    *out = rows;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CountServices(const char* file, const char* section, ULONG* count) {
  *count = 0;
  try {
    std::vector<std::string> lines;
    // Counts the lines without parsing them, so a list that ReadServicesFile would refuse can
    // still give a count. An empty or missing section is an error here, not a successful count of
    // zero.
    HRESULT hr = ReadSection(file ? file : DefaultFile(), section ? section : "Services", &lines);
    if (hr < 0) return hr;
    *count = static_cast<ULONG>(lines.size());
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace uab
