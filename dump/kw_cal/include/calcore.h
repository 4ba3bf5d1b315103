// The calibration module's parts: the index reader and line format, copy
// names, the stored curves and the curve replacement in a table file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwcalib.h"
#include "tblfile.h"

namespace kwcal {

constexpr size_t kMaxIndexLines = 128;
constexpr size_t kMaxCurveIds = 256;
constexpr uint32_t kMaxIndexBytes = 1u << 20;

struct IndexEntry {
  int16_t line;  // from 1; -1 when the entry is to be dropped
  int16_t id;
  uint32_t values[3];
  char name[16];
};

// Reads an index text: lines end at a zero byte, CR or LF, empty lines are
// skipped, at most 128 lines are taken, each of five fields (spaces around
// them trimmed): four unsigned decimals ("-..." reads as -1) and a plain
// file name of 1 to 15 characters. False when any line is malformed.
bool ReadIndex(const uint8_t* data, size_t size, std::vector<IndexEntry>* entries);
// "id,v1,v2,v3,name\r\n".
std::string IndexLine(int16_t id, const uint32_t values[3], const char* name);
// The index file name: five characters of the module name, the id as three
// digits and ".ini"; false when the module name is shorter than five
// characters or the id is outside 0 to 999.
bool IndexName(const char* moduleName, int16_t id, char out[16]);

// The new copy name for a source name (state 2: no usable index; else the
// entries are the candidates). *drop is the entry to drop, or -1. False when
// the name has no character before its first ".".
bool NewCopyName(const char* source, bool haveIndex, const std::vector<IndexEntry>& entries, char out[16], int* drop);

// The stored curve of a curve table id, adjustment (-3 or 3) and plane, or
// null.
const uint16_t* StoredCurve(int id, int adjustment, int plane);
bool IsStoredId(int id);

// Curve table ids of the 30 walked print modes' KWDB blocks, in order of
// discovery. 0, -108 or -138 (more than 256 ids).
int16_t CollectCurveIds(TblFileHandle* file, std::vector<uint16_t>* ids);
// Replaces the curves of one loaded KWHT block in place: 0 or -138.
int16_t ReplaceCurves(uint16_t id, uint8_t* data, uint32_t size, const int16_t adjustments[7]);
// Replaces every collected table's curves in an open table file.
int16_t ReplaceAllCurves(TblFileHandle* file, const int16_t adjustments[7]);

}  // namespace kwcal
