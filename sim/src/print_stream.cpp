// The print engine's stream decoder (see print_stream.h). Bytes are taken as
// they arrive and kept only until the frame they belong to is whole, so a
// job costs memory for its longest frame and the lines of its open page.
#include "devsim/print_stream.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace devsim {

// Indexed by PrintLine::slot; Frame() refuses slots above 6, so EndPage() and Store() index this
// and their seven-element arrays without a check.
const char* const kSlotInks[7] = {"K", "Y", "M", "C", "LM", "LC", "LY"};

namespace {

constexpr int kMaxCoordinate = 32767;
const char kKwlStart[] = "KWLSTART\n";
const char kKwlEnd[] = "KWLEND\n";

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }

// Makes each prefix that ends before a slash or at the end of the path, so "a/b" gives "a", then
// "a/b"; one that exists already is passed over.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// One plane as grey rows: white for no ink, black for full ink.
bool WritePlane(const std::string& file, int width, int height, const std::map<int32_t, const PrintLine*>& rows) {
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so this branch also cleans up for
  // failures in the png_ calls below.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 255);
    auto it = rows.find(y);
    if (it != rows.end()) {
      const PrintLine& l = *it->second;
      const int maxLevel = (1 << l.bits) - 1;
      // The data starts with the byte that holds pixel `left`, not with pixel 0. With 2 bits and
      // left 5, firstByte is 1; pixel 5 has bit 10, so it is read from data[0] with a shift of 4,
      // and level 2 of 3 becomes 255 - 170 = 85.
      const size_t firstByte = static_cast<size_t>(l.left) * l.bits / 8;
      for (int x = l.left; x < l.length - l.right && x < width; ++x) {
        size_t bit = static_cast<size_t>(x) * l.bits;
        size_t byte = bit / 8 - firstByte;
        if (byte >= l.data.size()) break;
        int level = (l.data[byte] >> (8 - l.bits - bit % 8)) & maxLevel;
        row[x] = static_cast<uint8_t>(255 - level * 255 / maxLevel);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

}  // namespace

void PrintStream::Feed(const uint8_t* data, size_t size) {
  pending_.insert(pending_.end(), data, data + size);
  Parse(false);
}

// Parses once more with `ending` set, so that a tail which could still begin a KWL block is no
// longer held back. What stays pending after that cannot be completed and breaks the open page, or
// a new one if none is open.
void PrintStream::End() {
  Parse(true);
  if (!pending_.empty()) {
    Broken(consumed_, inKwl_ ? "KWL text without its end" : "frame longer than the job");
    consumed_ += pending_.size();
    pending_.clear();
  }
  inKwl_ = false;
  if (pageOpen_) {
    if (page_.error.empty()) Broken(consumed_, "page without its end");
    EndPage(0);
  }
}

void PrintStream::Lost(const std::string& reason) { Broken(consumed_ + pending_.size(), reason); }

int PrintStream::WholePages() const {
  int n = 0;
  for (const PrintPage& p : pages_) n += p.error.empty();
  return n;
}

// Takes whole units from the front of pending_ and stops at the first that is incomplete; i counts
// the bytes taken. They are erased only after the loop, so the pointers into pending_ hold while
// Frame() reads its payload.
void PrintStream::Parse(bool ending) {
  size_t i = 0;
  while (i < pending_.size()) {
    const uint8_t* p = pending_.data() + i;
    const size_t left = pending_.size() - i;
    if (kwlMaybe_) {
      // A KWL block may follow an ESC [ K frame; wait until its start can be told.
      const size_t want = strlen(kKwlStart);
      if (left < want && !ending && !memcmp(p, kKwlStart, left)) break;
      kwlMaybe_ = false;
      if (left >= want && !memcmp(p, kKwlStart, want)) {
        inKwl_ = true;
        i += want;
        continue;
      }
    }
    if (inKwl_) {
      // ESC bytes inside the block start no frame; without the end mark the whole text stays
      // pending and is searched again on the next call.
      const uint8_t* end = static_cast<const uint8_t*>(memmem(p, left, kKwlEnd, strlen(kKwlEnd)));
      if (!end) break;
      size_t n = static_cast<size_t>(end - p) + strlen(kKwlEnd);
      std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
      while (!text.empty() && text.back() == '\n') text.pop_back();
      journal_.push_back("kwl " + text);
      inKwl_ = false;
      i += n;
      continue;
    }
    if (p[0] != 0x1B) {
      ++skipped_;
      ++i;
      continue;
    }
    // Only the ESC is dropped, since the byte after it may itself be the ESC of a frame, as in ESC
    // ESC (.
    if (left >= 2 && p[1] != '(' && p[1] != '[') {
      ++skipped_;
      ++i;
      continue;
    }
    // A header is ESC, class, letter and a little-endian payload length: 1B 28 53 0C 00 announces
    // 12 more bytes.
    if (left < 5) break;
    const size_t n = U16(p + 3);
    if (left < 5 + n) break;
    const bool kwlFrame = p[1] == '[' && p[2] == 'K';
    Frame(static_cast<char>(p[1]), static_cast<char>(p[2]), p + 5, n, consumed_ + i);
    i += 5 + n;
    kwlMaybe_ = kwlFrame;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
  consumed_ += i;
}

// Opens a page if there is none, so that the error is counted against a page. The first reason
// stays with the page; later ones go only to the journal.
void PrintStream::Broken(uint64_t at, const std::string& reason) {
  journal_.push_back("error at byte " + std::to_string(at) + ": " + reason);
  if (!pageOpen_) {
    pageOpen_ = true;
    page_ = PrintPage{};
  }
  if (page_.error.empty()) page_.error = reason;
}

// `letter` 0 means the job ended the page. Broken pages go into pages_ too and keep their number,
// so the numbers of the stored files may have gaps.
void PrintStream::EndPage(char letter) {
  const size_t index = pages_.size() + 1;
  if (page_.error.empty()) {
    int counts[7] = {};
    for (const PrintLine& l : page_.lines) ++counts[l.slot];
    std::string text = "page " + std::to_string(index) + " ended by " + (letter ? std::string(1, letter) : "the job") +
                       ": lines per slot";
    for (int s = 0; s < 7; ++s)
      if (counts[s]) text += " " + std::string(kSlotInks[s]) + "=" + std::to_string(counts[s]);
    journal_.push_back(text);
  } else {
    journal_.push_back("page " + std::to_string(index) + " not stored: " + page_.error);
  }
  pages_.push_back(std::move(page_));
  page_ = PrintPage{};
  pageOpen_ = false;
}

// A frame of whatever kind opens a page, unknown commands included, so such frames after the last
// page end leave an open page that End() records as broken.
void PrintStream::Frame(char cls, char letter, const uint8_t* payload, size_t n, uint64_t at) {
  if (!pageOpen_) {
    pageOpen_ = true;
    page_ = PrintPage{};
  }
  if (cls == '(' && letter == 'E') {
    EndPage('E');
    return;
  }
  if (cls == '(' && letter == 'F') {
    // The page end gives the length only where the page start left it 0.
    if (n >= 2 && !page_.length) page_.length = U16(payload);
    EndPage('F');
    return;
  }
  if (cls == '(' && letter == 'q' && n == 1) {
    page_.pageIds.push_back(payload[0]);
    journal_.push_back("page id " + std::to_string(payload[0]));
    return;
  }
  if (cls == '(' && letter == 'S') {
    if (n != 12) return Broken(at, "page start of " + std::to_string(n) + " bytes");
    page_.width = U16(payload);
    page_.length = U16(payload + 2);
    page_.paperWidth = U32(payload + 4);
    page_.paperHeight = U32(payload + 8);
    if (page_.width > kMaxCoordinate || page_.length > kMaxCoordinate) return Broken(at, "page size above 32767");
    return;
  }
  if (cls == '(' && letter == 'R') {
    // A page with an error is not stored, so its further lines cost neither memory nor journal
    // entries.
    if (!page_.error.empty()) return;
    if (n < 12) return Broken(at, "raster line header of " + std::to_string(n) + " bytes");
    PrintLine l;
    l.number = static_cast<int32_t>(U32(payload));
    l.slot = payload[4];
    l.bits = payload[5];
    l.length = U16(payload + 6);
    l.left = U16(payload + 8);
    l.right = U16(payload + 10);
    if (l.slot > 6) return Broken(at, "slot " + std::to_string(l.slot));
    if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8) return Broken(at, "bits " + std::to_string(l.bits));
    if (l.number < 0 || l.number > kMaxCoordinate) return Broken(at, "line number " + std::to_string(l.number));
    if (l.length > kMaxCoordinate) return Broken(at, "line length " + std::to_string(l.length));
    size_t expected = 0;
    // Only the bytes that hold pixels between the margins are expected. With 2 bits, length 100,
    // left 5 and right 3, first is 1 and end is 201 / 8 = 25, so 24 bytes; margins that cover the
    // line leave none.
    if (l.left + l.right < l.length) {
      size_t first = static_cast<size_t>(l.left) * l.bits / 8;
      size_t end = (static_cast<size_t>(l.length - l.right) * l.bits + 7) / 8;
      expected = end - first;
    }
    if (n - 12 != expected)
      return Broken(at, "raster line of " + std::to_string(n - 12) + " data bytes for " + std::to_string(expected));
    l.data.assign(payload + 12, payload + n);
    page_.lines.push_back(std::move(l));
    return;
  }
  journal_.push_back(std::string("command ") + cls + letter + " " + std::to_string(n));
}

bool PrintStream::Store(const std::string& folder, std::string* error) const {
  if (!MakeFolders(folder)) {
    if (error) *error = "cannot make " + folder;
    return false;
  }
  for (size_t i = 0; i < pages_.size(); ++i) {
    const PrintPage& p = pages_[i];
    if (!p.error.empty()) continue;
    std::map<int32_t, const PrintLine*> rows[7];
    int width = p.width, height = p.length;
    for (const PrintLine& l : p.lines) {
      // A later line with the same number and slot replaces the earlier one. The map points into
      // p.lines, which does not change here.
      rows[l.slot][l.number] = &l;
      width = std::max(width, l.length);
      // A page length that was given is final, and lines numbered from it upward are left out.
      // Without one, the highest line number sets the height.
      if (!p.length) height = std::max(height, l.number + 1);
    }
    for (int s = 0; s < 7; ++s) {
      // Slot 0 is written even when empty, so a blank page still gets its file.
      if (rows[s].empty() && s != 0) continue;
      char name[64];
      snprintf(name, sizeof name, "/page-%04zu-%s.png", i + 1, kSlotInks[s]);
      if (!WritePlane(folder + name, std::max(width, 1), std::max(height, 1), rows[s])) {
        if (error) *error = "cannot write " + folder + name;
        return false;
      }
    }
  }
  FILE* f = fopen((folder + "/journal.txt").c_str(), "w");
  if (!f) {
    if (error) *error = "cannot write " + folder + "/journal.txt";
    return false;
  }
  for (const std::string& line : journal_) fprintf(f, "%s\n", line.c_str());
  if (skipped_) fprintf(f, "%llu bytes outside any frame\n", static_cast<unsigned long long>(skipped_));
  fprintf(f, "%d pages stored\n", WholePages());
  return fclose(f) == 0;
}

}  // namespace devsim
