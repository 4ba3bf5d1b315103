// GetPrinter, SetPrinter and EnumPrinters at levels 1, 2, 4 and 5, and the
// level 0 controls. Both text forms fill one template: the 8-bit records are
// the wide ones with narrower text pointers.
#include <algorithm>

#include "devmode.h"
#include "hooks.h"
#include "jobs.h"
#include "printers.h"
#include "spool_paths.h"
#include "store.h"

namespace tlspl {

namespace {

// The Info templates restate the SDK's PRINTER_INFO records with the character type as a
// parameter. Callers read the bytes as the SDK types, so the member order and widths here are
// fixed by the platform.
template <class Ch>
struct Info1 {
  DWORD Flags;
  Ch *pDescription, *pName, *pComment;
};
// The DEVMODE type is a parameter of its own because its 8-bit and wide forms are different
// structures, not one structure with another text pointer.
template <class Ch, class Dm>
struct Info2 {
  Ch *pServerName, *pPrinterName, *pShareName, *pPortName, *pDriverName, *pComment, *pLocation;
  Dm* pDevMode;
  Ch *pSepFile, *pPrintProcessor, *pDatatype, *pParameters;
  PVOID pSecurityDescriptor;
  DWORD Attributes, Priority, DefaultPriority, StartTime, UntilTime, Status, cJobs, AveragePPM;
};
template <class Ch>
struct Info4 {
  Ch *pPrinterName, *pServerName;
  DWORD Attributes;
};
template <class Ch>
struct Info5 {
  Ch *pPrinterName, *pPortName;
  DWORD Attributes, DeviceNotSelectedTimeout, TransmissionRetryTimeout;
};
// The size checks catch a missing or wrongly sized member but not two swapped pointers, so the
// member order has to be kept by hand.
static_assert(sizeof(Info1<char16_t>) == sizeof(PRINTER_INFO_1W) && sizeof(Info1<char>) == sizeof(PRINTER_INFO_1A));
static_assert(sizeof(Info2<char16_t, DEVMODEW>) == sizeof(PRINTER_INFO_2W));
using Info2A = Info2<char, DEVMODEA>;
// The Info2A alias is needed because offsetof is a macro, and the comma in Info2<char, DEVMODEA>
// would split its arguments. Status lies near the end, so its offset pins nearly the whole record.
static_assert(offsetof(Info2A, Status) == offsetof(PRINTER_INFO_2A, Status));
static_assert(sizeof(Info4<char>) == sizeof(PRINTER_INFO_4A) && sizeof(Info5<char>) == sizeof(PRINTER_INFO_5A));

// Left undefined on purpose: FillPrinter with any character type but the two below fails to
// compile.
template <class Ch>
struct DevModeOf;
template <>
struct DevModeOf<char16_t> {
  using type = DEVMODEW;
};
template <>
struct DevModeOf<char> {
  using type = DEVMODEA;
};

// The wide sizes serve the 8-bit calls too, since the records differ only in what their pointers
// point at. The result 0 means an unsupported level, and callers test it before a record is read
// or filled. Level 0 gives 0 as well, so SetPrinter has to let it through separately.
size_t RecordSize(DWORD level) {
  switch (level) {
    case 1:
      return sizeof(PRINTER_INFO_1W);
    case 2:
      return sizeof(PRINTER_INFO_2W);
    case 4:
      return sizeof(PRINTER_INFO_4W);
    case 5:
      return sizeof(PRINTER_INFO_5W);
  }
  return 0;
}

// A printer as an answer shows it: its attributes as stored, with the
// default flag on a 9x root, where the attribute is how programs find it.
DWORD ShownAttributes(const PrinterRec& r, bool remote) {
  // The stored default bit is dropped first, so the flag shown comes only from the
  // IsDefaultPrinter test. For example, stored attributes 0x4C on a remote printer become 0x48,
  // then 0x58 with the network bit.
  DWORD a = r.attributes & ~static_cast<DWORD>(PRINTER_ATTRIBUTE_DEFAULT);
  if (!remote && RootIs9x() && IsDefaultPrinter(r.name)) a |= PRINTER_ATTRIBUTE_DEFAULT;
  if (remote) a |= PRINTER_ATTRIBUTE_NETWORK;
  return a;
}

// Builds the fixed part on the stack, sends its texts through the packer and copies the fixed part
// to "at" last. With a null "at" the texts still pass through the packer, but no record is
// written.
template <class Ch>
void FillPrinter(const PrinterRec& r, const u16string& server, DWORD level, LPBYTE at, Packer& p) {
  using Dm = typename DevModeOf<Ch>::type;
  bool remote = !server.empty();
  // Server "\\SRV" and printer "Laser" give "\\SRV\Laser", a name OpenPrinterCore can take apart
  // again. A local printer keeps its bare name.
  u16string full = remote ? server + u"\\" + r.name : r.name;
  DWORD attrs = ShownAttributes(r, remote);
  switch (level) {
    case 1: {
      // The description joins name, driver and location with commas even when one is empty:
      // "Laser", "Generic" and no location give "Laser,Generic,". Braced initialisation runs left
      // to right, so the texts are packed in member order.
      Info1<Ch> i{PRINTER_ENUM_ICON8, p.Put(Out<Ch>(full + u"," + r.driver + u"," + r.location)), p.Put(Out<Ch>(full)),
                  p.Put(Out<Ch>(r.comment))};
      if (at) memcpy(at, &i, sizeof i);
      return;
    }
    case 2: {
      Info2<Ch, Dm> i{};
      i.pServerName = remote ? p.Put(Out<Ch>(server)) : nullptr;
      i.pPrinterName = p.Put(Out<Ch>(full));
      i.pShareName = p.Put(Out<Ch>(r.share));
      i.pPortName = p.Put(Out<Ch>(r.port));
      i.pDriverName = p.Put(Out<Ch>(r.driver));
      i.pComment = p.Put(Out<Ch>(r.comment));
      i.pLocation = p.Put(Out<Ch>(r.location));
      // Without a stored DEVMODE the pointer stays null from the zero initialisation, as do
      // pSecurityDescriptor and AveragePPM, which are not set at all.
      if (!r.devmode.empty()) {
        if constexpr (std::is_same_v<Ch, char>) {
          std::vector<BYTE> a = DevModeWToA(r.devmode);
          // A conversion that yields no bytes is shown as having no DEVMODE, not as a pointer to
          // an empty block.
          i.pDevMode = a.empty() ? nullptr : static_cast<Dm*>(p.PutBytes(a.data(), a.size()));
        } else {
          i.pDevMode = static_cast<Dm*>(p.PutBytes(r.devmode.data(), r.devmode.size()));
        }
      }
      i.pSepFile = p.Put(Out<Ch>(r.sepFile));
      i.pPrintProcessor = p.Put(Out<Ch>(r.processor));
      i.pDatatype = p.Put(Out<Ch>(r.datatype));
      i.pParameters = p.Put(Out<Ch>(r.parameters));
      i.Attributes = attrs;
      i.Priority = r.priority;
      i.DefaultPriority = r.defaultPriority;
      i.StartTime = r.startTime;
      i.UntilTime = r.untilTime;
      i.Status = r.status;
      // JobCount is given only the printer's name, with no server, so a remote printer reports 0
      // instead of the count of a local printer with the same name.
      i.cJobs = remote ? 0 : JobCount(r.name);
      if (at) memcpy(at, &i, sizeof i);
      return;
    }
    case 4: {
      // At level 4 the printer name comes before the server name, the reverse of level 2.
      Info4<Ch> i{p.Put(Out<Ch>(full)), remote ? p.Put(Out<Ch>(server)) : nullptr, attrs};
      if (at) memcpy(at, &i, sizeof i);
      return;
    }
    case 5: {
      // Both timeouts are constants. LoadChange does not take them from a level 5 record, so
      // values passed to SetPrinter are not kept.
      Info5<Ch> i{p.Put(Out<Ch>(full)), p.Put(Out<Ch>(r.port)), attrs, 15000, 45000};
      if (at) memcpy(at, &i, sizeof i);
      return;
    }
  }
}

}  // namespace

// Reads the printer from the store on each call, so the answer shows its present state and not
// that at opening. If the printer has been deleted since, the handle is reported as invalid.
template <class Ch>
BOOL GetPrinterCore(HANDLE h, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer) return Fail(ERROR_INVALID_HANDLE);
  if (!RecordSize(level)) return Fail(ERROR_INVALID_LEVEL);
  PrinterRec r;
  if (!ReadPrinter(s->Hklm(), s->name, &r)) return Fail(ERROR_INVALID_HANDLE);
  // GetPrinter answers with exactly one record, so there is no returned count to fill and the
  // index goes unused.
  return Answer(buf, cb, needed, nullptr, 1, RecordSize(level),
                [&](size_t, LPBYTE at, Packer& p) { FillPrinter<Ch>(r, s->server, level, at, p); });
}

template <class Ch>
BOOL EnumPrintersCore(DWORD flags, const u16string& name, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed,
                      LPDWORD returned) {
  if (!RecordSize(level)) return Fail(ERROR_INVALID_LEVEL);
  u16string server, rest;
  HKEY remote = nullptr;
  // The name counts only together with PRINTER_ENUM_NAME and must be a bare server: "\\SRV"
  // passes, while "SRV" and "\\SRV\Laser" fail with ERROR_INVALID_NAME.
  if ((flags & PRINTER_ENUM_NAME) && !name.empty()) {
    if (!SplitServer(name, &server, &rest) || !rest.empty()) return Fail(ERROR_INVALID_NAME);
    if (!ConnectServer(server, &remote)) return FALSE;
    // Success with a null key means that the name is this machine. Clearing the server makes
    // FillPrinter show the printers as local, without a "\\machine" prefix.
    if (!remote) server.clear();
  }
  std::vector<PrinterRec> list;
  // One source is used, the first that applies: the remote server, then the default printer, then
  // all local printers. DEFAULT together with LOCAL therefore lists just the default printer.
  if (remote) {
    list = ReadPrinters(remote);
    // ConnectServer hands the key to its caller. The records are copies, so it can be closed
    // before they are packed.
    RegCloseKey(remote);
  } else if (flags & PRINTER_ENUM_DEFAULT) {
    for (PrinterRec& r : ReadPrinters(HKEY_LOCAL_MACHINE))
      if (IsDefaultPrinter(r.name)) list.push_back(std::move(r));
  } else if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME)) {
    list = ReadPrinters(HKEY_LOCAL_MACHINE);
  }
  // PRINTER_ENUM_CONNECTIONS adds nothing: this root keeps no connections.
  if (flags & PRINTER_ENUM_SHARED) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const PrinterRec& r) { return !(r.attributes & PRINTER_ATTRIBUTE_SHARED); }),
               list.end());
  }
  return Answer(buf, cb, needed, returned, list.size(), RecordSize(level),
                [&](size_t i, LPBYTE at, Packer& p) { FillPrinter<Ch>(list[i], server, level, at, p); });
}

namespace {

// The parts of a level 1, 2, 4 or 5 record that SetPrinter changes, wide.
struct PrinterChange {
  DWORD level = 0;
  // Tells a null printer name, which skips the name check, from one that was given and has to
  // match.
  bool hasName = false;
  u16string name, share, port, driver, comment, location, sepFile, processor, datatype, parameters;
  // When false, the DEVMODE already stored with the printer is kept.
  bool hasDevMode = false;
  std::vector<BYTE> devmode;
  DWORD attributes = 0, priority = 0, defaultPriority = 0, startTime = 0, untilTime = 0;
};

// Works on the local store without checking rights. SetPrinterCore has by then refused remote
// handles and those without PRINTER_ACCESS_ADMINISTER.
BOOL ApplyControl(SpoolHandle& s, DWORD command) {
  switch (command) {
    case 0:
      return TRUE;
    case PRINTER_CONTROL_PAUSE:
    case PRINTER_CONTROL_RESUME: {
      // Status is read, changed and written back, so the lock has to span all three or another
      // process's change could be lost.
      StoreLock lock;
      if (!lock.held()) return FALSE;
      Key k;
      LONG rc = k.Open(HKEY_LOCAL_MACHINE, u16string(kPrinters) + u"\\" + s.name, KEY_ALL_ACCESS);
      if (rc != ERROR_SUCCESS) return Fail(ERROR_INVALID_HANDLE);
      DWORD st = DwordValue(k.get(), u"Status");
      // Only the paused bit changes. PRINTER_STATUS_PAUSED is 1, so resuming a Status of 9 leaves
      // 8.
      st = command == PRINTER_CONTROL_PAUSE ? st | PRINTER_STATUS_PAUSED : st & ~DWORD(PRINTER_STATUS_PAUSED);
      rc = SetDword(k.get(), u"Status", st);
      if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
      // Called after the new Status is stored, so that a spooler woken by it finds the printer no
      // longer paused.
      if (command == PRINTER_CONTROL_RESUME) KickSpooler();
      return TRUE;
    }
    case PRINTER_CONTROL_PURGE:
      PurgeJobs(s.name);
      return TRUE;
    default:
      return Fail(ERROR_INVALID_PRINTER_COMMAND);
  }
}

BOOL SetPrinterCore(HANDLE h, const PrinterChange& c, DWORD command) {
  auto s = Lookup(h);
  if (!s) return FALSE;
  if (s->type != HandleType::Printer) return Fail(ERROR_INVALID_HANDLE);
  // A remote printer is refused whatever access its handle was granted; changes go to the local
  // store only.
  if (s->remote || !(s->access & PRINTER_ACCESS_ADMINISTER)) return Fail(ERROR_ACCESS_DENIED);
  // Level 0 carries a command and no record. The read makes sure the printer still exists, since
  // command 0 would otherwise succeed on a deleted one.
  if (c.level == 0) {
    PrinterRec r;
    if (!ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &r)) return Fail(ERROR_INVALID_HANDLE);
    return ApplyControl(*s, command);
  }
  bool makeDefault = false;
  {
    // The lock covers the read, the checks and the write, so a change made under it elsewhere
    // cannot slip in between. The block ends before ApplyControl, which takes the lock itself.
    StoreLock lock;
    if (!lock.held()) return FALSE;
    PrinterRec r;
    if (!ReadPrinter(HKEY_LOCAL_MACHINE, s->name, &r)) return Fail(ERROR_INVALID_HANDLE);
    u16string env = RootEnvironment();
    switch (c.level) {
      case 1:
        r.comment = c.comment;
        break;
      case 2:
        // Printers cannot be renamed here: a given name must equal the stored one, ignoring case.
        if (c.hasName && !EqualNoCaseW(c.name, r.name)) return Fail(ERROR_INVALID_PRINTER_NAME);
        if (!PortExists(c.port)) return Fail(ERROR_UNKNOWN_PORT);
        if (!DriverExists(c.driver, env)) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
        if (!c.processor.empty() && !ProcessorExists(c.processor, env)) return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
        if (!c.datatype.empty() && !EqualNoCaseW(c.datatype, u"RAW")) return Fail(ERROR_INVALID_DATATYPE);
        // The same limits as in AddPrinterCore; change both together.
        if (c.share.size() > kMaxObjectName || c.comment.size() > 1024 || c.location.size() > 1024 ||
            c.parameters.size() > 1024 || c.sepFile.size() > MAX_PATH)
          return Fail(ERROR_INVALID_PARAMETER);
        // The changes go to a local copy, so a refusal before WritePrinter leaves the store
        // untouched. Empty texts overwrite the stored ones, except for processor and datatype,
        // where empty means keep.
        r.share = c.share;
        r.port = c.port;
        r.driver = c.driver;
        r.comment = c.comment;
        r.location = c.location;
        r.sepFile = c.sepFile;
        if (!c.processor.empty()) r.processor = c.processor;
        if (!c.datatype.empty()) r.datatype = c.datatype;
        r.parameters = c.parameters;
        if (c.hasDevMode) r.devmode = c.devmode;
        // A priority of 0 keeps the stored one: 0 against a stored 5 stays 5. The default priority
        // and the times are taken as given, 0 included.
        r.priority = c.priority ? c.priority : r.priority;
        r.defaultPriority = c.defaultPriority;
        r.startTime = c.startTime;
        r.untilTime = c.untilTime;
        r.attributes = c.attributes;
        break;
      case 4:
        r.attributes = c.attributes;
        break;
      case 5:
        if (!PortExists(c.port)) return Fail(ERROR_UNKNOWN_PORT);
        r.port = c.port;
        r.attributes = c.attributes;
        break;
      default:
        return Fail(ERROR_INVALID_LEVEL);
    }
    // Tested on the merged record, because levels 4 and 5 can set the shared bit without bringing
    // a share name. They pass only if the store already holds one.
    if ((r.attributes & PRINTER_ATTRIBUTE_SHARED) && r.share.empty()) return Fail(ERROR_INVALID_SHARENAME);
    // The default flag is not kept with the printer: on a 9x root it names
    // the default printer entry, on NT it means nothing.
    makeDefault = RootIs9x() && (r.attributes & PRINTER_ATTRIBUTE_DEFAULT);
    // Cleared only after makeDefault has been worked out from it.
    r.attributes &= ~static_cast<DWORD>(PRINTER_ATTRIBUTE_DEFAULT);
    LONG rc = WritePrinter(r, false);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    if (makeDefault) SetDefaultPrinterCore(r.name, r.port);
  }
  // The command runs after the record at the other levels too. The record is already stored by
  // then, and a failing command does not undo it.
  return ApplyControl(*s, command);
}

// Turns a caller's record into the wide PrinterChange, so that SetPrinterCore needs no knowledge
// of the text form. Info is passed separately because only the level 2 type also depends on the
// DEVMODE type.
template <class Ch, class Info>
bool LoadChange(DWORD level, const BYTE* p, PrinterChange* c) {
  c->level = level;
  if (level == 0) return true;
  if (!p) return Fail(ERROR_INVALID_PARAMETER);
  // Converting 8-bit text can fail while wide text is just copied. The lambda gives both the same
  // true or false result.
  auto text = [](const Ch* s, u16string* out) -> bool {
    if constexpr (std::is_same_v<Ch, char>) {
      return ArgA(s, out);
    } else {
      *out = W(s);
      return true;
    }
  };
  switch (level) {
    case 1: {
      // The comment is the only level 1 member that can be changed; flags, description and name
      // are ignored.
      const auto* i = reinterpret_cast<const Info1<Ch>*>(p);
      return text(i->pComment, &c->comment);
    }
    case 2: {
      const auto* i = reinterpret_cast<const Info*>(p);
      c->hasName = i->pPrinterName != nullptr;
      // Entry k of src is stored through entry k of dst, so a new text must be added at the same
      // place in both arrays. The server name, security descriptor, status and job count are not
      // taken.
      const Ch* src[] = {i->pPrinterName, i->pShareName, i->pPortName,       i->pDriverName, i->pComment,
                         i->pLocation,    i->pSepFile,   i->pPrintProcessor, i->pDatatype,   i->pParameters};
      u16string* dst[] = {&c->name,     &c->share,   &c->port,      &c->driver,   &c->comment,
                          &c->location, &c->sepFile, &c->processor, &c->datatype, &c->parameters};
      for (size_t k = 0; k < std::size(src); ++k)
        if (!text(src[k], dst[k])) return false;
      if (i->pDevMode) {
        c->hasDevMode = true;
        bool ok;
        if constexpr (std::is_same_v<Ch, char>)
          ok = DevModeAToW(i->pDevMode, &c->devmode);
        else
          ok = DevModeBytesW(i->pDevMode, &c->devmode);
        if (!ok) return Fail(ERROR_INVALID_PARAMETER);
      }
      c->attributes = i->Attributes;
      c->priority = i->Priority;
      c->defaultPriority = i->DefaultPriority;
      c->startTime = i->StartTime;
      c->untilTime = i->UntilTime;
      return true;
    }
    case 4:
      c->attributes = reinterpret_cast<const Info4<Ch>*>(p)->Attributes;
      return true;
    case 5: {
      const auto* i = reinterpret_cast<const Info5<Ch>*>(p);
      c->attributes = i->Attributes;
      return text(i->pPortName, &c->port);
    }
  }
  return Fail(ERROR_INVALID_LEVEL);
}

}  // namespace

}  // namespace tlspl

using namespace tlspl;

extern "C" {

TL_EXPORT BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetPrinterCore<char16_t>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}

TL_EXPORT BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return GetPrinterCore<char>(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}

TL_EXPORT BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                    LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (DWORD e = tl::spool::EnumFault("EnumPrinters")) return Fail(e);
  return EnumPrintersCore<char16_t>(Flags, W(Name), Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

TL_EXPORT BOOL WINAPI EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                    LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (DWORD e = tl::spool::EnumFault("EnumPrinters")) return Fail(e);
  u16string name;
  if (!ArgA(Name, &name)) return FALSE;
  return EnumPrintersCore<char>(Flags, name, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

TL_EXPORT BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  tl::ChangeCall change("SetPrinterW", tl::spool::TargetOf(hPrinter));
  // RecordSize(0) is 0, so level 0 is excepted by hand. Checking here keeps LoadChange from seeing
  // a level it has no layout for.
  if (Level != 0 && !RecordSize(Level)) return Fail(ERROR_INVALID_LEVEL);
  PrinterChange c;
  if (!LoadChange<char16_t, Info2<char16_t, DEVMODEW>>(Level, pPrinter, &c)) return FALSE;
  return SetPrinterCore(hPrinter, c, Command);
}

TL_EXPORT BOOL WINAPI SetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  tl::ChangeCall change("SetPrinterA", tl::spool::TargetOf(hPrinter));
  if (Level != 0 && !RecordSize(Level)) return Fail(ERROR_INVALID_LEVEL);
  PrinterChange c;
  if (!LoadChange<char, Info2<char, DEVMODEA>>(Level, pPrinter, &c)) return FALSE;
  return SetPrinterCore(hPrinter, c, Command);
}

}  // extern "C"
