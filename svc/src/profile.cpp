// Settings: registry keys under a base path that orvik4.ini can move, one
// section in orvik4.ini itself, and the local zylocal.ini file.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zysrvc.h"

namespace {

// Reads, writes, deletes and tests settings named by a section and a key. TakeName checks and cuts
// both names, then SectionFlags picks the store: orvik4.ini, or a registry branch where each
// setting is a key of its own with its text in the unnamed value. The integer calls wrap the
// string calls and convert at the edges. Two further reads use zylocal.ini, whose folder is itself
// looked up as a setting. The base path is read again for each registry access, so a changed
// orvik4.ini takes effect without a restart.
constexpr char kIniFile[] = "orvik4.ini";
constexpr char kDefaultBase[] = "Vorel\\Tessaline4";
constexpr char kDefaultRoot[] = "\\orvik4";
constexpr char kLocalIni[] = "\\zylocal.ini";
constexpr size_t kNameMax = 255;
constexpr DWORD kValueMax = 512;
constexpr DWORD kValueLimit = 1u << 20;  // a larger setting is not read at all

// Compared as a whole value, not tested as a bit. 0x201 also contains the kMachineWide bit, so
// this test has to come before Hive and BranchKey are used.
constexpr WORD kIniStore = 0x201;
constexpr WORD kMachineWide = 0x200;
constexpr WORD kServerBranch = 0x20;
constexpr WORD kUnknownSection = 0x240;

struct SectionRow {
  const char* name;
  WORD flags;
};

// Matched up to the first slash and without regard to case, so "debug log/Scan" finds the "Debug
// Log/%s" row; the %s is not expanded here.
constexpr SectionRow kSections[] = {
    {"Common", 0x240},
    {"Window Placement/%s", 0x110},
    {"setup", 0x220},
    {"Monitor Position", 0x110},
    {"Tessaline Network Services", 0x220},
    {"Storage Manager", 0x220},
    {"SERVER-SERVICE", 0x220},
    {"Device", 0x240},
    {"Timeouts", 0x240},
    {"Debug Log/%s", 0x240},
    {"RJ-TOV", 0x220},
    {"Object API", 0x220},
    {"Request Processing Subsystem", 0x220},
    {"Session", 0x240},
    {"Public", 0x201},
    {"Missing Section", 0x240},
};

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string BeforeSlash(const std::string& s) { return s.substr(0, s.find('/')); }

// A section or key name as the services use it: cut to 255 characters. A
// name that is empty, holds a backslash or is "." or ".." would name another
// key than its own and is refused.
bool TakeName(LPCSTR in, std::string* out) {
  if (!in) return false;
  out->assign(in, strnlen(in, kNameMax));
  return !out->empty() && out->find('\\') == std::string::npos && *out != "." && *out != "..";
}

// The registry base below "Software\" from orvik4.ini. A value that is empty
// or has an empty, "." or ".." component falls back to the default.
std::string BasePath() {
  char buf[256] = {};
  GetPrivateProfileStringA("Registry", "Base_Path", kDefaultBase, buf, sizeof(buf), kIniFile);
  std::string base(buf, strnlen(buf, sizeof(buf)));
  bool ok = !base.empty();
  // The <= gives a trailing backslash one more round: for "A\" start becomes 2, equal to the size,
  // so the component is empty and the default is taken.
  for (size_t start = 0; ok && start <= base.size();) {
    size_t end = base.find('\\', start);
    if (end == std::string::npos) end = base.size();
    std::string part = base.substr(start, end - start);
    ok = !part.empty() && part != "." && part != "..";
    start = end + 1;
  }
  return ok ? base : kDefaultBase;
}

WORD WriteSetting(const std::string& section, const std::string& key, LPCSTR value);

// Flags of a section; an unknown one is recorded under "Missing Section".
WORD SectionFlags(const std::string& section) {
  const std::string head = BeforeSlash(section);
  for (const SectionRow& row : kSections)
    if (EqualNoCase(head, BeforeSlash(row.name))) return row.flags;
  // WriteSetting calls back into this function, and the recursion ends only because "Missing
  // Section" has its own row in kSections. The write also means that merely reading or testing an
  // unknown section can change the registry. A failed write is ignored.
  WriteSetting("Missing Section", section, "1");
  return kUnknownSection;
}

HKEY Hive(WORD flags) { return (flags & kMachineWide) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// With the default base, 0x220 gives Software\Vorel\Tessaline4\Server; 0x240 and 0x110 lack the
// 0x20 bit and give the Shared branch. Hive puts 0x110 under the current user, the other two under
// the machine.
std::string BranchKey(WORD flags) {
  return "Software\\" + BasePath() + ((flags & kServerBranch) ? "\\Server" : "\\Shared");
}

// Closes a registry key at the end of a scope.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

WORD CopyOut(LPSTR buffer, WORD length, const char* text) {
  // length must be at least 1, as 0 would wrap to a huge limit; the exported readers return early
  // on 0. Length 4 turns "hello" into "hel" and returns 3.
  size_t n = strnlen(text, length - 1u);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

WORD ReadSetting(const std::string& section, const std::string& key, LPSTR buffer, WORD length, const char* def) {
  const WORD flags = SectionFlags(section);
  if (flags == kIniStore) {
    GetPrivateProfileStringA(section.c_str(), key.c_str(), def, buffer, length, kIniFile);
    buffer[length - 1] = '\0';
    return static_cast<WORD>(strnlen(buffer, length));
  }
  Key branch, sec, k;
  // Each level is opened relative to the one above, and || stops at the first failure, so a
  // missing branch, section or setting gives the default.
  if (RegOpenKeyExA(Hive(flags), BranchKey(flags).c_str(), 0, KEY_READ, &branch.h) != ERROR_SUCCESS ||
      RegOpenKeyExA(branch.h, section.c_str(), 0, KEY_READ, &sec.h) != ERROR_SUCCESS ||
      RegOpenKeyExA(sec.h, key.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS)
    return CopyOut(buffer, length, def);
  // At most the first 512 bytes of the setting are used.
  DWORD type = 0, size = 0;
  // This call asks only for type and size, so the limit is checked before memory is allocated.
  // REG_EXPAND_SZ text is returned with its variables unexpanded.
  if (RegQueryValueExA(k.h, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kValueLimit)
    return CopyOut(buffer, length, def);
  // One extra zero byte, because a registry string need not be stored with a terminator.
  std::vector<char> value(size + 1, '\0');
  if (RegQueryValueExA(k.h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
    return CopyOut(buffer, length, def);
  // For 700 stored bytes index 512 is cleared and at most 512 characters remain; for 6 bytes index
  // 6 is the extra byte.
  value[std::min<DWORD>(size, kValueMax)] = '\0';
  return CopyOut(buffer, length, value.data());
}

WORD WriteSetting(const std::string& section, const std::string& key, LPCSTR value) {
  const WORD flags = SectionFlags(section);
  if (flags == kIniStore)
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value, kIniFile) ? ZYSRVC_OK : ZYSRVC_ERR_WAIT;
  Key branch, sec, k;
  DWORD disp = 0;
  if (RegCreateKeyExA(Hive(flags), BranchKey(flags).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &branch.h, &disp) != ERROR_SUCCESS ||
      RegCreateKeyExA(branch.h, section.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sec.h,
                      &disp) != ERROR_SUCCESS)
    return ZYSRVC_ERR_WAIT;
  // A null value deletes the setting's key. RegDeleteKeyA fails when the key is absent or has
  // subkeys, and that is reported as ZYSRVC_ERR_WAIT.
  if (!value) return RegDeleteKeyA(sec.h, key.c_str()) == ERROR_SUCCESS ? ZYSRVC_OK : ZYSRVC_ERR_WAIT;
  if (RegCreateKeyExA(sec.h, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k.h, &disp) !=
      ERROR_SUCCESS)
    return ZYSRVC_ERR_WAIT;
  const size_t len = std::strlen(value);
  if (len >= 0xFFFFFFFFu) return ZYSRVC_ERR_WAIT;
  return RegSetValueExA(k.h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(len + 1)) ==
                 ERROR_SUCCESS
             ? ZYSRVC_OK
             : ZYSRVC_ERR_WAIT;
}

// Leading decimal digits of text; 0 when there are none.
DWORD LeadingNumber(const char* text) {
  DWORD v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    DWORD d = static_cast<DWORD>(*text - '0');
    // Saturates instead of wrapping: with v at 429496729 a next digit 5 gives 4294967295, while 6
    // lowers the limit to 429496728 and the result stays at 0xFFFFFFFF.
    v = v > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : v * 10 + d;
  }
  return v;
}

// Host-independent path of zylocal.ini: "Root Directory" + "\zylocal.ini",
// or the default folder's file when that would not fit a path.
std::string LocalIniPath() {
  char root[MAX_PATH] = {};
  WORD n = ZySrvcReadProfileStr("Common", "Root Directory", root, sizeof(root), kDefaultRoot);
  // sizeof counts the terminator and is 13 here: a root of 247 characters makes 260 and is
  // accepted, 248 falls back.
  if (n + sizeof(kLocalIni) > MAX_PATH) return std::string(kDefaultRoot) + kLocalIni;
  return std::string(root, n) + kLocalIni;
}

}  // namespace

TL_EXPORT WORD WINAPI ZySrvcReadProfileStr(LPCSTR section, LPCSTR key, LPSTR buffer, WORD length, LPCSTR def) {
  if (!buffer || length == 0) return 0;
  if (!def) def = "";
  std::string s, k;
  if (!TakeName(section, &s) || !TakeName(key, &k)) return CopyOut(buffer, length, def);
  return ReadSetting(s, k, buffer, length, def);
}

TL_EXPORT WORD WINAPI ZySrvcWrtProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
  std::string s, k;
  if (!TakeName(section, &s) || !TakeName(key, &k)) return ZYSRVC_ERR_WAIT;
  return WriteSetting(s, k, value);
}

TL_EXPORT DWORD WINAPI ZySrvcReadProfileInt(LPCSTR section, LPCSTR key, WORD def) {
  char defText[11], buf[256];
  // The default travels as text and replaces only a setting that cannot be read; a stored "abc"
  // gives 0, not def. Eleven bytes hold ten digits and the terminator.
  ZySrvcInt2Str(def, defText);
  ZySrvcReadProfileStr(section, key, buf, sizeof(buf), defText);
  return LeadingNumber(buf);
}

TL_EXPORT WORD WINAPI ZySrvcWrtProfileInt(LPCSTR section, LPCSTR key, WORD value) {
  char text[11];
  ZySrvcInt2Str(value, text);
  return ZySrvcWrtProfileString(section, key, text);
}

TL_EXPORT WORD WINAPI ZySrvcDeleteProfileKey(LPCSTR section, LPCSTR key) {
  return ZySrvcWrtProfileString(section, key, nullptr);
}

TL_EXPORT WORD WINAPI ZySrvcProfileKeyExist(LPCSTR section, LPCSTR key) {
  std::string s, k;
  if (!TakeName(section, &s) || (key && !TakeName(key, &k))) return 0;
  const WORD flags = SectionFlags(s);
  if (flags == kIniStore) {
    std::vector<char> buf(kValueMax + 2);
    if (!key) {
      // Without a key: the section exists when it lists a key.
      GetPrivateProfileStringA(s.c_str(), nullptr, "", buf.data(), static_cast<DWORD>(buf.size()), kIniFile);
      return buf[0] != '\0' ? 1 : 0;
    }
    GetPrivateProfileStringA(s.c_str(), k.c_str(), "-1", buf.data(), static_cast<DWORD>(buf.size()), kIniFile);
    return std::strcmp(buf.data(), "-1") != 0 ? 1 : 0;
  }
  // The key is only opened, so this creates nothing, and a key without readable text still counts
  // as existing. A null key tests the section itself.
  std::string path = BranchKey(flags) + "\\" + s;
  if (key) path += "\\" + k;
  Key h;
  return RegOpenKeyExA(Hive(flags), path.c_str(), 0, KEY_READ, &h.h) == ERROR_SUCCESS ? 1 : 0;
}

TL_EXPORT DWORD WINAPI ZySrvcGetRegBasePath(LPSTR buffer) {
  if (!buffer) return 0;
  std::string base = BasePath();
  // No length is passed, so the caller's buffer must have room for 256 bytes.
  std::memcpy(buffer, base.c_str(), base.size() + 1);  // at most 255 characters
  return static_cast<DWORD>(base.size());
}

TL_EXPORT DWORD WINAPI ZySrvcReadLocalProfileString(LPCSTR section, LPCSTR key, LPSTR buffer, WORD length, LPCSTR def) {
  if (!buffer || length == 0) return 0;
  if (!def) def = "";
  std::string s, k;
  if (!TakeName(section, &s) || !TakeName(key, &k)) return CopyOut(buffer, length, def);
  GetPrivateProfileStringA(s.c_str(), k.c_str(), def, buffer, length, LocalIniPath().c_str());
  buffer[length - 1] = '\0';
  return static_cast<DWORD>(strnlen(buffer, length));
}

TL_EXPORT DWORD WINAPI ZySrvcReadLocalProfileInt(LPCSTR section, LPCSTR key, WORD def) {
  char defText[11], buf[256];
  ZySrvcInt2Str(def, defText);
  ZySrvcReadLocalProfileString(section, key, buf, sizeof(buf), defText);
  return LeadingNumber(buf);
}
