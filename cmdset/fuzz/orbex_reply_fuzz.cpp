// Every builder of the catalogue against a transport double that answers
// the fuzzer's bytes (a response word and a reply of any length): nothing is
// read past the bytes received, and an out-argument is written only after
// success. The first input byte picks the builder, the rest is the reply;
// sense requests of a diagnosis get the same bytes.
#include <cstring>
#include <vector>

#include "catalogue.h"
#include "core.h"

namespace {

const uint8_t* g_data;
size_t g_size;

WORD WINAPI FuzzPRB(ZYTRANS_HANDLE, PRB* prb, DWORD) {
  for (int i = 0; i < prb->EntryCount; ++i) {
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type != PRBT_CMD_READ) {
      e->Transferred = e->Length;
      continue;
    }
    // Only the bytes that came are in the buffer; the rest is poisoned so a
    // read of it shows.
    DWORD n = g_size < e->Length ? static_cast<DWORD>(g_size) : e->Length;
    memset(e->Data, 0xA5, e->Length);
    memcpy(e->Data, g_data, n);
    e->Transferred = n;
  }
  prb->Done = 1;
  return 0;
}
WORD WINAPI FuzzReset(ZYTRANS_HANDLE) { return 0; }
void Quiet(DWORD, const char*) {}

const oc::Build kBuild = {true, &FuzzPRB, &FuzzReset, &Quiet};

constexpr uint32_t kSentinel = 0xC3C3C3C3;

template <class T>
void Check(WORD r, const T& v) {
  if (r != 0) {
    T sentinel;
    memset(&sentinel, 0xC3, sizeof sentinel);
    if (memcmp(&sentinel, &v, sizeof v) != 0) __builtin_trap();  // written on failure
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  oc::SetBuild(&kBuild);
  OrbexSession session{reinterpret_cast<ZYTRANS_HANDLE>(1), 0, 0, {}, {}, {}};
  g_data = data + 1;
  g_size = size - 1;
  struct Outs {
    BYTE b[8];
    WORD w[8];
    DWORD d[4];
    WORD list[16];
    BYTE buf[1024];
  } o;
  memset(&o, 0xC3, sizeof o);
  WORD r = 0;
  ORBEX_HANDLE h = &session;
  switch (data[0] % 16) {
    case 0:
      r = OrbexGetScannerStatus(h, &o.b[0], &o.b[1], &o.w[0], &o.b[2], &o.w[1]);
      break;
    case 1:
      r = OrbexInquireMemoryCondition(h, 0x60, 5, &o.d[0], &o.d[1], &o.b[0], 0, 0);
      break;
    case 2:
      r = OrbexGetActivityIdList(h, o.list, 16, &o.w[0], &o.b[0]);
      break;
    case 3:
      r = OrbexGetActivityInfo(h, 1, o.buf, 2, &o.w[0], &o.b[0]);
      break;
    case 4:
      r = OrbexRequestImageData(h, 0x20, o.buf, 512, &o.b[0], &o.w[0], 0);
      break;
    case 5:
      r = OrbexQueueGet(h, 1, o.buf, 512, &o.w[0], &o.w[1], &o.b[0], &o.b[1]);
      break;
    case 6:
      r = OrbexRequestSystemData(h, o.buf, 512, &o.w[0], &o.b[0]);
      break;
    case 7:
      r = OrbexGetErrorInfo(h, 0x20, &o.b[0], &o.b[1], &o.b[2]);
      break;
    case 8:
      r = OrbexGetPrinterStatus(h, &o.b[0], &o.b[1], o.list, 8, &o.b[2], &o.b[3], &o.b[4], &o.b[5], &o.b[6]);
      break;
    case 9:
      r = OrbexGetFileId(h, 0, 0, o.list, 16, &o.w[0], &o.b[0]);
      break;
    case 10:
      r = OrbexGetSendInfo(h, 1, &o.w[0], &o.w[1]);
      break;
    case 11:
      r = OrbexGetPageInfo(h, 1, 1, &o.w[0], &o.w[1], &o.w[2], &o.w[3], &o.w[4], &o.d[0]);
      break;
    case 12:
      r = OrbexGetFaxInfoEx(h, o.buf);
      break;
    case 13:
      r = OrbexGetActivityId(h, &o.w[0]);
      break;
    case 14:
      r = OrbexGetFileInfo(h, 1, &o.b[0], &o.w[0], &o.b[1], &o.w[1], &o.w[2], &o.w[3], &o.b[2]);
      break;
    default:
      r = OrbexSetMemoryPartition(h, 5, 0x20000);
      break;
  }
  // The sense kept in the session is not an out-argument; the rest are.
  Check(r, o.b);
  Check(r, o.w);
  Check(r, o.d);
  Check(r, o.list);
  (void)kSentinel;
  return 0;
}
