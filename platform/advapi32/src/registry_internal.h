// Core registry operations on wide names, shared by the 8-bit and wide entry
// points and by the key security functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/registry.h"
#include "win/types.h"

namespace tl::reg {

// What an HKEY names: a predefined key (a path in a hive) or an opened key.
struct Ref {
  int hive = 0;
  bool predefined = false;
  std::vector<std::u16string> prefix;
  uint64_t id = 0;
  REGSAM access = 0;
};

struct KeyInfo {
  std::u16string cls;
  DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0;
  DWORD values = 0, maxValueNameLen = 0, maxValueLen = 0;
  DWORD securityLen = 0;
  uint64_t lastWrite = 0;
};

LONG ResolveKey(HKEY h, Ref* r);
// Splits "a\b\c" into components; refuses a leading "\", empty components
// and over-long names.
LONG ParsePath(const std::u16string& s, std::vector<std::u16string>* comps);

LONG OpenKey(HKEY h, const std::u16string& sub, REGSAM sam, PHKEY out);
LONG CreateKey(HKEY h, const std::u16string& sub, const std::u16string& cls, REGSAM sam, PHKEY out, LPDWORD disp);
LONG QueryValue(HKEY h, const std::u16string& name, bool wide, LPDWORD type, LPBYTE data, LPDWORD cb);
LONG SetValue(HKEY h, const std::u16string& name, DWORD type, std::string bytes, bool wide);
LONG DeleteValue(HKEY h, const std::u16string& name);
LONG DeleteKey(HKEY h, const std::u16string& sub);
LONG EnumKey(HKEY h, DWORD index, std::u16string* name, std::u16string* cls, uint64_t* lastWrite);
LONG EnumValue(HKEY h, DWORD index, bool wide, std::u16string* name, DWORD* type, std::string* bytes);
LONG QueryInfo(HKEY h, bool wide, KeyInfo* info);
LONG SetKeyDacl(HKEY h, bool present, const std::string& acl);

// Access that changes a key (what a user without rights is refused on NT).
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// True when the caller may not change keys of r's hive: an NT root, a user
// who is no administrator, HKEY_LOCAL_MACHINE, and the program's own call
// (`ownDepth` layer calls open on the thread are the caller's own).
bool UserMayNotWrite(const Ref& r, int ownDepth);

// The key (and value) a change names, for the change log; empty when the
// log is off.
std::string ChangeTarget(const Ref& r, const std::u16string& sub, const std::u16string* value = nullptr);
LONG GetKeyDacl(HKEY h, bool* present, std::string* acl);

}  // namespace tl::reg
