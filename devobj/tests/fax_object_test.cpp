// The fax device object over a command set double: what it makes of the
// device's activity records and send states, the open's answers for device
// types and a busy device, the serialiser's off-line answer, the send memory,
// the fax attribute store, the event handling and how a page's end reaches
// the device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "faxtx.h"
#include "mfd_internal.h"
#include "windows.h"
#include "zysrvc.h"

namespace {

// The initialiser runs before main, so the variable is set before any test starts. The final 0
// tells setenv to leave a value already in the environment alone.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

using Bytes = std::vector<BYTE>;

// What the double answers, and what it was asked.
struct Device {
  WORD deviceType = DEVICE_QD250;
  int sessions = 0;         // open now
  int registrations = 0;    // device events registered now
  bool haveRecord = false;  // an activity record to answer
  // The fixture's SetRecord fills in the three bytes the tests use: 250 for success, 251 and 252
  // for the result, high byte first.
  BYTE record[416] = {};
  WORD sendState = 2, sendValue = 0;
  DWORD freeMemory = 0x20000;
  int inquiries = 0;                // memory inquiries so far
  std::function<void()> onInquire;  // runs before each inquiry is answered
  BYTE country = 1;
  std::vector<std::string> calls;
  std::vector<std::pair<BYTE, Bytes>> transfers;  // flags, bytes
  std::function<void()> onTransfer;               // runs after each taken transfer
};
// Points at the running test's device and is null between tests, so the fakes may run only between
// SetUp and TearDown.
Device* g_dev = nullptr;

void Called(const char* name) { g_dev->calls.push_back(name); }

// Overwrites the caller's model name, which the mailslot test depends on. The handle is 0x1000
// plus the open count, so the first is 0x1001 and none is null.
WORD WINAPI FakeOpen(LPCSTR, WORD* type, LPSTR model, ORBEX_HANDLE* h, DWORD*) {
  Called("Open");
  // The command set answers with the model it found.
  if (model) strcpy(model, "QD250");
  *type = g_dev->deviceType;
  *h = reinterpret_cast<ORBEX_HANDLE>(static_cast<uintptr_t>(0x1000 + ++g_dev->sessions));
  return 0;
}
// The handle is not checked, only counted: a close too many shows as a negative session count.
WORD WINAPI FakeClose(ORBEX_HANDLE) {
  Called("Close");
  --g_dev->sessions;
  return 0;
}
WORD WINAPI FakeSetMemoryPartition(ORBEX_HANDLE, BYTE, DWORD) {
  Called("SetMemoryPartition");
  return 0;
}
WORD WINAPI FakeStop(ORBEX_HANDLE, BYTE, BYTE, WORD) {
  Called("Stop");
  return 0;
}
// The event handle is not kept, so the double never signals it. Tests of event handling call
// HandleEventData themselves.
WORD WINAPI FakeRegisterEvent(ORBEX_HANDLE, HANDLE, WORD, LPVOID, DWORD*) {
  Called("RegisterEvent");
  ++g_dev->registrations;
  return 0;
}
WORD WINAPI FakeUnregisterEvent(ORBEX_HANDLE) {
  Called("UnregisterEvent");
  --g_dev->registrations;
  return 0;
}
WORD WINAPI FakeInquire(ORBEX_HANDLE, BYTE, BYTE, DWORD* total, DWORD* free, BYTE*, WORD, BYTE) {
  Called("InquireMemoryCondition");
  // The count goes up before the hook runs and the free memory is read after it, so a hook can see
  // which inquiry this is and change its answer.
  ++g_dev->inquiries;
  if (g_dev->onInquire) g_dev->onInquire();
  if (total) *total = 0x20000;
  if (free) *free = g_dev->freeMemory;
  return 0;
}
WORD WINAPI FakeActivityInfo(ORBEX_HANDLE, WORD, BYTE* records, WORD count, WORD* got, BYTE*) {
  Called("GetActivityInfo");
  *got = 0;
  // The caller's buffer is touched only if it has room for a record; otherwise the answer is
  // success with a count of 0.
  if (g_dev->haveRecord && count >= 1) {
    memcpy(records, g_dev->record, sizeof g_dev->record);
    *got = 1;
  }
  return 0;
}
WORD WINAPI FakeSendFromHost(ORBEX_HANDLE, WORD, const BYTE*, WORD, BYTE, BYTE) {
  Called("SendFromHost");
  return 0;
}
WORD WINAPI FakeActivityId(ORBEX_HANDLE, WORD* id) {
  Called("GetActivityId");
  *id = 7;
  return 0;
}
WORD WINAPI FakeDocType(ORBEX_HANDLE, WORD, BYTE, BYTE) {
  Called("DesignateDocType");
  return 0;
}
WORD WINAPI FakePageAttr(ORBEX_HANDLE, BYTE, WORD, WORD, WORD, WORD, WORD, WORD) {
  Called("DesignatePageAttr");
  return 0;
}
// Empty and odd lengths are refused, so a page's end cannot be sent without data. Accepted bytes
// are copied, which lets a test compare them after the sender has moved on.
WORD WINAPI FakeTransfer(ORBEX_HANDLE, BYTE, BYTE flags, const BYTE* data, WORD length, WORD) {
  Called("TransferImageData");
  if (length == 0 || (length & 1)) return ORBERR_INVALID_PARAMETER;
  g_dev->transfers.push_back({flags, Bytes(data, data + length)});
  if (g_dev->onTransfer) g_dev->onTransfer();
  return 0;
}
WORD WINAPI FakeSendInfo(ORBEX_HANDLE, WORD, WORD* state, WORD* value) {
  Called("GetSendInfo");
  *state = g_dev->sendState;
  *value = g_dev->sendValue;
  return 0;
}
WORD WINAPI FakeFaxInfo(ORBEX_HANDLE, BYTE* country) {
  Called("GetFaxInfo");
  *country = g_dev->country;
  return 0;
}

// Entries that are not assigned stay null, so a further command needs its fake here before the
// object can call it through this table.
mfd::OrbexCalls FakeCalls() {
  mfd::OrbexCalls c = {};
  c.Open = &FakeOpen;
  c.Close = &FakeClose;
  c.SetMemoryPartition = &FakeSetMemoryPartition;
  c.Stop = &FakeStop;
  c.RegisterEvent = &FakeRegisterEvent;
  c.UnregisterEvent = &FakeUnregisterEvent;
  c.InquireMemoryCondition = &FakeInquire;
  c.GetActivityInfo = &FakeActivityInfo;
  c.SendFromHost = &FakeSendFromHost;
  c.GetActivityId = &FakeActivityId;
  c.DesignateDocType = &FakeDocType;
  c.DesignatePageAttr = &FakePageAttr;
  c.TransferImageData = &FakeTransfer;
  c.GetSendInfo = &FakeSendInfo;
  c.GetFaxInfo = &FakeFaxInfo;
  return c;
}

// The traces of every thread (the event thread's too), under a lock.
std::mutex g_traceMu;
// Both the pointer and the vector behind it are guarded by g_traceMu. While the pointer is null,
// traces are dropped.
std::vector<std::string>* g_traces = nullptr;
void KeepTrace(const char* text) {
  std::lock_guard<std::mutex> g(g_traceMu);
  if (g_traces) g_traces->push_back(text);
}
void ClearTraces() {
  std::lock_guard<std::mutex> g(g_traceMu);
  if (g_traces) g_traces->clear();
}

// Each test gets its own device, trace list and call table, while the code under test holds only
// pointers to them. Those pointers must therefore be withdrawn in TearDown, before the members are
// destroyed.
class FaxObjectTest : public ::testing::Test {
 protected:
  // The device and the trace list are in place before the hooks that use them, and the tables are
  // created last, so that anything they trigger already meets the double.
  void SetUp() override {
    g_dev = &dev;
    {
      std::lock_guard<std::mutex> g(g_traceMu);
      g_traces = &traces;
    }
    mfd::SetTraceHook(&KeepTrace);
    mfd::SetOrbexCalls(&calls);
    ASSERT_TRUE(mfd::CreateTables());
  }
  void TearDown() override {
    // The tables go first, while the fakes and the trace hook still work; g_dev is cleared last
    // because the fakes dereference it.
    mfd::DestroyTables();
    mfd::SetOrbexCalls(nullptr);
    mfd::SetTraceHook(nullptr);
    {
      std::lock_guard<std::mutex> g(g_traceMu);
      g_traces = nullptr;
    }
    g_dev = nullptr;
  }
  // The device type, model and flag that come back are discarded; a test that needs them calls
  // OpenDev directly.
  WORD Open(mfd::MfdFaxTx* o, WORD function = DEVFUNC_FAX_SEND) {
    WORD type = 0;
    char model[128] = "QD250";
    DWORD flag = 0;
    return o->OpenDev("USB001", &type, model, &flag, function);
  }
  // The result is stored high byte first: 995 is 0x03E3, so byte 251 gets 0x03 and byte 252 gets
  // 0xE3.
  void SetRecord(BYTE success, WORD result) {
    dev.haveRecord = true;
    memset(dev.record, 0, sizeof dev.record);
    dev.record[250] = success;
    dev.record[251] = static_cast<BYTE>(result >> 8);
    dev.record[252] = static_cast<BYTE>(result);
  }
  // Matches any part of any trace kept since the last ClearTraces, so a test that asks about one
  // step has to clear first.
  bool Traced(const std::string& text) const {
    std::lock_guard<std::mutex> g(g_traceMu);
    for (const std::string& t : traces)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  // The send status is the DWORD at offset 4 of the status record, behind the DWORD that holds the
  // busy mark.
  DWORD SendStatus(mfd::MfdFaxTx* o) {
    BYTE record[MFD_DEV_STATUS_SIZE] = {};
    o->ReadAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof record, record);
    DWORD s;
    memcpy(&s, record + 4, 4);
    return s;
  }

  Device dev;
  std::vector<std::string> traces;
  mfd::OrbexCalls calls = FakeCalls();
};

// The success byte must be 1 before the result code counts. Distinct results share an error, such
// as 9 and 12 with 30, or 99 and 995 with 43, and codes like 2 and 1000 fall to 38.
TEST_F(FaxObjectTest, DetailedFaxErrorOfEveryResultCode) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o, DEVFUNC_FAX_MANAGE), 0);
  struct Case {
    WORD result;
    WORD error;
  } cases[] = {{1, 32},  {3, 36},  {5, 37},  {9, 30},  {11, 47}, {12, 30},  {18, 37}, {21, 47}, {22, 39},
               {37, 42}, {39, 48}, {52, 42}, {85, 51}, {99, 43}, {995, 43}, {0, 38},  {2, 38},  {1000, 38}};
  for (const Case& c : cases) {
    SetRecord(1, c.result);
    ClearTraces();
    EXPECT_EQ(o.DetailedFaxError(), c.error) << "result " << c.result;
    // Results 0, 2 and 1000 all give 38, but only 0 leaves the default trace.
    EXPECT_EQ(Traced("DetailedFaxError [default]"), c.result == 0) << "result " << c.result;
  }
  // Result 5 gives 37 in the table above; with the success byte at 0 it is ignored and the device
  // error is returned.
  SetRecord(0, 5);
  EXPECT_EQ(o.DetailedFaxError(), MFDERR_DEVICE_ERROR) << "the activity has not ended";
  dev.haveRecord = false;
  ClearTraces();
  EXPECT_EQ(o.DetailedFaxError(), MFDERR_DEVICE_ERROR) << "no record";
  EXPECT_TRUE(Traced("DetailedFaxError [default] = MFDERR_DEVICE_ERROR"));
  EXPECT_EQ(o.CloseDev(0), 0);
}

// State 0x101 gets its error from the activity record: result 5 with the success byte set gives
// 37, as in DetailedFaxError, and without it the error is 9. Pending states leave the send status
// idle; the other states set it to success or failure.
TEST_F(FaxObjectTest, JobStatusOfEachSendState) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o), 0);
  o.SetParam(ZYARMID_FAX_LAST_PAGE, nullptr, 1);
  struct Case {
    WORD state;
    BYTE success;
    WORD result;
    WORD job, error;
    DWORD sendStatus;
  } cases[] = {
      {2, 0, 0, MFD_JOB_PENDING, 0, STATUS_IDLE},         {4, 0, 0, MFD_JOB_PENDING, 0, STATUS_IDLE},
      {8, 0, 0, MFD_JOB_PENDING, 0, STATUS_IDLE},         {0x100, 1, 0, MFD_JOB_COMPLETE, 0, STATUS_SUCCESS},
      {0x101, 1, 5, MFD_JOB_FAILURE, 37, STATUS_FAILURE}, {0x101, 0, 0, MFD_JOB_FAILURE, 9, STATUS_FAILURE},
      {0x55, 0, 0, MFD_JOB_FAILURE, 8, STATUS_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Zeroing the record keeps the previous case's send status from being taken for this one's.
    BYTE clean[MFD_DEV_STATUS_SIZE] = {};
    o.WriteAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof clean, clean);
    dev.sendState = c.state;
    // The send value has to come back unchanged in the Reserved field.
    dev.sendValue = 3;
    SetRecord(c.success, c.result);
    MfdJobStatus s = {};
    WORD length = 0;
    ASSERT_EQ(o.QueryStatus(MFD_STATUS_JOB, &s, sizeof s, &length), 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(s.JobStatus, c.job);
    EXPECT_EQ(s.JobError, c.error);
    EXPECT_EQ(s.Reserved, 3u);
    EXPECT_EQ(SendStatus(&o), c.sendStatus);
  }
  MfdJobStatus s;
  WORD length = 0;
  EXPECT_EQ(o.QueryStatus(MFD_STATUS_JOB, nullptr, 8, &length), MFDERR_INVALID_PARAMETER);
  // One byte less than the 8 byte status is refused rather than cut short.
  EXPECT_EQ(o.QueryStatus(MFD_STATUS_JOB, &s, 7, &length), MFDERR_STAT_OVERFLOW);
  EXPECT_EQ(o.QueryStatus(1000, &s, 8, &length), MFDERR_STAT_NOT_RECOGNIZED);
  EXPECT_EQ(o.CloseDev(0), 0);
}

// Every refused open has to give back what it took on the way: the serialiser, the event object,
// the registration and the session.
TEST_F(FaxObjectTest, OpenAnswersAndLeavesNothingOpen) {
  struct Case {
    WORD deviceType;
    bool busy;
    WORD result;
    const char* why;
  } cases[] = {
      {DEVICE_NONE, false, MFDERR_NO_DEVICE, "device type 0"},
      {DEVICE_UNKNOWN, false, MFDERR_UNKNOWN_DEVICE, "device type 1"},
      {DEVICE_QD250, true, MFDERR_BUSY, "the device status record marks the device busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A management object of the port holds the store in which the busy mark lies.
    dev.deviceType = DEVICE_QD250;
    mfd::MfdFaxTx holder;
    ASSERT_EQ(Open(&holder, DEVFUNC_FAX_MANAGE), 0);
    BYTE record[MFD_DEV_STATUS_SIZE] = {};
    // The busy mark is in the record's first byte. Written through the holder, it reaches the
    // second object because both use the store of the same port.
    record[0] = c.busy ? static_cast<BYTE>(DEV_STATUS_BUSY) : 0;
    holder.WriteAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof record, record);
    // Changed only after the holder has opened, so that just the second open meets the odd device
    // type.
    dev.deviceType = c.deviceType;
    {
      // The inner block destroys this object before the counts below are read, so they cover its
      // destructor too.
      mfd::MfdFaxTx o;
      EXPECT_EQ(Open(&o), c.result);
      if (!c.busy) {
        EXPECT_FALSE(o.Online());
      }
      EXPECT_EQ(o.Wrp(), nullptr) << "the serialiser is released";
      EXPECT_EQ(o.Event(), nullptr) << "no event object is left";
    }
    EXPECT_EQ(dev.registrations, 0) << "no event registration is left";
    EXPECT_EQ(dev.sessions, 1) << "only the holder's session";
    // The serialiser is shared by the port, so a count of 1 shows that the refused open returned
    // its own use and left the holder's alone.
    EXPECT_EQ(holder.Wrp()->OpenCount(), 1);
    EXPECT_EQ(holder.CloseDev(0), 0);
    EXPECT_EQ(dev.sessions, 0);
  }
}

TEST_F(FaxObjectTest, SerialiserAndSendMemory) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o), 0);
  EXPECT_EQ(dev.registrations, 1);
  // Kind 4 gets no memory and cannot be freed, while kind 5 is given the 0x20000 bytes the double
  // reports as free.
  EXPECT_EQ(o.ImageMemoryAlloc(4), 0u);
  EXPECT_EQ(o.ImageMemoryFree(4), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(o.ImageMemoryAlloc(5), 0x20000u);
  // Off line: the commands answer 2 without reaching the command set.
  o.SetOffline(nullptr);
  // Cleared after going off line, so an empty list further down proves that none of the three
  // requests reached the double.
  dev.calls.clear();
  DWORD free = 0;
  EXPECT_EQ(o.Wrp()->WrpOrbexInquireMemoryCondition(0x60, 5, nullptr, &free, nullptr, 0, 1), ORBERR_INVALID_HANDLE);
  EXPECT_EQ(o.Wrp()->WrpOrbexSendFromHost(1, nullptr, 0, 0, 0), ORBERR_INVALID_HANDLE);
  // The object turns the command set's invalid handle answer into its own error code.
  EXPECT_EQ(o.GetFreeMemSizeFromDevice(0x60, 5, &free), MFDERR_INVALID_HANDLE);
  EXPECT_TRUE(dev.calls.empty());
  o.SetOnline();
  EXPECT_EQ(o.GetFreeMemSizeFromDevice(0x60, 5, &free), 0);
  EXPECT_EQ(free, 0x20000u);
  // The device event is unregistered once; a second time answers 2.
  EXPECT_EQ(o.Wrp()->WrpOrbexUnregisterEvent(), 0);
  EXPECT_EQ(o.Wrp()->WrpOrbexUnregisterEvent(), ORBERR_INVALID_HANDLE);
  // Had the second unregister reached the double, the count would be -1.
  EXPECT_EQ(dev.registrations, 0);
  EXPECT_EQ(o.CloseDev(0), 0);
  EXPECT_EQ(dev.sessions, 0);
}

// Each slot is written and read with a buffer 16 bytes longer than itself. Both calls still
// succeed, because the store limits the copy to the slot's width instead of refusing the length.
TEST_F(FaxObjectTest, AttributeStoreOfTheFaxBuild) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o, DEVFUNC_FAX_MANAGE), 0);
  mfd::MfdATTR* store = o.Attr();
  ASSERT_NE(store, nullptr);
  struct Slot {
    WORD id;
    WORD width;
  } slots[] = {{1033, 4},    {1036, 4},  {1045, 4},  {1047, 64}, {1325, 2},  {1326, 2},   {1327, 4},
               {1328, 5848}, {1331, 4},  {1409, 4},  {1500, 4},  {1501, 4},  {1800, 2},   {1801, 128},
               {1802, 128},  {1811, 4},  {6501, 4},  {6502, 4},  {6503, 4},  {10000, 4},  {10002, 4},
               {10003, 4},   {10006, 4}, {10008, 4}, {10009, 4}, {10010, 4}, {10013, 4},  {10015, 4},
               {10016, 4},   {10027, 4}, {11015, 4}, {11046, 4}, {11152, 4}, {11153, 76}, {11154, 76}};
  for (const Slot& s : slots) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(store->Width(s.id), s.width);
    // A longer write is bounded by the slot; the read gives the slot back.
    Bytes in(s.width + 16);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<BYTE>(s.id + i);
    EXPECT_EQ(store->WriteAttribute(s.id, static_cast<WORD>(in.size()), in.data()), 0);
    // The 0xEE filler shows where the read stopped: the 16 bytes behind the slot must still hold
    // it.
    Bytes out(s.width + 16, 0xEE);
    EXPECT_EQ(store->ReadAttribute(s.id, static_cast<WORD>(out.size()), out.data()), 0);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + s.width, out.begin()));
    for (size_t i = s.width; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "read past the slot at " << i;
  }
  BYTE b[4];
  // Id 1034 lies between known ids and still has no slot, so neighbouring numbers do not make an
  // id valid.
  EXPECT_EQ(store->ReadAttribute(1034, 4, b), MFDERR_OUT_OF_RESOURCES);
  EXPECT_EQ(store->WriteAttribute(9999, 4, b), MFDERR_OUT_OF_RESOURCES);
  EXPECT_EQ(o.CloseDev(0), 0);
}

// The object goes back on line only when the first DWORD is 4 and the status is success or
// failure. The same success status with a first DWORD of 0 is traced but leaves it off line.
TEST_F(FaxObjectTest, EventsOfTheSendStatus) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o), 0);
  ASSERT_NE(o.Event(), nullptr);
  struct Case {
    DWORD busy, status;
    bool online;
    const char* trace;
  } cases[] = {
      {4, STATUS_SUCCESS, true, "(STATUS_SUCCESS)"},
      {4, STATUS_FAILURE, true, "(STATUS_FAILURE)"},
      {4, STATUS_STARTING, false, "(STATUS_STARTING)"},
      {0, STATUS_SUCCESS, false, "(STATUS_SUCCESS)"},
      {4, 10, false, "(STATUS_TX_WAIT_CONNECT)"},
      {4, 11, false, "(STATUS_TX_REDIAL)"},
      {4, 12, false, "(STATUS_UNKNOWN)"},
      {4, STATUS_IDLE, false, "(STATUS_IDLE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    BYTE record[MFD_DEV_STATUS_SIZE] = {};
    memcpy(record, &c.busy, 4);
    memcpy(record + 4, &c.status, 4);
    o.WriteAttribute(ZYAID_RSC_DEV_STATUS_0, sizeof record, record);
    // Starting off line means that an on-line answer afterwards can only come from the event.
    o.SetOffline(nullptr);
    ClearTraces();
    EventData e = {};
    e.Bytes[7] = 0x10;
    EXPECT_EQ(o.Event()->HandleEventData(e), 0);
    EXPECT_TRUE(Traced(std::string("Event ZYAID_RSC_DEV_STATUS_0") + c.trace));
    EXPECT_EQ(o.Online(), c.online);
  }
  // Without bit 0x10 of byte 7 the record is not looked at.
  o.SetOffline(nullptr);
  ClearTraces();
  EventData e = {};
  // The store still holds the last case's record, so a missing trace shows that the record was not
  // read, not that it was empty.
  e.Bytes[6] = 0x08;
  EXPECT_EQ(o.Event()->HandleEventData(e), 0);
  EXPECT_FALSE(Traced("Event ZYAID_RSC_DEV_STATUS_0"));
  EXPECT_FALSE(o.Online());
  EXPECT_EQ(o.CloseDev(0), 0);
  EXPECT_EQ(dev.registrations, 0) << "a close without the last-user flag still unregisters";
  EXPECT_EQ(dev.sessions, 0);
}

// The command set takes no empty transfer, so the end flag 8 needs data to travel with. When the
// end is not yet known, the last two bytes of an extent are held back: 100 bytes go out as 98 with
// flag 0, then 2 with flag 8.
TEST_F(FaxObjectTest, APageEndsWithDataOfItsOwn) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o), 0);
  o.SetParam(ZYARMID_DATA_FMT, nullptr, 1);
  o.SetParam(ZYARMID_FAX_PHONE_NO, const_cast<char*>("123"), 0);
  ASSERT_EQ(o.StartPage(), 0);
  EXPECT_TRUE(o.PageStarted());
  // 7 is the id the double's GetActivityId hands out.
  EXPECT_EQ(o.ActivityId(), 7);
  EXPECT_TRUE(o.Online()) << "the page-started flag is no off-line bit";
  struct Case {
    size_t before;  // bytes put without the end
    bool endWithData;
    std::vector<size_t> sent;
    std::vector<BYTE> flags;
    WORD result;
    const char* why;
  } cases[] = {
      {100, false, {98, 2}, {0, 8}, 0, "the end comes alone, later: two bytes wait for it"},
      {0, true, {40}, {8}, 0, "the end comes with the data"},
      {0x9000, true, {0x8000 - 2, 0x1002 + 40}, {0, 8}, 0, "more than one extent"},
      {0, false, {}, {}, MFDERR_DATA_FAULT, "a page of no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dev.transfers.clear();
    PZC ring = nullptr;
    ASSERT_EQ(ZySrvcZCCreate(&ring, 0x20000, nullptr), 0);
    // In the third case this is 0x9000 + 40 = 36904 bytes, sent as 32766 and 4138. The first
    // extent of 0x8000 does not reach the end, so it keeps two bytes for the next.
    Bytes data(c.before + (c.endWithData ? 40 : 0));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    if (c.endWithData) {
      ASSERT_EQ(ZySrvcZCPut(ring, data.data(), static_cast<DWORD>(data.size()), 1), 0);
    } else if (data.empty()) {
      ASSERT_EQ(ZySrvcZCPutCommit(ring, 0, 1), 0);
    } else {
      // The writer marks the end while the first extent is on its way.
      ASSERT_EQ(ZySrvcZCPut(ring, data.data(), static_cast<DWORD>(data.size()), 0), 0);
      // The hook runs inside the first transfer, so the object has to send that extent without
      // knowing that no more data follows. It clears itself so that the end is marked once.
      dev.onTransfer = [&] {
        ZySrvcZCPutCommit(ring, 0, 1);
        dev.onTransfer = nullptr;
      };
    }
    EXPECT_EQ(o.TransferData(ring), c.result);
    // The hook refers to this round's ring, so it must not survive into the next round.
    dev.onTransfer = nullptr;
    std::vector<size_t> sent;
    std::vector<BYTE> flags;
    Bytes all;
    for (auto& [f, b] : dev.transfers) {
      sent.push_back(b.size());
      flags.push_back(f);
      all.insert(all.end(), b.begin(), b.end());
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(flags, c.flags);
    if (c.result == 0) {
      // Joined in order, the transfers must equal the input, so the two bytes held back are
      // neither lost nor sent twice.
      EXPECT_TRUE(all == data);
    } else {
      EXPECT_EQ(SendStatus(&o), STATUS_FAILURE);
    }
    ZySrvcZCDestroy(ring);
  }
  // An abort when the device already cleared the activity sends no stop.
  SetRecord(1, 99);
  dev.calls.clear();
  EXPECT_EQ(o.AbortJob(), 0);
  for (const std::string& call : dev.calls) EXPECT_NE(call, "Stop");
  EXPECT_FALSE(o.PageStarted());
  EXPECT_EQ(o.CloseDev(0), 0);
}

// An extent of 32 KiB waits for 32 KiB of free send memory and no more: with
// exactly that free, the page goes at once. (The memory frees after two
// inquiries, so that a send that waited for more shows by its extra ones.)
TEST_F(FaxObjectTest, ASendGoesOnWhenExactlyTheMemoryItNeedsIsFree) {
  mfd::MfdFaxTx o;
  ASSERT_EQ(Open(&o), 0);
  o.SetParam(ZYARMID_DATA_FMT, nullptr, 1);
  o.SetParam(ZYARMID_FAX_PHONE_NO, const_cast<char*>("123"), 0);
  ASSERT_EQ(o.StartPage(), 0);
  PZC ring = nullptr;
  ASSERT_EQ(ZySrvcZCCreate(&ring, 0x20000, nullptr), 0);
  Bytes data(0x8000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13);
  // The end mark is put together with the data, so no bytes are held back and the whole 0x8000
  // leaves in one transfer.
  ASSERT_EQ(ZySrvcZCPut(ring, data.data(), static_cast<DWORD>(data.size()), 1), 0);
  dev.freeMemory = 0x8000;
  // Reset here so that inquiries made by the open or the page start do not count.
  dev.inquiries = 0;
  // From the third inquiry on there is plenty of memory, so a send that asked for more than 0x8000
  // would still finish and fail on the count instead of waiting on.
  dev.onInquire = [&] {
    if (dev.inquiries > 2) dev.freeMemory = 0x20000;
  };
  EXPECT_EQ(o.TransferData(ring), 0);
  dev.onInquire = nullptr;
  EXPECT_EQ(dev.inquiries, 2) << "one before the page, one before its extent: no wait";
  // A failed assertion stops the test here, before the next lines index the first transfer.
  ASSERT_EQ(dev.transfers.size(), 1u);
  EXPECT_EQ(dev.transfers[0].first, 8) << "the page's end with its data";
  EXPECT_TRUE(dev.transfers[0].second == data);
  ZySrvcZCDestroy(ring);
  EXPECT_EQ(o.AbortJob(), 0);
  EXPECT_EQ(o.CloseDev(0), 0);
}

// Blanks in the name given at open become separators in the mailslot path: "Office Fax QD250" is
// reached under Office\Fax\QD250. The name has to be taken before the command set overwrites the
// model buffer.
TEST_F(FaxObjectTest, TheReleaseRecordGoesToTheMailslotOfTheNameGivenAtOpen) {
  // The event client makes its mailslot from the device name it knows; the
  // command set rewrites the model name at the open.
  HANDLE slot = CreateMailslotA("\\\\.\\mailslot\\FaxEvent\\Office\\Fax\\QD250", 64, 0, nullptr);
  ASSERT_NE(slot, INVALID_HANDLE_VALUE) << GetLastError();
  mfd::MfdFaxTx o;
  WORD type = 0;
  char model[128] = "Office Fax QD250";
  DWORD flag = 0;
  ASSERT_EQ(o.OpenDev("USB001", &type, model, &flag, DEVFUNC_FAX_SEND), 0);
  EXPECT_STREQ(model, "QD250") << "the caller sees the model the command set found";
  // Before any page an abort sends nothing and marks the send failed.
  dev.calls.clear();
  EXPECT_EQ(o.AbortJob(), 0);
  EXPECT_EQ(SendStatus(&o), STATUS_FAILURE);
  for (const std::string& call : dev.calls) EXPECT_NE(call, "Stop");
  // This close passes 1, the last-user flag, and the release record is expected from it.
  EXPECT_EQ(o.CloseDev(1), 0);
  MailslotEventData record = {};
  DWORD n = 0;
  // The mailslot was created with a read timeout of 0, so the record must already be there when
  // CloseDev returns.
  ASSERT_TRUE(ReadFile(slot, &record, sizeof record, &n, nullptr)) << GetLastError();
  EXPECT_EQ(record.EventType, MAILSLOT_EVENT_RELEASE);
  EXPECT_EQ(record.Flags, DEVICE_QD250);
  CloseHandle(slot);
}

}  // namespace
