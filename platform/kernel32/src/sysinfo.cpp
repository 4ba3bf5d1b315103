// System identity of the machine root.
//
// The identity lives in <root>/.tessaline/system.ini, written by mkroot (or a
// test) and read here with a small parser of its own:
//
//   [System]
//   Version=xpsp2        ; 95 95osr2 98 98se me nt351 nt4 2000 2000sp0..4 xp xpsp1..3 2003 vista 7
//   ServicePack=2        ; optional: overrides the version's service pack
//   CodePage=936         ; ANSI code page: 936 or 1250..1258
//   OEMCodePage=936
//   Locale=0x0804        ; system and user locale
//   Administrator=1
//   ComputerName=TESSALINE
//
// A missing file means the defaults of tl::Identity (XP SP2, 936, 0x0804,
// administrator). The file is re-read when it changes, so a test may switch
// the version inside one process; a child process of the same root sees the
// same file. Checking the file on every query cost a stat per code page
// conversion (about ten thousand in one uninstall), so a query checks it only
// when the root's settings count has moved or a real millisecond has passed:
// every writer of the file through the layer (WriteIdentityFile, mkroot, the
// tests' root writer) raises that count in the root's shared state after its
// write, so any process sees such a change at its next query, and a change
// by a plain host write is seen within a millisecond.
#include "internal/sysinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/clock.h"
#include "internal/kobjects.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "win/errors.h"
#include "win/sysinfo.h"

namespace tl {
namespace {

// Folds ASCII letters only, so the result does not depend on the host's locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// One version name and the answers that go with it. Platform 1 is the 9x family and 2 is NT; sp
// repeats as a number the service pack that csd spells out, so the two must agree.
struct VersionRow {
  const char* name;
  DWORD major, minor, build, platform;
  const char* csd;
  WORD sp;
  BYTE productType;
  WORD suite;
};

// 9x builds carry the version in their high word, as those systems report it.
const VersionRow kVersions[] = {
    {"95", 4, 0, 0x040003B6, 1, "", 0, 0, 0},
    {"95osr2", 4, 0, 0x04000457, 1, " B ", 0, 0, 0},
    {"98", 4, 10, 0x040A07CE, 1, " ", 0, 0, 0},
    {"98se", 4, 10, 0x040A08AE, 1, " A ", 0, 0, 0},
    {"me", 4, 90, 0x045A0BB8, 1, " ", 0, 0, 0},
    {"nt351", 3, 51, 1057, 2, "Service Pack 5", 5, 1, 0},
    {"nt4", 4, 0, 1381, 2, "Service Pack 6", 6, 1, 0},
    {"2000", 5, 0, 2195, 2, "Service Pack 4", 4, 1, 0},
    {"xp", 5, 1, 2600, 2, "", 0, 1, 0x0100},
    {"2003", 5, 2, 3790, 2, "Service Pack 2", 2, 3, 0},
    {"vista", 6, 0, 6002, 2, "Service Pack 2", 2, 1, 0x0100},
    {"7", 6, 1, 7601, 2, "Service Pack 1", 1, 1, 0x0100},
};

// Sets number and text together; pack 0 clears the text, which is how a plain release looks.
void SetServicePack(Identity* id, WORD sp) {
  id->spMajor = sp;
  id->spMinor = 0;
  id->csd = sp ? "Service Pack " + std::to_string(sp) : std::string();
}

// Base 0 takes the prefix into account: "936" is decimal, "0x0804" is hex and gives 2052, and a
// leading 0 means octal. The whole text must be a number, and *out is left alone on failure.
bool ParseNumber(const std::string& s, unsigned long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(s.c_str(), &end, 0);
  // strtoul accepts a minus sign and wraps the value around, so a leading '-' is refused here.
  if (errno || *end || s[0] == '-') return false;
  *out = v;
  return true;
}

bool SupportedAnsiPage(unsigned long cp) { return cp == 936 || (cp >= 1250 && cp <= 1258); }

bool ValidComputerName(const std::string& s) {
  if (s.empty() || s.size() > MAX_COMPUTERNAME_LENGTH) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// What is compared to tell whether the settings file changed. A file replaced by rename shows a
// new inode, one written in place a new size or time, and a missing file has a stamp of its own,
// so its coming and going count as changes too.
struct FileStamp {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return s;
}

// The process's cached identity; mu guards every field. The identities are const and held by
// shared pointer, so a caller keeps a consistent one while another thread puts a newer one in its
// place. When override is set it wins over the file.
struct IdentityState {
  std::mutex mu;
  bool loaded = false;
  FileStamp stamp;
  uint64_t generation = 0;  // the settings count when the stamp was taken
  uint64_t checkedAt = 0;   // RealNowNs of that check
  std::shared_ptr<const Identity> fromFile;
  std::shared_ptr<const Identity> override;
};

IdentityState& State() {
  static IdentityState* s = new IdentityState;  // outlives other statics
  return *s;
}

// How long a checked stamp of the settings file is trusted without a look
// at the file, for writers that do not raise the settings count.
constexpr uint64_t kStampTrustNs = 1000000;

// Lies in memory that several processes map, so its layout is an agreement between them.
struct SharedSettings {
  std::atomic<uint64_t> generation;
};
// An atomic with a hidden lock would keep that lock in each process's own memory and could not
// order access between processes.
static_assert(std::atomic<uint64_t>::is_always_lock_free);

constexpr uint32_t kSettingsMagic = 0x53455454u;  // "SETT"

// The mapping is made once, at the first call, and its result is kept even when it is null.
// Without it CurrentIdentity stats the file on each query that has no override.
std::atomic<uint64_t>* SettingsCount() {
  static auto* shared =
      static_cast<SharedSettings*>(MapSharedState("settings.tbl", sizeof(SharedSettings), kSettingsMagic, nullptr));
  return shared ? &shared->generation : nullptr;
}

}  // namespace

// Written out by hand: a new row in kVersions does not appear here by itself.
const char* VersionNames() { return "95 95osr2 98 98se me nt351 nt4 2000 2000sp0..4 xp xpsp1..3 2003 vista 7"; }

// Fills the version fields of *id from the matching row, ignoring case and outer spaces, then lets
// a pack in the name replace the row's own. "XPSP2" becomes base "xp" with pack 2; "2000sp0"
// clears the Service Pack 4 of the "2000" row. On false *id is unchanged.
bool ApplyVersionName(const std::string& nameIn, Identity* id) {
  std::string name = Lower(Trim(nameIn));
  std::string base = name;
  int sp = -1;
  // "<NT version>sp<n>" picks a service pack of that version.
  if (size_t p = name.rfind("sp"); p != std::string::npos && p > 0 && p + 2 < name.size() && name.size() - p <= 3) {
    // The length test above leaves room for exactly one character after "sp", so "xpsp10" is not
    // split and matches no row.
    unsigned long n;
    if (ParseNumber(name.substr(p + 2), &n) && n <= 9) {
      base = name.substr(0, p);
      sp = static_cast<int>(n);
    }
  }
  for (const VersionRow& r : kVersions) {
    if (base != r.name) continue;
    // The 9x versions take no pack number: "98sp1" is refused as a whole, before any field is
    // written.
    if (sp >= 0 && r.platform != 2) return false;
    id->version = name;
    id->major = r.major;
    id->minor = r.minor;
    id->build = r.build;
    id->platformId = r.platform;
    id->csd = r.csd;
    id->spMajor = r.sp;
    id->spMinor = 0;
    id->productType = r.productType;
    id->suiteMask = r.suite;
    // Must follow the row's values, which would otherwise overwrite the pack asked for.
    if (sp >= 0) SetServicePack(id, static_cast<WORD>(sp));
    return true;
  }
  return false;
}

// Starts from the defaults of Identity and lets each valid line replace its field; a number or
// name that fails its check leaves the field as it was, and a repeated key counts by its last
// valid line. Version and ServicePack are only collected in the loop and applied after it, so
// their order in the file does not matter.
Identity ParseIdentity(const std::string& text) {
  Identity id;
  std::string version, servicePack;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    // Cuts a trailing comment: "xpsp2   ; note" gives "xpsp2". A value can therefore not contain a
    // semicolon itself.
    if (size_t sc = value.find(';'); sc != std::string::npos) value = Trim(value.substr(0, sc));
    unsigned long n;
    if (key == "version") {
      version = value;
    } else if (key == "servicepack") {
      servicePack = value;
    } else if (key == "codepage") {
      if (ParseNumber(value, &n) && SupportedAnsiPage(n)) id.acp = static_cast<UINT>(n);
    } else if (key == "oemcodepage") {
      // The OEM page may also be 437 or 850, which are not accepted as ANSI pages.
      if (ParseNumber(value, &n) && (SupportedAnsiPage(n) || n == 437 || n == 850)) id.oemcp = static_cast<UINT>(n);
    } else if (key == "locale") {
      // The value need not have a row in kLocales; with one that has none, GetLocaleInfoA fails
      // for the default locale.
      if (ParseNumber(value, &n) && n > 0 && n <= 0xFFFF) id.lcid = static_cast<LCID>(n);
    } else if (key == "administrator") {
      std::string v = Lower(value);
      // Everything but these three words means yes, an empty value included.
      id.admin = !(v == "0" || v == "no" || v == "false");
    } else if (key == "computername") {
      if (ValidComputerName(value)) id.computerName = value;
    } else if (key == "clock") {
      // Text that is no calendar time gives -1, and FormatIdentity then writes no clock lines.
      id.clockStart = ParseCalendarTime(value);
    } else if (key == "clocksetat" || key == "clocksetmono") {
      char* end = nullptr;
      errno = 0;
      long long v = strtoll(value.c_str(), &end, 10);
      // The whole value must be a number that is not negative. An empty one needs its own test,
      // since strtoll stops at once on the terminator and reports no error.
      if (errno == 0 && end && *end == '\0' && !value.empty() && v >= 0)
        (key == "clocksetat" ? id.clockSetAt : id.clockSetMono) = v;
    }
  }
  // The version comes first because its row sets a pack too. With Version=xpsp2 and ServicePack=3
  // the row gives none, the name gives 2, and the setting below makes it 3.
  if (!version.empty()) {
    Identity v = id;
    if (ApplyVersionName(version, &v)) id = v;
  }
  unsigned long sp;
  // On a 9x version the setting is ignored, so the row's text, such as " A " of 98se, stays.
  if (!servicePack.empty() && id.platformId == VER_PLATFORM_WIN32_NT && ParseNumber(servicePack, &sp) && sp <= 9)
    SetServicePack(&id, static_cast<WORD>(sp));
  // The name is kept in capitals however the file spells it.
  for (char& c : id.computerName)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return id;
}

// Writes the identity in the form ParseIdentity reads. An NT version gets its pack on a line of
// its own even when the name has one, as a row's default pack is not visible in the name: "2000"
// is written with ServicePack=4.
std::string FormatIdentity(const Identity& id) {
  char locale[16];
  snprintf(locale, sizeof locale, "0x%04X", static_cast<unsigned>(id.lcid));
  std::string s = "; System identity of this machine root, read by the platform layer.\n[System]\n";
  s += "Version=" + id.version + "\n";
  if (id.platformId == VER_PLATFORM_WIN32_NT) s += "ServicePack=" + std::to_string(id.spMajor) + "\n";
  s += "CodePage=" + std::to_string(id.acp) + "\n";
  s += "OEMCodePage=" + std::to_string(id.oemcp) + "\n";
  s += std::string("Locale=") + locale + "\n";
  s += std::string("Administrator=") + (id.admin ? "1" : "0") + "\n";
  s += "ComputerName=" + id.computerName + "\n";
  // A negative start means that no clock is set. The time is written in UTC, which is how
  // ParseCalendarTime reads it back.
  if (id.clockStart >= 0) {
    time_t t = static_cast<time_t>(id.clockStart);
    struct tm c;
    char text[32];
    if (gmtime_r(&t, &c) && strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &c)) {
      s += std::string("Clock=") + text + "\n";
      s += "ClockSetAt=" + std::to_string(id.clockSetAt) + "\n";
      if (id.clockSetMono >= 0) s += "ClockSetMono=" + std::to_string(id.clockSetMono) + "\n";
    }
  }
  return s;
}

std::string IdentityFilePath() { return StateDir() + "/system.ini"; }

namespace {

// The keys ParseIdentity understands, in lower case. A key added there must be added here as well:
// otherwise WriteIdentityFile keeps the old line behind the new one, and on reading the later line
// wins.
bool IsIdentityKey(const std::string& lowerKey) {
  static const char* const kKeys[] = {"version",       "servicepack",  "codepage", "oemcodepage", "locale",
                                      "administrator", "computername", "clock",    "clocksetat",  "clocksetmono"};
  for (const char* k : kKeys)
    if (lowerKey == k) return true;
  return false;
}

// What a settings text holds besides the identity (other layers' settings
// such as the GUID seed, and sections of their own), to be written back
// after it: the unknown keys of [System] first, then the other sections.
std::string OtherSettings(const std::string& text) {
  // Lines ahead of the first header are treated as part of [System].
  std::string system, others, section = "system";
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t e = line.find(']');
      section = Lower(Trim(line.substr(1, e == std::string::npos ? std::string::npos : e - 1)));
      // The [System] header is not copied, since FormatIdentity writes one. Other headers are kept
      // along with their lines.
      if (section != "system") others += line + "\n";
      continue;
    }
    if (section != "system") {
      others += line + "\n";
      continue;
    }
    size_t eq = line.find('=');
    // Identity keys are dropped here because the new text has them already. Comments, blank lines
    // and [System] lines without '=' are not carried over either.
    if (eq != std::string::npos && !IsIdentityKey(Lower(Trim(line.substr(0, eq))))) system += line + "\n";
  }
  // The system keys must come first: they are appended to text that is still inside [System], and
  // after another header they would belong to that section.
  return system + others;
}

}  // namespace

// Replaces the file in one step: the new text goes to a temporary file beside it, which is then
// renamed over it, so a reader finds either the old text or the new one, not half of each. The
// process id in the name keeps two writing processes off each other's temporary file.
bool WriteIdentityFile(const Identity& id) {
  std::string path = IdentityFilePath();
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  std::string kept;
  {
    // The settings to keep are read before the replacement; with no file yet there are none. Only
    // the first 64 KiB count, as in CurrentIdentity.
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::stringstream ss;
      ss << old.rdbuf();
      kept = OtherSettings(ss.str().substr(0, 64 * 1024));
    }
  }
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << FormatIdentity(id) << kept;
    // Brings a failed write to light while the old file is still in place. The block then closes
    // the stream ahead of the rename.
    if (!f.flush()) return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // Has to follow the rename. Raised earlier, the count could lead a process to check the old
  // file, store the new count with it and go on using the old text for up to a millisecond.
  NoteSettingsChanged();
  return true;
}

// Makes this process read the file again even if its stamp looks the same, then tells the other
// processes through the shared count. Without the shared count only the first part happens. An
// override stays in force.
void NoteSettingsChanged() {
  {
    IdentityState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    s.loaded = false;
  }
  if (std::atomic<uint64_t>* count = SettingsCount()) count->fetch_add(1, std::memory_order_acq_rel);
}

// Equal counts from two calls mean that no writer announced a change in between. Returns false and
// leaves *count alone when the shared state could not be mapped.
bool SettingsChangeCount(uint64_t* count) {
  std::atomic<uint64_t>* c = SettingsCount();
  if (!c) return false;
  *count = c->load(std::memory_order_acquire);
  return true;
}

// Tries the cheapest answer first: the override, then the cached identity on count and age alone,
// then a stat, and only on a new stamp a read of the file. The result is a snapshot that does not
// change under the caller; a later call may return a different one.
std::shared_ptr<const Identity> CurrentIdentity() {
  IdentityState& s = State();
  std::atomic<uint64_t>* count = SettingsCount();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.override) return s.override;
  // The count is read before the file is looked at: a writer raises it after
  // its write, so a write this look misses moves the count for the next one.
  const uint64_t generation = count ? count->load(std::memory_order_acquire) : 0;
  const uint64_t now = RealNowNs();
  // Needs the shared count: without it a change announced by another process would go unseen until
  // the time ran out, so then the file is looked at instead.
  if (s.loaded && count && generation == s.generation && now - s.checkedAt < kStampTrustNs) return s.fromFile;
  std::string path = IdentityFilePath();
  // Taken before the text is read. A write that falls between the two leaves the older stamp
  // stored, so the next look at the file reads it again.
  FileStamp stamp = StampOf(path);
  if (!s.loaded || !(stamp == s.stamp)) {
    // Stays empty when the file is missing, and parsing empty text gives the defaults.
    std::string text;
    if (stamp.exists) {
      std::ifstream f(path, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      text = ss.str().substr(0, 64 * 1024);
    }
    s.fromFile = std::make_shared<const Identity>(ParseIdentity(text));
    s.stamp = stamp;
    s.loaded = true;
  }
  // Renewed even when the stamp was unchanged, so that the queries of the next millisecond again
  // do without a stat.
  s.generation = generation;
  s.checkedAt = now;
  return s.fromFile;
}

// Keeps a copy of *id, so the caller's object may go away; nullptr removes the override and the
// file counts again.
void SetIdentityForTesting(const Identity* id) {
  IdentityState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  s.override = id ? std::make_shared<const Identity>(*id) : nullptr;
  s.loaded = false;  // the file may have changed meanwhile (a reset root)
}

std::string WindowsDirWin() { return "C:\\WINDOWS"; }

std::string SystemDirWin() { return CurrentIdentity()->Is9x() ? "C:\\WINDOWS\\SYSTEM" : "C:\\WINDOWS\\system32"; }

std::string SystemDirHost() {
  std::string host;
  DWORD err = 0;
  // If the mapping fails, the host path is put together directly, with drive C as the folder "c"
  // of the root.
  if (MapPath(SystemDirWin().c_str(), &host, &err)) return host;
  return RootDir() + (CurrentIdentity()->Is9x() ? "/c/WINDOWS/SYSTEM" : "/c/WINDOWS/system32");
}

// Reads "YYYY-MM-DD hh:mm", with or without ":ss", as UTC and returns seconds since 1970, or -1 if
// the text is no such time. "1970-01-02 00:00" gives 86400.
int64_t ParseCalendarTime(const std::string& text) {
  int y, mo, d, h, mi, se = 0, used = 0;
  // %n stores how many characters were used and does not add to sscanf's result. Comparing it with
  // the text's length refuses anything left over at the end.
  if (sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &used) != 6 ||
      used != static_cast<int>(text.size())) {
    // The first attempt may have stored values before it failed, so both start again from zero.
    used = 0;
    se = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n", &y, &mo, &d, &h, &mi, &used) != 5 ||
        used != static_cast<int>(text.size()))
      return -1;
  }
  // timegm would carry a value out of range into the next field, hour 25 into the next day for
  // example, so ranges are checked first.
  if (y < 1601 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 ||
      se < 0)
    return -1;
  struct tm c = {};
  c.tm_year = y - 1900;
  c.tm_mon = mo - 1;
  c.tm_mday = d;
  c.tm_hour = h;
  c.tm_min = mi;
  c.tm_sec = se;
  // timegm also writes the corrected date back into c: for 31 April tm_mday becomes 1, which the
  // next test notices.
  time_t t = timegm(&c);
  if (c.tm_mday != d) return -1;  // 31 April and the like
  return static_cast<int64_t>(t);
}

// On a 9x version the Administrator setting has no effect: the answer is yes.
bool IsAdministrator() {
  auto id = CurrentIdentity();
  return id->Is9x() || id->admin;
}

}  // namespace tl

namespace {

// Copies a folder name with the platform's length rules: the length without
// terminator on success, the size needed (with terminator) when it does not fit.
UINT CopyDirAnswer(const std::string& s, LPSTR buf, UINT size) {
  // "C:\\WINDOWS" has 10 characters: a size of 11 copies it and returns 10, a size of 10 writes
  // nothing and returns 11. A caller knows that it fitted when the result is below the size it
  // passed.
  if (!buf || size < s.size() + 1) return static_cast<UINT>(s.size() + 1);
  memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<UINT>(s.size());
}

// The answers GetLocaleInfoA gives for one language. Texts are UTF-8, but only longDate is
// converted on the way out, so the other columns must stay plain ASCII.
struct LocaleRow {
  LCID lcid;
  UINT acp, oemcp;
  const char* country;  // LOCALE_ICOUNTRY
  const char* abbrevLang;
  const char* engLang;
  const char* engCountry;
  const char* iso639;
  const char* iso3166;
  const char* abbrevCountry;
  const char* shortDate;
  const char* longDate;
};

const LocaleRow kLocales[] = {
    {0x0804, 936, 936, "86", "CHS", "Chinese", "People's Republic of China", "zh", "CN", "CHN", "yyyy-M-d",
     "yyyy'年'M'月'd'日'"},
    {0x0404, 950, 950, "886", "CHT", "Chinese", "Taiwan", "zh", "TW", "TWN", "yyyy/M/d", "yyyy'年'M'月'd'日'"},
    {0x0409, 1252, 437, "1", "ENU", "English", "United States", "en", "US", "USA", "M/d/yyyy", "dddd, MMMM dd, yyyy"},
    {0x0809, 1252, 850, "44", "ENG", "English", "United Kingdom", "en", "GB", "GBR", "dd/MM/yyyy", "dd MMMM yyyy"},
    {0x0407, 1252, 850, "49", "DEU", "German", "Germany", "de", "DE", "DEU", "dd.MM.yyyy", "dddd, d. MMMM yyyy"},
    {0x040C, 1252, 850, "33", "FRA", "French", "France", "fr", "FR", "FRA", "dd/MM/yyyy", "dddd d MMMM yyyy"},
    {0x0411, 932, 932, "81", "JPN", "Japanese", "Japan", "ja", "JP", "JPN", "yyyy/MM/dd", "yyyy'年'M'月'd'日'"},
    {0x0419, 1251, 866, "7", "RUS", "Russian", "Russia", "ru", "RU", "RUS", "dd.MM.yyyy", "d MMMM yyyy 'г.'"},
};

// Compares the language part alone, so 0x00010804, the same language with another sort order,
// finds the 0x0804 row. The sublanguage must match: 0x0C09 finds nothing, although 0x0409 is in
// the table.
const LocaleRow* FindLocale(LCID lcid) {
  LANGID lang = LANGIDFROMLCID(lcid);
  for (const LocaleRow& r : kLocales)
    if (r.lcid == lang) return &r;
  return nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size the caller filled in says which of the two records it passed, and so how much may be
  // written.
  DWORD size = info->dwOSVersionInfoSize;
  auto id = tl::CurrentIdentity();
  // The extended record is an NT answer; the 9x versions know only the plain one.
  bool ex = size == sizeof(OSVERSIONINFOEXA) && !id->Is9x();
  // The extended size is refused on a 9x version, as is a size that fits neither record; nothing
  // has been written by then.
  if (size != sizeof(OSVERSIONINFOA) && !ex) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = id->major;
  info->dwMinorVersion = id->minor;
  info->dwBuildNumber = id->build;
  info->dwPlatformId = id->platformId;
  // Zeroing first and copying at most one less than the array keeps the text terminated whatever
  // its length.
  memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  strncpy(info->szCSDVersion, id->csd.c_str(), sizeof info->szCSDVersion - 1);
  if (ex) {
    // The extended record begins with the same fields as the plain one, so only its tail is left
    // to fill.
    auto* x = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    x->wServicePackMajor = id->spMajor;
    x->wServicePackMinor = id->spMinor;
    x->wSuiteMask = id->suiteMask;
    x->wProductType = id->productType;
    x->wReserved = 0;
  }
  return TRUE;
}

// Works as GetVersionExA does, with the sizes of the wide records.
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  auto id = tl::CurrentIdentity();
  bool ex = size == sizeof(OSVERSIONINFOEXW) && !id->Is9x();
  if (size != sizeof(OSVERSIONINFOW) && !ex) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = id->major;
  info->dwMinorVersion = id->minor;
  info->dwBuildNumber = id->build;
  info->dwPlatformId = id->platformId;
  memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // Widens byte by byte, which is enough because the pack texts are ASCII. Stopping at 127 leaves
  // the last of the 128 zeroed characters as terminator.
  for (size_t i = 0; i < id->csd.size() && i < 127; ++i)
    info->szCSDVersion[i] = static_cast<WCHAR>(static_cast<unsigned char>(id->csd[i]));
  if (ex) {
    auto* x = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    x->wServicePackMajor = id->spMajor;
    x->wServicePackMinor = id->spMinor;
    x->wSuiteMask = id->suiteMask;
    x->wProductType = id->productType;
    x->wReserved = 0;
  }
  return TRUE;
}

DWORD WINAPI GetVersion(void) {
  auto id = tl::CurrentIdentity();
  // Major version in the lowest byte, minor in the next. Version 5.1 build 2600 gives 0x0A280105
  // in the end.
  DWORD v = (id->major & 0xFF) | ((id->minor & 0xFF) << 8);
  // The top bit marks a 9x system, and no build number is given: 4.10 gives 0xC0000A04. The mask
  // on the NT build below keeps that bit clear.
  if (id->Is9x()) return v | 0xC0000000u;
  return v | ((id->build & 0x7FFF) << 16);
}

// Apart from the processor count these are fixed answers describing a 32-bit Intel machine,
// whatever the host is.
void WINAPI GetSystemInfo(LPSYSTEM_INFO si) {
  if (!si) return;
  memset(si, 0, sizeof *si);
  si->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  si->dwPageSize = 4096;
  si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  si->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFEFFFF);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell, which becomes one processor. The upper limit is the
  // number of bits in the mask.
  if (n < 1) n = 1;
  if (n > 32) n = 32;
  si->dwNumberOfProcessors = static_cast<DWORD>(n);
  // Four processors give 0xF. Shifting a 32-bit value by 32 is undefined, so the full mask is a
  // case of its own.
  si->dwActiveProcessorMask = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
  si->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
  si->dwAllocationGranularity = 65536;
  si->wProcessorLevel = 6;
}

UINT WINAPI GetSystemDirectoryA(LPSTR buf, UINT size) { return CopyDirAnswer(tl::SystemDirWin(), buf, size); }

UINT WINAPI GetWindowsDirectoryA(LPSTR buf, UINT size) { return CopyDirAnswer(tl::WindowsDirWin(), buf, size); }

UINT WINAPI GetSystemWindowsDirectoryA(LPSTR buf, UINT size) { return CopyDirAnswer(tl::WindowsDirWin(), buf, size); }

// *size goes both ways: the room in the buffer on entry, on return the length without terminator,
// or, if the room is too small, the size needed with it. For "TESSALINE" that is 9 or 10.
BOOL WINAPI GetComputerNameA(LPSTR buf, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = tl::CurrentIdentity()->computerName;
  if (!buf || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  memcpy(buf, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

// System, user and thread share the one Locale setting, so these answers cannot differ from each
// other.
LCID WINAPI GetSystemDefaultLCID(void) { return tl::CurrentIdentity()->lcid; }
LCID WINAPI GetUserDefaultLCID(void) { return tl::CurrentIdentity()->lcid; }
LCID WINAPI GetThreadLocale(void) { return tl::CurrentIdentity()->lcid; }
LANGID WINAPI GetSystemDefaultLangID(void) { return LANGIDFROMLCID(tl::CurrentIdentity()->lcid); }
LANGID WINAPI GetUserDefaultLangID(void) { return LANGIDFROMLCID(tl::CurrentIdentity()->lcid); }
LANGID WINAPI GetUserDefaultUILanguage(void) { return LANGIDFROMLCID(tl::CurrentIdentity()->lcid); }
LANGID WINAPI GetSystemDefaultUILanguage(void) { return LANGIDFROMLCID(tl::CurrentIdentity()->lcid); }

// Returns the number of bytes including the terminator: "en" gives 3. With cch 0 it reports that
// size and writes nothing, and data may then be null.
int WINAPI GetLocaleInfoA(LCID locale, DWORD type, LPSTR data, int cch) {
  if (cch < 0 || (cch > 0 && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The placeholder values for default and neutral stand for the locale of the current identity
  // and must be replaced before the table is searched.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_NEUTRAL ||
      LANGIDFROMLCID(locale) == LANG_USER_DEFAULT || LANGIDFROMLCID(locale) == LANG_SYSTEM_DEFAULT)
    locale = tl::CurrentIdentity()->lcid;
  const LocaleRow* r = FindLocale(locale);
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // These two flags change nothing in the answers here, so they are taken off before the field is
  // compared.
  DWORD field = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP);
  // Answers are given as text only; a request for a binary number is refused.
  if (field & LOCALE_RETURN_NUMBER) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  char num[16];
  std::string value;
  switch (field) {
    case LOCALE_ILANGUAGE:
      snprintf(num, sizeof num, "%04x", static_cast<unsigned>(r->lcid));
      value = num;
      break;
    case LOCALE_IDEFAULTLANGUAGE:
      snprintf(num, sizeof num, "%04x", static_cast<unsigned>(r->lcid));
      value = num;
      break;
    case LOCALE_SLANGUAGE:
      value = std::string(r->engLang) + " (" + r->engCountry + ")";
      break;
    case LOCALE_SENGLANGUAGE:
      value = r->engLang;
      break;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY:
      value = r->engCountry;
      break;
    case LOCALE_SABBREVLANGNAME:
      value = r->abbrevLang;
      break;
    case LOCALE_SABBREVCTRYNAME:
      value = r->abbrevCountry;
      break;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY:
      value = r->country;
      break;
    case LOCALE_IDEFAULTANSICODEPAGE:
      // Both code pages come from the locale's row, not from the CodePage and OEMCodePage
      // settings, so they may differ from what the identity uses.
      value = std::to_string(r->acp);
      break;
    case LOCALE_IDEFAULTCODEPAGE:
      value = std::to_string(r->oemcp);
      break;
    case LOCALE_SISO639LANGNAME:
      value = r->iso639;
      break;
    case LOCALE_SISO3166CTRYNAME:
      value = r->iso3166;
      break;
    case LOCALE_SLIST:
      value = ",";
      break;
    case LOCALE_IMEASURE:
      // "1" stands for the US system of measurement and "0" for the metric one.
      value = r->lcid == 0x0409 ? "1" : "0";
      break;
    case LOCALE_SDECIMAL:
      value = (r->lcid == 0x0407 || r->lcid == 0x040C || r->lcid == 0x0419) ? "," : ".";
      break;
    case LOCALE_STHOUSAND:
      value = (r->lcid == 0x0407) ? "." : (r->lcid == 0x040C || r->lcid == 0x0419) ? " " : ",";
      break;
    case LOCALE_SDATE:
      value = (r->lcid == 0x0804) ? "-" : (r->lcid == 0x0407 || r->lcid == 0x0419) ? "." : "/";
      break;
    case LOCALE_STIME:
      value = ":";
      break;
    case LOCALE_SSHORTDATE:
      value = r->shortDate;
      break;
    case LOCALE_SLONGDATE:
      // The East Asian rows have characters beyond ASCII here, so the text is converted first, and
      // the size below counts the converted bytes.
      value = tl::Utf8ToAnsi(r->longDate);
      break;
    default:
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
  }
  int need = static_cast<int>(value.size() + 1);
  if (cch == 0) return need;
  if (cch < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(data, value.c_str(), value.size() + 1);
  return need;
}

BOOL WINAPI IsUserAnAdmin(void) { return tl::IsAdministrator() ? TRUE : FALSE; }

}  // extern "C"
