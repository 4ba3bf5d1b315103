// The table-file layer of the raster stages: memory handles, the table file
// handle and its file calls, the block directory lookup, block load and
// write-back, and the information text. All results are 16-bit raster
// status codes (0, -108, -128, -138).
#pragma once

#include <cstddef>
#include <cstdint>

#include "windows.h"

constexpr int16_t kRasterOk = 0;
constexpr int16_t kRasterNoMemory = -108;
constexpr int16_t kRasterBadArgument = -128;
constexpr int16_t kRasterFileError = -138;

// Version tag of the layer as the dump module carries it.
extern const char kTblOsVersionTag[];  // "TORVANEL_KWOS_2,20,01,001"

// Kind codes: each is also the header offset of its directory.
constexpr uint32_t kTblKindPlaneTable = 8;  // "KWDB"
constexpr uint32_t kTblKindColour = 16;     // "KWWC"
constexpr uint32_t kTblKindHalftone = 20;   // "KWHT"

// Every block, table and context of the raster stages is held by one of
// these; all zero when empty. Blocks never move, so a lock only gives the
// address.
struct MemHandle {
  void* address;
  uint32_t reserved;
  uint16_t lockCount;
};

// A zero-filled block whose first bytes hold its own handle (when the block
// is large enough); an empty handle when memory is refused.
MemHandle MemAlloc(uint32_t bytes);
void* MemLock(MemHandle* handle);
void MemUnlock(MemHandle* handle);
void MemFree(MemHandle* handle);
int MemIsEmpty(const MemHandle* handle);

constexpr size_t kTblNameMax = 31;
constexpr size_t kTblFolderMax = MAX_PATH;

struct TblFileHandle {
  char name[kTblNameMax + 1];   // 8-bit file name
  HANDLE file;                  // null when closed
  WCHAR folder[kTblFolderMax];  // Windows path of the folder, zero-terminated
};

struct TblBlockRef {
  char tag[5];       // "KWDB", "KWWC" or "KWHT": for the reader, never compared
  uint16_t id;       // compared with the low 16 bits of the directory's ids
  uint32_t kind;     // kind code
  int32_t status;    // the colour stage keeps its last error here
  uint32_t flags;    // callers set 1
  uint32_t size;     // after a load: S
  void* data;        // after a load: the block data
  MemHandle memory;  // after a load: the loaded copy
};

// Fills a handle with a name and folder (one too long for its field is left
// empty); the file is closed. A convenience for callers and tests.
void TblInitHandle(TblFileHandle* file, const char* name, const WCHAR* folder);
// Fills a request for a kind and id, flags 1, nothing loaded.
void TblInitRequest(TblBlockRef* request, uint32_t kind, uint16_t id);

// A name may be opened only when it is a plain file name: not empty, at most
// 31 characters, no "\", "/", ":" or "..".
bool TblNameIsPlain(const char* name);

int16_t TblOpen(TblFileHandle* file, int32_t mode);  // 0 read, 1 read and write
int16_t TblClose(TblFileHandle* file);
int16_t TblSeek(TblFileHandle* file, uint32_t position);
int16_t TblRead(TblFileHandle* file, void* buffer, uint32_t count);
int16_t TblWrite(TblFileHandle* file, const void* buffer, uint32_t count);
int64_t TblGetSize(TblFileHandle* file);  // bytes, or -138
int16_t TblCreate(TblFileHandle* file);
// The size S of the wanted block with the file positioned at its data, or a
// negative status.
int64_t TblFindBlock(TblFileHandle* file, TblBlockRef* request);
int16_t TblLoadBlock(TblFileHandle* file, TblBlockRef* request);
void TblReleaseBlock(TblBlockRef* request);
int16_t TblStoreBlock(TblFileHandle* file, TblBlockRef* request, uint32_t size);
// Reads at most capacity - 1 bytes of the information text and ends them
// with a zero.
int16_t TblReadInfoText(const char* name, const WCHAR* folder, char* buffer, uint32_t capacity);

void SwapBytes(void* data, uint32_t length, uint32_t unit);
const char* CopyText(char* destination, const char* source);
