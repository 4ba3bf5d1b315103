// Path splitting, trimming and case folding aware of double-byte characters.
#include "path.h"

#include <cstring>

namespace abwab {

namespace {

bool Lead(char c) { return IsDBCSLeadByteEx(936, static_cast<BYTE>(c)) != FALSE; }

// The length of the character at `at` (2 for a complete double-byte one).
size_t CharLen(const char* s, size_t at, size_t len) { return Lead(s[at]) && at + 1 < len ? 2 : 1; }

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

PathParts SplitPath(const char* path) {
  PathParts p;
  if (!path) return p;
  size_t len = strlen(path);
  size_t at = 0;
  if (len >= 2 && path[1] == ':' && !Lead(path[0])) {
    p.drive.assign(path, 2);
    at = 2;
  }
  size_t dirEnd = at;              // just past the last separator
  size_t dot = std::string::npos;  // the last dot after it
  for (size_t i = at; i < len; i += CharLen(path, i, len)) {
    if (Lead(path[i]) && i + 1 < len) continue;
    if (path[i] == '\\' || path[i] == '/') {
      dirEnd = i + 1;
      dot = std::string::npos;
    } else if (path[i] == '.') {
      dot = i;
    }
  }
  p.dir.assign(path + at, dirEnd - at);
  if (dot == std::string::npos) {
    p.name.assign(path + dirEnd, len - dirEnd);
  } else {
    p.name.assign(path + dirEnd, dot - dirEnd);
    p.ext.assign(path + dot, len - dot);
  }
  return p;
}

std::string TrimBlanks(const std::string& text) {
  const char* s = text.c_str();
  size_t len = text.size(), start = 0;
  while (start < len && Blank(s[start])) ++start;
  // The end: just past the last character that is not a blank; a blank byte
  // can only be a whole character, never a trail byte (trail bytes are 0x40
  // and above).
  size_t end = start;
  for (size_t i = start; i < len;) {
    size_t n = CharLen(s, i, len);
    if (n == 2 || !Blank(s[i])) end = i + n;
    i += n;
  }
  return text.substr(start, end - start);
}

void LowerSingleByte(char* path) {
  size_t len = strlen(path);
  for (size_t i = 0; i < len;) {
    size_t n = CharLen(path, i, len);
    if (n == 1 && path[i] >= 'A' && path[i] <= 'Z') path[i] = static_cast<char>(path[i] - 'A' + 'a');
    i += n;
  }
}

std::string InitialFolder(const std::string& text) {
  std::string t = TrimBlanks(text);
  const char* s = t.c_str();
  size_t len = t.size(), cut = std::string::npos;
  for (size_t i = 0; i < len;) {
    size_t n = CharLen(s, i, len);
    if (n == 1 && (s[i] == ':' || s[i] == '\\')) cut = i + 1;
    i += n;
  }
  if (cut == std::string::npos) return std::string();
  std::string kept = t.substr(0, cut);
  if (kept.size() != 1 && kept.size() != 3 && kept.back() == '\\') kept.pop_back();
  return kept;
}

BOOL CheckPath(char* path, const char* defaultExt) {
  size_t len = strnlen(path, kPathBuffer);
  if (!len || len > kPathMax) return FALSE;
  PathParts p = SplitPath(path);
  if (p.name.empty()) return FALSE;
  if (p.ext.empty()) {
    size_t extra = strlen(defaultExt);
    if (len + extra > kPathMax) return FALSE;  // the appended form would not fit the buffer
    memcpy(path + len, defaultExt, extra + 1);
  }
  DWORD attrs = GetFileAttributesA(path);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(h);
  return TRUE;
}

}  // namespace abwab
