// The table-file layer. A table file is a header of directory offsets, one
// directory per kind (or shared), and blocks of {u32 size, data}. Every size
// and offset read from the file is checked against the file's length, in 64
// bits, before anything is allocated or read, so a damaged or hostile file
// answers -138 and never makes the layer read outside it or allocate what the
// file cannot hold.
#include "tblfile.h"

#include <cstring>

const char kTblOsVersionTag[] = "TORVANEL_KWOS_2,20,01,001";

MemHandle MemAlloc(uint32_t bytes) {
  MemHandle h{};
  // GPTR asks for fixed, zeroed memory, so the returned handle is itself the address. A request
  // for 0 bytes takes one byte, which keeps null as the sign of failure.
  void* p = GlobalAlloc(GPTR, bytes ? bytes : 1);
  if (!p) return h;
  h.address = p;
  if (bytes >= sizeof(MemHandle)) memcpy(p, &h, sizeof h);
  return h;
}

void* MemLock(MemHandle* handle) { return handle ? handle->address : nullptr; }

void MemUnlock(MemHandle*) {}

// Clearing the handle makes a second call on it harmless. Copies of the handle, such as the one
// MemAlloc stores in the block, are not cleared and must not be used afterwards.
void MemFree(MemHandle* handle) {
  if (!handle) return;
  if (handle->address) GlobalFree(handle->address);
  *handle = MemHandle{};
}

// A null pointer answers 0, not 1.
int MemIsEmpty(const MemHandle* handle) {
  return handle && !handle->address && handle->reserved == 0 && handle->lockCount == 0 ? 1 : 0;
}

namespace {

// A zero-filled data block, not marked with its handle (the file data fill it).
MemHandle DataAlloc(uint32_t bytes) {
  MemHandle h{};
  // A block of size 0 still gets an address, because TblLoadBlock takes a null one for lack of
  // memory.
  h.address = GlobalAlloc(GPTR, bytes ? bytes : 1);
  return h;
}

// Returns max when no zero is found within max characters; callers treat that as unterminated
// text.
size_t WideLength(const WCHAR* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// folder + "\" + name as a wide path; false when it cannot be made.
bool BuildPath(const char* name, const WCHAR* folder, WCHAR* out, size_t outChars) {
  size_t folderChars = WideLength(folder, kTblFolderMax);
  if (folderChars >= kTblFolderMax) return false;
  // The length -1 makes the count include the terminating zero, so the second conversion also ends
  // the path.
  int nameChars = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (nameChars <= 0 || folderChars + 1 + static_cast<size_t>(nameChars) > outChars) return false;
  memcpy(out, folder, folderChars * sizeof(WCHAR));
  // The separator is added whether or not the folder already ends in one.
  out[folderChars] = u'\\';
  return MultiByteToWideChar(CP_ACP, 0, name, -1, out + folderChars + 1, nameChars) == nameChars;
}

// The plain-name check sits in front of CreateFileW so that no caller can skip it. A refused name
// gives the same value as a failed open, and callers need just one test.
HANDLE OpenPath(const char* name, const WCHAR* folder, DWORD access, DWORD share, DWORD disposition) {
  if (!TblNameIsPlain(name) || !folder) return INVALID_HANDLE_VALUE;
  // Room for the longest parts: 259 folder characters, a separator, 31 name characters and the
  // zero make 292, and the buffer has 293.
  WCHAR path[kTblFolderMax + kTblNameMax + 2];
  if (!BuildPath(name, folder, path, sizeof path / sizeof path[0])) return INVALID_HANDLE_VALUE;
  return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool FileSize(HANDLE h, uint64_t* size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(h, &li) || li.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

// Reads at the current position and moves it on by four bytes, lowest byte first.
int16_t ReadU32(TblFileHandle* file, uint32_t* value) {
  uint8_t b[4];
  int16_t s = TblRead(file, b, 4);
  if (s) return s;
  *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  return 0;
}

// Leaves the file positioned right behind the value. TblFindBlock relies on this to read the
// directory entries and to hand over the block data without another seek.
int16_t SeekRead32(TblFileHandle* file, uint64_t at, uint64_t fileSize, uint32_t* value) {
  if (at + 4 > fileSize) return kRasterFileError;
  if (TblSeek(file, static_cast<uint32_t>(at))) return kRasterFileError;
  return ReadU32(file, value);
}

// A handle's name and folder must end inside their fields: a name cut to fit
// would open another file.
bool Terminated(const TblFileHandle* file) {
  return memchr(file->name, 0, sizeof file->name) && WideLength(file->folder, kTblFolderMax) < kTblFolderMax;
}

}  // namespace

bool TblNameIsPlain(const char* name) {
  if (!name || !*name) return false;
  // The scan is limited to 32 characters; the searches below run only once a terminator is known
  // to be within reach.
  size_t n = strnlen(name, kTblNameMax + 1);
  if (n > kTblNameMax) return false;
  if (strpbrk(name, "\\/:")) return false;
  // Two dots are refused anywhere, so "a..b" fails as well; single dots pass.
  if (strstr(name, "..")) return false;
  return true;
}

void TblInitHandle(TblFileHandle* file, const char* name, const WCHAR* folder) {
  // A name or folder too long for its field is left empty, so that the open
  // fails rather than reaching a file of a shorter name.
  memset(file, 0, sizeof *file);
  if (name && strnlen(name, kTblNameMax + 1) <= kTblNameMax) strcpy(file->name, name);
  if (folder) {
    size_t n = WideLength(folder, kTblFolderMax);
    // The zero that ends the text comes from the memset above.
    if (n < kTblFolderMax) memcpy(file->folder, folder, n * sizeof(WCHAR));
  }
}

// Clearing the whole request also empties its memory handle. That must happen before the first
// TblLoadBlock, which frees whatever the handle holds.
void TblInitRequest(TblBlockRef* request, uint32_t kind, uint16_t id) {
  memset(request, 0, sizeof *request);
  // A kind other than the first two gets the "KWHT" tag; lookups use the kind code, so the tag has
  // no effect on them.
  const char* tag = kind == kTblKindPlaneTable ? "KWDB" : kind == kTblKindColour ? "KWWC" : "KWHT";
  memcpy(request->tag, tag, 5);
  request->kind = kind;
  request->id = id;
  request->flags = 1;
}

// The handle should be closed on entry: a successful open overwrites file->file without closing
// it. An unknown mode returns before file->file is touched; the other failures set it to null.
int16_t TblOpen(TblFileHandle* file, int32_t mode) {
  if (!file) return kRasterBadArgument;
  DWORD access, share;
  if (mode == 0) {
    access = GENERIC_READ;
    share = FILE_SHARE_READ;
  } else if (mode == 1) {
    access = GENERIC_READ | GENERIC_WRITE;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else {
    return kRasterFileError;
  }
  if (!Terminated(file)) {
    file->file = nullptr;
    return kRasterFileError;
  }
  HANDLE h = OpenPath(file->name, file->folder, access, share, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    file->file = nullptr;
    return kRasterFileError;
  }
  file->file = h;
  return 0;
}

// May be called again after a close, but not on a handle that was never initialised, since any
// non-null value is passed to CloseHandle.
int16_t TblClose(TblFileHandle* file) {
  if (file && file->file) {
    CloseHandle(file->file);
    file->file = nullptr;
  }
  return 0;
}

// Windows lets a file be positioned past its end, so success says nothing about whether data is
// there; callers compare with the file size.
int16_t TblSeek(TblFileHandle* file, uint32_t position) {
  if (!file || !file->file) return kRasterFileError;
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(file->file, to, nullptr, FILE_BEGIN) ? 0 : kRasterFileError;
}

int16_t TblRead(TblFileHandle* file, void* buffer, uint32_t count) {
  if (!file || !file->file || (!buffer && count)) return kRasterFileError;
  DWORD got = 0;
  if (!ReadFile(file->file, buffer, count, &got, nullptr)) return kRasterFileError;
  // ReadFile reports success at the end of the file with fewer bytes, so a short read has to be
  // caught here.
  return got == count ? 0 : kRasterFileError;
}

int16_t TblWrite(TblFileHandle* file, const void* buffer, uint32_t count) {
  if (!file || !file->file || (!buffer && count)) return kRasterFileError;
  DWORD put = 0;
  if (!WriteFile(file->file, buffer, count, &put, nullptr) || put != count) return kRasterFileError;
  return 0;
}

int64_t TblGetSize(TblFileHandle* file) {
  uint64_t size;
  if (!file || !file->file || !FileSize(file->file, &size)) return kRasterFileError;
  return static_cast<int64_t>(size);
}

// Leaves an empty file on disk and no open handle: file->file is not changed, and TblOpen must
// follow before anything is written.
int16_t TblCreate(TblFileHandle* file) {
  if (!file) return kRasterBadArgument;
  if (!Terminated(file) || !TblNameIsPlain(file->name)) return kRasterFileError;
  // Opening without sharing fails when someone else has the file open. The code then goes on to
  // CREATE_NEW, which fails because the file still exists.
  HANDLE old = OpenPath(file->name, file->folder, GENERIC_WRITE, 0, OPEN_EXISTING);
  if (old != INVALID_HANDLE_VALUE) {
    // The handle must be closed before the delete, since it was opened without delete sharing.
    CloseHandle(old);
    WCHAR path[kTblFolderMax + kTblNameMax + 2];
    if (!BuildPath(file->name, file->folder, path, sizeof path / sizeof path[0]) || !DeleteFileW(path))
      return kRasterFileError;
  }
  HANDLE h = OpenPath(file->name, file->folder, GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return kRasterFileError;
  CloseHandle(h);
  return 0;
}

// The path runs from the u32 at header offset kind to the directory, then through its 12-byte
// entries {kind, id, offset} to the block's size word. On success the file stands at the first
// data byte, where TblLoadBlock and TblStoreBlock carry on.
int64_t TblFindBlock(TblFileHandle* file, TblBlockRef* request) {
  if (!file || !request || !file->file) return kRasterFileError;
  uint64_t fileSize;
  if (!FileSize(file->file, &fileSize)) return kRasterFileError;
  uint32_t dirOffset, count;
  if (TblSeek(file, 0) || SeekRead32(file, request->kind, fileSize, &dirOffset)) return kRasterFileError;
  if (SeekRead32(file, dirOffset, fileSize, &count)) return kRasterFileError;
  // A count of 0x15555556 would wrap to 8 bytes in 32-bit arithmetic and slip past the length
  // check.
  const uint64_t dirBytes = static_cast<uint64_t>(count) * 12;
  if (static_cast<uint64_t>(dirOffset) + 4 + dirBytes > fileSize) return kRasterFileError;
  uint64_t blockOffset = 0;
  bool found = false;
  if (count) {
    MemHandle entries = DataAlloc(static_cast<uint32_t>(dirBytes));
    uint8_t* e = static_cast<uint8_t*>(MemLock(&entries));
    if (!e) return kRasterNoMemory;
    if (TblRead(file, e, static_cast<uint32_t>(dirBytes))) {
      MemFree(&entries);
      return kRasterFileError;
    }
    // The first match wins when an id appears twice. The kind is compared too, because kinds may
    // share a directory.
    for (uint32_t i = 0; i < count && !found; ++i) {
      uint32_t kind, id, offset;
      memcpy(&kind, e + 12 * i, 4);
      memcpy(&id, e + 12 * i + 4, 4);
      memcpy(&offset, e + 12 * i + 8, 4);
      // Only the low 16 bits of the stored id count: 0x000103E8 matches a request for 1000.
      if (kind == request->kind && static_cast<uint16_t>(id) == request->id) {
        found = true;
        blockOffset = offset;
      }
    }
    MemFree(&entries);
  }
  if (!found) return kRasterFileError;
  uint32_t size;
  if (SeekRead32(file, blockOffset, fileSize, &size)) return kRasterFileError;
  // This also bounds the allocation in TblLoadBlock, since the size can't exceed the file.
  if (blockOffset + 4 + size > fileSize) return kRasterFileError;
  return size;
}

int16_t TblLoadBlock(TblFileHandle* file, TblBlockRef* request) {
  if (!request) return kRasterBadArgument;
  // Cleared first, so a failed load never leaves an old pointer or size behind.
  request->data = nullptr;
  request->size = 0;
  int64_t size = TblFindBlock(file, request);
  if (size < 0) return static_cast<int16_t>(size);
  // The previous copy is freed only once the new block is found; after a failed lookup it stays
  // until TblReleaseBlock.
  MemFree(&request->memory);
  request->memory = DataAlloc(static_cast<uint32_t>(size));
  void* data = MemLock(&request->memory);
  if (!data) return kRasterNoMemory;
  // The memory stays with the request here, so the caller must release it after a failure too.
  if (TblRead(file, data, static_cast<uint32_t>(size))) return kRasterFileError;
  request->size = static_cast<uint32_t>(size);
  request->data = data;
  return 0;
}

// The data pointer points into the memory just freed, so both go together. The size keeps its old
// value.
void TblReleaseBlock(TblBlockRef* request) {
  if (!request) return;
  MemFree(&request->memory);
  request->data = nullptr;
}

// Overwrites the data in place and leaves the size word and directory alone, so the size must
// equal the stored one. The file has to be open in mode 1.
int16_t TblStoreBlock(TblFileHandle* file, TblBlockRef* request, uint32_t size) {
  if (!request || (!request->data && size)) return kRasterBadArgument;
  int64_t stored = TblFindBlock(file, request);
  if (stored < 0) return static_cast<int16_t>(stored);
  if (static_cast<uint64_t>(stored) != size) return kRasterFileError;
  return TblWrite(file, request->data, size);
}

int16_t TblReadInfoText(const char* name, const WCHAR* folder, char* buffer, uint32_t capacity) {
  if (!name || !folder || !buffer || capacity == 0) return kRasterBadArgument;
  buffer[0] = 0;
  TblFileHandle file;
  TblInitHandle(&file, nullptr, folder);
  if (!TblNameIsPlain(name)) return kRasterFileError;
  // Fits because the name was just limited to 31 characters.
  strcpy(file.name, name);
  if (TblOpen(&file, 0)) return kRasterFileError;
  int16_t status = kRasterFileError;
  uint64_t fileSize;
  uint32_t infoOffset, length;
  if (FileSize(file.file, &fileSize) && !SeekRead32(&file, 4, fileSize, &infoOffset) &&
      !SeekRead32(&file, static_cast<uint64_t>(infoOffset) + 4, fileSize, &length)) {
    // One byte is kept for the zero: a length of 100 with capacity 16 takes 15. Capacity 1 takes
    // nothing and succeeds with an empty string.
    uint32_t take = length < capacity - 1 ? length : capacity - 1;
    const uint64_t at = static_cast<uint64_t>(infoOffset) + 8;
    // Only the bytes taken must lie in the file, not the full length it states.
    if (at + take <= fileSize &&
        (take == 0 || (!TblSeek(&file, static_cast<uint32_t>(at)) && !TblRead(&file, buffer, take)))) {
      buffer[take] = 0;
      status = 0;
    } else {
      // A failed read may already have put bytes in the buffer.
      buffer[0] = 0;
    }
  }
  TblClose(&file);
  return status;
}

void SwapBytes(void* data, uint32_t length, uint32_t unit) {
  if (!data || (unit != 2 && unit != 4)) return;
  uint8_t* p = static_cast<uint8_t*>(data);
  // A tail shorter than a unit is left as it is: length 6 with unit 4 reverses the first four
  // bytes only.
  for (uint32_t i = 0; i + unit <= length; i += unit) {
    for (uint32_t a = 0, b = unit - 1; a < b; ++a, --b) {
      uint8_t t = p[i + a];
      p[i + a] = p[i + b];
      p[i + b] = t;
    }
  }
}

const char* CopyText(char* destination, const char* source) {
  size_t n = strlen(source);
  memcpy(destination, source, n + 1);
  // Returns the place behind the source's zero, not the destination, so a caller can step through
  // strings stored one after another.
  return source + n + 1;
}
