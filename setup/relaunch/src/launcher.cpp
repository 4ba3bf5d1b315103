// The update launcher's run: every update name of the INI chooses one
// section by the system's language, each chosen section checks one system
// file against a minimum version, and when some file is missing or older
// the update programs beside the launcher are started, one after the other.
// The results of all sections merge into one state by priority, which says
// why nothing was needed when nothing was. The INI is outside input: every
// list is bounded, a path that would leave the launcher's folder starts
// nothing, and an unknown folder macro fails the check instead of pointing
// somewhere else.
#include "launcher.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "win/token.h"

namespace relaunch {

namespace {

// The sizes handed to the profile API count the terminating zero, so a value holds at most one
// character less: 4094 for the update list, 258 for a short value.
constexpr DWORD kUpdateSize = 4095;
constexpr DWORD kMinVersionSize = 4096;
constexpr DWORD kShortSize = 259;
constexpr DWORD kPathSize = 4095;
constexpr size_t kItemLimit = 260;
constexpr size_t kMaxUpdates = 64;
constexpr size_t kMaxOsCodes = 8;

// A missing file, section or key and an empty value all read as "", so callers cannot tell them
// apart. A value that is too long is cut, not refused.
std::string ReadIni(const std::string& section, const char* key, DWORD size, const std::string& ini) {
  std::string buffer(size + 1, '\0');
  DWORD n = GetPrivateProfileStringA(section.c_str(), key, "", buffer.data(), size, ini.c_str());
  buffer.resize(n < size ? n : size);
  return buffer;
}

// A key that is present but empty counts as absent, so a section with a bare "ChckFILE=" is passed
// over when Run looks for a language section.
bool HasKey(const std::string& section, const char* key, const std::string& ini) {
  return !ReadIni(section, key, kShortSize, ini).empty();
}

bool EqualNoCase(const std::string& a, const char* b) {
  size_t n = strlen(b);
  // Equal lengths are settled first, which keeps a[i] in range below.
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Non-negative decimal value of a text, saturated (the INI's numbers).
uint32_t Decimal(const std::string& text) {
  // Only leading blanks are skipped and the first other character ends the number: "12abc" gives
  // 12, while "-5" and "" give 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    // Capping after each digit keeps v * 10 + 9 far inside 64 bits however many digits follow;
    // "4294967296" becomes 0xFFFFFFFF instead of wrapping to 0.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

struct Suffixes {
  std::string language, primary;  // "0804", "04"; empty when unknown
};

// Code 2 reads the language from the registry, codes 3, 12 and 13 ask the system, and other codes
// or a failed query leave both texts empty. Run then looks for a section named "name." and
// normally ends at the neutral one.
Suffixes LanguageSuffixes(WORD os) {
  Suffixes s;
  if (os == 2) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char value[64] = {};
      // One byte is held back so that the terminator written below fits; registry strings need not
      // be stored with one.
      DWORD size = sizeof value - 1, type = 0;
      if (RegQueryValueExA(key, "ResourceLocale", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
              ERROR_SUCCESS &&
          type == REG_SZ) {
        value[size < sizeof value ? size : sizeof value - 1] = '\0';
        std::string locale = value;
        // A value shorter than four characters names no language.
        if (locale.size() >= 4) {
          // "00000804" gives the language "0804" and the primary language "04", the same forms the
          // other branch prints.
          s.language = locale.substr(locale.size() - 4);
          s.primary = locale.substr(locale.size() - 2);
        }
      }
      RegCloseKey(key);
    }
  } else if (os == 3 || os == 12 || os == 13) {
    char path[MAX_PATH] = {};
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    // The sizeof counts the terminating zero, 14 in all, so the strcat below cannot run past the
    // buffer.
    if (n != 0 && n + sizeof "\\KERNEL32.DLL" <= MAX_PATH) {
      strcat(path, "\\KERNEL32.DLL");
      if (HMODULE kernel = LoadLibraryA(path)) {
        using UiLanguageFn = LANGID(WINAPI*)();
        // Looked up at run time because older systems do not export it; a static import would keep
        // the launcher from loading there.
        if (auto fn = reinterpret_cast<UiLanguageFn>(GetProcAddress(kernel, "GetSystemDefaultUILanguage"))) {
          LANGID id = fn();
          char text[8];
          snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
          s.language = text;
          // The low ten bits of a language identifier are its primary language: 0x0804 & 0x3FF is
          // 4, printed as "04".
          snprintf(text, sizeof text, "%02X", static_cast<unsigned>(id & 0x3FF));
          s.primary = text;
        }
        FreeLibrary(kernel);
      }
    }
  }
  return s;
}

// The minimum is "major" or "major.minor". Against "6.1", service pack 6.0 is below and 6.1 is
// not. A major of 0 sets no minimum, and a failed version query counts as not below, so neither
// stops the run.
bool ServicePackBelow(const std::string& minimum) {
  size_t dot = minimum.find('.');
  uint32_t major = Decimal(minimum.substr(0, dot));
  uint32_t minor = dot == std::string::npos ? 0 : Decimal(minimum.substr(dot + 1));
  if (major == 0) return false;
  OSVERSIONINFOEXA ex = {};
  ex.dwOSVersionInfoSize = sizeof ex;
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) return false;
  return ex.wServicePackMajor < major || (ex.wServicePackMajor == major && ex.wServicePackMinor < minor);
}

// The order of the questions decides the answer: a system that is not listed needs nothing
// whatever the other keys say, and a missing file is reported before ChckVERSION is read, so it
// needs no version. Data that cannot be read or used gives kStateNoData, which never starts an
// update.
int FileCheck(const std::string& section, WORD os, const std::string& ini) {
  bool listed = false;
  // Empty items are skipped because Decimal reads them as 0, which is also the code of an unknown
  // system.
  for (const std::string& code : SplitList(ReadIni(section, "OS", kShortSize, ini), ',', kMaxOsCodes))
    if (!code.empty() && Decimal(code) == os) listed = true;
  if (!listed) return kCheckCurrent;
  std::string folder;
  std::string raw = ReadIni(section, "ChckPATH", kPathSize, ini);
  if (raw.empty() || !ExpandCheckPath(raw, &folder)) return kStateNoData;
  std::string file = ReadIni(section, "ChckFILE", kShortSize, ini);
  if (file.empty()) return kStateNoData;
  std::string path = folder + "\\" + file;
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return kCheckMissing;
  std::string required = ReadIni(section, "ChckVERSION", kShortSize, ini);
  if (required.empty()) return kStateNoData;
  DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return kStateNoData;
  // The fixed version data points into this block, so the block has to outlive the comparison.
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return kStateNoData;
  const WORD have[4] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                        LOWORD(fixed->dwFileVersionLS)};
  WORD want[4];
  ParseVersion(required, want);
  // The first differing part decides, compared as numbers: 5.1.2600.0 against a required
  // 5.1.2600.1106 is older at the fourth part, while 5.10 is newer than 5.9.
  for (int i = 0; i < 4; ++i)
    if (have[i] != want[i]) return have[i] < want[i] ? kCheckOlder : kCheckCurrent;
  return kCheckCurrent;
}

// The first state of the priority order that occurred.
int Merge(const std::vector<int>& results) {
  // The harmless results rank above the ones that ask for an update: older and current merge to
  // current. kCheckMissing therefore comes out only when every section reported it. Run decides
  // what to start from its own list, not from this state.
  for (int state : {kStateNoData, kStateUnsupported, kCheckCurrent, kCheckOlder, kCheckMissing})
    for (int r : results)
      if (r == state) return state;
  return kStateNone;
}

UINT IconOf(int state) {
  switch (state) {
    case kMsgUpdating:
      return MB_OK | MB_ICONINFORMATION;
    case kStateUnsupported:
    case kStateNotAdmin:
    case kStateCannotStart:
    case kMsgRestartFailed:
      return MB_OK | MB_ICONERROR;
    default:
      return MB_OK | MB_ICONWARNING;
  }
}

}  // namespace

// Quotes may open and close inside an argument: /f:"My Class" becomes /f:My Class. `any` records
// that an argument has begun, so "" yields an empty argument while a run of blanks yields none. A
// backslash has no special meaning, and an unclosed quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> args;
  if (!line) return args;
  std::string current;
  bool inQuotes = false, any = false;
  for (const char* p = line; *p; ++p) {
    if (*p == '"') {
      inQuotes = !inQuotes;
      any = true;
    } else if ((*p == ' ' || *p == '\t') && !inQuotes) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += *p;
      any = true;
    }
  }
  if (any) args.push_back(current);
  return args;
}

Options ParseOptions(const std::vector<std::string>& args, const std::string& quiet, const std::string& window) {
  Options o;
  auto startsWith = [](const std::string& text, const std::string& prefix) {
    // An empty option text would match every argument, so it matches none.
    if (prefix.empty() || text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (tolower(static_cast<unsigned char>(text[i])) != tolower(static_cast<unsigned char>(prefix[i]))) return false;
    return true;
  };
  for (const std::string& a : args) {
    if (a.empty() || (a[0] != '/' && a[0] != '-')) continue;
    std::string rest = a.substr(1);
    // Only the start is compared, so "/quiet" sets quiet too.
    if (startsWith(rest, quiet)) o.quiet = true;
    if (startsWith(rest, window)) {
      o.waitWindow = true;
      // The class name keeps its case and is whatever follows the prefix: "/f:#32770" waits for
      // "#32770". With several such arguments the last one wins.
      o.windowClass = rest.substr(window.size());
    }
  }
  return o;
}

// Versions 4.0, 4.10 and 4.90 of the Windows 9x line give 1, 2 and 3; NT 4.0, 5.0 and 5.1 give 11,
// 12 and 13. The INI uses these numbers in its OS lists and as keys of MinVersion, so they must
// not change.
WORD LauncherOsCode() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return 0;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4) {
    switch (v.dwMinorVersion) {
      case 0:
        return 1;
      case 10:
        return 2;
      case 90:
        return 3;
      default:
        return 0;
    }
  }
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (v.dwMajorVersion == 4) return 11;
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) return 12;
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) return 13;
  }
  return 0;
}

// "a,,b," gives "a", "" and "b": inner empty items keep their place, which matters for version
// parts. Whatever follows the last permitted item is dropped without notice.
std::vector<std::string> SplitList(const std::string& text, char separator, size_t limit) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  while (items.size() < limit) {
    size_t end = text.find(separator, start);
    std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool last = end == std::string::npos;
    if (!(last && item.empty())) items.push_back(item.size() >= kItemLimit ? std::string() : item);
    if (last) break;
    // After a trailing separator this equals the text's length, which find and substr both accept;
    // the next round then sees an empty last item and stops.
    start = end + 1;
  }
  return items;
}

// The output is written only on success. "%%" is a macro with an empty name and fails like any
// other unknown one.
bool ExpandCheckPath(const std::string& text, std::string* out) {
  std::string result;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      result += text[i++];
      continue;
    }
    size_t close = text.find('%', i + 1);
    if (close == std::string::npos) return false;
    std::string name = text.substr(i + 1, close - i - 1);
    char folder[MAX_PATH] = {};
    UINT n = 0;
    if (EqualNoCase(name, "WINDIR")) {
      n = GetWindowsDirectoryA(folder, MAX_PATH);
    } else if (EqualNoCase(name, "WINSYSDIR")) {
      n = GetSystemDirectoryA(folder, MAX_PATH);
    } else {
      return false;
    }
    // A result of MAX_PATH or more is the size the call would have needed, not a length written to
    // the buffer.
    if (n == 0 || n >= MAX_PATH) return false;
    // A folder that is a drive root ends in "\"; trimming it keeps "%WINDIR%\x" from getting two
    // separators.
    std::string f(folder, n);
    while (!f.empty() && f.back() == '\\') f.pop_back();
    result += f;
    i = close + 1;
    if (result.size() >= kPathSize) return false;
  }
  if (result.size() >= kPathSize) return false;
  *out = result;
  return true;
}

// "5.1" becomes 5, 1, 0, 0 and a fifth part is ignored. Each part is capped, so 70000 turns into
// 65535 rather than wrapping to 4464 and passing as an older version.
void ParseVersion(const std::string& text, WORD parts[4]) {
  std::vector<std::string> items = SplitList(text, '.', 4);
  for (size_t i = 0; i < 4; ++i) {
    uint32_t v = i < items.size() ? Decimal(items[i]) : 0;
    parts[i] = static_cast<WORD>(v > 0xFFFF ? 0xFFFF : v);
  }
}

bool IsRelativeBelow(const std::string& path) {
  // "/" is refused because Windows also takes it as a separator, while the loop below cuts only at
  // "\"; "..\" written as "../" would otherwise go unnoticed.
  if (path.empty() || path[0] == '\\' || path.find(':') != std::string::npos || path.find('/') != std::string::npos)
    return false;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Any ".." fails, even in "a\..\b.exe", which would stay below the folder. Doubled and
    // trailing separators fail as empty parts.
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Everything up to the update notice only reads, asks or waits; programs start only after all
// sections are chosen and checked, the access test has passed and the window is gone. An early end
// therefore leaves the system as it was.
int Run(const Options& options, const std::string& folder, const std::string& iniPath, Host& host) {
  const bool quiet = options.quiet;
  // Every early end returns the same exit code, and only the message tells the reasons apart; a
  // quiet run shows none.
  auto end = [&](int state, const std::string& arg) {
    if (!quiet && state != kStateNoUpdates) host.Message(static_cast<UINT>(state), IconOf(state), arg);
    return kExitFailed;
  };
  if (iniPath.empty() || GetFileAttributesA(iniPath.c_str()) == INVALID_FILE_ATTRIBUTES)
    return end(kStateNotFound, folder);

  const WORD os = LauncherOsCode();
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version) && version.dwMajorVersion == 5) {
    // The key is the launcher's own OS code, for example "13", not the Windows version number.
    std::string minimum = ReadIni("MinVersion", std::to_string(os).c_str(), kMinVersionSize, iniPath);
    if (!minimum.empty() && ServicePackBelow(minimum)) return end(kStateServicePack, minimum);
  }

  std::vector<std::string> names = SplitList(ReadIni("relaunch", "UPDATE", kUpdateSize, iniPath), ',', kMaxUpdates);
  if (names.empty()) return end(kStateNoUpdates, folder);

  std::vector<std::string> sections;
  for (const std::string& name : names) {
    // These two systems are refused only once the INI names an update; an empty list has already
    // ended the run without a message.
    if (os == 1 || os == 11) return end(kStateUnsupported, folder);
    Suffixes s = LanguageSuffixes(os);
    // For an update "U" on a system with language 0804 the order is "U.0804", "U.04", then plain
    // "U".
    std::string byLanguage = name + "." + s.language, byPrimary = name + "." + s.primary;
    if (HasKey(byLanguage, "ChckFILE", iniPath)) {
      sections.push_back(byLanguage);
    } else if (HasKey(byPrimary, "ChckFILE", iniPath)) {
      sections.push_back(byPrimary);
    } else {
      // Neutral decides whether the plain section may stand in: 0 or less ends the run, 1 demands
      // a ChckFILE there, and anything else, also the default 2, takes it unchecked and leaves a
      // gap for FileCheck to find.
      int policy = static_cast<int>(GetPrivateProfileIntA(name.c_str(), "Neutral", 2, iniPath.c_str()));
      if (policy <= 0) return end(kStateLanguage, folder);
      if (policy == 1 && !HasKey(name, "ChckFILE", iniPath)) return end(kStateNotFound, folder);
      sections.push_back(name);
    }
  }

  std::vector<int> results;
  std::vector<std::string> needed;
  for (const std::string& section : sections) {
    int r = FileCheck(section, os, iniPath);
    results.push_back(r);
    if (r == kCheckMissing || r == kCheckOlder) needed.push_back(section);
  }
  const int state = Merge(results);

  HKEY system = nullptr;
  // Nothing is read or written through this key; opening it with full access is the test for
  // administrator rights. It is made even when no update turns out to be needed.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_ALL_ACCESS, &system) != ERROR_SUCCESS)
    return end(kStateNotAdmin, folder);
  RegCloseKey(system);

  int count = static_cast<int>(GetPrivateProfileIntA("relaunch", "ISCount", 20, iniPath.c_str()));
  int interval = static_cast<int>(GetPrivateProfileIntA("relaunch", "ISTime", 500, iniPath.c_str()));
  bool windowSeen = false;
  if (options.waitWindow && host.WindowExists(options.windowClass)) {
    windowSeen = true;
    // ISCount + 1 polls, counted wide so that the largest count cannot wrap.
    const int64_t polls = static_cast<int64_t>(count < 0 ? 0 : count) + 1;
    bool gone = false;
    // Each round waits before it looks. With the defaults, 21 rounds of 500 ms allow the window
    // about 10.5 seconds.
    for (int64_t i = 0; i < polls && !gone; ++i) {
      host.Wait(static_cast<DWORD>(interval < 0 ? 0 : interval));
      gone = !host.WindowExists(options.windowClass);
    }
    if (!gone) return end(kStateWindowStays, folder);
  }

  // With nothing to start, only unusable data is reported; files that are current end the run
  // silently, still with kExitFailed.
  if (needed.empty()) {
    if (state == kStateNoData) return end(kStateNoData, folder);
    return kExitFailed;
  }
  // The notice is left out when all checked files were missing and the run has just waited for the
  // window to close.
  if (!quiet && !(state == kCheckMissing && windowSeen)) host.Message(kMsgUpdating, IconOf(kMsgUpdating), folder);

  // An unacceptable path stops all later starts, but the loop goes on, so later paths are still
  // judged. A program that is absent or does not start does not hold back the ones after it.
  bool failed = false, stopStarting = false;
  int last = 0;
  for (const std::string& section : needed) {
    std::string file = ReadIni(section, "UpDtFILE", kPathSize, iniPath);
    int result = 0;
    if (file.empty() || !IsRelativeBelow(file)) {
      result = kStateProgramMissing;
      stopStarting = true;
    } else if (stopStarting) {
      continue;
    } else {
      std::string program = folder + "\\" + file;
      if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        result = kStateProgramMissing;
      } else {
        // The quotes keep a folder with blanks from being split, and the program's own path always
        // comes first in its command line.
        std::string line = "\"" + program + "\"";
        std::string arguments = ReadIni(section, "UpDtCMD", kShortSize, iniPath);
        if (!arguments.empty()) line += " " + arguments;
        // Only a failed start counts as an error here; the host reports no exit code of the update
        // program.
        result = host.Run(program, line) ? 0 : kStateCannotStart;
      }
    }
    if (result != 0) {
      failed = true;
      // Later failures overwrite earlier ones, so a single message at the end names the last.
      last = result;
    }
  }

  if (failed) {
    if (!quiet && (last == kStateProgramMissing || last == kStateCannotStart))
      host.Message(static_cast<UINT>(last), IconOf(last), folder);
    return kExitFailed;
  }
  // A quiet run asks nothing and restarts nothing; it hands the need for a restart to its caller
  // as exit code 100.
  if (quiet) return kExitRestart;
  if (host.Message(kMsgRestartQuestion, MB_YESNO | MB_ICONQUESTION, folder) == IDYES) {
    if (!host.Restart(os == 11 || os == 12 || os == 13))
      host.Message(kMsgRestartFailed, IconOf(kMsgRestartFailed), folder);
  } else {
    host.Message(kMsgRestartByHand, IconOf(kMsgRestartByHand), folder);
  }
  // Reached whether the user agreed, declined or the restart was refused: the updates themselves
  // were started.
  return kExitDone;
}

}  // namespace relaunch
