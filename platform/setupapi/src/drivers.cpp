// Compatible driver lists: the models of the INFs the root knows whose IDs
// match a node's hardware or compatible IDs. The INF folder is
// C:\WINDOWS\inf (its oem<n>.inf copies are the installed OEM INFs, its
// other files the layer's own); 98/Me also look in inf\other and the folders
// of OtherDevicePath. A match of one of the node's hardware IDs beats one of
// its compatible IDs; then an OEM INF beats an in-box one; then the better
// match position, then the newer DriverVer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "internal/inf.h"
#include "internal/nodeset.h"
#include "internal/oeminf.h"
#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "win/errors.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;
using tl::nodeset::Driver;
using tl::nodeset::Element;

#define ERROR_INVALID_USER_BUFFER_ 1784L
#define ERROR_NO_DRIVER_SELECTED_ 0xE0000203L

// Applies to each folder searched, not to the total.
const size_t kMaxInfs = 2048;

// Lets an exported function set the last error and return FALSE in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Sorted because the file system promises no order, and the final driver sort keeps this order
// between equal matches. The comparison is by bytes, so oem10.inf comes before oem2.inf. A missing
// folder gives an empty list.
std::vector<std::string> InfFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*.inf").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && out.size() < kMaxInfs)
      out.push_back(folder + "\\" + fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

// Eight characters is the shortest possible name: "oem", one digit and ".inf". This test must come
// first, since the substr near the end of a shorter name could start out of range.
bool IsOemName(const std::string& file) {
  if (file.size() < 8 || !tl::EqualNoCase(file.substr(0, 3), "oem") ||
      !tl::EqualNoCase(file.substr(file.size() - 4), ".inf"))
    return false;
  // Checks what lies between "oem" and ".inf": in oem12.inf these are positions 3 and 4, while
  // oemsetup.inf fails at position 3.
  for (size_t i = 3; i + 4 < file.size(); ++i)
    if (file[i] < '0' || file[i] > '9') return false;
  return true;
}

// The INFs to look through, each with whether it is one of the layer's own.
std::vector<std::pair<std::string, bool>> ScanInfs() {
  std::vector<std::pair<std::string, bool>> out;
  const std::string inf = tl::WindowsDirWin() + "\\inf";
  const bool nine = dn::Is9x();
  for (const std::string& p : InfFilesIn(inf)) {
    std::string file = p.substr(p.rfind('\\') + 1);
    // On NT the file name decides. On 98/Me everything directly in the inf folder counts as
    // in-box, and files from the other folders do not.
    out.push_back({p, nine || !IsOemName(file)});
  }
  if (!nine) return out;
  for (const std::string& p : InfFilesIn(inf + "\\other")) out.push_back({p, false});
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &k) ==
      ERROR_SUCCESS) {
    char paths[2048] = {};
    // One byte is held back for a closing null. A value longer than that makes the query fail, and
    // no further folders are searched.
    DWORD size = sizeof paths - 1;
    if (RegQueryValueExA(k, "OtherDevicePath", nullptr, nullptr, reinterpret_cast<BYTE*>(paths), &size) ==
        ERROR_SUCCESS) {
      std::string all(paths, strnlen(paths, size));
      size_t b = 0;
      // After a trailing ";" b equals the length, which substr still accepts; it yields an empty
      // folder that is skipped below.
      while (b <= all.size()) {
        size_t e = all.find(';', b);
        std::string folder = all.substr(b, e == std::string::npos ? std::string::npos : e - b);
        while (!folder.empty() && folder.back() == '\\') folder.pop_back();
        // These two folders have been listed already, and going through them again would offer
        // each of their drivers twice.
        bool seen = folder.empty() || tl::EqualNoCase(folder, inf) || tl::EqualNoCase(folder, inf + "\\other");
        if (!seen)
          for (const std::string& p : InfFilesIn(folder)) out.push_back({p, false});
        if (e == std::string::npos) break;
        b = e + 1;
      }
    }
    RegCloseKey(k);
  }
  return out;
}

// The 98/Me driver database: inf\drvidx.bin lists the INFs the search
// found (one "<in-box 0|1> <path>" a line) and inf\drvdata.bin the IDs each
// one's models serve ("<path>|<id>|<id>..."). The search builds them when
// either is missing and never refreshes them, so an INF added later is
// found only once they are deleted, as on those systems. A file that does
// not read as ours is taken as missing.
const char kIndexHeader[] = "TessalineDriverIndex 1";
const char kDataHeader[] = "TessalineDriverData 1";
// A larger file is treated like a missing one, so KnownInfs builds the database anew.
const size_t kMaxCache = 4u * 1024 * 1024;

// Reads the plain models section and ignores decorated ones. That agrees with ModelsSection, which
// also picks the plain one on 98/Me, the family this is called for. An INF that cannot be loaded
// gives an empty list.
std::vector<std::string> ModelIdsOf(const std::string& path) {
  std::vector<std::string> ids;
  tl::inf::InfFile inf;
  unsigned long error = 0;
  if (!tl::inf::LoadInf(path, &inf, &error)) return ids;
  const tl::inf::Section* mfgs = inf.Find("Manufacturer");
  if (!mfgs) return ids;
  for (const tl::inf::Line& m : mfgs->lines) {
    std::string models = m.fields.empty() ? "" : m.fields[0];
    if (!m.hasKey) models = m.fields.empty() ? "" : m.fields[0];
    if (const tl::inf::Section* s = inf.Find(models))
      for (const tl::inf::Line& l : s->lines)
        for (size_t i = 1; i < l.fields.size(); ++i)
          if (!l.fields[i].empty() && l.fields[i].find('|') == std::string::npos) ids.push_back(l.fields[i]);
  }
  return ids;
}

// The first line must equal the header exactly, otherwise nothing is accepted. Lines may end in LF
// or CR LF, and blank ones are dropped. Lines are appended, so the caller passes an empty vector.
bool ReadLines(const std::string& winPath, const char* header, std::vector<std::string>* lines) {
  std::string bytes;
  unsigned long error = 0;
  if (!tl::oeminf::ReadWholeFile(winPath, &bytes, &error) || bytes.size() > kMaxCache) return false;
  size_t b = 0;
  bool first = true;
  while (b < bytes.size()) {
    size_t e = bytes.find('\n', b);
    std::string line = bytes.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    b = e == std::string::npos ? bytes.size() : e + 1;
    if (first) {
      if (line != header) return false;
      first = false;
    } else if (!line.empty()) {
      lines->push_back(line);
    }
  }
  // Still true for first means that the file was empty and had no header.
  return !first;
}

// Replaces the whole file; a short write counts as failure.
bool WriteText(const std::string& winPath, const std::string& text) {
  HANDLE h = CreateFileA(winPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(h);
  return ok && wrote == text.size();
}

// One INF with what is known about it before it is opened. On NT ids stays empty and
// CompatibleDrivers loads the INF regardless; on 98/Me an INF with no listed IDs is passed over.
struct KnownInf {
  std::string path;
  bool inBox = false;
  std::vector<std::string> ids;  // empty: not known, parse it
};

// NT scans the folders on each call. 98/Me scans only when the database cannot be read, and then
// writes it for later calls.
std::vector<KnownInf> KnownInfs() {
  std::vector<KnownInf> out;
  if (!dn::Is9x()) {
    for (const auto& [p, inBox] : ScanInfs()) out.push_back({p, inBox, {}});
    return out;
  }
  const std::string folder = tl::WindowsDirWin() + "\\inf";
  std::vector<std::string> index, data;
  // Both files have to read well. If just the data file fails, the index lines already read go
  // unused and both files are built again.
  if (ReadLines(folder + "\\drvidx.bin", kIndexHeader, &index) &&
      ReadLines(folder + "\\drvdata.bin", kDataHeader, &data)) {
    for (const std::string& l : index)
      if (l.size() > 2 && (l[0] == '0' || l[0] == '1') && l[1] == ' ') out.push_back({l.substr(2), l[0] == '1', {}});
    for (const std::string& l : data) {
      // A line without "|" belongs to an INF that serves no IDs: the path is then the whole line
      // and the loop below does not run. A path that the index does not list is ignored.
      size_t bar = l.find('|');
      std::string path = l.substr(0, bar);
      for (KnownInf& k : out)
        if (tl::EqualNoCase(k.path, path)) {
          size_t b = bar;
          // b stands on the "|" before the next ID. For p|A|B it is 1, then 3, giving A and B, and
          // then npos, which ends the loop.
          while (b != std::string::npos) {
            size_t e = l.find('|', b + 1);
            std::string id = l.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
            if (!id.empty()) k.ids.push_back(id);
            b = e;
          }
        }
    }
    return out;
  }
  std::string idx = std::string(kIndexHeader) + "\r\n", dat = std::string(kDataHeader) + "\r\n";
  for (const auto& [p, inBox] : ScanInfs()) {
    // The IDs are read once here and stored, so later calls can rule an INF out without opening
    // it.
    KnownInf k{p, inBox, ModelIdsOf(p)};
    idx += std::string(inBox ? "1 " : "0 ") + p + "\r\n";
    dat += p;
    for (const std::string& id : k.ids) dat += "|" + id;
    dat += "\r\n";
    out.push_back(k);
  }
  // The results of this and the two writes are not checked: the caller gets the list just built
  // whether or not it could be stored.
  CreateDirectoryA(folder.c_str(), nullptr);
  WriteText(folder + "\\drvidx.bin", idx);
  WriteText(folder + "\\drvdata.bin", dat);
  return out;
}

// "mm/dd/yyyy[,a.b.c.d]" of [Version] DriverVer.
void ParseDriverVer(const std::vector<std::string>& f, FILETIME* date, DWORDLONG* version) {
  // Each output is set only if its part parses, so the caller must set both to zero beforehand.
  // The year starts at 1601 because FILETIME counts from there.
  unsigned m = 0, d = 0, y = 0;
  if (!f.empty() && sscanf(f[0].c_str(), "%u/%u/%u", &m, &d, &y) == 3 && m >= 1 && m <= 12 && d >= 1 && d <= 31 &&
      y >= 1601 && y <= 9999) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(m), st.wDay = static_cast<WORD>(d);
    SystemTimeToFileTime(&st, date);
  }
  unsigned v[4] = {};
  // Missing parts count as 0, so "5.1" is 5.1.0.0. The first part goes into the highest 16 bits,
  // which lets two versions be compared as plain integers: 5.1.2600.0 becomes 0x000500010A280000.
  if (f.size() > 1 && sscanf(f[1].c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) >= 1)
    *version = (DWORDLONG{v[0] & 0xFFFF} << 48) | (DWORDLONG{v[1] & 0xFFFF} << 32) | (DWORDLONG{v[2] & 0xFFFF} << 16) |
               DWORDLONG{v[3] & 0xFFFF};
}

// The models section a [Manufacturer] line names for this system: on NT the
// most specific decorated section that applies ("NT", "NTx86", with an
// optional ".major.minor" not above the root's), else the plain one.
std::string ModelsSection(const tl::inf::InfFile& inf, const std::vector<std::string>& fields) {
  if (fields.empty()) return {};
  const std::string base = fields[0];
  auto id = tl::CurrentIdentity();
  // 98/Me uses no decorations, and a line with a single field offers none.
  if (id->Is9x() || fields.size() < 2) return base;
  std::string best;
  unsigned bestScore = 0;
  // Scores the decorations, highest wins. On a 5.1 root NTx86 scores 2, NT.5.1 scores 1 + 4 + 80 +
  // 1 = 86 and NTx86.5.1 scores 87, while NTx86.6.0 is skipped as too new. The added 4 makes any
  // versioned decoration beat an unversioned one.
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string deco = fields[i];
    unsigned major = 0, minor = 0, score = 1;
    std::string platform = deco.substr(0, deco.find('.'));
    if (!tl::EqualNoCase(platform, "NT") && !tl::EqualNoCase(platform, "NTx86")) continue;
    if (tl::EqualNoCase(platform, "NTx86")) score = 2;
    if (deco.find('.') != std::string::npos) {
      if (sscanf(deco.c_str() + deco.find('.') + 1, "%u.%u", &major, &minor) < 1) continue;
      if (major > id->major || (major == id->major && minor > id->minor)) continue;
      score += 4 + major * 16 + minor;
    }
    // A decoration counts only if its section exists in the INF. On equal scores the earlier one
    // stays.
    if (score > bestScore && inf.Find(base + "." + deco)) best = base + "." + deco, bestScore = score;
  }
  return best.empty() ? base : best;
}

// Lower is better, and 0xFFFFFFFF means no match, in which case matched is left alone. The low
// byte is the position in the model's IDs, 0x1000 marks a model ID other than the first, steps of
// 0x100 count the position in the node's list, and 0x2000 marks a compatible ID.
DWORD MatchRank(const std::vector<std::string>& modelIds, const std::vector<std::string>& hw,
                const std::vector<std::string>& compat, std::string* matched) {
  DWORD best = 0xFFFFFFFF;
  auto consider = [&](DWORD rank, const std::string& id) {
    if (rank < best) best = rank, *matched = id;
  };
  for (size_t j = 0; j < modelIds.size(); ++j) {
    // First model ID with first hardware ID gives 0, with the second hardware ID 0x100; second
    // model ID with first hardware ID gives 0x1001. The caps hold hardware matches to at most
    // 0x1FFF, below the 0x2000 where compatible ones start. The sort in CompatibleDrivers depends
    // on that gap.
    const DWORD pos = static_cast<DWORD>(std::min<size_t>(j, 0xFF)) + (j ? 0x1000 : 0);
    for (size_t i = 0; i < hw.size(); ++i)
      if (tl::EqualNoCase(modelIds[j], hw[i]))
        consider(pos + static_cast<DWORD>(std::min<size_t>(i, 15)) * 0x100, modelIds[j]);
    for (size_t i = 0; i < compat.size(); ++i)
      if (tl::EqualNoCase(modelIds[j], compat[i]))
        consider(0x2000 + pos + static_cast<DWORD>(std::min<size_t>(i, 15)) * 0x100, modelIds[j]);
  }
  return best;
}

// Cuts the text to fit and always ends it with a null. room must be at least 1, since room - 1
// would wrap at 0.
void CopyText(char* out, size_t room, const std::string& s) {
  size_t n = std::min(room - 1, s.size());
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace

namespace tl::nodeset {

// Gives one entry for each model line that matches, so a single INF can appear several times. The
// result is sorted best first, and the exported functions below address entries by their position
// in it.
std::vector<Driver> CompatibleDrivers(const std::string& id) {
  std::vector<Driver> out;
  const std::vector<std::string> hw = dn::ReadNodeList(id, "HardwareID");
  const std::vector<std::string> compat = dn::ReadNodeList(id, "CompatibleIDs");
  // A node without IDs can match nothing, so no INF is opened for it.
  if (hw.empty() && compat.empty()) return out;
  for (const KnownInf& known : KnownInfs()) {
    const std::string& path = known.path;
    const bool inBox = known.inBox;
    // The driver database tells which INFs serve none of the node's IDs.
    if (dn::Is9x()) {
      bool any = false;
      for (const std::string& id : known.ids)
        for (const std::vector<std::string>* list : {&hw, &compat})
          for (const std::string& n : *list) any = any || tl::EqualNoCase(id, n);
      if (!any) continue;
    }
    tl::inf::InfFile inf;
    unsigned long error = 0;
    if (!tl::inf::LoadInf(path, &inf, &error) || !inf.HasVersion()) continue;
    FILETIME date{};
    DWORDLONG version = 0;
    // The date and version belong to the INF, so all its models share them.
    ParseDriverVer(inf.Fields("Version", "DriverVer"), &date, &version);
    const tl::inf::Section* mfgs = inf.Find("Manufacturer");
    if (!mfgs) continue;
    for (const tl::inf::Line& m : mfgs->lines) {
      std::vector<std::string> mf = m.fields;
      std::string mfgName = m.hasKey ? m.key : (mf.empty() ? "" : mf[0]);
      // In a line without a key the one name is both the manufacturer and the models section.
      // Reducing the fields to it makes ModelsSection return the plain section.
      if (!m.hasKey) mf = {mfgName};
      const tl::inf::Section* models = inf.Find(ModelsSection(inf, mf));
      if (!models) continue;
      for (const tl::inf::Line& l : models->lines) {
        // A usable model line needs a description as its key, an install section and at least one
        // further field for an ID.
        if (!l.hasKey || l.fields.size() < 2) continue;
        std::vector<std::string> ids(l.fields.begin() + 1, l.fields.end());
        // Blank fields go before ranking, so they take up no position. They would also end the ID
        // list early in SetupDiGetDriverInfoDetailA, where an empty string closes the list.
        ids.erase(std::remove(ids.begin(), ids.end(), std::string()), ids.end());
        std::string matched;
        DWORD rank = MatchRank(ids, hw, compat, &matched);
        if (rank == 0xFFFFFFFF) continue;
        Driver d;
        d.infPath = path;
        d.description = l.key;
        d.manufacturer = mfgName;
        d.provider = inf.Value("Version", "Provider");
        d.section = l.fields[0];
        d.ids = ids;
        d.date = date;
        d.version = version;
        d.rank = rank;
        d.matched = matched;
        d.className = inf.Value("Version", "Class");
        d.classGuid = inf.Value("Version", "ClassGuid");
        d.inBox = inBox;
        out.push_back(d);
      }
    }
  }
  // An OEM INF matching a hardware ID at 0x1001 comes before an in-box one at 0, but an OEM match
  // on a compatible ID comes after both. Entries equal in every test keep the order of KnownInfs.
  std::stable_sort(out.begin(), out.end(), [](const Driver& a, const Driver& b) {
    bool ac = a.rank >= 0x2000, bc = b.rank >= 0x2000;
    if (ac != bc) return !ac;
    if (a.inBox != b.inBox) return !a.inBox;
    if (a.rank != b.rank) return a.rank < b.rank;
    // The two halves are joined so that dates compare as one number. An INF without a valid date
    // has 0 and falls behind dated ones of equal rank.
    ULONGLONG ad = (ULONGLONG{a.date.dwHighDateTime} << 32) | a.date.dwLowDateTime;
    ULONGLONG bd = (ULONGLONG{b.date.dwHighDateTime} << 32) | b.date.dwLowDateTime;
    if (ad != bd) return ad > bd;
    return a.version > b.version;
  });
  return out;
}

}  // namespace tl::nodeset

extern "C" {

TL_EXPORT BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                 DWORD DriverType) {
  auto set = tl::nodeset::SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (DriverType != SPDIT_COMPATDRIVER) return Fail(ERROR_INVALID_PARAMETER);
  std::string id;
  {
    std::lock_guard<std::mutex> g(set->mu);
    Element* e = tl::nodeset::ElementOf(*set, DeviceInfoData);
    if (!e) return FALSE;
    if (e->removed) return Fail(ERROR_NO_SUCH_DEVINST);
    // A list that is already built is kept, even if INFs have changed since.
    // SetupDiDestroyDriverInfoList has to clear it before a new search happens.
    if (e->driversBuilt) return TRUE;
    // Copied so that the search, which reads files and the registry, can run without holding the
    // set's lock.
    id = e->id;
  }
  if (!dn::NodeExists(id)) return Fail(ERROR_NO_SUCH_DEVINST);
  std::vector<Driver> drivers = tl::nodeset::CompatibleDrivers(id);
  std::lock_guard<std::mutex> g(set->mu);
  // The set may have changed while it was unlocked, so the element is looked up again and the
  // earlier pointer is not reused. Finding no drivers is still a success; the list is then just
  // empty.
  Element* e = tl::nodeset::ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  e->drivers = std::move(drivers);
  e->driversBuilt = true;
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiEnumDriverInfoA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                                             DWORD MemberIndex, PSP_DRVINFO_DATA_A DriverInfoData) {
  auto set = tl::nodeset::SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (DriverType != SPDIT_COMPATDRIVER) return Fail(ERROR_INVALID_PARAMETER);
  // The record without its date and version (784 bytes) is accepted too.
  if (!DriverInfoData || (DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_A) &&
                          DriverInfoData->cbSize != offsetof(SP_DRVINFO_DATA_A, DriverDate)))
    return Fail(ERROR_INVALID_USER_BUFFER_);
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = tl::nodeset::ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  // This call does not build the list: before SetupDiBuildDriverInfoList the vector is empty and
  // even index 0 ends here.
  if (MemberIndex >= e->drivers.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const Driver& d = e->drivers[MemberIndex];
  DriverInfoData->DriverType = SPDIT_COMPATDRIVER;
  // The position plus one ties this record to its driver for SetupDiGetDriverInfoDetailA; 0 is
  // left to mean that no driver was enumerated into it.
  DriverInfoData->Reserved = MemberIndex + 1;
  CopyText(DriverInfoData->Description, LINE_LEN, d.description);
  CopyText(DriverInfoData->MfgName, LINE_LEN, d.manufacturer);
  CopyText(DriverInfoData->ProviderName, LINE_LEN, d.provider);
  // In the shorter record these fields lie past the end of the caller's memory.
  if (DriverInfoData->cbSize == sizeof(SP_DRVINFO_DATA_A)) {
    DriverInfoData->DriverDate = d.date;
    DriverInfoData->DriverVersion = d.version;
  }
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiGetDriverInfoDetailA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  PSP_DRVINFO_DATA_A DriverInfoData,
                                                  PSP_DRVINFO_DETAIL_DATA_A DriverInfoDetailData,
                                                  DWORD DriverInfoDetailDataSize, PDWORD RequiredSize) {
  auto set = tl::nodeset::SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (!DriverInfoData) return Fail(ERROR_NO_DRIVER_SELECTED_);
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = tl::nodeset::ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  // The number is checked against the list as it is now, so a record should be used before its
  // list is destroyed or rebuilt.
  if (DriverInfoData->Reserved == 0 || DriverInfoData->Reserved > e->drivers.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const Driver& d = e->drivers[DriverInfoData->Reserved - 1];
  std::string list;
  // IDs A and BC become A, null, BC, null, null: six bytes. At least one ID is present, because a
  // model without a match never gets into the list.
  for (const std::string& s : d.ids) list += s + '\0';
  list += '\0';
  // Counted from the offset of HardwareID and not from the structure's size, which already
  // includes the start of that array.
  const DWORD fixed = offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID);
  const DWORD need = fixed + static_cast<DWORD>(list.size());
  // Set before the buffer is examined, so a caller asking for the size gets it although the call
  // fails.
  if (RequiredSize) *RequiredSize = need;
  // No buffer and size 0 is the usual size query and reports an insufficient buffer; no buffer
  // with a nonzero size is a contradiction.
  if (!DriverInfoDetailData) {
    if (DriverInfoDetailDataSize) return Fail(ERROR_INVALID_USER_BUFFER_);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (DriverInfoDetailData->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_A) ||
      DriverInfoDetailDataSize < sizeof(SP_DRVINFO_DETAIL_DATA_A))
    return Fail(ERROR_INVALID_USER_BUFFER_);
  DriverInfoDetailData->InfDate = d.date;
  DriverInfoDetailData->Reserved = 0;
  CopyText(DriverInfoDetailData->SectionName, LINE_LEN, d.section);
  CopyText(DriverInfoDetailData->InfFileName, MAX_PATH, d.infPath);
  CopyText(DriverInfoDetailData->DrvDescription, LINE_LEN, d.description);
  // The compatible IDs are those after the first. For A and BC the offset is 2 and the length 6 -
  // 2 = 4, both closing nulls included. With a single ID both are 0.
  DriverInfoDetailData->CompatIDsOffset = d.ids.size() > 1 ? static_cast<DWORD>(d.ids[0].size() + 1) : 0;
  DriverInfoDetailData->CompatIDsLength =
      d.ids.size() > 1 ? static_cast<DWORD>(list.size() - DriverInfoDetailData->CompatIDsOffset) : 0;
  // The fixed part is always filled; the ID list only when it fits whole.
  if (DriverInfoDetailDataSize < need) {
    // Leaves an empty list in place of whatever the caller's buffer held.
    DriverInfoDetailData->HardwareID[0] = '\0';
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  memcpy(DriverInfoDetailData->HardwareID, list.data(), list.size());
  return TRUE;
}

TL_EXPORT BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                   DWORD DriverType) {
  auto set = tl::nodeset::SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (DriverType != SPDIT_COMPATDRIVER && DriverType != SPDIT_CLASSDRIVER) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(set->mu);
  Element* e = tl::nodeset::ElementOf(*set, DeviceInfoData);
  if (!e) return FALSE;
  // Class lists are never built here, so for that type there is nothing to clear and the call just
  // succeeds.
  if (DriverType == SPDIT_COMPATDRIVER) {
    e->drivers.clear();
    // Without this reset the next build would return at once and leave the list empty.
    e->driversBuilt = false;
  }
  return TRUE;
}

}  // extern "C"
