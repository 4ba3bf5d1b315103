// The print-mode plane table. A KWDB block holds N entries of T words, each
// a selection key followed by one record of the block's version; the reader
// takes the first entry whose key matches the print-mode record and decodes
// it into a PlaneTable. An entry counts only when its key and whole record
// lie inside the loaded block, and a stride shorter than the version's entry
// is refused, so N and T from the file can never make the reader walk past
// the block.
#include "planetable.h"

#include <cstring>

const char kPmtVersionTag[] = "TORVANEL_KWSPTSRC_2,00,01,001";

namespace {

// Builds the value from single bytes, lowest first, so p needs no alignment. The caller must
// already know that four bytes are there.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Goes through int16_t so that bit 15 becomes the sign: bytes 01 80 give 0x8001, returned as
// -32767.
int32_t I16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)); }

// One word holds the whole plane: flags in bits 0 to 2, levels in 3 to 7, bits per pixel in 8 to
// 10, table id in 11 to 22, method type in 23 to 31. 0x91D5E223 gives 3, 4, 2, 0xABC and 0x123.
// The parameter stays 0 until DecodeRecord fills it.
PlaneDescriptor ShortForm(uint32_t a) {
  return PlaneDescriptor{a & 7, (a >> 3) & 0x1F, (a >> 8) & 7, (a >> 11) & 0xFFF, (a >> 23) & 0x1FF, 0};
}

// Here b is the first word in the record and a the second. Levels get 16 bits and bits per pixel
// 8, where the short form has 5 and 3. With b = 0x0091D5E3 and a = 0x00020004 the result is the
// same plane as in the short-form example.
PlaneDescriptor LongForm(uint32_t b, uint32_t a) {
  return PlaneDescriptor{b & 7, a & 0xFFFF, (a >> 16) & 0xFF, (b >> 3) & 0xFFF, (b >> 15) & 0x1FF, 0};
}

// Offsets count from the record, just behind the key. Nothing is bounds-checked here: the caller
// must have shown that the version's whole entry lies in the block.
void DecodeRecord(int32_t version, const uint8_t* r, PlaneTable* t) {
  uint32_t parameterWord;
  if (version == 0) {
    t->colourParams[0] = static_cast<int32_t>(U32(r + 48));
    t->colourParams[1] = static_cast<int32_t>(U32(r + 52));
    // Version 0 stores no third parameter, so the first one serves for both.
    t->colourParams[2] = t->colourParams[0];
    t->colourParams[3] = static_cast<int32_t>(U32(r + 56));
    t->curveTableId = static_cast<int32_t>(U32(r + 60));
    for (int i = 0; i < 8; ++i) t->planes[i] = ShortForm(U32(r + 64 + 4 * i));
    parameterWord = U32(r + 96);
    memcpy(t->colourBytes, r + 100, 48);
    t->colourParams[4] = static_cast<int32_t>(U32(r + 148));
    t->colourParams[5] = static_cast<int32_t>(U32(r + 152));
    // The last four colour bytes are stored apart from the first 48, with parameters 5 and 6
    // between them; the other versions split them the same way.
    memcpy(t->colourBytes + 48, r + 156, 4);
  } else if (version == 1) {
    for (int i = 0; i < 4; ++i) t->colourParams[i] = static_cast<int32_t>(U32(r + 16 + 4 * i));
    t->curveTableId = static_cast<int32_t>(U32(r + 32));
    for (int i = 0; i < 8; ++i) t->planes[i] = LongForm(U32(r + 36 + 8 * i), U32(r + 40 + 8 * i));
    parameterWord = U32(r + 100);
    memcpy(t->colourBytes, r + 104, 48);
    t->colourParams[4] = static_cast<int32_t>(U32(r + 152));
    t->colourParams[5] = static_cast<int32_t>(U32(r + 156));
    memcpy(t->colourBytes + 48, r + 160, 4);
  } else {
    // Version 2 packs the first four parameters and the curve id as signed 16-bit values; the two
    // bytes at offset 16 are not read.
    for (int i = 0; i < 4; ++i) t->colourParams[i] = I16(r + 8 + 2 * i);
    t->curveTableId = I16(r + 18);
    for (int i = 0; i < 8; ++i) t->planes[i] = LongForm(U32(r + 20 + 8 * i), U32(r + 24 + 8 * i));
    parameterWord = U32(r + 84);
    memcpy(t->colourBytes, r + 88, 48);
    t->colourParams[4] = static_cast<int32_t>(U32(r + 136));
    t->colourParams[5] = static_cast<int32_t>(U32(r + 140));
    memcpy(t->colourBytes + 48, r + 144, 4);
  }
  uint32_t count = 0;
  for (int i = 0; i < 8; ++i) {
    // Plane 0 takes the highest nibble and plane 7 the lowest, so 0x01234567 gives plane i the
    // parameter i.
    t->planes[i].parameter = (parameterWord >> (28 - 4 * i)) & 0xF;
    if (t->planes[i].bitsPerPixel) ++count;
  }
  // Only the count changes: the fourth descriptor stays filled. Five planes with method type 256
  // still count as five.
  if (count == 4 && t->planes[0].methodType == 256) count = 3;
  t->planeCount = count;
}

// The folder buffer must hold kTblFolderMax characters. It comes back as an empty string on
// failure.
bool FolderOf(const PrintModeRecord* record, WCHAR* folder) {
  folder[0] = 0;
  HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(record->folderBlock));
  if (!block) return false;
  const WCHAR* text = static_cast<const WCHAR*>(GlobalLock(block));
  if (!text) return false;
  size_t room = GlobalSize(block) / sizeof(WCHAR);
  size_t n = 0;
  while (n < room && n < kTblFolderMax - 1 && text[n]) ++n;
  // n < room is tested first because text[n] would otherwise lie outside the block. A folder of
  // kTblFolderMax - 1 characters is the longest accepted; a longer one stops the scan on a nonzero
  // character and is refused, not cut.
  bool ok = n < room && !text[n];  // the text must end inside its block
  if (ok) {
    memcpy(folder, text, n * sizeof(WCHAR));
    folder[n] = 0;
  }
  GlobalUnlock(block);
  return ok;
}

// Opens the record's table file and loads its KWDB block.
int16_t LoadPlaneBlock(const PrintModeRecord* record, TblFileHandle* file, TblBlockRef* request) {
  WCHAR folder[kTblFolderMax];
  // The extra zero byte ends a table name that fills its whole field.
  char name[sizeof record->tableFile + 1] = {};
  memcpy(name, record->tableFile, sizeof record->tableFile);
  // This return and the next leave the request unset, so after a nonzero result callers must
  // neither release nor close anything.
  if (!FolderOf(record, folder)) return kRasterFileError;
  TblInitHandle(file, name, folder);
  if (TblOpen(file, 0)) return kRasterFileError;
  // The block id is the print mode plus 1000, kept to 16 bits: mode 0 looks for id 1000.
  TblInitRequest(request, kTblKindPlaneTable, static_cast<uint16_t>(record->printMode + 1000));
  int16_t s = TblLoadBlock(file, request);
  if (s) {
    // A load that fails while reading still holds its memory, so the release is needed here too.
    TblReleaseBlock(request);
    TblClose(file);
  }
  return s;
}

}  // namespace

// The key counts as one word: version 0 has 1 + 40, and DecodeRecord reads exactly those 160
// record bytes. In versions 1 and 2 it reads less than the whole record.
uint32_t PmtEntryWords(int32_t version) {
  switch (version) {
    case 0:
      return 41;
    case 1:
      return 74;
    case 2:
      return 75;
    default:
      return 0;
  }
}

void PmtSplitHeader(uint32_t word, int32_t* version, uint32_t* flags) {
  // The low byte decides, but the version is the low 16 bits: 0x00000101 is version 257. With a
  // zero low byte, 0x00341200 is version 0 with flags 0x1200, and the bits above 15 are dropped.
  if (word & 0xFF) {
    *version = static_cast<int32_t>(word & 0xFFFF);
    *flags = word & 0xFFFF0000u;
  } else {
    *version = 0;
    *flags = word & 0xFF00;
  }
}

// Each field is masked so that it can't spill into its neighbour. For version 2 with ink set 1,
// class 2, layout kind 256, step 5, dot variant 1 and continuous 2, the key is 0x0121A005.
uint32_t PmtKeyOf(int32_t version, uint8_t inkSet, uint8_t objectClass, uint16_t layoutKind, uint8_t step,
                  uint8_t dotVariant, uint8_t continuous) {
  uint32_t low =
      static_cast<uint32_t>(objectClass & 3) << 14 | static_cast<uint32_t>(layoutKind & 0x1FF) << 5 | (step & 0x1Fu);
  if (version == 2)
    return static_cast<uint32_t>(continuous & 3) << 23 | static_cast<uint32_t>(dotVariant & 3) << 21 |
           static_cast<uint32_t>(inkSet & 0x1F) << 16 | low;
  return static_cast<uint32_t>(inkSet) << 16 | low;
}

uint32_t PmtKeyOfRecord(int32_t version, const PrintModeRecord* r) {
  return PmtKeyOf(version, static_cast<uint8_t>(r->inkSet), static_cast<uint8_t>(r->objectClass), r->layoutKind,
                  static_cast<uint8_t>(r->step), static_cast<uint8_t>(r->dotVariant),
                  static_cast<uint8_t>(r->continuous));
}

// The table is written only once a key has matched, so a failed call leaves it unchanged.
int16_t PmtDecodeBlock(const uint8_t* data, uint64_t size, uint32_t key, PlaneTable* table) {
  if (!data || size < 12) return kRasterBadArgument;
  int32_t version;
  uint32_t flags;
  PmtSplitHeader(U32(data), &version, &flags);
  const uint32_t entryWords = PmtEntryWords(version);
  if (!entryWords) return kRasterFileError;
  const uint64_t count = U32(data + 4), stride = U32(data + 8);
  if (stride < entryWords) return kRasterBadArgument;
  for (uint64_t i = 0; i < count; ++i) {
    // The product must be 64-bit: with a stride of 0x40000000 the second entry starts at
    // 0x10000000C, which 32 bits would wrap to 12, the first entry again.
    const uint64_t at = 12 + 4 * stride * i;
    if (at + 4 * entryWords > size) break;  // this entry and all later ones leave the block
    if (U32(data + at) != key) continue;
    table->layout = version == 0 ? 0 : 1;
    table->version = version;
    table->blockFlags = flags;
    DecodeRecord(version, data + at + 4, table);
    return 0;
  }
  return kRasterBadArgument;
}

int32_t PmtGetVersion(const PrintModeRecord* record) {
  if (!record) return kRasterBadArgument;
  TblFileHandle file;
  TblBlockRef request;
  int16_t s = LoadPlaneBlock(record, &file, &request);
  if (s) return s;
  // Stays as the result when the block is too short to hold a header word.
  int32_t version = kRasterBadArgument;
  uint32_t flags;
  if (request.size >= 4) PmtSplitHeader(U32(static_cast<const uint8_t*>(request.data)), &version, &flags);
  TblReleaseBlock(&request);
  TblClose(&file);
  return version;
}

int16_t PmtLayoutOf(int32_t version) {
  if (version == 0) return 0;
  if (version == 1 || version == 2) return 1;
  return kRasterBadArgument;
}

int16_t PmtRead(const PrintModeRecord* record, PlaneTable* table) {
  if (!record || !table) return kRasterBadArgument;
  memset(table, 0, sizeof *table);
  // Copied before the load, so the table name is there even when the read fails.
  memcpy(table->tableArea, record->tableFile, sizeof record->tableFile);
  table->tableArea[sizeof record->tableFile] = 0;
  TblFileHandle file;
  TblBlockRef request;
  int16_t s = LoadPlaneBlock(record, &file, &request);
  if (s) return s;
  const uint8_t* data = static_cast<const uint8_t*>(request.data);
  // A block under four bytes keeps version 0 just to form a key; PmtDecodeBlock then refuses it
  // for its size.
  int32_t version = 0;
  uint32_t flags;
  if (request.size >= 4) PmtSplitHeader(U32(data), &version, &flags);
  // The header has to be split first, because the version picks the key rule.
  s = PmtDecodeBlock(data, request.size, PmtKeyOfRecord(version, record), table);
  if (s) {
    char area[sizeof table->tableArea];
    memcpy(area, table->tableArea, sizeof area);
    memset(table, 0, sizeof *table);
    memcpy(table->tableArea, area, sizeof area);
  }
  TblReleaseBlock(&request);
  TblClose(&file);
  return s;
}
