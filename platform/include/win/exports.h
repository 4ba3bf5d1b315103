// What a module of ours declares to the loader: its table of exports by
// ordinal, its compiled-in resources (string table, raw data, version) and an
// optional entry point. Each macro registers its table with the loader when
// the module is loaded and withdraws it when the module is unloaded, so the
// tables of a program work as well as those of a shared module.
//
//   static int WINAPI Add(int a, int b) { ... }
//   TL_ORDINAL_TABLE(TL_ORDINAL(1, Add), TL_ORDINAL_NONAME(2, Hidden));
//
//   TL_STRING_TABLE(kStrings) = {{1000, "Ready"}, {1001, "就绪"}};   // UTF-8
//   static const BYTE kBlob[] = {1, 2, 3};
//   TL_DATA_TABLE(kData) = {{RT_RCDATA, MAKEINTRESOURCEA(7), kBlob, sizeof kBlob}};
//   TL_VERSION_STRINGS(kVerStrings) = {{"CompanyName", "..."}, {"FileVersion", "1.0.0.1"}};
//   TL_VERSION_INFO(kVersion, 1, 0, 0, 1, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
//   TL_RESOURCES(kStrings, kData, &kVersion);     // any part may be nullptr
//
//   TL_DLL_ENTRY(DllMain);   // BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
//
//   struct ScanShared { std::atomic<LONG> status; LONG counts[4]; };
//   TL_SHARED_SECTION(ScanShared, g_scanShared, ".ZYSCAN1");
//   g_scanShared->status.store(2);          // seen by every process of the root
//
// A shared section is one object of a standard-layout type that every
// process of the machine root with the module loaded sees at the same
// contents: all zero when the first of them maps it, kept while any process
// holds the module, zero again once none does. Aligned 32-bit values in it
// are read and written whole (use std::atomic<LONG> or the Interlocked
// functions where another process writes). Its address (Address()) is fixed
// from the module's load to its unload, so a data export may point into it.
//
// Resource texts are UTF-8 in the source; the loader converts them to the
// system's ANSI code page (936) or UTF-16 when they are loaded.
#pragma once

#include <cstddef>
#include <type_traits>

#include "win/module.h"
#include "win/types.h"

struct TlOrdinalEntry {
  WORD ordinal;
  const char* name;  // nullptr: exported by ordinal only
  void* address;
};

struct TlStringResource {
  UINT id;
  const char* text;  // UTF-8
};

struct TlDataResource {
  LPCSTR type;  // MAKEINTRESOURCEA(n) or a name
  LPCSTR name;  // MAKEINTRESOURCEA(n) or a name
  const void* data;
  DWORD size;
};

struct TlVersionString {
  const char* key;    // "CompanyName", "FileVersion", ...
  const char* value;  // UTF-8
};

struct TlVersionInfo {
  WORD fileVersion[4];
  WORD productVersion[4];
  WORD language;  // 0x0804
  WORD codePage;  // 0x04b0 (Unicode) or 936
  DWORD fileType;
  const TlVersionString* strings;
  UINT stringCount;
};

struct TlResourceDirectory {
  const TlStringResource* strings;
  UINT stringCount;
  const TlDataResource* data;
  UINT dataCount;
  const TlVersionInfo* version;
};

// One registration of a module part; `anchor` is any address inside the
// module and tells the loader which module it belongs to.
struct TlModuleTables {
  const void* anchor;
  const TlOrdinalEntry* ordinals;
  UINT ordinalCount;
  const TlResourceDirectory* resources;
  PDLL_ENTRY entry;
};

extern "C" {
void WINAPI TlRegisterModuleTables(const TlModuleTables* tables);

// Shared sections (TL_SHARED_SECTION): `base` is the section's fixed address,
// `attached` becomes nonzero once this process has mapped the shared
// contents there (or found it cannot, keeping private zeroed pages).
struct TlSharedSectionState {
  void* base;
  volatile LONG attached;
  void* impl;
};
void WINAPI TlSharedSectionOpen(TlSharedSectionState* state, const void* anchor, const char* name, DWORD size);
BOOL WINAPI TlSharedSectionAttach(TlSharedSectionState* state);
void WINAPI TlSharedSectionClose(TlSharedSectionState* state);
void WINAPI TlUnregisterModuleTables(const TlModuleTables* tables);
// The module that holds an address (code or data), or NULL.
HMODULE WINAPI TlModuleFromAddress(const void* address);
}

namespace tl_exports {

class Registrar {
 public:
  explicit Registrar(const TlModuleTables* t) : t_(t) { TlRegisterModuleTables(t_); }
  ~Registrar() { TlUnregisterModuleTables(t_); }
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;

 private:
  const TlModuleTables* t_;
};

template <class T, size_t N>
constexpr const T* First(const T (&a)[N]) {
  return a;
}
constexpr std::nullptr_t First(std::nullptr_t) { return nullptr; }
template <class T, size_t N>
constexpr UINT Count(const T (&)[N]) {
  return static_cast<UINT>(N);
}
constexpr UINT Count(std::nullptr_t) { return 0; }

// The version information once more as plain bytes in the module's
// ".tlversion" section, one record per TL_RESOURCES, so that the version
// functions read it from the file without loading the module. A record is
// "TLVN" (no version), or "TLVR", WORD file version[4], product version[4],
// language, code page, DWORD file type, string count, the record's whole
// length (a sanitizer's padding after it is no part of it), then per string
// the key and the value (UTF-8), each ended by NUL; little-endian.
template <size_t N>
struct VersionRecord {
  char bytes[N];
};

constexpr size_t TextLength(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr size_t VersionRecordSize(const TlVersionInfo* v) {
  if (!v) return 4;
  size_t n = 4 + 8 * 2 + 2 * 2 + 3 * 4;
  for (UINT i = 0; i < v->stringCount; ++i)
    if (v->strings[i].key && v->strings[i].value)
      n += TextLength(v->strings[i].key) + 1 + TextLength(v->strings[i].value) + 1;
  return n;
}

template <size_t N>
constexpr VersionRecord<N> MakeVersionRecord(const TlVersionInfo* v) {
  VersionRecord<N> r{};
  size_t at = 0;
  auto text = [&](const char* t, size_t n) {
    for (size_t i = 0; i < n; ++i) r.bytes[at++] = t[i];
  };
  auto number = [&](unsigned long value, int bytes) {
    for (int i = 0; i < bytes; ++i) r.bytes[at++] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  if (!v) {
    text("TLVN", 4);
    return r;
  }
  text("TLVR", 4);
  for (WORD w : v->fileVersion) number(w, 2);
  for (WORD w : v->productVersion) number(w, 2);
  number(v->language, 2);
  number(v->codePage, 2);
  number(v->fileType, 4);
  UINT count = 0;
  for (UINT i = 0; i < v->stringCount; ++i) count += v->strings[i].key && v->strings[i].value ? 1 : 0;
  number(count, 4);
  number(N, 4);
  for (UINT i = 0; i < v->stringCount; ++i) {
    const TlVersionString& s = v->strings[i];
    if (!s.key || !s.value) continue;
    text(s.key, TextLength(s.key) + 1);
    text(s.value, TextLength(s.value) + 1);
  }
  return r;
}

template <class T>
class SharedSection {
  static_assert(std::is_standard_layout_v<T> && std::is_trivially_destructible_v<T>,
                "a shared section holds plain data that is valid when all zero");

 public:
  explicit SharedSection(const char* name) { TlSharedSectionOpen(&s_, this, name, sizeof(T)); }
  ~SharedSection() { TlSharedSectionClose(&s_); }
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  T* Get() {
    if (!__atomic_load_n(&s_.attached, __ATOMIC_ACQUIRE)) TlSharedSectionAttach(&s_);
    return static_cast<T*>(s_.base);
  }
  T* operator->() { return Get(); }
  T& operator*() { return *Get(); }
  // The fixed address, without attaching (for data exports).
  T* Address() const { return static_cast<T*>(s_.base); }

 private:
  TlSharedSectionState s_;
};

}  // namespace tl_exports

#define TL_EXPORTS_CAT2(a, b) a##b
#define TL_EXPORTS_CAT(a, b) TL_EXPORTS_CAT2(a, b)

// Exports by ordinal (and by name, unless NONAME).
#define TL_ORDINAL(n, fn) \
  { (WORD)(n), #fn, reinterpret_cast<void*>(&fn) }
#define TL_ORDINAL_NAMED(n, name, fn) \
  { (WORD)(n), name, reinterpret_cast<void*>(&fn) }
#define TL_ORDINAL_NONAME(n, fn) \
  { (WORD)(n), nullptr, reinterpret_cast<void*>(&fn) }
// A data export (by ordinal and name) at a run-time address, such as a word
// of a shared section; the table must come after what it points into.
#define TL_ORDINAL_DATA(n, name, address) \
  { (WORD)(n), name, const_cast<void*>(static_cast<const void*>(address)) }
#define TL_ORDINAL_TABLE(...)                                                                                  \
  static const TlOrdinalEntry tl_ordinal_entries_[] = {__VA_ARGS__};                                           \
  static const TlModuleTables tl_ordinal_tables_ = {tl_ordinal_entries_, tl_ordinal_entries_,                  \
                                                    tl_exports::Count(tl_ordinal_entries_), nullptr, nullptr}; \
  static const tl_exports::Registrar tl_ordinal_registrar_(&tl_ordinal_tables_)

// A named data section shared by the root's processes (see the top of this file).
#define TL_SHARED_SECTION(type, var, name) static tl_exports::SharedSection<type> var(name)

// Resources.
#define TL_STRING_TABLE(name) static const TlStringResource name[]
#define TL_DATA_TABLE(name) static const TlDataResource name[]
#define TL_VERSION_STRINGS(name) static constexpr TlVersionString name[]
#define TL_VERSION_INFO(name, a, b, c, d, lang, cp, type, strings)                     \
  static constexpr TlVersionInfo name = {{(WORD)(a), (WORD)(b), (WORD)(c), (WORD)(d)}, \
                                         {(WORD)(a), (WORD)(b), (WORD)(c), (WORD)(d)}, \
                                         (WORD)(lang),                                 \
                                         (WORD)(cp),                                   \
                                         (DWORD)(type),                                \
                                         tl_exports::First(strings),                   \
                                         tl_exports::Count(strings)}
#define TL_RESOURCES(strings, data, version)                                                                         \
  static const TlResourceDirectory tl_resource_directory_ = {tl_exports::First(strings), tl_exports::Count(strings), \
                                                             tl_exports::First(data), tl_exports::Count(data),       \
                                                             version};                                               \
  static const TlModuleTables tl_resource_tables_ = {&tl_resource_directory_, nullptr, 0, &tl_resource_directory_,   \
                                                     nullptr};                                                       \
  static const tl_exports::Registrar tl_resource_registrar_(&tl_resource_tables_);                                   \
  [[gnu::section(".tlversion"), gnu::used]] static constexpr auto tl_version_record_ =                               \
      tl_exports::MakeVersionRecord<tl_exports::VersionRecordSize(version)>(version)

// Entry point called with DLL_PROCESS_ATTACH when the module is loaded (a
// FALSE answer fails LoadLibrary with ERROR_DLL_INIT_FAILED) and with
// DLL_PROCESS_DETACH when its last reference is freed. For a module linked
// into a program at start, the attach runs at the first loader call.
#define TL_DLL_ENTRY(fn)                                                                                         \
  static const TlModuleTables tl_entry_tables_ = {reinterpret_cast<const void*>(&fn), nullptr, 0, nullptr, &fn}; \
  static const tl_exports::Registrar tl_entry_registrar_(&tl_entry_tables_)
