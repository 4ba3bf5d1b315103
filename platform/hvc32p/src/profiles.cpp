// The engine's profiles: files named by Windows paths, read whole and checked
// before lcms2 sees them; searches over the ICC files of a folder, matched on
// the header's device class (offset 12), manufacturer (48) and model (52) and
// kept in the order of their names compared without case.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "internal/engine.h"

namespace hvc {
namespace {

// Turns paths, folders and records into profile data and into handles that the caller holds. Bytes
// go from ReadFileBytes to ParseHeader, and ReadProfileBytes trims them to the size the header
// claims before cmsOpenProfileFromMem gets them; a search reads no more than the first 128 bytes
// of a candidate. Enumerators and open profiles are each recorded in a LiveSet of their own, which
// the exported calls consult before they cast a handle. A handle therefore has to come from the
// matching create call and is good until it is disposed of or closed.
constexpr size_t kMaxProfileBytes = 16u << 20;  // far above any display or scanner profile

// Header numbers are stored most significant byte first. Each byte is widened before its shift,
// since a plain uint8_t would become a signed int. Bytes 00 00 02 0C give 524.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Negative, zero or positive like strcmp. The casts to unsigned char matter because tolower is
// undefined for negative values other than EOF. When one name is a prefix of the other, the
// shorter sorts first.
int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = tolower(static_cast<unsigned char>(a[i])), y = tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool HasProfileExtension(const char* name) {
  size_t n = strlen(name);
  // Without this check the pointer below would start before a name such as "a.c".
  if (n < 4) return false;
  const char* ext = name + n - 4;
  return lstrcmpiA(ext, ".icm") == 0 || lstrcmpiA(ext, ".icc") == 0;
}

struct Enumerator {
  std::vector<std::string> paths;
};

struct Profile {
  cmsHPROFILE handle = nullptr;
};

LiveSet& Enumerators() {
  static LiveSet set;  // freed with the library when it unloads
  return set;
}
LiveSet& Profiles() {
  static LiveSet set;  // freed with the library when it unloads
  return set;
}

bool Matches(uint32_t wanted, uint32_t actual) { return wanted == HVC_ANY || wanted == actual; }

// The text of a record's path, or null when it is not terminated within it.
const char* RecordPath(const HVCPROFILEREC* record) {
  if (!record || record->kind != HVC_PROFILE_FILE) return nullptr;
  // The terminator is looked for within the array first, so later string calls cannot run past the
  // record. An empty path is refused too.
  if (!memchr(record->path, 0, sizeof record->path) || !record->path[0]) return nullptr;
  return record->path;
}

bool FillRecord(const std::string& path, HVCPROFILEREC* out) {
  // The terminator has to fit as well. A path that is too long leaves the record untouched, as the
  // clearing comes after this test.
  if (path.size() + 1 > sizeof out->path) return false;
  memset(out, 0, sizeof *out);
  out->kind = HVC_PROFILE_FILE;
  out->access = 1;
  memcpy(out->path, path.c_str(), path.size() + 1);
  return true;
}

std::string SystemProfileFolder() {
  char sys[MAX_PATH];
  UINT n = GetSystemDirectoryA(sys, sizeof sys);
  // On success the call returns the length without the terminator; when the buffer is too small it
  // returns the size needed. A value of sizeof sys or more therefore means that sys holds no
  // usable path.
  if (n == 0 || n >= sizeof sys) return std::string();
  return std::string(sys) + "\\HVC\\Profiles";
}

}  // namespace

// Needs the 128 bytes of the fixed ICC header, but fileSize is the length of the whole file, so a
// caller may pass the header alone. Nothing is written to out on failure, and out may be null.
bool ParseHeader(const uint8_t* bytes, size_t n, uint64_t fileSize, ProfileHeader* out) {
  if (!bytes || n < 128) return false;
  if (memcmp(bytes + 36, "acsp", 4) != 0) return false;
  ProfileHeader h;
  h.size = BigEndian32(bytes);
  // A file cut to 200 bytes still has its whole header, but if that claims 560 bytes the file is
  // refused here.
  if (h.size < 128 || h.size > fileSize) return false;
  h.deviceClass = BigEndian32(bytes + 12);
  h.colourSpace = BigEndian32(bytes + 16);
  h.connectionSpace = BigEndian32(bytes + 20);
  h.manufacturer = BigEndian32(bytes + 48);
  h.model = BigEndian32(bytes + 52);
  if (out) *out = h;
  return true;
}

// Reads up to limit bytes from the start and reports the full length in *fileSize, so a caller can
// tell a partial read from a whole one. An empty file succeeds with an empty vector.
bool ReadFileBytes(const char* path, size_t limit, std::vector<uint8_t>* out, uint64_t* fileSize) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(f, &size) != 0 && size.QuadPart >= 0;
  if (ok) {
    *fileSize = static_cast<uint64_t>(size.QuadPart);
    size_t want = static_cast<size_t>(std::min<uint64_t>(*fileSize, limit));
    try {
      out->assign(want, 0);
    } catch (const std::bad_alloc&) {
      // Recorded rather than returned, so that the file handle is still closed below.
      ok = false;
    }
    DWORD got = 0;
    // A read that delivers fewer bytes than asked for counts as a failure, as the rest of the
    // vector would be filler zeros.
    if (ok && want) ok = ReadFile(f, out->data(), static_cast<DWORD>(want), &got, nullptr) && got == want;
  }
  CloseHandle(f);
  return ok;
}

bool ReadProfileBytes(const char* path, std::vector<uint8_t>* out) {
  uint64_t fileSize = 0;
  if (!ReadFileBytes(path, kMaxProfileBytes, out, &fileSize)) return false;
  ProfileHeader h;
  // A file larger than the limit was read only in part: a header that claims
  // more than was read is refused rather than handed on.
  if (!ParseHeader(out->data(), out->size(), fileSize, &h) || h.size > out->size()) return false;
  // Drops whatever follows the profile in its file: with a header that claims 560 bytes, a 20 MB
  // file leaves 560.
  out->resize(h.size);
  return true;
}

cmsHPROFILE OpenProfileFile(const char* path) {
  std::vector<uint8_t> bytes;
  if (!ReadProfileBytes(path, &bytes)) return nullptr;
  // lcms2 keeps its own copy of a block opened for reading, so the vector may go when this
  // returns.
  return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

bool Description(cmsHPROFILE profile, std::string* out) {
  const cmsMLU* mlu = static_cast<const cmsMLU*>(cmsReadTag(profile, cmsSigProfileDescriptionTag));
  if (!mlu) return false;
  // With no buffer the call returns the size needed, terminator included. The limit of 1 MB below
  // bounds the allocation that follows.
  cmsUInt32Number n = cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, nullptr, 0);
  if (n == 0 || n > (1u << 20)) return false;
  std::string text(n, '\0');
  cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, text.data(), n);
  // Cuts the string at the first zero, so that its size no longer counts the terminator.
  text.resize(strnlen(text.c_str(), n));
  *out = text;
  return true;
}

}  // namespace hvc

using namespace hvc;

extern "C" {

DLLEXPORT int32_t HVCInitialize(const HVCINIT* init) { return init ? 0 : HVC_ERR_ARGUMENT; }

DLLEXPORT int32_t HVCTerminate(void) { return 0; }

DLLEXPORT int32_t HVCGetSysProfilePath(char* folder, uint32_t size) {
  if (!folder || size == 0) return HVC_ERR_ARGUMENT;
  std::string path = SystemProfileFolder();
  if (path.empty()) return HVC_ERR_NOT_FOUND;
  if (path.size() + 1 > size) return HVC_ERR_SHORT;
  memcpy(folder, path.c_str(), path.size() + 1);
  return 0;
}

DLLEXPORT int32_t HVCGetProfileEnumerator(HVCENUM* out, const HVCSEARCHREC* search) {
  if (!out) return HVC_ERR_ARGUMENT;
  *out = nullptr;
  if (!search || search->length != sizeof(HVCSEARCHREC) || !memchr(search->folder, 0, sizeof search->folder))
    return HVC_ERR_ARGUMENT;
  std::string folder = search->folder[0] ? std::string(search->folder) : SystemProfileFolder();
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // Trailing separators are gone by now, so a folder given as "\" alone ends up empty as well.
  if (folder.empty()) return HVC_ERR_NOT_FOUND;

  std::unique_ptr<Enumerator> e(new (std::nothrow) Enumerator);
  if (!e) return HVC_ERR_MEMORY;
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &fd);
  // A folder that cannot be listed is no error: the caller gets an enumerator with no entries.
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && HasProfileExtension(fd.cFileName))
        names.emplace_back(fd.cFileName);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  for (const std::string& name : names) {
    std::string path = folder + "\\" + name;
    std::vector<uint8_t> head;
    uint64_t fileSize = 0;
    ProfileHeader h;
    // Files that cannot be read or have no valid header are passed over, so one bad file does not
    // end the search.
    if (!ReadFileBytes(path.c_str(), 128, &head, &fileSize) || !ParseHeader(head.data(), head.size(), fileSize, &h))
      continue;
    if (Matches(search->profileClass, h.deviceClass) && Matches(search->manufacturer, h.manufacturer) &&
        Matches(search->model, h.model) && Matches(search->colourSpace, h.colourSpace) &&
        Matches(search->connectionSpace, h.connectionSpace))
      e->paths.push_back(path);
  }
  // The unique_ptr owns the enumerator until its handle is recorded; after the release the caller
  // owns it and must dispose of it.
  Enumerators().Add(e.get());
  *out = e.release();
  return 0;
}

DLLEXPORT int32_t HVCGetProfileSpecificDescriptor(HVCENUM handle, uint32_t index, uint32_t count, HVCPROFILEREC* out) {
  if (!Enumerators().Has(handle) || !out || count < 1) return HVC_ERR_ARGUMENT;
  const Enumerator* e = static_cast<const Enumerator*>(handle);
  if (index >= e->paths.size()) return HVC_ERR_NOT_FOUND;
  // One record is written whatever count says. Callers step index up from 0 until they get
  // HVC_ERR_NOT_FOUND.
  return FillRecord(e->paths[index], out) ? 0 : HVC_ERR_SHORT;
}

DLLEXPORT int32_t HVCDisposeProfileEnumerator(HVCENUM handle) {
  // Take comes before the delete, and a second call with the same handle is refused.
  if (!Enumerators().Take(handle)) return HVC_ERR_ARGUMENT;
  delete static_cast<Enumerator*>(handle);
  return 0;
}

DLLEXPORT int32_t HVCGetGenericMonitorProfileDescriptor(HVCPROFILEREC* out) {
  if (!out) return HVC_ERR_ARGUMENT;
  std::string folder = SystemProfileFolder();
  if (folder.empty()) return HVC_ERR_NOT_FOUND;
  // Only the path is put together here; a missing file shows up when the record is opened.
  return FillRecord(folder + "\\hvcsrgb.icm", out) ? 0 : HVC_ERR_SHORT;
}

DLLEXPORT int32_t HVCOpenProfile(const HVCPROFILEREC* record, HVCPROFILE* out, uint32_t access) {
  if (!out) return HVC_ERR_ARGUMENT;
  *out = nullptr;
  const char* path = RecordPath(record);
  if (!path || access != 1) return HVC_ERR_ARGUMENT;
  cmsHPROFILE h = OpenProfileFile(path);
  if (!h) return HVC_ERR_PROFILE;
  Profile* p = new (std::nothrow) Profile;
  if (!p) {
    // No Profile owns the lcms2 handle yet, so it has to be closed here.
    cmsCloseProfile(h);
    return HVC_ERR_MEMORY;
  }
  p->handle = h;
  Profiles().Add(p);
  *out = p;
  return 0;
}

DLLEXPORT int32_t HVCCloseProfile(HVCPROFILE handle) {
  if (!Profiles().Take(handle)) return HVC_ERR_ARGUMENT;
  Profile* p = static_cast<Profile*>(handle);
  cmsCloseProfile(p->handle);
  delete p;
  return 0;
}

DLLEXPORT int32_t HVCGetTagText(HVCPROFILE handle, uint32_t tag, uint32_t form, uint32_t* length, uint32_t,
                                char* text) {
  if (!Profiles().Has(handle) || !length || !text || *length == 0 || form != 1) return HVC_ERR_ARGUMENT;
  if (tag != HVC_TAG_DESCRIPTION) return HVC_ERR_NOT_FOUND;
  std::string desc;
  if (!Description(static_cast<Profile*>(handle)->handle, &desc)) return HVC_ERR_NOT_FOUND;
  // One byte is kept for the terminator, and *length returns the bytes written including it. An
  // 18-character text in a 6-byte buffer is cut to 5 characters and reports 6.
  size_t n = std::min<size_t>(desc.size(), *length - 1);
  memcpy(text, desc.data(), n);
  text[n] = 0;
  *length = static_cast<uint32_t>(n + 1);
  return 0;
}

}  // extern "C"

namespace hvc {
// The transform code opens the profiles of its records the same way.
cmsHPROFILE OpenRecord(const HVCPROFILEREC* record) {
  const char* path = RecordPath(record);
  return path ? OpenProfileFile(path) : nullptr;
}

bool ReadRecordBytes(const HVCPROFILEREC* record, std::vector<uint8_t>* out) {
  const char* path = RecordPath(record);
  return path && ReadProfileBytes(path, out);
}
}  // namespace hvc
