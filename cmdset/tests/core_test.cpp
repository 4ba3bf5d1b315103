// The command core against a transport double: the double sees each port
// request block as the transport would and answers with scripted bytes, so
// every builder's bytes, every reply test, the diagnosis and the request
// layer's edge cases run without a device.
#include "core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "orbex.h"

namespace {

using Bytes = std::vector<BYTE>;

// One request as the double saw it.
struct Request {
  std::vector<Bytes> writes;  // each write entry
  DWORD readLength = 0;       // the read entry's room
  int entries = 0;
  // Concatenates the write entries in block order, so a test can address a command byte by its
  // offset however the core split the command.
  Bytes Joined() const {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
};

// What the double answers: a transport result, and the bytes of the read.
struct Answer {
  Bytes reply;
  WORD result = 0;
  int timeoutEntry = -1;  // with result 21: the entry the block stopped at
  DWORD shortWrite = 0;   // with a write time-out: bytes of the first write taken
  // When false, the call still returns its result but leaves the block's Done unset, which the
  // core has to treat as a failure.
  bool done = true;
  bool overreport = false;  // claims the whole reply arrived, past the entry
};

// Holds the script and the record of one test. Every port request is appended to requests before
// answer is called; with answer empty, each request is accepted with the bytes 06 06.
struct Double {
  std::function<Answer(const Request&)> answer;
  std::vector<Request> requests;
  int resets = 0;
  WORD resetResult = 0;
  std::vector<std::string> traces;
};
// The transport callbacks carry no context argument, so they find the running test's double
// through this pointer. SetUp sets it and TearDown clears it.
Double* g_double = nullptr;

// Plays the transport for one block: it copies out each write entry and marks it fully
// transferred, remembers the read entry, records the request, then applies the scripted answer to
// the block. The port handle and the last argument are ignored, so tests may pass made-up handles.
WORD WINAPI DoublePRB(ZYTRANS_HANDLE, PRB* prb, DWORD) {
  Request req;
  req.entries = prb->EntryCount;
  PRB_ENTRY* readEntry = nullptr;
  for (int i = 0; i < prb->EntryCount; ++i) {
    PRB_ENTRY* e = PrbEntry(prb, i);
    if (e->Type == PRBT_CMD_WRITE) {
      BYTE* data = e->Data;  // a packed field: read it, never bind to it
      req.writes.emplace_back(data, data + e->Length);
      e->Transferred = e->Length;
    } else {
      readEntry = e;
      req.readLength = e->Length;
    }
  }
  g_double->requests.push_back(req);
  // The answer gets the local req, not the element just stored: a script may issue another command
  // from inside, and that grows the vector and can move its elements.
  Answer a = g_double->answer ? g_double->answer(req) : Answer{{0x06, 0x06}};
  // A time-out leaves Done unset and reports no bytes read. The loop above has already marked the
  // first write as complete, so a nonzero shortWrite has to overwrite that count to stage a write
  // that stopped part way.
  if (a.result == ZYTRANS_ERR_TIMEOUT) {
    prb->CurrentEntry = static_cast<WORD>(a.timeoutEntry);
    if (a.shortWrite) PrbEntry(prb, 0)->Transferred = a.shortWrite;
    if (readEntry) readEntry->Transferred = 0;
    return a.result;
  }
  if (readEntry) {
    // Copies no more than the entry has room for. With a 14-byte reply and an entry of 8, 8 bytes
    // are copied and Transferred is 8; with overreport it claims 14 while the memory still holds
    // 8, which tests that the core limits the count itself.
    DWORD n = a.reply.size() < readEntry->Length ? static_cast<DWORD>(a.reply.size()) : readEntry->Length;
    if (n) memcpy(readEntry->Data, a.reply.data(), n);
    readEntry->Transferred = a.overreport ? static_cast<DWORD>(a.reply.size()) : n;
  }
  if (a.result == 0 && a.done) prb->Done = 1;
  return a.result;
}

WORD WINAPI DoubleReset(ZYTRANS_HANDLE) {
  ++g_double->resets;
  return g_double->resetResult;
}

void DoubleTrace(DWORD, const char* text) {
  // The guard lets a trace arrive while no test has a double installed.
  if (g_double) g_double->traces.emplace_back(text);
}

// The two builds share the same doubles and differ in the fax flag alone, so a difference in
// behaviour between them comes from the core.
const oc::Build kFaxBuild = {true, &DoublePRB, &DoubleReset, &DoubleTrace};
const oc::Build kScanBuild = {false, &DoublePRB, &DoubleReset, &DoubleTrace};

// A fixed reply of n bytes: the response word, the fields, the checksum.
Bytes Fixed(WORD word, Bytes fields, size_t n) {
  // Cuts or pads the fields to n, then the last byte is overwritten by the checksum. Seven fields
  // with n = 12 leave bytes 7 to 10 zero and put the checksum in byte 11, so a field given for the
  // last position would be lost.
  fields.resize(n, 0);
  if (n) fields[n - 1] = static_cast<BYTE>(-oc::OrbexChecksum(fields.data(), static_cast<DWORD>(n - 1)));
  // The response word goes out low byte first, so 0x8606 is sent as 06 86. It lies outside the
  // checksum, which starts at the fields.
  Bytes r = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8)};
  r.insert(r.end(), fields.begin(), fields.end());
  return r;
}

// Sense data of the fixed format.
Bytes Sense(BYTE key, BYTE asc, BYTE ascq, DWORD info = 0) {
  // Sixteen bytes: the key in byte 2, the information field big-endian in bytes 3 to 6, the
  // additional codes in 12 and 13. Byte 7 says that 8 more bytes follow it, 8 to 15, and Fixed
  // turns byte 15 into the checksum.
  Bytes s(16, 0);
  s[0] = 0xF0;
  s[2] = key;
  oc::PutBe32(s.data() + 3, info);
  s[7] = 8;
  s[12] = asc;
  s[13] = ascq;
  return Fixed(0x0606, s, 16);
}

// A list reply of records (L = records + 2) with its checksum.
Bytes List(WORD word, const Bytes& records, BYTE status = 0, int announce = -1) {
  Bytes body = {status, 0, 0, 0};
  // L counts what follows the 4-byte header: the records and two trailer bytes. Eight 4-byte
  // records give L = 34 and a body of 38. A non-negative announce replaces L without changing the
  // bytes sent, which makes a reply whose announcement is untrue.
  WORD l = announce >= 0 ? static_cast<WORD>(announce) : static_cast<WORD>(records.size() + 2);
  oc::PutBe16(body.data() + 2, l);
  body.insert(body.end(), records.begin(), records.end());
  body.push_back(0);
  body.push_back(0);
  // Computed last, over the header and records with the final byte left out, so that the whole
  // body sums to zero. An altered L is covered too, and a test of it does not fail on the checksum
  // instead.
  body.back() = static_cast<BYTE>(-oc::OrbexChecksum(body.data(), static_cast<DWORD>(body.size() - 1)));
  Bytes r = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8)};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

// Gives each test its own double and session, since the framework builds a new fixture object per
// test. A test starts as the fax build and may change over with UseScan at any point; the requests
// and traces collected so far stay until the test clears them.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_double = &dbl;
    UseFax();
  }
  void TearDown() override {
    // The build is taken out first, while the double is still there for anything the core might
    // call.
    oc::SetBuild(nullptr);
    g_double = nullptr;
  }
  void UseFax() {
    oc::SetBuild(&kFaxBuild);
    handle = &session;
  }
  void UseScan() {
    oc::SetBuild(&kScanBuild);
    // In the scanner build the handle is the port itself and the double never follows it, so any
    // non-null number will do.
    handle = reinterpret_cast<ORBEX_HANDLE>(0x5C);
  }
  // Answers every command with `reply`, and sense requests with `sense`.
  void Answering(Bytes reply, Bytes sense = Sense(0, 0, 0)) {
    // Captured by value, because the function lives on in dbl after the parameters are gone. The
    // opcode of the first write decides between the two replies, so one script serves both a
    // refused command and the sense request that follows it.
    dbl.answer = [reply, sense](const Request& r) {
      return Answer{!r.writes.empty() && r.writes[0][0] == OCMD_GET_ERROR_INFO ? sense : reply};
    };
  }
  // Matches a part of any trace since the last clear, so a line left by an earlier step of the
  // same test also counts.
  bool Traced(const std::string& part) const {
    for (const std::string& t : dbl.traces)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  Double dbl;
  OrbexSession session{reinterpret_cast<ZYTRANS_HANDLE>(0x77), 0, 0, {}, {}, {}};
  ORBEX_HANDLE handle = nullptr;
};

// ---- Command forms ----

TEST_F(CoreTest, BuildersSendTheirBytes) {
  BYTE record[226];
  // Record byte i holds i + 1, so a shift by one place shows up. The record starts at offset 10 of
  // the command: byte 225 of it lands at 235 with the value 226.
  for (int i = 0; i < 226; ++i) record[i] = static_cast<BYTE>(i + 1);
  struct Case {
    const char* what;
    std::function<WORD(ORBEX_HANDLE)> call;
    std::vector<std::pair<size_t, BYTE>> bytes;  // offset, value within the joined writes
    size_t length;
  };
  // Each command starts with a 10-byte block whose bytes 7 and 8 hold the length of the parameter
  // list that follows. In the memory partition 0x20000 is laid out big-endian from byte 12, so the
  // 2 falls on byte 13. The list then sums to 5 + 2 = 7 and the checksum in byte 19 is -7, that is
  // 0xF9.
  const Case cases[] = {
      {"memory partition: the 20 bytes of the form",
       [](ORBEX_HANDLE h) { return OrbexSetMemoryPartition(h, 5, 0x20000); },
       {{0, 0xCF}, {1, 0x60}, {7, 0}, {8, 10}, {10, 5}, {12, 0}, {13, 2}, {14, 0}, {19, 0xF9}},
       20},
      {"write without list: ten bytes",
       [](ORBEX_HANDLE h) { return OrbexDeletePage(h, 0x1234, 0x0506); },
       {{0, 0xE1}, {1, 0x60}, {3, 0x12}, {4, 0x34}, {5, 0x05}, {6, 0x06}, {8, 0}},
       10},
      {"send form 1: trailing arguments at 236",
       [&](ORBEX_HANDLE h) { return OrbexSendFromHost(h, 1, record, 0xABCD, 0x11, 0x22); },
       {{0, 0xC7},
        {1, 0xA0},
        {2, 1},
        {8, 236},
        {10, 1},
        {235, 226},
        {236, 0xAB},
        {237, 0xCD},
        {238, 0x11},
        {239, 0x22}},
       246},
      {"send form 0: trailing arguments at 235",
       [&](ORBEX_HANDLE h) { return OrbexSendFromHost(h, 0, record, 0xABCD, 0x11, 0x22); },
       {{2, 0}, {234, 225}, {235, 0xAB}, {236, 0xCD}, {237, 0x11}, {238, 0x22}, {239, 0}},
       246},
      {"poll form 1",
       [&](ORBEX_HANDLE h) { return OrbexPoll(h, 1, record, 0x31, 0x01020304, 0x32); },
       {{0, 0xCA}, {2, 1}, {8, 238}, {236, 0x31}, {237, 1}, {240, 4}, {241, 0x32}},
       248},
      {"page attributes with a page",
       [](ORBEX_HANDLE h) { return OrbexDesignatePageAttr(h, 0xA0, 0x1000, 0x2008, 0x4001, 7, 2200, 3); },
       {{0, 0xC3},
        {1, 0xA0},
        {2, 1},
        {3, 0},
        {4, 3},
        {8, 14},
        {10, 0x10},
        {12, 0x20},
        {13, 0x08},
        {14, 0x40},
        {15, 0x01},
        {17, 7},
        {18, 0x08},
        {19, 0x98}},
       24},
      {"dial designation: host-order number sent big-endian",
       [&](ORBEX_HANDLE h) {
         BYTE dial[131] = {9};
         // The caller's record holds the number in host order at an odd offset, hence the memcpy.
         // The builder must turn it into 01 02 at bytes 11 and 12. The other bytes keep their
         // places, shifted by the 10 of the block: dial[130] is expected at 140.
         WORD n = 0x0102;
         memcpy(dial + 1, &n, 2);
         dial[3] = '5';
         dial[130] = 'z';
         return OrbexDesignateDial(h, dial);
       },
       {{0, 0xCB}, {8, 134}, {10, 9}, {11, 1}, {12, 2}, {13, '5'}, {140, 'z'}},
       144},
      {"print from host with d",
       [](ORBEX_HANDLE h) { return OrbexPrintFromHost(h, 1, 0x0203, 4, 5); },
       {{0, 0xCD}, {1, 0x40}, {2, 2}, {10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}},
       20},
      {"upload page",
       [](ORBEX_HANDLE h) { return OrbexUploadPage(h, 0x60, 0x0102, 0x0304, 5, 0x06070809, 0x0A, 0x0B); },
       {{0, 0xC2}, {1, 0x60}, {2, 0x0B}, {6, 0x0A}, {10, 1}, {11, 2}, {12, 3}, {13, 4}, {14, 5}, {15, 6}, {18, 9}},
       24},
      {"upload attributes with a page",
       [](ORBEX_HANDLE h) { return OrbexSpecifyUploadAttr(h, 0x60, 1, 2, 3, 4, 9, 5); },
       {{0, 0xC4}, {2, 1}, {4, 5}, {8, 12}, {11, 1}, {13, 2}, {15, 3}, {17, 4}},
       22},
      {"write data",
       [](ORBEX_HANDLE h) { return OrbexWriteData(h, 0x1234); },
       {{0, 0xE4}, {1, 0x80}, {8, 16}, {10, 1}, {19, 0x12}, {20, 0x34}},
       26},
      {"read data stops at the text's end",
       [](ORBEX_HANDLE h) { return OrbexReadData(h, "ab", 50); },
       {{0, 0xE5}, {8, 112}, {10, 1}, {11, 'a'}, {12, 'b'}, {13, 0}},
       122},
      {"switch to set 1",
       [](ORBEX_HANDLE h) { return OrbexSwitchCmdSet(h, 1); },
       {{0, 0xEE}, {1, 0}, {8, 20}, {10, 0}, {11, 1}},
       30},
      {"stop",
       [](ORBEX_HANDLE h) { return OrbexStop(h, 0xA0, 3, 0x0102); },
       {{0, 0xEF}, {1, 0xA0}, {3, 1}, {4, 2}, {5, 3}},
       10},
      {"scanner unit",
       [](ORBEX_HANDLE h) { return OrbexSetScannerUnit(h, 2, 3, 4, 0x0506); },
       {{0, 0xDD}, {1, 0x20}, {10, 2}, {11, 3}, {12, 4}, {13, 5}, {14, 6}},
       20},
      {"document type",
       [](ORBEX_HANDLE h) { return OrbexDesignateDocType(h, 0x0102, 1, 7); },
       {{0, 0xE2}, {3, 1}, {4, 2}, {5, 1}, {6, 7}},
       10},
      {"detailed scan", [](ORBEX_HANDLE h) { return OrbexDetailedScan(h, 4); }, {{0, 0xDB}, {1, 0x20}, {2, 4}}, 10},
      {"queue start", [](ORBEX_HANDLE h) { return OrbexQueueStart(h, 9); }, {{0, 0xFC}, {3, 9}, {6, 6}}, 10},
      {"receive mode", [](ORBEX_HANDLE h) { return OrbexChangeReceiveMode(h, 2); }, {{0, 0xE3}, {1, 0xA0}, {3, 2}}, 10},
      {"hang-up", [](ORBEX_HANDLE h) { return OrbexHangup(h); }, {{0, 0xCC}, {1, 0xA0}}, 10},
      {"delete file", [](ORBEX_HANDLE h) { return OrbexDeleteFile(h, 0x0304); }, {{0, 0xE0}, {3, 3}, {4, 4}}, 10},
  };
  // Two bytes suffice, since a command that reads no data gets back nothing but the response word.
  Answering({0x06, 0x06});
  for (const Case& c : cases) {
    dbl.requests.clear();
    EXPECT_EQ(c.call(handle), 0) << c.what;
    ASSERT_EQ(dbl.requests.size(), 1u) << c.what;
    const Request& r = dbl.requests[0];
    Bytes all = r.Joined();
    EXPECT_EQ(r.writes.size(), 1u) << c.what << ": block and list in one write";
    EXPECT_EQ(all.size(), c.length) << c.what;
    EXPECT_EQ(r.readLength, 2u) << c.what;
    for (auto [at, v] : c.bytes)
      if (at < all.size()) {
        EXPECT_EQ(all[at], v) << c.what << " byte " << at;
      }
    // A bare 10-byte block has no list and thus no checksum. For the others the list must sum to
    // zero including its last byte, and the length field must equal the rest: 246 bytes in all
    // give 236.
    if (all.size() > 10) {
      EXPECT_EQ(oc::OrbexChecksum(all.data() + 10, static_cast<DWORD>(all.size() - 10)), 0) << c.what;
      EXPECT_EQ(oc::GetBe16(all.data() + 7), all.size() - 10) << c.what;
    }
  }
}

TEST_F(CoreTest, DataCommandsTravelAsTransferLists) {
  Answering({0x06, 0x06});
  const BYTE five[5] = {1, 2, 3, 4, 5}, four[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::function<WORD(ORBEX_HANDLE)> call;
    std::vector<size_t> entryLengths;
    BYTE opcode;
    WORD lengthField;
  };
  // The trailer makes the transfer even. System data of 5 or 4 bytes both travel as 6, queue data
  // of 5 as 5 + 3 = 8 and of 4 as 4 + 2 = 6. The length field covers data and trailer together;
  // image data gets no trailer, so its field is the plain 4.
  const Case cases[] = {
      {"system data of 5: one padding byte then the checksum",
       [&](ORBEX_HANDLE h) { return OrbexTransferSystemData(h, five, 5, 1); },
       {10, 6},
       0xE6,
       6},
      {"system data of 4: a zero byte then the checksum",
       [&](ORBEX_HANDLE h) { return OrbexTransferSystemData(h, four, 4, 0); },
       {10, 6},
       0xE6,
       6},
      {"queue set, odd: three trailer bytes",
       [&](ORBEX_HANDLE h) { return OrbexQueueSet(h, 2, five, 5); },
       {10, 5, 3},
       0xFC,
       8},
      {"queue set, even: two trailer bytes",
       [&](ORBEX_HANDLE h) { return OrbexQueueSet(h, 2, four, 4); },
       {10, 4, 2},
       0xFC,
       6},
      {"image data: block and data, no checksum",
       [&](ORBEX_HANDLE h) { return OrbexTransferImageData(h, 0xA0, 8, four, 4, 7); },
       {10, 4},
       0xC5,
       4},
  };
  for (const Case& c : cases) {
    dbl.requests.clear();
    EXPECT_EQ(c.call(handle), 0) << c.what;
    ASSERT_EQ(dbl.requests.size(), 1u);
    const Request& r = dbl.requests[0];
    // This one has to stop the test: the loop below indexes writes by the expected count and would
    // run past a shorter list.
    ASSERT_EQ(r.writes.size(), c.entryLengths.size()) << c.what;
    for (size_t i = 0; i < c.entryLengths.size(); ++i) EXPECT_EQ(r.writes[i].size(), c.entryLengths[i]) << c.what;
    EXPECT_EQ(r.writes[0][0], c.opcode) << c.what;
    EXPECT_EQ(oc::GetBe16(r.writes[0].data() + 7), c.lengthField) << c.what;
  }
  // The system data's checksum covers the data; the image data is as given.
  dbl.requests.clear();
  OrbexTransferSystemData(handle, five, 5, 1);
  // Refers into the recorded request, so it must not be used after the next clear of dbl.requests.
  const Bytes& sys = dbl.requests[0].writes[1];
  EXPECT_EQ(oc::OrbexChecksum(sys.data(), 6), 0);
  // The last argument, 1, arrives in byte 6 as 0x10. Bytes 3 and 4 carry the caller's own length
  // of 5, while the length field checked above counts the 6 bytes sent.
  EXPECT_EQ(dbl.requests[0].writes[0][6], 0x10);
  EXPECT_EQ(oc::GetBe16(dbl.requests[0].writes[0].data() + 3), 5);
  dbl.requests.clear();
  OrbexTransferImageData(handle, 0xA0, 8, four, 4, 7);
  EXPECT_EQ(dbl.requests[0].writes[1], Bytes(four, four + 4));
  EXPECT_EQ(dbl.requests[0].writes[0][2], 1);
  EXPECT_EQ(dbl.requests[0].writes[0][4], 7);
  EXPECT_EQ(dbl.requests[0].writes[0][6], 8);
}

TEST_F(CoreTest, ScanningWindowKeepsTheCallersBytes) {
  Answering({0x06, 0x06});
  BYTE window[56];
  // The marker 0xEE stands in bytes 0 to 9 and 55, the places the builder has to fill with the
  // command block and the checksum. A marker left in the sent bytes would show that the builder
  // skipped one.
  memset(window, 0xEE, sizeof window);
  for (int i = 10; i < 55; ++i) window[i] = static_cast<BYTE>(i);
  ASSERT_EQ(OrbexSetScanningWindow(handle, window), 0);
  Bytes sent = dbl.requests.at(0).Joined();
  ASSERT_EQ(sent.size(), 56u);
  EXPECT_EQ(sent[0], 0xDE);
  EXPECT_EQ(sent[1], 0x20);
  EXPECT_EQ(sent[2], 0);
  // 46 is the 45 bytes of the caller, 10 to 54, and the checksum in byte 55.
  EXPECT_EQ(oc::GetBe16(sent.data() + 7), 46);
  for (int i = 10; i < 55; ++i) EXPECT_EQ(sent[i], i) << "window byte " << i;
  EXPECT_EQ(oc::OrbexChecksum(sent.data() + 10, 46), 0);
}

TEST_F(CoreTest, ReadCommandsAskForTheirReplyAndHandOutItsFields) {
  // Scanner status: 12 bytes, fields at 0, 1, 2-3, 4, 5-6.
  Answering(Fixed(0x0606, {2, 0x05, 0x01, 0x02, 2, 0x00, 0x03}, 12));
  BYTE state = 0, feeder = 0, unit = 0;
  WORD pages = 0, sheets = 0;
  ASSERT_EQ(OrbexGetScannerStatus(handle, &state, &feeder, &pages, &unit, &sheets), 0);
  // A read command names the reply length in its block, here 12 in byte 8. The read itself asks
  // for 14, because the response word comes before those 12 bytes.
  EXPECT_EQ(dbl.requests[0].Joined(), (Bytes{0xF3, 0x20, 0, 0, 0, 0, 0, 0, 12, 0}));
  EXPECT_EQ(dbl.requests[0].readLength, 14u);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(feeder, 5);
  EXPECT_EQ(pages, 0x0102);
  EXPECT_EQ(unit, 2);
  EXPECT_EQ(sheets, 3);

  // Memory condition: total and free, 32 bits each.
  dbl.requests.clear();
  Answering(Fixed(0x0606, {0, 2, 0, 0, 0, 1, 0, 0, 4}, 20));
  // Both start at 0 and must come out of the big-endian bytes: 00 02 00 00 is 0x20000 and 00 01 00
  // 00 is 0x10000, with the 4 after them as the single byte.
  DWORD total = 0, free = 0;
  BYTE c = 0;
  ASSERT_EQ(OrbexInquireMemoryCondition(handle, 0x60, 5, &total, &free, &c, 0x0102, 3), 0);
  EXPECT_EQ(dbl.requests[0].Joined(), (Bytes{0xFD, 0x60, 3, 5, 1, 2, 0, 0, 20, 0}));
  EXPECT_EQ(total, 0x20000u);
  EXPECT_EQ(free, 0x10000u);
  EXPECT_EQ(c, 4);

  // Printer status: at most eight values, whatever the count.
  Bytes fields(25, 0);
  // The values are big-endian words from field 2 on, so 3 + 2 * i is the low byte of value i:
  // value 0 ends at byte 3, value 7 at byte 17.
  for (int i = 0; i < 8; ++i) fields[3 + 2 * i] = static_cast<BYTE>(i + 1);
  Answering(Fixed(0x0606, fields, 26));
  WORD values[12] = {};
  // Room for 12 is offered although the reply carries 8, so the last four entries must stay as
  // they were.
  ASSERT_EQ(OrbexGetPrinterStatus(handle, nullptr, nullptr, values, 12, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], i + 1);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(values[i], 0);

  // Long forms are asked for only when their fields are.
  dbl.requests.clear();
  Answering(Fixed(0x0606, {}, 10));
  BYTE a = 0;
  // One wanted field of the short form leaves byte 2 at 0 and asks for 10 bytes. Passing a pointer
  // for f in the second call sets byte 2 to 1 and asks for 16.
  ASSERT_EQ(OrbexGetFileInfo(handle, 7, &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dbl.requests[0].writes[0][2], 0);
  EXPECT_EQ(dbl.requests[0].writes[0][8], 10);
  Answering(Fixed(0x0606, {}, 16));
  // Starts at 9 so that the 0 from the all-zero reply proves the field was written.
  WORD f = 9;
  ASSERT_EQ(OrbexGetFileInfo(handle, 7, &a, nullptr, nullptr, nullptr, nullptr, &f, nullptr), 0);
  EXPECT_EQ(dbl.requests[1].writes[0][2], 1);
  EXPECT_EQ(dbl.requests[1].writes[0][8], 16);
  EXPECT_EQ(f, 0);
}

// ---- Reply judging ----

TEST_F(CoreTest, ResponseWordsAreJudged) {
  struct Case {
    WORD word;
    WORD result;
    BYTE attention;
    const char* why;
  };
  // The attention flag is the top bit of the word's second byte, and judging ignores that bit:
  // 0x86 without it is 0x06, so 0x8606 is accepted with attention 1. In the same way 0x9494 counts
  // as the busy word 0x1414. Words that are neither accepted nor busy go on to a sense request,
  // here key 5 with 0x2600, which gives 3.
  const Case cases[] = {
      {0x0606, 0, 0, "accepted"},
      {0x8606, 0, 1, "accepted, attention in the second byte"},
      {0x1414, 47, 0, "busy"},
      {0x9494, 47, 1, "busy with attention"},
      {0x1515, 3, 0, "refused: the sense decides (key 5, 0x2600)"},
      {0x3a3a, 3, 0, "unknown word: the sense decides"},
  };
  for (const Case& c : cases) {
    for (bool fax : {true, false}) {
      fax ? UseFax() : UseScan();
      Answering(Fixed(c.word, {}, 20), Sense(5, 0x26, 0));
      // Starts at 9, neither of the two legal results, so that a flag that was never written is
      // noticed.
      BYTE att = 9;
      BYTE cdb[10];
      oc::OrbexBuildCdb(cdb, 10, OCMD_GET_FAX_INFO, 0x21);
      oc::PutBe16(cdb + 7, 20);
      BYTE reply[20];
      DWORD read = 0;
      // Goes to ExecCmd directly, below the exported commands, because the attention flag is one
      // of its own out-arguments.
      WORD r = oc::ExecCmd(handle, RUVO_EXEC_READ, cdb, 10, nullptr, reply, 20, &read, &att);
      EXPECT_EQ(r, c.result) << c.why << (fax ? " (fax)" : " (scanner)");
      EXPECT_EQ(att, c.attention) << c.why;
      if (fax) {
        // After a diagnosis the last answer is the sense request's.
        EXPECT_EQ(session.LastResponse, c.result == 3 ? 0x0606 : c.word) << c.why << ": kept in the session";
      }
    }
  }
  // The scanner build says why it diagnoses, twice.
  UseScan();
  // The traces of the loop above hold the same line and would spoil the count.
  dbl.traces.clear();
  Answering(Fixed(0x1515, {}, 6), Sense(5, 0x26, 0));
  WORD id;
  EXPECT_EQ(OrbexGetActivityId(handle, &id), 3);
  int ng = 0;
  for (const std::string& t : dbl.traces) ng += t == "---------- > Command Response <<< NG ! >>>\n";
  EXPECT_EQ(ng, 2);
}

TEST_F(CoreTest, ShortAndCorruptRepliesFail) {
  struct Case {
    Bytes reply;
    WORD result;
    const char* why;
  };
  Bytes good = Fixed(0x0606, {0, 7}, 6);
  Bytes corrupt = good;
  corrupt.back() ^= 0x5A;
  // The order of the tests in the core shows here. A reply cut by one byte has lost its checksum
  // as well, yet it is reported as 10, short, and not as 9; the checksum is judged once the full
  // length has come.
  const Case cases[] = {
      {{}, 8, "no reply at all: no response word"},
      {{0x06}, 8, "one byte: no response word"},
      {Bytes(good.begin(), good.end() - 1), 10, "one byte short"},
      {corrupt, 9, "full length, wrong checksum"},
      {good, 0, "the full reply"},
  };
  for (const Case& c : cases) {
    Answering(c.reply);
    // 0xFFFF marks the argument as untouched. The good reply carries 00 07, so success must give
    // 7.
    WORD id = 0xFFFF;
    EXPECT_EQ(OrbexGetActivityId(handle, &id), c.result) << c.why;
    EXPECT_EQ(id, c.result ? 0xFFFF : 7) << c.why << ": out-argument only on success";
  }
}

TEST_F(CoreTest, ARequestLayerFailureIsNeverJudgedByAStaleWord) {
  // The session's last word is good, then the transport fails: 8, and the
  // last response stays that of the last answer.
  Answering({0x06, 0x06});
  ASSERT_EQ(OrbexHangup(handle), 0);
  // The buffer still receives an accepting 06 06 while the transport reports a failure, so a core
  // that judged the word first would wrongly succeed. The transport failure becomes RUVO_ERR 5 in
  // the trace and 8 for the caller.
  dbl.answer = [](const Request&) { return Answer{{0x06, 0x06}, ZYTRANS_ERR_BAD_COMMAND}; };
  EXPECT_EQ(OrbexHangup(handle), 8);
  EXPECT_EQ(session.LastResponse, 0x0606);
  EXPECT_TRUE(Traced("ExecCmd() failed with RUVO_ERR 5.\n"));
  // A block that the transport did not mark done is a failure too.
  dbl.answer = [](const Request&) { return Answer{{0x06, 0x06}, 0, -1, 0, false}; };
  EXPECT_EQ(OrbexHangup(handle), 8);
}

// ---- Sense diagnosis ----

TEST(SenseTable, EveryRowMapsAsListed) {
  // One expectation of the sense table: lun is the unit byte of the command, and a joins the two
  // additional codes, so 0x3B05 is passed on as 0x3B and 0x05.
  struct Row {
    BYTE key;
    BYTE lun;
    WORD a;
    WORD result;
  };
  // The same sense can mean different things per unit: key 3 with 0x3A00 gives 28 on 0x20 and
  // 0xA0, 31 on 0x40 and 43 on 0x60. 43 is the general failure, as for keys 1, 6, 12 and 15, while
  // an unlisted code under key 5 gives 37, as 0x9999 shows.
  const Row rows[] = {
      {0, 0x20, 0x2600, 0},   {2, 0x20, 0x0000, 23},  {2, 0x20, 0x0403, 22},  {2, 0x40, 0x0000, 26},
      {2, 0x40, 0x0401, 24},  {2, 0x40, 0x0403, 25},  {2, 0x60, 0x5302, 27},  {2, 0xA0, 0x0403, 43},
      {3, 0x20, 0x0000, 30},  {3, 0x20, 0x3A00, 28},  {3, 0x20, 0x3B05, 48},  {3, 0x40, 0x0000, 35},
      {3, 0x40, 0x3600, 32},  {3, 0x40, 0x3A00, 31},  {3, 0x40, 0x3A80, 33},  {3, 0x40, 0x3B05, 29},
      {3, 0x40, 0x3B80, 34},  {3, 0xA0, 0x0000, 35},  {3, 0xA0, 0x3A00, 28},  {3, 0xA0, 0x3B05, 48},
      {3, 0x60, 0x3A00, 43},  {4, 0x80, 0x1234, 36},  {5, 0x00, 0x1A00, 7},   {5, 0x20, 0x2000, 37},
      {5, 0x40, 0x2400, 7},   {5, 0x60, 0x2500, 7},   {5, 0x80, 0x2600, 3},   {5, 0xA0, 0x2680, 7},
      {5, 0x20, 0x2690, 9},   {5, 0x20, 0x2C00, 7},   {5, 0xA0, 0x2C80, 50},  {5, 0xA0, 0x2C81, 49},
      {5, 0x20, 0x9999, 37},  {7, 0x40, 0x8000, 38},  {7, 0x60, 0x8000, 38},  {7, 0x20, 0x8000, 43},
      {11, 0x20, 0x0000, 46}, {11, 0x40, 0x1400, 40}, {11, 0xA0, 0x1400, 40}, {11, 0x60, 0x1400, 41},
      {11, 0x80, 0x1400, 42}, {11, 0x20, 0x1400, 43}, {11, 0x20, 0x1480, 44}, {11, 0x60, 0x2100, 4},
      {11, 0x60, 0x2180, 45}, {11, 0x60, 0x3333, 43}, {1, 0x20, 0x0000, 43},  {6, 0x20, 0x0000, 43},
      {12, 0x20, 0x0000, 43}, {15, 0x20, 0x0000, 43},
  };
  for (const Row& r : rows)
    EXPECT_EQ(oc::DiagnoseSense(0xF3, r.lun, r.key, r.a >> 8, r.a & 0xFF), r.result)
        << "key " << int(r.key) << " lun " << std::hex << int(r.lun) << " a " << r.a;
  // The switch command's medium errors are the printer's.
  EXPECT_EQ(oc::DiagnoseSense(OCMD_SWITCH_CMD_SET, 0x00, 3, 0x3B, 0x05), 29);
  EXPECT_EQ(oc::DiagnoseSense(OCMD_SWITCH_CMD_SET, 0x00, 5, 0x26, 0x00), 3);
  // With the same unit 0 and the same sense another command gets the general 43, so the printer's
  // reading is bound to the switch command and not to unit 0.
  EXPECT_EQ(oc::DiagnoseSense(OCMD_GET_SCANNER_STATUS, 0x00, 3, 0x3B, 0x05), 43);
}

TEST_F(CoreTest, RefusalsAreDiagnosedOnTheirUnit) {
  // The information field 0x01020304 must be traced in decimal as 16909060, which also shows that
  // it was read big-endian.
  Answering(Fixed(0x1515, {}, 12), Sense(2, 0x04, 0x03, 0x01020304));
  EXPECT_EQ(OrbexGetScannerStatus(handle, nullptr, nullptr, nullptr, nullptr, nullptr), 22);
  ASSERT_EQ(dbl.requests.size(), 2u);
  // The sense request goes to the unit of the refused command: 0x20 is taken over into byte 1. The
  // 16 in byte 8 is the length of the sense reply.
  EXPECT_EQ(dbl.requests[1].Joined(), (Bytes{0xFF, 0x20, 0, 0, 0, 0, 0, 0, 16, 0}));
  EXPECT_TRUE(Traced("Orbex failed: Resp 1515 CDB: f3 20 00 00 00 00 00 00 0c 00 .\n"));
  EXPECT_TRUE(Traced("Error parameter: 16909060\n"));
  EXPECT_TRUE(Traced("  Key 2 ASC+ASCQ 0403.\n"));
  // Kept per unit in the fax build.
  EXPECT_EQ(session.SenseKey[1], 2);
  EXPECT_EQ(session.Asc[1], 0x04);
  EXPECT_EQ(session.Ascq[1], 0x03);
  EXPECT_EQ(session.SenseKey[2], 0);
}

TEST_F(CoreTest, ADiagnosisThatFindsNothingFails) {
  struct Case {
    std::function<Answer(const Request&)> answer;
    const char* why;
  };
  // The refusal is sent with a full 16-byte body and a good checksum, so the response word alone
  // tells the core that these bytes are not sense data.
  auto refuseAll = [](const Request&) { return Answer{Fixed(0x1515, {}, 16)}; };
  auto senseBusy = [](const Request& r) {
    return Answer{r.writes[0][0] == OCMD_GET_ERROR_INFO ? Fixed(0x1414, {}, 16) : Fixed(0x1515, {}, 6)};
  };
  auto keyZero = [](const Request& r) {
    return Answer{r.writes[0][0] == OCMD_GET_ERROR_INFO ? Sense(0, 0, 0) : Fixed(0x1515, {}, 6)};
  };
  // Dropping one byte leaves 17 of the 18 expected. The first command answers with the unknown
  // word 0x3a3a here, so the way into the diagnosis by an unknown word is covered too.
  auto senseShort = [](const Request& r) {
    Bytes s = Sense(5, 0x26, 0);
    s.pop_back();
    return Answer{r.writes[0][0] == OCMD_GET_ERROR_INFO ? s : Fixed(0x3a3a, {}, 6)};
  };
  const Case cases[] = {
      {refuseAll, "the sense request refused in turn: its bytes are not sense"},
      {senseBusy, "the sense request busy"},
      {keyZero, "sense key 0: refused, yet nothing to report"},
      {senseShort, "a short sense reply"},
  };
  // Run under both builds: the fax build has a session to keep sense in and the scanner build has
  // none, yet the results must agree.
  for (bool fax : {true, false}) {
    for (const Case& c : cases) {
      fax ? UseFax() : UseScan();
      dbl.requests.clear();
      dbl.answer = c.answer;
      WORD id = 0;
      // A refused command must never come out as success, even when its sense reads key 0, which
      // the table alone maps to 0.
      EXPECT_EQ(OrbexGetActivityId(handle, &id), 43) << c.why;
      EXPECT_EQ(dbl.requests.size(), 2u) << c.why << ": one sense request, no second diagnosis";
    }
  }
  // A refused sense request itself is not diagnosed.
  dbl.requests.clear();
  dbl.answer = refuseAll;
  // A refused sense request leaves the caller's key at 9 and returns 43 after a single request;
  // diagnosing it would mean asking for sense about the sense request.
  BYTE key = 9;
  EXPECT_EQ(OrbexGetErrorInfo(handle, 0x20, &key, nullptr, nullptr), 43);
  EXPECT_EQ(dbl.requests.size(), 1u);
  EXPECT_EQ(key, 9);
  EXPECT_TRUE(Traced("Diagnose (OCMD_GET_ERROR_INFO) not supported.\n"));
}

TEST_F(CoreTest, TheDiagnosisGuardBelongsToTheSession) {
  // While session A's refusal is diagnosed, a refusal on session B (another
  // port) is diagnosed in full, not passed.
  OrbexSession other{reinterpret_cast<ZYTRANS_HANDLE>(0x88), 0, 0, {}, {}, {}};
  WORD inner = 0xFFFF;
  bool nested = false;
  dbl.answer = [&](const Request& r) {
    if (r.writes[0][0] == OCMD_GET_ERROR_INFO) {
      if (!nested) {
        // Set before the inner call. The inner command is refused as well and sends its own sense
        // request through this same script, which must then answer instead of starting a third
        // command.
        nested = true;
        inner = OrbexHangup(&other);
      }
      return Answer{Sense(5, 0x2C, 0x80)};
    }
    return Answer{Fixed(0x1515, {}, 2)};
  };
  // Hang-up goes to unit 0xA0, where key 5 with 0x2C80 gives 50. If the guard were shared by all
  // sessions, the inner refusal would be passed over and inner would not be 50; its sense must
  // also be in slot 5 of the other session.
  EXPECT_EQ(OrbexHangup(&session), 50);
  EXPECT_EQ(inner, 50);
  EXPECT_EQ(other.SenseKey[5], 5);
}

TEST_F(CoreTest, LastErrorAndResponseAreKeptPerSession) {
  // The first refusal is on unit 0x20 and the second on 0x40. Slot 1 must still hold 0x3A after
  // slot 2 has received 0x36, so a new error on one unit does not wipe that of another.
  Answering(Fixed(0x1515, {}, 12), Sense(3, 0x3A, 0x00));
  OrbexGetScannerStatus(handle, nullptr, nullptr, nullptr, nullptr, nullptr);
  Answering(Fixed(0x1515, {}, 26), Sense(3, 0x36, 0x00));
  EXPECT_EQ(OrbexGetPrinterStatus(handle, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            32);
  EXPECT_EQ(session.SenseKey[1], 3);
  EXPECT_EQ(session.Asc[1], 0x3A);
  EXPECT_EQ(session.Asc[2], 0x36);
  EXPECT_EQ(session.LastResponse, 0x0606) << "the sense request's word is the last answered";
}

// ---- Request layer ----

TEST_F(CoreTest, ExecuteRequestsBecomePortRequestBlocks) {
  Answering(Fixed(0x0606, {}, 16));
  // A write of 24 bytes: one write entry and a read of 2.
  BYTE w[24] = {0xC3, 0xA0};
  ASSERT_EQ(oc::ExecCmd(handle, 0, w, 24, nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(dbl.requests[0].entries, 2);
  EXPECT_EQ(dbl.requests[0].writes[0].size(), 24u);
  EXPECT_EQ(dbl.requests[0].readLength, 2u);
  // A read of 16: write 10, read 18, 16 bytes copied.
  BYTE cdb[10] = {0xFF, 0x20, 0, 0, 0, 0, 0, 0, 16, 0};
  BYTE reply[16];
  DWORD read = 0;
  ASSERT_EQ(oc::ExecCmd(handle, RUVO_EXEC_READ, cdb, 10, nullptr, reply, 16, &read, nullptr), 0);
  EXPECT_EQ(dbl.requests[1].writes[0].size(), 10u);
  EXPECT_EQ(dbl.requests[1].readLength, 18u);
  EXPECT_EQ(read, 16u);
}

TEST_F(CoreTest, RequestLayerEdgeCases) {
  struct Case {
    const char* why;
    WORD flags;
    int cmdElements;   // 0: one buffer of 10
    int dataElements;  // 0: one buffer
    DWORD dataLength;  // buffer length, or each element's
    Answer answer;
    BYTE status;
    int resets;
    int requests;
  };
  // The status values are those of the request layer, not ORBERR codes. One more entry is needed
  // for the reply: 5 command elements make 6 entries and fit, 6 would make 7 and are refused
  // before the transport is called. Refusals of this kind cause no reset; failures after the
  // transport was called do.
  const Case cases[] = {
      {"a 1-byte reply: 5 and a reset", 0, 0, 0, 0, {{0x06}}, 5, 1, 1},
      {"a 6-element command list: no room for the reply entry", RUVO_EXEC_CMD_LIST, 6, 0, 0, {{0x06, 0x06}}, 24, 0, 0},
      {"a 5-element command list fits", RUVO_EXEC_CMD_LIST, 5, 0, 0, {{0x06, 0x06}}, 0, 0, 1},
      {"a transport claiming more than the read entry holds: taken at its length",
       RUVO_EXEC_READ | RUVO_EXEC_DATA_LIST,
       0,
       2,
       3,
       {Fixed(0x0606, {}, 12), 0, -1, 0, true, true},
       0,
       0,
       1},
      {"a read without data: 16", RUVO_EXEC_READ, 0, -1, 4, {{0x06, 0x06}}, 16, 0, 0},
      {"a transport failure: 5 and a reset", 0, 0, 0, 0, {{0x06, 0x06}, ZYTRANS_ERR_BAD_COMMAND}, 5, 1, 1},
      {"a write time-out: 26", 0, 0, 0, 0, {{}, ZYTRANS_ERR_TIMEOUT, 1, 4}, 26, 1, 1},
      {"a read time-out: 25", RUVO_EXEC_READ, 0, 0, 4, {{}, ZYTRANS_ERR_TIMEOUT, 1}, 25, 1, 1},
  };
  for (const Case& c : cases) {
    dbl.requests.clear();
    dbl.resets = 0;
    Answer a = c.answer;
    dbl.answer = [a](const Request&) { return a; };
    BYTE cmd[10] = {0xF3, 0x20, 0, 0, 0, 0, 0, 0, 4, 0};
    OrbexTransferElement cmdList[6];
    // Each element points at the same 10 bytes, as this test looks at the number of entries and
    // not at their content.
    for (auto& e : cmdList) e = {cmd, 10, 0};
    BYTE data[16];
    // The two elements lie 8 bytes apart in data. In the list case each takes 3 bytes, so the
    // reply has to be scattered over 6 bytes with a gap between them.
    OrbexTransferElement dataList[2] = {{data, c.dataLength, 0}, {data + 8, c.dataLength, 0}};
    ARB_EXECUTE x;
    ASSERT_EQ(oc::RuvoInitialize(&x.Header, sizeof x, RUVO_CMD_EXECUTE, 0), 0);
    x.Header.Flags = c.flags;
    x.Command = c.cmdElements ? static_cast<void*>(cmdList) : cmd;
    x.CommandLength = c.cmdElements ? c.cmdElements : 10;
    // Three choices by dataElements: above 0 the element list, 0 the plain buffer, and -1 a null
    // pointer for the read without data.
    x.Data = c.dataElements > 0 ? static_cast<void*>(dataList) : c.dataElements == 0 ? data : nullptr;
    x.DataLength = c.dataElements > 0 ? c.dataElements : c.dataLength;
    // Static, because the callback lambda captures nothing and can still reach it. It outlives
    // each turn of the loop, so it is set back to 0 below.
    static int calls;
    calls = 0;
    x.Header.Callback = [](ARB*) { ++calls; };
    BYTE want = c.status;
    WORD r = oc::RuvoExecuteARB(reinterpret_cast<ZYTRANS_HANDLE>(1), &x.Header, 0);
    // An execute request returns the same value that it stores in Status, unlike the other
    // requests tested further down, which return 0 and report through Status alone.
    EXPECT_EQ(r, want) << c.why;
    EXPECT_EQ(x.Header.Status, want) << c.why << ": the reset does not replace the failure";
    EXPECT_EQ(x.Header.Completion, want ? RUVO_COMPLETED_ERROR : RUVO_COMPLETED_OK) << c.why;
    EXPECT_EQ(calls, 1) << c.why << ": completed once";
    EXPECT_EQ(dbl.resets, c.resets) << c.why;
    EXPECT_EQ(static_cast<int>(dbl.requests.size()), c.requests) << c.why;
  }
  // The traces were collected over the whole loop. The 6 bytes in the read time-out are the 4 of
  // data asked for plus the response word.
  EXPECT_TRUE(Traced("Trans [0] of 2 wrote 4 of 10 bytes before Timing-out. TransTimeout = 0\n"));
  EXPECT_TRUE(Traced("Trans [1] of 2 read 0 of 6 bytes before Timing-out. TransTimeout = 0\n"));
  EXPECT_TRUE(Traced("Response underflow.  Read 1 of 2 bytes.\n"));
  EXPECT_TRUE(Traced("Reset!\n"));
}

TEST_F(CoreTest, AResetThatWorksKeepsTheFailure) {
  // The reset answers 0; the command still fails with 8, never 0.
  dbl.resetResult = 0;
  // One byte is less than a response word, which makes the request layer reset the device. The
  // reset's own 0 must not replace the failure that led to it.
  dbl.answer = [](const Request&) { return Answer{{0x06}}; };
  EXPECT_EQ(OrbexHangup(handle), 8);
  EXPECT_EQ(dbl.resets, 1);
}

TEST_F(CoreTest, OtherRequestsAndTheUnitTest) {
  struct Case {
    BYTE command;
    BYTE unit;
    BYTE status;
    const char* why;
  };
  const Case cases[] = {
      {RUVO_CMD_RESET_DEVICE, 0, 0, "reset"},
      {RUVO_CMD_ABORT, 0, 19, "abort"},
      {RUVO_CMD_SET_PHYSICAL, 0, 12, "set physical"},
      {RUVO_CMD_TERMINATE_DEVICE, 0, 18, "terminate has no handler"},
      {0x42, 0, 18, "unknown"},
      {RUVO_CMD_RESET_DEVICE, 1, 1, "unit 1: refused without the port"},
  };
  for (const Case& c : cases) {
    dbl.resets = 0;
    ARB_PHYSICAL arb;
    oc::RuvoInitialize(&arb.Header, sizeof arb, c.command, c.unit);
    // These requests return 0 even when refused, so a caller has to look at Status. The port is
    // null throughout, which works because the double's reset does not use it.
    EXPECT_EQ(oc::RuvoExecuteARB(nullptr, &arb.Header, 0), 0) << c.why;
    EXPECT_EQ(arb.Header.Status, c.status) << c.why;
    // Reset on unit 0 is the one case here that may reach the transport; unit 1 is turned down
    // before that.
    EXPECT_EQ(dbl.resets, c.command == RUVO_CMD_RESET_DEVICE && c.unit == 0 ? 1 : 0) << c.why;
  }
  // With no request block there is no Status to write, so the error comes back as the return
  // value.
  EXPECT_EQ(oc::RuvoExecuteARB(nullptr, nullptr, 0), 14);
  EXPECT_EQ(oc::RuvoTerminate(nullptr, 0), 18);
  // The scanner build keeps no unit.
  UseScan();
  ARB arb;
  // Unit 1 is asked for but the scanner build stores 0. The reset that was refused for unit 1 in
  // the fax build therefore goes through with Status 0.
  oc::RuvoInitialize(&arb, sizeof arb, RUVO_CMD_RESET_DEVICE, 1);
  EXPECT_EQ(arb.Unit, 0);
  EXPECT_EQ(arb.Size, 32);
  oc::RuvoExecuteARB(nullptr, &arb, 0);
  EXPECT_EQ(arb.Status, 0);
  EXPECT_TRUE(Traced("RuvoExecuteARB RUVO_CMD_RESET_DEVICE.\n"));
  EXPECT_TRUE(Traced("RuvoExecuteARB EXIT.\n"));
}

TEST_F(CoreTest, PhysicalInterfaceProperties) {
  struct Case {
    const char* name;
    WORD size;
    WORD status;
    const char* value;
  };
  // Names are matched without regard to case. A value needs room for its terminator: RUVO takes 5
  // bytes, so size 5 succeeds and size 4 gives 11. The 34-character name gets the same 10 as any
  // unknown property.
  const Case cases[] = {
      {"vendor", 64, 0, "Vorel Information Systems, Inc."},
      {"PRODUCT", 5, 0, "RUVO"},
      {"Product", 4, 11, nullptr},
      {"Bus", 64, 10, nullptr},
      {"0123456789012345678901234567890123", 64, 10, nullptr},
  };
  for (const Case& c : cases) {
    // The prefilled text shows that a failed query writes nothing, not even a shortened value.
    char value[64] = "unchanged";
    EXPECT_EQ(oc::RuvoQueryPhysicalInterface(nullptr, 0, c.name, value, c.size), c.status) << c.name;
    EXPECT_STREQ(value, c.value ? c.value : "unchanged") << c.name;
  }
  // The nines show what InterfaceInfo writes: BusType must be 0 afterwards even though the call
  // fails with 8.
  OrbexInterface info{9, 9, 9, 9};
  EXPECT_EQ(oc::InterfaceInfo(nullptr, &info), 8);
  EXPECT_EQ(info.BusType, 0u);
  EXPECT_TRUE(Traced("CmdQueryPhysical (Bus) not supported.\n"));
}

// ---- Argument checks and lengths ----

TEST_F(CoreTest, BadArgumentsSendNothing) {
  // Far smaller than the lengths claimed below, so each check has to come before the data is read
  // or copied.
  BYTE buf[16];
  WORD w;
  BYTE b;
  struct Case {
    const char* what;
    std::function<WORD(ORBEX_HANDLE)> call;
  };
  // The upper limits are the first sizes whose total no longer fits a 16-bit length. An image
  // request of 65532 needs 4 more for its header, which makes 65536; a queue set of 65533 is odd
  // and gets 3 trailer bytes, again 65536; 16383 ids take 16383 * 4 + 6 = 65538. Text lengths run
  // from 1 to 100, so 0 and 101 are tried.
  const Case cases[] = {
      {"odd image data", [&](ORBEX_HANDLE h) { return OrbexTransferImageData(h, 0xA0, 0, buf, 3, 0); }},
      {"empty image data", [&](ORBEX_HANDLE h) { return OrbexTransferImageData(h, 0xA0, 0, buf, 0, 0); }},
      {"missing image data", [&](ORBEX_HANDLE h) { return OrbexTransferImageData(h, 0xA0, 0, nullptr, 2, 0); }},
      {"set 2", [&](ORBEX_HANDLE h) { return OrbexSwitchCmdSet(h, 2); }},
      {"text length 0", [&](ORBEX_HANDLE h) { return OrbexReadData(h, "x", 0); }},
      {"text length 101", [&](ORBEX_HANDLE h) { return OrbexReadData(h, "x", 101); }},
      {"missing text", [&](ORBEX_HANDLE h) { return OrbexReadData(h, nullptr, 5); }},
      {"image request without buffer",
       [&](ORBEX_HANDLE h) { return OrbexRequestImageData(h, 0x20, nullptr, 8, &b, &w, 0); }},
      {"image request of 0", [&](ORBEX_HANDLE h) { return OrbexRequestImageData(h, 0x20, buf, 0, &b, &w, 0); }},
      {"image request past 65,535",
       [&](ORBEX_HANDLE h) { return OrbexRequestImageData(h, 0x20, buf, 65532, &b, &w, 0); }},
      {"queue get without buffer", [&](ORBEX_HANDLE h) { return OrbexQueueGet(h, 1, nullptr, 8, &w, &w, &b, &b); }},
      {"queue get past 65,535", [&](ORBEX_HANDLE h) { return OrbexQueueGet(h, 1, buf, 65526, &w, &w, &b, &b); }},
      {"queue set without data", [&](ORBEX_HANDLE h) { return OrbexQueueSet(h, 1, nullptr, 4); }},
      {"queue set past 65,535", [&](ORBEX_HANDLE h) { return OrbexQueueSet(h, 1, buf, 65533); }},
      {"system data without data", [&](ORBEX_HANDLE h) { return OrbexTransferSystemData(h, nullptr, 4, 0); }},
      {"system data past 65,535", [&](ORBEX_HANDLE h) { return OrbexTransferSystemData(h, buf, 65534, 0); }},
      {"system request without buffer", [&](ORBEX_HANDLE h) { return OrbexRequestSystemData(h, nullptr, 4, &w, &b); }},
      {"system request past 65,535", [&](ORBEX_HANDLE h) { return OrbexRequestSystemData(h, buf, 65530, &w, &b); }},
      {"fax info ex without buffer", [&](ORBEX_HANDLE h) { return OrbexGetFaxInfoEx(h, nullptr); }},
      {"window without buffer", [&](ORBEX_HANDLE h) { return OrbexSetScanningWindow(h, nullptr); }},
      {"send without record", [&](ORBEX_HANDLE h) { return OrbexSendFromHost(h, 1, nullptr, 0, 0, 0); }},
      {"activity records past 65,535", [&](ORBEX_HANDLE h) { return OrbexGetActivityInfo(h, 1, buf, 158, &w, &b); }},
      {"id list past 65,535", [&](ORBEX_HANDLE h) { return OrbexGetActivityIdList(h, &w, 16383, &w, &b); }},
      {"file ids past 65,535", [&](ORBEX_HANDLE h) { return OrbexGetFileId(h, 0, 0, &w, 16383, &w, &b); }},
      {"id list without ids", [&](ORBEX_HANDLE h) { return OrbexGetActivityIdList(h, nullptr, 4, &w, &b); }},
  };
  for (const Case& c : cases) {
    dbl.requests.clear();
    EXPECT_EQ(c.call(handle), 3) << c.what;
    EXPECT_TRUE(dbl.requests.empty()) << c.what;
  }
  // Fax build: a null session sends nothing either.
  EXPECT_EQ(OrbexHangup(nullptr), 2);
  // The null session is told apart from bad arguments: it gives 2, not 3, and is noticed before a
  // request is built.
  EXPECT_TRUE(dbl.requests.empty());
}

TEST_F(CoreTest, ListRepliesAreCheckedAgainstWhatCame) {
  // Eight ids asked: allocation 38.
  struct Case {
    int announce;  // L; -1: the records' own
    int records;   // records sent
    int cut;       // bytes cut off the reply's end
    WORD result;
    WORD got;
    const char* why;
  };
  // For eight ids the room is 4 + 8 * 4 + 2 = 38. L = 34 fills it exactly and (34 - 2) / 4 gives 8
  // ids. L = 35 would need 39 and gives 11, while L = 34 with one byte cut off gives 10. For L
  // below 2 the subtraction must not wrap round.
  const Case cases[] = {
      {-1, 8, 0, 0, 8, "L = 34: eight ids"},
      {-1, 7, 0, 0, 7, "L = 30: seven"},
      {0, 0, 0, 0, 0, "L = 0"},
      {1, 0, 0, 0, 0, "L = 1: no underflow into a huge count"},
      {2, 0, 0, 0, 0, "L = 2"},
      {35, 8, 0, 11, 99, "L beyond the allocation"},
      {-1, 8, 1, 10, 99, "L beyond the bytes received"},
  };
  for (const Case& c : cases) {
    Bytes recs;
    // Each record is 4 bytes and starts with a big-endian id, so the ids run 1, 2, 3 and the last
    // one equals the count.
    for (int i = 0; i < c.records; ++i) recs.insert(recs.end(), {0, static_cast<BYTE>(i + 1), 0, 0});
    Bytes reply = List(0x0606, recs, 0x42, c.announce);
    if (c.announce >= 0 && c.announce < 2) {
      // A header of L below 2 with a checksum over 4 + L.
      reply = {0x06, 0x06, 0x42, 0, 0, static_cast<BYTE>(c.announce)};
      Bytes body(reply.begin() + 2, reply.end());
      if (c.announce == 1) body.push_back(0);
      BYTE sum = oc::OrbexChecksum(body.data(), static_cast<DWORD>(body.size()));
      // With L = 1 the one byte after the header is the checksum: 0x42 + 1 = 0x43 gives 0xBD. With
      // L = 0 nothing follows the header, so the balance goes into its unused second byte: 0x42
      // gives 0xBE. Either way 4 + L bytes sum to zero and the test is about L alone.
      if (c.announce == 1)
        body.back() = static_cast<BYTE>(-static_cast<BYTE>(sum));
      else
        body[1] = static_cast<BYTE>(-sum);
      reply = {0x06, 0x06};
      reply.insert(reply.end(), body.begin(), body.end());
    }
    reply.resize(reply.size() - c.cut);
    dbl.requests.clear();
    Answering(reply);
    WORD ids[8] = {};
    // 99 stays in place when the call fails, which is what the two failing cases expect.
    WORD got = 99;
    BYTE status = 0;
    EXPECT_EQ(OrbexGetActivityIdList(handle, ids, 8, &got, &status), c.result) << c.why;
    EXPECT_EQ(got, c.got) << c.why;
    EXPECT_EQ(dbl.requests.at(0).readLength, 2u + 38) << c.why;
    // The count must be nonzero here, since got - 1 is used as an index.
    if (c.result == 0 && c.got) {
      EXPECT_EQ(ids[c.got - 1], c.got) << c.why;
      EXPECT_EQ(status, 0x42) << c.why;
    }
  }
}

TEST_F(CoreTest, DataRepliesAreCheckedAgainstWhatCame) {
  // Takes the announced length separately from the data, so the two can disagree. These replies
  // carry no checksum, which leaves the length checks as the sole protection against bytes that
  // never came.
  auto header = [](BYTE status, WORD l, Bytes data) {
    Bytes r = {0x06, 0x06, status, 0, static_cast<BYTE>(l >> 8), static_cast<BYTE>(l)};
    r.insert(r.end(), data.begin(), data.end());
    return r;
  };
  struct Case {
    Bytes reply;
    WORD result;
    const char* why;
  };
  // Nine bytes announced for a buffer of 8 give 11 although just 8 came, so the buffer's size is
  // judged before the received count. Four announced with three received give 10.
  const Case cases[] = {
      {header(0x20, 4, {1, 2, 3, 4}), 0, "four bytes and the last-byte flag"},
      {header(0x20, 4, {1, 2, 3}), 10, "announced four, three came: stale bytes never pass"},
      {header(0x20, 9, {1, 2, 3, 4, 5, 6, 7, 8}), 11, "more than the buffer"},
      {{0x06, 0x06, 0x20, 0}, 10, "a short header"},
  };
  for (const Case& c : cases) {
    Answering(c.reply);
    BYTE buf[8];
    memset(buf, 0xEE, sizeof buf);
    BYTE status = 0;
    WORD length = 0xFFFF;
    EXPECT_EQ(OrbexRequestImageData(handle, 0x20, buf, 8, &status, &length, 0), c.result) << c.why;
    if (c.result == 0) {
      EXPECT_EQ(status, 0x20);
      EXPECT_EQ(length, 4);
      EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
    } else {
      EXPECT_EQ(length, 0xFFFF) << c.why;
    }
  }
  // Memory condition: the nine bytes read must have come.
  Answering(Fixed(0x0606, {0, 2, 0, 0, 0, 1, 0, 0, 4}, 20));
  DWORD total = 0;
  EXPECT_EQ(OrbexInquireMemoryCondition(handle, 0x60, 5, &total, nullptr, nullptr, 0, 0), 0);
  Answering(Bytes{0x06, 0x06, 0, 2, 0, 0, 0, 1, 0, 0});
  // The cut reply ends after field byte 7, one short of the ninth. The total itself has arrived,
  // but the call fails as a whole and leaves the 7 standing, even though the caller did not ask
  // for the ninth byte.
  total = 7;
  EXPECT_EQ(OrbexInquireMemoryCondition(handle, 0x60, 5, &total, nullptr, nullptr, 0, 0), 10);
  EXPECT_EQ(total, 7u);
  // Queue get: the header's own checksum, then the length against what came.
  Bytes q = {0x06, 0x06, 0, 0, 0, 2, 0, 0, 0x12, 0x34, 0x07, 0};
  // The checksum closes the 10-byte header: 2 + 0x12 + 0x34 + 7 = 0x4F, so byte 11 becomes 0xB1.
  // The two data bytes are appended afterwards and lie outside it.
  q[11] = static_cast<BYTE>(-oc::OrbexChecksum(q.data() + 2, 9));
  q.insert(q.end(), {9, 9});
  Answering(q);
  BYTE buf[4];
  WORD length = 0, value = 0;
  // att starts at 5 so that the 0 from a reply without attention is seen to be written.
  BYTE status = 0, att = 5;
  EXPECT_EQ(OrbexQueueGet(handle, 1, buf, 4, &length, &value, &status, &att), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(value, 0x1234);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(att, 0);
  // One flipped bit in the header's checksum is enough for 9; the data and lengths are unchanged.
  q[11] ^= 1;
  Answering(q);
  EXPECT_EQ(OrbexQueueGet(handle, 1, buf, 4, &length, &value, &status, &att), 9);
}

// ---- Result map ----

TEST(ResultCodes, MapTextsAndNames) {
  // Indexed by ORBERR code, 0 to 60. Code 47, which the busy response word produces, maps to 20,
  // MFDERR_BUSY; code 22 maps to 29. A code without a meaning of its own falls to 9, as those from
  // 52 on do.
  const WORD expected[61] = {0, 2,  4, 5,  6,  8,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9, 9, 9, 9,  9, 9,
                             9, 29, 9, 28, 29, 35, 9,  30, 32, 9,  30, 31, 33, 46, 33, 9, 8, 3, 10, 3, 3,
                             3, 3,  3, 9,  10, 20, 32, 49, 50, 51, 9,  9,  9,  9,  9,  9, 9, 9, 9};
  for (WORD c = 0; c <= 60; ++c) EXPECT_EQ(OrbErrToMfdErr(c, nullptr), expected[c]) << "ORBERR " << c;
  EXPECT_STREQ(oc::OrbErrText(22), "  Scanner door open\n");
  EXPECT_STREQ(oc::OrbErrText(49), "  Line has already been released\n");
  // These codes have no text, and the lookup says so with a null pointer that callers must test.
  // Code 51 is among them although the map above gives it a result of its own.
  for (WORD c : {0, 12, 21, 51, 60}) EXPECT_EQ(oc::OrbErrText(c), nullptr) << c;
  for (WORD c = 1; c <= 11; ++c) EXPECT_NE(oc::OrbErrText(c), nullptr) << c;
  for (WORD c = 22; c <= 50; ++c) EXPECT_NE(oc::OrbErrText(c), nullptr) << c;
  struct Name {
    WORD code;
    const char* name;
  };
  // A code without a name is written as a number, such as MFDERR 47. That includes 50, which the
  // map can return.
  const Name names[] = {{0, "MFD_OK"},
                        {9, "MFDERR_DEVICE_ERROR"},
                        {20, "MFDERR_BUSY"},
                        {46, "MFDERR_OUTPUT_TRAY_FULL"},
                        {47, "MFDERR 47"},
                        {50, "MFDERR 50"},
                        {51, "MFDERR_COLORFAX_FAIL_REMOTE"},
                        {52, "MFDERR 52"}};
  for (const Name& n : names) {
    char buf[MFDERR_NAME_SIZE];
    MfdErrName(n.code, buf, sizeof buf);
    EXPECT_STREQ(buf, n.name);
  }
  // Room for 4 gives three characters and the terminator, so a short buffer cuts the name but
  // still ends it.
  char tiny[4];
  MfdErrName(9, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "MFD");
}

TEST_F(CoreTest, DeviceObjectTraces) {
  EXPECT_EQ(OrbErrToMfdErr(22, "OrbexDetailedScan"), MFDERR_DOOR_OPEN_OR_NO_CART);
  EXPECT_TRUE(Traced("----------> OrbexDetailedScan failed!, error = 22.\n"));
  EXPECT_TRUE(Traced("  Scanner door open\n"));
  // Code 15 has no text, so the trace falls back to the number.
  OrbErrTrace(15);
  EXPECT_TRUE(Traced("  ORBERR 15\n"));
  // Cleared so that the empty list at the end proves that a result of 0 traces nothing, not even
  // the function's name.
  dbl.traces.clear();
  EXPECT_EQ(OrbErrToMfdErr(0, "OrbexStop"), 0);
  EXPECT_TRUE(dbl.traces.empty());
}

}  // namespace
