// The INF parser. One pass over the text splits it into logical lines
// (joining continued ones, dropping comments) and each line into a key and
// fields with quotes removed; fields keep %key% references, which are
// resolved against [Strings] once the whole file is read, since [Strings]
// usually comes last. Everything is bounded by the text's own size.
#include "internal/inf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Character classes of the field reader.
enum : uint8_t { kComma = 1, kQuote = 2, kOtherBlank = 4, kSpace = 8, kEquals = 16 };
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  t[','] = kComma;
  t['"'] = kQuote;
  t['\t'] = t['\v'] = t['\f'] = kOtherBlank;
  t[' '] = kSpace;
  t['='] = kEquals;
  return t;
}();
uint8_t Class(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The first byte of text[i, n) that is a comma, a quote, a blank other than
// the space or, with `equals`, "=": or n. The bytes up to `readable` (the
// end of the buffer the text lies in) may be loaded, so that a line's last
// field, short of sixteen bytes, is looked at in one block too. Read a byte
// at a time, these searches were half of the field reader's time in
// bench_inf's BM_InfParse/medium.
size_t NextFieldStop(const char* p, size_t i, size_t n, const char* readable, bool equals) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), tab = _mm_set1_epi8('\t'),
                vtab = _mm_set1_epi8('\v'), feed = _mm_set1_epi8('\f'), eq = _mm_set1_epi8(equals ? '=' : ',');
  for (; i < n && static_cast<size_t>(readable - (p + i)) >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)), _mm_cmpeq_epi8(v, eq)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, vtab)), _mm_cmpeq_epi8(v, feed)));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(m));
    if (n - i < 16) bits &= (1u << (n - i)) - 1;
    if (bits) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (i >= n) return n;
#endif
  const uint8_t stops = kComma | kQuote | kOtherBlank | (equals ? kEquals : 0);
  while (i < n && !(Class(p[i]) & stops)) ++i;
  return i;
}

// Reads one field of a logical line from `i` up to its separator: a comma,
// or "=" while the line can still take a key. Quoted ranges keep their
// blanks; other blanks count as spaces, dropped at the field's ends. Most
// fields have no quote and no blank but the space: those are the trimmed
// range as it stands. Returns false for a quote left open.
bool ReadField(std::string_view text, const char* readable, size_t* pos, bool keyAllowed, std::string* field) {
  const size_t n = text.size(), start = *pos;
  size_t i = NextFieldStop(text.data(), start, n, readable, keyAllowed);
  if (i == n || text[i] == ',' || text[i] == '=') {
    size_t b = start, e = i;
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    // Appended to the emptied field: a plain copy, where assign takes the
    // general replacement (a tenth of BM_InfParse/large).
    field->clear();
    field->append(text.data() + b, e - b);
    *pos = i;
    return true;
  }
  // The general form from the field's start, a run of text at a time.
  field->clear();
  bool any = false;
  size_t pendingBlanks = 0;  // blanks after the last text, dropped at the field's end
  i = start;
  while (i < n) {
    char c = text[i];
    if (c == ',' || (c == '=' && keyAllowed)) break;
    if (Blank(c)) {
      if (any) ++pendingBlanks;
      ++i;
      continue;
    }
    if (pendingBlanks) field->append(pendingBlanks, ' ');
    pendingBlanks = 0;
    any = true;
    if (c != '"') {
      size_t j = i + 1;
      while (j < n && !(Class(text[j]) & (kComma | kQuote | kOtherBlank | kSpace | kEquals))) ++j;
      field->append(text.data() + i, j - i);
      i = j;
      continue;
    }
    // A quoted range up to its closing quote; "" stands for a quote.
    for (++i;;) {
      const char* q = static_cast<const char*>(memchr(text.data() + i, '"', n - i));
      if (!q) return false;
      size_t qi = static_cast<size_t>(q - text.data());
      field->append(text.data() + i, qi - i);
      i = qi + 1;
      if (i < n && text[i] == '"') {
        *field += '"';
        ++i;
        continue;
      }
      break;
    }
  }
  *pos = i;
  return true;
}

// Splits one logical line (comment removed, trimmed) into key and fields:
// the first "=" before any comma ends the key. Each field is read straight
// into its place in the line (the first into the key, moved to the fields
// when no "=" follows it). `commas` is at least the line's commas, room
// for the fields. Returns the reason when the line is malformed, else
// nullptr. The bytes up to `readable` may be loaded.
const char* SplitLine(std::string_view text, const char* readable, size_t commas, Line* out) {
  constexpr const char* kOpenQuote = "a quoted string is not closed";
  out->fields.reserve(1 + commas);
  size_t i = 0;
  if (!ReadField(text, readable, &i, true, &out->key)) return kOpenQuote;
  if (i < text.size() && text[i] == '=') {
    out->hasKey = true;
  } else {
    // A bare line: its first field is a field, kept even empty when more follow.
    if (i < text.size() || !out->key.empty()) out->fields.push_back(std::move(out->key));
    out->key.clear();
    if (i == text.size()) return nullptr;
  }
  // After the key or the first field a comma or "=" was read; the fields
  // that follow end at commas only.
  for (++i;;) {
    if (!ReadField(text, readable, &i, false, &out->fields.emplace_back())) return kOpenQuote;
    if (i == text.size()) return nullptr;
    ++i;
  }
}

bool HasMark(std::string_view bytes) {
  return (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
          static_cast<unsigned char>(bytes[1]) == 0xFE) ||
         (bytes.size() >= 3 && memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0);
}

// A hash that names equal but for the case of ASCII letters share, as
// EqualNoCase compares them.
size_t FoldedHash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
    h = (h ^ u) * 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

// The lines from `pos` up to the next section header that hold more than
// blanks or a comment: at most the lines a section is about to take.
size_t LinesAhead(std::string_view text, size_t pos) {
  size_t count = 0;
  while (pos < text.size()) {
    size_t i = pos;
    while (i < text.size() && Blank(text[i])) ++i;
    if (i < text.size() && text[i] == '[') break;
    if (i < text.size() && text[i] != ';' && text[i] != '\r' && text[i] != '\n') ++count;
    const char* nl = static_cast<const char*>(memchr(text.data() + i, '\n', text.size() - i));
    if (!nl) break;
    pos = static_cast<size_t>(nl - text.data()) + 1;
  }
  return count;
}

// The lines every section name is about to take, from one look along the
// text's line starts before it is read: a section takes room for all its
// lines when it first appears, a repeated one included (as [Strings] and
// [Version] are in a file of several INFs), where growing it at each
// repetition moved its lines again each time (a quarter of the
// allocations of bench_inf's BM_InfParse/medium). The counts are those
// of LinesAhead, names as a header gives them; a name the parse finds
// otherwise (a header made of continued lines) has no count.
class SectionSizes {
 public:
  explicit SectionSizes(std::string_view text) {
    slots_.resize(64);
    size_t* lines = nullptr;  // the count of the section being read
    for (size_t pos = 0; pos < text.size();) {
      size_t i = pos;
      while (i < text.size() && Blank(text[i])) ++i;
      const char* nl = static_cast<const char*>(memchr(text.data() + i, '\n', text.size() - i));
      const size_t end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
      if (i < end && text[i] == '[') {
        std::string_view rest = text.substr(i + 1, end - i - 1);
        lines = &Count(FoldedHash(TrimView(rest.substr(0, rest.find(']')))));
      } else if (i < end && text[i] != ';' && text[i] != '\r' && lines) {
        ++*lines;
        ++total_;
      }
      pos = end + 1;
    }
  }
  // The lines ahead for a section of that name's hash, or 0 when unknown.
  size_t Lines(size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask; slots_[at].used; at = (at + 1) & mask)
      if (slots_[at].hash == hash) return slots_[at].lines;
    return 0;
  }
  size_t Names() const { return names_; }
  size_t TotalLines() const { return total_; }

 private:
  struct Slot {
    size_t hash = 0, lines = 0;
    bool used = false;
  };
  size_t& Count(size_t hash) {
    for (size_t mask = slots_.size() - 1, at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.used && slot.hash == hash) return slot.lines;
      if (slot.used) continue;
      if (2 * (names_ + 1) > slots_.size()) {
        Grow();
        return Count(hash);
      }
      ++names_;
      slot.used = true;
      slot.hash = hash;
      return slot.lines;
    }
  }
  void Grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.used) continue;
      size_t at = s.hash & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t names_ = 0, total_ = 0;
};

// Section indexes by name hash, open addressing. Find gives the slot of the
// section whose hash matches and that `same` accepts, or the empty slot
// where such a section goes; Add fills that slot.
class SectionIndex {
 public:
  static constexpr size_t kEmpty = SIZE_MAX;
  struct Slot {
    size_t hash;
    size_t index;  // kEmpty: free
  };
  explicit SectionIndex(size_t names) {
    size_t size = 16;
    while (size < 2 * names) size *= 2;
    slots_.assign(size, Slot{0, kEmpty});
  }
  template <class Same>
  Slot* Find(size_t hash, Same same) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.index == kEmpty || (slot.hash == hash && same(slot.index))) return &slot;
    }
  }
  // Fills a free slot Find gave; the table grows when half full.
  void Add(Slot* slot, size_t hash, size_t index) {
    *slot = Slot{hash, index};
    if (2 * ++count_ <= slots_.size()) return;
    std::vector<Slot> old(2 * slots_.size(), Slot{0, kEmpty});
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& o : old) {
      if (o.index == kEmpty) continue;
      size_t at = o.hash & mask;
      while (slots_[at].index != kEmpty) at = (at + 1) & mask;
      slots_[at] = o;
    }
  }

 private:
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// What one pass over a physical line finds: where it ends (its "\n" or
// the text's end), where its comment starts (the first ";" outside quotes,
// quotes counted from the line's start) and what the text before the
// comment holds. The line is read once, sixteen bytes at a time, in place
// of a search for each of the bytes that matter (the line end, ";", a
// quote, NUL, "%" and the commas).
struct PhysLine {
  size_t end = 0;                           // the "\n" or the text's size
  size_t comment = std::string_view::npos;  // the ";" that starts the comment
  size_t commas = 0;                        // before the comment
  bool nul = false, percent = false;        // before the comment
};

enum : uint8_t { kScanNewline = 1, kScanSemicolon, kScanQuote, kScanNul, kScanPercent, kScanComma };
constexpr std::array<uint8_t, 256> kScan = [] {
  std::array<uint8_t, 256> t{};
  t['\n'] = kScanNewline;
  t[';'] = kScanSemicolon;
  t['"'] = kScanQuote;
  t[0] = kScanNul;
  t['%'] = kScanPercent;
  t[','] = kScanComma;
  return t;
}();

// The set bits of a block's mask. The build targets processors without a
// population count instruction, where the builtin is a library call.
uint32_t Bits16(uint32_t x) {
  x = x - ((x >> 1) & 0x5555);
  x = (x & 0x3333) + ((x >> 2) & 0x3333);
  x = (x + (x >> 4)) & 0x0F0F;
  return (x + (x >> 8)) & 0x1F;
}

// The end of the line from its comment's ";".
void EndAtComment(std::string_view text, size_t semicolon, PhysLine* r) {
  r->comment = semicolon;
  const void* nl = memchr(text.data() + semicolon, '\n', text.size() - semicolon);
  r->end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
}

PhysLine ScanLine(std::string_view text, size_t i) {
  PhysLine r;
  const char* p = text.data();
  const size_t n = text.size();
  bool inQuote = false;
#if defined(__SSE2__)
  // Each block's bytes of each kind as bit masks: commas are counted and
  // quotes paired a block at a time, so only the line's end stops the
  // loop. Stopping at every comma and quote to look at it byte by byte
  // was a third of BM_InfParse/medium's time in Parse itself.
  const __m128i nl = _mm_set1_epi8('\n'), semi = _mm_set1_epi8(';'), quote = _mm_set1_epi8('"'),
                zero = _mm_setzero_si128(), pct = _mm_set1_epi8('%'), comma = _mm_set1_epi8(',');
  auto mask = [](__m128i v, __m128i c) { return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))); };
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const uint32_t newlines = mask(v, nl), semicolons = mask(v, semi), quotes = mask(v, quote);
    uint32_t commentable = semicolons, inside = 0;
    if (quotes) {
      // Bit k of `inside` is set when the quotes up to byte k leave a
      // quote open (counted from the block's start): a ";" there is text.
      inside = quotes;
      inside ^= inside << 1;
      inside ^= inside << 2;
      inside ^= inside << 4;
      inside ^= inside << 8;
      commentable &= inQuote ? inside : ~inside;
    } else if (inQuote) {
      commentable = 0;
    }
    uint32_t before = 0xFFFF;  // the block's bytes before the line's end or comment
    const uint32_t stops = newlines | commentable;
    if (stops) before = (1u << __builtin_ctz(stops)) - 1;
    r.commas += Bits16(mask(v, comma) & before);
    r.nul |= (mask(v, zero) & before) != 0;
    r.percent |= (mask(v, pct) & before) != 0;
    if (!stops) {
      inQuote ^= (inside >> 15) & 1;  // an odd number of quotes in the block
      continue;
    }
    const size_t at = i + static_cast<size_t>(__builtin_ctz(stops));
    if (p[at] == '\n')
      r.end = at;
    else
      EndAtComment(text, at, &r);
    return r;
  }
#endif
  for (; i < n; ++i) {
    const uint8_t kind = kScan[static_cast<unsigned char>(p[i])];
    if (!kind) continue;
    if (kind == kScanComma) {
      ++r.commas;
    } else if (kind == kScanNewline) {
      r.end = i;
      return r;
    } else if (kind == kScanQuote) {
      inQuote = !inQuote;
    } else if (kind == kScanSemicolon) {
      if (inQuote) continue;
      EndAtComment(text, i, &r);
      return r;
    } else if (kind == kScanPercent) {
      r.percent = true;
    } else {
      r.nul = true;
    }
  }
  r.end = n;
  return r;
}

// The first line of [Strings] with each key, found by the key's folded
// hash: a file's %key% references took a look along every line of
// [Strings] each.
class StringIndex {
 public:
  explicit StringIndex(const Section* strings) : strings_(strings) {
    if (!strings) return;
    size_t size = 8;
    while (size < 2 * strings->lines.size()) size *= 2;
    slots_.assign(size, Slot{0, kEmpty});
    for (uint32_t i = 0; i < strings->lines.size(); ++i) {
      const Line& l = strings->lines[i];
      if (!l.hasKey) continue;
      size_t hash = FoldedHash(l.key);
      for (size_t at = hash & (size - 1);; at = (at + 1) & (size - 1)) {
        Slot& slot = slots_[at];
        if (slot.line == kEmpty) {
          slot = Slot{hash, i};
          break;
        }
        if (slot.hash == hash && EqualNoCase(strings->lines[slot.line].key, l.key)) break;  // the first stays
      }
    }
  }
  const Line* Find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    size_t hash = FoldedHash(key), mask = slots_.size() - 1;
    for (size_t at = hash & mask; slots_[at].line != kEmpty; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && EqualNoCase(strings_->lines[slot.line].key, key)) return &strings_->lines[slot.line];
    }
    return nullptr;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    size_t hash;
    uint32_t line;
  };
  const Section* strings_;
  std::vector<Slot> slots_;
};

// Replaces %key% by its [Strings] text and %% by a percent sign; an unknown
// key stays as written. `scratch` keeps its room from one call to the next.
void Substitute(std::string* s, const StringIndex& strings, std::string* scratch) {
  size_t i = s->find('%');
  if (i == std::string::npos) return;
  std::string& out = *scratch;
  out.assign(*s, 0, i);
  while (i != std::string::npos) {
    size_t e = s->find('%', i + 1);
    if (e == std::string::npos) {
      out.append(*s, i, std::string::npos);
      break;
    }
    if (e == i + 1) {
      out += '%';
    } else if (const Line* l = strings.Find(std::string_view(s->data() + i + 1, e - i - 1))) {
      if (!l->fields.empty()) out += l->fields[0];
    } else {
      out.append(*s, i, e - i + 1);
    }
    size_t next = s->find('%', e + 1);
    out.append(*s, e + 1, (next == std::string::npos ? s->size() : next) - e - 1);
    i = next;
  }
  s->assign(out);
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
  // Text with a byte-order mark is converted first; other text is read in
  // place, and each line's key and fields are its only copies.
  std::string decoded;
  std::string_view text = bytes;
  if (HasMark(bytes)) {
    decoded = DecodeText(bytes);
    text = decoded;
  }
  auto problem = [this](int line, const std::string& why) {
    if (problems_.size() < 1000) problems_.push_back("line " + std::to_string(line) + ": " + why);
  };
  // Lines holding a "%", resolved once [Strings] is known.
  std::vector<std::pair<size_t, size_t>> withPercent;
  size_t current = SIZE_MAX;  // index of the section being read
  bool dropping = false;      // after a malformed section header
  std::string logical;        // a continued line gathered so far
  int logicalStart = 0, number = 0;
  bool logicalBad = false, logicalPercent = false;
  size_t logicalCommas = 0;
  const SectionSizes sizes(text);
  sections_.reserve(sizes.Names());
  // The sections by the hash of their case-folded names, to find a repeated
  // one without a look along every section at each header (a file of
  // thousands of sections took a time in their count squared).
  SectionIndex byName(sizes.Names());
  size_t pos = 0;
  while (pos <= text.size()) {
    const PhysLine scan = ScanLine(text, pos);
    std::string_view phys(text.data() + pos, scan.end - pos);
    const size_t start = pos;
    pos = scan.end == text.size() ? text.size() + 1 : scan.end + 1;
    ++number;
    if (!phys.empty() && phys.back() == '\r') phys.remove_suffix(1);
    if (logical.empty()) logicalStart = number;
    // The comment ends the line; a continuation mark is the last thing before it.
    std::string_view body = scan.comment == std::string_view::npos ? phys : phys.substr(0, scan.comment - start);
    logicalBad |= scan.nul;
    logicalPercent |= scan.percent;
    logicalCommas += scan.commas;
    std::string_view trimmed = TrimView(body);
    if (!trimmed.empty() && trimmed.back() == '\\' && pos <= text.size()) {
      logical.append(trimmed.data(), trimmed.size() - 1);
      continue;
    }
    std::string_view line = trimmed;
    const char* readable = text.data() + text.size();
    if (!logical.empty()) {
      logical.append(body.data(), body.size());
      line = TrimView(logical);
      readable = logical.data() + logical.size();
    }
    if (logicalBad) {
      problem(logicalStart, "a NUL byte in the line");
    } else if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      std::string_view name =
          close == std::string_view::npos ? std::string_view() : TrimView(line.substr(1, close - 1));
      if (name.empty()) {
        problem(logicalStart, "a section header without its name or ']'");
        dropping = true;
        current = SIZE_MAX;
      } else {
        dropping = false;
        current = SIZE_MAX;
        size_t hash = FoldedHash(name);
        SectionIndex::Slot* slot = byName.Find(hash, [&](size_t i) { return EqualNoCase(sections_[i].name, name); });
        if (slot->index != SectionIndex::kEmpty) {
          current = slot->index;
        } else {
          sections_.push_back({std::string(name), {}});
          current = sections_.size() - 1;
          byName.Add(slot, hash, current);
        }
        // Room for the section's lines in the whole file when it first
        // appears. Where that count is unknown or used up, room for the
        // lines up to the next header, so that they are not moved, a
        // section that comes again growing at least twofold.
        std::vector<Line>& lines = sections_[current].lines;
        if (lines.capacity() == 0) lines.reserve(sizes.Lines(hash));
        if (lines.size() == lines.capacity()) {
          size_t want = lines.size() + LinesAhead(text, pos);
          if (want > lines.capacity()) lines.reserve(lines.empty() ? want : std::max(want, 2 * lines.capacity()));
        }
      }
    } else if (!line.empty()) {
      if (current != SIZE_MAX) {
        std::vector<Line>& lines = sections_[current].lines;
        Line& l = lines.emplace_back();
        l.number = logicalStart;
        if (const char* why = SplitLine(line, readable, logicalCommas, &l)) {
          lines.pop_back();
          problem(logicalStart, why);
        } else if (logicalPercent) {
          if (withPercent.empty()) withPercent.reserve(sizes.TotalLines());
          withPercent.emplace_back(current, lines.size() - 1);
        }
      } else {
        Line l;
        if (const char* why = SplitLine(line, readable, logicalCommas, &l))
          problem(logicalStart, why);
        else if (!dropping)
          problem(logicalStart, "a line outside any section");
      }
    }
    logical.clear();
    logicalBad = logicalPercent = false;
    logicalCommas = 0;
  }
  // Strings are resolved once every section is known.
  if (withPercent.empty()) return;
  const Section* strings = Find("Strings");
  const StringIndex index(strings);
  std::string scratch;
  for (auto [section, at] : withPercent) {
    Section& s = sections_[section];
    if (&s == strings) continue;
    Line& l = s.lines[at];
    if (l.hasKey) Substitute(&l.key, index, &scratch);
    for (std::string& f : l.fields) Substitute(&f, index, &scratch);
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
  // Plug and Play and the class installers read the same INFs again for
  // each device and each step (a driver search reads every INF of the INF
  // folder), and parsing took a tenth of a device installation: a file
  // whose bytes are those of one parsed before takes a copy of that parse.
  // Keyed on the whole text, a file changed by anyone is parsed afresh;
  // text with a byte-order mark is left out, as its conversion follows the
  // root's code page.
  struct Parsed {
    std::mutex mu;
    std::unordered_map<std::string, InfFile> byText;
    size_t held = 0;  // bytes of text the keys hold
  };
  static Parsed* parsed = new Parsed;
  constexpr size_t kHeldMax = 4u << 20;
  if (HasMark(bytes)) {
    inf->Parse(bytes);
    return true;
  }
  {
    std::lock_guard<std::mutex> g(parsed->mu);
    auto it = parsed->byText.find(bytes);
    if (it != parsed->byText.end()) {
      *inf = it->second;
      return true;
    }
  }
  inf->Parse(bytes);
  std::lock_guard<std::mutex> g(parsed->mu);
  if (parsed->held + bytes.size() > kHeldMax) {
    parsed->byText.clear();
    parsed->held = 0;
  }
  if (bytes.size() <= kHeldMax && parsed->byText.emplace(bytes, *inf).second) parsed->held += bytes.size();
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
