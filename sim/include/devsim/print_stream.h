// The print engine's decoder of what the host writes to the printer
// interface: frames (ESC, class "(" or "[", a letter, a u16 length and the
// payload) of the database's commands and of the output module's pages,
// KWL text blocks behind an ESC [ K frame, and bytes outside any frame,
// which are skipped and counted. A page runs from the first frame after a
// page end to ESC ( E or ESC ( F; a page with a broken frame is not stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct PrintLine {
  int32_t number = 0;
  int slot = 0, bits = 0, length = 0, left = 0, right = 0;
  std::vector<uint8_t> data;  // the packed bytes between the blanks
};

struct PrintPage {
  std::vector<int> pageIds;  // ESC ( q
  int width = 0;             // ESC ( S: pixels
  int length = 0;            // lines; 0 = not known
  uint32_t paperWidth = 0, paperHeight = 0;
  std::vector<PrintLine> lines;
  std::string error;  // empty: the page is whole
};

// Ink of each slot (slot 3 C, 2 M, 1 Y, 0 K, 5 LC, 4 LM, 6 LY).
extern const char* const kSlotInks[7];

class PrintStream {
 public:
  // Takes the next bytes of the job, in order.
  void Feed(const uint8_t* data, size_t size);
  // The job ended: a frame or page still open is broken.
  void End();
  // The device refused bytes of the job here: the open page is broken.
  void Lost(const std::string& reason);

  // Every page that ended (whole or broken), in order.
  const std::vector<PrintPage>& Pages() const { return pages_; }
  // Pages that ended whole.
  int WholePages() const;
  // One line per page id, command frame (letter, length), KWL text, stored
  // page (with its lines per slot) and error.
  const std::vector<std::string>& Journal() const { return journal_; }
  uint64_t Skipped() const { return skipped_; }

  // Writes each whole page's planes as 8-bit grey PNG files
  // page-NNNN-<ink>.png and journal.txt into the folder (made when
  // missing); false with the reason when a file cannot be written.
  bool Store(const std::string& folder, std::string* error) const;

 private:
  void Parse(bool ending);
  void Frame(char cls, char letter, const uint8_t* payload, size_t n, uint64_t at);
  void Broken(uint64_t at, const std::string& reason);
  void EndPage(char letter);

  std::vector<uint8_t> pending_;
  uint64_t consumed_ = 0;  // stream offset of pending_[0]
  uint64_t skipped_ = 0;
  bool inKwl_ = false;
  bool kwlMaybe_ = false;  // the last frame was ESC [ K
  bool pageOpen_ = false;
  PrintPage page_;
  std::vector<PrintPage> pages_;
  std::vector<std::string> journal_;
};

}  // namespace devsim
