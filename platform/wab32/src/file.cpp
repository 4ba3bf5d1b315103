// The address book file: an SQLite database of the layout in README.md,
// opened in the calling process. Every change is one transaction, begun
// IMMEDIATE so that a second writer waits for the first at once, and
// committed with synchronous FULL, so that a change that answered success is
// on disk and a crash in the middle of one leaves the file as it was (SQLite
// rolls the journal back at the next open). A writer that cannot get the
// file's lock within 5 s of the platform's (scaled) clock answers MAPI_E_BUSY.
//
// Opening checks the header, the application id, the layout version and the
// tables and columns of that version: a few page reads, nothing per entry.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "internal.h"
#include "windows.h"

namespace wab {
namespace {

constexpr int kApplicationId = 0x54574142;  // "TWAB"
// Validate accepts versions 1 up to this one and checks them all against the same kLayout, so a
// higher number needs thought about files of the lower version.
constexpr int kLayoutVersion = 1;
constexpr ULONG kBusyLimitMs = 5000;
constexpr ULONG kFirstNamedId = 0x8100;  // ids below are WAB's own (0x800B is the folder parent)

// Run as one multi-statement string inside CreateSchema's transaction. AUTOINCREMENT keeps SQLite
// from giving a deleted entry's row to a new one, so an old entry id does not come to name a
// different entry. The pair keys of folder_entries and members let INSERT OR IGNORE absorb
// repeated links. The index by entry serves lookups from an entry to its folders, which the
// primary key, led by folder, cannot.
const char* const kSchema =
    "CREATE TABLE entries(id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, display_name TEXT,"
    " props BLOB NOT NULL DEFAULT x'');"
    "CREATE INDEX entries_by_name ON entries(display_name);"
    "CREATE TABLE folder_entries(folder INTEGER NOT NULL, entry INTEGER NOT NULL, PRIMARY KEY(folder, entry))"
    " WITHOUT ROWID;"
    "CREATE INDEX folder_entries_by_entry ON folder_entries(entry);"
    "CREATE TABLE members(list INTEGER NOT NULL, member INTEGER NOT NULL, PRIMARY KEY(list, member));"
    "CREATE TABLE named_props(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL, number INTEGER,"
    " name BLOB);"
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value BLOB);";

struct TableColumns {
  const char* table;
  std::vector<const char*> columns;
};
// Has to stay in step with kSchema: Validate runs on a freshly made file too and would reject it
// if a column listed here were absent.
const TableColumns kLayout[] = {
    {"entries", {"id", "kind", "display_name", "props"}},
    {"folder_entries", {"folder", "entry"}},
    {"members", {"list", "member"}},
    {"named_props", {"id", "guid", "kind", "number", "name"}},
    {"settings", {"key", "value"}},
};

// Waits on the platform's clock, so TESSALINE_TIME_SCALE shortens it too.
int BusyHandler(void* start, int count) {
  ULONGLONG* t0 = static_cast<ULONGLONG*>(start);
  ULONGLONG now = GetTickCount64();
  if (count == 0) *t0 = now;
  if (now - *t0 >= kBusyLimitMs) return 0;
  Sleep(count < 10 ? 5 : 50);
  return 1;
}

thread_local ULONGLONG t_busyStart = 0;

// "/a/book" gives "/a", "/book" gives "/" and a bare "book" gives ".", so the result can be passed
// to stat and access as it is.
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

HRESULT Exec(sqlite3* db, const char* sql) { return FromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

HRESULT PragmaInt(sqlite3* db, const char* sql, int* value) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      *value = sqlite3_column_int(st, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(st);
  return FromSqlite(rc);
}

}  // namespace

HRESULT FromSqlite(int rc) {
  // The mask reduces extended codes to their primary one: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return S_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return MAPI_E_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return MAPI_E_CORRUPT_DATA;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return MAPI_E_NO_ACCESS;
    // Open overrides this for a file it has seen to exist, where the better answer is
    // MAPI_E_NO_ACCESS.
    case SQLITE_CANTOPEN:
      return MAPI_E_NOT_FOUND;
    case SQLITE_FULL:
      return MAPI_E_NOT_ENOUGH_DISK;
    case SQLITE_NOMEM:
      return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_IOERR:
      return MAPI_E_DISK_ERROR;
    default:
      return MAPI_E_CALL_FAILED;
  }
}

// SQLite's own test sees a file deleted or replaced since it was opened, also
// when a new file has taken the old one's inode number.
bool WabFile::SameFile(uint64_t dev, uint64_t ino) const {
  if (dev_ != dev || ino_ != ino) return false;
  // Starts as moved, and a failing file control also answers false, so doubt makes the file count
  // as a different one.
  int moved = 1;
  std::lock_guard<std::recursive_mutex> g(const_cast<std::recursive_mutex&>(mu_));
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && !moved;
}

WabFile::~WabFile() {
  // Statements go before the connection: sqlite3_close_v2 keeps a connection alive while
  // unfinalized statements remain. db_ is null if Open failed before it had a handle.
  for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

// Decides from the file system whether to create or open, then lets SQLite open the file, makes
// the schema if needed and validates it. out is set only after all of that succeeded; on an
// earlier return the local shared_ptr destroys the object and closes the handle.
HRESULT WabFile::Open(const std::string& hostPath, bool readOnly, const std::string& profileFolder,
                      std::shared_ptr<WabFile>* out) {
  out->reset();
  struct stat sb;
  bool exists = stat(hostPath.c_str(), &sb) == 0;
  if (exists && !S_ISREG(sb.st_mode)) return MAPI_E_NOT_FOUND;
  if (!exists) {
    struct stat db;
    if (stat(DirOf(hostPath).c_str(), &db) != 0 || !S_ISDIR(db.st_mode)) return MAPI_E_NOT_FOUND;
  }
  // An existing file of zero bytes is treated like a missing one and gets a schema. sb is read
  // only if stat filled it.
  bool create = !exists || sb.st_size == 0;
  if (!create) {
    // Refused before SQLite sees it: SQLite would take a text file for an
    // empty database on its first write.
    FILE* f = fopen(hostPath.c_str(), "rb");
    if (!f) return MAPI_E_NO_ACCESS;
    char header[100];
    size_t got = fread(header, 1, sizeof header, f);
    fclose(f);
    // An SQLite file begins with a 100-byte header. The 16 bytes compared are the 15 visible
    // characters and the terminating zero, which is part of the signature.
    if (got < sizeof header || memcmp(header, "SQLite format 3", 16) != 0) return MAPI_E_CORRUPT_DATA;
  }
  // SQLite creates its rollback journal beside the database, so a folder without write access
  // makes the file read-only even if the file itself is writable.
  if (access(DirOf(hostPath).c_str(), W_OK) != 0) readOnly = true;
  if (create && readOnly) return MAPI_E_NO_ACCESS;

  std::shared_ptr<WabFile> f(new (std::nothrow) WabFile);
  if (!f) return MAPI_E_NOT_ENOUGH_MEMORY;
  f->hostPath_ = hostPath;
  f->readOnly_ = readOnly;
  // With NOMUTEX SQLite does no locking of its own on the connection, so methods that use db_
  // after opening have to hold mu_. It is recursive because they call each other, as SaveEntry
  // calls Load.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(hostPath.c_str(), &f->db_, flags, nullptr);
  if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN && exists ? MAPI_E_NO_ACCESS : FromSqlite(rc);
  sqlite3_extended_result_codes(f->db_, 0);
  sqlite3_busy_handler(f->db_, BusyHandler, &t_busyStart);
  HRESULT hr = Exec(f->db_, "PRAGMA synchronous=FULL");
  // The schema comes before the check: an empty database has application id 0 and Validate would
  // turn it down.
  if (SUCCEEDED(hr) && create) hr = f->CreateSchema(profileFolder);
  if (SUCCEEDED(hr)) hr = f->Validate();
  if (FAILED(hr)) return hr;
  // Taken again after opening, since a file just created had no inode at the first stat. SameFile
  // compares against these numbers.
  if (stat(hostPath.c_str(), &sb) == 0) {
    f->dev_ = sb.st_dev;
    f->ino_ = sb.st_ino;
  }
  *out = std::move(f);
  return S_OK;
}

// One exclusive transaction: of two processes creating one file at once the
// second waits, then finds the schema made.
HRESULT WabFile::CreateSchema(const std::string& profileFolder) {
  HRESULT hr = Exec(db_, "BEGIN EXCLUSIVE");
  if (FAILED(hr)) return hr;
  int appId = 0, version = 0;
  hr = PragmaInt(db_, "PRAGMA application_id", &appId);
  if (SUCCEEDED(hr)) hr = PragmaInt(db_, "PRAGMA user_version", &version);
  // Both numbers are 0 in a new database. If another process made the schema during the wait for
  // the lock, they are set by now, and the block is skipped up to the COMMIT.
  if (SUCCEEDED(hr) && appId == 0 && version == 0) {
    int tables = 0;
    hr = PragmaInt(db_, "SELECT count(*) FROM sqlite_master", &tables);
    // Tables without this layout's marks belong to some other database, so nothing is added to it.
    if (SUCCEEDED(hr) && tables != 0) hr = MAPI_E_CORRUPT_DATA;
    if (SUCCEEDED(hr)) hr = Exec(db_, kSchema);
    if (SUCCEEDED(hr))
      hr = Exec(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId) +
                      ";PRAGMA user_version=" + std::to_string(kLayoutVersion))
                         .c_str());
    std::vector<std::string> folders = {"Contacts"};
    // A profile folder that is itself called "Contacts" is not added twice. The default stays at
    // index 0, which the step for the 'pab' setting depends on.
    if (!profileFolder.empty() && profileFolder != "Contacts") folders.push_back(profileFolder);
    for (size_t i = 0; SUCCEEDED(hr) && i < folders.size(); ++i) {
      sqlite3_stmt* st = nullptr;
      int rc =
          sqlite3_prepare_v2(db_, "INSERT INTO entries(kind, display_name, props) VALUES(4, ?, ?)", -1, &st, nullptr);
      if (rc == SQLITE_OK) {
        std::string blob = EncodeProps({StringProp(PR_DISPLAY_NAME, folders[i])});
        // The converted name is a temporary that dies at the end of this statement, so SQLite has
        // to take its own copy.
        sqlite3_bind_text(st, 1, Utf8FromAnsi(folders[i]).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
      }
      sqlite3_finalize(st);
      hr = FromSqlite(rc);
      if (SUCCEEDED(hr) && i == 0) {
        // The row id must be read before the insert into settings, which would replace the
        // connection's last insert id. The folder's entry id is stored, not the bare row.
        std::string pab = MakeEntryId(kFolder, sqlite3_last_insert_rowid(db_));
        sqlite3_stmt* set = nullptr;
        rc = sqlite3_prepare_v2(db_, "INSERT INTO settings(key, value) VALUES('pab', ?)", -1, &set, nullptr);
        if (rc == SQLITE_OK) {
          sqlite3_bind_blob(set, 1, pab.data(), static_cast<int>(pab.size()), SQLITE_TRANSIENT);
          rc = sqlite3_step(set);
        }
        sqlite3_finalize(set);
        hr = FromSqlite(rc);
      }
    }
  }
  if (SUCCEEDED(hr)) hr = Exec(db_, "COMMIT");
  // Also undoes a COMMIT that failed. The result is ignored, as hr already holds the error to
  // report.
  if (FAILED(hr)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return hr;
}

// Accepts a file if its marks fit and the expected columns exist; additional tables or columns do
// not matter. Any failure other than a busy file is reported as corrupt data, because at this
// point the content is what is in doubt.
HRESULT WabFile::Validate() {
  int appId = 0, version = 0;
  HRESULT hr = PragmaInt(db_, "PRAGMA application_id", &appId);
  if (SUCCEEDED(hr)) hr = PragmaInt(db_, "PRAGMA user_version", &version);
  if (FAILED(hr)) return hr == MAPI_E_BUSY ? hr : MAPI_E_CORRUPT_DATA;
  if (appId != kApplicationId || version < 1 || version > kLayoutVersion) return MAPI_E_CORRUPT_DATA;
  for (const TableColumns& t : kLayout) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT name FROM pragma_table_info(?)", -1, &st, nullptr);
    std::set<std::string> have;
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(st, 1, t.table, -1, SQLITE_STATIC);
      while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        have.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return FromSqlite(rc) == MAPI_E_BUSY ? MAPI_E_BUSY : MAPI_E_CORRUPT_DATA;
    for (const char* c : t.columns)
      if (!have.count(c)) return MAPI_E_CORRUPT_DATA;
  }
  return S_OK;
}

// Compiles each SQL text once and keeps the statement in stmts_, which owns it until the
// destructor; callers reset it but must not finalize it. The caller holds mu_. A second Prepare of
// the same text returns the same statement and rewinds it, so its rows must be read before that.
HRESULT WabFile::Prepare(const char* sql, sqlite3_stmt** out) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    sqlite3_reset(it->second);
    // Values are often bound with SQLITE_STATIC, so the old bindings may point at strings that no
    // longer exist.
    sqlite3_clear_bindings(it->second);
    *out = it->second;
    return S_OK;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return FromSqlite(rc);
  }
  stmts_.emplace(sql, st);
  *out = st;
  return S_OK;
}

// Write transactions start here, with mu_ held. SQLite has no nested BEGIN, so a method that calls
// this must not call another that does; Load and Prepare are fine inside.
HRESULT WabFile::Begin() {
  if (readOnly_) return MAPI_E_NO_ACCESS;
  return Exec(db_, "BEGIN IMMEDIATE");
}

HRESULT WabFile::Commit() {
  HRESULT hr = Exec(db_, "COMMIT");
  if (FAILED(hr))
    Rollback();
  else
    ++commits_;
  return hr;
}

void WabFile::Rollback() {
  // SQLite may have ended the transaction itself after a severe error such as a full disk, and
  // Commit rolls back on failure before its caller does. The autocommit test makes the repeated
  // call do nothing.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Expects id, kind and props in this order, so SELECTs that feed it must keep it. Rows are
// appended to out, also those read before an error.
HRESULT WabFile::ReadRows(sqlite3_stmt* st, std::vector<EntryRow>* out) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    EntryRow r;
    r.row = sqlite3_column_int64(st, 0);
    r.kind = static_cast<ULONG>(sqlite3_column_int(st, 1));
    const void* b = sqlite3_column_blob(st, 2);
    // SQLite returns a null pointer for an empty blob; the length is then forced to 0 and the
    // string stays empty.
    r.blob.assign(static_cast<const char*>(b), b ? static_cast<size_t>(sqlite3_column_bytes(st, 2)) : 0);
    out->push_back(std::move(r));
  }
  // Resetting ends the statement's read, which would otherwise hold the shared lock and keep other
  // writers from committing.
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? S_OK : FromSqlite(rc);
}

HRESULT WabFile::Load(int64_t row, EntryRow* out) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  HRESULT hr = Prepare("SELECT id, kind, props FROM entries WHERE id=?", &st);
  if (FAILED(hr)) return hr;
  sqlite3_bind_int64(st, 1, row);
  std::vector<EntryRow> rows;
  hr = ReadRows(st, &rows);
  if (FAILED(hr)) return hr;
  // id is the primary key, so there is at most one row, and an empty result means that the entry
  // is gone. out is untouched on failure.
  if (rows.empty()) return MAPI_E_NOT_FOUND;
  *out = std::move(rows[0]);
  return S_OK;
}

// The literal kind here and in CreateSchema's insert has to agree with kFolder, against which
// SaveEntry and LinkEntries compare loaded rows.
HRESULT WabFile::Folders(std::vector<EntryRow>* out) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  HRESULT hr = Prepare("SELECT id, kind, props FROM entries WHERE kind=4 ORDER BY display_name, id", &st);
  return FAILED(hr) ? hr : ReadRows(st, out);
}

// The root reads entries directly and so also finds those that no folder links; a folder or list
// goes through its link table. The id as second sort key gives entries with equal names a fixed
// order.
HRESULT WabFile::Contents(ULONG kind, int64_t container, std::vector<EntryRow>* out) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  HRESULT hr;
  if (kind == kRoot) {
    hr = Prepare("SELECT id, kind, props FROM entries WHERE kind IN (6, 8) ORDER BY display_name, id", &st);
  } else if (kind == kFolder) {
    hr = Prepare(
        "SELECT e.id, e.kind, e.props FROM folder_entries f JOIN entries e ON e.id=f.entry WHERE f.folder=?"
        " ORDER BY e.display_name, e.id",
        &st);
  } else {
    hr = Prepare(
        "SELECT e.id, e.kind, e.props FROM members m JOIN entries e ON e.id=m.member WHERE m.list=?"
        " ORDER BY e.display_name, e.id",
        &st);
  }
  if (FAILED(hr)) return hr;
  // The root query has no parameter to bind.
  if (kind != kRoot) sqlite3_bind_int64(st, 1, container);
  return ReadRows(st, out);
}

// Returns a cached snapshot while the file is unchanged, so that opening the same container again
// costs no full read. Holders of a returned pointer keep their rows when the cache moves on. It
// opens a transaction of its own and therefore cannot run inside a write.
HRESULT WabFile::SharedContents(ULONG kind, int64_t container, std::shared_ptr<const std::vector<EntryRow>>* out) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  // One read transaction, so the version and the rows belong together.
  HRESULT hr = Exec(db_, "BEGIN");
  if (FAILED(hr)) return hr;
  int version = 0;
  hr = PragmaInt(db_, "PRAGMA data_version", &version);
  auto key = std::make_pair(kind, container);
  auto it = snapshots_.find(key);
  // Two counters are needed: data_version changes when another connection commits, commits_ when
  // this one does. With a snapshot at version 3 and 5 commits, a local save makes it 3 and 6, and
  // the rows are read again.
  if (SUCCEEDED(hr) && it != snapshots_.end() && it->second.dataVersion == version && it->second.commits == commits_) {
    *out = it->second.rows;
  } else if (SUCCEEDED(hr)) {
    auto rows = std::make_shared<std::vector<EntryRow>>();
    hr = Contents(kind, container, rows.get());
    if (SUCCEEDED(hr)) {
      // A simple bound on memory: once eight snapshots are held, the next miss empties the cache
      // and leaves just the new one.
      if (snapshots_.size() >= 8) snapshots_.clear();
      snapshots_[key] = Snapshot{version, commits_, rows};
      *out = std::move(rows);
    }
  }
  // Runs on the failure path too. Nothing was written, so it merely ends the read and releases the
  // lock.
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return hr;
}

// Matches the stored display name exactly and returns all entries that bear it, in id order, so
// the caller can notice an ambiguous name.
HRESULT WabFile::FindByName(ULONG kind, int64_t container, const std::string& utf8Name, std::vector<EntryRow>* out) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  HRESULT hr;
  if (kind == kRoot) {
    hr = Prepare("SELECT id, kind, props FROM entries WHERE display_name=? AND kind IN (6, 8) ORDER BY id", &st);
  } else if (kind == kFolder) {
    hr = Prepare(
        "SELECT e.id, e.kind, e.props FROM entries e CROSS JOIN folder_entries f ON f.entry=e.id"
        " WHERE e.display_name=?1 AND f.folder=?2 ORDER BY e.id",
        &st);
  } else {
    hr = Prepare(
        "SELECT e.id, e.kind, e.props FROM entries e CROSS JOIN members m ON m.member=e.id"
        " WHERE e.display_name=?1 AND m.list=?2 ORDER BY e.id",
        &st);
  }
  // CROSS JOIN keeps the name index first: without statistics SQLite would
  // rather walk the whole folder.
  if (FAILED(hr)) return hr;
  sqlite3_bind_text(st, 1, utf8Name.data(), static_cast<int>(utf8Name.size()), SQLITE_STATIC);
  // The root query has a single parameter, the name.
  if (kind != kRoot) sqlite3_bind_int64(st, 2, container);
  return ReadRows(st, out);
}

HRESULT WabFile::FoldersOf(int64_t row, std::vector<int64_t>* out) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  HRESULT hr = Prepare("SELECT folder FROM folder_entries WHERE entry=? ORDER BY folder", &st);
  if (FAILED(hr)) return hr;
  sqlite3_bind_int64(st, 1, row);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out->push_back(sqlite3_column_int64(st, 0));
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? S_OK : FromSqlite(rc);
}

// A key that is not there is no error: the call succeeds with found false and leaves value alone.
HRESULT WabFile::Setting(const char* key, std::string* value, bool* found) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  *found = false;
  sqlite3_stmt* st = nullptr;
  HRESULT hr = Prepare("SELECT value FROM settings WHERE key=?", &st);
  if (FAILED(hr)) return hr;
  sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const void* b = sqlite3_column_blob(st, 0);
    value->assign(static_cast<const char*>(b), b ? static_cast<size_t>(sqlite3_column_bytes(st, 0)) : 0);
    *found = true;
    rc = SQLITE_DONE;
  }
  sqlite3_reset(st);
  return FromSqlite(rc);
}

// A row of 0 inserts a new entry and links it to folder if one is given; any other row is updated
// in place and folder is ignored. Entry and link are written in one transaction, so a failure
// leaves neither.
HRESULT WabFile::SaveEntry(int64_t* row, ULONG kind, int64_t folder, const std::string& utf8Name,
                           const std::string& blob) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  sqlite3_stmt* st = nullptr;
  int64_t id = *row;
  if (id == 0) {
    if (folder) {
      EntryRow f;
      // Checked inside the transaction, so no other process can delete the folder between this
      // test and the link.
      hr = Load(folder, &f);
      if (SUCCEEDED(hr) && f.kind != kFolder) hr = MAPI_E_NOT_FOUND;
    }
    if (SUCCEEDED(hr)) hr = Prepare("INSERT INTO entries(kind, display_name, props) VALUES(?, ?, ?)", &st);
    if (SUCCEEDED(hr)) {
      sqlite3_bind_int(st, 1, static_cast<int>(kind));
      // An entry without a name gets NULL instead of an empty string, so FindByName cannot match
      // it, not even with an empty name.
      if (utf8Name.empty())
        sqlite3_bind_null(st, 2);
      else
        sqlite3_bind_text(st, 2, utf8Name.data(), static_cast<int>(utf8Name.size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      hr = FromSqlite(sqlite3_step(st));
      sqlite3_reset(st);
      id = sqlite3_last_insert_rowid(db_);
      RowWritten();
    }
    if (SUCCEEDED(hr) && folder) {
      hr = Prepare("INSERT OR IGNORE INTO folder_entries(folder, entry) VALUES(?, ?)", &st);
      if (SUCCEEDED(hr)) {
        sqlite3_bind_int64(st, 1, folder);
        sqlite3_bind_int64(st, 2, id);
        hr = FromSqlite(sqlite3_step(st));
        sqlite3_reset(st);
        RowWritten();
      }
    }
  } else {
    hr = Prepare("UPDATE entries SET display_name=?, props=? WHERE id=? AND kind=?", &st);
    if (SUCCEEDED(hr)) {
      if (utf8Name.empty())
        sqlite3_bind_null(st, 1);
      else
        sqlite3_bind_text(st, 1, utf8Name.data(), static_cast<int>(utf8Name.size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, id);
      sqlite3_bind_int(st, 4, static_cast<int>(kind));
      hr = FromSqlite(sqlite3_step(st));
      sqlite3_reset(st);
      // An update that matches no row raises no SQL error, so the count shows that the entry was
      // deleted meanwhile, or that the row has another kind.
      if (SUCCEEDED(hr) && sqlite3_changes(db_) == 0) hr = MAPI_E_OBJECT_DELETED;
      RowWritten();
    }
  }
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) {
    Rollback();
    return hr;
  }
  *row = id;
  return S_OK;
}

// Deletes in one transaction. A row that is not there sets missing and the rest go on, to end in
// MAPI_W_PARTIAL_COMPLETION; an SQL failure stops the loop and undoes all of it.
HRESULT WabFile::DeleteEntries(ULONG containerKind, int64_t container, const std::vector<int64_t>& rows) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  bool missing = false;
  auto run = [&](const char* sql, int64_t a, int64_t b) -> int {
    sqlite3_stmt* st = nullptr;
    HRESULT h = Prepare(sql, &st);
    if (FAILED(h)) return SQLITE_ERROR;
    sqlite3_bind_int64(st, 1, a);
    // First and last '?' differ only if the SQL has two parameters; binding b to a statement with
    // one would be out of range.
    if (strchr(sql, '?') != strrchr(sql, '?')) sqlite3_bind_int64(st, 2, b);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    RowWritten();
    // A failed step comes back negative so that it cannot pass for a row count: SQLITE_BUSY, 5,
    // becomes -6, which fail turns back into 5 and then into MAPI_E_BUSY.
    return rc == SQLITE_DONE ? sqlite3_changes(db_) : -1 - rc;
  };
  auto fail = [&](int n) { return n < 0 ? (n == -1 - SQLITE_ERROR ? MAPI_E_CALL_FAILED : FromSqlite(-1 - n)) : S_OK; };
  // Removes the entry and its links in both roles, as contained and as container, because the
  // schema has no foreign keys to do it. Deleting a folder thus drops its links but not the
  // entries in it, which stay visible at the root.
  auto removeWhole = [&](int64_t id) -> HRESULT {
    int n = run("DELETE FROM entries WHERE id=?", id, 0);
    if (n < 0) return fail(n);
    if (n == 0) missing = true;
    for (const char* sql : {"DELETE FROM folder_entries WHERE entry=?", "DELETE FROM folder_entries WHERE folder=?",
                            "DELETE FROM members WHERE member=?", "DELETE FROM members WHERE list=?"}) {
      int m = run(sql, id, 0);
      if (m < 0) return fail(m);
    }
    return S_OK;
  };
  for (size_t i = 0; SUCCEEDED(hr) && i < rows.size(); ++i) {
    int64_t id = rows[i];
    if (containerKind == kRoot) {
      hr = removeWhole(id);
    } else if (containerKind == kFolder) {
      int n = run("DELETE FROM folder_entries WHERE folder=? AND entry=?", container, id);
      if (n < 0) {
        hr = fail(n);
      } else if (n == 0) {
        missing = true;
      } else {
        // An entry that no folder holds any more is gone from the file.
        sqlite3_stmt* st = nullptr;
        // An entry in folders 1 and 2 survives its removal from 1, as one link is left; removing
        // it from 2 brings the count to 0 and deletes it, including its list memberships.
        hr = Prepare("SELECT count(*) FROM folder_entries WHERE entry=?", &st);
        if (SUCCEEDED(hr)) {
          sqlite3_bind_int64(st, 1, id);
          int rc = sqlite3_step(st);
          int count = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
          sqlite3_reset(st);
          if (count < 0) hr = FromSqlite(rc);
          if (count == 0) hr = removeWhole(id);
        }
      }
    } else {
      // Leaving a list ends the membership alone; the entry itself stays, whatever the number of
      // its folders.
      int n = run("DELETE FROM members WHERE list=? AND member=?", container, id);
      if (n < 0) hr = fail(n);
      if (n == 0) missing = true;
    }
  }
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) {
    Rollback();
    return hr;
  }
  return missing ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

// Rows that are gone or are neither contact nor list are passed over and reported as partial
// completion, while the others are linked. An entry already in the folder counts as success.
HRESULT WabFile::LinkEntries(int64_t folder, const std::vector<int64_t>& rows) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  EntryRow f;
  hr = Load(folder, &f);
  if (SUCCEEDED(hr) && f.kind != kFolder) hr = MAPI_E_NOT_FOUND;
  bool missing = false;
  for (size_t i = 0; SUCCEEDED(hr) && i < rows.size(); ++i) {
    EntryRow e;
    // Kept apart from hr, so that a missing entry does not end the loop. Other errors are copied
    // to hr and roll everything back.
    HRESULT found = Load(rows[i], &e);
    if (found == MAPI_E_NOT_FOUND || (SUCCEEDED(found) && e.kind != kMailUser && e.kind != kDistList)) {
      missing = true;
      continue;
    }
    if (FAILED(found)) {
      hr = found;
      break;
    }
    sqlite3_stmt* st = nullptr;
    hr = Prepare("INSERT OR IGNORE INTO folder_entries(folder, entry) VALUES(?, ?)", &st);
    if (SUCCEEDED(hr)) {
      sqlite3_bind_int64(st, 1, folder);
      sqlite3_bind_int64(st, 2, rows[i]);
      hr = FromSqlite(sqlite3_step(st));
      sqlite3_reset(st);
      RowWritten();
    }
  }
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) {
    Rollback();
    return hr;
  }
  return missing ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

// Follows LinkEntries, with the target checked to be a list.
HRESULT WabFile::AddMembers(int64_t list, const std::vector<int64_t>& rows) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  EntryRow l;
  hr = Load(list, &l);
  if (SUCCEEDED(hr) && l.kind != kDistList) hr = MAPI_E_NOT_FOUND;
  bool missing = false;
  for (size_t i = 0; SUCCEEDED(hr) && i < rows.size(); ++i) {
    EntryRow e;
    HRESULT found = Load(rows[i], &e);
    // A list is not made a member of itself; its own row is passed over like a missing one.
    if (found == MAPI_E_NOT_FOUND || rows[i] == list ||
        (SUCCEEDED(found) && e.kind != kMailUser && e.kind != kDistList)) {
      missing = true;
      continue;
    }
    if (FAILED(found)) {
      hr = found;
      break;
    }
    sqlite3_stmt* st = nullptr;
    hr = Prepare("INSERT OR IGNORE INTO members(list, member) VALUES(?, ?)", &st);
    if (SUCCEEDED(hr)) {
      sqlite3_bind_int64(st, 1, list);
      sqlite3_bind_int64(st, 2, rows[i]);
      hr = FromSqlite(sqlite3_step(st));
      sqlite3_reset(st);
      RowWritten();
    }
  }
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) {
    Rollback();
    return hr;
  }
  return missing ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

// Replaces an existing value of the same key. It begins its own transaction, so it cannot be
// called from within another write.
HRESULT WabFile::SetSetting(const char* key, const std::string& value) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  HRESULT hr = Begin();
  if (FAILED(hr)) return hr;
  sqlite3_stmt* st = nullptr;
  hr = Prepare("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)", &st);
  if (SUCCEEDED(hr)) {
    sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    hr = FromSqlite(sqlite3_step(st));
    sqlite3_reset(st);
    RowWritten();
  }
  if (SUCCEEDED(hr)) hr = Commit();
  if (FAILED(hr)) Rollback();
  return hr;
}

// Fills ids in parallel to names; 0 marks a name that is malformed or, without create, unknown.
// With create, unknown names get new ids, all in one transaction, so ids counts only if the call
// succeeds. A name given twice finds the row its first occurrence inserted and gets the same id.
HRESULT WabFile::NamedIds(const std::vector<const MAPINAMEID*>& names, bool create, std::vector<ULONG>* ids) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  ids->assign(names.size(), 0);
  HRESULT hr = S_OK;
  // The write lock is taken before the first lookup, so two processes cannot both miss a name and
  // number it twice. Plain lookups skip this and therefore work on a read-only file.
  if (create) {
    hr = Begin();
    if (FAILED(hr)) return hr;
  }
  for (size_t i = 0; SUCCEEDED(hr) && i < names.size(); ++i) {
    const MAPINAMEID* n = names[i];
    if (!n || !n->lpguid || (n->ulKind != MNID_ID && n->ulKind != MNID_STRING) ||
        (n->ulKind == MNID_STRING && !n->Kind.lpwstrName))
      continue;
    std::string name;
    if (n->ulKind == MNID_STRING) {
      size_t len = 0;
      while (n->Kind.lpwstrName[len] && len < 4096) ++len;
      // Stored as raw 16-bit units, two bytes each and without terminator: a five-letter name is a
      // blob of 10 bytes. NameOf halves the length again.
      name.assign(reinterpret_cast<const char*>(n->Kind.lpwstrName), len * 2);
    }
    sqlite3_stmt* st = nullptr;
    // Either number or name is NULL, depending on the kind. IS matches NULL with NULL, where =
    // would find no row.
    hr = Prepare("SELECT id FROM named_props WHERE guid=?1 AND kind=?2 AND number IS ?3 AND name IS ?4", &st);
    if (FAILED(hr)) break;
    // Serves the lookup and the insert alike, which is why both number their parameters ?1 to ?4
    // in the same way; the insert adds the id as ?5.
    auto bind = [&](sqlite3_stmt* s) {
      sqlite3_bind_blob(s, 1, n->lpguid, 16, SQLITE_STATIC);
      sqlite3_bind_int(s, 2, static_cast<int>(n->ulKind));
      if (n->ulKind == MNID_ID) {
        sqlite3_bind_int(s, 3, n->Kind.lID);
        sqlite3_bind_null(s, 4);
      } else {
        sqlite3_bind_null(s, 3);
        sqlite3_bind_blob(s, 4, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      }
    };
    bind(st);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) (*ids)[i] = static_cast<ULONG>(sqlite3_column_int(st, 0));
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) hr = FromSqlite(rc);
    if (SUCCEEDED(hr) && rc == SQLITE_DONE && create) {
      int next = 0;
      // One above the highest id in use. An empty table gives 0, which is then raised to 0x8100;
      // with 0x8105 as the highest, the next is 0x8106.
      hr = Prepare("SELECT coalesce(max(id) + 1, 0) FROM named_props", &st);
      if (SUCCEEDED(hr)) {
        rc = sqlite3_step(st);
        next = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
        sqlite3_reset(st);
      }
      if (next < static_cast<int>(kFirstNamedId)) next = kFirstNamedId;
      // Property ids are 16 bits wide and MAPI reserves 0xFFFF, so 0xFFFE is the last one to give
      // out.
      if (next > 0xFFFE) hr = MAPI_E_NOT_ENOUGH_RESOURCES;
      if (SUCCEEDED(hr))
        hr = Prepare("INSERT INTO named_props(id, guid, kind, number, name) VALUES(?5, ?1, ?2, ?3, ?4)", &st);
      if (SUCCEEDED(hr)) {
        bind(st);
        sqlite3_bind_int(st, 5, next);
        hr = FromSqlite(sqlite3_step(st));
        sqlite3_reset(st);
        RowWritten();
        (*ids)[i] = static_cast<ULONG>(next);
      }
    }
  }
  if (create) {
    if (SUCCEEDED(hr)) hr = Commit();
    if (FAILED(hr)) Rollback();
  }
  return hr;
}

// The reverse of NamedIds. An unknown id, or a row whose GUID is not 16 bytes long, succeeds with
// found false, so callers must test found before they use the other results.
HRESULT WabFile::NameOf(ULONG id, GUID* guid, ULONG* kind, LONG* number, std::u16string* name, bool* found) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  *found = false;
  sqlite3_stmt* st = nullptr;
  HRESULT hr = Prepare("SELECT guid, kind, number, name FROM named_props WHERE id=?", &st);
  if (FAILED(hr)) return hr;
  sqlite3_bind_int(st, 1, static_cast<int>(id));
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 16) {
    memcpy(guid, sqlite3_column_blob(st, 0), 16);
    *kind = static_cast<ULONG>(sqlite3_column_int(st, 1));
    *number = sqlite3_column_int(st, 2);
    // NULL for a name of kind MNID_ID, which leaves name empty; number carries the value then.
    const void* b = sqlite3_column_blob(st, 3);
    size_t n = b ? static_cast<size_t>(sqlite3_column_bytes(st, 3)) / 2 : 0;
    name->assign(static_cast<const char16_t*>(b), n);
    *found = *kind == MNID_ID || *kind == MNID_STRING;
  }
  sqlite3_reset(st);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? S_OK : FromSqlite(rc);
}

// Appends to ids in ascending order without clearing it first.
HRESULT WabFile::AllNames(std::vector<ULONG>* ids) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  sqlite3_stmt* st = nullptr;
  HRESULT hr = Prepare("SELECT id FROM named_props ORDER BY id", &st);
  if (FAILED(hr)) return hr;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) ids->push_back(static_cast<ULONG>(sqlite3_column_int(st, 0)));
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? S_OK : FromSqlite(rc);
}

}  // namespace wab
