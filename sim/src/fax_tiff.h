// The received fax file: TIFF Class F pages (one-dimensional coding, each
// line padded to a byte boundary), one directory per page, appended so that
// the file is whole after every page.
#pragma once

#include <cstdint>
#include <string>

namespace devsim {

struct FaxTiffPage {
  const uint8_t* rows = nullptr;  // width / 8 bytes per line, most significant bit first, 1 black
  uint32_t width = 0, lines = 0;
  uint32_t xdpi = 204, ydpi = 98;
  uint16_t pageNumber = 0;  // from 0
  uint32_t badLines = 0, consecutiveBad = 0;
  std::string description;
};

class FaxTiffFile {
 public:
  explicit FaxTiffFile(std::string path) : path_(std::move(path)) {}
  // The first page creates the file (over an older one); each page is
  // written after the pages before it and only then linked to them.
  bool Append(const FaxTiffPage& page, std::string* error);
  const std::string& Path() const { return path_; }
  int Pages() const { return pages_; }

 private:
  std::string path_;
  uint32_t link_ = 4;  // where the offset of the next directory goes
  uint32_t end_ = 0;
  int pages_ = 0;
};

}  // namespace devsim
