// The layer's one parser of driver information (INF) files, for SetupAPI
// and Plug and Play: sections (a repeated section continues the first),
// lines of "key = value" or bare values, fields split at commas, quoted
// strings with "" for a quote, ";" comments outside quotes, "\" at a line's
// end continuing it, %key% from [Strings] (%% a percent sign), ANSI or
// UTF-16 LE with its byte-order mark. A malformed line is skipped and
// reported; nothing in the text can make the parser fail otherwise.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tl::inf {

// The fields of a line, in one contiguous range: the first five (a line of
// an AddReg section has five; most lines have one or two) are held in
// place, so a line costs no allocation of its own for them; a longer line
// moves them to the heap. Places not in use hold no string, so that a line
// is built and destroyed at the cost of the fields it has. Holding two in
// place, lines of three to five fields were a fifth of the allocations of
// bench_inf's BM_InfParse/medium.
class FieldList {
 public:
  using value_type = std::string;
  using iterator = std::string*;
  using const_iterator = const std::string*;

  FieldList() noexcept {}
  FieldList(const FieldList& other) : FieldList() {
    reserve(other.size_);
    for (const std::string& s : other) {
      new (begin() + size_) std::string(s);
      ++size_;
    }
  }
  FieldList(FieldList&& other) noexcept { Take(&other); }
  FieldList& operator=(const FieldList& other) {
    if (this != &other) {
      FieldList copy(other);
      Clear();
      Take(&copy);
    }
    return *this;
  }
  FieldList& operator=(FieldList&& other) noexcept {
    if (this != &other) {
      Clear();
      Take(&other);
    }
    return *this;
  }
  ~FieldList() { Clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string* begin() { return heap_ ? heap_ : Inline(); }
  std::string* end() { return begin() + size_; }
  const std::string* begin() const { return heap_ ? heap_ : Inline(); }
  const std::string* end() const { return begin() + size_; }
  std::string& operator[](size_t i) { return begin()[i]; }
  const std::string& operator[](size_t i) const { return begin()[i]; }
  operator std::vector<std::string>() const { return {begin(), end()}; }

  // Room for n fields: on the heap at once when they will not fit in place.
  void reserve(size_t n) {
    if (n > Capacity()) Move(n);
  }
  void push_back(std::string s) { emplace_back() = std::move(s); }
  // A new empty field at the end, for the parser to fill in place.
  std::string& emplace_back() {
    if (size_ == Capacity()) Move(2 * Capacity());
    std::string* s = new (begin() + size_) std::string();
    ++size_;
    return *s;
  }

 private:
  static constexpr size_t kInPlace = 5;

  std::string* Inline() { return std::launder(reinterpret_cast<std::string*>(inline_)); }
  const std::string* Inline() const { return std::launder(reinterpret_cast<const std::string*>(inline_)); }
  size_t Capacity() const { return heap_ ? capacity_ : kInPlace; }
  // The fields moved to room for n on the heap.
  void Move(size_t n) {
    std::allocator<std::string> alloc;
    std::string* to = alloc.allocate(n);
    std::string* from = begin();
    for (size_t i = 0; i < size_; ++i) {
      new (to + i) std::string(std::move(from[i]));
      from[i].~basic_string();
    }
    if (heap_) alloc.deallocate(heap_, capacity_);
    heap_ = to;
    capacity_ = n;
  }
  void Clear() {
    std::destroy_n(begin(), size_);
    if (heap_) std::allocator<std::string>().deallocate(heap_, capacity_);
    heap_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Takes the fields of `other` into this empty list, leaving `other` empty.
  void Take(FieldList* other) noexcept {
    if (other->heap_) {
      heap_ = other->heap_;
      capacity_ = other->capacity_;
      other->heap_ = nullptr;
      other->capacity_ = 0;
    } else {
      for (size_t i = 0; i < other->size_; ++i) {
        new (Inline() + i) std::string(std::move(other->Inline()[i]));
        other->Inline()[i].~basic_string();
      }
    }
    size_ = other->size_;
    other->size_ = 0;
  }

  std::string* heap_ = nullptr;  // every field, once they are more than fit in place
  size_t size_ = 0, capacity_ = 0;
  alignas(std::string) unsigned char inline_[kInPlace * sizeof(std::string)];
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
