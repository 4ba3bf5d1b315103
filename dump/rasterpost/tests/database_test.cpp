// What the dump module asks the model database and how it completes the
// print-mode records, with the database double answering chosen ids (the
// rest from prnmodela): the query forms, the completed offsets and their
// defaults, the table file name, the command list, the special queries, and
// printer data read for local printers, connections and shares.
#include <cstdlib>
#include <fstream>

#include "context.h"
#include "dump_fixture.h"

namespace {

using dumptest::DumpTest;

// Runs whole documents against scripted database answers and checks what the dump module makes of
// them. The tests share the fixture's settings, document record and double: a test changes these,
// starts a document, looks into the returned context or the query log, and ends the document.
// Scripted answers stay in force until they are replaced or the double is reset, so the order of
// the scripting calls matters within a test. An answer of 2 then 0 delivers its bytes, while a
// first result of 1 is used to take an answer away.
class DumpDatabase : public DumpTest {
 protected:
  void SetUp() override {
    DumpTest::SetUp();
    // A fatal failure in the base's SetUp returns only from that function, so it has to be asked
    // for here before the double is loaded.
    if (HasFatalFailure()) return;
    UseDouble();
  }
  // The size handed over is in bytes, so odd sizes and texts without a terminator can be stored. A
  // failed ASSERT leaves only this helper; the calling test runs on.
  void SetData(HANDLE printer, const char16_t* name, const std::vector<uint8_t>& bytes, DWORD type = REG_SZ) {
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(name)), type,
                              const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  // The document's command list as the output module sends it at a page start.
  std::string CommandText(DumpContext* c) {
    std::string s;
    // A text node's length counts one byte more than its text. The bar closes each text, so a node
    // with an empty text shows as "|" and a missing node as nothing.
    for (const PageCommandBlock* n = c->commandList; n; n = n->next)
      if (n->kind == kCommandText) s += std::string(reinterpret_cast<const char*>(n->data), n->length - 1) + "|";
    return s;
  }
};

// Checks the two shapes of query over a whole document. A driver query passes all settings and no
// text count; a root query passes one setting, used as a selector, and a text count of 1, except
// for id 9, which has a count of 0.
TEST_F(DumpDatabase, QueryForms) {
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(endDoc_(c));
  bool sawDrv = false, sawRoot = false, sawRoot9 = false;
  // The log is read after the document has ended, so setting values are taken from the double's
  // own copy in call.settings and not through the context's pointer.
  for (const RpxDoubleCall& call : *calls_()) {
    const RpxQueryContext& q = call.context;
    EXPECT_EQ(q.printer, printer_);
    EXPECT_EQ(q.carried, 0u);
    EXPECT_EQ(q.texts, nullptr);
    EXPECT_EQ(q.printerName, nullptr);
    if (call.drv) {
      sawDrv = true;
      EXPECT_EQ(q.textCount, 0u) << call.id;
      EXPECT_EQ(q.settingsCount, settings_.size()) << call.id;
    } else if (call.id == 9) {
      sawRoot9 = true;
      EXPECT_EQ(q.textCount, 0u);
      // Fatal, because the next line indexes the first element.
      ASSERT_EQ(call.settings.size(), 1u);
      EXPECT_EQ(call.settings[0], 0u);  // setting 0 of the settings copy
    } else {
      sawRoot = true;
      // The count is 1 although the texts pointer is null, as expected of every query above.
      EXPECT_EQ(q.textCount, 1u) << call.id;
      ASSERT_EQ(call.settings.size(), 1u) << call.id;
      // The root selector: 216 for offset 156, 217 for the calibration value.
      if (call.id == 8)
        EXPECT_TRUE(call.settings[0] == 216u || call.settings[0] == 217u) << call.settings[0];
      else
        EXPECT_EQ(call.settings[0], 0u) << call.id;
    }
  }
  // The loop would also pass on an empty log, so each of the three kinds must have turned up at
  // least once.
  EXPECT_TRUE(sawDrv && sawRoot && sawRoot9);
}

// Each case changes a few settings, starts a document and reads one 16-bit word of the first
// record by its byte offset. Settings 11 to 15 are checked at both ends of their run: setting 11
// lands at 56 and setting 15 at 64, which is 56 + 4 * 2. Offset 126 holds the page length of 100
// only with setting 52 at 5, and 0 otherwise.
TEST_F(DumpDatabase, CompletedOffsets) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> settings;
    size_t offset;
    uint16_t expected;
  } cases[] = {
      {"settings 11 to 15", {{11, 7}, {12, 8}, {13, 9}, {14, 10}, {15, 11}}, 56, 7},
      {"setting 15 at 64", {{15, 11}}, 64, 11},
      {"setting 16 = 1", {{16, 1}}, 54, 2},
      {"setting 16 = 2", {{16, 2}}, 54, 3},
      {"setting 16 = 9", {{16, 9}}, 54, 5},
      {"setting 17 = 2, keyed", {{17, 2}}, 52, 18},
      {"setting 17 = 0, default", {{17, 0}}, 52, 10},
      {"setting 17 = 7, default", {{17, 7}}, 52, 14},
      {"setting 18 = 3 forces 48", {{18, 3}}, 48, 2},
      {"setting 18 = 1, keyed 50", {{18, 1}}, 50, 3},
      {"setting 52 = 5: form feed", {{52, 5}}, 26, 1},
      {"setting 52 = 5: page length", {{52, 5}}, 126, 100},
      {"page length 0 otherwise", {}, 126, 0},
      {"setting 52 = 4", {{52, 4}}, 108, 1},
      {"setting 70 = 1", {{70, 1}}, 108, 1},
      {"setting 83 = 2", {{83, 2}}, 162, 2},
      {"setting 83 = 3 is not copied", {{83, 3}}, 162, 0},
      {"setting 96 at 96", {{96, 12345}}, 96, 12345},
      {"page width", {}, 124, 200},
      {"word 66", {}, 66, 0},
  };
  const std::vector<uint32_t> defaults = settings_;
  for (const Case& k : cases) {
    // Goes back to the defaults first, so that no case sees the settings of the one before.
    settings_ = defaults;
    for (auto [i, v] : k.settings) settings_[i] = v;
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.what;
    uint16_t got;
    // Reading by offset also reaches words without a field name, and memcpy asks for no alignment.
    memcpy(&got, reinterpret_cast<const uint8_t*>(c->record1) + k.offset, 2);
    EXPECT_EQ(got, k.expected) << k.what;
    EXPECT_TRUE(endDoc_(c));
  }
  // The database's own answers, and an override pair past the settings.
  Answer(true, 4185, 2, 0, U16(7));
  Answer(true, 4170, 2, 0, U16(4));
  // Four 32-bit values make two pairs of index and value: (500, 1), whose index is past the
  // settings, and (52, 5). The first must be passed over without losing the second.
  std::vector<uint8_t> pairs = U32(500);
  for (auto v : {U32(1), U32(52), U32(5)}) pairs.insert(pairs.end(), v.begin(), v.end());
  Answer(true, 4161, 2, 0, pairs);
  // With the defaults back in place, setting 52 can only become 5 through the override pair.
  settings_ = defaults;
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->record1->word88, 7);
  EXPECT_EQ(c->record1->colourMatching, 4);
  EXPECT_EQ(c->record1->formFeedMode, 1);  // setting 52 = 5 from the override
  EXPECT_TRUE(endDoc_(c));
  // Replaces the answer of 7 from above with a refusal; the other scripted answers stay in force.
  Answer(true, 4185, 1, 1, {});
  c = start_(&info_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->record1->word88, 256);  // the default without an answer
  EXPECT_TRUE(endDoc_(c));
}

// Checks the values both records get when no table supplies them. With setting 18 at 1, both
// records get 0, or 3 when setting 82 is 1. With setting 18 at 2 both get 2, whatever setting 82
// is. With setting 18 at 0 only the first record follows setting 82 and the second gets 2.
TEST_F(DumpDatabase, Offset50Defaults) {
  Answer(true, 4158, 1, 1, {});  // no keyed table
  struct Case {
    uint32_t s18, s82, objectMode;
    uint16_t first, second;
  } cases[] = {
      {0, 0, 0, 0, 2}, {0, 1, 0, 3, 2}, {1, 0, 1, 0, 0}, {1, 1, 1, 3, 3}, {2, 0, 1, 2, 2}, {2, 1, 1, 2, 2},
  };
  for (const Case& k : cases) {
    // Every case sets all three inputs, so nothing carries over from the previous one.
    settings_[18] = k.s18;
    settings_[82] = k.s82;
    info_.objectMode = static_cast<uint16_t>(k.objectMode);  // 1: two object kinds when setting 18 is not 0
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.s18 << " " << k.s82;
    // If both pointers named one record, the second comparison below would only read the first
    // record's value again.
    ASSERT_NE(c->record2, c->record1) << k.s18;
    EXPECT_EQ(c->record1->matchMode, k.first) << k.s18 << " " << k.s82;
    EXPECT_EQ(c->record2->matchMode, k.second) << k.s18 << " " << k.s82;
    EXPECT_TRUE(endDoc_(c));
  }
}

// The name field has 16 bytes with the last one kept for the terminator. A 15-character answer
// therefore fits exactly, while a 16-character one is dropped whole, not cut, and the default name
// stands, as it does for an empty answer.
TEST_F(DumpDatabase, TableFileName) {
  struct Case {
    std::u16string answer;
    const char* expected;
  } cases[] = {
      {u"", "qvb_1550.tbl"},
      {u"a", "a"},
      {u"abcdefghijklmno", "abcdefghijklmno"},
      {u"abcdefghijklmnop", "qvb_1550.tbl"},  // 16 characters are ignored
  };
  for (const Case& k : cases) {
    Answer(true, 4162, 2, 0, Wide(k.answer));
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->record1->tableFile), k.expected);
    // The comparison above stops at the first zero; this checks that the field's last byte is
    // itself zero.
    EXPECT_EQ(c->record1->tableFile[15], 0);
    // The folder of the component path, without its last backslash.
    auto folder = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(c->record1->folderBlock));
    // The record holds a global memory handle, whose text may only be read between the lock and
    // the unlock.
    auto* text = static_cast<const char16_t*>(GlobalLock(folder));
    ASSERT_NE(text, nullptr);
    // The expected folder constant ends in a backslash, so one is added to the stored text before
    // comparing.
    EXPECT_EQ(std::u16string(text) + u"\\", std::u16string(dumptest::kDriverDirWin));
    GlobalUnlock(folder);
    EXPECT_TRUE(endDoc_(c));
  }
}

// Walks the result codes of the two queries a document cannot start without, 4126 for the record
// and 4149 for the output module's file name. Each has one code that refuses the document without
// reporting an invalid parameter: 1 for 4126 and 3 for 4149, in either call. The other failing
// codes must set ERROR_INVALID_PARAMETER. A first result of 0 opens the document just as 2 does.
TEST_F(DumpDatabase, SpecialQueries) {
  struct Case {
    uint32_t id;
    int32_t first, second;
    bool opens;
    bool invalidParameter;
  } cases[] = {
      {4126, 0, 0, true, false},  {4126, 2, 0, true, false},  {4126, 1, 0, false, false}, {4126, 3, 0, false, true},
      {4126, -1, 0, false, true}, {4126, 2, 1, false, false}, {4126, 2, 2, false, true},  {4126, 2, 3, false, true},
      {4126, 2, -1, false, true}, {4149, 0, 0, true, false},  {4149, 2, 0, true, false},  {4149, 3, 0, false, false},
      {4149, 1, 0, false, true},  {4149, -1, 0, false, true}, {4149, 2, 3, false, false}, {4149, 2, 1, false, true},
      {4149, 2, -1, false, true},
  };
  // The record and the file name as prnmodela gives them.
  RpxQueryContext q{};
  q.settingsCount = static_cast<uint32_t>(settings_.size());
  // A copy, so that changing setting 6 for this one query leaves the fixture's settings as they
  // are.
  std::vector<uint32_t> temp = settings_;
  temp[6] = 2;
  q.settings = temp.data();
  // Taken from the real database and not from the double, so the query is neither logged nor
  // answered by a script.
  auto drv = reinterpret_cast<RpxAccessFn>(GetProcAddress(database_, "RPX_AccessDrvDataBase"));
  std::vector<uint8_t> record(192);
  uint32_t needed = 192;
  // The record's size of 192 bytes is known here, so the sizing call is skipped.
  ASSERT_EQ(drv(4126, &q, 192, record.data(), &needed), kRpxOk);
  for (const Case& k : cases) {
    Answer(true, k.id, k.first, k.second, k.id == 4126 ? record : Wide(u"qvmopyb.dll"));
    // Clears the code left by an earlier case, which could otherwise pass for this one's.
    SetLastError(0);
    DumpContext* c = start_(&info_);
    EXPECT_EQ(c != nullptr, k.opens) << k.id << " " << k.first << " " << k.second;
    if (k.invalidParameter) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
          << k.id << " " << k.first << " " << k.second;
    } else if (!k.opens) {
      // Only the absence of this code is checked; which other code is set stays open.
      EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
          << k.id << " " << k.first << " " << k.second;
    }
    if (c) {
      EXPECT_TRUE(endDoc_(c));
    }
    // Puts a good answer back for this id. Otherwise the last failing 4126 case would refuse every
    // 4149 case after it, and those would fail or pass for the wrong reason.
    Answer(true, k.id, 2, 0, k.id == 4126 ? record : Wide(u"qvmopyb.dll"));
  }
  // A record of another size than the record's is refused.
  record.pop_back();
  // Both calls succeed and 191 bytes are delivered instead of 192, so the size alone causes the
  // refusal.
  Answer(true, 4126, 2, 0, record);
  SetLastError(0);
  EXPECT_EQ(start_(&info_), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each case names flag bits that must all be set and bits that must all be clear; a 0 in either
// place checks nothing. The second half feeds altered copies of a real record to test the
// smoothing flag alone.
TEST_F(DumpDatabase, FeatureFlags) {
  struct Case {
    const char* what;
    uint32_t s6, s18;
    uint16_t objectMode;
    std::vector<std::pair<std::pair<bool, uint32_t>, std::vector<uint8_t>>> answers;
    uint32_t set, clear;
  } cases[] = {
      {"object kind 1", 1, 1, 0, {}, kFlagKind1Only, kFlagBothKinds | kFlagTwoRecords},
      {"both object kinds", 3, 1, 1, {}, kFlagBothKinds, kFlagKind1Only},
      {"object mode 2", 3, 1, 2, {}, kFlagKind1Only, kFlagBothKinds},
      {"object mode 3", 3, 1, 3, {}, 0, kFlagBothKinds | kFlagKind1Only},
      {"two records", 2, 0, 0, {}, kFlagTwoRecords, kFlagBothKinds},
      {"root 9 = 1", 2, 1, 0, {{{false, 9}, U32(1)}}, kFlagRoot9, 0},
      {"root 9 = 2", 2, 1, 0, {{{false, 9}, U32(2)}}, 0, kFlagRoot9},
      {"root 21 = 0", 2, 1, 0, {{{false, 21}, U32(0)}}, 0, kFlagSlmMid},
      {"root 21 = 1", 2, 1, 0, {{{false, 21}, U32(1)}}, kFlagSlmMid, 0},
      // Calibration is not available yet: the request is dropped.
      {"root 22 = 1", 2, 1, 0, {{{false, 22}, U32(1)}}, 0, kFlagCalibration},
      {"drv 4151 = 1", 2, 1, 0, {}, kFlagTableFile, 0},
      {"drv 4157 absent", 2, 1, 0, {{{true, 4157}, {}}}, kFlagInitOne, 0},
      {"drv 4157 = 155", 2, 1, 0, {}, 0, kFlagInitOne},
      {"smoothing: 300 = 600 / 2", 2, 1, 0, {}, 0, kFlagSmoothing},
  };
  for (const Case& k : cases) {
    // Drops the scripted answers of the previous case. The real database has to be passed again,
    // since a reset also replaces the module that unscripted ids go to.
    reinterpret_cast<RpxDoubleResetFn>(GetProcAddress(double_, "RpxDoubleReset"))(database_);
    // A case without bytes stands for a missing answer and gets the first result 1; the others get
    // 2 and then 0.
    for (const auto& [key, bytes] : k.answers) Answer(key.first, key.second, bytes.empty() ? 1 : 2, 0, bytes);
    settings_[6] = k.s6;
    settings_[18] = k.s18;
    info_.objectMode = k.objectMode;
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.what;
    EXPECT_EQ(c->flags & k.set, k.set) << k.what;
    EXPECT_EQ(c->flags & k.clear, 0u) << k.what;
    // With no scripted answers, id 4157 is answered by the real database, whose value for these
    // settings is 155.
    if (k.s6 == 2 && k.s18 == 1 && k.answers.empty()) {
      EXPECT_EQ(c->outputInitValue, 155);
    }
    EXPECT_TRUE(endDoc_(c));
  }
  // Values 18 to 24 of the record decide smoothing.
  struct Smooth {
    int16_t r18, r20, r22, r24;
    // Smoothing is on when the first value is half of the third in whole numbers and the second
    // equals the fourth. So 301 goes with 603, because 603 / 2 is 301, while 600 against 601 turns
    // it off.
    bool on;
  } smooth[] = {
      {300, 600, 600, 600, true}, {600, 600, 600, 600, false}, {301, 600, 603, 600, true}, {300, 600, 600, 601, false}};
  RpxQueryContext q{};
  std::vector<uint32_t> temp = settings_;
  // The same two settings are given to the fixture below, so the record fetched here belongs to
  // the documents that receive it.
  temp[6] = 2;
  temp[18] = 1;
  q.settingsCount = static_cast<uint32_t>(temp.size());
  q.settings = temp.data();
  auto drv = reinterpret_cast<RpxAccessFn>(GetProcAddress(database_, "RPX_AccessDrvDataBase"));
  PrintModeRecord record;
  uint32_t needed = 192;
  ASSERT_EQ(drv(4126, &q, 192, &record, &needed), kRpxOk);
  settings_[6] = 2;
  settings_[18] = 1;
  for (const Smooth& s : smooth) {
    record.resolution[0] = s.r18, record.resolution[1] = s.r20;
    record.resolution[2] = s.r22, record.resolution[3] = s.r24;
    // The double stores raw bytes, so the record goes in as its 192 bytes, the only size the
    // module accepts.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&record), reinterpret_cast<uint8_t*>(&record) + 192);
    Answer(true, 4126, 2, 0, bytes);
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((c->flags & kFlagSmoothing) != 0, s.on) << s.r18 << " " << s.r22;
    EXPECT_TRUE(endDoc_(c));
  }
}

TEST_F(DumpDatabase, CommandList) {
  // The raw node, then one text node per selector whose value can be read.
  Answer(true, 4181, 2, 0, {0x1B, '(', 'p', 1, 0, 9});
  Answer(false, 49, 2, 0, Wide(u"P="));
  SetData(printer_, u"QvmUI_CustomPhotoDetect", Wide(u"one"));
  SetData(printer_, u"QvmUI_CustomPausePage", Wide(u"three"));
  // Three selectors of 32 bits each. Values are set for the first and the third only, so the
  // second must be skipped without ending the list.
  std::vector<uint8_t> selectors = U32(1);
  for (auto v : {U32(2), U32(3)}) selectors.insert(selectors.end(), v.begin(), v.end());
  Answer(false, 48, 2, 0, selectors);
  DumpContext* c = start_(&info_);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->commandList, nullptr);
  EXPECT_EQ(c->commandList->kind, kCommandRaw);
  EXPECT_EQ(c->commandList->length, 6u);
  EXPECT_EQ(CommandText(c), "P=one|P=three|");  // selector 2 has no value
  EXPECT_EQ(c->rootSelector, 0u);
  ASSERT_TRUE(page_(c, 7));
  ASSERT_TRUE(endPage_(c));
  EXPECT_TRUE(endDoc_(c));
  std::string stream(sink_.bytes.begin(), sink_.bytes.end());
  // The texts go out without a separator or terminator and directly before the page id frame.
  EXPECT_NE(stream.find("P=oneP=three\x1B(q"), std::string::npos);
  // The scripted raw bytes form a frame with the letter p, which must come out once and ahead of
  // the page's own frames.
  EXPECT_EQ(dumptest::Letters(sink_.bytes), "pqSE");

  // Less than one 32-bit selector, so nothing can be read from it. The raw node is still there,
  // but CommandText passes over it.
  Answer(false, 48, 2, 0, {1, 0, 0});  // 3 bytes: no text nodes
  c = start_(&info_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CommandText(c), "");
  EXPECT_TRUE(endDoc_(c));
}

// Follows a stored value into the text of its command node. The odd case stores 'a', 0, 'b': the
// half character at the end is dropped, two zero bytes are added, and "a" remains.
TEST_F(DumpDatabase, PrinterDataValues) {
  Answer(false, 48, 2, 0, U32(1));
  // Takes away the text that is put in front of the value, so a node holds the value alone.
  Answer(false, 49, 1, 1, {});
  const std::u16string big(512 * 1024, u'x');  // 1 MiB of UTF-16
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // empty with set = false: no value
    bool set;
    DWORD type;
    std::string expected;  // "-" for no node
  } cases[] = {
      {"missing", {}, false, REG_SZ, "-"},
      {"empty", {}, true, REG_SZ, ""},
      {"text", Wide(u"abc"), true, REG_SZ, "abc"},
      {"no terminating zero", Wide(u"abc", false), true, REG_BINARY, "abc"},
      {"odd size", {'a', 0, 'b'}, true, REG_BINARY, "a"},
      {"1 MiB", Wide(big), true, REG_SZ, std::string(big.size(), 'x')},
  };
  for (const Case& k : cases) {
    const char16_t* value = u"QvmUI_CustomPhotoDetect";
    // Removes the previous case's value. The result is not looked at, since there may be nothing
    // to delete.
    DeletePrinterDataW(printer_, const_cast<LPWSTR>(reinterpret_cast<const WCHAR*>(value)));
    if (k.set) SetData(printer_, value, k.bytes, k.type);
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.what;
    std::string text = CommandText(c);
    // A missing value gives no node and so an empty string, while an empty value gives a node that
    // shows as a lone "|".
    EXPECT_EQ(text, k.expected == "-" ? "" : k.expected + "|") << k.what;
    EXPECT_TRUE(endDoc_(c));
  }
}

// The field holds six characters and the word at offset 162 follows it directly. Lengths on both
// sides of six show that shorter texts are filled up with zeros and longer ones are cut.
TEST_F(DumpDatabase, SlmMidTextIsBounded) {
  // Root id 21 with the value 1 switches the field on; FeatureFlags checks the flag it sets.
  Answer(false, 21, 2, 0, U32(1));
  settings_[83] = 1;  // offset 162 beside the field
  struct Case {
    size_t length;
  } cases[] = {{0}, {5}, {6}, {7}, {100}};
  for (const Case& k : cases) {
    std::u16string text;
    for (size_t i = 0; i < k.length; ++i) text.push_back(static_cast<char16_t>(u'A' + i % 26));
    SetData(printer_, u"QvmSLM_MID", Wide(text));
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.length;
    char expected[6] = {};
    for (size_t i = 0; i < std::min<size_t>(k.length, 6); ++i) expected[i] = static_cast<char>('A' + i % 26);
    // Compares all six bytes, because a full field has no terminator. Length 5 leaves one zero at
    // the end, and length 7 gives the letters A to F.
    EXPECT_EQ(memcmp(c->record1->slmMid, expected, 6), 0) << k.length;
    // Would change if the text were written past its field.
    EXPECT_EQ(c->record1->word162, 1) << k.length;
    EXPECT_TRUE(endDoc_(c));
  }
}

// Another machine (the network settings name this root itself, so that its
// registry holds the printer's values): a connection's values come from that
// machine's registry.
TEST_F(DumpDatabase, PrinterDataOfOtherMachines) {
  tltest::WriteRootFile(".tessaline/network.ini", "[Machines]\nSERVER = " + tltest::Root() + "\n");
  Answer(false, 48, 2, 0, U32(1));
  Answer(false, 49, 1, 1, {});
  HANDLE remote = spooltest::AddPrinterW2(u"Remote Q");
  ASSERT_NE(remote, nullptr) << GetLastError();
  SetData(remote, u"QvmUI_CustomPhotoDetect", Wide(u"remote"));
  HANDLE connection = nullptr;
  std::u16string name = u"\\\\SERVER\\Remote Q";
  // The connection is opened by its UNC name, which gives the printer a server name and so sends
  // the read to the registry path.
  ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &connection, nullptr)) << GetLastError();
  struct Case {
    const char* what;
    HANDLE printer;
    std::string expected;
  } cases[] = {
      {"local", remote, "remote|"},
      {"connection", connection, "remote|"},
  };
  for (const Case& k : cases) {
    info_.printer = k.printer;
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.what;
    EXPECT_EQ(CommandText(c), k.expected) << k.what;
    EXPECT_TRUE(endDoc_(c));
  }
  DumpContext* c = nullptr;
  // Names that make a key path of 259 characters are read, 260 are not.
  const size_t room = 259 - strlen("System\\CurrentControlSet\\Control\\Print\\Printers\\\\PrinterDriverData");
  // The fixed parts of the key path take 66 characters, so room is 193. A name of 194 characters
  // brings the path to 260, and the value is then left out while the document still starts.
  for (size_t length : {room, room + 1}) {
    std::u16string longName(length, u'n');
    HANDLE p = spooltest::AddPrinterW2(longName);
    ASSERT_NE(p, nullptr) << length << " " << GetLastError();
    // Storing through the local handle works for both lengths; only the read through the
    // connection is bounded.
    SetData(p, u"QvmUI_CustomPhotoDetect", Wide(u"long"));
    std::u16string unc = u"\\\\SERVER\\" + longName;
    HANDLE conn = nullptr;
    ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(unc.data()), &conn, nullptr)) << length;
    info_.printer = conn;
    c = start_(&info_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(CommandText(c), length == room ? "long|" : "") << length;
    EXPECT_TRUE(endDoc_(c));
    ClosePrinter(conn);
    ClosePrinter(p);
  }
  // The record still names a connection that the loop has closed, so the fixture's own printer is
  // put back.
  info_.printer = printer_;
  ClosePrinter(connection);
  ClosePrinter(remote);
}

// A local printer whose port is a share on another machine
// ("\\machine\share"): its values come from that machine's registry, from the printer of
// the local printer's own name there, never from the local spooler. The
// other machine is a root of its own, its value imported by mkroot.
TEST_F(DumpDatabase, PrinterDataOfAPortOnAnotherMachine) {
  const std::string server = tltest::Root() + "/server";
  const std::string reg = tltest::Root() + "/server.reg";
  {
    // The stream lives in a block of its own so that the file is flushed and closed before mkroot
    // reads it.
    std::ofstream out(reg);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\Dump "
           "Test\\PrinterDriverData]\r\n\"QvmUI_CustomPhotoDetect\"=\"on the server\"\r\n";
  }
  const std::string mkroot = "'" + tltest::Program("mkroot") + "' --reg '" + reg + "' '" + server + "' > /dev/null";
  ASSERT_EQ(system(mkroot.c_str()), 0);
  tltest::WriteRootFile(".tessaline/network.ini", "[Machines]\nSERVER = " + server + "\n");
  Answer(false, 48, 2, 0, U32(1));
  Answer(false, 49, 1, 1, {});
  // A different value in the local spooler makes a wrong fallback visible as "local|".
  SetData(printer_, u"QvmUI_CustomPhotoDetect", Wide(u"local"));
  const std::string printerKey = std::string(spooltest::kPrintKey) + "\\Printers\\Dump Test";
  struct Case {
    const char* port;
    std::string expected;
  } cases[] = {
      {"TEST1:", "local|"},
      {"\\\\SERVER\\Dump Share", "on the server|"},
      {"\\\\server\\Any Share", "on the server|"},  // machine names without regard to case
      {"\\\\NOWHERE\\Dump Share", ""},              // an unknown machine: no value, the document still starts
      {"\\\\SERVER", ""},                           // no share
  };
  for (const Case& k : cases) {
    // The port is replaced between documents, since the module asks for it whenever it reads a
    // value. For "\\SERVER\Any Share" the share's name is cut off and "Dump Test" put in its
    // place, so any share on that machine leads to the same key. For "\\SERVER" the cut leaves
    // only the two backslashes, no machine name can be split off, and there is no value.
    spooltest::SetTextA(printerKey, "Port", k.port);
    DumpContext* c = start_(&info_);
    ASSERT_NE(c, nullptr) << k.port;
    EXPECT_EQ(CommandText(c), k.expected) << k.port;
    EXPECT_TRUE(endDoc_(c));
  }
  // Makes the fixture's printer a local one again.
  spooltest::SetTextA(printerKey, "Port", "TEST1:");
}

}  // namespace
