// The document and page sequence of the dump module: DmpStartDoc reads the
// print mode from the model database, binds and opens the output module and
// sizes the band buffers; each page queues its page id and opens the page in
// the output module; the page end flushes it (or feeds the form); the
// document end flushes once more in form-feed mode and releases everything
// in a fixed order. Every byte for the device leaves through WriteProc.
#include <cstdlib>
#include <cstring>

#include "context.h"
#include "win/types.h"

namespace {

WCHAR* CopyText(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  auto* copy = static_cast<WCHAR*>(malloc((n + 1) * sizeof(WCHAR)));
  if (copy) memcpy(copy, s, (n + 1) * sizeof(WCHAR));
  return copy;
}

bool BindOutputModule(DumpContext* c) {
  std::vector<uint8_t> name;
  // The output module's file name: 3 is no value, other answers but 0 and 2
  // are refused.
  RpxAccessFn fn = reinterpret_cast<RpxAccessFn>(GetProcAddress(c->database, "RPX_AccessDrvDataBase"));
  if (!fn) return false;
  RpxQueryContext q{};
  q.printer = c->printer;
  q.settingsCount = c->settingsCount;
  q.settings = c->settings;
  uint32_t needed = 0;
  RpxResult r = fn(4149, &q, 0, nullptr, &needed);
  if (r != kRpxOk && r != kRpxBufferSmall) {
    if (r != kRpxUnknownId) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!needed) return false;
  name.assign(needed + 2, 0);
  r = fn(4149, &q, needed, name.data(), &needed);
  if (r != kRpxOk) {
    if (r != kRpxUnknownId) SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<WCHAR> path = ComponentPath(c, reinterpret_cast<const WCHAR*>(name.data()));
  if (path.empty()) return false;
  c->outputModule = LoadLibraryW(path.data());
  if (!c->outputModule) return false;
  c->output = static_cast<OutputModuleTable*>(calloc(1, sizeof(OutputModuleTable)));
  if (!c->output) return false;
  OutputModuleTable* t = c->output;
  auto bind = [&](const char* export_name) { return GetProcAddress(c->outputModule, export_name); };
  t->open = reinterpret_cast<OutputOpenFn>(bind("OutputOpen"));
  t->initTwo = reinterpret_cast<OutputInitTwoFn>(bind("OutputInitTwo"));
  if (!t->initTwo) c->flags |= kFlagInitOne;
  t->init = reinterpret_cast<OutputInitFn>(bind("OutputInit"));
  t->initPart = reinterpret_cast<OutputInitPartFn>(bind("OutputInitPart"));
  t->produce = reinterpret_cast<OutputProduceFn>(bind("OutputProduce"));
  t->complete = reinterpret_cast<OutputCompleteFn>(bind("OutputComplete"));
  t->flush = reinterpret_cast<OutputFlushFn>(bind("OutputFlush"));
  t->formFeed = reinterpret_cast<OutputFormFeedFn>(bind("OutputFormFeed"));
  t->close = reinterpret_cast<OutputCloseFn>(bind("OutputClose"));
  if (!t->open || !t->init || !t->initPart || !t->produce || !t->complete || !t->flush || !t->formFeed || !t->close) {
    memset(t, 0, sizeof *t);
    FreeLibrary(c->outputModule);
    c->outputModule = nullptr;
    return false;
  }
  // The data-file copy that the record carries for the whole document.
  HMODULE data = LoadLibraryExW(path.data(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!data) return false;
  c->record1->outputModule = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  c->record2->outputModule = c->record1->outputModule;
  return true;
}

void CloseOutputModule(DumpContext* c) {
  if (c->outputSlot && c->output && c->output->close) c->output->close(&c->outputSlot);
  c->outputSlot = nullptr;
  if (c->record1 && c->record1->outputModule) {
    FreeLibrary(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(c->record1->outputModule)));
    c->record1->outputModule = 0;
    c->record2->outputModule = 0;
  }
}

bool OpenOutputModule(DumpContext* c) {
  OutputModuleTable* t = c->output;
  if (t->open(&c->outputSlot) < 0) return false;
  int16_t r = (c->flags & kFlagInitOne) ? t->init(&c->outputSlot, c->record1)
                                        : t->initTwo(&c->outputSlot, c->record1, c->outputInitValue);
  return r >= 0;
}

// The page id command ESC ( q, 1, page id byte: a raw node at the end of the
// command list, appended for the first page and rewritten for later ones.
void QueuePageId(DumpContext* c, uint32_t page) {
  BYTE command[6] = {0x1B, 0x28, 0x71, 0x01, 0x00, static_cast<BYTE>(page <= 255 ? page : page % 255)};
  if (c->pageIdNode) {
    memcpy(c->pageIdNode->data, command, sizeof command);
    return;
  }
  auto* node = static_cast<PageCommandBlock*>(calloc(1, sizeof(PageCommandBlock)));
  if (!node) return;
  node->data = static_cast<BYTE*>(malloc(sizeof command));
  if (!node->data) {
    free(node);
    return;
  }
  memcpy(node->data, command, sizeof command);
  node->kind = kCommandRaw;
  node->length = sizeof command;
  PageCommandBlock** tail = &c->commandList;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  c->pageIdNode = node;
  if (c->commandCell) {
    auto** cell = static_cast<PageCommandBlock**>(GlobalLock(c->commandCell));
    if (cell) {
      *cell = c->commandList;
      GlobalUnlock(c->commandCell);
    }
  }
}

// Flushes (or, in form-feed mode, feeds) until the output module has nothing
// more. A short write fails the result but the loop goes on, completing the
// lists that follow without writing them.
bool FlushLoop(DumpContext* c, bool formFeed) {
  OutputModuleTable* t = c->output;
  bool ok = true, writing = true;
  for (;;) {
    OutputChunkList* list = nullptr;
    int16_t r = formFeed ? t->formFeed(&c->outputSlot, &list, c->record1->pageHeight) : t->flush(&c->outputSlot, &list);
    if (r != 0 && r != 1) return false;
    if (writing && !WriteChunkList(c, list)) writing = ok = false;
    if (t->complete(&c->outputSlot, list) < 0) return false;
    if (r != 1) return ok;
  }
}

bool EndPageCore(DumpContext* c) {
  // What smoothing still holds belongs to this page.
  bool ok = !c->stages || FlushSmoothing(c);
  ok = c->output && c->outputSlot && FlushLoop(c, c->record1->formFeedMode == 1) && ok;
  c->flags &= ~kFlagPageOpen;
  if (ok && c->record1->formFeedMode != 1) c->flags &= ~kFlagHalftoneReady;
  return ok;
}

// Releases what the context holds, in the order the stages and the output
// module expect; also the clean-up of every failed open.
void Release(DumpContext* c) {
  CloseBandStages(c);
  CloseOutputModule(c);
  DbReleaseCommandList(c);
  free(c->output);
  c->output = nullptr;
  if (c->outputModule) FreeLibrary(c->outputModule);
  c->outputModule = nullptr;
  if (c->record2 != c->record1) free(c->record2);
  free(c->record1);
  if (c->folderBlock) GlobalFree(c->folderBlock);
  ReleaseBandBuffers(c);
  free(c->settings);
  free(c->componentPath);
  free(c->printerName);
  free(c);
}

DumpContext* Fail(DumpContext* c) {
  DWORD error = GetLastError();
  Release(c);
  SetLastError(error);
  return nullptr;
}

}  // namespace

bool WriteChunkList(DumpContext* c, const OutputChunkList* list) {
  if (!list || list->count < 0 || (list->count > 0 && !list->entries)) return false;
  for (int16_t i = 0; i < list->count; ++i) {
    const OutputChunk& e = list->entries[i];
    if (!e.length) continue;
    if (!e.data) return false;
    uint32_t written = 0;
    c->writeProc(c->userData, e.data, e.length, &written);
    if (written != e.length) return false;
  }
  return true;
}

TL_EXPORT DumpContext* WINAPI DmpStartDoc(const DumpDocInfo* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* c = static_cast<DumpContext*>(calloc(1, sizeof(DumpContext)));
  if (!c) return nullptr;
  if (info->version != kDumpDocVersion) {
    free(c);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!info->depth || !info->inputFormat || !info->database || !info->settings || !info->componentPath ||
      !info->printerName || !info->writeProc || !info->printer || !info->userData || !info->regionCountProc ||
      !info->regionListProc)
    return Fail(c);
  // Offsets place bits after the line start only, and page sizes are held in
  // 16-bit fields later.
  const bool rotated = (info->orientation & 1) != 0;
  const int64_t width = rotated ? info->pageHeight : info->pageWidth;
  const int64_t height = rotated ? info->pageWidth : info->pageHeight;
  if (info->topOffset < 0 || info->leftOffset < 0 || width + info->leftOffset < 1 || width + info->leftOffset > 32767 ||
      height + info->topOffset < 1 || height + info->topOffset > 32767) {
    free(c);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  c->orientation = info->orientation;
  c->direction = info->direction;
  c->colour = info->colour;
  c->declaredDepth = info->depth;
  c->inputFormat = info->inputFormat;
  c->pageWidth = static_cast<int32_t>(width + info->leftOffset);
  c->pageHeight = static_cast<int32_t>(height + info->topOffset);
  c->database = info->database;
  c->settingsCount = info->settingsCount;
  c->objectMode = info->objectMode;
  c->kind1SubSetting = info->kind1SubSetting;
  c->kind2SubSetting = info->kind2SubSetting;
  c->writeProc = info->writeProc;
  c->regionCountProc = info->regionCountProc;
  c->regionListProc = info->regionListProc;
  c->userData = info->userData;
  c->topOffset = info->topOffset;
  c->leftOffset = info->leftOffset;
  c->printer = info->printer;
  c->matchingStep = 1;
  c->settings = static_cast<uint32_t*>(calloc(c->settingsCount ? c->settingsCount : 1, sizeof(uint32_t)));
  c->componentPath = CopyText(info->componentPath);
  c->printerName = CopyText(info->printerName);
  if (!c->settings || !c->componentPath || !c->printerName) return Fail(c);
  memcpy(c->settings, info->settings, c->settingsCount * sizeof(uint32_t));

  DbFeatureFlags(c);
  const uint16_t high = c->declaredDepth >> 8;
  if (high) c->flags |= kFlagDepthChange;
  c->currentDepth = high ? high : (c->declaredDepth & 0xFF);

  c->record1 = static_cast<PrintModeRecord*>(calloc(1, sizeof(PrintModeRecord)));
  if (!c->record1) return Fail(c);
  c->record2 = c->record1;
  if (c->flags & kTwoObjectKinds) {
    c->record2 = static_cast<PrintModeRecord*>(calloc(1, sizeof(PrintModeRecord)));
    if (!c->record2) return Fail(c);
  }
  if (!DbFetchRecords(c) || !DbCompleteRecords(c)) return Fail(c);
  const PrintModeRecord* r = c->record1;
  if (r->resolution[0] == r->resolution[2] / 2 && r->resolution[1] == r->resolution[3]) c->flags |= kFlagSmoothing;

  if (!BindOutputModule(c)) return Fail(c);
  if (c->currentDepth == 1) {
    c->layoutBits = 1;
    c->layoutPlanes = 1;
    c->pixelsPerByte = 8;
  } else if (!OpenBandStages(c)) {
    return Fail(c);
  }
  if (!OpenOutputModule(c)) return Fail(c);
  if (!AllocateBandBuffers(c)) return Fail(c);
  return c;
}

TL_EXPORT BOOL WINAPI DmpStartPage(DumpContext* c, uint32_t page) {
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  QueuePageId(c, page);
  if (c->currentDepth != 1 && !StartBandStagesPage(c)) return FALSE;
  if (!(c->flags & kFlagPageOpen)) {
    if (c->output->initPart(&c->outputSlot, c->record1) < 0) {
      c->flags &= ~kFlagPageOpen;
      return FALSE;
    }
    c->flags |= kFlagPageOpen;
  }
  return TRUE;
}

TL_EXPORT BOOL WINAPI DmpEndPage(DumpContext* c) {
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return EndPageCore(c) ? TRUE : FALSE;
}

// Lost output is reported: a failed page end or final flush gives FALSE,
// though everything is still released.
TL_EXPORT BOOL WINAPI DmpEndDoc(DumpContext* c) {
  if (!c) return TRUE;
  bool ok = true;
  if (c->flags & kFlagPageOpen) ok = EndPageCore(c);
  if (c->record1->formFeedMode == 1 && !FlushLoop(c, false)) ok = false;
  Release(c);
  return ok ? TRUE : FALSE;
}
