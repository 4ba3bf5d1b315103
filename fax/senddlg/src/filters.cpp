// The recipient page's text filters: the keys the fax-number edit takes and
// the address book names restricted to what the device prints. Both work on
// bytes of the system's ANSI code page and never read past their text.
#include <algorithm>
#include <cstring>
#include <string>

#include "sendcore.h"
#include "zysrvc.h"

namespace senddlg {

bool AcceptFaxKey(unsigned ch, LONG countryCode, int textLength, int selStart, int selEnd) {
  bool usa = countryCode == 0 || countryCode == 1 || countryCode == 2;
  if (ch < 32) return true;
  if (ch >= '0' && ch <= '9') return true;
  switch (ch) {
    case ' ':
      return selStart != 0;  // no leading blank
    case '#':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case 'P':
    case 'T':
    case 'p':
      return true;
    case '.':
      return !usa;
    case 'R': {
      // Only as the whole text: nothing may stay outside the selection.
      int lo = selStart < selEnd ? selStart : selEnd, hi = selStart < selEnd ? selEnd : selStart;
      return !usa && textLength - (hi - lo) <= 0;
    }
    case 'C':
      return countryCode == 3;
    default:
      return false;
  }
}

void FilterName(char* name, size_t size, UINT codePage, LONG countryCode) {
  static const unsigned char kCyrillic[][2] = {
      {163, 74},  {168, 230}, {175, 234}, {178, 73},  {179, 105}, {184, 134}, {188, 106}, {189, 83}, {190, 115},
      {191, 138}, {192, 65},  {194, 66},  {202, 75},  {204, 77},  {205, 72},  {206, 79},  {208, 80}, {209, 67},
      {210, 84},  {224, 97},  {229, 101}, {234, 107}, {238, 111}, {240, 112}, {241, 99}};
  UINT acp = codePage;
  for (size_t i = 0; i < size && name[i]; ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    if (IsDBCSLeadByteEx(acp, b)) {
      name[i] = '.';
      // The trail byte too, unless the lead byte is the text's last.
      if (i + 1 < size && name[i + 1]) name[++i] = '.';
      continue;
    }
    if (!ZySrvcValidChar(static_cast<CHAR>(b), acp, static_cast<DWORD>(countryCode))) {
      name[i] = '.';
      continue;
    }
    if (acp == 1251 && countryCode != 1) {
      for (const auto& pair : kCyrillic)
        if (pair[0] == b) {
          name[i] = static_cast<char>(pair[1]);
          break;
        }
    }
  }
}

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

ChosenEntry ReadChosenRecord(const UabRecipient& record, LONG countryCode, UINT codePage, bool faxOnly) {
  ChosenEntry e;
  // The normaliser works in a buffer of 121 bytes; 40 characters are taken.
  char number[121] = {};
  std::string fax = FieldText(record.FaxNumber, sizeof record.FaxNumber);
  memcpy(number, fax.data(), std::min<size_t>(fax.size(), 40));
  if (!ZySrvcNormPhone(nullptr, number, static_cast<DWORD>(countryCode))) return e;
  e.valid = true;
  e.number.assign(number, strnlen(number, sizeof number));
  char name[sizeof record.DisplayName + 1] = {};
  memcpy(name, record.DisplayName, sizeof record.DisplayName);
  FilterName(name, sizeof record.DisplayName, codePage, countryCode);
  e.name = name;
  if (!faxOnly) e.company = FieldText(record.Company, sizeof record.Company);
  return e;
}

}  // namespace senddlg
