// The loader's module objects, shared by the loader, the resource functions
// and user32's string loading.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "win/exports.h"
#include "win/types.h"

namespace tl {

struct ResourceRecord {
  const void* data = nullptr;
  DWORD size = 0;
};

// One loaded module (an HMODULE names it). Pinned modules (the program and
// modules linked into it at start) are never unloaded.
class ModuleObj : public KObject {
 public:
  ModuleObj() : KObject(ObjKind::Module) {}
  ~ModuleObj() override;

  void* dl = nullptr;             // dlopen handle
  const void* linkMap = nullptr;  // identifies the loaded object
  std::string host;               // host file (resolved)
  std::string winPath;            // Windows path GetModuleFileName answers
  std::string fileName;           // Windows file name, e.g. "faxdev.dll"
  int refs = 0;
  bool pinned = false;
  bool dataFile = false;
  bool attached = false;
  PDLL_ENTRY entry = nullptr;
  std::vector<HMODULE> deps;  // modules that came in with this one, held by it

  // Resource caches, built on first use; records stay put until unload.
  std::mutex resMu;
  bool stringsBuilt = false;
  std::map<UINT, std::u16string> stringBlocks;  // block number -> 16 counted strings
  std::deque<std::string> ownedData;            // built resources (version blocks)
  std::deque<ResourceRecord> records;
  std::map<std::string, ResourceRecord*> recordByKey;
};

// The module behind h (NULL: the program), or nullptr with ERROR_INVALID_HANDLE.
std::shared_ptr<ModuleObj> ModuleOf(HMODULE h);

// The resource directories a module registered (usually one).
std::vector<const TlResourceDirectory*> ResourcesOf(const ModuleObj& m);

// The host file LoadLibrary would load for a module name (a module the
// fault script makes absent is not found); false when there is none.
bool ResolveModuleFile(const char* name, std::string* host);
// True when `fileName` ("user32.dll", "KERNEL32", "winspool.drv") names a
// module of the platform layer, which loads without a file in the root.
bool IsPlatformModuleName(const std::string& fileName);

// True when the root's Windows version lacks the export of the module (by
// its file name, "setupapi.dll"), which GetProcAddress then does not find.
bool ExportAbsentOnVersion(const std::string& moduleFileName, const char* name);

// Host folder of the running program, and its Windows path and folder: the
// program's place under the root when it lies there, else the system folder.
const std::string& ProgramHostDir();
std::string ProgramWinPath();
std::string ProgramWinDir();

// Block `block` (string ids (block-1)*16 .. +15) of the module's string table
// in the platform's layout: 16 entries of a WORD length and that many UTF-16
// units. nullptr when the module has no string in that block.
const std::u16string* StringBlock(ModuleObj& m, UINT block);

// The UTF-16 text of string `id` of module h (not terminated); the pointer
// stays valid while the module is loaded. False when there is no such string.
bool FindStringResource(HMODULE h, UINT id, const char16_t** text, size_t* len);

}  // namespace tl
