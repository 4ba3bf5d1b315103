// Memory blocks and the trace functions.
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "zysrvc.h"

namespace {

// Every block the allocator handed out, so that a free of any other address
// is refused instead of corrupting the heap. The set goes with the module;
// a call that comes after its static destruction finds `alive` false.
bool alive = false;

struct BlockSet {
  BlockSet() { alive = true; }
  ~BlockSet() { alive = false; }
  std::mutex mu;
  std::unordered_set<void*> blocks;
};

BlockSet* Blocks() {
  static BlockSet s;
  return alive ? &s : nullptr;
}

}  // namespace

TL_EXPORT LPVOID WINAPI ZySrvcMemAlloc(DWORD /*flags*/, DWORD bytes) {
  BlockSet* s = Blocks();
  void* p = s ? std::calloc(bytes ? bytes : 1, 1) : nullptr;
  if (p) {
    try {
      std::lock_guard<std::mutex> g(s->mu);
      s->blocks.insert(p);
      return p;
    } catch (...) {
      std::free(p);
    }
  }
  ZySrvcDebugTrace(0x01, 1, "********** MEMORY ERROR! GlobalAlloc() *********\n");
  return nullptr;
}

TL_EXPORT BOOL WINAPI ZySrvcMemFree(LPVOID block) {
  if (BlockSet* s = Blocks()) {
    std::lock_guard<std::mutex> g(s->mu);
    auto it = block ? s->blocks.find(block) : s->blocks.end();
    if (it != s->blocks.end()) {
      s->blocks.erase(it);
      std::free(block);
      return 1;
    }
  }
  ZySrvcDebugTrace(0x01, 1, "********** MEMORY ERROR! GlobalHandle() *********\n");
  return 0;
}

// The services library discards every trace line unformatted.
TL_EXPORT void WINAPI ZySrvcDebugSetModuleName(DWORD /*mask*/, LPCSTR /*name*/) {}

TL_EXPORT void CDECL ZySrvcDebugTrace(DWORD /*mask*/, WORD /*level*/, LPCSTR /*format*/, ...) {}
