// String tables: the UTF-8 entries a module declares (win/exports.h) grouped
// into blocks of 16 counted UTF-16 strings, the layout RT_STRING resources
// have on the platform, so FindResource(RT_STRING) and LoadString agree.
#include <array>

#include "internal/module.h"
#include "internal/sysinfo.h"
#include "win/errors.h"

namespace tl {

// Builds the module's blocks once, on the first call and under resMu; later calls only look them
// up. Returns nullptr for a block in which no string was declared.
const std::u16string* StringBlock(ModuleObj& m, UINT block) {
  std::lock_guard<std::mutex> g(m.resMu);
  if (!m.stringsBuilt) {
    m.stringsBuilt = true;
    std::map<UINT, std::array<std::u16string, 16>> blocks;
    for (const TlResourceDirectory* dir : ResourcesOf(m)) {
      for (UINT i = 0; i < dir->stringCount; ++i) {
        const TlStringResource& s = dir->strings[i];
        if (s.id > 0xFFFF || !s.text) continue;
        std::u16string w;
        Utf8ToUtf16(s.text, &w);
        if (w.size() > 0xFFFF) w.resize(0xFFFF);
        // Block numbers start at 1: id 37 goes to block 3, slot 5. An id declared twice keeps the
        // later text.
        blocks[s.id / 16 + 1][s.id % 16] = std::move(w);
      }
    }
    for (auto& [n, entries] : blocks) {
      std::u16string out;
      for (const std::u16string& e : entries) {
        // One unit of length, then the text without terminator; an unused slot is a lone 0.
        out.push_back(static_cast<char16_t>(e.size()));
        out += e;
      }
      m.stringBlocks.emplace(n, std::move(out));
    }
  }
  auto it = m.stringBlocks.find(block);
  return it == m.stringBlocks.end() ? nullptr : &it->second;
}

bool FindStringResource(HMODULE h, UINT id, const char16_t** text, size_t* len) {
  auto m = ModuleOf(h);
  if (!m) return false;
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  const std::u16string* block = StringBlock(*m, id / 16 + 1);
  if (!block) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  size_t pos = 0;
  // Steps over the earlier entries: with lengths 3, 0 and 2 before it, slot 3 starts at 4 + 1 + 3
  // = 8.
  for (UINT i = 0; i < id % 16; ++i) pos += 1 + (*block)[pos];
  size_t n = (*block)[pos];
  // An empty string looks the same as an undeclared one, so both are not found.
  if (n == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  *text = block->data() + pos + 1;
  *len = n;
  return true;
}

}  // namespace tl
