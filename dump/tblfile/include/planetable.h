// The print-mode plane table: the KWDB block of a print mode, decoded for the
// record that matches a print-mode record.
#pragma once

#include <cstdint>

#include "printmode.h"
#include "tblfile.h"

extern const char kPmtVersionTag[];  // "TORVANEL_KWSPTSRC_2,00,01,001"

struct PlaneDescriptor {
  uint32_t flags;  // bits 0 to 2
  uint32_t levels;
  uint32_t bitsPerPixel;  // 0: the plane does not exist
  uint32_t tableId;       // KWHT id, 0: none
  uint32_t methodType;
  uint32_t parameter;  // nibble of the plane parameter word
};

struct PlaneTable {
  int32_t layout;  // 0 or 1
  int32_t version;
  int32_t colourParams[6];  // parameters 1 to 6
  uint8_t colourBytes[52];
  uint32_t blockFlags;
  int32_t curveTableId;
  uint32_t planeCount;
  PlaneDescriptor planes[8];
  char tableArea[280];  // the table file name, zero-filled behind it
};

// Words of one entry (key and record) of each version: 41, 74, 75; 0 for a
// version that has no layout.
uint32_t PmtEntryWords(int32_t version);
// Version and block flags of a header word.
void PmtSplitHeader(uint32_t word, int32_t* version, uint32_t* flags);
// Selection key of a record's fields under a version's rule (key A for 0
// and 1, key B for 2).
uint32_t PmtKeyOf(int32_t version, uint8_t inkSet, uint8_t objectClass, uint16_t layoutKind, uint8_t step,
                  uint8_t dotVariant, uint8_t continuous);
uint32_t PmtKeyOfRecord(int32_t version, const PrintModeRecord* record);
// Decodes the first entry of a loaded block whose key is `key`: 0, -128 when
// no whole entry matches or the stride is shorter than the entry, -138 for a
// version without a layout. tableArea is left as it is.
int16_t PmtDecodeBlock(const uint8_t* data, uint64_t size, uint32_t key, PlaneTable* table);

int32_t PmtGetVersion(const PrintModeRecord* record);
int16_t PmtLayoutOf(int32_t version);
int16_t PmtRead(const PrintModeRecord* record, PlaneTable* table);
