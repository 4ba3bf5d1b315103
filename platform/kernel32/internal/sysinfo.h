// The machine root's system identity (Windows version, code pages, locale,
// administrator rights) and the text conversions other areas of the layer use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "win/types.h"

namespace tl {

struct Identity {
  std::string version = "xpsp2";  // the name it was chosen by (see VersionNames)
  DWORD major = 5, minor = 1, build = 2600;
  DWORD platformId = 2;  // VER_PLATFORM_WIN32_NT
  std::string csd = "Service Pack 2";
  WORD spMajor = 2, spMinor = 0;
  WORD suiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
  BYTE productType = 1;     // VER_NT_WORKSTATION
  UINT acp = 936, oemcp = 936;
  LCID lcid = 0x0804;
  bool admin = true;
  std::string computerName = "TESSALINE";
  // Calendar of the root: when clockStart is not -1, the local time was
  // clockStart (seconds since 1970-01-01 00:00 of the local calendar) at the
  // host's UTC second clockSetAt, which was clockSetMono on the host's
  // monotonic clock (nanoseconds; -1 when unknown), and runs on from there
  // on the layer's scaled clock.
  int64_t clockStart = -1;
  int64_t clockSetAt = 0;
  int64_t clockSetMono = -1;

  bool Is9x() const { return platformId == 1; }
};

// Sets the version fields of *id from a version name: "98", "me", "nt351", "nt4",
// "2000", "xp", "xpsp1", "xpsp2", "xpsp3", "2003", "vista", "7"
// (case-insensitive). False for an unknown name.
bool ApplyVersionName(const std::string& name, Identity* id);

// Every accepted version name, for usage texts.
const char* VersionNames();

// The identity in force: the testing override when set, else the root's
// settings file (re-read when it changes), else the defaults above. The file
// is looked at when NoteSettingsChanged was called in any process of the root
// since the last look, else at most once per real millisecond.
std::shared_ptr<const Identity> CurrentIdentity();

// Tells every process of the root that the settings file has just been
// written: their next CurrentIdentity reads it. Every writer of the file
// calls it after the write (WriteIdentityFile does).
void NoteSettingsChanged();

// The root's settings count that NoteSettingsChanged raises (it also moves
// when a test program resets or writes the root), for other caches of files
// under the root; false when the root's shared state cannot be mapped.
bool SettingsChangeCount(uint64_t* count);

// Overrides the identity for this process only (nullptr: back to the file).
void SetIdentityForTesting(const Identity* id);

// Host path of the root's settings file, and the text that describes `id`
// in it; WriteIdentityFile writes it atomically (a child process sees it),
// keeping the settings of the file that are not the identity's (other
// keys of [System], other sections).
std::string IdentityFilePath();
std::string FormatIdentity(const Identity& id);
bool WriteIdentityFile(const Identity& id);

// Parses the settings text over the defaults; unknown keys and bad values are
// ignored, keeping the defaults for them.
Identity ParseIdentity(const std::string& text);

// "C:\WINDOWS" and "C:\WINDOWS\system32" (NT) or "C:\WINDOWS\SYSTEM" (9x),
// without a trailing backslash.
std::string WindowsDirWin();
std::string SystemDirWin();
// Host folder of the system folder under the root (may not exist yet).
std::string SystemDirHost();

bool IsAdministrator();

// Seconds since 1970 of a local calendar text "YYYY-MM-DD HH:MM:SS" or
// "YYYY-MM-DD HH:MM" (years 1601 to 9999); -1 when the text is not such a time.
int64_t ParseCalendarTime(const std::string& text);

// ---- text conversions (code page 0 = the ANSI code page in force) ----
// Each answers false for text that is not valid in the source encoding
// (invalid parts are replaced when `strict` is false).
bool Utf8ToUtf16(const std::string& in, std::u16string* out, bool strict = false);
bool Utf16ToUtf8(const std::u16string& in, std::string* out, bool strict = false);
bool AnsiToUtf16(const std::string& in, std::u16string* out, UINT cp = 0);
bool Utf16ToAnsi(const std::u16string& in, std::string* out, UINT cp = 0);
// UTF-8 source text to the ANSI code page, unmappable characters as '?'.
std::string Utf8ToAnsi(const std::string& in, UINT cp = 0);
std::string AnsiToUtf8(const std::string& in, UINT cp = 0);

inline bool IsLead936(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace tl
