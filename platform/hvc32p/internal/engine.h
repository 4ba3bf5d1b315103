// What the engine's own files share: the live-handle sets that tell the
// engine's objects from anything else a caller passes, profile files read
// whole into memory, and the fast evaluation of matrix-shaper transforms.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "hvc32p.h"

namespace hvc {

// Pointers the engine handed out and has not yet taken back. A handle is used
// only after it is found here, so a foreign or stale one is refused.
class LiveSet {
 public:
  void Add(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.insert(p);
  }
  bool Has(void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return p && set_.count(p) != 0;
  }
  bool Take(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return p && set_.erase(p) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<void*> set_;
};

// The ICC header fields the engine matches on.
struct ProfileHeader {
  uint32_t size = 0;
  uint32_t deviceClass = 0;
  uint32_t colourSpace = 0;
  uint32_t connectionSpace = 0;
  uint32_t manufacturer = 0;
  uint32_t model = 0;
};

// Reads the header of an ICC profile of `fileSize` bytes whose first `n`
// bytes are at `bytes`: false when it is not one (too short, no 'acsp', a
// declared size outside 128..fileSize).
bool ParseHeader(const uint8_t* bytes, size_t n, uint64_t fileSize, ProfileHeader* out);

// Reads a file given by its Windows path: at most `limit` bytes into *out and
// the file's size. False when it cannot be opened or read.
bool ReadFileBytes(const char* path, size_t limit, std::vector<uint8_t>* out, uint64_t* fileSize);

// Opens a profile file through lcms2 after checking its header: null when it
// is not a valid profile.
cmsHPROFILE OpenProfileFile(const char* path);

// Reads a profile file whole, cut to the size its header declares: false
// when it cannot be read or is not a valid profile.
bool ReadProfileBytes(const char* path, std::vector<uint8_t>* out);

// Opens the profile a record names; null when the record or the file is not
// a valid one.
cmsHPROFILE OpenRecord(const HVCPROFILEREC* record);

// The bytes of the profile a record names (see ReadProfileBytes).
bool ReadRecordBytes(const HVCPROFILEREC* record, std::vector<uint8_t>* out);

// The description of an opened profile as ANSI text; false without one.
bool Description(cmsHPROFILE profile, std::string* out);

// 8-bit RGB to RGB through per-channel input tables, a 1.14 fixed-point
// matrix and output tables sampled at 16385 points of the linear range (or,
// where the matrix is the identity, one table per channel sampled from the
// transform itself). Built only for matrix-shaper pairs, and only kept when
// it agrees with the plain transform within 1 on a grid of test colours.
class FastEval {
 public:
  // False when the pair is not matrix-shaper or the tables do not agree.
  bool Build(cmsHPROFILE source, cmsHPROFILE destination, cmsHTRANSFORM reference);
  // Converts `n` pixels whose components are `stride` bytes apart.
  void Run(uint8_t* r, uint8_t* g, uint8_t* b, size_t stride, size_t n) const;

 private:
  bool separable_ = false;
  int32_t in_[3][256] = {};
  int32_t m_[3][3] = {};
  uint8_t out_[3][16385] = {};
  uint8_t direct_[3][256] = {};
};

}  // namespace hvc
