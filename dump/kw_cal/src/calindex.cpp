// The calibration index as this module reads and writes it, and the names
// of the copies it lists.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "calcore.h"

namespace kwcal {

namespace {

// Turns index text into entries and back, and picks the name for a new table copy. ReadIndex cuts
// the text at line ends and passes each line to ReadLine; one bad line makes the call false,
// though entries read before it stay in the vector. Copy names draw on this alphabet: NewCopyName
// replaces the character before the first dot and checks the entries to see which characters are
// taken. With none free it reports the entry with the lowest line number, which the caller must
// leave out of the rewritten index.
const char kNameCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

bool ReadNumber(const std::string& field, uint32_t* value) {
  if (field.empty()) return false;
  if (field[0] == '-') {
    *value = 0xFFFFFFFFu;
    return true;
  }
  uint64_t v = 0;
  for (char ch : field) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
    // Checking after each digit keeps v below 2^32 before the next multiplication, so it cannot
    // wrap: "4294967296" fails on its last digit.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ReadLine(const std::string& line, IndexEntry* e) {
  std::vector<std::string> fields;
  size_t start = 0;
  // i runs one past the last character so that the final field is closed too; "7,0,31,0," yields
  // an empty fifth field, refused below.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ',') {
      fields.push_back(Trim(line.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (fields.size() != 5) return false;
  uint32_t id;
  if (!ReadNumber(fields[0], &id)) return false;
  // The id is a 16-bit field: -1 or 0 to 32767.
  if (id != 0xFFFFFFFFu && id > 0x7FFF) return false;
  e->id = static_cast<int16_t>(id);
  for (int i = 0; i < 3; ++i)
    if (!ReadNumber(fields[1 + i], &e->values[i])) return false;
  const std::string& name = fields[4];
  if (name.empty() || name.size() > 15 || !TblNameIsPlain(name.c_str())) return false;
  memset(e->name, 0, sizeof e->name);
  memcpy(e->name, name.data(), name.size());
  return true;
}

}  // namespace

bool ReadIndex(const uint8_t* data, size_t size, std::vector<IndexEntry>* entries) {
  entries->clear();
  size_t at = 0;
  while (at < size && data[at] && entries->size() < kMaxIndexLines) {
    size_t end = at;
    while (end < size && data[end] && data[end] != '\r' && data[end] != '\n') ++end;
    if (end > at) {
      IndexEntry e{};
      if (!ReadLine(std::string(reinterpret_cast<const char*>(data) + at, end - at), &e)) return false;
      // Counts entries, not text lines, so blank lines leave no gaps.
      e.line = static_cast<int16_t>(entries->size() + 1);
      entries->push_back(e);
    }
    if (end >= size || !data[end]) break;
    at = end + 1;
  }
  return true;
}

std::string IndexLine(int16_t id, const uint32_t values[3], const char* name) {
  char text[96];
  // Values print unsigned, so one read from "-1" is written as 4294967295, which ReadNumber turns
  // into the same 0xFFFFFFFF.
  snprintf(text, sizeof text, "%d,%u,%u,%u,%.15s\r\n", id, values[0], values[1], values[2], name);
  return text;
}

bool IndexName(const char* moduleName, int16_t id, char out[16]) {
  if (!moduleName || strnlen(moduleName, 16) < 5 || id < 0 || id > 999) return false;
  memset(out, 0, 16);
  memcpy(out, moduleName, 5);
  snprintf(out + 5, 11, "%03d.ini", id);
  return TblNameIsPlain(out);
}

bool NewCopyName(const char* source, bool haveIndex, const std::vector<IndexEntry>& entries, char out[16], int* drop) {
  *drop = -1;
  const size_t length = strnlen(source, 16);
  if (length == 0 || length > 15) return false;
  memset(out, 0, 16);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(source[i])));
  const char* dot = static_cast<const char*>(memchr(out, '.', length));
  if (!dot || dot == out) return false;
  // For "qvc_15ya.tbl" the dot is at 8, so p is 7 and the copies become "qvc_15y1.tbl",
  // "qvc_15y2.tbl" and so on.
  const size_t p = static_cast<size_t>(dot - out) - 1;
  if (!haveIndex) {
    out[p] = '1';
    return true;
  }
  std::vector<const IndexEntry*> candidates;
  for (const IndexEntry& e : entries) {
    if (candidates.size() >= kMaxIndexLines) break;
    if (strnlen(e.name, 16) != length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i)
      if (i != p && tolower(static_cast<unsigned char>(e.name[i])) != out[i]) same = false;
    if (same) candidates.push_back(&e);
  }
  // The + 1 skips '0', which leaves 35 choices.
  for (const char* ch = kNameCharacters + 1; *ch; ++ch) {
    bool taken = false;
    for (const IndexEntry* e : candidates)
      if (tolower(static_cast<unsigned char>(e->name[p])) == *ch) taken = true;
    if (!taken) {
      out[p] = *ch;
      return true;
    }
  }
  // All 35 taken: the oldest line gives up its name.
  const IndexEntry* oldest = candidates.front();
  for (const IndexEntry* e : candidates)
    if (e->line < oldest->line) oldest = e;
  out[p] = static_cast<char>(tolower(static_cast<unsigned char>(oldest->name[p])));
  *drop = static_cast<int>(oldest - entries.data());
  return true;
}

}  // namespace kwcal
