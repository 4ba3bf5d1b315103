// The attribute store of a port: fixed slots under attribute ids, shared by
// the device objects of one process. Two values are shared beyond the
// process: the device type of each model (data sections .ZYSCAN2 and
// .ZYSCAN3) and the document feeder's status (five named events on Windows
// XP, else the section .ZYSCAN1). Every copy in or out is made under the
// store's lock and bounded by the slot's width, so a reader never sees a
// value half written and no write runs past its slot.
#include <cstdio>
#include <cstring>

#include "mfd_internal.h"
#include "security.h"

namespace mfd {

namespace {

struct SlotDef {
  WORD id;
  WORD width;
  DWORD initial;
};

#if defined(MFD_FAX_BUILD)
// The fax build's store: every id a plain slot (6503 included). The slots
// kept for clients have no meaning here; the store only keeps them.
constexpr SlotDef kSlots[] = {
    {ZYAID_FUNCTION_BUSY, 4, 0},
    {ZYAID_DEV_ERR_FLAGS, 4, 0},
    {ZYAID_DEVICE_TYPE, 4, 0},
    {ZYAID_1047, 64, 0},
    {ZYAID_FAX_1325, 2, 0},
    {ZYAID_FAX_1326, 2, 0},
    {ZYAID_FAX_FIXEDPAGES, 4, 0},
    {ZYAID_FAX_1328, 5848, 0},
    {ZYAID_FAX_1331, 4, 0},
    {ZYAID_SCAN_PAGE_COUNT, 4, 0},
    {ZYAID_1500, 4, 0},
    {ZYAID_1501, 4, 0},
    {ZYAID_ONLINE_STATUS, 2, 1},
    {ZYAID_MODEL_NAME, 128, 0},
    {ZYAID_PORT_NAME, 128, 0},
    {ZYAID_FAX_1811, 4, 0},
    {ZYAID_SCANNER_STATE, 4, 0},
    {ZYAID_SCANNER_STATE_CODE, 4, 0},
    {ZYAID_ADF_STATUS, 4, 0},
    {10000, 4, 0},
    {10002, 4, 0},
    {10003, 4, 0},
    {10006, 4, 0},
    {10008, 4, 0},
    {ZYAID_10009, 4, 0},
    {10010, 4, 0},
    {ZYAID_10013, 4, 0},
    {10015, 4, 0},
    {10016, 4, 0},
    {ZYAID_10027, 4, 0},
    {11015, 4, 0},
    {ZYAID_RSC_COUNTRY_ID, 4, 0},
    {ZYAID_11152, 4, 0},
    {ZYAID_RSC_DEV_STATUS_0, MFD_DEV_STATUS_SIZE, 0},
    {ZYAID_11154, MFD_DEV_STATUS_SIZE, 0},
};
constexpr bool kScanStore = false;
#else
constexpr SlotDef kSlots[] = {
    {ZYAID_ONLINE_STATUS, 2, 1},   {ZYAID_MODEL_NAME, 128, 0},  {ZYAID_PORT_NAME, 128, 0},
    {ZYAID_DEVICE_TYPE, 4, 0},     {ZYAID_ADF_STATUS, 4, 0},    {ZYAID_DEV_ERR_FLAGS, 4, 0},
    {ZYAID_SCAN_PAGE_COUNT, 4, 0}, {ZYAID_SCANNER_STATE, 4, 0}, {ZYAID_SCANNER_STATE_CODE, 4, 0},
    {ZYAID_1047, 64, 0},           {ZYAID_1501, 4, 0},          {ZYAID_10009, 4, 0},
    {ZYAID_10013, 4, 0},           {ZYAID_10027, 4, 0},         {ZYAID_11152, 4, 0},
};
constexpr bool kScanStore = true;
#endif

// The five statuses with a named event, in the order the store creates them.
struct AdfEvent {
  DWORD status;
  const char* name;
};
constexpr AdfEvent kAdfEvents[5] = {{ADF_TOO_LONG, "ZY_ADF_TOO_LONG"},
                                    {ADF_NO_DOCUMENT, "ZY_ADF_NO_DOCUMENT"},
                                    {ADF_DOCUMENT_READY, "ZY_ADF_DOCUMENT_READY"},
                                    {ADF_PAPER_JAM, "ZY_ADF_PAPER_JAM"},
                                    {ADF_DOOR_OPEN, "ZY_ADF_DOOR_OPEN"}};
// The order in which a reader tests them: no document, ready, too long, jam, door.
constexpr int kAdfReadOrder[5] = {1, 2, 0, 3, 4};

DWORD Load32(const BYTE* p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

const char* AdfStatusName(DWORD status, char* buffer, size_t size) {
  static const char* const kNames[] = {"ADF_UNINITIALIZED", "ADF_NO_DOCUMENT", "ADF_DOCUMENT_READY",
                                       "ADF_IN_USE",        "ADF_PAPER_JAM",   "ADF_DOOR_OPEN"};
  if (status <= ADF_DOOR_OPEN) return kNames[status];
  if (status == ADF_GENERAL_ERROR) return "ADF_GENERAL_ERROR";
  snprintf(buffer, size, "ADF 0x%lx", static_cast<unsigned long>(status));
  return buffer;
}

HANDLE MfdCreateEvent(const char* name) {
  char full[64];
  if (!name || snprintf(full, sizeof full, "Global\\%s", name) >= static_cast<int>(sizeof full)) return nullptr;
  SharedObjectSecurity sec("MfdCreateEvent", EVENT_ALL_ACCESS, SYNCHRONIZE | EVENT_MODIFY_STATE);
  HANDLE h = CreateEventA(sec.Attributes(), TRUE, FALSE, full);
  sec.Revert();
  return h;
}

MfdATTR::MfdATTR() {
  size_t offset = 0;
  for (const SlotDef& d : kSlots) {
    slots_.push_back({d.id, d.width, offset});
    offset += (d.width + 7u) & ~7u;
  }
  values_.assign(offset, 0);
  for (size_t i = 0; i < slots_.size(); ++i) {
    DWORD v = kSlots[i].initial;
    memcpy(&values_[slots_[i].offset], &v, slots_[i].width < 4 ? slots_[i].width : 4);
  }
  if (kScanStore && g_XpFlag.load())
    for (int i = 0; i < 5; ++i) events_[i] = MfdCreateEvent(kAdfEvents[i].name);
}

MfdATTR::~MfdATTR() {
  for (HANDLE& h : events_)
    if (h) {
      CloseHandle(h);
      h = nullptr;
    }
}

const MfdATTR::Slot* MfdATTR::Find(WORD id) const {
  for (const Slot& s : slots_)
    if (s.id == id) return &s;
  return nullptr;
}

WORD MfdATTR::Width(WORD id) const {
  const Slot* s = Find(id);
  return s ? s->width : 0;
}

// A writer sets the new status's event before it resets the old one, so one
// of them is always set while the status moves; the five are tested in one
// wait (the first set one in the reader's order answers), so that a reader
// never falls between two of them and reads a passing 0.
DWORD MfdATTR::GetADFStatus() {
  DWORD status = ADF_UNINITIALIZED;
  HANDLE inOrder[5];
  DWORD statuses[5];
  DWORD n = 0;
  for (int i : kAdfReadOrder)
    if (events_[i]) {
      inOrder[n] = events_[i];
      statuses[n++] = kAdfEvents[i].status;
    }
  if (n > 0) {
    DWORD w = WaitForMultipleObjects(n, inOrder, FALSE, 0);
    if (w < WAIT_OBJECT_0 + n) status = statuses[w - WAIT_OBJECT_0];
  }
  Trace("MfdATTR::GetADFStatus EXIT(ADFStatus = %d) .\n", static_cast<int>(status));
  return status;
}

// The new status's event is set before the others are reset: a reader in
// another process sees the old status or the new one, never a passing 0.
void MfdATTR::SetADFStatus(DWORD status) {
  int chosen = -1;
  for (int i = 0; i < 5; ++i)
    if (kAdfEvents[i].status == status) chosen = i;
  if (chosen >= 0 && events_[chosen]) SetEvent(events_[chosen]);
  for (int i = 0; i < 5; ++i)
    if (i != chosen && events_[i]) ResetEvent(events_[i]);
}

DWORD MfdATTR::StoredDeviceTypeLocked() {
  const Slot* s = Find(ZYAID_DEVICE_TYPE);
  return s ? Load32(&values_[s->offset]) & 0xFFFF : 0;
}

namespace {
// The section that keeps the device type of the stored model.
int DeviceTypeSection(const BYTE* modelSlot) {
  return strncmp(reinterpret_cast<const char*>(modelSlot), "NS-RK5", 7) == 0 ? 2 : 3;
}
}  // namespace

WORD MfdATTR::WriteAttribute(WORD id, WORD length, const void* source) {
  const Slot* s = Find(id);
  if (!s) return MFDERR_OUT_OF_RESOURCES;
  if (!source && length) return MFDERR_INVALID_PARAMETER;
  WORD n = length < s->width ? length : s->width;
  std::lock_guard<std::mutex> g(mu_);
  BYTE* slot = &values_[s->offset];
  if (!kScanStore) {
    if (n) memcpy(slot, source, n);
    return 0;
  }
  if (id == ZYAID_ADF_STATUS) {
    DWORD v = 0;
    memcpy(&v, source, n < 4 ? n : 4);
    DWORD stored = Load32(slot);
    if (StoredDeviceTypeLocked() == DEVICE_QD250) {
      if (g_XpFlag.load()) {
        memcpy(slot, &v, 4);
        SetADFStatus(v);
      } else {
        ScanSection(1).store(v);
        DWORD low = v & 0xFFFF;
        memcpy(slot, &low, 4);
      }
      stored = Load32(slot);
    }
    Trace("WriteAttribute : ZYAID_ADF_STATUS...CapLen=%d,Value=%x\n", static_cast<int>(length),
          static_cast<unsigned>(stored));
    return 0;
  }
  if (n) memcpy(slot, source, n);
  if (id == ZYAID_DEVICE_TYPE) {
    const Slot* model = Find(ZYAID_MODEL_NAME);
    ScanSection(DeviceTypeSection(&values_[model->offset])).store(Load32(slot) & 0xFFFF);
  }
  return 0;
}

WORD MfdATTR::ReadAttribute(WORD id, WORD length, void* destination) {
  const Slot* s = Find(id);
  if (!s) return MFDERR_OUT_OF_RESOURCES;
  if (!destination && length) return MFDERR_INVALID_PARAMETER;
  WORD n = length < s->width ? length : s->width;
  std::lock_guard<std::mutex> g(mu_);
  BYTE* slot = &values_[s->offset];
  if (kScanStore && id == ZYAID_DEVICE_TYPE) {
    const Slot* model = Find(ZYAID_MODEL_NAME);
    DWORD t = ScanSection(DeviceTypeSection(&values_[model->offset])).load() & 0xFFFF;
    memcpy(slot, &t, 4);
  } else if (kScanStore && id == ZYAID_ADF_STATUS) {
    DWORD v = ADF_DOCUMENT_READY;
    if (StoredDeviceTypeLocked() == DEVICE_QD250) {
      if (g_XpFlag.load()) {
        v = GetADFStatus();
        memcpy(slot, &v, 4);
      } else {
        v = ScanSection(1).load();
        DWORD low = v & 0xFFFF;
        memcpy(slot, &low, 4);
      }
    }
    memcpy(destination, &v, n < 4 ? n : 4);
    return 0;
  }
  if (n) memcpy(destination, slot, n);
  return 0;
}

}  // namespace mfd
