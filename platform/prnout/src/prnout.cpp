// The printer driver's output module, played by a stand-in of our own. It
// turns the dump module's raster lines into the print stream that devsim's
// print engine decodes: frames of ESC, a class byte, a letter, a u16 length
// and the payload. A page starts with the print mode's command list and
// ESC ( S; each line gives one ESC ( R per slot that carries data; a page
// ends with ESC ( E (flush) or ESC ( F (form feed).
//
// Every list handed out owns its bytes until OutputComplete releases it. A
// pass-through mode (for benchmarks) hands out each slot's bytes where they
// lie, without frames. A failure script in "tlprnout.ini" beside the module
// (section [Script]) makes chosen calls fail, as a real module might.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "planetable.h"
#include "rasterpost.h"
#include "win/exports.h"

namespace {

enum Call { kOpen, kInit, kInitTwo, kInitPart, kProduce, kComplete, kFlush, kFormFeed, kCallCount };
const char* const kCallNames[kCallCount] = {"OutputOpen",    "OutputInit",     "OutputInitTwo", "OutputInitPart",
                                            "OutputProduce", "OutputComplete", "OutputFlush",   "OutputFormFeed"};

enum class BadList { kNone, kEmpty, kNegative, kNullData };

struct Script {
  int failAt[kCallCount] = {};  // 0: never
  int answer[kCallCount] = {};
  int flushMore = 0;  // OutputFlush answers 1 this many times before 0
  BadList badList = BadList::kNone;
  int badListAt = 0;  // the n-th list handed out
  bool passThrough = false;
  std::string log;  // a file that gets one line per call: its name and answer
};

struct HandedList {
  OutputChunkList list;
  std::vector<OutputChunk> entries;
  std::vector<BYTE> bytes;
};

struct Instance {
  Script script;
  int uses[kCallCount] = {};
  int listsHanded = 0;
  int flushesLeft = 0;
  PrintModeRecord* record = nullptr;
  uint32_t initValue = 0;
  uint8_t slotBits[7] = {1, 1, 1, 1, 1, 1, 1};
  std::vector<BYTE> queued;  // page start frames not yet handed out
  std::vector<std::unique_ptr<HandedList>> lists;
};

int g_opens = 0;  // OutputOpen's uses, counted across instances

std::string ScriptPath() {
  char path[MAX_PATH] = {};
  HMODULE self = TlModuleFromAddress(reinterpret_cast<const void*>(&ScriptPath));
  DWORD n = self ? GetModuleFileNameA(self, path, sizeof path) : 0;
  std::string p(path, n);
  size_t cut = p.rfind('\\');
  if (cut == std::string::npos) return std::string();
  return p.substr(0, cut + 1) + "tlprnout.ini";
}

void ReadScript(Script* s) {
  const std::string file = ScriptPath();
  if (file.empty()) return;
  char value[128];
  for (int i = 0; i < kCallCount; ++i) {
    GetPrivateProfileStringA("Script", kCallNames[i], "", value, sizeof value, file.c_str());
    int at = 0, answer = -1;
    if (sscanf(value, "%d,%d", &at, &answer) >= 1 && at > 0) {
      s->failAt[i] = at;
      s->answer[i] = answer;
    }
  }
  s->flushMore = static_cast<int>(GetPrivateProfileIntA("Script", "FlushMore", 0, file.c_str()));
  GetPrivateProfileStringA("Script", "BadList", "", value, sizeof value, file.c_str());
  char kind[32] = {};
  int at = 0;
  if (sscanf(value, "%31[a-z],%d", kind, &at) == 2 && at > 0) {
    s->badListAt = at;
    if (!strcmp(kind, "empty")) s->badList = BadList::kEmpty;
    if (!strcmp(kind, "negative")) s->badList = BadList::kNegative;
    if (!strcmp(kind, "nulldata")) s->badList = BadList::kNullData;
  }
  s->passThrough = GetPrivateProfileIntA("Script", "PassThrough", 0, file.c_str()) != 0;
  char log[MAX_PATH] = {};
  GetPrivateProfileStringA("Script", "Log", "", log, sizeof log, file.c_str());
  s->log = log;
}

void Log(const Script& s, const char* call, int answer) {
  if (s.log.empty()) return;
  HANDLE f = CreateFileA(s.log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  char line[64];
  int n = snprintf(line, sizeof line, "%s %d\n", call, answer);
  DWORD written = 0;
  WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(f);
}

// True when the script makes this use of the call fail; *answer is its result.
bool Scripted(Instance* in, Call call, int16_t* answer) {
  int n = ++in->uses[call];
  if (in->script.failAt[call] && n == in->script.failAt[call]) {
    *answer = static_cast<int16_t>(in->script.answer[call]);
    return true;
  }
  return false;
}

void Frame(std::vector<BYTE>* out, char letter, const BYTE* payload, size_t n) {
  out->push_back(0x1B);
  out->push_back('(');
  out->push_back(static_cast<BYTE>(letter));
  out->push_back(static_cast<BYTE>(n & 0xFF));
  out->push_back(static_cast<BYTE>(n >> 8));
  out->insert(out->end(), payload, payload + n);
}

void Put16(std::vector<BYTE>* b, uint32_t v) {
  b->push_back(static_cast<BYTE>(v));
  b->push_back(static_cast<BYTE>(v >> 8));
}
void Put32(std::vector<BYTE>* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The packed bytes of a slot between its blanks: [first, end).
bool SlotBytes(const OutputSlot& s, uint8_t bits, size_t* first, size_t* end) {
  if (!s.data || s.leftBlank + s.rightBlank >= s.length) return false;
  *first = static_cast<size_t>(s.leftBlank) * bits / 8;
  *end = (static_cast<size_t>(s.length - s.rightBlank) * bits + 7) / 8;
  return *end > *first;
}

HandedList* NewList(Instance* in) {
  in->lists.push_back(std::make_unique<HandedList>());
  return in->lists.back().get();
}

// Seals a list: its bytes go out in chunks of at most 65535, then the
// script may spoil it.
OutputChunkList* Seal(Instance* in, HandedList* h) {
  if (h->entries.empty()) {
    for (size_t off = 0; off < h->bytes.size(); off += 0xFFFF) {
      OutputChunk e{};
      e.data = h->bytes.data() + off;
      e.length = static_cast<uint16_t>(std::min<size_t>(0xFFFF, h->bytes.size() - off));
      h->entries.push_back(e);
    }
  }
  h->list.count = static_cast<int16_t>(h->entries.size());
  h->list.entries = h->entries.data();
  if (++in->listsHanded == in->script.badListAt) {
    switch (in->script.badList) {
      case BadList::kEmpty:
        h->list.count = 0;
        break;
      case BadList::kNegative:
        h->list.count = -1;
        break;
      case BadList::kNullData:
        if (h->entries.empty()) h->entries.push_back(OutputChunk{});
        h->entries[0].data = nullptr;
        h->entries[0].length = 4;
        h->list.count = static_cast<int16_t>(h->entries.size());
        h->list.entries = h->entries.data();
        break;
      case BadList::kNone:
        break;
    }
  }
  return &h->list;
}

Instance* Of(void** slot) { return slot ? static_cast<Instance*>(*slot) : nullptr; }

void QueuePageStart(Instance* in) {
  PrintModeRecord* r = in->record;
  HGLOBAL cell = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(r->commandListCell));
  if (auto** head = cell ? static_cast<PageCommandBlock**>(GlobalLock(cell)) : nullptr) {
    for (const PageCommandBlock* n = *head; n; n = n->next) {
      uint32_t length = n->length;
      if (n->kind == kCommandText && length) --length;  // without its terminating zero
      if (n->data) in->queued.insert(in->queued.end(), n->data, n->data + length);
    }
    GlobalUnlock(cell);
  }
  std::vector<BYTE> p;
  Put16(&p, r->pageWidth);
  Put16(&p, r->pageHeight);
  Put32(&p, r->paperWidth);
  Put32(&p, r->paperHeight);
  Frame(&in->queued, 'S', p.data(), p.size());
}

int16_t PageEnd(void** slot, OutputChunkList** out, Call call, uint32_t pageLength) {
  Instance* in = Of(slot);
  if (!in || !out) return -1;
  int16_t answer;
  if (Scripted(in, call, &answer)) return answer;
  // A scripted "more follows" hands out what is queued and keeps the page
  // end frame for the last call.
  const bool more = call == kFlush && in->flushesLeft > 0;
  if (more) --in->flushesLeft;
  if (call == kFlush && !more) in->flushesLeft = in->script.flushMore;
  HandedList* h = NewList(in);
  if (!in->script.passThrough) {
    h->bytes.swap(in->queued);
    in->queued.clear();
    if (call == kFormFeed) {
      std::vector<BYTE> p;
      Put16(&p, pageLength);
      Frame(&h->bytes, 'F', p.data(), p.size());
    } else if (!more) {
      Frame(&h->bytes, 'E', nullptr, 0);
    }
  }
  *out = Seal(in, h);
  return more ? 1 : 0;
}

int16_t DoOutputOpen(void** slot) {
  if (!slot) return -1;
  auto* in = new (std::nothrow) Instance;
  if (!in) return -1;
  ReadScript(&in->script);
  in->flushesLeft = in->script.flushMore;
  if (in->script.failAt[kOpen] && ++g_opens == in->script.failAt[kOpen]) {
    int16_t answer = static_cast<int16_t>(in->script.answer[kOpen]);
    delete in;
    return answer;
  }
  *slot = in;
  return 0;
}

int16_t DoOutputInit(void** slot, PrintModeRecord* record) {
  Instance* in = Of(slot);
  if (!in || !record) return -1;
  int16_t answer;
  if (Scripted(in, kInit, &answer)) return answer;
  in->record = record;
  return 0;
}

#ifndef TLPRNOUT_NO_INIT_TWO
int16_t DoOutputInitTwo(void** slot, PrintModeRecord* record, uint32_t value) {
  Instance* in = Of(slot);
  if (!in || !record) return -1;
  int16_t answer;
  if (Scripted(in, kInitTwo, &answer)) return answer;
  in->record = record;
  in->initValue = value;
  return 0;
}
#endif

int16_t DoOutputInitPart(void** slot, PrintModeRecord* record) {
  Instance* in = Of(slot);
  if (!in || !record) return -1;
  int16_t answer;
  if (Scripted(in, kInitPart, &answer)) return answer;
  in->record = record;
  // Each slot's bits per pixel from the print mode's plane table; without
  // one, 1 bit in every slot.
  memset(in->slotBits, 1, sizeof in->slotBits);
  auto table = std::make_unique<PlaneTable>();
  if (PmtRead(record, table.get()) == 0) {
    if (table->planeCount == 1) {
      for (const PlaneDescriptor& p : table->planes)
        if (p.bitsPerPixel) in->slotBits[0] = static_cast<uint8_t>(p.bitsPerPixel);
    } else {
      for (int p = 0; p < 7; ++p)
        if (table->planes[p].bitsPerPixel)
          in->slotBits[kPlaneToSlot[p]] = static_cast<uint8_t>(table->planes[p].bitsPerPixel);
    }
  }
  if (!in->script.passThrough) QueuePageStart(in);
  return 0;
}

int16_t DoOutputProduce(void** slot, OutputRasterLine* line, OutputChunkList** out) {
  Instance* in = Of(slot);
  if (!in || !line || !out) return -1;
  int16_t answer;
  if (Scripted(in, kProduce, &answer)) return answer;
  HandedList* h = NewList(in);
  if (in->script.passThrough) {
    for (int s = 0; s < 7; ++s) {
      size_t first, end;
      if (!SlotBytes(line->slots[s], in->slotBits[s], &first, &end)) continue;
      OutputChunk e{};
      e.data = line->slots[s].data + first;
      e.length = static_cast<uint16_t>(end - first);
      h->entries.push_back(e);
    }
    *out = Seal(in, h);
    return 0;
  }
  h->bytes.swap(in->queued);
  in->queued.clear();
  for (int s = 0; s < 7; ++s) {
    const OutputSlot& sl = line->slots[s];
    if (!sl.data) continue;
    std::vector<BYTE> p;
    Put32(&p, static_cast<uint32_t>(line->lineNumber));
    p.push_back(static_cast<BYTE>(s));
    p.push_back(in->slotBits[s]);
    Put16(&p, sl.length);
    Put16(&p, sl.leftBlank);
    Put16(&p, sl.rightBlank);
    size_t first, end;
    if (SlotBytes(sl, in->slotBits[s], &first, &end)) p.insert(p.end(), sl.data + first, sl.data + end);
    if (p.size() > 0xFFFF) return -1;
    Frame(&h->bytes, 'R', p.data(), p.size());
  }
  *out = Seal(in, h);
  return 0;
}

int16_t DoOutputComplete(void** slot, OutputChunkList* list) {
  Instance* in = Of(slot);
  if (!in) return -1;
  int16_t answer;
  bool scripted = Scripted(in, kComplete, &answer);
  for (auto it = in->lists.begin(); it != in->lists.end(); ++it) {
    if (&(*it)->list == list) {
      in->lists.erase(it);
      return scripted ? answer : 0;
    }
  }
  return -1;  // not a list of ours
}

int16_t DoOutputFlush(void** slot, OutputChunkList** out) { return PageEnd(slot, out, kFlush, 0); }

#ifndef TLPRNOUT_NO_FORM_FEED
int16_t DoOutputFormFeed(void** slot, OutputChunkList** out, uint32_t pageLength) {
  return PageEnd(slot, out, kFormFeed, pageLength);
}
#endif

int16_t DoOutputClose(void** slot) {
  Instance* in = Of(slot);
  if (!in) return -1;
  delete in;
  *slot = nullptr;
  return 0;
}

}  // namespace

// Each entry logs its answer when the script asks for a log.
#define TLPRNOUT_LOGGED(name, call)                   \
  Instance* before = Of(slot);                        \
  Script script = before ? before->script : Script{}; \
  int16_t r = call;                                   \
  if (!before && Of(slot)) script = Of(slot)->script; \
  Log(script, name, r);                               \
  return r

TL_EXPORT int16_t WINAPI OutputOpen(void** slot) { TLPRNOUT_LOGGED("OutputOpen", DoOutputOpen(slot)); }
TL_EXPORT int16_t WINAPI OutputInit(void** slot, PrintModeRecord* record) {
  TLPRNOUT_LOGGED("OutputInit", DoOutputInit(slot, record));
}
#ifndef TLPRNOUT_NO_INIT_TWO
TL_EXPORT int16_t WINAPI OutputInitTwo(void** slot, PrintModeRecord* record, uint32_t value) {
  TLPRNOUT_LOGGED("OutputInitTwo", DoOutputInitTwo(slot, record, value));
}
#endif
TL_EXPORT int16_t WINAPI OutputInitPart(void** slot, PrintModeRecord* record) {
  TLPRNOUT_LOGGED("OutputInitPart", DoOutputInitPart(slot, record));
}
TL_EXPORT int16_t WINAPI OutputProduce(void** slot, OutputRasterLine* line, OutputChunkList** out) {
  TLPRNOUT_LOGGED("OutputProduce", DoOutputProduce(slot, line, out));
}
TL_EXPORT int16_t WINAPI OutputComplete(void** slot, OutputChunkList* list) {
  TLPRNOUT_LOGGED("OutputComplete", DoOutputComplete(slot, list));
}
TL_EXPORT int16_t WINAPI OutputFlush(void** slot, OutputChunkList** out) {
  TLPRNOUT_LOGGED("OutputFlush", DoOutputFlush(slot, out));
}
#ifndef TLPRNOUT_NO_FORM_FEED
TL_EXPORT int16_t WINAPI OutputFormFeed(void** slot, OutputChunkList** out, uint32_t pageLength) {
  TLPRNOUT_LOGGED("OutputFormFeed", DoOutputFormFeed(slot, out, pageLength));
}
#endif
TL_EXPORT int16_t WINAPI OutputClose(void** slot) { TLPRNOUT_LOGGED("OutputClose", DoOutputClose(slot)); }
