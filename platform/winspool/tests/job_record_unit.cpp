// Job records: what the writer refuses instead of cutting, and what it
// writes reading back the same.
#include <gtest/gtest.h>

#include <string>

#include "job_record.h"

namespace {

tlspl::JobRec Base() {
  tlspl::JobRec r;
  r.id = 7;
  r.printer = u"Printer";
  r.document = u"doc";
  r.datatype = u"RAW";
  return r;
}

TEST(JobRecord, TextsAndDeviceModesBeyondTheirLimitsAreRefusedNotCut) {
  struct Case {
    const char* what;
    void (*change)(tlspl::JobRec*);
    bool written;
  };
  const Case cases[] = {
      {"a document of 4096 units", [](tlspl::JobRec* r) { r->document.assign(4096, u'D'); }, true},
      {"a document of 4097 units", [](tlspl::JobRec* r) { r->document.assign(4097, u'D'); }, false},
      {"a user of 4097 units", [](tlspl::JobRec* r) { r->user.assign(4097, u'U'); }, false},
      {"a machine name holding a NUL", [](tlspl::JobRec* r) { r->machine = std::u16string(u"\\\\A\0B", 5); }, false},
      {"a device mode of 64 KB", [](tlspl::JobRec* r) { r->devmode.assign(65536, 0x5A); }, true},
      {"a device mode past 64 KB", [](tlspl::JobRec* r) { r->devmode.assign(65537, 0x5A); }, false},
  };
  for (const Case& c : cases) {
    tlspl::JobRec r = Base();
    c.change(&r);
    std::string bytes = "untouched";
    EXPECT_EQ(tlspl::SerializeJob(r, &bytes), c.written) << c.what;
    if (!c.written) {
      EXPECT_EQ(bytes, "untouched") << c.what;
      continue;
    }
    tlspl::JobRec back;
    ASSERT_TRUE(tlspl::ParseJob(bytes, &back)) << c.what;
    EXPECT_EQ(back.document, r.document) << c.what;
    EXPECT_EQ(back.devmode, r.devmode) << c.what;
  }
}

// Only bytes that are one whole record parse: bytes after its end, a record
// cut short or of another version are refused. The reserved word after the
// pages printed is passed over, whatever an older record holds there.
TEST(JobRecord, OnlyOneWholeRecordParses) {
  tlspl::JobRec r = Base();
  r.devmode.assign(220, 0);
  std::string whole;
  ASSERT_TRUE(tlspl::SerializeJob(r, &whole));
  constexpr size_t kReserved = 6 + 5 * 4;  // after the magic and five words
  struct Case {
    const char* what;
    std::string bytes;
    bool parses;
  } cases[] = {
      {"as written", whole, true},
      {"one byte after its end", whole + '\0', false},
      {"a second record after it", whole + whole, false},
      {"cut by one byte", whole.substr(0, whole.size() - 1), false},
      {"another version", std::string(whole).replace(5, 1, 1, '\2'), false},
      {"an error in the reserved word", std::string(whole).replace(kReserved, 4, "\x15\0\0\0", 4), true},
  };
  for (const Case& c : cases) {
    tlspl::JobRec back;
    ASSERT_EQ(tlspl::ParseJob(c.bytes, &back), c.parses) << c.what;
    if (c.parses) {
      EXPECT_EQ(back.devmode, r.devmode) << c.what;
    }
  }
}

}  // namespace
