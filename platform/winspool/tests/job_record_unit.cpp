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

}  // namespace
