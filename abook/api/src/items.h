// The objects behind tree nodes and list lines, and the reading of the
// store's tables into them. Every text comes from a row only when the value
// at its column carries the expected tag; a property the object lacks (an
// error tag) yields an empty text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"

namespace abookapi {

enum AbItemKind { kTopContainer = 1, kSubContainer = 2, kDistList = 3, kMailUser = 4 };

// Hierarchy columns (4) and contents columns (24), by position.
extern const ULONG kHierarchyTags[4];
extern const ULONG kContentsTags[24];
enum ContentsColumn {
  kColName = 0,
  kColEntryId = 1,
  kColObjectType = 2,
  kColAddrType = 3,
  kColPrimaryFax = 4,
  kColHomeFax = 5,
  kColHomeFax1 = 6,
  kColHomeFax2 = 7,
  kColBusinessFax = 8,
  kColBusinessFax1 = 9,
  kColBusinessFax2 = 10,
  kColOriginalName = 11,
  kColEmail = 12,
  kColCompany = 13,
  kColDepartment = 14,
  kColPrimaryTel = 15,
  kColBusinessTel = 16,
  kColHomeTel = 18,
  kColOtherTel = 23,
};

// A column set in the store's form (count, then tags).
struct TagArray {
  std::vector<ULONG> words;
  explicit TagArray(const ULONG* tags, size_t n);
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(words.data()); }
};

// An item starts on a cache line of its own, and the keys a sort compares
// sit in that line beside the kind: sorting 25,000 items reads one line of
// each item a comparison meets (BM_RecipSort* in bench/bench_abook_sort).
struct alignas(64) AbItem {
  explicit AbItem(int k) : kind(k) {}
  virtual ~AbItem() = default;
  int kind;
  // Only mail users have keys, made once the item is filled (see
  // MakeSortKeys): the fax rank, the name's first 16 bytes big-endian and
  // zero-padded, the first 16 digits of the fax number one per half-byte
  // (digit + 1, 0 past the end). Equal keys leave the texts to decide.
  int faxRank = 4;
  uint64_t nameKey[2] = {0, 0};
  uint64_t faxKey = 0;
  bool keyed = false;
  std::string name;
  std::vector<BYTE> entryId;
  LPENTRYID Eid() { return entryId.empty() ? nullptr : reinterpret_cast<LPENTRYID>(entryId.data()); }
  ULONG EidSize() const { return static_cast<ULONG>(entryId.size()); }
};

struct AbContainerItem : AbItem {
  explicit AbContainerItem(int k) : AbItem(k) {}
  std::vector<std::unique_ptr<AbContainerItem>> children;
};

struct AbDistListItem : AbItem {
  AbDistListItem() : AbItem(kDistList) {}
  bool membersLoaded = false;
  std::vector<std::string> members;
};

// Fax kinds in the order of the rank the dialogs sort by.
enum FaxKind { kFaxNone = 0, kFaxPrimary = 2, kFaxHome = 3, kFaxBusiness = 4, kFaxOther = 5 };

struct AbMailUserItem : AbItem {
  AbMailUserItem() : AbItem(kMailUser) {}
  std::string company, department;
  std::string businessFax, businessFax1, businessFax2;
  std::string homeFax, homeFax1, homeFax2;
  std::string primaryFax, otherFax;
  std::string email;
  std::string primaryTel, homeTel, businessTel, otherTel;
  // Kept for sorting, made when the item is filled: the digits of the first
  // fax number in the order business, home, primary, other, its rank (in
  // the item's head) and the keys there.
  std::string faxDigits;
  void MakeSortKeys();
  // The first non-empty of primary, home, business and other fax, its kind.
  FaxKind FirstFax(const std::string** number) const;
};

// One line of the recipient list: the eight texts of a UabRecipient.
struct AbRecipientItem {
  std::string name, fax, company, department, email, telephone, attribute1, attribute2;
};

// ---- sorting ----
// The order of the platform's locale comparison (CompareStringA without
// flags) of two texts: <0, 0, >0.
int CompareText(const std::string& a, const std::string& b);
// The recipient dialog's order for a clicked column (0 name, 1 fax number,
// 2 fax kind, 3 e-mail, 4 company, 5 department), ascending.
int CompareRecipEntries(const AbItem* a, const AbItem* b, int column);
// The browser's order (0 name, 1 business fax, 2 home fax, 3 primary fax,
// 4 company, 5 department), ascending.
int CompareBrowserEntries(const AbItem* a, const AbItem* b, int column);

// ---- rows ----
// The text at column `index` when it carries `tag` (a PT_STRING8 value).
std::string RowText(const SRow& row, ULONG index, ULONG tag);
// The bytes of a PT_BINARY value at `index` with `tag`.
std::vector<BYTE> RowBinary(const SRow& row, ULONG index, ULONG tag);
// The PT_LONG value at `index` with `tag`, or `otherwise`.
LONG RowLong(const SRow& row, ULONG index, ULONG tag, LONG otherwise);

// Fills a mail user from a row of the contents columns (a one-off "FAX"
// address gives its number from the e-mail address).
void FillMailUser(const SRow& row, AbMailUserItem* item);
// The items of rows of the contents columns: mail users and distribution
// lists; with `split` a mail user with both a business and a home fax number
// becomes two items.
void AddEntryItems(const SRow& row, bool split, std::vector<std::unique_ptr<AbItem>>* out);

// The fields of a recipient written into a record, each cut to its size.
void WriteRecipient(const AbRecipientItem& item, UabRecipient* record);
// A recipient read from a preset record, each field within its size.
AbRecipientItem ReadRecipient(const UabRecipient& record);

// The slot array of the recipient selection: element 0 the capacity C,
// elements 1 to C the records. Presets are read from slots 1 to
// min(count, C); writing clears those records and fills slots from 1, at
// most C of them. Null slots are skipped on reading and end the writing.
DWORD SlotCapacity(void* const* slots);
std::vector<AbRecipientItem> ReadPresets(DWORD count, void* const* slots);
DWORD WriteRecipients(DWORD count, void* const* slots, const std::vector<AbRecipientItem>& lines);

// ---- tables ----
// Reads a table: the columns, from the start, in queries of at most
// maxRows; each row to `onRow`. The table is released. S_OK or the first
// failing call's result (what was read before it stays handled).
HRESULT ReadTable(IMAPITable* table, LPSPropTagArray columns, ULONG maxRows,
                  const std::function<void(const SRow&)>& onRow);

// Opens an entry of the address book (null identifier: the root).
HRESULT OpenEntry(UabHandle* h, ULONG cb, LPENTRYID id, IUnknown** object, ULONG* type);
// The hierarchy of a container as rows of the hierarchy columns.
HRESULT ReadHierarchy(UabHandle* h, ULONG cb, LPENTRYID id, ULONG maxRows,
                      const std::function<void(const SRow&)>& onRow);
// The contents of a container or list as rows of the first `columns`
// contents columns.
HRESULT ReadContents(UabHandle* h, ULONG cb, LPENTRYID id, size_t columns, ULONG maxRows,
                     const std::function<void(const SRow&)>& onRow);

// Loads the container tree: the root's containers (kind 1) and below them,
// recursively, their sub-containers (kind 2). At most kMaxDepth levels; an
// identifier already on the path is never entered again.
constexpr int kMaxDepth = 16;
HRESULT LoadContainerTree(UabHandle* h, ULONG maxRows, std::vector<std::unique_ptr<AbContainerItem>>* out);

// Frees a block of the store's memory.
void FreeStoreBuffer(UabHandle* h, void* block);

}  // namespace abookapi
