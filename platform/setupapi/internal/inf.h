// The layer's one parser of driver information (INF) files, for SetupAPI
// and Plug and Play: sections (a repeated section continues the first),
// lines of "key = value" or bare values, fields split at commas, quoted
// strings with "" for a quote, ";" comments outside quotes, "\" at a line's
// end continuing it, %key% from [Strings] (%% a percent sign), ANSI or
// UTF-16 LE with its byte-order mark. A malformed line is skipped and
// reported; nothing in the text can make the parser fail otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl::inf {

struct Line {
  int number = 0;  // physical line where it starts (1-based)
  bool hasKey = false;
  std::string key;  // without quotes, strings substituted
  std::vector<std::string> fields;
};

struct Section {
  std::string name;
  std::vector<Line> lines;
};

class InfFile {
 public:
  // Parses the bytes of a file; every skipped line is described in
  // problems ("line 12: ..."). Replaces what was parsed before.
  void Parse(std::string_view bytes);

  // The section of that name (case-insensitive), or nullptr.
  const Section* Find(std::string_view name) const;
  const std::vector<Section>& Sections() const { return sections_; }
  const std::vector<std::string>& Problems() const { return problems_; }

  // The first field of the first line with that key in a section, or
  // `fallback` (keys compared without regard to case).
  std::string Value(std::string_view section, std::string_view key, const std::string& fallback = "") const;
  // Every field of the first line with that key, or none.
  std::vector<std::string> Fields(std::string_view section, std::string_view key) const;
  // The text of a [Strings] key, or empty.
  std::string String(std::string_view key) const;

  // True when [Version] is there with a Signature.
  bool HasVersion() const { return Find("Version") != nullptr; }

 private:
  std::vector<Section> sections_;
  std::vector<std::string> problems_;
};

// The text of the bytes as ANSI: UTF-16 LE (with its byte-order mark) and
// UTF-8 with a mark converted, others as they are.
std::string DecodeText(std::string_view bytes);

// Reads and parses an INF by Windows path; false, with a Win32 error,
// when it cannot be read (or is larger than 16 MB).
bool LoadInf(const std::string& winPath, InfFile* inf, unsigned long* error);

// First line of the file's comments "; InfID: {GUID}" (case-insensitive),
// or empty.
std::string InfIdOf(std::string_view text);

}  // namespace tl::inf
