// FormatMessageA: message texts by number, first from a module's message
// table, then from the system's own table of the Win32 codes our programs
// report. A message table is the resource the loader hands out as raw bytes
// (blocks of id ranges pointing at length-prefixed entries), so it is read
// as outside data: every offset and length is checked against its size.
#include <cstring>
#include <string>

#include "win/errors.h"
#include "win/kernel.h"
#include "win/module.h"
#include "win/sysinfo.h"

namespace {

struct SystemText {
  DWORD code;
  const char* text;
};

// The platform's texts of the codes the drivers and services report.
const SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command.\r\n"},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NOT_LOCKED, "The segment is already unlocked.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
    {ERROR_DLL_INIT_FAILED, "A dynamic link library (DLL) initialization routine failed.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
};

// The entry of `id` in a message table of `size` bytes; false when the table
// has none or is malformed. An entry is a 16-bit length (of the whole entry),
// 16-bit flags (1: UTF-16 text) and the text.
bool FromTable(const BYTE* table, DWORD size, DWORD id, std::string* text) {
  auto dword = [&](DWORD at, DWORD* v) {
    if (at > size || size - at < 4) return false;
    memcpy(v, table + at, 4);
    return true;
  };
  DWORD blocks = 0;
  if (!dword(0, &blocks) || blocks > (size - 4) / 12) return false;
  for (DWORD b = 0; b < blocks; ++b) {
    DWORD low = 0, high = 0, offset = 0;
    if (!dword(4 + b * 12, &low) || !dword(8 + b * 12, &high) || !dword(12 + b * 12, &offset)) return false;
    if (id < low || id > high) continue;
    DWORD at = offset;
    for (DWORD n = low; n <= high; ++n) {
      if (at > size || size - at < 4) return false;
      WORD length = 0, flags = 0;
      memcpy(&length, table + at, 2);
      memcpy(&flags, table + at + 2, 2);
      if (length < 4 || length > size - at) return false;
      if (n == id) {
        const BYTE* p = table + at + 4;
        DWORD bytes = length - 4u;
        text->clear();
        if (flags & 1) {
          std::u16string w;
          for (DWORD i = 0; i + 1 < bytes; i += 2) {
            char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (!c) break;
            w += c;
          }
          if (!w.empty()) {
            int cb = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
            if (cb > 0) {
              text->resize(static_cast<size_t>(cb));
              WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), text->data(), cb, nullptr, nullptr);
            }
          }
        } else {
          for (DWORD i = 0; i < bytes && p[i]; ++i) *text += static_cast<char>(p[i]);
        }
        return true;
      }
      at += length;
    }
  }
  return false;
}

bool FromModule(HMODULE module, DWORD id, std::string* text) {
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(1), RT_MESSAGETABLE);
  if (!res) return false;
  HGLOBAL data = LoadResource(module, res);
  const BYTE* bytes = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  DWORD size = SizeofResource(module, res);
  return bytes && FromTable(bytes, size, id, text);
}

}  // namespace

extern "C" DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPSTR lpBuffer,
                                       DWORD nSize, void*) {
  const DWORD known = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                      0xFF;  // the low byte is the line width, which is not applied
  if ((dwFlags & ~known) || !(dwFlags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) || !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  bool found = false;
  if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE)
    found = FromModule(reinterpret_cast<HMODULE>(const_cast<void*>(lpSource)), dwMessageId, &text);
  if (!found && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    for (const SystemText& t : kSystemTexts)
      if (t.code == dwMessageId) {
        text = t.text;
        found = true;
        break;
      }
  }
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  if (text.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
