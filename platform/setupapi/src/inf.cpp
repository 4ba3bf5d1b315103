// The INF parser. One pass over the text splits it into logical lines
// (joining continued ones, dropping comments) and each line into a key and
// fields with quotes removed; fields keep %key% references, which are
// resolved against [Strings] once the whole file is read, since [Strings]
// usually comes last. Everything is bounded by the text's own size.
#include "internal/inf.h"

#include <cstdint>
#include <cstring>

#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace tl::inf {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// A field as read: its text with quotes removed; `quoted` ranges keep their
// blanks, the rest is trimmed at both ends.
struct RawLine {
  int number = 0;
  bool hasKey = false, header = false, bad = false;
  std::string key;
  std::vector<std::string> fields;
  std::string why;
};

// Splits one logical line (comment already removed) into key and fields.
RawLine SplitLine(std::string_view text, int number) {
  RawLine out;
  out.number = number;
  std::string cur;
  bool inQuote = false, any = false;
  size_t pendingBlanks = 0;  // blanks after the last text, dropped at a field's end
  auto flush = [&](std::vector<std::string>* into) {
    into->push_back(cur);
    cur.clear();
    any = false;
    pendingBlanks = 0;
  };
  std::vector<std::string> parts;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuote) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          inQuote = false;
        }
      } else {
        cur += c;
      }
      continue;
    }
    if (c == '"') {
      if (pendingBlanks) cur.append(pendingBlanks, ' ');
      pendingBlanks = 0;
      inQuote = true;
      any = true;
      continue;
    }
    if (c == '=' && !out.hasKey && parts.empty()) {
      out.hasKey = true;
      out.key = cur;
      cur.clear();
      any = false;
      pendingBlanks = 0;
      continue;
    }
    if (c == ',') {
      flush(&parts);
      continue;
    }
    if (Blank(c)) {
      if (any) ++pendingBlanks;
      continue;
    }
    if (pendingBlanks) cur.append(pendingBlanks, ' ');
    pendingBlanks = 0;
    cur += c;
    any = true;
  }
  if (inQuote) {
    out.bad = true;
    out.why = "a quoted string is not closed";
    return out;
  }
  if (!cur.empty() || !parts.empty() || out.hasKey) flush(&parts);
  out.fields = std::move(parts);
  return out;
}

// Replaces %key% by its [Strings] text and %% by a percent sign; an unknown
// key stays as written.
std::string Substitute(const std::string& s, const Section* strings) {
  if (s.find('%') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    size_t e = s.find('%', i + 1);
    if (e == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    if (e == i + 1) {
      out += '%';
    } else {
      std::string key = s.substr(i + 1, e - i - 1);
      bool found = false;
      if (strings)
        for (const Line& l : strings->lines)
          if (l.hasKey && EqualNoCase(l.key, key)) {
            out += l.fields.empty() ? std::string() : l.fields[0];
            found = true;
            break;
          }
      if (!found) out.append(s, i, e - i + 1);
    }
    i = e;
  }
  return out;
}

}  // namespace

std::string DecodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    wide.reserve((bytes.size() - 2) / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide +=
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    std::string out;
    tl::Utf16ToAnsi(wide, &out);
    return out;
  }
  if (bytes.size() >= 3 && memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0)
    return tl::Utf8ToAnsi(std::string(bytes.substr(3)));
  return std::string(bytes);
}

void InfFile::Parse(std::string_view bytes) {
  sections_.clear();
  problems_.clear();
  const std::string text = DecodeText(bytes);
  auto problem = [this](int line, const std::string& why) {
    if (problems_.size() < 1000) problems_.push_back("line " + std::to_string(line) + ": " + why);
  };
  size_t current = SIZE_MAX;  // index of the section being read
  bool dropping = false;      // after a malformed section header
  std::string logical;
  int logicalStart = 0, number = 0;
  bool logicalBad = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view phys(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    ++number;
    if (!phys.empty() && phys.back() == '\r') phys.remove_suffix(1);
    if (logical.empty()) logicalStart = number;
    // The comment ends the line; a continuation mark is the last thing before it.
    bool inQuote = false;
    size_t end = phys.size();
    for (size_t i = 0; i < phys.size(); ++i) {
      if (phys[i] == '"') inQuote = !inQuote;
      if (phys[i] == ';' && !inQuote) {
        end = i;
        break;
      }
    }
    std::string_view body = phys.substr(0, end);
    if (body.find('\0') != std::string_view::npos) logicalBad = true;
    std::string_view trimmed = TrimView(body);
    if (!trimmed.empty() && trimmed.back() == '\\' && pos <= text.size()) {
      logical.append(trimmed.data(), trimmed.size() - 1);
      continue;
    }
    logical.append(body.data(), body.size());
    std::string_view line = TrimView(logical);
    if (logicalBad) {
      problem(logicalStart, "a NUL byte in the line");
    } else if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      std::string name =
          close == std::string_view::npos ? std::string() : std::string(TrimView(line.substr(1, close - 1)));
      if (name.empty()) {
        problem(logicalStart, "a section header without its name or ']'");
        dropping = true;
        current = SIZE_MAX;
      } else {
        dropping = false;
        current = SIZE_MAX;
        for (size_t i = 0; i < sections_.size() && current == SIZE_MAX; ++i)
          if (EqualNoCase(sections_[i].name, name)) current = i;
        if (current == SIZE_MAX) {
          sections_.push_back({name, {}});
          current = sections_.size() - 1;
        }
      }
    } else if (!line.empty()) {
      RawLine raw = SplitLine(line, logicalStart);
      if (raw.bad)
        problem(logicalStart, raw.why);
      else if (current != SIZE_MAX)
        sections_[current].lines.push_back({raw.number, raw.hasKey, std::move(raw.key), std::move(raw.fields)});
      else if (!dropping)
        problem(logicalStart, "a line outside any section");
    }
    logical.clear();
    logicalBad = false;
  }
  // Strings are resolved once every section is known.
  const Section* strings = Find("Strings");
  for (Section& s : sections_) {
    if (&s == strings) continue;
    for (Line& l : s.lines) {
      if (l.hasKey) l.key = Substitute(l.key, strings);
      for (std::string& f : l.fields) f = Substitute(f, strings);
    }
  }
}

const Section* InfFile::Find(std::string_view name) const {
  for (const Section& s : sections_)
    if (EqualNoCase(s.name, name)) return &s;
  return nullptr;
}

std::vector<std::string> InfFile::Fields(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (s)
    for (const Line& l : s->lines)
      if (l.hasKey && EqualNoCase(l.key, key)) return l.fields;
  return {};
}

std::string InfFile::Value(std::string_view section, std::string_view key, const std::string& fallback) const {
  std::vector<std::string> f = Fields(section, key);
  return f.empty() ? fallback : f[0];
}

std::string InfFile::String(std::string_view key) const { return Value("Strings", key); }

bool LoadInf(const std::string& winPath, InfFile* inf, unsigned long* error) {
  HANDLE h = CreateFileA(winPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  std::string bytes;
  DWORD high = 0, size = GetFileSize(h, &high);
  if (high || size > 16u * 1024 * 1024) {
    CloseHandle(h);
    *error = 223;  // ERROR_FILE_TOO_LARGE
    return false;
  }
  bytes.resize(size);
  DWORD got = 0;
  BOOL ok = size == 0 || ReadFile(h, bytes.data(), size, &got, nullptr);
  CloseHandle(h);
  if (!ok) {
    *error = GetLastError();
    return false;
  }
  bytes.resize(got);
  inf->Parse(bytes);
  return true;
}

std::string InfIdOf(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    line = TrimView(line.substr(0, line.find('\r')));
    if (line.empty() || line.front() != ';') continue;
    line = TrimView(line.substr(1));
    if (line.size() > 6 && EqualNoCase(line.substr(0, 6), "InfID:")) return std::string(TrimView(line.substr(6)));
  }
  return {};
}

}  // namespace tl::inf
