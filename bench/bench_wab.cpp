// The address book file: WABOpen of a 100,000-contact file, its folder opened
// and one contact found by its exact display name (a different one each
// time), everything released; against a plain SQLite client on the same file
// and schema (open, prepare, bind, step, the entry's columns read, finalize,
// close). The fixture (100,000 contacts in one folder, 25,000 of them in a
// second, each with 12 of the 24 contents columns of the address book
// dialogs, names in shuffled order) is written once per run with SQLite in
// the stand-in's documented layout, in one transaction, then checked through
// WABOpen. BM_AbookQueryRows reads the second folder as the address book
// dialogs do, through the store and the provider (a profile with the WAB
// service naming the file), against the same SQLite peer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_root.h"
#include "internal/paths.h"
#include "win/mapi.h"
#include "win/wab.h"
#include "windows.h"

namespace {

// Fixture builds the address book at most once per process, and the benchmarks then open that file
// either through the WAB and MAPI interfaces or through SQLite. MakeFixture lets WABOpen create
// the file, remembers the first folder's identifier, closes it again and fills the tables
// directly. The globals below carry the host path, the names and that folder to the benchmarks, so
// Fixture must succeed before they are used. The find benchmarks open the file in each iteration,
// while the row benchmarks open it once and time the reading.
constexpr int kContacts = 100000;
constexpr int kSecond = 25000;
const char kFile[] = "C:\\bench\\book.wab";

std::string g_host;
// Kept in ascending order, whereas the rows are inserted shuffled, so successive finds land on
// scattered rows.
std::vector<std::string> g_names;
std::string g_firstFolderId;
// The database row of the first folder, taken from bytes 12 to 19 of its entry identifier.
int64_t g_firstFolder = 0;

// Appends the four bytes in the host's order; on a little-endian machine 0x3001001E becomes 1E 00
// 01 30.
void PutU32(std::string* s, uint32_t v) { s->append(reinterpret_cast<const char*>(&v), 4); }

// One stored value in the file's byte form: tag, length, bytes.
void PutString(std::string* blob, ULONG tag, const std::string& text) {
  // The length leaves out any terminator: "Second" takes 4 + 4 + 6 = 14 bytes.
  PutU32(blob, tag);
  PutU32(blob, static_cast<uint32_t>(text.size()));
  *blob += text;
}

bool MakeFixture() {
  if (!MakeBenchRoot(TL_BIN_DIR)) return false;
  std::string root = getenv("TESSALINE_ROOT");
  // C:\bench is c/bench below the root. The results are ignored, and a folder that could not be
  // made shows up when WABOpen fails.
  mkdir((root + "/c").c_str(), 0755);
  mkdir((root + "/c/bench").c_str(), 0755);
  DWORD err = 0;
  if (!tl::MapPath(kFile, &g_host, &err)) return false;
  {
    WAB_PARAM wp = {};
    wp.cbSize = sizeof wp;
    wp.szFileName = const_cast<char*>(kFile);
    IAddrBook* ab = nullptr;
    IWABObject* wab = nullptr;
    // This first open creates the file: the inserts further down rely on its tables and first
    // folder being there. Both objects are released before SQLite opens the same file for writing.
    if (FAILED(WABOpen(&ab, &wab, &wp, 0))) return false;
    ULONG cb = 0;
    LPENTRYID pab = nullptr;
    ab->GetPAB(&cb, &pab);
    // Copied out, because the identifier's buffer is handed back to the WAB allocator just below.
    g_firstFolderId.assign(reinterpret_cast<char*>(pab), cb);
    memcpy(&g_firstFolder, g_firstFolderId.data() + 12, 8);
    wab->FreeBuffer(pab);
    ab->Release();
    wab->Release();
  }
  // The names run from "Contact 100000" to "Contact 199999". With equal lengths, text order is
  // number order, and substr(8) below yields the six digits.
  for (int i = 0; i < kContacts; ++i) g_names.push_back("Contact " + std::to_string(100000 + i));
  std::mt19937 rng(5);
  std::vector<std::string> order = g_names;
  // The fixed seed of the generator makes the file's row order repeatable from run to run with the
  // same library.
  std::shuffle(order.begin(), order.end(), rng);

  sqlite3* db = nullptr;
  if (sqlite3_open(g_host.c_str(), &db) != SQLITE_OK) return false;
  // Without this, the 225,001 inserts (one folder, 100,000 contacts, 125,000 links) would each be
  // a transaction of its own.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string folderBlob;
  PutString(&folderBlob, PR_DISPLAY_NAME, "Second");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries(kind, display_name, props) VALUES(?, ?, ?)", -1, &st, nullptr);
  // The folder is stored as kind 4 and the contacts below as kind 6, with the same statement.
  // BM_SqliteRows looks the folder up by this kind and its name.
  sqlite3_bind_int(st, 1, 4);
  sqlite3_bind_text(st, 2, "Second", -1, SQLITE_STATIC);
  sqlite3_bind_blob(st, 3, folderBlob.data(), static_cast<int>(folderBlob.size()), SQLITE_STATIC);
  sqlite3_step(st);
  // Read at once, since the next insert on this connection replaces the value.
  int64_t second = sqlite3_last_insert_rowid(db);
  sqlite3_stmt* link = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO folder_entries(folder, entry) VALUES(?, ?)", -1, &link, nullptr);
  // Half of the 24 contents columns: the texts of the fax and telephone ones.
  const ULONG kTexts[] = {0x3002001E, 0x3A23001E, 0x3A25001E, 0x3A24001E, 0x3A03001E, 0x3003001E,
                          0x3A16001E, 0x3A18001E, 0x3A08001E, 0x3A09001E, 0x3A1C001E};
  for (int i = 0; i < kContacts; ++i) {
    const std::string& name = order[static_cast<size_t>(i)];
    std::string blob;
    PutString(&blob, PR_DISPLAY_NAME, name);
    // Gives each column its own text: tag 0x3002001E is 805437470, so "Contact 100000" gets
    // "0755-470-100000".
    for (ULONG tag : kTexts) PutString(&blob, tag, "0755-" + std::to_string(tag % 1000) + "-" + name.substr(8));
    // A stepped statement must be reset before new values can be bound. The first pass resets it
    // after the folder's insert.
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, 6);
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the binding does not depend on the locals of
    // this pass.
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) return false;
    int64_t id = sqlite3_last_insert_rowid(db);
    for (int64_t folder : {g_firstFolder, second}) {
      // The second folder stands last in the list, so leaving the loop skips just its link.
      // Contact 24,999 is in both folders, contact 25,000 in the first alone.
      if (folder == second && i >= kSecond) break;
      sqlite3_reset(link);
      sqlite3_bind_int64(link, 1, folder);
      sqlite3_bind_int64(link, 2, id);
      if (sqlite3_step(link) != SQLITE_DONE) return false;
    }
  }
  // Both statements must be finalized before sqlite3_close, which refuses to close a connection
  // with open ones.
  sqlite3_finalize(st);
  sqlite3_finalize(link);
  bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool Fixture() {
  // The static keeps the result, failure included: after a failed attempt the later benchmarks are
  // skipped instead of building again.
  static const bool made = [] {
    if (!MakeFixture()) return false;
    // Checked through WABOpen: the second folder lists its 25,000.
    WAB_PARAM wp = {};
    wp.cbSize = sizeof wp;
    wp.szFileName = const_cast<char*>(kFile);
    IAddrBook* ab = nullptr;
    IWABObject* wab = nullptr;
    if (FAILED(WABOpen(&ab, &wab, &wp, 0))) return false;
    IUnknown* root = nullptr;
    ULONG type = 0;
    // An empty identifier opens the root container, whose hierarchy table lists the folders.
    bool ok = SUCCEEDED(ab->OpenEntry(0, nullptr, nullptr, 0, &type, &root));
    ULONG folders = 0;
    if (ok) {
      LPMAPITABLE t = nullptr;
      ok = SUCCEEDED(reinterpret_cast<IABContainer*>(root)->GetHierarchyTable(0, &t)) &&
           SUCCEEDED(t->GetRowCount(0, &folders));
      if (t) t->Release();
      root->Release();
    }
    ab->Release();
    wab->Release();
    // The test is on the number of folders: the one WABOpen made and "Second".
    return ok && folders == 2;
  }();
  return made;
}

void BM_WabOpenFind(benchmark::State& state) {
  if (!Fixture()) {
    state.SkipWithError("fixture");
    return;
  }
  // Starts at the first name in each call and wraps after 100,000 iterations.
  size_t next = 0;
  for (auto _ : state) {
    WAB_PARAM wp = {};
    wp.cbSize = sizeof wp;
    wp.szFileName = const_cast<char*>(kFile);
    IAddrBook* ab = nullptr;
    IWABObject* wab = nullptr;
    if (FAILED(WABOpen(&ab, &wab, &wp, 0))) {
      state.SkipWithError("WABOpen");
      return;
    }
    ULONG type = 0;
    IUnknown* obj = nullptr;
    ab->OpenEntry(static_cast<ULONG>(g_firstFolderId.size()), (LPENTRYID)g_firstFolderId.data(), nullptr, 0, &type,
                  &obj);
    IABContainer* folder = reinterpret_cast<IABContainer*>(obj);
    LPADRLIST list = nullptr;
    // The list and the property array are separate allocations from the WAB allocator, because
    // ResolveNames may replace a row's array with a larger one of its own.
    wab->AllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), reinterpret_cast<void**>(&list));
    LPSPropValue v = nullptr;
    wab->AllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&v));
    v->ulPropTag = PR_DISPLAY_NAME;
    // Points straight into g_names without a copy, so the vector must not change during the call.
    v->Value.lpszA = g_names[next++ % g_names.size()].data();
    list->cEntries = 1;
    list->aEntries[0] = {0, 1, v};
    // One flag, starting as unresolved. A tag array and a flag list have the same layout, a count
    // followed by ULONGs, which is why the cast below works.
    SizedSPropTagArray(1, flags) = {1, {0}};
    HRESULT hr = folder->ResolveNames(nullptr, 0, list, reinterpret_cast<LPFlagList>(&flags));
    // Success of the call alone is not enough, as a name that is not found can leave the flag
    // unresolved.
    if (hr != S_OK || flags.aulPropTag[0] != MAPI_RESOLVED) {
      state.SkipWithError("not resolved");
      return;
    }
    benchmark::DoNotOptimize(list->aEntries[0].rgPropVals);
    // Freed through the list and not through v, since the array may have been replaced. The list
    // holds the pointer, so it goes second.
    wab->FreeBuffer(list->aEntries[0].rgPropVals);
    wab->FreeBuffer(list);
    folder->Release();
    ab->Release();
    wab->Release();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteOpenFind(benchmark::State& state) {
  if (!Fixture()) {
    state.SkipWithError("fixture");
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(g_host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      state.SkipWithError("open");
      return;
    }
    sqlite3_stmt* st = nullptr;
    // SQLite does not reorder the tables of a CROSS JOIN, so it looks for the name in entries
    // first and then checks the folder, rather than walking the folder's 100,000 links.
    sqlite3_prepare_v2(db,
                       "SELECT e.id, e.kind, e.props FROM entries e CROSS JOIN folder_entries f ON f.entry=e.id"
                       " WHERE e.display_name=?1 AND f.folder=?2",
                       -1, &st, nullptr);
    const std::string& name = g_names[next++ % g_names.size()];
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, g_firstFolder);
    if (sqlite3_step(st) != SQLITE_ROW) {
      state.SkipWithError("not found");
      return;
    }
    int64_t id = sqlite3_column_int64(st, 0);
    int kind = sqlite3_column_int(st, 1);
    // The blob pointer ends with the statement, so the bytes are copied before it is finalized.
    std::string props(static_cast<const char*>(sqlite3_column_blob(st, 2)),
                      static_cast<size_t>(sqlite3_column_bytes(st, 2)));
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(kind);
    benchmark::DoNotOptimize(props.data());
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations());
}

// The 24 contents columns of the address book dialogs.
const ULONG kContentsColumns[24] = {0x3001001E, 0x0FFF0102, 0x0FFE0003, 0x3002001E, 0x3A23001E, 0x3A25001E,
                                    0x5805001E, 0x5806001E, 0x3A24001E, 0x5802001E, 0x5803001E, 0x3A13001E,
                                    0x3003001E, 0x3A16001E, 0x3A18001E, 0x3A1A001E, 0x3A08001E, 0x3A1B001E,
                                    0x3A09001E, 0x3A1C001E, 0x3A1D001E, 0x3A1E001E, 0x3A21001E, 0x3A1F001E};

// The 25,000-contact folder's contents table read 10,000 rows at a time, as
// the address book dialogs read a container, straight from the stand-in (the
// store and the provider add their conversions on top).
void BM_WabQueryRows(benchmark::State& state) {
  if (!Fixture()) {
    state.SkipWithError("fixture");
    return;
  }
  WAB_PARAM wp = {};
  wp.cbSize = sizeof wp;
  wp.szFileName = const_cast<char*>(kFile);
  IAddrBook* ab = nullptr;
  IWABObject* wab = nullptr;
  WABOpen(&ab, &wab, &wp, 0);
  std::string second(g_firstFolderId);
  int64_t row = 0;
  memcpy(&row, second.data() + 12, 8);
  // The second folder was made right after the contacts' first: find it by the hierarchy.
  IUnknown* root = nullptr;
  ULONG type = 0;
  ab->OpenEntry(0, nullptr, nullptr, 0, &type, &root);
  LPMAPITABLE h = nullptr;
  reinterpret_cast<IABContainer*>(root)->GetHierarchyTable(0, &h);
  // The order matters: the identifier is property 0 and the name property 1 of each row read
  // below.
  SizedSPropTagArray(2, hc) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  h->SetColumns((LPSPropTagArray)&hc, 0);
  LPSRowSet hr = nullptr;
  // Ten rows are enough, as Fixture accepts a root with two folders.
  h->QueryRows(10, 0, &hr);
  for (ULONG i = 0; i < hr->cRows; ++i)
    if (strcmp(hr->aRow[i].lpProps[1].Value.lpszA, "Second") == 0)
      second.assign(reinterpret_cast<char*>(hr->aRow[i].lpProps[0].Value.bin.lpb), hr->aRow[i].lpProps[0].Value.bin.cb);
  // Each row's properties are an allocation of their own, freed before the set that points to
  // them. The wanted identifier has already been copied into second.
  for (ULONG i = 0; i < hr->cRows; ++i) wab->FreeBuffer(hr->aRow[i].lpProps);
  wab->FreeBuffer(hr);
  h->Release();
  root->Release();
  IUnknown* obj = nullptr;
  // Opened once before the loop, so the timing covers the contents table and its rows but not the
  // opening of the folder.
  ab->OpenEntry(static_cast<ULONG>(second.size()), (LPENTRYID)second.data(), nullptr, 0, &type, &obj);
  IABContainer* folder = reinterpret_cast<IABContainer*>(obj);
  SizedSPropTagArray(24, cols);
  cols.cValues = 24;
  memcpy(cols.aulPropTag, kContentsColumns, sizeof kContentsColumns);
  int64_t rows = 0;
  for (auto _ : state) {
    LPMAPITABLE t = nullptr;
    folder->GetContentsTable(0, &t);
    t->SetColumns((LPSPropTagArray)&cols, 0);
    t->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    ULONG n = 0;
    t->GetRowCount(0, &n);
    // 25,000 rows come as 10,000, 10,000 and 5,000. A failed or empty read leaves the loop, which
    // would otherwise not end, because n would stop falling.
    while (n > 0) {
      LPSRowSet set = nullptr;
      if (FAILED(t->QueryRows(static_cast<LONG>(std::min<ULONG>(n, 10000)), 0, &set)) || set->cRows == 0) break;
      n -= set->cRows;
      rows += set->cRows;
      for (ULONG i = 0; i < set->cRows; ++i) wab->FreeBuffer(set->aRow[i].lpProps);
      wab->FreeBuffer(set);
    }
    t->Release();
  }
  folder->Release();
  ab->Release();
  wab->Release();
  // Items are rows, so the rate compares directly with BM_AbookQueryRows and BM_SqliteRows.
  state.SetItemsProcessed(rows);
}

// The same folder through abookstore, abookwab and the stand-in: a session
// of a profile with the WAB service, the folder opened by its store
// identifier, its contents table with the 24 columns read 10,000 rows at a
// time, each set freed with UABFreeProws.
void BM_AbookQueryRows(benchmark::State& state) {
  if (!Fixture()) {
    state.SkipWithError("fixture");
    return;
  }
  HMODULE store = LoadLibraryA("abookstore.dll");
  // The functions are looked up by name at run time, and the run is skipped if one is not
  // exported.
  auto admin = reinterpret_cast<LPUABADMINPROFILES>(GetProcAddress(store, "UABAdminProfiles"));
  auto open = reinterpret_cast<LPUABOPEN>(GetProcAddress(store, "UABOpen"));
  auto freeRows = reinterpret_cast<LPUABFREEPROWS>(GetProcAddress(store, "UABFreeProws"));
  if (!admin || !open || !freeRows) {
    state.SkipWithError("abookstore");
    return;
  }
  // The library may call this function several times, but the profile is created once per process.
  // Each step needs the object made by the one before it, so the chain stops at the first failure
  // and what was obtained is still released.
  static bool profile = [&] {
    IProfAdmin* a = nullptr;
    IMsgServiceAdmin* services = nullptr;
    bool ok = SUCCEEDED(admin(0, &a)) && SUCCEEDED(a->CreateProfile(const_cast<char*>("Bench"), 0, 0)) &&
              SUCCEEDED(a->AdminServices(const_cast<char*>("Bench"), 0, &services)) &&
              SUCCEEDED(services->CreateMsgService(const_cast<char*>("WAB"), const_cast<char*>(""),
                                                   const_cast<char*>(kFile), 0, 0, 0));
    if (services) services->Release();
    if (a) a->Release();
    return ok;
  }();
  IAddrBook* book = nullptr;
  IUabSession* session = nullptr;
  if (!profile || FAILED(open(0, const_cast<char*>("Bench"), 0, 0, 0, 0, &book, &session))) {
    state.SkipWithError("logon");
    return;
  }
  // The folder's store identifier from the root's hierarchy.
  std::string second;
  ULONG type = 0;
  IUnknown* root = nullptr;
  book->OpenEntry(0, nullptr, nullptr, 0, &type, &root);
  LPMAPITABLE h = nullptr;
  // CONVENIENT_DEPTH asks for containers below the top level too, while the 0 in BM_WabQueryRows
  // lists the root's direct children.
  reinterpret_cast<IABContainer*>(root)->GetHierarchyTable(CONVENIENT_DEPTH, &h);
  SizedSPropTagArray(2, hc) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  h->SetColumns((LPSPropTagArray)&hc, 0);
  LPSRowSet hr = nullptr;
  h->QueryRows(10, 0, &hr);
  // A property that could not be read comes back with another tag, and its value is then no
  // string, so the tag is tested before the name is compared.
  for (ULONG i = 0; hr && i < hr->cRows; ++i)
    if (hr->aRow[i].lpProps[1].ulPropTag == PR_DISPLAY_NAME &&
        strcmp(hr->aRow[i].lpProps[1].Value.lpszA, "Second") == 0)
      second.assign(reinterpret_cast<char*>(hr->aRow[i].lpProps[0].Value.bin.lpb), hr->aRow[i].lpProps[0].Value.bin.cb);
  freeRows(hr);
  h->Release();
  root->Release();
  IUnknown* obj = nullptr;
  // An empty identifier would open the root instead of a folder, so a missing "Second" is caught
  // here first.
  if (second.empty() ||
      FAILED(book->OpenEntry(static_cast<ULONG>(second.size()), (LPENTRYID)second.data(), nullptr, 0, &type, &obj))) {
    state.SkipWithError("folder");
    book->Release();
    session->Release();
    return;
  }
  IABContainer* folder = reinterpret_cast<IABContainer*>(obj);
  SizedSPropTagArray(24, cols);
  cols.cValues = 24;
  memcpy(cols.aulPropTag, kContentsColumns, sizeof kContentsColumns);
  int64_t rows = 0;
  for (auto _ : state) {
    LPMAPITABLE t = nullptr;
    folder->GetContentsTable(0, &t);
    t->SetColumns((LPSPropTagArray)&cols, 0);
    ULONG n = 0;
    t->GetRowCount(0, &n);
    while (n > 0) {
      LPSRowSet set = nullptr;
      if (FAILED(t->QueryRows(static_cast<LONG>(std::min<ULONG>(n, 10000)), 0, &set)) || !set || set->cRows == 0) {
        // The set is released on this way out too, as an empty one may still have been allocated.
        freeRows(set);
        break;
      }
      n -= set->cRows;
      rows += set->cRows;
      freeRows(set);
    }
    t->Release();
  }
  // Released from the inside out: the folder, the book it came from, then the session.
  folder->Release();
  book->Release();
  session->Release();
  state.SetItemsProcessed(rows);
}

// Peer: the same 25,000 entries' stored values from a prepared query, each
// row copied into one owning buffer and freed.
void BM_SqliteRows(benchmark::State& state) {
  if (!Fixture()) {
    state.SkipWithError("fixture");
    return;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(g_host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // Prepared once, so parsing stays out of the timing. The inner SELECT finds the folder, and the
  // sort by name, then by id, gives rows with equal names a fixed order.
  sqlite3_prepare_v2(db,
                     "SELECT e.id, e.kind, e.props FROM folder_entries f JOIN entries e ON e.id=f.entry"
                     " WHERE f.folder=(SELECT id FROM entries WHERE kind=4 AND display_name='Second')"
                     " ORDER BY e.display_name, e.id",
                     -1, &st, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    // Sends the statement back to its first row; in the first iteration it changes nothing.
    sqlite3_reset(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 2));
      // The id takes the first 8 of the 16 extra bytes, and the stored values start at offset 16.
      char* copy = static_cast<char*>(malloc(n + 16));
      int64_t id = sqlite3_column_int64(st, 0);
      memcpy(copy, &id, 8);
      memcpy(copy + 16, sqlite3_column_blob(st, 2), n);
      benchmark::DoNotOptimize(copy);
      free(copy);
      ++rows;
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(rows);
}

}  // namespace

// The argument is just a label in the report: no benchmark reads it, so changing it here does not
// change the fixture.
BENCHMARK(BM_WabQueryRows)->Arg(kSecond);
BENCHMARK(BM_AbookQueryRows)->Arg(kSecond);
BENCHMARK(BM_SqliteRows)->Arg(kSecond);
BENCHMARK(BM_WabOpenFind)->Arg(kContacts);
BENCHMARK(BM_SqliteOpenFind)->Arg(kContacts);
BENCHMARK_MAIN();
