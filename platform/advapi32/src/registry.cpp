// The registry API over the hives of hive.h. Opened keys are handles of the
// kernel's handle table naming (hive, key id, granted access); a key deleted
// while open answers ERROR_KEY_DELETED. Predefined keys name a path in a hive:
// HKCU is HKU\.DEFAULT, HKCR is HKLM\Software\Classes, HKCC is
// HKLM\System\CurrentControlSet\Hardware Profiles\Current; a missing mapped
// key reads as empty and is created by the first write.
#include "win/registry.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "hive.h"
#include "internal/changes.h"
#include "internal/handles.h"
#include "internal/root.h"
#include "internal/sysinfo.h"
#include "registry_internal.h"
#include "text.h"
#include "version.h"
#include "win/errors.h"

namespace tl::reg {
namespace {

// What a key handle stands for: a hive number, a key id and the rights granted at open. It holds
// no Key pointer, because a hive's tree can be read afresh between two calls; Base() looks the id
// up each time and so also notices a key deleted meanwhile.
struct KeyObj : tl::KObject {
  KeyObj(int h, uint64_t i, REGSAM a) : KObject(tl::ObjKind::RegKey), hive(h), id(i), access(a) {}
  int hive;
  uint64_t id;
  REGSAM access;
};

// Stands in for the mapped key of a predefined key when its path is missing. One object is shared
// by the whole process and belongs to no tree, so nothing may be written to it. Its id stays 0,
// which OpenKey relies on.
const Key& EmptyKey() {
  static const Key* k = new Key;
  return *k;
}

// Turns the generic rights into registry rights and then drops the generic bits, so HasAccess
// compares plain key rights. GENERIC_READ, for example, comes out as KEY_READ. MAXIMUM_ALLOWED
// becomes KEY_ALL_ACCESS here; OpenKey and CreateKey take the write rights off again for a user
// who may not write.
REGSAM MapAccess(REGSAM sam) {
  REGSAM a = sam & ~static_cast<REGSAM>(KEY_WOW64_RES);
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
  if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= KEY_ALL_ACCESS;
  return a & ~static_cast<REGSAM>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

std::u16string W(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Writes each UTF-16 unit low byte first whatever the host's byte order: the unit 0x0041 becomes
// the bytes 41 00.
std::string LeBytes(const std::u16string& s) {
  std::string b(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<char>(s[i] & 0xFF);
    b[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return b;
}

// The reverse of LeBytes. An odd last byte is dropped, so 5 bytes give 2 units. The casts to
// uint8_t keep a byte of 0x80 or more from being sign-extended into the other half of the unit.
std::u16string FromLe(const std::string& b) {
  std::u16string s(b.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
  return s;
}

// The value's data as an 8-bit or a wide caller sees it.
std::string View(const Value& v, bool wide) {
  // Data stays stored as its writer gave it and is converted only when a string is read in the
  // other width. Binary and numeric types pass through byte for byte.
  if (!IsStringType(v.type) || v.wide == wide) return v.data;
  if (wide) {
    std::u16string w;
    AnsiToWide(v.data.data(), v.data.size(), &w, false);
    return LeBytes(w);
  }
  return WideToAnsi(FromLe(v.data));
}

// Converts an 8-bit name; a null pointer is the empty name.
LONG NameA(const char* s, std::u16string* out) {
  out->clear();
  if (!s) return ERROR_SUCCESS;
  // Callers that look up or delete by name turn this error into ERROR_FILE_NOT_FOUND, while those
  // that create or set pass it on.
  if (!AnsiToWide(s, strlen(s), out, true)) return ERROR_NO_UNICODE_TRANSLATION;
  return ERROR_SUCCESS;
}

// All the bits of `need` must be granted, not just one of them; a composite right such as KEY_READ
// fails if a single part is missing.
bool HasAccess(const Ref& r, REGSAM need) { return (r.access & need) == need; }

// Key a reference names in t. Predefined keys whose mapped path is missing
// give EmptyKey() unless `create`, which makes the path.
Key* Base(Tree& t, const Ref& r, bool create, bool* changed, LONG* err) {
  // A predefined key has no id to look up, so its path is walked again on each call. A mapped key
  // made by one call is therefore found by the next.
  if (r.predefined) {
    if (create) {
      bool created;
      return t.CreatePath(t.Root(), r.prefix, &created, changed, err);
    }
    Key* k = t.Walk(t.Root(), r.prefix);
    return k ? k : const_cast<Key*>(&EmptyKey());
  }
  // `create` has no effect on an opened key: once deleted it is not brought back, and the caller
  // gets ERROR_KEY_DELETED even if a new key has the same path.
  Key* k = t.Find(r.id);
  if (!k) *err = ERROR_KEY_DELETED;
  return k;
}

// Compares addresses, since a real key may also have no values and no subkeys.
bool IsEmptyKey(const Key* k) { return k == &EmptyKey(); }

// *cch is the buffer's size with room for the terminator on entry and the length without it on
// return: "Software" needs 9 and reports 8. When the buffer is too short, neither it nor *cch is
// touched.
LONG PutNameA(const std::u16string& name, LPSTR buf, LPDWORD cch) {
  std::string a = WideToAnsi(name);
  if (a.size() + 1 > *cch) return ERROR_MORE_DATA;
  memcpy(buf, a.data(), a.size());
  buf[a.size()] = '\0';
  *cch = static_cast<DWORD>(a.size());
  return ERROR_SUCCESS;
}

// The same contract as PutNameA, counted in UTF-16 units rather than bytes.
LONG PutNameW(const std::u16string& name, LPWSTR buf, LPDWORD cch) {
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size() * sizeof(char16_t));
  buf[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands value data to the caller with the platform's size rules. A string
// stored without its terminator gets one when there is room; it is not
// counted.
LONG PutData(DWORD type, const std::string& bytes, bool wide, LPDWORD lpType, LPBYTE data, LPDWORD cb) {
  // The type is given out before any size check, so a caller that only asks for the size, or whose
  // buffer is too small, still learns it.
  if (lpType) *lpType = type;
  if (!cb) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(bytes.size());
  // Without a buffer this is a question for the size and succeeds. A buffer that is too small
  // instead gets ERROR_MORE_DATA and the needed size, with no part of the data copied.
  if (!data) {
    *cb = size;
    return ERROR_SUCCESS;
  }
  if (*cb < size) {
    *cb = size;
    return ERROR_MORE_DATA;
  }
  memcpy(data, bytes.data(), size);
  if (IsStringType(type)) {
    // Example: the wide text "A" stored as 41 00 has size 2 and unit 2, and its last unit is not
    // zero. With *cb at 4 two zero bytes follow it, yet *cb comes back as 2. The test size >= unit
    // keeps empty data from being read before its start.
    size_t unit = wide ? 2 : 1;
    bool terminated = size >= unit && memcmp(bytes.data() + size - unit, "\0\0", unit) == 0;
    // The subtraction cannot wrap, as a *cb below size has already returned above.
    if (!terminated && *cb - size >= unit) memset(data + size, 0, unit);
  }
  *cb = size;
  return ERROR_SUCCESS;
}

}  // namespace

// Turns a caller's handle into a Ref, the form the other functions work with. A predefined handle
// gives a hive and a path from its root with all rights; any other must be an open key in the
// handle table and brings its id and granted rights.
LONG ResolveKey(HKEY h, Ref* r) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint64_t high = static_cast<uint64_t>(v) >> 32;
  uint32_t low = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  // A predefined handle may arrive sign-extended or zero-extended in 64 bits: 0xFFFFFFFF80000002
  // and 0x80000002 both mean HKEY_LOCAL_MACHINE. The top bit of the low half sets these apart from
  // table handles, and the widening to uint64_t keeps the shift by 32 valid where a pointer has 32
  // bits.
  if ((high == 0 || high == 0xFFFFFFFFu) && (low & 0x80000000u)) {
    r->predefined = true;
    r->id = 0;
    r->access = KEY_ALL_ACCESS;
    // An empty path names the hive's root itself. Values with the top bit set that have no case
    // here, such as 0x80000004, are refused and never looked up in the handle table.
    switch (low) {
      case 0x80000000u:
        *r = {kMachine, true, {u"Software", u"Classes"}, 0, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
      case 0x80000001u:
        *r = {kUsers, true, {u".DEFAULT"}, 0, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
      case 0x80000002u:
        *r = {kMachine, true, {}, 0, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
      case 0x80000003u:
        *r = {kUsers, true, {}, 0, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
      case 0x80000005u:
        *r = {kMachine, true, {u"System", u"CurrentControlSet", u"Hardware Profiles", u"Current"}, 0, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
      default:
        return ERROR_INVALID_HANDLE;
    }
  }
  auto obj = tl::LookupAs<KeyObj>(h, tl::ObjKind::RegKey);
  if (!obj) return ERROR_INVALID_HANDLE;
  *r = {obj->hive, false, {}, obj->id, obj->access};
  return ERROR_SUCCESS;
}

// Splits a key path at its backslashes. An empty path gives no components and means the key
// itself; "a\b" and "a\b\" both give a and b, while "\a" is ERROR_BAD_PATHNAME. After an error
// comps may hold the leading components, so callers must not use it.
LONG ParsePath(const std::u16string& s, std::vector<std::u16string>* comps) {
  comps->clear();
  if (s.empty()) return ERROR_SUCCESS;
  if (s[0] == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(u'\\', start);
    if (end == std::u16string::npos) end = s.size();
    if (end == start) return ERROR_BAD_PATHNAME;  // "a\\\\b"
    if (end - start > kMaxKeyNameLen) return ERROR_INVALID_PARAMETER;
    comps->push_back(s.substr(start, end - start));
    // Tested after the push, so 512 components pass and the 513th fails. This counts the given
    // path alone; the depth at which it starts is left to Tree::CreatePath.
    if (comps->size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
    start = end + 1;  // one trailing "\" is allowed
  }
  return ERROR_SUCCESS;
}

// Finds the key in a read and makes the handle after the hive's mutex is released. Missing keys in
// `sub` are not created; the one thing this may create is the mapped path of a predefined key.
LONG OpenKey(HKEY h, const std::u16string& sub, REGSAM sam, PHKEY out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> comps;
  if ((rc = ParsePath(sub, &comps)) != ERROR_SUCCESS) return rc;
  REGSAM granted = MapAccess(sam);
  // A user who may not write is refused when write rights were asked for outright. With
  // MAXIMUM_ALLOWED the key still opens, with the write rights removed.
  if ((granted & kWriteRights) && UserMayNotWrite(r, 0)) {
    if (!(sam & MAXIMUM_ALLOWED)) return ERROR_ACCESS_DENIED;
    granted &= ~kWriteRights;
  }
  uint64_t id = 0;
  Hive& hive = GetHive(r.hive);
  rc = hive.Read([&](Tree& t) -> LONG {
    LONG err = ERROR_SUCCESS;
    bool changed = false;
    Key* base = Base(t, r, false, &changed, &err);
    if (!base) return err;
    // With no subpath this succeeds and leaves id at 0, which sends control to the write below.
    // With a subpath there is nothing under a missing key to find.
    if (IsEmptyKey(base)) return comps.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    Key* k = t.Walk(base, comps);
    if (!k) return ERROR_FILE_NOT_FOUND;
    id = k->id;
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS && id == 0) {
    // The mapped key of a predefined key is opened itself: make it exist.
    rc = hive.Write([&](Tree& t, bool* changed) -> LONG {
      LONG err = ERROR_SUCCESS;
      // Another process may have made the path between the read and this write. CreatePath follows
      // keys that exist and adds the missing ones, so the id is right either way.
      Key* base = Base(t, r, true, changed, &err);
      if (!base) return err;
      id = base->id;
      return ERROR_SUCCESS;
    });
  }
  if (rc != ERROR_SUCCESS) return rc;
  HANDLE hk = tl::AllocHandle(std::make_shared<KeyObj>(r.hive, id, granted));
  if (!hk) return ERROR_NOT_ENOUGH_MEMORY;
  *out = hk;
  return ERROR_SUCCESS;
}

// Opens the key at the path or creates what is missing of it. Search and creation happen inside
// one Write, so no other writer holding the hive's lock can make the same key in between.
LONG CreateKey(HKEY h, const std::u16string& sub, const std::u16string& cls, REGSAM sam, PHKEY out, LPDWORD disp) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> comps;
  if ((rc = ParsePath(sub, &comps)) != ERROR_SUCCESS) return rc;
  // Constructed before the access checks, so it is in place for denied calls too, and it lives
  // until the function returns.
  tl::ChangeCall change("RegCreateKeyEx", ChangeTarget(r, sub));
  // Asked once and kept, because the answer is needed both for the rights of the new handle and
  // inside the write for the right to create.
  const bool denied = UserMayNotWrite(r, 1);
  REGSAM granted = MapAccess(sam);
  if ((granted & kWriteRights) && denied) {
    if (!(sam & MAXIMUM_ALLOWED)) return ERROR_ACCESS_DENIED;
    granted &= ~kWriteRights;
  }
  uint64_t id = 0;
  bool created = false;
  rc = GetHive(r.hive).Write([&](Tree& t, bool* changed) -> LONG {
    LONG err = ERROR_SUCCESS;
    Key* base = t.Find(r.id);
    // The path is walked without creating anything, so opening a key that exists leaves *changed
    // false. A missing mapped path leaves base null, which is not an error yet.
    if (r.predefined) {
      base = t.Walk(t.Root(), r.prefix);
    } else if (!base) {
      return ERROR_KEY_DELETED;
    }
    Key* k = base ? t.Walk(base, comps) : nullptr;
    if (!k) {
      // The right to create is asked for only when something is missing; an existing key opens
      // through a handle that lacks it. `denied` is tested again because a request without write
      // rights, or one with MAXIMUM_ALLOWED, gets past the check above.
      if (!HasAccess(r, KEY_CREATE_SUB_KEY) || denied) return ERROR_ACCESS_DENIED;
      if (!base && !(base = Base(t, r, true, changed, &err))) return err;
      k = t.CreatePath(base, comps, &created, changed, &err);
      if (!k) return err;
      // An existing key keeps its class. No *changed is needed for this assignment, as CreatePath
      // has set it when it made the key.
      if (created && !cls.empty()) k->cls = cls;
    }
    id = k->id;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  HANDLE hk = tl::AllocHandle(std::make_shared<KeyObj>(r.hive, id, granted));
  if (!hk) return ERROR_NOT_ENOUGH_MEMORY;
  *out = hk;
  if (disp) *disp = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Copies the value out during the read and fills the caller's buffer afterwards, so the hive's
// mutex is not held while the caller's memory is written.
LONG QueryValue(HKEY h, const std::u16string& name, bool wide, LPDWORD type, LPBYTE data, LPDWORD cb) {
  if (data && !cb) return ERROR_INVALID_PARAMETER;
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  if (!HasAccess(r, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  DWORD vtype = 0;
  std::string bytes;
  std::u16string f = Fold(name);
  rc = GetHive(r.hive).Read([&](Tree& t) -> LONG {
    LONG err = ERROR_SUCCESS;
    bool changed = false;
    Key* k = Base(t, r, false, &changed, &err);
    if (!k) return err;
    // For a missing mapped key this searches EmptyKey(), which has no values, so the answer is
    // ERROR_FILE_NOT_FOUND as for any missing value.
    Value* v = k->FindValue(f);
    if (!v) return ERROR_FILE_NOT_FOUND;
    vtype = v->type;
    bytes = View(*v, wide);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  return PutData(vtype, bytes, wide, type, data, cb);
}

LONG SetValue(HKEY h, const std::u16string& name, DWORD type, std::string bytes, bool wide) {
  // Both limits are inclusive: a name of 16383 UTF-16 units and data of 67108864 bytes are
  // accepted.
  if (name.size() > kMaxValueNameLen || bytes.size() > kMaxValueData) return ERROR_INVALID_PARAMETER;
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  tl::ChangeCall change("RegSetValueEx", ChangeTarget(r, {}, &name));
  if (!HasAccess(r, KEY_SET_VALUE) || UserMayNotWrite(r, 1)) return ERROR_ACCESS_DENIED;
  std::u16string f = Fold(name);
  return GetHive(r.hive).Write([&](Tree& t, bool* changed) -> LONG {
    LONG err = ERROR_SUCCESS;
    Key* k = Base(t, r, true, changed, &err);
    if (!k) return err;
    Value* v = k->FindValue(f);
    if (!v) {
      // New values go at the end, which gives EnumValue its creation order. An existing value is
      // overwritten in place and keeps its position and the spelling of its name. The pointer is
      // taken after the push, since growing the vector moves its elements.
      k->values.push_back({name, f, 0, false, {}});
      v = &k->values.back();
    }
    v->type = type;
    // The flag has a meaning only for strings, so it stays false for other types even when a wide
    // caller sets them.
    v->wide = wide && IsStringType(type);
    v->data = std::move(bytes);
    // Storing the same data again also counts as a change and is saved.
    k->Touch();
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG DeleteValue(HKEY h, const std::u16string& name) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  tl::ChangeCall change("RegDeleteValue", ChangeTarget(r, {}, &name));
  if (!HasAccess(r, KEY_SET_VALUE) || UserMayNotWrite(r, 1)) return ERROR_ACCESS_DENIED;
  std::u16string f = Fold(name);
  return GetHive(r.hive).Write([&](Tree& t, bool* changed) -> LONG {
    LONG err = ERROR_SUCCESS;
    // Nothing is created just to delete from it. If the mapped key is missing, the loop runs over
    // the empty list of EmptyKey() and the shared object is not touched.
    Key* k = Base(t, r, false, changed, &err);
    if (!k) return err;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (it->fold == f) {
        // The erase makes `it` invalid, hence the return straight after. Later values move down
        // one index, which a caller enumerating while deleting will notice.
        k->values.erase(it);
        k->Touch();
        *changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG DeleteKey(HKEY h, const std::u16string& sub) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> comps;
  if ((rc = ParsePath(sub, &comps)) != ERROR_SUCCESS) return rc;
  tl::ChangeCall change("RegDeleteKey", ChangeTarget(r, sub));
  // An empty path means the handle's own key: a predefined key cannot be deleted this way, and an
  // opened one needs the DELETE right.
  if (comps.empty() && (r.predefined || !HasAccess(r, DELETE))) return ERROR_ACCESS_DENIED;
  if (UserMayNotWrite(r, 1)) return ERROR_ACCESS_DENIED;
  // On a 9x platform a key goes with everything below it. Elsewhere a key that still has subkeys
  // answers ERROR_ACCESS_DENIED, so the caller must delete from the leaves up.
  bool subtree = PlatformIs9x();
  return GetHive(r.hive).Write([&](Tree& t, bool* changed) -> LONG {
    LONG err = ERROR_SUCCESS;
    Key* base = Base(t, r, false, changed, &err);
    if (!base) return err;
    if (IsEmptyKey(base)) return ERROR_FILE_NOT_FOUND;
    Key* k = t.Walk(base, comps);
    if (!k) return ERROR_FILE_NOT_FOUND;
    // A handle opened on a hive's root gets here with an empty path; removing that key would leave
    // the tree without its root.
    if (!k->parent) return ERROR_ACCESS_DENIED;  // a hive's root
    if (!k->subkeys.empty() && !subtree) return ERROR_ACCESS_DENIED;
    // Handles open on the removed keys stay in the handle table. Their ids are no longer found, so
    // later calls through them answer ERROR_KEY_DELETED.
    t.Remove(k);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// Subkeys are numbered by folded name, so a key added or deleted between two calls can shift the
// indexes after it. The three outputs are written only on success and must not be null.
LONG EnumKey(HKEY h, DWORD index, std::u16string* name, std::u16string* cls, uint64_t* lastWrite) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  if (!HasAccess(r, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return GetHive(r.hive).Read([&](Tree& t) -> LONG {
    LONG err = ERROR_SUCCESS;
    bool changed = false;
    Key* k = Base(t, r, false, &changed, &err);
    if (!k) return err;
    // Indexes run from 0 to size - 1. A missing mapped key has no subkeys, so its enumeration ends
    // at index 0.
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const Key& s = *k->subkeys[index];
    *name = s.name;
    *cls = s.cls;
    *lastWrite = s.lastWrite;
    return ERROR_SUCCESS;
  });
}

LONG EnumValue(HKEY h, DWORD index, bool wide, std::u16string* name, DWORD* type, std::string* bytes) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  if (!HasAccess(r, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return GetHive(r.hive).Read([&](Tree& t) -> LONG {
    LONG err = ERROR_SUCCESS;
    bool changed = false;
    Key* k = Base(t, r, false, &changed, &err);
    if (!k) return err;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    // The reference is valid only inside the read; name, type and data are copied out before the
    // mutex is released.
    const Value& v = k->values[index];
    *name = v.name;
    *type = v.type;
    *bytes = View(v, wide);
    return ERROR_SUCCESS;
  });
}

// Gathers the counts and the largest lengths by going through all subkeys and values in one read,
// so the figures belong to the same state of the hive. Lengths leave out the terminator, so a
// caller sizing a name buffer adds one.
LONG QueryInfo(HKEY h, bool wide, KeyInfo* info) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  if (!HasAccess(r, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  *info = KeyInfo{};
  // Measures in the caller's units: UTF-16 units for a wide caller, bytes after conversion for an
  // 8-bit one, where the two counts may differ.
  auto len = [wide](const std::u16string& s) -> DWORD {
    return static_cast<DWORD>(wide ? s.size() : WideToAnsi(s).size());
  };
  return GetHive(r.hive).Read([&](Tree& t) -> LONG {
    LONG err = ERROR_SUCCESS;
    bool changed = false;
    Key* k = Base(t, r, false, &changed, &err);
    if (!k) return err;
    info->cls = k->cls;
    info->subKeys = static_cast<DWORD>(k->subkeys.size());
    info->values = static_cast<DWORD>(k->values.size());
    for (const auto& s : k->subkeys) {
      info->maxSubKeyLen = std::max(info->maxSubKeyLen, len(s->name));
      info->maxClassLen = std::max(info->maxClassLen, len(s->cls));
    }
    for (const Value& v : k->values) {
      info->maxValueNameLen = std::max(info->maxValueNameLen, len(v.name));
      // Measured on the converted data, in bytes: the 4 stored bytes of an 8-bit "abc" with its
      // terminator count as 8 for a wide caller.
      info->maxValueLen = std::max(info->maxValueLen, static_cast<DWORD>(View(v, wide).size()));
    }
    // The size is that of the fixed descriptor header plus the stored ACL; a key without one
    // reports the header alone.
    info->securityLen = static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + (k->hasDacl ? k->dacl.size() : 0));
    info->lastWrite = k->lastWrite;
    return ERROR_SUCCESS;
  });
}

// Keeps the ACL as plain bytes without interpreting them. With `present` false the old bytes are
// dropped too, so hasDacl and dacl cannot disagree.
LONG SetKeyDacl(HKEY h, bool present, const std::string& acl) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  tl::ChangeCall change("RegSetKeySecurity", ChangeTarget(r, {}));
  if (!HasAccess(r, WRITE_DAC) || UserMayNotWrite(r, 1)) return ERROR_ACCESS_DENIED;
  return GetHive(r.hive).Write([&](Tree& t, bool* changed) -> LONG {
    LONG err = ERROR_SUCCESS;
    Key* k = Base(t, r, true, changed, &err);
    if (!k) return err;
    k->hasDacl = present;
    k->dacl = present ? acl : std::string();
    *changed = true;
    return ERROR_SUCCESS;
  });
}

// A key that never had an ACL set, or a missing mapped key, succeeds with *present false and no
// bytes.
LONG GetKeyDacl(HKEY h, bool* present, std::string* acl) {
  Ref r;
  LONG rc = ResolveKey(h, &r);
  if (rc != ERROR_SUCCESS) return rc;
  if (!HasAccess(r, READ_CONTROL)) return ERROR_ACCESS_DENIED;
  return GetHive(r.hive).Read([&](Tree& t) -> LONG {
    LONG err = ERROR_SUCCESS;
    bool changed = false;
    Key* k = Base(t, r, false, &changed, &err);
    if (!k) return err;
    *present = k->hasDacl;
    *acl = k->dacl;
    return ERROR_SUCCESS;
  });
}

}  // namespace tl::reg

using namespace tl::reg;

namespace {

// Splits the 64-bit time into its two halves; a null pointer means the caller does not want it.
void PutFileTime(uint64_t t, PFILETIME ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace

extern "C" {

// The result is cleared before the name is converted, so a name that cannot be converted also
// leaves a null handle.
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult) *phkResult = nullptr;
  std::u16string sub;
  LONG rc = NameA(lpSubKey, &sub);
  if (rc != ERROR_SUCCESS) return rc;
  return OpenKey(hKey, sub, samDesired, phkResult);
}

// A null subkey becomes the empty path, which opens hKey's own key again under a new handle.
LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, W(lpSubKey), samDesired, phkResult);
}

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    // The same handle comes back, as the platform does.
    Ref r;
    // Serves only to check the handle. As no new one is allocated, closing the result of an opened
    // key closes hKey as well.
    LONG rc = ResolveKey(hKey, &r);
    *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
    return rc;
  }
  // MAXIMUM_ALLOWED lets a user without write rights still open the key for reading.
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                            REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  if (phkResult) *phkResult = nullptr;
  std::u16string sub, cls;
  LONG rc = NameA(lpSubKey, &sub);
  if (rc == ERROR_SUCCESS) rc = NameA(lpClass, &cls);
  if (rc != ERROR_SUCCESS) return rc;
  return CreateKey(hKey, sub, cls, samDesired, phkResult, lpdwDisposition);
}

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                            REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
  return CreateKey(hKey, W(lpSubKey), W(lpClass), samDesired, phkResult, lpdwDisposition);
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  // As in RegOpenKeyA, no subkey means the caller's own handle comes back and nothing is created.
  if (!lpSubKey || !*lpSubKey) {
    Ref r;
    LONG rc = ResolveKey(hKey, &r);
    *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
    return rc;
  }
  return RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, phkResult, nullptr);
}

// Predefined keys take no entry in the handle table, so closing one succeeds and does nothing.
// ResolveKey comes first so that a handle of another kind of object is refused rather than freed.
LONG WINAPI RegCloseKey(HKEY hKey) {
  Ref r;
  LONG rc = ResolveKey(hKey, &r);
  if (rc != ERROR_SUCCESS) return rc;
  if (r.predefined) return ERROR_SUCCESS;
  return tl::FreeHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG WINAPI RegFlushKey(HKEY hKey) {
  // Every change is on disk when its call returns.
  Ref r;
  return ResolveKey(hKey, &r);
}

// Another machine is another machine root that this root's network settings
// name: <state>/network.ini, section [Machines], "<name> = <root folder>".
// The root's own computer name is this machine. Only HKEY_LOCAL_MACHINE of
// another machine is served, and only for reading: nothing outside this root
// is written through a connected key.
}  // extern "C"

namespace {

// Stripping "\r" lets a settings file with CRLF line ends read the same. When a character to keep
// exists, both searches find one, so b needs no check of its own.
std::string TrimAscii(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
bool EqualAsciiNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The root folder the network settings give for a machine; empty when none.
std::string MachineRoot(const std::string& machine) {
  // The file is read on each call, so an edit counts from the next connection on. If it cannot be
  // opened, the first getline fails and the result is empty.
  std::ifstream f(tl::StateDir() + "/network.ini");
  std::string line;
  bool inMachines = false;
  while (std::getline(f, line)) {
    line = TrimAscii(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Any other section header turns matching off again, so entries count only between
      // [Machines] and the next header.
      inMachines = EqualAsciiNoCase(line, "[Machines]");
      continue;
    }
    // Splits at the first "=", so a folder may contain one: "box = /srv/a=b" gives box and
    // /srv/a=b. The first entry with the machine's name decides, even if its folder is empty.
    size_t eq = line.find('=');
    if (!inMachines || eq == std::string::npos) continue;
    if (EqualAsciiNoCase(TrimAscii(line.substr(0, eq)), machine)) return TrimAscii(line.substr(eq + 1));
  }
  return {};
}

}  // namespace

extern "C" {

// Gives the predefined key itself for the local machine, and for another one a new handle on the
// root of its HKEY_LOCAL_MACHINE hive. A name that leads to no machine root answers
// ERROR_BAD_NETPATH.
LONG WINAPI RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::u16string wide = W(lpMachineName);
  if (wide.size() > MAX_PATH) return ERROR_BAD_NETPATH;
  std::string machine = WideToAnsi(wide);
  // rfind at position 0 tests for a prefix only: "\\box" becomes "box", and a name without the two
  // backslashes stays as it is.
  if (machine.rfind("\\\\", 0) == 0) machine = machine.substr(2);
  bool local = machine.empty() || EqualAsciiNoCase(machine, tl::CurrentIdentity()->computerName);
  if (local) {
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) return ERROR_INVALID_HANDLE;
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  // Tested after the prefix is gone, so any slash still present means the text is more than a
  // plain machine name.
  if (machine.find_first_of("\\/") != std::string::npos) return ERROR_BAD_NETPATH;
  std::string root = MachineRoot(machine);
  // A relative folder is refused, as it would depend on the process's current directory.
  if (root.empty() || root[0] != '/') return ERROR_BAD_NETPATH;
  struct stat st;
  std::string dir = root + "/.tessaline/registry";
  if (stat((root + "/.tessaline").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_BAD_NETPATH;
  // Comes after the search for the machine, so an unknown machine answers ERROR_BAD_NETPATH
  // whatever key was asked for.
  if (hKey != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  int hive = RemoteMachineHive(dir);
  // Key id 1 is the hive's root; the ids of a tree's further keys start at 2. KEY_READ holds no
  // right to set values, so SetValue and DeleteValue on this handle answer ERROR_ACCESS_DENIED.
  HANDLE h = tl::AllocHandle(std::make_shared<KeyObj>(hive, 1, KEY_READ));
  if (!h) return ERROR_NOT_ENOUGH_MEMORY;
  *phkResult = h;
  return ERROR_SUCCESS;
}

LONG WINAPI RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::u16string name;
  LONG rc = NameA(lpMachineName, &name);
  // Whatever the conversion error, the caller is told that the machine was not found. A null name
  // converts to the empty one and so means the local machine.
  if (rc != ERROR_SUCCESS) return ERROR_BAD_NETPATH;
  return RegConnectRegistryW(name.c_str(), hKey, phkResult);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  std::u16string name;
  LONG rc = NameA(lpValueName, &name);
  // A name that cannot be converted is reported like a value that does not exist.
  if (rc != ERROR_SUCCESS) return rc == ERROR_NO_UNICODE_TRANSLATION ? ERROR_FILE_NOT_FOUND : rc;
  return QueryValue(hKey, name, false, lpType, lpData, lpcbData);
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return QueryValue(hKey, W(lpValueName), true, lpType, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                           DWORD cbData) {
  // A null pointer is accepted with a count of 0 and stores empty data.
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::u16string name;
  LONG rc = NameA(lpValueName, &name);
  if (rc != ERROR_SUCCESS) return rc;
  // Checked here as well as in SetValue, so that an oversized count is refused before the data is
  // copied into a string.
  if (cbData > kMaxValueData) return ERROR_INVALID_PARAMETER;
  return SetValue(hKey, name, dwType, std::string(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0), false);
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                           DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  if (cbData > kMaxValueData) return ERROR_INVALID_PARAMETER;
  return SetValue(hKey, W(lpValueName), dwType, std::string(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0),
                  true);
}

LONG WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  HKEY k = hKey;
  bool opened = false;
  if (lpSubKey && *lpSubKey) {
    LONG rc = RegOpenKeyExA(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &k);
    if (rc != ERROR_SUCCESS) return rc;
    opened = true;
  }
  DWORD type = REG_SZ;
  // A negative size counts as 0. Cast directly, -1 would become 4294967295 and pass for a huge
  // buffer.
  DWORD cb = lpcbData ? static_cast<DWORD>(*lpcbData < 0 ? 0 : *lpcbData) : 0;
  LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(lpData), lpcbData ? &cb : nullptr);
  // A missing subkey has already returned above, so this means the value is missing. QueryValue
  // leaves cb alone in that case, so it still holds the buffer's size for PutData, and the
  // reported size becomes 1.
  if (rc == ERROR_FILE_NOT_FOUND) {
    // A key without a default value reads as the empty text.
    rc = PutData(REG_SZ, std::string(1, '\0'), false, nullptr, reinterpret_cast<LPBYTE>(lpData),
                 lpcbData ? &cb : nullptr);
  }
  // The size is also written back on ERROR_MORE_DATA, so the caller can retry with a larger
  // buffer; after other errors it keeps its old value.
  if (lpcbData && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) *lpcbData = static_cast<LONG>(cb);
  // Closed only if opened here; otherwise k is the caller's own handle.
  if (opened) RegCloseKey(k);
  return rc;
}

// The stored length comes from the text, not from cbData: "abc" is stored as 4 bytes with its
// terminator. A missing subkey is created on the way.
LONG WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD cbData) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  HKEY k = hKey;
  bool opened = false;
  if (lpSubKey && *lpSubKey) {
    LONG rc = RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    opened = true;
  }
  LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpData),
                           static_cast<DWORD>(strlen(lpData) + 1));
  if (opened) RegCloseKey(k);
  return rc;
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  std::u16string name;
  LONG rc = NameA(lpValueName, &name);
  if (rc != ERROR_SUCCESS) return rc == ERROR_NO_UNICODE_TRANSLATION ? ERROR_FILE_NOT_FOUND : rc;
  return DeleteValue(hKey, name);
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return DeleteValue(hKey, W(lpValueName)); }

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // A null pointer is refused rather than read as the empty path, which would ask to delete hKey's
  // own key.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::u16string sub;
  LONG rc = NameA(lpSubKey, &sub);
  if (rc != ERROR_SUCCESS) return rc == ERROR_NO_UNICODE_TRANSLATION ? ERROR_FILE_NOT_FOUND : rc;
  return DeleteKey(hKey, sub);
}

LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey);
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                          LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::u16string name, cls;
  uint64_t t = 0;
  LONG rc = EnumKey(hKey, dwIndex, &name, &cls, &t);
  if (rc != ERROR_SUCCESS) return rc;
  // The name goes out before the class. If the class buffer is too short, the call fails with
  // *lpcchName already changed to the name's length, so a retry must set both sizes again.
  if ((rc = PutNameA(name, lpName, lpcchName)) != ERROR_SUCCESS) return rc;
  if (lpClass && (rc = PutNameA(cls, lpClass, lpcchClass)) != ERROR_SUCCESS) return rc;
  // Without a class buffer the caller can still ask for the class's length.
  if (!lpClass && lpcchClass) *lpcchClass = static_cast<DWORD>(WideToAnsi(cls).size());
  PutFileTime(t, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  std::u16string name, cls;
  uint64_t t = 0;
  LONG rc = EnumKey(hKey, dwIndex, &name, &cls, &t);
  if (rc != ERROR_SUCCESS) return rc;
  if ((rc = PutNameW(name, lpName, lpcchName)) != ERROR_SUCCESS) return rc;
  if (lpClass && (rc = PutNameW(cls, lpClass, lpcchClass)) != ERROR_SUCCESS) return rc;
  if (!lpClass && lpcchClass) *lpcchClass = static_cast<DWORD>(cls.size());
  PutFileTime(t, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // The size comes by value, so PutNameA gets a local copy to update and the name's length is not
  // reported back.
  DWORD cch = cchName;
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::u16string name;
  DWORD type = 0;
  std::string bytes;
  LONG rc = EnumValue(hKey, dwIndex, false, &name, &type, &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  // The name is delivered before the data, so ERROR_MORE_DATA may come from either. If it comes
  // from the data, *lpcchValueName already holds the name's length and must be reset before a
  // retry.
  if ((rc = PutNameA(name, lpValueName, lpcchValueName)) != ERROR_SUCCESS) return rc;
  return PutData(type, bytes, false, lpType, lpData, lpcbData);
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::u16string name;
  DWORD type = 0;
  std::string bytes;
  LONG rc = EnumValue(hKey, dwIndex, true, &name, &type, &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  // The name's size counts UTF-16 units, while the data's size below counts bytes.
  if ((rc = PutNameW(name, lpValueName, lpcchValueName)) != ERROR_SUCCESS) return rc;
  return PutData(type, bytes, true, lpType, lpData, lpcbData);
}

LONG WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                             PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  KeyInfo info;
  LONG rc = QueryInfo(hKey, false, &info);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpClass) {
    // Unlike in the enumeration calls, a class buffer that is too short gets the needed length
    // back, without the terminator. The other outputs are left unset then.
    if ((rc = PutNameA(info.cls, lpClass, lpcchClass)) != ERROR_SUCCESS) {
      *lpcchClass = static_cast<DWORD>(WideToAnsi(info.cls).size());
      return rc;
    }
  } else if (lpcchClass) {
    *lpcchClass = static_cast<DWORD>(WideToAnsi(info.cls).size());
  }
  // Each output is optional; a null pointer leaves that figure out.
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassLen;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = info.securityLen;
  PutFileTime(info.lastWrite, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

}  // extern "C"
