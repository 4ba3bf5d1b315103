// Fuzz target for what the recipient page does with the address book's
// choice: any bytes as the chosen UabRecipient records (any count up to the
// list's limit, texts unterminated, lead bytes at their ends) under code
// pages 936, 932, 1251 and 1252 and country codes 0 to 23, through the
// record reading, the name filter, the number normalisation, the adding of
// entries (the limit and the duplicate test) and the device's job record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sendcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const UINT kCodePages[] = {936, 932, 1251, 1252};
  UINT codePage = kCodePages[data[0] % 4];
  LONG country = data[1] % 24;
  bool faxOnly = data[2] & 1;
  size_t limit = faxOnly ? 1 : 150;
  data += 3;
  size -= 3;
  std::vector<senddlg::FaxRecipientItem> list;
  for (size_t at = 0; at < size && list.size() < limit; at += sizeof(UabRecipient)) {
    // Each record is exactly as large as the address book's; a short tail
    // is padded with what the caller zero-filled.
    UabRecipient record;
    memset(&record, 0, sizeof record);
    memcpy(&record, data + at, std::min(sizeof record, size - at));
    senddlg::ChosenEntry e = senddlg::ReadChosenRecord(record, country, codePage, faxOnly);
    if (!e.valid) continue;
    if (e.name.size() > sizeof record.DisplayName || e.number.size() > 40 || e.company.size() > sizeof record.Company)
      __builtin_trap();
    bool duplicate = false;
    for (const senddlg::FaxRecipientItem& r : list) duplicate = duplicate || (r.name == e.name && r.number == e.number);
    if (duplicate) break;
    senddlg::FaxRecipientItem item;
    item.name = e.name;
    item.number = e.number;
    item.company = e.company;
    list.push_back(item);
    ZYSIF_FAXTX_JOB job;
    senddlg::FillJobRecord(&job, item, country, 200, 2200, 0);
    if (job.FAX_SUB_ADDRESS[0] || job.FAX_PASSWORD[0] || job.FAX_PHONE_NO[sizeof job.FAX_PHONE_NO - 1])
      __builtin_trap();
  }
  // The name filter on the raw bytes as well, in a buffer exactly their size.
  std::vector<char> raw(data, data + std::min<size_t>(size, 200));
  senddlg::FilterName(raw.data(), raw.size(), codePage, country);
  return 0;
}
