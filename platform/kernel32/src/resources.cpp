// Resources compiled into our modules (win/exports.h): FindResource and
// friends, and the version information functions.
//
// The version block GetFileVersionInfo hands out is our own layout, read only
// through VerQueryValue:
//   VersionBlob header, then per string: WORD key length, WORD value length,
//   key bytes + NUL, value bytes (ANSI code page) + NUL.
// GetFileVersionInfo reads a module's version record from its file (see
// MakeVersionRecord in win/exports.h) and loads the module only for a file
// without a record it can use.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "internal/module.h"
#include "internal/sysinfo.h"
#include "win/errors.h"
#include "win/module.h"

namespace {

constexpr DWORD kVersionMagic = 0x49564C54;  // "TLVI"

// GetFileVersionInfoA copies this header as raw bytes into the caller's buffer and VerQueryValueA
// reads it back by cast, so both must agree on the layout; the strings start right behind it.
struct VersionBlob {
  DWORD magic;
  // After a short copy this is the number of bytes copied, so it marks the end of the readable
  // data and not the size of the full block.
  DWORD size;  // bytes of the whole block
  VS_FIXEDFILEINFO fixed;
  DWORD translation;  // language | code page << 16
  DWORD stringCount;
};
static_assert(sizeof(VersionBlob) == 68);

// Changes ASCII letters only and does not depend on the locale; other bytes pass through.
std::string Upper(const char* s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualNoCase(const char* a, const char* b) { return Upper(a) == Upper(b); }

// A resource type or name as a key: "#<n>" for numbers, upper case for names
// ("#123" written as a name means the number 123, as the platform reads it).
std::string KeyOf(LPCSTR r) {
  // A numeric id travels as a small pointer value, so this test has to come before r is read as
  // text.
  if (IS_INTRESOURCE(r)) return "#" + std::to_string(LOWORD(r));
  if (r[0] == '#') {
    char* end = nullptr;
    unsigned long n = strtoul(r + 1, &end, 10);
    // "#0123" and the number 123 both give "#123". Trailing characters or a number above 0xFFFF
    // make it an ordinary name, so "#12ab" becomes "#12AB".
    if (end != r + 1 && !*end && n <= 0xFFFF) return "#" + std::to_string(n);
  }
  return Upper(r);
}

std::string BuildVersionBlob(const TlVersionInfo& v) {
  // Zeroed first, so the fixed fields not set below, such as the file date, read as 0.
  VersionBlob hdr{};
  hdr.magic = kVersionMagic;
  hdr.fixed.dwSignature = VS_FFI_SIGNATURE;
  hdr.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  hdr.fixed.dwFileVersionMS = (DWORD{v.fileVersion[0]} << 16) | v.fileVersion[1];
  hdr.fixed.dwFileVersionLS = (DWORD{v.fileVersion[2]} << 16) | v.fileVersion[3];
  hdr.fixed.dwProductVersionMS = (DWORD{v.productVersion[0]} << 16) | v.productVersion[1];
  hdr.fixed.dwProductVersionLS = (DWORD{v.productVersion[2]} << 16) | v.productVersion[3];
  hdr.fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  hdr.fixed.dwFileOS = VOS_NT_WINDOWS32;
  hdr.fixed.dwFileType = v.fileType;
  hdr.translation = v.language | (DWORD{v.codePage} << 16);
  std::string body;
  for (UINT i = 0; i < v.stringCount; ++i) {
    const TlVersionString& s = v.strings[i];
    if (!s.key || !s.value) continue;
    std::string key = s.key, value = tl::Utf8ToAnsi(s.value);
    // The lengths are stored as 16-bit numbers, so a longer key or value is left out rather than
    // cut.
    if (key.size() > 0xFFFF || value.size() > 0xFFFF) continue;
    WORD kl = static_cast<WORD>(key.size()), vl = static_cast<WORD>(value.size());
    body.append(reinterpret_cast<const char*>(&kl), 2);
    body.append(reinterpret_cast<const char*>(&vl), 2);
    // The zeros are not counted in the two lengths, but VerQueryValueA steps over them and checks
    // that they are there.
    body += key + '\0' + value + '\0';
    // Counts the strings really written, which may be fewer than the record lists because of the
    // skips above.
    ++hdr.stringCount;
  }
  // Known only once the body is complete, so the header is put in front last.
  hdr.size = static_cast<DWORD>(sizeof hdr + body.size());
  return std::string(reinterpret_cast<const char*>(&hdr), sizeof hdr) + body;
}

// ---- version records read from the file (win/exports.h, ".tlversion") ----

bool ReadAt(int fd, uint64_t at, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The ".tlversion" section of an ELF file; false when the file is no
// well-formed 64-bit ELF file or has no such section, or an odd one.
bool VersionSection(const std::string& host, std::string* out) {
  // Upper limits for the memory taken on a file's word: 1 MiB for the section names and 64 KiB for
  // the version section.
  constexpr uint64_t kMaxNames = 1 << 20, kMaxSection = 1 << 16;
  // Non-blocking: a FIFO put in the module's place must not hold the caller.
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = false;
  struct stat st {};
  Elf64_Ehdr eh{};
  // Headers are read straight into Elf64 structures, so class, byte order and entry size must
  // match them exactly. The name table's index is checked here because it is used as a subscript
  // below.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, 0, &eh, sizeof eh) &&
      memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
      eh.e_ident[EI_DATA] == ELFDATA2LSB && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum > 0 &&
      eh.e_shstrndx < eh.e_shnum) {
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t table = uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr);
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    // Written without at + n, which could wrap round for huge values from the file; the
    // subtraction is reached only when at is no larger than size.
    auto within = [&](uint64_t at, uint64_t n) { return at <= size && n <= size - at; };
    if (within(eh.e_shoff, table) && ReadAt(fd, eh.e_shoff, sh.data(), table)) {
      const Elf64_Shdr& names = sh[eh.e_shstrndx];
      std::string strtab(names.sh_size <= kMaxNames ? names.sh_size : 0, '\0');
      if (!strtab.empty() && names.sh_type == SHT_STRTAB && within(names.sh_offset, names.sh_size) &&
          ReadAt(fd, names.sh_offset, strtab.data(), strtab.size())) {
        int found = 0;
        const Elf64_Shdr* version = nullptr;
        for (const Elf64_Shdr& h : sh) {
          // The offset is checked against the table's size first. strcmp then stays inside the
          // string even if the table lacks a final zero, since std::string keeps one after its
          // data.
          if (h.sh_name >= strtab.size() || strcmp(strtab.c_str() + h.sh_name, ".tlversion") != 0) continue;
          ++found;
          version = &h;
        }
        // Two sections of this name leave it open which one counts, so the file is refused and the
        // caller falls back to loading the module.
        if (found == 1 && version->sh_type == SHT_PROGBITS && version->sh_size <= kMaxSection &&
            within(version->sh_offset, version->sh_size)) {
          out->assign(version->sh_size, '\0');
          ok = ReadAt(fd, version->sh_offset, out->data(), out->size());
        }
      }
    }
  }
  close(fd);
  return ok;
}

// The string pointers in here point into the section text that was parsed, so that text must
// outlive this object and stay unchanged. The info member in turn points at the data of the
// strings vector, so a copy of the object would still refer to the first one's vector.
struct ParsedVersion {
  TlVersionInfo info{};
  std::vector<TlVersionString> strings;
};

// The one record with a version among a section's records; false when the
// section holds none, several (the loader would take the first module part
// registered) or is malformed.
bool ParseVersionSection(const std::string& section, ParsedVersion* out) {
  size_t at = 0, versions = 0;
  // Reads a little-endian number byte by byte, so alignment does not matter: the bytes 34 12 give
  // 0x1234. It moves at forward only when enough bytes are left.
  auto number = [&](int bytes, DWORD* v) {
    if (section.size() - at < static_cast<size_t>(bytes)) return false;
    *v = 0;
    for (int i = 0; i < bytes; ++i) *v |= DWORD{static_cast<unsigned char>(section[at++])} << (8 * i);
    return true;
  };
  size_t recordEnd = 0;
  auto text = [&](const char** t) {
    // A string must end before the record does; otherwise a missing zero would let it run on into
    // the next record.
    size_t end = section.find('\0', at);
    if (end == std::string::npos || end >= recordEnd) return false;
    *t = section.c_str() + at;
    at = end + 1;
    return true;
  };
  while (at < section.size()) {
    if (section[at] == '\0') {  // the linker's padding between records
      ++at;
      continue;
    }
    if (section.size() - at < 4) return false;
    const size_t start = at;
    const std::string magic = section.substr(at, 4);
    at += 4;
    // This mark stands for a record without a version; it is four bytes long and has no body.
    if (magic == "TLVN") continue;
    if (magic != "TLVR" || ++versions > 1) return false;
    DWORD v = 0;
    for (WORD& w : out->info.fileVersion) {
      if (!number(2, &v)) return false;
      w = static_cast<WORD>(v);
    }
    for (WORD& w : out->info.productVersion) {
      if (!number(2, &v)) return false;
      w = static_cast<WORD>(v);
    }
    if (!number(2, &v)) return false;
    out->info.language = static_cast<WORD>(v);
    if (!number(2, &v)) return false;
    out->info.codePage = static_cast<WORD>(v);
    if (!number(4, &out->info.fileType)) return false;
    DWORD count = 0, length = 0;
    // A count beyond the section's size cannot be true, as each string pair takes at least two
    // bytes. Refusing it here prevents a huge allocation in the resize below.
    if (!number(4, &count) || count > section.size() || !number(4, &length)) return false;
    // The length counts from the start of the mark, and the fixed part alone takes 36 bytes, so a
    // smaller value is malformed, as is one that runs past the section.
    if (length < at - start || length > section.size() - start) return false;
    recordEnd = start + length;
    out->strings.resize(count);
    for (TlVersionString& s : out->strings)
      if (!text(&s.key) || !text(&s.value)) return false;
    // The strings must fill the record exactly; bytes left over mean that the count and the length
    // disagree.
    if (at != recordEnd) return false;
  }
  if (versions != 1) return false;
  // Set after the vector has its final size, as a later resize could move the data.
  out->info.strings = out->strings.data();
  out->info.stringCount = static_cast<UINT>(out->strings.size());
  return true;
}

// The version block of a module file read from its record, without loading
// the module; false sends the caller to the module's loaded resources.
bool VersionBlobFromFile(LPCSTR file, std::string* blob) {
  std::string host, section;
  ParsedVersion parsed;
  // The section text and the parsed record live side by side until the block is built, which
  // copies the strings; nothing in the block points back here.
  if (!tl::ResolveModuleFile(file, &host) || !VersionSection(host, &section) || !ParseVersionSection(section, &parsed))
    return false;
  *blob = BuildVersionBlob(parsed.info);
  return true;
}

// Looks a resource up and keeps its record in the module, so the same
// resource always answers the same HRSRC.
tl::ResourceRecord* Find(tl::ModuleObj& m, LPCSTR type, LPCSTR name) {
  std::string tkey = KeyOf(type), nkey = KeyOf(name);
  UINT acp = tl::CurrentIdentity()->acp;
  std::string key = tkey + "|" + nkey;
  // The texts are converted to the identity's ANSI code page, so each code page gets a record of
  // its own.
  if (tkey == "#16") key += "|" + std::to_string(acp);  // version texts are ANSI
  {
    std::lock_guard<std::mutex> g(m.resMu);
    auto it = m.recordByKey.find(key);
    // The mutex is released after this lookup and taken again to store the result, so the search
    // below runs without it.
    if (it != m.recordByKey.end()) return it->second;
  }
  tl::ResourceRecord rec;
  bool typeSeen = false;
  std::string versionBlob;
  if (tkey == "#6") {
    if (nkey[0] == '#') {
      if (const std::u16string* block = tl::StringBlock(m, static_cast<UINT>(std::stoul(nkey.substr(1))))) {
        rec.data = block->data();
        rec.size = static_cast<DWORD>(block->size() * sizeof(char16_t));
      }
    }
    typeSeen = rec.data != nullptr;
  }
  for (const TlResourceDirectory* dir : tl::ResourcesOf(m)) {
    // A module may have several directories; the first version record found supplies the block.
    if (tkey == "#16" && dir->version) {
      typeSeen = true;
      if (nkey == "#1" && versionBlob.empty()) versionBlob = BuildVersionBlob(*dir->version);
    }
    for (UINT i = 0; !rec.data && i < dir->dataCount; ++i) {
      const TlDataResource& d = dir->data[i];
      if (!d.type || !d.name || KeyOf(d.type) != tkey) continue;
      // Remembers that the type exists even if the name does not match, which decides the error
      // code at the end.
      typeSeen = true;
      if (KeyOf(d.name) == nkey) {
        rec.data = d.data;
        rec.size = d.size;
      }
    }
  }
  std::lock_guard<std::mutex> g(m.resMu);
  // A built version block takes the place of a plain data resource found under the same key. The
  // module owns its bytes, because rec.data is a bare pointer that must stay valid after this
  // call.
  if (!versionBlob.empty()) {
    m.ownedData.push_back(std::move(versionBlob));
    rec.data = m.ownedData.back().data();
    rec.size = static_cast<DWORD>(m.ownedData.back().size());
  }
  if (!rec.data) {
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // The HRSRC given out is the address of this stored element, so the container must not move its
  // elements when it grows.
  m.records.push_back(rec);
  m.recordByKey[key] = &m.records.back();
  return &m.records.back();
}

// Compares addresses without reading through r, so a stale or made-up handle is simply not found.
// Callers cast r to a record only after this says yes.
bool Owns(tl::ModuleObj& m, HRSRC r) {
  std::lock_guard<std::mutex> g(m.resMu);
  for (const tl::ResourceRecord& rec : m.records)
    if (reinterpret_cast<HRSRC>(const_cast<tl::ResourceRecord*>(&rec)) == r) return true;
  return false;
}

}  // namespace

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE h, LPCSTR name, LPCSTR type) {
  auto m = tl::ModuleOf(h);
  if (!m) return nullptr;
  if (!name || !type) {
    SetLastError(!type ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(Find(*m, type, name));
}

// Type and name come in the opposite order to FindResourceA, and the language is ignored.
HRSRC WINAPI FindResourceExA(HMODULE h, LPCSTR type, LPCSTR name, WORD) { return FindResourceA(h, name, type); }

HGLOBAL WINAPI LoadResource(HMODULE h, HRSRC r) {
  auto m = tl::ModuleOf(h);
  if (!m) return nullptr;
  if (!r || !Owns(*m, r)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The handle is the data's own address, which is why LockResource can return it unchanged. The
  // bytes belong to the module and must not be written or freed through it.
  return const_cast<void*>(reinterpret_cast<tl::ResourceRecord*>(r)->data);
}

LPVOID WINAPI LockResource(HGLOBAL res) { return res; }

DWORD WINAPI SizeofResource(HMODULE h, HRSRC r) {
  auto m = tl::ModuleOf(h);
  if (!m) return 0;
  if (!r || !Owns(*m, r)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return reinterpret_cast<tl::ResourceRecord*>(r)->size;
}

// FALSE is this function's success value on the platform, and there is nothing to release, since
// LoadResource allocates nothing.
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string blob;
  // The usual path: the block is built from the file alone and no module is loaded.
  if (VersionBlobFromFile(file, &blob)) return static_cast<DWORD>(blob.size());
  HMODULE h = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!h) {
    if (GetLastError() == ERROR_MOD_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  DWORD size = 0;
  if (HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION)) size = SizeofResource(h, r);
  // Saved before FreeLibrary, which may change the last error.
  DWORD err = GetLastError();
  FreeLibrary(h);
  if (!size) SetLastError(err == ERROR_RESOURCE_NAME_NOT_FOUND ? err : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return size;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR file, DWORD, DWORD len, LPVOID data) {
  if (!file || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // VerQueryValueA reads the whole header, so a buffer that cannot hold it is refused; one that
  // merely cuts the strings short is accepted.
  if (len < sizeof(VersionBlob)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::string blob;
  if (VersionBlobFromFile(file, &blob)) {
    const DWORD n = blob.size() < len ? static_cast<DWORD>(blob.size()) : len;
    memcpy(data, blob.data(), n);
    // A short copy records its own length, so VerQueryValue stays inside it.
    static_cast<VersionBlob*>(data)->size = n;
    return TRUE;
  }
  HMODULE h = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!h) {
    if (GetLastError() == ERROR_MOD_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  BOOL ok = FALSE;
  if (HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION)) {
    DWORD size = SizeofResource(h, r);
    const void* src = LoadResource(h, r);
    DWORD n = size < len ? size : len;
    // The copy must be made before FreeLibrary, as src points into data held by the module.
    memcpy(data, src, n);
    // A short copy records its own length, so VerQueryValue stays inside it.
    static_cast<VersionBlob*>(data)->size = n;
    ok = TRUE;
  } else {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  DWORD err = GetLastError();
  FreeLibrary(h);
  SetLastError(err);
  return ok;
}

BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR sub, LPVOID* out, UINT* outLen) {
  if (!block || !sub || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* hdr = static_cast<const VersionBlob*>(block);
  // The mark shows that the block came from GetFileVersionInfoA, and the size test makes sure that
  // the fixed part is complete.
  if (hdr->magic != kVersionMagic || hdr->size < sizeof(VersionBlob)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // Query paths ignore case and leading backslashes, so "\VarFileInfo\Translation" is compared as
  // "VARFILEINFO\TRANSLATION"; the path "\" comes out empty and asks for the fixed part.
  std::string path = Upper(sub);
  while (!path.empty() && path[0] == '\\') path.erase(0, 1);
  if (path.empty()) {
    *out = const_cast<VS_FIXEDFILEINFO*>(&hdr->fixed);
    if (outLen) *outLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (path == "VARFILEINFO\\TRANSLATION") {
    *out = const_cast<DWORD*>(&hdr->translation);
    if (outLen) *outLen = sizeof(DWORD);
    return TRUE;
  }
  const std::string prefix = "STRINGFILEINFO\\";
  // The prefix is followed by eight hex digits, a backslash and at least one character of the key,
  // hence the lengths 8 and 9.
  if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size() + 9 &&
      path[prefix.size() + 8] == '\\') {
    char want[16];
    // Language first, then code page: 0x0409 with 1252 (0x04E4) gives "040904E4". A path naming
    // another pair finds nothing.
    snprintf(want, sizeof want, "%04X%04X", static_cast<unsigned>(hdr->translation & 0xFFFF),
             static_cast<unsigned>(hdr->translation >> 16));
    std::string lang = path.substr(prefix.size(), 8);
    std::string key = path.substr(prefix.size() + 9);
    if (lang == want) {
      const char* p = static_cast<const char*>(block) + sizeof(VersionBlob);
      const char* end = static_cast<const char*>(block) + hdr->size;
      // A shortened block keeps the full string count, so the walk must also stop at the end of
      // the data.
      for (DWORD i = 0; i < hdr->stringCount && end - p >= 4; ++i) {
        WORD kl, vl;
        memcpy(&kl, p, 2);
        memcpy(&vl, p + 2, 2);
        // Two lengths, key, zero, value, zero: "ProductName" with "Demo" takes 4 + 11 + 1 + 4 + 1
        // = 21 bytes. An entry cut off by a short copy fails the next test and ends the search.
        size_t need = 4 + size_t{kl} + 1 + vl + 1;
        if (static_cast<size_t>(end - p) < need) break;
        const char* k = p + 4;
        const char* v = k + kl + 1;
        if (k[kl] == '\0' && v[vl] == '\0' && EqualNoCase(k, key.c_str())) {
          *out = const_cast<char*>(v);
          // The length includes the closing zero, so "Demo" reports 5. The pointer leads into the
          // caller's block and is good for as long as that block is.
          if (outLen) *outLen = static_cast<UINT>(vl) + 1;
          return TRUE;
        }
        p += need;
      }
    }
  }
  *out = nullptr;
  if (outLen) *outLen = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

}  // extern "C"
