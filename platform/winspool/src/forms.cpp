// Forms: the platform's built-in forms in paper-size order, so that form n
// is DEVMODE paper size n, then the forms added to the root, kept as binary
// values of the Forms key (size, imageable area and the order they came in).
#include <algorithm>

#include "hooks.h"
#include "printers.h"
#include "store.h"

namespace tlspl {

namespace {

// Common shape for both sources, so that listing, lookup and the duplicate check in AddFormCore
// need not know where a form came from. Sizes are in the table's thousandths of a millimetre;
// order is 0 for a built-in form and is read from the store for an added one.
struct Form {
  u16string name;
  LONG cx, cy;
  RECTL area;
  DWORD flags;
  DWORD order;
};

struct BuiltIn {
  const char16_t* name;
  LONG cx, cy;  // thousandths of a millimetre
};
// Paper sizes 1 to 41.
const BuiltIn kBuiltIn[] = {
    {u"Letter", 215900, 279400},
    {u"Letter Small", 215900, 279400},
    {u"Tabloid", 279400, 431800},
    {u"Ledger", 431800, 279400},
    {u"Legal", 215900, 355600},
    {u"Statement", 139700, 215900},
    {u"Executive", 184150, 266700},
    {u"A3", 297000, 420000},
    {u"A4", 210000, 297000},
    {u"A4 Small", 210000, 297000},
    {u"A5", 148000, 210000},
    {u"B4 (JIS)", 257000, 364000},
    {u"B5 (JIS)", 182000, 257000},
    {u"Folio", 215900, 330200},
    {u"Quarto", 215000, 275000},
    {u"10x14", 254000, 355600},
    {u"11x17", 279400, 431800},
    {u"Note", 215900, 279400},
    {u"Envelope #9", 98425, 225425},
    {u"Envelope #10", 104775, 241300},
    {u"Envelope #11", 114300, 263525},
    {u"Envelope #12", 120650, 279400},
    {u"Envelope #14", 127000, 292100},
    {u"C size sheet", 431800, 558800},
    {u"D size sheet", 558800, 863600},
    {u"E size sheet", 863600, 1117600},
    {u"Envelope DL", 110000, 220000},
    {u"Envelope C5", 162000, 229000},
    {u"Envelope C3", 324000, 458000},
    {u"Envelope C4", 229000, 324000},
    {u"Envelope C6", 114000, 162000},
    {u"Envelope C65", 114000, 229000},
    {u"Envelope B4", 250000, 353000},
    {u"Envelope B5", 176000, 250000},
    {u"Envelope B6", 176000, 125000},
    {u"Envelope", 110000, 230000},
    {u"Envelope Monarch", 98425, 190500},
    {u"6 3/4 Envelope", 92075, 165100},
    {u"US Std Fanfold", 377825, 279400},
    {u"German Std Fanfold", 215900, 304800},
    {u"German Legal Fanfold", 215900, 330200},
};

// One value per added form, with the form's name as the value name. Deleting a form is therefore
// deleting one value.
const char16_t kFormsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Forms";

// An added form's value: seven 32-bit numbers; any other size is not a form.
struct Stored {
  LONG cx, cy, left, top, right, bottom;
  DWORD order;
};
// The struct's bytes are the stored format: 7 x 4 = 28. A new field would change that size, and
// AllForms would then pass over the forms already stored.
static_assert(sizeof(Stored) == 28);

// Builds the list afresh from the table and the registry. The table goes first and keeps its
// order, so index i holds paper size i + 1: A4 is the ninth entry, at index 8, and is paper size
// 9. Added forms follow, so inserting or sorting among the built-in ones would break that
// numbering.
std::vector<Form> AllForms() {
  std::vector<Form> out;
  // A built-in form has no margins: its imageable area is the full sheet, for A4 {0, 0, 210000,
  // 297000}.
  for (const BuiltIn& b : kBuiltIn) out.push_back({b.name, b.cx, b.cy, {0, 0, b.cx, b.cy}, FORM_BUILTIN, 0});
  Key k;
  // Without the key no form was added, and the built-in ones are still a full answer.
  if (k.Open(HKEY_LOCAL_MACHINE, kFormsKey) != ERROR_SUCCESS) return out;
  std::vector<Form> added;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Set again on each turn, because the call overwrites both lengths with those of the value it
    // found.
    DWORD n = 256, type = 0, cb = sizeof(Stored);
    Stored s{};
    LONG rc = RegEnumValueW(k.get(), i, name, &n, nullptr, &type, reinterpret_cast<BYTE*>(&s), &cb);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A foreign or damaged value is skipped and the walk goes on. One with more data than Stored
    // holds comes back as an error from the call and is skipped the same way.
    if (rc != ERROR_SUCCESS || type != REG_BINARY || cb != sizeof(Stored) || s.cx <= 0 || s.cy <= 0) continue;
    added.push_back(
        {u16string(name, std::min<DWORD>(n, 255)), s.cx, s.cy, {s.left, s.top, s.right, s.bottom}, FORM_USER, s.order});
  }
  // The registry does not promise to list values in the order they were added, so the stored
  // number restores it.
  std::stable_sort(added.begin(), added.end(), [](const Form& a, const Form& b) { return a.order < b.order; });
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

// Forms belong to the root and not to one printer, so a server handle serves as well as a printer
// handle.
bool FormHandle(HANDLE h) {
  auto s = Lookup(h);
  if (!s) return false;
  if (s->type != HandleType::Printer && s->type != HandleType::Server) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

template <class Ch>
void FillForm(const Form& f, LPBYTE at, Packer& p) {
  struct One {
    DWORD Flags;
    Ch* pName;
    SIZEL Size;
    RECTL ImageableArea;
  };
  // The A and W records differ only in what pName points to, so one layout checked against the W
  // size fits both.
  static_assert(sizeof(One) == sizeof(FORM_INFO_1W));
  // The name is put into the packer even when there is no record to fill; only the copy below
  // depends on at.
  One o{f.flags, p.Put(Out<Ch>(f.name)), {f.cx, f.cy}, f.area};
  if (at) memcpy(at, &o, sizeof o);
}

template <class Ch>
BOOL EnumFormsCore(HANDLE h, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed, LPDWORD returned) {
  if (!FormHandle(h)) return FALSE;
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  std::vector<Form> forms = AllForms();
  return Answer(buf, cb, needed, returned, forms.size(), sizeof(FORM_INFO_1W),
                [&](size_t i, LPBYTE at, Packer& p) { FillForm<Ch>(forms[i], at, p); });
}

template <class Ch>
BOOL GetFormCore(HANDLE h, const u16string& name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
  if (!FormHandle(h)) return FALSE;
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  // The list lives until the loop ends, so the callback may hold f by reference while Answer runs.
  // Built-in forms come first and win over an added one of the same name.
  for (const Form& f : AllForms())
    if (EqualNoCaseW(f.name, name))
      return Answer(buf, cb, needed, nullptr, 1, sizeof(FORM_INFO_1W),
                    [&](size_t, LPBYTE at, Packer& p) { FillForm<Ch>(f, at, p); });
  return Fail(ERROR_INVALID_FORM_NAME);
}

BOOL AddFormCore(HANDLE h, DWORD level, const u16string& name, const FORM_INFO_1W* info) {
  if (!FormHandle(h)) return FALSE;
  if (!ServerChangeAllowed()) return FALSE;
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  // Names of up to 63 characters pass, which fits the 256-character buffer AllForms reads them
  // into.
  if (!info || !ValidObjectName(name) || name.size() >= 64 || info->Size.cx <= 0 || info->Size.cy <= 0)
    return Fail(ERROR_INVALID_PARAMETER);
  // Held from the duplicate check to the write, so that two callers cannot both find a name free
  // or take the same order number.
  StoreLock lock;
  if (!lock.held()) return FALSE;
  std::vector<Form> forms = AllForms();
  DWORD order = 0;
  for (const Form& f : forms) {
    if (EqualNoCaseW(f.name, name)) return Fail(ERROR_FILE_EXISTS);
    // Built-in forms count as 0, so the first added form gets 1; with 1 and 3 stored, the next
    // gets 4 and the gap stays.
    order = std::max(order, f.order);
  }
  Stored s{info->Size.cx,
           info->Size.cy,
           info->ImageableArea.left,
           info->ImageableArea.top,
           info->ImageableArea.right,
           info->ImageableArea.bottom,
           order + 1};
  Key k;
  // Create and not Open, since the first form added has to make the key.
  LONG rc = k.Create(HKEY_LOCAL_MACHINE, kFormsKey);
  if (rc == ERROR_SUCCESS) rc = SetBinary(k.get(), name.c_str(), &s, sizeof s);
  return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
}

BOOL DeleteFormCore(HANDLE h, const u16string& name) {
  if (!FormHandle(h)) return FALSE;
  if (!ServerChangeAllowed()) return FALSE;
  // Built-in forms live in the table and not in the key, so they are refused before the lock is
  // taken.
  for (const BuiltIn& b : kBuiltIn)
    if (EqualNoCaseW(b.name, name)) return Fail(ERROR_INVALID_PARAMETER);  // built-in forms stay
  StoreLock lock;
  if (!lock.held()) return FALSE;
  Key k;
  if (k.Open(HKEY_LOCAL_MACHINE, kFormsKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) return Fail(ERROR_INVALID_FORM_NAME);
  LONG rc = RegDeleteValueW(k.get(), name.c_str());
  return rc == ERROR_SUCCESS ? TRUE : Fail(ERROR_INVALID_FORM_NAME);
}

}  // namespace

}  // namespace tlspl

using namespace tlspl;

extern "C" {

TL_EXPORT BOOL WINAPI EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned) {
  return EnumFormsCore<char16_t>(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
}
TL_EXPORT BOOL WINAPI EnumFormsA(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned) {
  return EnumFormsCore<char>(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
}
TL_EXPORT BOOL WINAPI GetFormW(HANDLE hPrinter, LPWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                               LPDWORD pcbNeeded) {
  return GetFormCore<char16_t>(hPrinter, W(pFormName), Level, pForm, cbBuf, pcbNeeded);
}
TL_EXPORT BOOL WINAPI GetFormA(HANDLE hPrinter, LPSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                               LPDWORD pcbNeeded) {
  u16string name;
  if (!ArgA(pFormName, &name)) return FALSE;
  return GetFormCore<char>(hPrinter, name, Level, pForm, cbBuf, pcbNeeded);
}
TL_EXPORT BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  // The name is read only at level 1, the one level whose layout is known here. It lies after
  // Flags, which alignment pads to the size of a pointer.
  tl::ChangeCall change("AddFormW", tl::spool::RecordNameW(Level == 1 ? pForm : nullptr, sizeof(void*)));
  auto* f = reinterpret_cast<FORM_INFO_1W*>(pForm);
  return AddFormCore(hPrinter, Level, f ? W(f->pName) : u"", f);
}
TL_EXPORT BOOL WINAPI AddFormA(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  tl::ChangeCall change("AddFormA", tl::spool::RecordNameA(Level == 1 ? pForm : nullptr, sizeof(void*)));
  auto* f = reinterpret_cast<FORM_INFO_1A*>(pForm);
  u16string name;
  if (f && !ArgA(f->pName, &name)) return FALSE;
  FORM_INFO_1W w{};
  // pName stays null because the converted name travels separately; AddFormCore takes only the
  // size and the area from the record.
  if (f) w = {f->Flags, nullptr, f->Size, f->ImageableArea};
  return AddFormCore(hPrinter, Level, name, f ? &w : nullptr);
}
TL_EXPORT BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) {
  tl::ChangeCall change("DeleteFormW", tl::spool::TextOf(pFormName));
  return DeleteFormCore(hPrinter, W(pFormName));
}
TL_EXPORT BOOL WINAPI DeleteFormA(HANDLE hPrinter, LPSTR pFormName) {
  tl::ChangeCall change("DeleteFormA", tl::spool::TextOf(pFormName));
  u16string name;
  if (!ArgA(pFormName, &name)) return FALSE;
  return DeleteFormCore(hPrinter, name);
}

}  // extern "C"
