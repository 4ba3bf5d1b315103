// Rows of the 24 contents columns and of the hierarchy columns made from the
// input (any tag and type in each column, texts of any bytes, short rows)
// through the row conversion, the one-off fax parse and the recipient
// writer; and preset records from the input (unterminated fields, any
// count against any capacity) through the preset reader and writer. Every
// record field must end within its size, and no record outside slots 1 to
// the capacity may change.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "items.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t Word() { return Byte() | (Byte() << 8) | (Byte() << 16) | (static_cast<uint32_t>(Byte()) << 24); }
};

void CheckField(const char* field, size_t size) {
  if (!memchr(field, 0, size)) abort();
}

void CheckRecord(const UabRecipient& r) {
  CheckField(r.DisplayName, sizeof r.DisplayName);
  CheckField(r.FaxNumber, sizeof r.FaxNumber);
  CheckField(r.Company, sizeof r.Company);
  CheckField(r.Department, sizeof r.Department);
  CheckField(r.EmailAddress, sizeof r.EmailAddress);
  CheckField(r.Text1, sizeof r.Text1);
  CheckField(r.Text2, sizeof r.Text2);
  CheckField(r.Text3, sizeof r.Text3);
  if (r.Reserved) abort();
}

// One row: its values' tags (mostly the expected ones), types and texts.
struct Row {
  std::vector<SPropValue> values;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::vector<BYTE>> bins;
  SRow row{};
};

void MakeRow(Input& in, const ULONG* tags, size_t columns, Row* r) {
  size_t n = in.Byte() % (columns + 2);
  r->values.resize(n);
  r->bins.resize(n);
  for (size_t i = 0; i < n; ++i) {
    SPropValue& v = r->values[i];
    uint8_t how = in.Byte();
    ULONG tag = i < columns ? tags[i] : PR_DISPLAY_NAME;
    if (how & 1) tag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    if (how & 2) tag = in.Word();
    v.ulPropTag = tag;
    switch (PROP_TYPE(tag)) {
      case PT_STRING8: {
        size_t len = in.Byte() % 160;
        auto text = std::make_unique<std::string>();
        for (size_t k = 0; k < len; ++k) text->push_back(static_cast<char>(in.Byte() | 1));
        if (how & 4) text->append("\xa3\xa8\xb9\xa4\xd7\xf7\xb4\xab\xd5\xe6\xa3\xa9");
        v.Value.lpszA = text->data();
        r->texts.push_back(std::move(text));
        break;
      }
      case PT_BINARY: {
        size_t len = in.Byte() % 40;
        for (size_t k = 0; k < len; ++k) r->bins[i].push_back(in.Byte());
        v.Value.bin.cb = static_cast<ULONG>(r->bins[i].size());
        v.Value.bin.lpb = r->bins[i].empty() ? nullptr : r->bins[i].data();
        break;
      }
      default:
        v.Value.l = static_cast<LONG>(in.Word());
        break;
    }
  }
  r->row.cValues = static_cast<ULONG>(n);
  r->row.lpProps = n ? r->values.data() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Input in{data, size};
  std::vector<abookapi::AbRecipientItem> lines;

  // Rows of the contents columns and the hierarchy columns.
  int rows = in.Byte() % 8;
  for (int k = 0; k < rows; ++k) {
    Row r;
    MakeRow(in, abookapi::kContentsTags, 24, &r);
    std::vector<std::unique_ptr<abookapi::AbItem>> items;
    abookapi::AddEntryItems(r.row, (k & 1) != 0, &items);
    for (auto& item : items) {
      if (item->kind != abookapi::kMailUser) continue;
      auto* u = static_cast<abookapi::AbMailUserItem*>(item.get());
      const std::string* fax = nullptr;
      u->FirstFax(&fax);
      lines.push_back({u->name, fax ? *fax : std::string(), u->company, u->department, u->email, u->primaryTel,
                       u->businessFax1, u->businessFax2});
      if (items.size() > 1) abookapi::CompareRecipEntries(items[0].get(), item.get(), k % 6);
    }
    Row h;
    MakeRow(in, abookapi::kHierarchyTags, 4, &h);
    abookapi::RowText(h.row, 0, PR_DISPLAY_NAME);
    abookapi::RowBinary(h.row, 1, PR_ENTRYID);
  }

  // Preset records: any bytes, any count against any capacity.
  size_t records = in.Byte() % 6;
  DWORD capacity = in.Byte() % 8;
  DWORD count = in.Byte() % 10;
  std::vector<UabRecipient> store(records + 1);
  for (auto& r : store) {
    auto* b = reinterpret_cast<uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) b[i] = in.Byte();
  }
  // Slots beyond the records the caller owns are left null.
  std::vector<void*> slots(capacity + 1, nullptr);
  slots[0] = reinterpret_cast<void*>(static_cast<ULONG_PTR>(capacity));
  for (DWORD i = 1; i <= capacity && i <= records; ++i) slots[i] = &store[i - 1];
  UabRecipient outside = store[records];
  std::vector<abookapi::AbRecipientItem> presets = abookapi::ReadPresets(count, slots.data());
  presets.insert(presets.end(), lines.begin(), lines.end());
  DWORD written = abookapi::WriteRecipients(count, slots.data(), presets);
  if (written > capacity) abort();
  for (DWORD i = 0; i < written; ++i) CheckRecord(*static_cast<UabRecipient*>(slots[i + 1]));
  if (memcmp(&outside, &store[records], sizeof outside) != 0) abort();
  return 0;
}
