// The layer's one parser of driver information (INF) files, for SetupAPI
// and Plug and Play: sections (a repeated section continues the first),
// lines of "key = value" or bare values, fields split at commas, quoted
// strings with "" for a quote, ";" comments outside quotes, "\" at a line's
// end continuing it, %key% from [Strings] (%% a percent sign), ANSI or
// UTF-16 LE with its byte-order mark. A malformed line is skipped and
// reported; nothing in the text can make the parser fail otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tl::inf {

// The fields of a line, in one contiguous range: the first two (most lines
// have one or two) are held in place, so a line costs no allocation of its
// own for them; a longer line moves them to the heap.
class FieldList {
 public:
  using value_type = std::string;
  using iterator = std::string*;
  using const_iterator = const std::string*;

  size_t size() const { return onHeap_ ? heap_.size() : count_; }
  bool empty() const { return size() == 0; }
  std::string* begin() { return onHeap_ ? heap_.data() : inline_.data(); }
  std::string* end() { return begin() + size(); }
  const std::string* begin() const { return onHeap_ ? heap_.data() : inline_.data(); }
  const std::string* end() const { return begin() + size(); }
  std::string& operator[](size_t i) { return begin()[i]; }
  const std::string& operator[](size_t i) const { return begin()[i]; }
  operator std::vector<std::string>() const { return {begin(), end()}; }

  // Room for n fields: on the heap at once when they will not fit in place.
  void reserve(size_t n) {
    if (n > inline_.size()) ToHeap(n);
  }
  void push_back(std::string s) { emplace_back() = std::move(s); }
  // A new empty field at the end, for the parser to fill in place.
  std::string& emplace_back() {
    if (!onHeap_ && count_ < inline_.size()) return inline_[count_++];
    ToHeap(2 * inline_.size());
    return heap_.emplace_back();
  }

 private:
  void ToHeap(size_t n) {
    heap_.reserve(std::max(n, heap_.size()));
    if (onHeap_) return;
    for (size_t i = 0; i < count_; ++i) heap_.push_back(std::move(inline_[i]));
    count_ = 0;
    onHeap_ = true;
  }

  std::array<std::string, 2> inline_;
  size_t count_ = 0;  // fields in place
  bool onHeap_ = false;
  std::vector<std::string> heap_;  // every field, once they are more than fit in place
};

struct Line {
  // Provided, so that a new line is built from its members' own defaults
  // rather than zero-filled first.
  Line() {}

  int number = 0;  // physical line where it starts (1-based)
  bool hasKey = false;
  std::string key;  // without quotes, strings substituted
  FieldList fields;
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
