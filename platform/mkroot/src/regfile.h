// REGEDIT4 files: the form in which mkroot's registry defaults are written,
// read into a list of operations and applied through the layer's registry.
//
//   REGEDIT4                         first line (blank lines may come before it)
//   ; comment                        a whole line
//   [HKEY_LOCAL_MACHINE\Path\Key]    create (open) a key; later values go there
//   [-HKEY_LOCAL_MACHINE\Path\Key]   delete the key with its subkeys
//   "Name"="text"  @="text"          a text value (REG_SZ); \\ and \" are the escapes
//   "Name"=dword:0000001c            a REG_DWORD, one to eight hex digits
//   "Name"=hex:01,02,ff              REG_BINARY; a line ending in "\" goes on
//   "Name"=hex(N):...                type N (hex); hex(2) and hex(7) hold code page text
//   "Name"=-                         delete the value
//
// A file is read whole before anything is written: a bad line gives
// "<file>:<line>: <reason>" and no operation at all. Texts in the file are
// UTF-8 (our source files); hex(2) and hex(7) bytes are text of the root's
// ANSI code page, as REGEDIT4 writes them.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace mkroot {

struct RegOp {
  enum Kind { kKey, kDeleteKey, kValue, kDeleteValue };
  Kind kind = kKey;
  HKEY root = nullptr;
  std::u16string key;   // below the root
  std::u16string name;  // value name; empty for the default value
  DWORD type = REG_NONE;
  std::string data;   // the value's bytes as RegSetValueExW takes them
  std::string where;  // "<file>:<line>", for messages
};

// Parses one file's text. On failure *error says where and why and *ops is
// left as it was.
bool ParseRegFile(const std::string& text, const std::string& fileName, std::vector<RegOp>* ops, std::string* error);

struct RegCounts {
  int keys = 0;     // keys created
  int written = 0;  // values written
  int kept = 0;     // values already there, left as they are
  int deleted = 0;  // keys and values deleted
};

// Applies parsed operations. With `fresh` (a root laid out for the first
// time, or --force) deletions apply and values replace what is there; else
// deletions are skipped and only absent values are written.
bool ApplyRegOps(const std::vector<RegOp>& ops, bool fresh, RegCounts* counts, std::string* error);

}  // namespace mkroot
