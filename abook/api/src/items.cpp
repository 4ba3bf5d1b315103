// Rows of the store's tables turned into the dialogs' items, and the loaders
// that read them. A value is taken only from its expected column with its
// expected tag, so a short row or a value of another type gives an empty
// text, never a read past the row.
#include "items.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace abookapi {

// The positions matter: the tree loaders read the name at column 0 and the identifier at column 1.
const ULONG kHierarchyTags[4] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DEPTH};
// The order must match ContentsColumn, whose values index both this array and the rows.
// ReadContents may request just the first few tags; columns beyond them then read as empty,
// because Value checks the row's length.
const ULONG kContentsTags[24] = {PR_DISPLAY_NAME,
                                 PR_ENTRYID,
                                 PR_OBJECT_TYPE,
                                 PR_ADDRTYPE,
                                 PR_PRIMARY_FAX_NUMBER,
                                 PR_HOME_FAX_NUMBER,
                                 PR_HOME_FAX_EXTRA1,
                                 PR_HOME_FAX_EXTRA2,
                                 PR_BUSINESS_FAX_NUMBER,
                                 PR_BUSINESS_FAX_EXTRA1,
                                 PR_BUSINESS_FAX_EXTRA2,
                                 PR_ORIGINAL_DISPLAY_NAME,
                                 PR_EMAIL_ADDRESS,
                                 PR_COMPANY_NAME,
                                 PR_DEPARTMENT_NAME,
                                 PR_PRIMARY_TELEPHONE_NUMBER,
                                 PR_BUSINESS_TELEPHONE_NUMBER,
                                 PR_BUSINESS2_TELEPHONE_NUMBER,
                                 PR_HOME_TELEPHONE_NUMBER,
                                 PR_MOBILE_TELEPHONE_NUMBER,
                                 PR_RADIO_TELEPHONE_NUMBER,
                                 PR_CAR_TELEPHONE_NUMBER,
                                 PR_PAGER_TELEPHONE_NUMBER,
                                 PR_OTHER_TELEPHONE_NUMBER};

// The count goes in word 0 and the tags follow, so 4 tags take 5 words. The pointer from get() is
// valid only while this object lives.
TagArray::TagArray(const ULONG* tags, size_t n) : words(n + 1) {
  words[0] = static_cast<ULONG>(n);
  std::copy(tags, tags + n, words.begin() + 1);
}

namespace {

const SPropValue* Value(const SRow& row, ULONG index, ULONG tag) {
  if (!row.lpProps || index >= row.cValues) return nullptr;
  const SPropValue& v = row.lpProps[index];
  // A tag holds the property's type in its low half. A property reported as an error carries a
  // different type, so it fails this comparison and counts as absent.
  return v.ulPropTag == tag ? &v : nullptr;
}

// An empty tail matches nothing. Otherwise a resource string that failed to load would match
// whatever name is tested.
bool EndsWith(const std::string& s, const std::string& tail) {
  return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string RowText(const SRow& row, ULONG index, ULONG tag) {
  const SPropValue* v = Value(row, index, tag);
  // The type test ensures that lpszA is the member of the value union that is filled.
  if (!v || PROP_TYPE(tag) != PT_STRING8 || !v->Value.lpszA) return std::string();
  return std::string(v->Value.lpszA);
}

std::vector<BYTE> RowBinary(const SRow& row, ULONG index, ULONG tag) {
  const SPropValue* v = Value(row, index, tag);
  if (!v || PROP_TYPE(tag) != PT_BINARY || !v->Value.bin.lpb) return {};
  // The bytes are copied because the row set is freed after its rows have been handled, while
  // items keep their identifiers.
  return std::vector<BYTE>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
}

LONG RowLong(const SRow& row, ULONG index, ULONG tag, LONG otherwise) {
  const SPropValue* v = Value(row, index, tag);
  return v && PROP_TYPE(tag) == PT_LONG ? v->Value.l : otherwise;
}

// The keys are a snapshot of the name and fax fields. Call this again after changing either, as
// AddEntryItems does, or sorting will use the old values.
void AbMailUserItem::MakeSortKeys() {
  const std::string* first = nullptr;
  if (!businessFax.empty()) {
    first = &businessFax;
    faxRank = 1;
  } else if (!homeFax.empty()) {
    first = &homeFax;
    faxRank = 2;
  } else if (!primaryFax.empty()) {
    first = &primaryFax;
    // The rank is not the order of the search. An item with both a business and a primary number
    // takes the business digits and rank 1; rank 0 needs business and home to be empty.
    faxRank = 0;
  } else if (!otherFax.empty()) {
    first = &otherFax;
    faxRank = 3;
  } else {
    faxRank = 4;
  }
  // Only digits are kept, so "(12) 3-4" and "1234" sort as the same number.
  faxDigits.clear();
  if (first)
    for (char c : *first)
      if (c >= '0' && c <= '9') faxDigits += c;
  faxKey = 0;
  // Storing digit + 1 keeps the end of a number, 0, below the digit 0, stored as 1. "1" gives
  // 0x2000000000000000 and "10" gives 0x2100000000000000, so the shorter number comes first.
  for (size_t i = 0; i < 16; ++i)
    faxKey = (faxKey << 4) | (i < faxDigits.size() ? static_cast<uint64_t>(faxDigits[i] - '0' + 1) : 0);
  // The first byte lands in the highest position, so comparing integers compares bytes from the
  // left: "AB" gives 0x4142000000000000 and a second key of 0. The unsigned cast keeps bytes above
  // 0x7F from spreading sign bits over the rest.
  for (int half = 0; half < 2; ++half) {
    uint64_t k = 0;
    for (size_t i = 8 * static_cast<size_t>(half); i < 8 * static_cast<size_t>(half) + 8; ++i)
      k = (k << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    nameKey[half] = k;
  }
  keyed = true;
}

// The number handed back points into this item, so it is valid only while the item lives and that
// field is unchanged. The order differs from the one MakeSortKeys uses.
FaxKind AbMailUserItem::FirstFax(const std::string** number) const {
  const std::pair<const std::string*, FaxKind> order[] = {
      {&primaryFax, kFaxPrimary}, {&homeFax, kFaxHome}, {&businessFax, kFaxBusiness}, {&otherFax, kFaxOther}};
  for (const auto& [text, kind] : order)
    if (!text->empty()) {
      if (number) *number = text;
      return kind;
    }
  if (number) *number = nullptr;
  return kFaxNone;
}

int CompareText(const std::string& a, const std::string& b) {
  // The platform's CompareStringA without flags orders the code page's bytes
  // as unsigned values, the shorter text first on a common prefix: the same
  // order, compared here on the texts the items keep, without the call.
  return a.compare(b);
}

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// The names' order: by the keys when both items have them and they differ
// (a key is the order of its bytes), else by the texts.
int CompareNames(const AbItem& a, const AbItem& b) {
  // Equal keys do not prove equal names, since they cover just the first 16 bytes; longer names
  // sharing that start are decided by the text comparison.
  if (a.keyed && b.keyed) {
    if (a.nameKey[0] != b.nameKey[0]) return a.nameKey[0] < b.nameKey[0] ? -1 : 1;
    if (a.nameKey[1] != b.nameKey[1]) return a.nameKey[1] < b.nameKey[1] ? -1 : 1;
  }
  return Sign(CompareText(a.name, b.name));
}

// The recipient dialog's column of a mail user.
int RecipColumn(const AbMailUserItem& a, const AbMailUserItem& b, int column) {
  switch (column) {
    case 1:
      // Digit by digit, the side that ends first before the other: the keys
      // hold the first 16 digits in that order.
      if (a.faxKey != b.faxKey) return a.faxKey < b.faxKey ? -1 : 1;
      // Equal keys settle just the first 16 digits, so numbers that differ later are told apart
      // here.
      return Sign(a.faxDigits.compare(b.faxDigits));
    case 2:
      // Ranks run from 0 to 4, so the subtraction cannot overflow.
      return Sign(a.faxRank - b.faxRank);
    case 3:
      return Sign(CompareText(a.email, b.email));
    case 4:
      return Sign(CompareText(a.company, b.company));
    case 5:
      return Sign(CompareText(a.department, b.department));
    default:
      // Column 0 and unknown columns count as equal here, which leaves the decision to the names
      // in CompareEntries.
      return 0;
  }
}

// Fax numbers are compared as written, punctuation included, unlike the recipient dialog's column
// 1, which compares digits alone.
int BrowserColumn(const AbMailUserItem& a, const AbMailUserItem& b, int column) {
  switch (column) {
    case 1:
      return Sign(CompareText(a.businessFax, b.businessFax));
    case 2:
      return Sign(CompareText(a.homeFax, b.homeFax));
    case 3:
      return Sign(CompareText(a.primaryFax, b.primaryFax));
    case 4:
      return Sign(CompareText(a.company, b.company));
    case 5:
      return Sign(CompareText(a.department, b.department));
    default:
      return 0;
  }
}

// For columns 1 to 5 the kind decides first, then the column for two mail users, then the name.
// For column 0 the name comes first and the kind matters only between equal names. The higher kind
// goes first, so mail users (4) stand before distribution lists (3). The remaining columns in
// tieOrder settle what is left.
template <class ColumnFn>
int CompareEntries(const AbItem* a, const AbItem* b, int column, const int* tieOrder, ColumnFn columnOf) {
  bool users = a->kind == kMailUser && b->kind == kMailUser;
  if (column >= 1 && column <= 5) {
    if (a->kind != b->kind) return a->kind > b->kind ? -1 : 1;
    if (users) {
      int r = columnOf(static_cast<const AbMailUserItem&>(*a), static_cast<const AbMailUserItem&>(*b), column);
      if (r) return r;
    }
  }
  int r = CompareNames(*a, *b);
  if (r) return r;
  if (a->kind != b->kind) return a->kind > b->kind ? -1 : 1;
  if (!users) return 0;
  for (int i = 0; i < 5; ++i) {
    // The clicked column has already compared equal at this point, so testing it again could not
    // change the result.
    if (tieOrder[i] == column) continue;
    r = columnOf(static_cast<const AbMailUserItem&>(*a), static_cast<const AbMailUserItem&>(*b), tieOrder[i]);
    if (r) return r;
  }
  return 0;
}

}  // namespace

int CompareRecipEntries(const AbItem* a, const AbItem* b, int column) {
  // Two mail users with keys (only mail users have them): differing keys
  // of the column decide, as the full comparison below would.
  if (a->keyed && b->keyed) {
    // This shortcut must give the same answer as CompareEntries. A change to the name or fax order
    // there has to be made here too, or the order would depend on whether the keys differ.
    if (column == 0) {
      if (a->nameKey[0] != b->nameKey[0]) return a->nameKey[0] < b->nameKey[0] ? -1 : 1;
      if (a->nameKey[1] != b->nameKey[1]) return a->nameKey[1] < b->nameKey[1] ? -1 : 1;
    } else if (column == 1 && a->faxKey != b->faxKey) {
      return a->faxKey < b->faxKey ? -1 : 1;
    }
  }
  // Equal names: fax kind rank, fax number, company, department, e-mail.
  static const int kTies[5] = {2, 1, 4, 5, 3};
  return CompareEntries(a, b, column, kTies, RecipColumn);
}

int CompareBrowserEntries(const AbItem* a, const AbItem* b, int column) {
  static const int kTies[5] = {1, 2, 3, 4, 5};
  return CompareEntries(a, b, column, kTies, BrowserColumn);
}

// The item is filled from the row alone, so it can be filled again. The fax fields are cleared
// first because the two branches below set different ones.
void FillMailUser(const SRow& row, AbMailUserItem* item) {
  const ULONG* t = kContentsTags;
  item->name = RowText(row, kColName, t[kColName]);
  item->company = RowText(row, kColCompany, t[kColCompany]);
  item->department = RowText(row, kColDepartment, t[kColDepartment]);
  item->email = RowText(row, kColEmail, t[kColEmail]);
  item->primaryTel = RowText(row, kColPrimaryTel, t[kColPrimaryTel]);
  item->homeTel = RowText(row, kColHomeTel, t[kColHomeTel]);
  item->businessTel = RowText(row, kColBusinessTel, t[kColBusinessTel]);
  item->otherTel = RowText(row, kColOtherTel, t[kColOtherTel]);
  item->entryId = RowBinary(row, kColEntryId, t[kColEntryId]);
  item->primaryFax.clear();
  item->businessFax.clear();
  item->businessFax1.clear();
  item->businessFax2.clear();
  item->homeFax.clear();
  item->homeFax1.clear();
  item->homeFax2.clear();
  item->otherFax.clear();
  std::string oneOff = LoadText(27);
  if (!oneOff.empty() && RowText(row, kColAddrType, t[kColAddrType]) == oneOff) {
    // A one-off fax address: "<original name>@<number>" in the e-mail
    // address, its kind at the end of the display name.
    std::string original = RowText(row, kColOriginalName, t[kColOriginalName]);
    std::string number;
    // The length of the original name marks where the number starts: "Ann" and "Ann@555" give
    // substr(4), "555". An address shorter than the name plus one character leaves the number
    // empty.
    if (item->email.size() >= original.size() + 1) number = item->email.substr(original.size() + 1);
    std::string shown = item->name;
    // The shown name is saved before it is replaced, because its ending still has to tell the kind
    // of fax. An ending that matches none of the three strings leaves the fax fields empty.
    item->name = original;
    if (EndsWith(shown, LoadText(24)))
      item->homeFax = number;
    else if (EndsWith(shown, LoadText(25)))
      item->businessFax = number;
    else if (EndsWith(shown, LoadText(26)))
      item->otherFax = number;
  } else {
    item->primaryFax = RowText(row, kColPrimaryFax, t[kColPrimaryFax]);
    item->businessFax = RowText(row, kColBusinessFax, t[kColBusinessFax]);
    item->businessFax1 = RowText(row, kColBusinessFax1, t[kColBusinessFax1]);
    item->businessFax2 = RowText(row, kColBusinessFax2, t[kColBusinessFax2]);
    item->homeFax = RowText(row, kColHomeFax, t[kColHomeFax]);
    item->homeFax1 = RowText(row, kColHomeFax1, t[kColHomeFax1]);
    item->homeFax2 = RowText(row, kColHomeFax2, t[kColHomeFax2]);
  }
  // The keys come last, since the one-off branch changes the name and sets the number.
  item->MakeSortKeys();
}

void AddEntryItems(const SRow& row, bool split, std::vector<std::unique_ptr<AbItem>>* out) {
  // A row without a proper object type yields -1, which matches neither kind below, so the row
  // adds nothing.
  LONG type = RowLong(row, kColObjectType, kContentsTags[kColObjectType], -1);
  if (type == MAPI_MAILUSER) {
    auto item = std::unique_ptr<AbMailUserItem>(new (std::nothrow) AbMailUserItem);
    if (!item) return;
    FillMailUser(row, item.get());
    // An entry with home number 111 and business number 222 becomes two lines: first one with 111
    // and rank 2, then one with 222 and rank 1. Other fields, such as the primary fax, stay on
    // both.
    if (split && !item->businessFax.empty() && !item->homeFax.empty()) {
      auto second = std::unique_ptr<AbMailUserItem>(new (std::nothrow) AbMailUserItem);
      item->businessFax.clear();
      item->businessFax1.clear();
      item->businessFax2.clear();
      // The keys were made while the business number was still there and would sort this line by
      // it, so they are made again.
      item->MakeSortKeys();
      out->push_back(std::move(item));
      if (!second) return;
      // The second item is read from the row rather than copied, because the first has already
      // lost its business numbers.
      FillMailUser(row, second.get());
      second->homeFax.clear();
      second->homeFax1.clear();
      second->homeFax2.clear();
      second->MakeSortKeys();
      out->push_back(std::move(second));
      return;
    }
    out->push_back(std::move(item));
  } else if (type == MAPI_DISTLIST) {
    // Lists get no sort keys, so comparisons involving them go by the full name.
    auto item = std::unique_ptr<AbDistListItem>(new (std::nothrow) AbDistListItem);
    if (!item) return;
    item->name = RowText(row, kColName, kContentsTags[kColName]);
    item->entryId = RowBinary(row, kColEntryId, kContentsTags[kColEntryId]);
    out->push_back(std::move(item));
  }
}

// Telephone and the two attributes travel in Text1, Text2 and Text3. ReadRecipient uses the same
// assignment, and the two must change together for a record to survive a round trip.
void WriteRecipient(const AbRecipientItem& item, UabRecipient* r) {
  WriteField(r->DisplayName, sizeof r->DisplayName, item.name);
  WriteField(r->FaxNumber, sizeof r->FaxNumber, item.fax);
  WriteField(r->Company, sizeof r->Company, item.company);
  WriteField(r->Department, sizeof r->Department, item.department);
  WriteField(r->EmailAddress, sizeof r->EmailAddress, item.email);
  WriteField(r->Text1, sizeof r->Text1, item.telephone);
  WriteField(r->Text2, sizeof r->Text2, item.attribute1);
  WriteField(r->Text3, sizeof r->Text3, item.attribute2);
  r->Reserved = 0;
}

AbRecipientItem ReadRecipient(const UabRecipient& r) {
  AbRecipientItem item;
  item.name = ReadField(r.DisplayName, sizeof r.DisplayName);
  item.fax = ReadField(r.FaxNumber, sizeof r.FaxNumber);
  item.company = ReadField(r.Company, sizeof r.Company);
  item.department = ReadField(r.Department, sizeof r.Department);
  item.email = ReadField(r.EmailAddress, sizeof r.EmailAddress);
  item.telephone = ReadField(r.Text1, sizeof r.Text1);
  item.attribute1 = ReadField(r.Text2, sizeof r.Text2);
  item.attribute2 = ReadField(r.Text3, sizeof r.Text3);
  return item;
}

// Slot 0 is a number stored in a pointer's place and must never be dereferenced.
DWORD SlotCapacity(void* const* slots) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(slots[0])); }

std::vector<AbRecipientItem> ReadPresets(DWORD count, void* const* slots) {
  std::vector<AbRecipientItem> out;
  // The smaller value bounds the loop: a count of 5 with capacity 3 reads slots 1 to 3. Null slots
  // are left out, so positions in the result can differ from slot numbers.
  DWORD n = std::min(count, SlotCapacity(slots));
  for (DWORD i = 1; i <= n; ++i)
    if (slots[i]) out.push_back(ReadRecipient(*static_cast<const UabRecipient*>(slots[i])));
  return out;
}

// With count 3, capacity 5 and two lines, records 1 to 3 are zeroed, 1 and 2 are filled and 2 is
// returned. Record 3 stays blank instead of showing its old preset.
DWORD WriteRecipients(DWORD count, void* const* slots, const std::vector<AbRecipientItem>& lines) {
  DWORD capacity = SlotCapacity(slots);
  DWORD presets = std::min(count, capacity);
  for (DWORD i = 1; i <= presets; ++i)
    if (slots[i]) memset(slots[i], 0, sizeof(UabRecipient));
  DWORD written = 0;
  for (const auto& r : lines) {
    // The capacity is tested first, so the slot after the last one is never read.
    if (written >= capacity || !slots[written + 1]) break;
    WriteRecipient(r, static_cast<UabRecipient*>(slots[written + 1]));
    ++written;
  }
  return written;
}

// The function takes over the caller's reference: a table that is not null is released whatever
// fails, and the caller must not use it again. A row is valid only during its onRow call, so the
// callback has to copy what it keeps.
HRESULT ReadTable(IMAPITable* table, LPSPropTagArray columns, ULONG maxRows,
                  const std::function<void(const SRow&)>& onRow) {
  if (!table) return E_INVALIDARG;
  HRESULT hr = table->SetColumns(columns, 0);
  if (hr >= 0) hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  ULONG n = 0;
  if (hr >= 0) hr = table->GetRowCount(0, &n);
  while (hr >= 0 && n > 0) {
    LPSRowSet rows = nullptr;
    // The count is worked off in portions: 100 rows with maxRows 40 are requested as 40, 40 and
    // 20.
    hr = table->QueryRows(static_cast<LONG>(std::min(n, maxRows)), 0, &rows);
    if (hr < 0 || !rows) break;
    ULONG got = rows->cRows;
    for (ULONG i = 0; i < got; ++i) onRow(rows->aRow[i]);
    if (Store().freeProws) Store().freeProws(rows);
    // The table may hold fewer rows than it counted. Without this stop, n would stay above 0 and
    // the loop would not end.
    if (got == 0) break;
    // n is unsigned, so subtracting more rows than remain would wrap around to a huge count.
    n -= std::min(n, got);
  }
  table->Release();
  // Success codes other than S_OK, such as warnings, are folded into S_OK.
  return hr < 0 ? hr : S_OK;
}

HRESULT OpenEntry(UabHandle* h, ULONG cb, LPENTRYID id, IUnknown** object, ULONG* type) {
  *object = nullptr;
  ULONG t = 0;
  HRESULT hr = h->book->OpenEntry(cb, id, nullptr, 0, &t, object);
  // Success without an object is turned into a failure, so callers can use the object after
  // testing the result alone. They own the reference and must release it.
  if (hr >= 0 && !*object) hr = E_FAIL;
  if (type) *type = t;
  return hr;
}

namespace {

// The identifier must name a container or a list, since the opened object is used as an
// IABContainer without a check of its type.
HRESULT ReadContainerTable(UabHandle* h, ULONG cb, LPENTRYID id, bool hierarchy, LPSPropTagArray columns, ULONG maxRows,
                           const std::function<void(const SRow&)>& onRow) {
  IUnknown* object = nullptr;
  HRESULT hr = OpenEntry(h, cb, id, &object, nullptr);
  if (hr < 0) return hr;
  auto* container = static_cast<IABContainer*>(object);
  IMAPITable* table = nullptr;
  hr = hierarchy ? container->GetHierarchyTable(0, &table) : container->GetContentsTable(0, &table);
  if (hr >= 0 && !table) hr = E_FAIL;
  // ReadTable releases the table itself, which leaves only the container to release here.
  if (hr >= 0) hr = ReadTable(table, columns, maxRows, onRow);
  container->Release();
  return hr;
}

using Path = std::vector<std::vector<BYTE>>;

HRESULT LoadChildren(UabHandle* h, AbContainerItem* parent, ULONG maxRows, Path* path) {
  // The path starts with the top container, so its length is the level of the parent. A parent on
  // level 15 still gets children, on level 16; one on level 16 gets none.
  if (static_cast<int>(path->size()) >= kMaxDepth) return S_OK;
  std::vector<std::unique_ptr<AbContainerItem>> children;
  // The whole level is read and its table released before the descent starts, so tables do not
  // stay open down the recursion.
  HRESULT hr = ReadHierarchy(h, parent->EidSize(), parent->Eid(), maxRows, [&](const SRow& row) {
    auto item = std::unique_ptr<AbContainerItem>(new (std::nothrow) AbContainerItem(kSubContainer));
    if (!item) return;
    item->name = RowText(row, 0, PR_DISPLAY_NAME);
    item->entryId = RowBinary(row, 1, PR_ENTRYID);
    children.push_back(std::move(item));
  });
  for (auto& child : children) {
    // A folder that holds one of its own ancestors is listed, not entered.
    if (std::find(path->begin(), path->end(), child->entryId) != path->end()) continue;
    // The path holds just the ancestors of the current folder. Removing the identifier afterwards
    // lets the same folder be entered again in a sibling branch, where it forms no loop.
    path->push_back(child->entryId);
    LoadChildren(h, child.get(), maxRows, path);
    path->pop_back();
  }
  // The children are attached even when the read failed midway, so the rows that did arrive still
  // appear in the tree.
  parent->children = std::move(children);
  return hr;
}

}  // namespace

HRESULT ReadHierarchy(UabHandle* h, ULONG cb, LPENTRYID id, ULONG maxRows,
                      const std::function<void(const SRow&)>& onRow) {
  TagArray columns(kHierarchyTags, 4);
  return ReadContainerTable(h, cb, id, true, columns.get(), maxRows, onRow);
}

HRESULT ReadContents(UabHandle* h, ULONG cb, LPENTRYID id, size_t columnCount, ULONG maxRows,
                     const std::function<void(const SRow&)>& onRow) {
  // The limit keeps TagArray from copying past the 24 tags when a caller asks for more.
  TagArray columns(kContentsTags, std::min<size_t>(columnCount, 24));
  return ReadContainerTable(h, cb, id, false, columns.get(), maxRows, onRow);
}

HRESULT LoadContainerTree(UabHandle* h, ULONG maxRows, std::vector<std::unique_ptr<AbContainerItem>>* out) {
  out->clear();
  // Size 0 with a null identifier opens the root, whose hierarchy rows become the top containers.
  HRESULT hr = ReadHierarchy(h, 0, nullptr, maxRows, [&](const SRow& row) {
    auto item = std::unique_ptr<AbContainerItem>(new (std::nothrow) AbContainerItem(kTopContainer));
    if (!item) return;
    item->name = RowText(row, 0, PR_DISPLAY_NAME);
    item->entryId = RowBinary(row, 1, PR_ENTRYID);
    out->push_back(std::move(item));
  });
  // A failure does not end the loading: the other branches are still read, and the result is the
  // last failure seen. The tree can therefore hold usable entries although the result is an error.
  HRESULT last = hr;
  for (auto& top : *out) {
    // Starting the path with the container's own identifier keeps it from being entered again
    // further down.
    Path path{top->entryId};
    HRESULT r = LoadChildren(h, top.get(), maxRows, &path);
    if (r < 0) last = r;
  }
  return last;
}

void FreeStoreBuffer(UabHandle* h, void* block) {
  if (!block) return;
  // The handle's session frees the block when there is one; the library's own function serves
  // calls without a handle or session.
  if (h && h->session)
    h->session->FreeBuffer(block);
  else if (Store().freeBuffer)
    Store().freeBuffer(block);
}

}  // namespace abookapi
