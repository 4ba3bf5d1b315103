// The stored replacement curves and their replacement in a table file's
// KWHT blocks, raw or "HTTCS000".
#include <cstring>

#include "calcore.h"
#include "htblock.h"
#include "planetable.h"

namespace kwcal {

namespace {

// Finds the curve tables a table file refers to and overwrites their curves with stored ones
// chosen by id, adjustment and plane. ReplaceAllCurves first gathers the ids through
// CollectCurveIds, then loads, changes and stores one halftone block per id. ReplaceCurves changes
// a loaded block in memory: a block with the magic number goes to ReplaceCurveSet, another is
// taken as consecutive 512-byte curves. Both end in Overwrite, which leaves a curve alone when no
// stored row fits. The caller supplies an open, writable file.
struct StoredCurveRow {
  int16_t id;
  int16_t adjustment;
  int16_t plane;
  uint16_t values[256];
};

const StoredCurveRow kStored[] = {
#include "stored_curves.inc"
};

const int kWalkedModes[30] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,
                              15, 16, 17, 18, 20, 21, 22, 24, 25, 26, 27, 100, 101, 102, 128};

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// record points one word past the start of the entry, so the offsets here are four bytes less than
// those within the entry.
int CurveIdOf(int32_t version, const uint8_t* record) {
  if (version == 0) return static_cast<int>(U32(record + 60));
  if (version == 1) return static_cast<int>(U32(record + 32));
  return static_cast<int16_t>(static_cast<uint16_t>(record[18] | record[19] << 8));
}

void Overwrite(uint8_t* curve, int id, int adjustment, int plane) {
  if (adjustment != -3 && adjustment != 3) return;
  const uint16_t* stored = StoredCurve(id, adjustment, plane);
  if (!stored) return;  // a plane the stored set does not cover stays
  // Goes byte by byte, low byte first, so curve needs no 16-bit alignment.
  for (int i = 0; i < 256; ++i) {
    curve[2 * i] = static_cast<uint8_t>(stored[i]);
    curve[2 * i + 1] = static_cast<uint8_t>(stored[i] >> 8);
  }
}

int16_t ReplaceCurveSet(uint16_t id, uint8_t* data, uint32_t size, const int16_t adjustments[7]) {
  // Validation unscrambles the block; it is stored scrambled again.
  const bool scrambled = size >= kHtHeaderBytes && (U32(data + 12) & kHtScrambled) != 0;
  if (HtValidate(data, size) || !HtHasName(data, "HTTCS000")) return kRasterFileError;
  int32_t count;
  if (!HtGetInteger(data, 1, &count) || count < 0 || count > 7) return kRasterFileError;
  const uint32_t items = HtItemCount(data);
  // Items from 2 on are the curves. Fewer than count are accepted, more are not: a count of 1 with
  // four items holds two curves and is refused.
  if (items < 2 || items - 2 > static_cast<uint32_t>(count)) return kRasterFileError;
  // Every curve is checked before the first is written.
  std::vector<std::pair<uint8_t*, int32_t>> curves;
  for (uint32_t i = 2; i < items; ++i) {
    const void* nested = HtGetNested(data, i);
    int32_t index;
    uint32_t descriptor = 0;
    if (!nested || !HtGetInteger(nested, 1, &index)) return kRasterFileError;
    // The index later selects from the seven adjustments, so it has to lie in 0 to 6.
    if (index < 0 || index > 6) return kRasterFileError;
    const void* array = HtGetArray(nested, 5, &descriptor);
    if (!array || !HtIsArray(descriptor) || !HtArraySigned(descriptor) || HtArrayElementBytes(descriptor) != 2 ||
        HtArrayCount(descriptor) != 256)
      return kRasterFileError;
    // The pointer leads into the block itself, so the later writes change data in place.
    curves.emplace_back(const_cast<uint8_t*>(static_cast<const uint8_t*>(array)), index);
  }
  for (auto& [curve, index] : curves) Overwrite(curve, id, adjustments[index], index);
  if (scrambled && !HtScramble(data)) return kRasterFileError;
  return 0;
}

}  // namespace

const uint16_t* StoredCurve(int id, int adjustment, int plane) {
  for (const StoredCurveRow& row : kStored)
    if (row.id == id && row.adjustment == adjustment && row.plane == plane) return row.values;
  return nullptr;
}

bool IsStoredId(int id) {
  for (const StoredCurveRow& row : kStored)
    if (row.id == id) return true;
  return false;
}

int16_t CollectCurveIds(TblFileHandle* file, std::vector<uint16_t>* ids) {
  ids->clear();
  for (int mode : kWalkedModes) {
    TblBlockRef block;
    TblInitRequest(&block, kTblKindPlaneTable, static_cast<uint16_t>(mode + 1000));
    int16_t s = TblLoadBlock(file, &block);
    if (s) {
      TblReleaseBlock(&block);
      // Only lack of memory ends the walk; other load errors count as an absent mode.
      if (s == kRasterNoMemory) return s;
      continue;  // a print mode without a block
    }
    const uint8_t* data = static_cast<const uint8_t*>(block.data);
    const uint64_t size = block.size;
    if (size >= 12) {
      int32_t version;
      uint32_t flags;
      PmtSplitHeader(U32(data), &version, &flags);
      const uint64_t entryWords = PmtEntryWords(version), count = U32(data + 4), stride = U32(data + 8);
      // A zero or short stride is refused here, so each step below moves forward by at least one
      // entry.
      if (entryWords && stride >= entryWords) {
        for (uint64_t i = 0; i < count; ++i) {
          const uint64_t at = 12 + 4 * stride * i;
          // Ends the loop at the last whole entry, however large the stored count is. With a
          // stride of 20 words, entry 1 starts at byte 12 + 80 = 92.
          if (at + 4 * entryWords > size) break;
          const int id = CurveIdOf(version, data + at + 4);
          bool known = false;
          for (uint16_t k : *ids) known = known || k == static_cast<uint16_t>(id);
          if (known) continue;
          // Tested only for an id not yet listed, so repeats still pass when 256 ids are held and
          // the 257th distinct one fails.
          if (ids->size() >= kMaxCurveIds) {
            TblReleaseBlock(&block);
            return kRasterFileError;
          }
          ids->push_back(static_cast<uint16_t>(id));
        }
      }
    }
    TblReleaseBlock(&block);
  }
  return 0;
}

int16_t ReplaceCurves(uint16_t id, uint8_t* data, uint32_t size, const int16_t adjustments[7]) {
  if (!data) return kRasterFileError;
  // Comes before the size and range checks, so a table without stored curves succeeds unchanged
  // whatever its layout.
  if (!IsStoredId(id)) return 0;
  if (size >= 4 && U32(data) == kHtMagic) return ReplaceCurveSet(id, data, size, adjustments);
  uint32_t count;
  if (id >= 1200 && id <= 1299) {
    count = 4;
  } else if (id >= 1300 && id <= 1399) {
    count = 6;
  } else if (id >= 1400 && id <= 1499) {
    count = 7;
  } else {
    return kRasterFileError;
  }
  // Four planes need 2048 bytes; 2047 are refused before the first write.
  if (size < count * 512) return kRasterFileError;  // a short block loses nothing
  for (uint32_t i = 0; i < count; ++i) Overwrite(data + 512 * i, id, adjustments[i], static_cast<int>(i));
  return 0;
}

int16_t ReplaceAllCurves(TblFileHandle* file, const int16_t adjustments[7]) {
  std::vector<uint16_t> ids;
  int16_t s = CollectCurveIds(file, &ids);
  if (s) return s == kRasterNoMemory ? s : kRasterFileError;
  for (uint16_t id : ids) {
    TblBlockRef block;
    TblInitRequest(&block, kTblKindHalftone, id);
    s = TblLoadBlock(file, &block);
    if (!s) s = ReplaceCurves(id, static_cast<uint8_t*>(block.data), block.size, adjustments);
    if (!s) s = TblStoreBlock(file, &block, block.size);
    TblReleaseBlock(&block);
    // Tables stored before the failure stay changed in the file, so the caller must not use the
    // file after an error.
    if (s) return kRasterFileError;
  }
  return 0;
}

}  // namespace kwcal
