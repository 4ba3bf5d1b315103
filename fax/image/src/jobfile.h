// The image job file: a little-endian multi-page TIFF of uncompressed 1-bit
// strips, each page's strip followed by its 16-entry directory and its two
// resolution values. JobFile reads and writes it through a JobIo, so the same
// code serves files of the platform layer and buffers in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

namespace faximg {

// Largest page the library takes: its lines, and the bytes of its strip.
constexpr uint32_t kMaxLines = 65535;
constexpr uint64_t kMaxStripBytes = uint64_t(256) << 20;
// Longest chain of directories that a reader walks.
constexpr uint32_t kMaxPages = 65535;

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kDirEntries = 16;
constexpr uint32_t kDirBytes = 2 + 12 * kDirEntries + 4;  // 198
constexpr uint32_t kResolution = 200;

// Byte access to the job file.
class JobIo {
 public:
  virtual ~JobIo() = default;
  // Reads up to n bytes at off; *got < n only at the end of the file.
  virtual DWORD ReadAt(uint64_t off, void* buf, uint32_t n, uint32_t* got) = 0;
  // Writes all n bytes at off; the file grows (with zero bytes) as needed.
  virtual DWORD WriteAt(uint64_t off, const void* buf, uint32_t n) = 0;
  virtual DWORD Size(uint64_t* size) = 0;
};

// A job file held in memory.
class MemoryIo : public JobIo {
 public:
  MemoryIo() = default;
  explicit MemoryIo(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  DWORD ReadAt(uint64_t off, void* buf, uint32_t n, uint32_t* got) override;
  DWORD WriteAt(uint64_t off, const void* buf, uint32_t n) override;
  DWORD Size(uint64_t* size) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Values of one page's directory, with the defaults of a page not yet set.
struct PageValues {
  uint32_t newSubfileType = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  uint16_t bitsPerSample = 1;
  uint16_t compression = 1;
  uint16_t photometric = 1;
  uint16_t orientation = 1;
  uint16_t samplesPerPixel = 1;
  uint32_t rowsPerStrip = 0xFFFFFFFFu;
  uint32_t stripOffset = 0;
  uint32_t stripByteCount = 0;
  int64_t xResolution = 0;
  int64_t yResolution = 0;
  uint16_t planarConfig = 1;
  uint16_t resolutionUnit = 2;
  uint16_t pageNumber[2] = {0, 0};
};

// Bytes of a page's strip for lines of `width` x `bitsPerPixel` one-bit
// pixels: every row takes whole bytes. False when the page exceeds the
// library's limits (kMaxLineBits, kMaxLines, kMaxStripBytes).
bool StripBytes(uint32_t width, uint32_t lines, uint32_t bitsPerPixel, uint32_t* bytes);

class JobFile {
 public:
  explicit JobFile(JobIo* io) : io_(io) {}

  // ---- reading ----
  // Checks the header and reads page 1's directory. ERROR_BAD_FORMAT for a
  // header or first directory that is not an image job's.
  DWORD Open();
  // Makes page `page` (from 1) current, walking the chain from the first
  // directory unless it already is. ERROR_NOT_FOUND past the end of the
  // chain, ERROR_INVALID_DATA for a malformed directory or a loop; the
  // context then stands on the last directory it read.
  DWORD SeekPage(uint32_t page);
  // Counts the pages along the chain; the last page is then current.
  DWORD CountPages(uint32_t* count);
  // Reads on in the current page's strip. ERROR_HANDLE_EOF when nothing is
  // left of it.
  DWORD ReadStrip(uint8_t* buf, uint32_t n, uint32_t* got);
  uint32_t StripLeft() const { return page_.stripByteCount - stripPos_; }
  // Reads `lines` rows of `lineBits` pixels (whole bytes each in the file)
  // from the strip into a buffer whose rows start on 32-bit boundaries, as
  // the coder takes them, the bytes between rows zero. The strip must hold
  // them all. With `capacity`, *rows (of *capacity bytes) is used again when
  // it holds the page, else replaced and *capacity set.
  DWORD ReadRows(uint32_t lineBits, uint32_t lines, std::unique_ptr<uint8_t[]>* rows, size_t* size,
                 size_t* capacity = nullptr);
  uint32_t StripPos() const { return stripPos_; }

  // ---- writing (a new, empty file) ----
  // Prepares page 1 of an empty file.
  void StartWriting() { current_ = 1; }
  // Starts the current page with its values and strip size; the first page
  // also writes the header.
  DWORD BeginPage(uint32_t width, uint32_t lines, uint16_t samplesPerPixel, uint32_t stripBytes);
  // Appends up to the room left in the strip; *written tells how much.
  DWORD WriteStrip(const uint8_t* data, uint32_t n, uint32_t* written);
  uint32_t StripRoom() const { return page_.stripByteCount - stripPos_; }
  // Fills the rest of the strip with white, writes the directory and links
  // it to the previous page's; the next page becomes current.
  DWORD FinishPage();

  const PageValues& Page() const { return page_; }
  // Number (from 1) of the current page; 0 while no directory is read.
  uint32_t CurrentPage() const { return current_; }

 private:
  DWORD ReadDirectory(uint32_t off, PageValues* pv, uint32_t* next);
  DWORD ReadRational(uint16_t type, uint32_t off, uint64_t fileSize, int64_t* value);

  JobIo* io_;
  PageValues page_;
  uint32_t current_ = 0;
  uint32_t firstDir_ = 0;
  uint32_t nextDir_ = 0;
  uint32_t stripPos_ = 0;
  // Writing.
  uint64_t pos_ = 0;
  uint32_t prevDir_ = 0;
  bool headerWritten_ = false;
};

}  // namespace faximg
