// The request layer: one request block (ARB) in, one port request block to
// the transport, one completion out. An execute request becomes up to six
// entries (the command's writes, then one read of the response word and the
// reply) and completes exactly once: a failed transfer resets the device and
// keeps its own failure status, so a reset that works never turns a lost
// command into success.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core.h"
#include "zysrvc.h"

namespace oc {

namespace {

constexpr DWORD kMaxEntries = 6;
// Each byte takes three characters, so 328 bytes make 984; with prefix, dots and newline the line
// still fits the 1200 character buffer in Trace.
constexpr DWORD kHexShown = 328;
// A reply of more than this is no reply of the command set (its lengths are
// 16-bit); the bound keeps a caller's bad list from asking for gigabytes.
constexpr unsigned long long kMaxReply = 2 + 6ull * 0xFFFF;

// Status and completion are set before the callback runs, because the callback gets only the block
// and finds the outcome there. It runs on the calling thread, before RuvoExecuteARB returns.
void Complete(ARB* arb, BYTE status) {
  arb->Status = status;
  arb->Completion = status == 0 ? RUVO_COMPLETED_OK : RUVO_COMPLETED_ERROR;
  if (arb->Callback) arb->Callback(arb);
}

std::string HexLine(const char* prefix, const BYTE* bytes, DWORD n, bool more) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s = prefix;
  DWORD shown = n < kHexShown ? n : kHexShown;
  s.reserve(s.size() + 3 * shown + 5);
  for (DWORD i = 0; i < shown; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
    s += ' ';
  }
  if (more || n > shown) s += "...";
  s += "\n";
  return s;
}

// The port request block and the reply buffer a thread used for its last
// request, kept for its next one: an image request of 48 KiB would otherwise
// allocate and free its reply every time. Replies above kKeptReply are
// allocated for the request alone. A request made while another of the same
// thread holds the buffers (none is today) takes buffers of its own.
constexpr size_t kKeptReply = 256 * 1024;

struct Scratch {
  std::unique_ptr<BYTE[]> prb;
  std::unique_ptr<BYTE[]> reply;
  size_t replySize = 0;
  bool busy = false;
};
thread_local Scratch t_scratch;

// Claims the thread's kept buffers for its lifetime, or falls back to its own when they are
// already taken. What Prb and Reply return must not be used once this object is gone, so
// CmdExecute keeps it alive until the reply has been copied out.
class Buffers {
 public:
  Buffers() : own_(!t_scratch.busy) {
    if (own_) t_scratch.busy = true;
  }
  ~Buffers() {
    if (own_) t_scratch.busy = false;
  }
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;

  PRB* Prb() {
    std::unique_ptr<BYTE[]>& p = own_ ? t_scratch.prb : prb_;
    if (!p) p.reset(new (std::nothrow) BYTE[PrbBlockSize(kMaxEntries)]);
    // A kept block still holds the last request's entries, Done flag and transferred counts.
    // CmdExecute judges the result by these, so they must start at zero.
    if (p) memset(p.get(), 0, PrbBlockSize(kMaxEntries));
    return reinterpret_cast<PRB*>(p.get());
  }
  BYTE* Reply(size_t size) {
    if (own_ && size <= kKeptReply) {
      // The kept buffer only grows and is not cleared: old reply bytes may stand behind the new
      // ones, so readers go by the transferred count. If the allocation fails, the size drops to 0
      // and the next request tries again.
      if (t_scratch.replySize < size) {
        t_scratch.reply.reset(new (std::nothrow) BYTE[size]);
        t_scratch.replySize = t_scratch.reply ? size : 0;
      }
      return t_scratch.reply.get();
    }
    reply_.reset(new (std::nothrow) BYTE[size]);
    return reply_.get();
  }

 private:
  bool own_;
  std::unique_ptr<BYTE[]> prb_, reply_;
};

unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

struct Entries {
  PRB* prb;
  DWORD count = 0;
  bool Add(WORD type, void* data, DWORD length) {
    if (count == kMaxEntries) return false;
    PRB_ENTRY* e = PrbEntry(prb, count++);
    e->Type = type;
    e->Data = static_cast<BYTE*>(data);
    e->Length = length;
    return true;
  }
};

BYTE CmdExecute(ZYTRANS_HANDLE port, ARB_EXECUTE* x) {
  const bool fax = FaxBuild();
  if (!fax) Trace(0x02, "CmdExecute ENTER Handle=%x.\n", Low32(port));
  WORD flags = x->Header.Flags;
  // Refused even for a length of 0. The transport has seen nothing yet, so this return can pass by
  // the reset at the end.
  if ((flags & (RUVO_EXEC_READ | RUVO_EXEC_WRITE)) && !x->Data) return RUVO_ERR_NO_DATA;
  Buffers buffers;
  PRB* prb = buffers.Prb();
  if (!prb) return RUVO_ERR_NO_MEMORY;
  prb->Service = PRB_SVC_TRANSFER;
  prb->Flags = 1;
  Entries entries{prb};
  BYTE* reply = nullptr;
  BYTE status = 0;
  auto* cmdList = static_cast<OrbexTransferElement*>(x->Command);
  auto* dataList = static_cast<OrbexTransferElement*>(x->Data);
  DWORD cmdEntries = 0, dataEntries = 0;
  // Runs once; a break leads to the reset test below, so a failure after the transfer cannot skip
  // it.
  do {
    // The command's write entries.
    if (flags & RUVO_EXEC_CMD_LIST) {
      for (DWORD i = 0; i < x->CommandLength && status == 0; ++i)
        if (!entries.Add(PRBT_CMD_WRITE, cmdList[i].Pointer, cmdList[i].Length)) status = RUVO_ERR_TOO_MANY_ENTRIES;
    } else if (!entries.Add(PRBT_CMD_WRITE, x->Command, x->CommandLength)) {
      status = RUVO_ERR_TOO_MANY_ENTRIES;
    }
    if (status) break;
    cmdEntries = entries.count;
    {
      PRB_ENTRY* e0 = PrbEntry(prb, 0);
      unsigned long long total = 0;
      for (DWORD i = 0; i < cmdEntries; ++i) total += PrbEntry(prb, i)->Length;
      if (Tracing())
        Trace(0x02, "%s", HexLine(">> ", e0->Data, e0->Length, cmdEntries == 1 && total > e0->Length).c_str());
      if (cmdEntries > 1) {
        PRB_ENTRY* e1 = PrbEntry(prb, 1);
        // Only the first two command entries are logged. Parts of 10, 20 and 5 bytes total 35,
        // more than 30, so the second line ends in dots.
        bool more = total > static_cast<unsigned long long>(e0->Length) + e1->Length;
        if (Tracing()) Trace(0x02, "%s", HexLine(">> ", e1->Data, e1->Length, more).c_str());
      }
    }
    // Data written after the command.
    if (flags & RUVO_EXEC_WRITE) {
      // With the list flag DataLength counts elements, not bytes, and each element takes an entry
      // of its own.
      if (flags & RUVO_EXEC_DATA_LIST) {
        for (DWORD i = 0; i < x->DataLength && status == 0; ++i)
          if (!entries.Add(PRBT_CMD_WRITE, dataList[i].Pointer, dataList[i].Length)) status = RUVO_ERR_TOO_MANY_ENTRIES;
      } else if (!entries.Add(PRBT_CMD_WRITE, x->Data, x->DataLength)) {
        status = RUVO_ERR_TOO_MANY_ENTRIES;
      }
      if (status) break;
    }
    dataEntries = entries.count - cmdEntries;
    // One read: the response word, then the reply.
    unsigned long long size = 2;
    if (flags & RUVO_EXEC_READ) {
      if (flags & RUVO_EXEC_DATA_LIST)
        for (DWORD i = 0; i < x->DataLength; ++i) size += dataList[i].Length;
      else
        size += x->DataLength;
    }
    // The read needs a slot of its own, so five writes are the limit: a sixth fits the block but
    // is refused here, before anything is sent.
    if (entries.count == kMaxEntries) {
      status = RUVO_ERR_TOO_MANY_ENTRIES;
      break;
    }
    // The size includes the two bytes of the response word: for a 100 byte reply it is 102. Above
    // 262144 and up to 393212 bytes, Reply allocates for this request alone.
    if (size > kMaxReply || !(reply = buffers.Reply(static_cast<size_t>(size)))) {
      status = RUVO_ERR_NO_MEMORY;
      break;
    }
    entries.Add(PRBT_CMD_READ, reply, static_cast<DWORD>(size));
    prb->EntryCount = static_cast<WORD>(entries.count);
    const DWORD readIndex = entries.count - 1;

    if (!fax) Trace(0x02, "ZyTransPRBRequest--> Handle=%x.\n", Low32(port));
    WORD r =
        CurrentBuild().PRBRequest ? CurrentBuild().PRBRequest(port, prb, 0) : static_cast<WORD>(ZYTRANS_ERR_NOT_OPEN);
    // A return of 0 is not enough: the transport must also have marked the block done. A build
    // without a PRBRequest arrives here as not open and is treated as a failed transfer.
    if (r != 0 || prb->Done != 1) {
      if (!fax && r != 0) Trace(0x02, "ZyTransPRBRequest--> ERROR(%d).\n", static_cast<int>(r));
      // CurrentEntry is used as an index below, so it is checked against the entries in use first.
      if (r == ZYTRANS_ERR_TIMEOUT && prb->CurrentEntry < entries.count) {
        // The transport gathers the writes and sends them at the read entry,
        // so a write that moved fewer bytes than it holds is the one that
        // timed out, whatever entry the block was at.
        DWORD at = prb->CurrentEntry;
        // With writes of 10 and 100 bytes of which the second moved 40, the block may stand at the
        // read, entry 2; the loop picks entry 1 and the status becomes a write timeout. When all
        // writes are complete, the entry the transport stopped at is reported.
        for (DWORD i = 0; i < readIndex; ++i) {
          PRB_ENTRY* e = PrbEntry(prb, i);
          if (e->Transferred < e->Length) {
            at = i;
            break;
          }
        }
        PRB_ENTRY* e = PrbEntry(prb, at);
        bool write = e->Type == PRBT_CMD_WRITE;
        Trace(0x02,
              write ? "Trans [%ld] of %ld wrote %ld of %ld bytes before Timing-out. TransTimeout = %ld\n"
                    : "Trans [%ld] of %ld read %ld of %ld bytes before Timing-out. TransTimeout = %ld\n",
              static_cast<long>(at), static_cast<long>(entries.count), static_cast<long>(e->Transferred),
              static_cast<long>(e->Length), static_cast<long>(e->TransTimeout));
        status = write ? RUVO_ERR_WRITE_TIMEOUT : RUVO_ERR_READ_TIMEOUT;
      } else {
        Trace(0x02, "Failed with PRBERR 0x%lx.\n", static_cast<unsigned long>(r));
        status = RUVO_ERR_TRANSPORT;
      }
      break;
    }
    // What was written.
    x->Written = (flags & RUVO_EXEC_CMD_LIST) ? x->CommandLength : PrbEntry(prb, 0)->Transferred;
    // For a command list Written holds the element count and the byte counts go into the elements;
    // for a single block Written is the bytes moved.
    if (flags & RUVO_EXEC_CMD_LIST)
      for (DWORD i = 0; i < cmdEntries; ++i) cmdList[i].Transferred = PrbEntry(prb, i)->Transferred;
    if ((flags & RUVO_EXEC_WRITE) && (flags & RUVO_EXEC_DATA_LIST))
      for (DWORD i = 0; i < dataEntries; ++i) dataList[i].Transferred = PrbEntry(prb, cmdEntries + i)->Transferred;
    DWORD n = PrbEntry(prb, readIndex)->Transferred;
    if (n > size) n = static_cast<DWORD>(size);  // never trust more than the entry holds
    // Without both bytes of the response word nothing tells whether the device accepted the
    // command, so this counts as a transport failure even though the transfer itself was reported
    // done.
    if (n < 2) {
      Trace(0x02, "Response underflow.  Read %ld of %ld bytes.\n", static_cast<long>(n), 2L);
      status = RUVO_ERR_TRANSPORT;
      break;
    }
    // The response word arrives low byte first, unlike the lengths in the command blocks: bytes
    // 0x34 0x12 give 0x1234.
    x->Response = static_cast<WORD>(reply[0] | reply[1] << 8);
    if (Tracing()) Trace(0x02, "%s", HexLine("<< ", reply, n, false).c_str());
    if (flags & RUVO_EXEC_READ) {
      // A short reply is no error at this level. Read tells the caller how much came, and
      // OrbexReadCommand turns a shortfall into ORBERR_UNDERRUN unless the length is variable.
      DWORD left = n - 2;
      const BYTE* from = reply + 2;
      x->Read = 0;
      if (flags & RUVO_EXEC_DATA_LIST) {
        // Fills the elements in order, each to its length before the next. Read counts elements
        // here, not bytes: 30 bytes into two elements of 20 give Transferred 20 and 10, and Read
        // 2.
        for (DWORD i = 0; i < x->DataLength && left; ++i) {
          DWORD take = dataList[i].Length < left ? dataList[i].Length : left;
          if (take) memcpy(dataList[i].Pointer, from, take);
          dataList[i].Transferred = take;
          from += take;
          left -= take;
          ++x->Read;
        }
        if (left) {
          Trace(0x02, "%ld extra bytes read.\n", static_cast<long>(left));
          status = RUVO_ERR_OVERFLOW;
        }
      } else {
        DWORD take = x->DataLength < left ? x->DataLength : left;
        if (take) memcpy(x->Data, from, take);
        x->Read = take;
        if (left > x->DataLength) {
          Trace(0x02, "Read overflow.  Read %ld of %ld bytes.\n", static_cast<long>(left),
                static_cast<long>(x->DataLength));
          status = RUVO_ERR_OVERFLOW;
        }
      }
    }
  } while (false);
  // These are the failures that can follow a started transfer. Missing data, lack of memory and
  // too many entries are found before the transport call and leave the device alone.
  if (status == RUVO_ERR_TRANSPORT || status == RUVO_ERR_OVERFLOW || status == RUVO_ERR_READ_TIMEOUT ||
      status == RUVO_ERR_WRITE_TIMEOUT) {
    // The device may hold half a command: reset it. The request keeps the
    // failure that made the reset necessary.
    if (CurrentBuild().DeviceReset) CurrentBuild().DeviceReset(port);
    Trace(0x02, "Reset!\n");
  }
  return status;
}

BYTE QueryPhysical(ARB_PHYSICAL* q) {
  char name[RUVO_PROPERTY_NAME_SIZE + 1] = {};
  memcpy(name, q->Name, RUVO_PROPERTY_NAME_SIZE);
  const char* value = nullptr;
  if (strcasecmp(name, "Vendor") == 0) value = "Vorel Information Systems, Inc.";
  if (strcasecmp(name, "Product") == 0) value = "RUVO";
  if (!value) {
    Trace(0x02, "CmdQueryPhysical (%s) not supported.\n", name);
    return RUVO_ERR_UNKNOWN_PROPERTY;
  }
  snprintf(q->Value, sizeof q->Value, "%s", value);
  Trace(0x02, "CmdQueryPhysical (\"%s\") = \"%s\".\n", name, value);
  return 0;
}

}  // namespace

WORD RuvoInitialize(ARB* arb, WORD size, BYTE command, BYTE unit) {
  if (!arb || size < sizeof(ARB)) return RUVO_ERR_NO_ARB;
  // Clears the full size, not just the header, so the payload of a larger block such as
  // ARB_EXECUTE starts at zero and callers set only the fields they need.
  memset(arb, 0, size);
  arb->Command = command;
  if (FaxBuild()) arb->Unit = unit;
  arb->Size = size;
  return 0;
}

// Runs the request to its end before returning. The return value carries a failure only for
// execute requests and a null block; for other commands it is 0 and the outcome stands in the
// block's Status.
WORD RuvoExecuteARB(ZYTRANS_HANDLE port, ARB* arb, DWORD /*reserved*/) {
  const bool fax = FaxBuild();
  if (!fax) Trace(0x02, "RuvoExecuteARB ENTER Handle=%x.\n", Low32(port));
  if (!arb) {
    if (!fax) Trace(0x02, "RuvoExecuteARB ERROR Arb == NULL.\n");
    return RUVO_ERR_NO_ARB;
  }
  WORD result = 0;
  if (fax && arb->Unit != 0) {
    Complete(arb, RUVO_ERR_UNIT);
    return arb->Command == RUVO_CMD_EXECUTE ? RUVO_ERR_UNIT : 0;
  }
  switch (arb->Command) {
    case RUVO_CMD_RESET_DEVICE: {
      if (!fax) Trace(0x02, "RuvoExecuteARB RUVO_CMD_RESET_DEVICE.\n");
      Trace(0x02, "RuvoResetDevice\n");
      WORD r = CurrentBuild().DeviceReset ? CurrentBuild().DeviceReset(port) : static_cast<WORD>(ZYTRANS_ERR_NOT_OPEN);
      Complete(arb, r == 0 ? 0 : RUVO_ERR_TRANSPORT);
      break;
    }
    case RUVO_CMD_EXECUTE: {
      if (!fax) Trace(0x02, "RuvoExecuteARB RUVO_CMD_EXECUTE.\n");
      // The block is reinterpreted as the larger type, so its stated size has to cover that type
      // first.
      BYTE st = arb->Size >= sizeof(ARB_EXECUTE) ? CmdExecute(port, reinterpret_cast<ARB_EXECUTE*>(arb))
                                                 : static_cast<BYTE>(RUVO_ERR_UNKNOWN_COMMAND);
      Complete(arb, st);
      result = st;
      break;
    }
    case RUVO_CMD_ABORT:
      if (!fax) Trace(0x02, "RuvoExecuteARB RUVO_CMD_ABORT.\n");
      Trace(0x02, "RuvoAbort\n");
      Complete(arb, RUVO_ERR_ABORTED);
      break;
    case RUVO_CMD_QUERY_PHYSICAL:
      if (!fax) Trace(0x02, "RuvoExecuteARB RUVO_CMD_QUERY_PHYSICAL.\n");
      Complete(arb, arb->Size >= sizeof(ARB_PHYSICAL) ? QueryPhysical(reinterpret_cast<ARB_PHYSICAL*>(arb))
                                                      : static_cast<BYTE>(RUVO_ERR_UNKNOWN_PROPERTY));
      break;
    case RUVO_CMD_SET_PHYSICAL:
      if (!fax) Trace(0x02, "RuvoExecuteARB RUVO_CMD_SET_PHYSICAL.\n");
      Trace(0x02, "RuvoSetPhysical\n");
      Complete(arb, RUVO_ERR_SET_PHYSICAL);
      break;
    default:
      if (!fax) Trace(0x02, "RuvoExecuteARB default.\n");
      Complete(arb, RUVO_ERR_UNKNOWN_COMMAND);
      break;
  }
  if (!fax) Trace(0x02, "RuvoExecuteARB EXIT.\n");
  return result;
}

WORD RuvoQueryPhysicalInterface(ZYTRANS_HANDLE port, BYTE unit, LPCSTR name, LPSTR value, WORD size) {
  // A name that would not fit with its terminator is refused rather than cut to a different
  // property name.
  if (!name || strnlen(name, RUVO_PROPERTY_NAME_SIZE) >= RUVO_PROPERTY_NAME_SIZE) return RUVO_ERR_UNKNOWN_PROPERTY;
  ARB_PHYSICAL q;
  RuvoInitialize(&q.Header, sizeof q, RUVO_CMD_QUERY_PHYSICAL, unit);
  snprintf(q.Name, sizeof q.Name, "%s", name);
  RuvoExecuteARB(port, &q.Header, 0);
  // Taken from the block, because RuvoExecuteARB returns 0 for a query even when it failed.
  if (q.Header.Status != 0) return q.Header.Status;
  size_t need = strnlen(q.Value, sizeof q.Value) + 1;
  // The needed size includes the terminator, so the value RUVO takes a buffer of 5. A smaller
  // buffer is left untouched and gets an error, not a cut value.
  if (!value || need > size) return RUVO_ERR_VALUE_TOO_LONG;
  memcpy(value, q.Value, need - 1);
  value[need - 1] = 0;
  return 0;
}

WORD RuvoTerminate(ZYTRANS_HANDLE port, BYTE unit) {
  ARB arb;
  RuvoInitialize(&arb, sizeof arb, RUVO_CMD_TERMINATE_DEVICE, unit);
  RuvoExecuteARB(port, &arb, 0);
  return arb.Status;
}

WORD InterfaceInfo(ZYTRANS_HANDLE port, OrbexInterface* info) {
  if (!info) return ORBERR_INVALID_PARAMETER;
  *info = OrbexInterface{};
  char bus[256];
  // The bus decides which properties are asked next, so a failure here ends the call, while the
  // later queries fall back to their defaults.
  WORD r = RuvoQueryPhysicalInterface(port, 0, "Bus", bus, sizeof bus);
  if (r != 0) {
    Trace(0x02, "OrbexInterfaceInfo:  RuvoQueryPhysicalInterface (\"%s\") failed with 0x%lx.\n", "Bus",
          static_cast<unsigned long>(r));
    return ORBERR_RUVO;
  }
  auto query = [port](const char* name, DWORD def) -> DWORD {
    char v[128];
    WORD q = RuvoQueryPhysicalInterface(port, 0, name, v, sizeof v);
    if (q != 0) {
      Trace(0x02, "  RuvoQueryPhysicalInterface (\"%s\") failed with 0x%lx.\n", name, static_cast<unsigned long>(q));
      return def;
    }
    // Text that does not start with a number gives 0, not the default, which stands in only for a
    // failed query.
    return static_cast<DWORD>(strtoul(v, nullptr, 10));
  };
  if (strcasecmp(bus, "USB") == 0) {
    info->BusType = 2;
    info->PortNumber = query("USB", 0);
    info->HardwareCapability = query("Hardware Port Capability", 4);
    info->EffectiveCapability = query("Effective Port Capability", 4);
  } else if (strcasecmp(bus, "IEEE 1284") == 0) {
    info->BusType = 1;
    info->PortNumber = query("LPT", 0);
    info->HardwareCapability = query("Hardware Port Capability", 0);
    info->EffectiveCapability = query("Effective Port Capability", 0);
  } else {
    Trace(0x02, "OrbexInterfaceInfo:  No support for \"%s\" bus.\n", bus);
    return ORBERR_NOT_IMPLEMENTED;
  }
  return 0;
}

}  // namespace oc
