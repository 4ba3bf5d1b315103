// What the dump module asks the model database: the feature flags, the two
// print-mode records and their completion, the table folder and name, and
// the per-document command list; and printer data values read by name for
// local printers, printer connections and ports on other machines.
//
// The database is the caller's module; its two query functions are looked
// up by name before every query, and a function that cannot be found gives
// no value. Queries run with a query context that points at the document's
// settings copy (settings form) or at the one root selector (one-value form).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "context.h"
#include "winspool.h"

namespace {

// Outcome of QuerySpecial. kValue comes with the bytes in the out vector, kNone leaves it empty
// without setting an error, and kBad also leaves it empty but has set ERROR_INVALID_PARAMETER.
enum class Special { kValue, kNone, kBad };

// An index beyond the settings reads as 0, so a short settings array acts as if its tail were
// zero. With 10 settings, setting 18 reads 0 and DbFeatureFlags sets kFlagTwoRecords.
uint32_t Setting(const DumpContext* c, uint32_t index) { return index < c->settingsCount ? c->settings[index] : 0; }
// The bound matters because CompleteRecord passes indexes taken straight from a database answer;
// one outside the array is dropped.
void SetSetting(uint32_t* settings, uint32_t count, uint32_t index, uint32_t value) {
  if (index < count) settings[index] = value;
}

RpxAccessFn Function(const DumpContext* c, bool drv) {
  return reinterpret_cast<RpxAccessFn>(
      GetProcAddress(c->database, drv ? "RPX_AccessDrvDataBase" : "RPX_AccessRootDataBase"));
}

// The query context of one call. Root ids other than 9 see the root selector
// as their only setting; root id 9 sees setting 0 of the settings copy.
RpxQueryContext QueryContext(const DumpContext* c, bool drv, uint32_t id, const uint32_t* settings) {
  RpxQueryContext q{};
  q.printer = c->printer;
  if (drv) {
    // The settings pointer is the caller's choice: DbQuery passes the document's copy,
    // DbFetchRecords a modified one. Either must hold settingsCount entries and outlive the call.
    q.settingsCount = c->settingsCount;
    q.settings = settings;
  } else if (id == 9) {
    q.settingsCount = 1;
    q.settings = settings;
  } else {
    q.textCount = 1;
    q.settingsCount = 1;
    q.settings = &c->rootSelector;
  }
  return q;
}

bool QueryWith(const DumpContext* c, bool drv, uint32_t id, const uint32_t* settings, std::vector<uint8_t>* out) {
  out->clear();
  RpxAccessFn fn = Function(c, drv);
  if (!fn) return false;
  RpxQueryContext q = QueryContext(c, drv, id, settings);
  uint32_t needed = 0;
  // The sizing call has to answer kRpxBufferSmall with a size above zero. Unlike in QuerySpecial,
  // kRpxOk here counts as no value.
  if (fn(id, &q, 0, nullptr, &needed) != kRpxBufferSmall || needed == 0) return false;
  out->assign(needed, 0);
  // The second call reports its size into a separate variable, so the vector keeps the size
  // announced first. If fewer bytes are written, the rest stay zero.
  uint32_t got = needed;
  if (fn(id, &q, needed, out->data(), &got) != kRpxOk) {
    out->clear();
    return false;
  }
  return true;
}

// The print-mode record and the component file names accept 0 or 2 on the
// first call; `silent` is the answer that means no value without an error.
Special QuerySpecial(const DumpContext* c, uint32_t id, const uint32_t* settings, RpxResult silent,
                     std::vector<uint8_t>* out) {
  out->clear();
  RpxAccessFn fn = Function(c, true);
  if (!fn) return Special::kNone;
  RpxQueryContext q = QueryContext(c, true, id, settings);
  uint32_t needed = 0;
  RpxResult r = fn(id, &q, 0, nullptr, &needed);
  // The silent answer is tested before the error check, since it is neither kRpxOk nor
  // kRpxBufferSmall when the caller passes kRpxNoAnswer and would otherwise be reported as an
  // error.
  if (r == silent) return Special::kNone;
  if (r != kRpxOk && r != kRpxBufferSmall) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Special::kBad;
  }
  if (needed == 0) return Special::kNone;
  out->assign(needed, 0);
  uint32_t got = needed;
  r = fn(id, &q, needed, out->data(), &got);
  if (r == kRpxOk) return Special::kValue;
  out->clear();
  if (r == silent) return Special::kNone;
  SetLastError(ERROR_INVALID_PARAMETER);
  return Special::kBad;
}

// Takes the first four bytes of an answer. A longer answer is accepted; a shorter one returns
// false and leaves the target untouched, so callers must test the result before reading it.
bool U32Of(const std::vector<uint8_t>& b, uint32_t* v) {
  if (b.size() < 4) return false;
  memcpy(v, b.data(), 4);
  return true;
}
bool U16Of(const std::vector<uint8_t>& b, uint16_t* v) {
  if (b.size() < 2) return false;
  memcpy(v, b.data(), 2);
  return true;
}

// UTF-16 text of an answer or a value, up to its first zero or its end.
std::u16string WideOf(const std::vector<uint8_t>& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    // The low byte comes first: 0x41 0x00 gives 0x0041, the letter A. An odd last byte is ignored
    // by the loop bound.
    char16_t ch = static_cast<char16_t>(b[i] | b[i + 1] << 8);
    if (!ch) break;
    s.push_back(ch);
  }
  return s;
}

std::string AnsiOf(const std::u16string& w) {
  // WideCharToMultiByte fails on a length of zero, so empty text is answered before the call.
  if (w.empty()) return std::string();
  // With an explicit length no terminator is counted, so n is the text alone. In a multibyte code
  // page it can exceed the number of UTF-16 units.
  int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(w.data()), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(w.data()), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// The value of the first 16-byte entry {u32 key, ..., u16 value at 12} whose
// key matches.
bool KeyedValue(const std::vector<uint8_t>& table, uint32_t key, uint16_t* value) {
  // An incomplete entry at the end is skipped: a 40-byte table is read at offsets 0 and 16, and
  // its last 8 bytes are ignored.
  for (size_t off = 0; off + 16 <= table.size(); off += 16) {
    uint32_t k;
    memcpy(&k, table.data() + off, 4);
    if (k == key) {
      memcpy(value, table.data() + off + 12, 2);
      return true;
    }
  }
  return false;
}

// The printer data value named by root id 8 under a selector, as ANSI text.
bool SelectedValueText(DumpContext* c, uint32_t selector, std::string* text) {
  // Root queries other than id 9 read the selector from the context, so it must be set before the
  // query. It is put back to 0 on success and failure alike, and a caller with more queries for
  // the same selector has to set it again.
  c->rootSelector = selector;
  std::vector<uint8_t> name, value;
  bool ok = DbQuery(c, false, 8, &name);
  std::u16string n = WideOf(name);
  ok = ok && !n.empty() && ReadPrinterDataValue(c->printer, reinterpret_cast<const WCHAR*>(n.c_str()), &value);
  c->rootSelector = 0;
  if (!ok) return false;
  *text = AnsiOf(WideOf(value));
  return true;
}

uint16_t Default50First(const DumpContext* c, uint32_t s18) {
  if (s18 == 0 || s18 == 1) return Setting(c, 82) == 1 ? 3 : 0;
  return 2;
}
// Differs from Default50First in one case: setting 18 at 0 gives 2 whatever setting 82 holds.
uint16_t Default50Second(const DumpContext* c, uint32_t s18) {
  if (s18 == 0) return 2;
  if (s18 == 1) return Setting(c, 82) == 1 ? 3 : 0;
  return 2;
}

// Fills the fields of one record that depend on the settings. It also changes the document's
// settings on the way, so DbCompleteRecords restores them before the second record is done.
void CompleteRecord(DumpContext* c, PrintModeRecord* r, bool second) {
  // Setting 0, then the database's overrides.
  uint32_t s0 = second ? 1 : (Setting(c, 18) == 2 && !(c->flags & kFlagBothKinds) ? 1 : 0);
  // Setting 0 has to be in place before query 4161, which sees the whole settings array and can
  // answer differently for the first and second record.
  SetSetting(c->settings, c->settingsCount, 0, s0);
  std::vector<uint8_t> b;
  if (DbQuery(c, true, 4161, &b)) {
    // The answer is a row of 8-byte pairs, index then value. A 20-byte answer applies two pairs
    // and ignores the last 4 bytes.
    for (size_t off = 0; off + 8 <= b.size(); off += 8) {
      uint32_t index, value;
      memcpy(&index, b.data() + off, 4);
      memcpy(&value, b.data() + off + 4, 4);
      SetSetting(c->settings, c->settingsCount, index, value);
    }
  }
  // Read only after the overrides, so that a value replaced by the database decides the fields
  // below.
  const uint32_t s18 = Setting(c, 18), s17 = Setting(c, 17);
  uint16_t v;
  if (!second && s18 == 0) {
    r->matchMode = Default50First(c, s18);
  } else if (s18 == 0) {
    r->matchMode = 2;
  } else {
    bool found = DbQuery(c, true, 4158, &b) && KeyedValue(b, s18, &v);
    // A database entry for setting 18 wins; the defaults apply when the query fails or no key
    // matches. Setting 18 at 0 never gets here, as both branches above handle it without a query.
    r->matchMode = found ? v : (second ? Default50Second(c, s18) : Default50First(c, s18));
  }
  if (DbQuery(c, true, 4159, &b) && KeyedValue(b, s17, &v)) {
    r->sourceGamma = v;
  } else {
    // Without a table entry, 0 gives 10, 2 gives 18, 3 gives 22, and 1 or anything else gives 14.
    r->sourceGamma = s17 == 0 ? 10 : s17 == 2 ? 18 : s17 == 3 ? 22 : 14;
  }
  if (DbQuery(c, true, 4170, &b) && U16Of(b, &v)) {
    r->colourMatching = v;
  } else {
    r->colourMatching = (r->objectClass == 1 || r->objectClass == 2) ? 0 : 1;
  }
  // Comes after the query and the default because setting 18 at 3 overrules both.
  if (s18 == 3) r->colourMatching = 2;
  const uint32_t s16 = Setting(c, 16);
  r->word54 = s16 == 0 ? 0 : s16 == 1 ? 2 : s16 == 2 ? 3 : 5;
  for (int i = 0; i < 4; ++i) r->contrast[i] = static_cast<uint16_t>(Setting(c, 11 + i));
  r->brightness = static_cast<uint16_t>(Setting(c, 15));
  r->word66 = 0;
  // The narrowing loses nothing: DmpStartDoc refuses widths and heights outside 1 to 32767.
  r->pageWidth = static_cast<uint16_t>(c->pageWidth);
  r->word128 = 0;
  // The mode is only ever switched on here; a 1 already in the fetched record stays. The next line
  // depends on the final value, since the height is stored just for form-feed mode, where
  // FlushLoop hands it to the output module.
  if (Setting(c, 52) == 5) r->formFeedMode = 1;
  r->pageHeight = r->formFeedMode == 1 ? static_cast<uint16_t>(c->pageHeight) : 0;
  if (Setting(c, 52) == 4 || Setting(c, 70) == 1) r->continuous = 1;
  const uint32_t s83 = Setting(c, 83);
  if (s83 == 1 || s83 == 2) r->word162 = static_cast<uint16_t>(s83);
  if ((c->flags & kFlagRoot9) && Setting(c, 8) == 5) {
    // This also decides smoothing, which DmpStartDoc enables when resolution 0 is half of
    // resolution 2. With 600 copied to both, 600 is compared with 300 and smoothing stays off.
    r->resolution[2] = r->resolution[0];
    r->resolution[3] = r->resolution[1];
  }
  r->word88 = DbQuery(c, true, 4185, &b) && U16Of(b, &v) ? v : 256;
  r->paperWidth = Setting(c, 96);
  r->paperHeight = Setting(c, 97);
}

// A moveable block holding the zero-terminated UTF-16 folder of the
// component path, without its last backslash.
bool SetTableFolder(DumpContext* c) {
  const WCHAR* p = c->componentPath;
  size_t n = 0, last = SIZE_MAX;
  for (; p[n]; ++n)
    if (p[n] == u'\\') last = n;
  // A component path without a backslash has no folder; the failure goes up through
  // DbCompleteRecords and ends the document open.
  if (last == SIZE_MAX) return false;
  // For C:\drv\x.dll the last backslash is at index 6, so 7 characters are allocated: the six of
  // C:\drv and the zero.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (last + 1) * sizeof(WCHAR));
  if (!h) return false;
  auto* text = static_cast<WCHAR*>(GlobalLock(h));
  if (!text) {
    GlobalFree(h);
    return false;
  }
  memcpy(text, p, last * sizeof(WCHAR));
  text[last] = 0;
  GlobalUnlock(h);
  // The context owns the block and Release frees it from here; the records carry only the handle's
  // value.
  c->folderBlock = h;
  c->record1->folderBlock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
  if (c->record2 != c->record1) c->record2->folderBlock = c->record1->folderBlock;
  return true;
}

PageCommandBlock* NewNode(uint16_t kind, const void* data, size_t length) {
  auto* node = static_cast<PageCommandBlock*>(calloc(1, sizeof(PageCommandBlock)));
  if (!node) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation, so an empty command
  // still gets one byte.
  node->data = static_cast<BYTE*>(malloc(length ? length : 1));
  if (!node->data) {
    free(node);
    return nullptr;
  }
  memcpy(node->data, data, length);
  node->kind = kind;
  node->length = static_cast<uint32_t>(length);
  return node;
}

// Builds the list in sending order: the raw block of id 4181 first, then one text per selector of
// root id 48. Commands without a value are left out, and the list may end up empty.
void BuildCommandList(DumpContext* c) {
  PageCommandBlock** tail = &c->commandList;
  std::vector<uint8_t> b;
  if (DbQuery(c, true, 4181, &b) && !b.empty()) {
    // tail is the link to fill next. If the node cannot be allocated, the link stays null and tail
    // does not move, so the next command takes its place and the list remains properly ended.
    if ((*tail = NewNode(kCommandRaw, b.data(), b.size()))) tail = &(*tail)->next;
  }
  std::vector<uint8_t> selectors;
  if (!DbQuery(c, false, 48, &selectors) || selectors.size() < 4) return;
  for (size_t off = 0; off + 4 <= selectors.size(); off += 4) {
    uint32_t selector;
    memcpy(&selector, selectors.data() + off, 4);
    std::string value;
    if (!SelectedValueText(c, selector, &value)) continue;
    // SelectedValueText has reset the selector to 0, so it is set again for id 49, whose text goes
    // in front of the printer data value.
    c->rootSelector = selector;
    std::string text = DbQuery(c, false, 49, &b) ? AnsiOf(WideOf(b)) : std::string();
    c->rootSelector = 0;
    text += value;
    // The length of a text node includes its terminating zero: AB gives 3. Raw nodes count their
    // bytes alone.
    if ((*tail = NewNode(kCommandText, text.c_str(), text.size() + 1))) tail = &(*tail)->next;
  }
}

}  // namespace

bool DbQuery(DumpContext* c, bool drv, uint32_t id, std::vector<uint8_t>* out) {
  return QueryWith(c, drv, id, c->settings, out);
}

std::vector<WCHAR> ComponentPath(const DumpContext* c, const WCHAR* name) {
  std::vector<WCHAR> path;
  size_t n = 0, end = 0;
  // end is the index just after the last backslash, so the folder keeps its backslash and the name
  // can be appended directly. It stays 0 when there is none.
  for (; c->componentPath[n]; ++n)
    if (c->componentPath[n] == u'\\') end = n + 1;
  if (!end) return path;
  path.assign(c->componentPath, c->componentPath + end);
  for (; *name; ++name) path.push_back(*name);
  path.push_back(0);
  return path;
}

// Must run before the records are allocated, because kFlagBothKinds and kFlagTwoRecords decide
// whether DmpStartDoc creates a second one. A query without an answer is no failure.
bool DbFeatureFlags(DumpContext* c) {
  const uint32_t s6 = Setting(c, 6);
  if (s6 == 3 && c->objectMode == 1) c->flags |= kFlagBothKinds;
  if (s6 == 1 || (s6 == 3 && c->objectMode == 2)) c->flags |= kFlagKind1Only;
  if (Setting(c, 18) == 0) c->flags |= kFlagTwoRecords;
  std::vector<uint8_t> b;
  uint32_t v;
  uint16_t w;
  if (DbQuery(c, false, 9, &b) && U32Of(b, &v) && v == 1) c->flags |= kFlagRoot9;
  if (DbQuery(c, false, 21, &b) && U32Of(b, &v) && v == 1) c->flags |= kFlagSlmMid;
  if (DbQuery(c, false, 22, &b) && U32Of(b, &v) && v == 1) c->flags |= kFlagCalibration;
  if (DbQuery(c, true, 4151, &b) && U32Of(b, &v) && v == 1) c->flags |= kFlagTableFile;
  if (DbQuery(c, true, 4157, &b) && U16Of(b, &w)) {
    c->outputInitValue = w;
  } else {
    // Makes OpenOutputModule call init instead of initTwo, as there is no value to pass to the
    // latter.
    c->flags |= kFlagInitOne;
  }
  return true;
}

bool DbFetchRecords(DumpContext* c) {
  // Settings 6 and 8 are changed in a copy only, so the document's own settings still hold the
  // caller's choice for later queries.
  std::vector<uint32_t> temp(c->settings, c->settings + c->settingsCount);
  std::vector<uint8_t> b;
  auto fetch = [&](PrintModeRecord* into) {
    Special s = QuerySpecial(c, 4126, temp.data(), kRpxNoAnswer, &b);
    if (s != Special::kValue) return false;
    // The answer is copied over the whole record, so its size must match exactly.
    if (b.size() != sizeof(PrintModeRecord)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    memcpy(into, b.data(), sizeof(PrintModeRecord));
    return true;
  };
  const uint32_t count = c->settingsCount;
  if (c->flags & kFlagBothKinds) {
    SetSetting(temp.data(), count, 6, 1);
    SetSetting(temp.data(), count, 8, c->kind1SubSetting);
    if (!fetch(c->record1)) return false;
    SetSetting(temp.data(), count, 6, 2);
    SetSetting(temp.data(), count, 8, c->kind2SubSetting);
    return fetch(c->record2);
  }
  // Setting 6 at 3 without kFlagBothKinds has to be narrowed to one kind: 1 with its sub-setting
  // if kFlagKind1Only is set, otherwise 2.
  if (Setting(c, 6) == 3) {
    const bool kind1 = (c->flags & kFlagKind1Only) != 0;
    SetSetting(temp.data(), count, 6, kind1 ? 1 : 2);
    SetSetting(temp.data(), count, 8, kind1 ? c->kind1SubSetting : c->kind2SubSetting);
  }
  if (!fetch(c->record1)) return false;
  // Reached with a separate second record when only kFlagTwoRecords is set. Both start out equal,
  // and CompleteRecord makes them differ.
  if (c->record2 != c->record1) memcpy(c->record2, c->record1, sizeof(PrintModeRecord));
  return true;
}

bool DbCompleteRecords(DumpContext* c) {
  const bool two = (c->flags & kTwoObjectKinds) != 0;
  std::vector<uint32_t> original(c->settings, c->settings + c->settingsCount);
  CompleteRecord(c, c->record1, false);
  if (two) {
    std::vector<uint32_t> first(c->settings, c->settings + c->settingsCount);
    // The second record starts from the settings as they were before the first record's overrides;
    // otherwise those would leak into it.
    std::copy(original.begin(), original.end(), c->settings);
    CompleteRecord(c, c->record2, true);
    // The first record's settings are the ones left in force, so the queries below and the output
    // module lookup see them.
    std::copy(first.begin(), first.end(), c->settings);
  }
  if (c->flags & kFlagTableFile) {
    if (!SetTableFolder(c)) return false;
    std::vector<uint8_t> b;
    if (DbQuery(c, true, 4162, &b)) {
      std::string name = AnsiOf(WideOf(b));
      std::u16string wide = WideOf(b);
      // Both lengths are checked because the ANSI form can be longer than the UTF-16 one. A name
      // that is empty or too long leaves the fetched table file as it is.
      if (!wide.empty() && wide.size() <= 15 && name.size() <= 15) {
        memset(c->record1->tableFile, 0, sizeof c->record1->tableFile);
        memcpy(c->record1->tableFile, name.data(), name.size());
      }
    }
  }
  if (c->flags & kFlagCalibration) {
    std::string text;
    if (SelectedValueText(c, 217, &text)) {
      CalApply(c, text.c_str());
    } else {
      c->flags &= ~kFlagCalibration;
    }
  }
  // Copied after the calibration step, so that both records name the same table file even when
  // CalApply has switched it.
  if (two) memcpy(c->record2->tableFile, c->record1->tableFile, sizeof c->record1->tableFile);
  if (c->flags & kFlagSlmMid) {
    std::string text;
    if (SelectedValueText(c, 216, &text)) {
      // The field holds 6 bytes (156 to 161); a longer text is cut there.
      memset(c->record1->slmMid, 0, sizeof c->record1->slmMid);
      memcpy(c->record1->slmMid, text.data(), std::min(text.size(), sizeof c->record1->slmMid));
    }
    if (two) {
      memcpy(c->record2->slmMid, c->record1->slmMid, sizeof c->record1->slmMid);
      c->record2->word162 = c->record1->word162;
    }
  }
  BuildCommandList(c);
  // The records hold a handle to a cell containing the list head, not the head itself. QueuePageId
  // can therefore update the cell when it appends a node, without touching the records.
  c->commandCell = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(PageCommandBlock*));
  if (!c->commandCell) return false;
  auto** cell = static_cast<PageCommandBlock**>(GlobalLock(c->commandCell));
  if (!cell) return false;
  *cell = c->commandList;
  GlobalUnlock(c->commandCell);
  c->record1->commandListCell = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->commandCell));
  c->record2->commandListCell = c->record1->commandListCell;
  return true;
}

void DbReleaseCommandList(DumpContext* c) {
  // The data goes first while the links are still intact; the second loop saves each next pointer
  // before freeing its node.
  for (PageCommandBlock* n = c->commandList; n; n = n->next) free(n->data);
  for (PageCommandBlock* n = c->commandList; n;) {
    PageCommandBlock* next = n->next;
    free(n);
    n = next;
  }
  c->commandList = nullptr;
  // This pointed into the list just freed; left set, it would make QueuePageId write into released
  // memory.
  c->pageIdNode = nullptr;
  if (c->commandCell) GlobalFree(c->commandCell);
  c->commandCell = nullptr;
}
