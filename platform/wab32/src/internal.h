// What the files of the Windows Address Book stand-in share: the allocator,
// the test switches and journal, stored property values, entry identifiers
// and the address book file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/wab.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wab {

// ---- the WAB allocator (alloc.cpp) ----
HRESULT AllocBuffer(ULONG cb, void** out);
HRESULT AllocMore(ULONG cb, void* parent, void** out);
HRESULT FreeBuffer(void* block);
IWABObject* NewWabObject();
void ResetAllocationCount();
// At unload: the tables of the allocator (when no block is out), the
// switches and the kept connections are freed.
void ReleaseAllocator();
void ReleaseSwitches();
void ReleaseFileCache();

// ---- test switches and the call journal (switches.cpp) ----
struct Switches {
  ULONG failAllocAt = 0;  // the Nth WAB block fails (0: never)
  std::string failMethod;
  HRESULT failResult = E_FAIL;
  ULONG failCall = 1;
  int shortIds = -1;       // identifiers handed out with this many bytes (0 or 1)
  ULONG wrongTypeTag = 0;  // this tag is answered as a PT_LONG of the same id
  bool hideDefCreateMailUser = false;
  ULONG crashAfterRows = 0;  // the process ends after this many rows written in a transaction
  bool journal = false;
};
// Reads [Wab32] of the root's system.ini and restarts the switches' counts.
void LoadSwitches();
Switches CurrentSwitches();
ULONG SwitchFailAllocAt();
ULONG SwitchWrongTypeTag();
int SwitchShortIds();
bool SwitchHideDefCreateMailUser();
// True (and *hr set) when the switches make this call of `method` fail.
bool InjectedFailure(const char* method, HRESULT* hr);
// Counts one row written inside a transaction; ends the process when the
// crash switch says so.
void RowWritten();
void Journal(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Hex(const void* bytes, size_t n);

// ---- stored property values (props.cpp) ----
// One value in the form it is stored in: the 8-byte value field for types
// without data, the bytes of strings, GUIDs and binaries, the elements of
// multi-valued types. An undecodable stored value is a PT_ERROR value.
struct Prop {
  ULONG tag = 0;
  uint64_t scalar = 0;
  std::string bytes;
  std::vector<std::string> elems;
};
using PropList = std::vector<Prop>;

bool IsStoredType(ULONG type);
// Size of one element of a fixed-size multi-valued type (0 for the others).
size_t FixedElementSize(ULONG type);
std::string EncodeProps(const PropList& props);
void DecodeProps(const void* blob, size_t size, PropList* out);
// The one stored value of a tag's id (and type, unless PT_UNSPECIFIED), the
// last record of that id winning as in DecodeProps; false when there is none.
bool DecodeOne(const void* blob, size_t size, ULONG tag, Prop* out);
// The records of a stored form, undecoded; false when one does not fit.
struct RecordRef {
  ULONG tag;
  const BYTE* data;
  uint32_t size;
};
bool IndexRecords(const void* blob, size_t size, std::vector<RecordRef>* out);
void DecodeRecord(const RecordRef& r, Prop* out);
// From a caller's value; MAPI_E_NO_SUPPORT for a type that is not stored,
// MAPI_E_BAD_VALUE for a value that cannot be read.
HRESULT FromValue(const SPropValue& v, Prop* out);
Prop ErrorProp(ULONG tag, HRESULT hr);
Prop LongProp(ULONG tag, LONG value);
Prop StringProp(ULONG tag, const std::string& s);
Prop BinaryProp(ULONG tag, const std::string& bytes);
const Prop* FindProp(const PropList& props, ULONG tag);  // by id, and type unless PT_UNSPECIFIED
void SetProp(PropList* props, Prop p);                   // replaces the value of the same id
// Bytes that the value needs beyond its SPropValue.
size_t DataSize(const Prop& p);
// Writes the value into *out, its data carved from *cursor.
void WriteValue(const Prop& p, SPropValue* out, BYTE** cursor);
// One WAB block holding the values and all their data.
HRESULT NewValueBlock(const PropList& props, LPSPropValue* out);
HRESULT NewTagArray(const std::vector<ULONG>& tags, LPSPropTagArray* out);
std::string Utf8FromAnsi(const std::string& s);

// ---- entry identifiers ----
// WAB's own identifier: 4 zero flag bytes, the mark "TWAB", the kind (u32)
// and the entry's row (u64), 20 bytes in all.
enum Kind : ULONG {
  kRoot = 0,
  kFolder = MAPI_ABCONT,
  kMailUser = MAPI_MAILUSER,
  kDistList = MAPI_DISTLIST,
  kMailUserTemplate = 0x100 | MAPI_MAILUSER,
  kDistListTemplate = 0x100 | MAPI_DISTLIST,
};
constexpr ULONG kEntryIdSize = 20;
struct EntryRef {
  ULONG kind = kRoot;
  int64_t row = 0;
};
std::string MakeEntryId(ULONG kind, int64_t row);
// Size 0 and no identifier is the root. MAPI_E_INVALID_ENTRYID when the
// bytes are not one of ours.
HRESULT ParseEntryId(ULONG cb, const void* id, EntryRef* out);
// An identifier as a caller receives it (the short-identifier switch applies).
std::string HandedOutId(ULONG kind, int64_t row);
HRESULT NewIdBlock(const std::string& id, ULONG* cb, LPENTRYID* out);

// ---- the file (file.cpp) ----
struct EntryRow {
  int64_t row = 0;
  ULONG kind = 0;
  std::string blob;  // stored values
};

class WabFile {
 public:
  ~WabFile();
  // Opens (or creates) the file; MAPI_E_* on refusal.
  static HRESULT Open(const std::string& hostPath, bool create, const std::string& profileFolder,
                      std::shared_ptr<WabFile>* out);
  bool ReadOnly() const { return readOnly_; }
  const std::string& HostPath() const { return hostPath_; }

  // Reads (the file's lock held by the caller through Lock()).
  std::recursive_mutex& Mutex() { return mu_; }
  HRESULT Load(int64_t row, EntryRow* out);
  HRESULT Folders(std::vector<EntryRow>* out);
  // Entries of a folder, of a list (its members), or of the file (folder 0),
  // in display-name order.
  HRESULT Contents(ULONG kind, int64_t container, std::vector<EntryRow>* out);
  // The same, shared: a container read again while the file has not changed
  // (no commit of this connection, SQLite's data_version the same) is served
  // from the rows read before.
  HRESULT SharedContents(ULONG kind, int64_t container, std::shared_ptr<const std::vector<EntryRow>>* out);
  HRESULT FindByName(ULONG kind, int64_t container, const std::string& utf8Name, std::vector<EntryRow>* out);
  HRESULT FoldersOf(int64_t row, std::vector<int64_t>* out);
  HRESULT Setting(const char* key, std::string* value, bool* found);
  HRESULT NamedIds(const std::vector<const MAPINAMEID*>& names, bool create, std::vector<ULONG>* ids);
  HRESULT NameOf(ULONG id, GUID* guid, ULONG* kind, LONG* number, std::u16string* name, bool* found);
  HRESULT AllNames(std::vector<ULONG>* ids);

  // Changes: each one transaction.
  HRESULT SaveEntry(int64_t* row, ULONG kind, int64_t folder, const std::string& utf8Name, const std::string& blob);
  HRESULT DeleteEntries(ULONG containerKind, int64_t container, const std::vector<int64_t>& rows);
  HRESULT LinkEntries(int64_t folder, const std::vector<int64_t>& rows);
  HRESULT AddMembers(int64_t list, const std::vector<int64_t>& rows);
  HRESULT SetSetting(const char* key, const std::string& value);

 private:
  WabFile() = default;
  HRESULT Prepare(const char* sql, sqlite3_stmt** out);
  HRESULT Begin();
  HRESULT Commit();
  void Rollback();
  HRESULT Validate();
  HRESULT CreateSchema(const std::string& profileFolder);
  HRESULT ReadRows(sqlite3_stmt* st, std::vector<EntryRow>* out);

  std::recursive_mutex mu_;
  sqlite3* db_ = nullptr;
  std::string hostPath_;
  bool readOnly_ = false;
  std::map<std::string, sqlite3_stmt*> stmts_;
  uint64_t dev_ = 0, ino_ = 0;
  uint64_t commits_ = 0;
  struct Snapshot {
    int dataVersion;
    uint64_t commits;
    std::shared_ptr<const std::vector<EntryRow>> rows;
  };
  std::map<std::pair<ULONG, int64_t>, Snapshot> snapshots_;
  friend class FileCacheAccess;

 public:
  // Still the file at its path (not deleted, renamed or replaced since).
  bool SameFile(uint64_t dev, uint64_t ino) const;
};

HRESULT FromSqlite(int rc);

// ---- objects (objects.cpp, table.cpp, addrbook.cpp) ----
struct Session {
  std::shared_ptr<WabFile> file;
  bool profiles = false;
  std::mutex mu;
  ULONG nextConnection = 1;
};

// The computed and stored values of one entry.
HRESULT EntryValues(Session& s, const EntryRow& row, PropList* out);
HRESULT OpenObject(const std::shared_ptr<Session>& s, const EntryRef& ref, ULONG* type, IUnknown** out);
IMAPITable* NewTable(std::vector<PropList> rows, std::vector<ULONG> columns);
IMAPITable* NewEntryTable(const std::shared_ptr<Session>& s, std::shared_ptr<const std::vector<EntryRow>> rows,
                          std::vector<ULONG> columns);
// ResolveNames over the entries of a container.
HRESULT ResolveIn(Session& s, ULONG kind, int64_t container, LPSPropTagArray tags, LPADRLIST list, LPFlagList flags);
// Values for a caller's tags (null: all), with error values for the missing.
HRESULT AnswerProps(const PropList& all, LPSPropTagArray tags, ULONG* count, LPSPropValue* out);
HRESULT CheckTags(LPSPropTagArray tags);
bool GoodEntryList(LPENTRYLIST list);

extern const char* const kRootName;

}  // namespace wab
