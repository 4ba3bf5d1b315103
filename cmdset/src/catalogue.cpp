// Every command of the Orbex command set, as both builds export it: each
// builder fills a block (and its parameter list) on its stack, runs it as a
// write, a fixed read, a list read or a data transfer, and hands out the
// reply's fields. Out-arguments are written only after a command succeeded;
// every length is checked against the bytes that actually arrived, and a
// length that would not fit the block's 16-bit field is refused before
// anything is sent.
#include "catalogue.h"

#include <cstring>

#include "core.h"
#include "zysrvc.h"

using oc::GetBe16;
using oc::GetBe32;
using oc::PutBe16;
using oc::PutBe32;

namespace {

// Largest value the 16-bit length field in block bytes 7-8 can carry. Variable lengths are
// computed as DWORD and compared with this before they are narrowed to WORD; narrowing first would
// turn 65538 into 2 and announce a far shorter transfer.
constexpr DWORD kMaxLength = 0xFFFF;

// A write command with a list of n bytes (0: none), in a buffer of 10 + n.
template <size_t N>
struct WriteBlock {
  // The block and its list share one array because OrbexWriteCommand gets just this pointer and no
  // separate length. List byte k therefore sits at b[10 + k], which is why the builders below
  // start their parameters at offset 10.
  BYTE b[10 + N];
  WriteBlock(BYTE opcode, BYTE lun) {
    oc::OrbexBuildCdb(b, sizeof b, opcode, lun);
    // The list length goes into the block here, so a builder that needs a longer list changes N
    // and nothing else. N must fit 16 bits; the largest in use is 238.
    PutBe16(b + 7, static_cast<WORD>(N));
  }
  WORD Run(ORBEX_HANDLE h) { return oc::OrbexWriteCommand(h, b); }
};

// A fixed read of n bytes.
template <size_t N>
struct ReadBlock {
  BYTE b[10];
  BYTE r[N];
  // Announces exactly the size of r as the reply length. OrbexReadCommand is given no buffer size,
  // so the number in bytes 7-8 and the array must stay equal; both come from N. Builders may still
  // set other block bytes before Run.
  ReadBlock(BYTE opcode, BYTE lun) {
    oc::OrbexBuildCdb(b, sizeof b, opcode, lun);
    PutBe16(b + 7, static_cast<WORD>(N));
  }
  // A caller that passes READ_VARIABLE should also pass received, since it then has to decide
  // itself whether enough of r was filled before reading it.
  WORD Run(ORBEX_HANDLE h, WORD options = 0, DWORD* received = nullptr) {
    return oc::OrbexReadCommand(h, b, r, options, received);
  }
};

// A list command: header, `count` records of `recordSize`, a zero byte and
// the checksum. `take` copies record i.
template <class Take>
WORD ListRead(ORBEX_HANDLE h, BYTE* block, DWORD recordSize, WORD count, WORD* got, BYTE* status, Take take) {
  // Room for the 4-byte header, the records and the two closing bytes: 3 records of 4 bytes need 4
  // + 12 + 2 = 18. With 4-byte records the largest count that passes is 16382 (65534 bytes); 16383
  // would need 65538 and is refused.
  DWORD alloc = 4 + recordSize * count + 2;
  if (alloc > kMaxLength) return ORBERR_INVALID_PARAMETER;
  auto* reply = static_cast<BYTE*>(ZySrvcMemAlloc(0, alloc));
  if (!reply) return ORBERR_OUT_OF_MEMORY;
  PutBe16(block + 7, static_cast<WORD>(alloc));
  DWORD received = 0;
  WORD r = oc::OrbexReadCommand(h, block, reply, oc::READ_VARIABLE, &received);
  if (r == 0) {
    // The header's own length field counts what follows the four header bytes. It is read only if
    // those four bytes arrived, otherwise it would come from unfilled memory.
    DWORD l = received >= 4 ? GetBe16(reply + 2) : 0;
    // The order of these tests matters: the claimed length must fit both the allocation and the
    // received bytes before the checksum runs over 4 + l bytes, or the checksum would read past
    // the reply. A sum of zero over header, records and closing bytes means the reply is intact.
    if (received < 4)
      r = ORBERR_UNDERRUN;
    else if (4 + l > alloc)
      r = ORBERR_OVERRUN;
    else if (4 + l > received)
      r = ORBERR_UNDERRUN;
    else if (oc::OrbexChecksum(reply, 4 + l) != 0)
      r = ORBERR_CHECKSUM;
    if (r == 0) {
      // The two closing bytes are not records, so l = 14 with 4-byte records gives (14 - 2) / 4 =
      // 3. Below 2 the unsigned subtraction would wrap to a huge count, hence the zero. A partial
      // record at the end is dropped by the division.
      DWORD n = l < 2 ? 0 : (l - 2) / recordSize;
      // The caller's array has room for count records, so this bound protects it whatever the
      // reply's length says.
      if (n > count) n = count;
      for (DWORD i = 0; i < n; ++i) take(i, reply + 4 + recordSize * i);
      if (got) *got = static_cast<WORD>(n);
      if (status) *status = reply[0];
    }
  }
  // Reached on success and on every failure after the allocation; an early return added above
  // would leak the reply.
  ZySrvcMemFree(reply);
  return r;
}

// A data read: a header of `headerSize`, then up to `size` bytes into the
// caller's buffer. *dataReceived gets the data bytes that came.
WORD DataRead(ORBEX_HANDLE h, BYTE* block, BYTE* header, WORD headerSize, BYTE* buffer, WORD size,
              DWORD* headerReceived, DWORD* dataReceived, BYTE* attention) {
  // Splits one reply over two buffers: the header lands in the builder's local array and the data
  // goes straight to the caller without a copy. Because of that the caller's buffer may already
  // have been written when a later length or checksum test fails. The block must announce
  // headerSize + size.
  OrbexTransferElement list[2] = {{header, headerSize, 0}, {buffer, size, 0}};
  DWORD read = 0;
  // The count in read tells how many list elements were filled in; an element beyond it counts as
  // zero bytes, so the callers' underrun tests catch a reply that stopped early.
  WORD r = oc::ExecCmd(h, RUVO_EXEC_READ | RUVO_EXEC_DATA_LIST, block, 10, nullptr, list, 2, &read, attention);
  *headerReceived = read >= 1 ? list[0].Transferred : 0;
  *dataReceived = read >= 2 ? list[1].Transferred : 0;
  return r;
}

// Sends the elements as one command, with the list passed where a plain command passes its block.
// The first element must be the ten-byte block, and the lengths of the others must add up to the
// length in its bytes 7-8.
WORD WriteList(ORBEX_HANDLE h, OrbexTransferElement* list, WORD count) {
  return oc::ExecCmd(h, RUVO_EXEC_CMD_LIST, list, count, nullptr, nullptr, 0, nullptr, nullptr);
}

// Lets callers pass null for a value they don't want. T is deduced from both arguments, so a
// pointer and value of different widths fail to compile instead of being converted silently.
template <class T>
void Out(T* p, T v) {
  if (p) *p = v;
}

}  // namespace

// ---- Write commands without a list ----

TL_EXPORT WORD WINAPI OrbexChangeReceiveMode(ORBEX_HANDLE h, BYTE mode) {
  WriteBlock<0> w(OCMD_CHANGE_RECEIVE_MODE, ORBEX_LUN_FAX);
  w.b[3] = mode;
  return w.Run(h);
}

// Numbers go into the block high byte first: file 0x0102 puts 01 in byte 3 and 02 in byte 4.
TL_EXPORT WORD WINAPI OrbexDeleteFile(ORBEX_HANDLE h, WORD file) {
  WriteBlock<0> w(OCMD_DELETE_FILE, ORBEX_LUN_FILE);
  PutBe16(w.b + 3, file);
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexDeletePage(ORBEX_HANDLE h, WORD file, WORD page) {
  WriteBlock<0> w(OCMD_DELETE_PAGE, ORBEX_LUN_FILE);
  PutBe16(w.b + 3, file);
  PutBe16(w.b + 5, page);
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexDesignateDocType(ORBEX_HANDLE h, WORD type, BYTE colour, BYTE value) {
  WriteBlock<0> w(OCMD_DESIGNATE_DOC_TYPE, ORBEX_LUN_FAX);
  PutBe16(w.b + 3, type);
  w.b[5] = colour;
  w.b[6] = value;
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexDetailedScan(ORBEX_HANDLE h, BYTE mode) {
  WriteBlock<0> w(OCMD_DETAILED_SCAN, ORBEX_LUN_SCANNER);
  w.b[2] = mode;
  return w.Run(h);
}

// Shared by the five queue commands that carry no data. The opcode is the same for all of them and
// byte 6 selects the operation; OrbexQueueGet and OrbexQueueSet use the same two byte positions
// but build their own blocks because they move data.
static WORD QueueOp(ORBEX_HANDLE h, BYTE queue, BYTE subcode) {
  WriteBlock<0> w(OCMD_QUEUE, ORBEX_LUN_FILE);
  w.b[3] = queue;
  w.b[6] = subcode;
  return w.Run(h);
}
TL_EXPORT WORD WINAPI OrbexQueueOpen(ORBEX_HANDLE h, BYTE queue) { return QueueOp(h, queue, ORBEX_QUEUE_OPEN); }
TL_EXPORT WORD WINAPI OrbexQueueClose(ORBEX_HANDLE h, BYTE queue) { return QueueOp(h, queue, ORBEX_QUEUE_CLOSE); }
TL_EXPORT WORD WINAPI OrbexQueueDelete(ORBEX_HANDLE h, BYTE queue) { return QueueOp(h, queue, ORBEX_QUEUE_DELETE); }
TL_EXPORT WORD WINAPI OrbexQueueStart(ORBEX_HANDLE h, BYTE queue) { return QueueOp(h, queue, ORBEX_QUEUE_START); }
TL_EXPORT WORD WINAPI OrbexQueueEnd(ORBEX_HANDLE h, BYTE queue) { return QueueOp(h, queue, ORBEX_QUEUE_END); }

// The unit is the caller's choice here, unlike most commands without a list, and a shares the
// block with the activity number in bytes 3-4.
TL_EXPORT WORD WINAPI OrbexStop(ORBEX_HANDLE h, BYTE lun, BYTE a, WORD activity) {
  WriteBlock<0> w(OCMD_STOP, lun);
  PutBe16(w.b + 3, activity);
  w.b[5] = a;
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexHangup(ORBEX_HANDLE h) {
  WriteBlock<0> w(OCMD_HANGUP, ORBEX_LUN_FAX);
  return w.Run(h);
}

// ---- Write commands with a parameter list ----

TL_EXPORT WORD WINAPI OrbexDesignatePageAttr(ORBEX_HANDLE h, BYTE lun, WORD format, WORD hres, WORD vres, WORD d,
                                             WORD height, WORD page) {
  WriteBlock<14> w(OCMD_DESIGNATE_PAGE_ATTR, lun);
  PutBe16(w.b + 10, format);
  PutBe16(w.b + 12, hres);
  PutBe16(w.b + 14, vres);
  PutBe16(w.b + 16, d);
  PutBe16(w.b + 18, height);
  // Page 0 means that no page is named. For any other value byte 2 must be set along with the
  // number, since it marks bytes 3-4 as filled.
  if (page) {
    w.b[2] = 1;
    PutBe16(w.b + 3, page);
  }
  return w.Run(h);
}

// The two forms differ by one record byte, which shifts everything behind it: a, b and c land at
// 235, 236-239 and 240 after a 225-byte record, and at 236, 237-240 and 241 after a 226-byte one.
// Any form other than 1 is treated as the shorter.
TL_EXPORT WORD WINAPI OrbexPoll(ORBEX_HANDLE h, WORD form, const BYTE* record, BYTE a, DWORD b, BYTE c) {
  if (!record) return ORBERR_INVALID_PARAMETER;
  WriteBlock<238> w(OCMD_POLL, ORBEX_LUN_FAX);
  // First byte behind the record: 10 + 225.
  int at = 235;
  if (form == 1) {
    w.b[2] = 1;
    memcpy(w.b + 10, record, 226);
    at = 236;
  } else {
    memcpy(w.b + 10, record, 225);
  }
  w.b[at] = a;
  PutBe32(w.b + at + 1, b);
  w.b[at + 5] = c;
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexPrintFromHost(ORBEX_HANDLE h, BYTE a, WORD b, BYTE c, BYTE d) {
  WriteBlock<10> w(OCMD_PRINT_FROM_HOST, ORBEX_LUN_PRINTER);
  w.b[10] = a;
  PutBe16(w.b + 11, b);
  w.b[13] = c;
  // A zero d leaves both the option byte and byte 14 alone, so the two must be set together.
  if (d) {
    w.b[2] = 2;
    w.b[14] = d;
  }
  return w.Run(h);
}

// Uses the same two record layouts as OrbexPoll, but a different tail: a 16-bit value and two
// single bytes, at 235-238 in the short form and 236-239 in the long one.
TL_EXPORT WORD WINAPI OrbexSendFromHost(ORBEX_HANDLE h, WORD form, const BYTE* record, WORD a, BYTE b, BYTE c) {
  if (!record) return ORBERR_INVALID_PARAMETER;
  WriteBlock<236> w(OCMD_SEND_FROM_HOST, ORBEX_LUN_FAX);
  int at = 235;
  if (form == 1) {
    w.b[2] = 1;
    memcpy(w.b + 10, record, 226);
    at = 236;
  } else {
    memcpy(w.b + 10, record, 225);
  }
  PutBe16(w.b + at, a);
  w.b[at + 2] = b;
  w.b[at + 3] = c;
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexSetMemoryPartition(ORBEX_HANDLE h, BYTE partition, DWORD size) {
  WriteBlock<10> w(OCMD_SET_MEMORY_PARTITION, ORBEX_LUN_FILE);
  w.b[10] = partition;
  PutBe32(w.b + 12, size);
  // Byte 19 is the negated checksum of list bytes 10-18, so it must be written after them. A
  // checksum of 0x30 gives 0xD0, and the two add up to zero in a byte, the same condition replies
  // are tested for.
  w.b[19] = static_cast<BYTE>(-oc::OrbexChecksum(w.b + 10, 9));
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexSetScannerUnit(ORBEX_HANDLE h, BYTE a, BYTE b, BYTE c, WORD d) {
  WriteBlock<10> w(OCMD_SET_SCANNER_UNIT, ORBEX_LUN_SCANNER);
  w.b[10] = a;
  w.b[11] = b;
  w.b[12] = c;
  PutBe16(w.b + 13, d);
  return w.Run(h);
}

// The caller has filled the window (buffer bytes 10-54); only the block and
// the checksum are ours to write.
TL_EXPORT WORD WINAPI OrbexSetScanningWindow(ORBEX_HANDLE h, BYTE* buffer) {
  if (!buffer) return ORBERR_INVALID_PARAMETER;
  // The size passed is 10 and not the whole buffer, which keeps the caller's window out of the
  // builder's reach.
  oc::OrbexBuildCdb(buffer, 10, OCMD_SET_SCANNING_WINDOW, ORBEX_LUN_SCANNER);
  // 45 window bytes at 10-54 plus the one at 55.
  PutBe16(buffer + 7, 46);
  return oc::OrbexWriteCommand(h, buffer);
}

// The ignored argument has to stay in the signature: callers bind by name, and without it page
// would be taken from the wrong position and a 32-bit WINAPI call would leave the stack
// unbalanced.
TL_EXPORT WORD WINAPI OrbexSpecifyUploadAttr(ORBEX_HANDLE h, BYTE lun, WORD a, WORD b, WORD c, WORD d, WORD /*unused*/,
                                             WORD page) {
  WriteBlock<12> w(OCMD_SPECIFY_UPLOAD_ATTR, lun);
  PutBe16(w.b + 10, a);
  PutBe16(w.b + 12, b);
  PutBe16(w.b + 14, c);
  PutBe16(w.b + 16, d);
  if (page) {
    w.b[2] = 1;
    PutBe16(w.b + 3, page);
  }
  return w.Run(h);
}

// Set 1 is the one value accepted; anything else is refused before a block is built.
TL_EXPORT WORD WINAPI OrbexSwitchCmdSet(ORBEX_HANDLE h, WORD set) {
  if (set != 1) return ORBERR_INVALID_PARAMETER;
  WriteBlock<20> w(OCMD_SWITCH_CMD_SET, ORBEX_LUN_DEVICE);
  PutBe16(w.b + 10, set);
  return w.Run(h);
}

// The options e and f go into the block itself, the rest into the list. The 32-bit d starts at the
// odd offset 15, so it is stored bytewise through PutBe32.
TL_EXPORT WORD WINAPI OrbexUploadPage(ORBEX_HANDLE h, BYTE lun, WORD a, WORD b, BYTE c, DWORD d, BYTE e, BYTE f) {
  WriteBlock<14> w(OCMD_UPLOAD_PAGE, lun);
  w.b[2] = f;
  w.b[6] = e;
  PutBe16(w.b + 10, a);
  PutBe16(w.b + 12, b);
  w.b[14] = c;
  PutBe32(w.b + 15, d);
  return w.Run(h);
}

TL_EXPORT WORD WINAPI OrbexWriteData(ORBEX_HANDLE h, WORD value) {
  WriteBlock<16> w(OCMD_WRITE_DATA, ORBEX_LUN_SYSTEM);
  w.b[10] = 1;
  PutBe16(w.b + 19, value);
  // Covers list bytes 10-24, so it has to follow the writes to 10 and 19-20.
  w.b[25] = static_cast<BYTE>(-oc::OrbexChecksum(w.b + 10, 15));
  return w.Run(h);
}

// The text goes up to its terminator, never past it.
TL_EXPORT WORD WINAPI OrbexReadData(ORBEX_HANDLE h, LPCSTR text, WORD length) {
  if (!text || length < 1 || length > 100) return ORBERR_INVALID_PARAMETER;
  WriteBlock<112> w(OCMD_READ_DATA, ORBEX_LUN_SYSTEM);
  w.b[10] = 1;
  memcpy(w.b + 11, text, strnlen(text, length));
  return w.Run(h);
}

// Repacks a 131-byte record: one byte, a 16-bit number, then 128 bytes. The number sits at an odd
// offset, so it is copied out with memcpy instead of being read through a WORD pointer, and then
// turned to big-endian; on a little-endian host the stored bytes 34 12 go out as 12 34.
TL_EXPORT WORD WINAPI OrbexDesignateDial(ORBEX_HANDLE h, const BYTE* record) {
  if (!record) return ORBERR_INVALID_PARAMETER;
  WriteBlock<134> w(OCMD_DESIGNATE_DIAL, ORBEX_LUN_FAX);
  w.b[10] = record[0];
  WORD number;
  memcpy(&number, record + 1, 2);  // a 16-bit number in host order
  PutBe16(w.b + 11, number);
  memcpy(w.b + 13, record + 3, 128);
  return w.Run(h);
}

namespace oc {

WORD SetUserClock(ORBEX_HANDLE h, LPCSTR clock) {
  if (!clock) return ORBERR_INVALID_PARAMETER;
  WriteBlock<20> w(OCMD_SET_USER_CLOCK, ORBEX_LUN_SYSTEM);
  // At most 14 characters are taken and no terminator is copied; a shorter string leaves the
  // following list bytes as OrbexBuildCdb set them.
  memcpy(w.b + 10, clock, strnlen(clock, 14));
  return w.Run(h);
}

// ---- Fixed reads ----

WORD GetFaxInfo(ORBEX_HANDLE h, BYTE* country) {
  // The entry is traced before the command runs, the country code only after it succeeded, so a
  // failed call shows in the trace as an entry without a code.
  Trace(0x02, "OrbexGetFaxInfo(ENTRY)\n");
  ReadBlock<38> c(OCMD_GET_FAX_INFO, ORBEX_LUN_DEVICE);
  WORD r = c.Run(h);
  if (r) return r;
  Trace(0x02, "OrbexGetFaxInfo : CountryCode = %x\n", c.r[7]);
  Out(country, c.r[7]);
  return 0;
}

}  // namespace oc

TL_EXPORT WORD WINAPI OrbexGetActivityId(ORBEX_HANDLE h, WORD* id) {
  ReadBlock<6> c(OCMD_GET_ACTIVITY_ID, ORBEX_LUN_FAX);
  WORD r = c.Run(h);
  if (r) return r;
  Out(id, GetBe16(c.r));
  return 0;
}

// The values are taken from offsets 2, 12 and 13, where SCSI fixed-format sense data keeps key,
// ASC and ASCQ. The first is handed out as the whole byte, without masking. The 32-bit field at 3
// goes to the trace alone.
TL_EXPORT WORD WINAPI OrbexGetErrorInfo(ORBEX_HANDLE h, BYTE lun, BYTE* key, BYTE* asc, BYTE* ascq) {
  ReadBlock<16> c(OCMD_GET_ERROR_INFO, lun);
  WORD r = c.Run(h);
  if (r) return r;
  oc::Trace(0x02, "Error parameter: %d\n", static_cast<int>(GetBe32(c.r + 3)));
  Out(key, c.r[2]);
  Out(asc, c.r[12]);
  Out(ascq, c.r[13]);
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetFaxInfoEx(ORBEX_HANDLE h, BYTE* buffer) {
  if (!buffer) return ORBERR_INVALID_PARAMETER;
  ReadBlock<76> c(OCMD_GET_FAX_INFO, 0x21);
  WORD r = c.Run(h);
  if (r) return r;
  // The reply is read into the local block first, so the caller's buffer stays untouched when the
  // command fails.
  memcpy(buffer, c.r, 76);
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetFileInfo(ORBEX_HANDLE h, WORD file, BYTE* a, WORD* b, BYTE* c, WORD* d, WORD* e, WORD* f,
                                       BYTE* g) {
  BYTE block[10];
  BYTE reply[16];
  // Asking for f or g switches to the 16-byte reply. With both null the 10-byte form is requested,
  // and bytes 10-15 of reply stay unset, so the long fields may be read only under the same
  // condition.
  bool longForm = f || g;
  WORD n = longForm ? 16 : 10;
  oc::OrbexBuildCdb(block, 10, OCMD_GET_FILE_INFO, ORBEX_LUN_FILE);
  if (longForm) block[2] = 1;
  PutBe16(block + 3, file);
  PutBe16(block + 7, n);
  WORD r = oc::OrbexReadCommand(h, block, reply, 0);
  if (r) return r;
  Out(a, reply[0]);
  Out(b, GetBe16(reply + 1));
  Out(c, reply[3]);
  Out(d, GetBe16(reply + 4));
  Out(e, GetBe16(reply + 6));
  if (longForm) {
    Out(f, GetBe16(reply + 8));
    Out(g, reply[10]);
  }
  return 0;
}

// Five words in a row and then a 32-bit value at 10-13; the last four reply bytes are not handed
// out.
TL_EXPORT WORD WINAPI OrbexGetPageInfo(ORBEX_HANDLE h, WORD file, WORD page, WORD* a, WORD* b, WORD* c, WORD* d,
                                       WORD* e, DWORD* f) {
  ReadBlock<18> x(OCMD_GET_PAGE_INFO, ORBEX_LUN_FILE);
  PutBe16(x.b + 3, file);
  PutBe16(x.b + 5, page);
  WORD r = x.Run(h);
  if (r) return r;
  Out(a, GetBe16(x.r));
  Out(b, GetBe16(x.r + 2));
  Out(c, GetBe16(x.r + 4));
  Out(d, GetBe16(x.r + 6));
  Out(e, GetBe16(x.r + 8));
  Out(f, GetBe32(x.r + 10));
  return 0;
}

// The word at offset 3 is unaligned, which GetBe16 copes with because it takes a byte pointer.
TL_EXPORT WORD WINAPI OrbexGetPollInfo(ORBEX_HANDLE h, WORD id, WORD* a, BYTE* b, WORD* c, BYTE* d) {
  ReadBlock<10> x(OCMD_GET_POLL_INFO, ORBEX_LUN_FAX);
  PutBe16(x.b + 3, id);
  WORD r = x.Run(h);
  if (r) return r;
  Out(a, GetBe16(x.r));
  Out(b, x.r[2]);
  Out(c, GetBe16(x.r + 3));
  Out(d, x.r[5]);
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetPrinterStatus(ORBEX_HANDLE h, BYTE* a, BYTE* b, WORD* values, WORD count, BYTE* c,
                                            BYTE* d, BYTE* e, BYTE* f, BYTE* g) {
  ReadBlock<26> x(OCMD_GET_PRINTER_STATUS, ORBEX_LUN_PRINTER);
  WORD r = x.Run(h);
  if (r) return r;
  Out(a, x.r[0]);
  Out(b, x.r[1]);
  // The reply holds eight words at offsets 2-17. A larger count leaves the entries from values[8]
  // on unwritten, and a smaller one stops early.
  if (values)
    for (int i = 0; i < count && i < 8; ++i) values[i] = GetBe16(x.r + 2 + 2 * i);
  Out(c, x.r[18]);
  Out(d, x.r[20]);
  Out(e, x.r[21]);
  Out(f, x.r[22]);
  Out(g, x.r[23]);
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetPrintInfo(ORBEX_HANDLE h, WORD* a, BYTE* b, BYTE* c, BYTE* d, WORD* e, WORD* f) {
  BYTE block[10];
  BYTE reply[14];
  // Any wanted value besides a needs the 14-byte form with byte 2 set; a alone is served by the
  // 6-byte form. The local reply is sized for the longer one.
  bool longForm = b || c || d || e || f;
  oc::OrbexBuildCdb(block, 10, OCMD_GET_PRINT_INFO, ORBEX_LUN_PRINTER);
  if (longForm) block[2] = 1;
  PutBe16(block + 7, longForm ? 14 : 6);
  WORD r = oc::OrbexReadCommand(h, block, reply, 0);
  if (r) return r;
  Out(a, GetBe16(reply));
  if (longForm) {
    Out(b, reply[3]);
    Out(c, reply[4]);
    Out(d, reply[5]);
    Out(e, GetBe16(reply + 6));
    Out(f, GetBe16(reply + 8));
  }
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetReceiveInfo(ORBEX_HANDLE h, WORD* a, BYTE* b, WORD* c, BYTE* d, WORD* e) {
  ReadBlock<12> x(OCMD_GET_RECEIVE_INFO, ORBEX_LUN_FAX);
  WORD r = x.Run(h);
  if (r) return r;
  Out(a, GetBe16(x.r));
  Out(b, x.r[2]);
  Out(c, GetBe16(x.r + 3));
  Out(d, x.r[5]);
  Out(e, GetBe16(x.r + 6));
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetScannerStatus(ORBEX_HANDLE h, BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit,
                                            WORD* sheets) {
  ReadBlock<12> x(OCMD_GET_SCANNER_STATUS, ORBEX_LUN_SCANNER);
  WORD r = x.Run(h);
  if (r) return r;
  Out(state, x.r[0]);
  Out(feeder, x.r[1]);
  Out(pages, GetBe16(x.r + 2));
  Out(unit, x.r[4]);
  Out(sheets, GetBe16(x.r + 5));
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetSendInfo(ORBEX_HANDLE h, WORD activity, WORD* state, WORD* value) {
  ReadBlock<6> x(OCMD_GET_SEND_INFO, ORBEX_LUN_FAX);
  PutBe16(x.b + 3, activity);
  WORD r = x.Run(h);
  if (r) return r;
  Out(state, GetBe16(x.r));
  Out(value, GetBe16(x.r + 2));
  return 0;
}

TL_EXPORT WORD WINAPI OrbexGetCommandRequest(ORBEX_HANDLE h, DWORD* pair) {
  ReadBlock<10> x(OCMD_GET_COMMAND_REQUEST, ORBEX_LUN_DEVICE);
  WORD r = x.Run(h);
  if (r) return r;
  // Copied raw, without the big-endian conversion the other reads apply.
  if (pair) memcpy(pair, x.r, 8);  // the two values as the device stores them
  return 0;
}

// No length or checksum test, but the nine bytes read must have come.
TL_EXPORT WORD WINAPI OrbexInquireMemoryCondition(ORBEX_HANDLE h, BYTE lun, BYTE partition, DWORD* total, DWORD* free,
                                                  BYTE* c, WORD d, BYTE e) {
  ReadBlock<20> x(OCMD_INQUIRE_MEMORY_CONDITION, lun);
  x.b[2] = e;
  x.b[3] = partition;
  PutBe16(x.b + 4, d);
  DWORD received = 0;
  WORD r = x.Run(h, oc::READ_VARIABLE, &received);
  if (r) return r;
  // Nine bytes cover the two 32-bit values and the byte at offset 8. A variable read may succeed
  // with fewer, and the fields would then come from unfilled memory.
  if (received < 9) return ORBERR_UNDERRUN;
  Out(total, GetBe32(x.r));
  Out(free, GetBe32(x.r + 4));
  Out(c, x.r[8]);
  return 0;
}

// ---- List commands ----

TL_EXPORT WORD WINAPI OrbexGetActivityIdList(ORBEX_HANDLE h, WORD* ids, WORD count, WORD* got, BYTE* status) {
  // With a count of 0 a null array is accepted: ListRead still sends the command and reports the
  // status, but never calls take.
  if (!ids && count) return ORBERR_INVALID_PARAMETER;
  BYTE block[10];
  oc::OrbexBuildCdb(block, 10, OCMD_GET_ACTIVITY_ID_LIST, ORBEX_LUN_SYSTEM);
  // Each record is four bytes, of which the first two hold the id; the other two are skipped.
  return ListRead(h, block, 4, count, got, status, [ids](DWORD i, const BYTE* rec) { ids[i] = GetBe16(rec); });
}

TL_EXPORT WORD WINAPI OrbexGetActivityInfo(ORBEX_HANDLE h, WORD activity, BYTE* records, WORD count, WORD* got,
                                           BYTE* status) {
  if (!records && count) return ORBERR_INVALID_PARAMETER;
  BYTE block[10];
  oc::OrbexBuildCdb(block, 10, OCMD_GET_ACTIVITY_INFO, ORBEX_LUN_SYSTEM);
  PutBe16(block + 3, activity);
  // Records are copied whole and unconverted, so multi-byte fields in them keep the device's byte
  // order.
  return ListRead(h, block, ORBEX_ACTIVITY_RECORD_SIZE, count, got, status, [records](DWORD i, const BYTE* rec) {
    memcpy(records + ORBEX_ACTIVITY_RECORD_SIZE * i, rec, ORBEX_ACTIVITY_RECORD_SIZE);
  });
}

TL_EXPORT WORD WINAPI OrbexGetFileId(ORBEX_HANDLE h, BYTE a, BYTE b, WORD* ids, WORD count, WORD* got, BYTE* status) {
  if (!ids && count) return ORBERR_INVALID_PARAMETER;
  BYTE block[10];
  oc::OrbexBuildCdb(block, 10, OCMD_GET_FILE_ID, ORBEX_LUN_FILE);
  block[3] = a;
  block[4] = b;
  return ListRead(h, block, 4, count, got, status, [ids](DWORD i, const BYTE* rec) { ids[i] = GetBe16(rec); });
}

// ---- Data commands ----

TL_EXPORT WORD WINAPI OrbexTransferImageData(ORBEX_HANDLE h, BYTE lun, BYTE flags, const BYTE* data, WORD length,
                                             WORD block) {
  // Odd lengths are refused and not padded, so the longest transfer is 65534 bytes.
  if (!data || length == 0 || (length & 1)) return ORBERR_INVALID_PARAMETER;
  BYTE cdb[10];
  oc::OrbexBuildCdb(cdb, 10, OCMD_TRANSFER_IMAGE_DATA, lun);
  cdb[6] = flags;
  PutBe16(cdb + 7, length);
  if (block) {
    cdb[2] = 1;
    PutBe16(cdb + 3, block);
  }
  OrbexTransferElement list[2] = {{cdb, 10, 0}, {const_cast<BYTE*>(data), length, 0}};
  return WriteList(h, list, 2);
}

TL_EXPORT WORD WINAPI OrbexRequestImageData(ORBEX_HANDLE h, BYTE lun, BYTE* buffer, WORD size, BYTE* status,
                                            WORD* length, WORD block) {
  // The 4u keeps the sum in 32 bits; the largest size that passes is 65531.
  if (!buffer || size == 0 || 4u + size > kMaxLength) return ORBERR_INVALID_PARAMETER;
  BYTE cdb[10];
  BYTE header[4];
  oc::OrbexBuildCdb(cdb, 10, OCMD_REQUEST_IMAGE_DATA, lun);
  PutBe16(cdb + 7, static_cast<WORD>(4 + size));
  if (block) {
    cdb[2] = 1;
    PutBe16(cdb + 3, block);
  }
  DWORD got = 0, data = 0;
  WORD r = DataRead(h, cdb, header, 4, buffer, size, &got, &data, nullptr);
  if (r) return r;
  if (got < 4) return ORBERR_UNDERRUN;
  WORD l = GetBe16(header + 2);
  // The claimed length is tested against the buffer first, then against what arrived. With size
  // 100, a claim of 120 is an overrun; a claim of 80 with 60 bytes received is an underrun. Extra
  // bytes beyond the claim are accepted, and length reports the claim.
  if (l > size) return ORBERR_OVERRUN;
  if (l > data) return ORBERR_UNDERRUN;
  Out(status, header[0]);
  Out(length, l);
  return 0;
}

TL_EXPORT WORD WINAPI OrbexQueueGet(ORBEX_HANDLE h, BYTE queue, BYTE* buffer, WORD size, WORD* length, WORD* value,
                                    BYTE* status, BYTE* attention) {
  if (!buffer || size == 0 || 10u + size > kMaxLength) return ORBERR_INVALID_PARAMETER;
  BYTE cdb[10];
  BYTE header[10];
  oc::OrbexBuildCdb(cdb, 10, OCMD_QUEUE, ORBEX_LUN_FILE);
  cdb[3] = queue;
  cdb[6] = ORBEX_QUEUE_GET;
  PutBe16(cdb + 7, static_cast<WORD>(10 + size));
  DWORD got = 0, data = 0;
  // Kept in a local so that the caller's attention byte changes only when the whole command
  // succeeds.
  BYTE att = 0;
  WORD r = DataRead(h, cdb, header, 10, buffer, size, &got, &data, &att);
  if (r) return r;
  if (got < 10) return ORBERR_UNDERRUN;
  // Covers the ten header bytes, not the data. It must pass before the length in bytes 2-3 is
  // used.
  if (oc::OrbexChecksum(header, 10) != 0) return ORBERR_CHECKSUM;
  WORD l = GetBe16(header + 2);
  if (l > size) return ORBERR_OVERRUN;
  if (l > data) return ORBERR_UNDERRUN;
  Out(length, l);
  Out(value, GetBe16(header + 6));
  Out(status, header[8]);
  Out(attention, att);
  return 0;
}

TL_EXPORT WORD WINAPI OrbexQueueSet(ORBEX_HANDLE h, BYTE queue, const BYTE* data, WORD length) {
  if (!data || length == 0) return ORBERR_INVALID_PARAMETER;
  // Five data bytes get 3 zeros and six get 2, so both go out as 8. The true length travels
  // separately in bytes 4-5, while bytes 7-8 carry the padded total. The longest data that still
  // fits is 65532 bytes.
  DWORD trailer = (length & 1) ? 3 : 2;  // keeps the total even
  if (length + trailer > kMaxLength) return ORBERR_INVALID_PARAMETER;
  static const BYTE kZeros[3] = {};
  BYTE cdb[10];
  oc::OrbexBuildCdb(cdb, 10, OCMD_QUEUE, ORBEX_LUN_FILE);
  cdb[3] = queue;
  PutBe16(cdb + 4, length);
  cdb[6] = ORBEX_QUEUE_SET;
  PutBe16(cdb + 7, static_cast<WORD>(length + trailer));
  OrbexTransferElement list[3] = {
      {cdb, 10, 0}, {const_cast<BYTE*>(data), length, 0}, {const_cast<BYTE*>(kZeros), trailer, 0}};
  return WriteList(h, list, 3);
}

TL_EXPORT WORD WINAPI OrbexTransferSystemData(ORBEX_HANDLE h, const BYTE* data, WORD length, BYTE flag) {
  if (!data || length == 0) return ORBERR_INVALID_PARAMETER;
  // Leaves at least one byte for the checksum and makes the total even: 5 becomes 6, and 6 becomes
  // 8 with a zero before the checksum. The largest length that passes is 65533.
  DWORD padded = length + ((length & 1) ? 1 : 2);
  if (padded > kMaxLength) return ORBERR_INVALID_PARAMETER;
  auto* buf = static_cast<BYTE*>(ZySrvcMemAlloc(0, padded));
  if (!buf) return ORBERR_OUT_OF_MEMORY;
  memset(buf, 0, padded);
  memcpy(buf, data, length);
  buf[padded - 1] = static_cast<BYTE>(-oc::OrbexChecksum(data, length));
  BYTE cdb[10];
  oc::OrbexBuildCdb(cdb, 10, OCMD_TRANSFER_SYSTEM_DATA, ORBEX_LUN_SYSTEM);
  // The unpadded length, which tells data from padding; bytes 7-8 carry the padded one.
  PutBe16(cdb + 3, length);
  if (flag) cdb[6] = 0x10;
  PutBe16(cdb + 7, static_cast<WORD>(padded));
  OrbexTransferElement list[2] = {{cdb, 10, 0}, {buf, padded, 0}};
  WORD r = WriteList(h, list, 2);
  ZySrvcMemFree(buf);
  return r;
}

// Like OrbexRequestImageData, but the header has six bytes and its data length sits at 4-5 instead
// of 2-3. The largest size accepted is 65529.
TL_EXPORT WORD WINAPI OrbexRequestSystemData(ORBEX_HANDLE h, BYTE* buffer, WORD size, WORD* length, BYTE* status) {
  if (!buffer || size == 0 || 6u + size > kMaxLength) return ORBERR_INVALID_PARAMETER;
  BYTE cdb[10];
  BYTE header[6];
  oc::OrbexBuildCdb(cdb, 10, OCMD_REQUEST_SYSTEM_DATA, ORBEX_LUN_SYSTEM);
  PutBe16(cdb + 7, static_cast<WORD>(6 + size));
  DWORD got = 0, data = 0;
  WORD r = DataRead(h, cdb, header, 6, buffer, size, &got, &data, nullptr);
  if (r) return r;
  if (got < 6) return ORBERR_UNDERRUN;
  WORD l = GetBe16(header + 4);
  if (l > size) return ORBERR_OVERRUN;
  if (l > data) return ORBERR_UNDERRUN;
  Out(length, l);
  Out(status, header[0]);
  return 0;
}
