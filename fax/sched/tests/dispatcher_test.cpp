// The dispatcher alone: its test copy, linked against the recording send
// dialog, is given its record on an inherited pipe by the test, which plays
// faxspool. Each case says what the send dialog then received (or that it
// was never called) and that the program ended without a box.
#include <functional>

#include "schedtest.h"

namespace {

using namespace schedtest;

std::string Param() { return tltest::ReadRootFile("c/sched/param.txt"); }

bool Has(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

class DispatcherAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LayOut());
    PlaceRecordingCopy();
  }
};

TEST_F(DispatcherAlone, WhatTheSendDialogReceives) {
  struct Case {
    const char* name;
    std::function<void(FaxDispatchJob*)> change;
    std::vector<std::string> lines;  // in the recorded parameters
  } cases[] = {
      {"the record as faxspool writes it",
       [](FaxDispatchJob*) {},
       {"document=C:\\jobs\\fax.tif", "name=Report", "origin=printdoc", "third=third", "device=B1", "object=0",
        "mode=0", "resolution=1", "height=200", "storemodule=0", "faxif=1", "job=1"}},
      {"empty texts: strings 501 to 503",
       [](FaxDispatchJob* j) { j->szName[0] = j->szOrigin[0] = j->szThirdText[0] = '\0'; },
       {"name=NAME_UNKNOWN", "origin=ORIGIN_UNKNOWN", "third=<NONE>"}},
      {"a 12-character device: its first 8",
       [](FaxDispatchJob* j) { memcpy(j->szDevice, "ABCDEFGHIJKL", 12); },
       {"device=ABCDEFGH"}},
      {"no document path with a store object: the object is passed",
       [](FaxDispatchJob* j) {
         j->szDocument[0] = '\0';
         j->dwStoreObject = 4711;
       },
       {"document=(null)", "store=4711", "object=4711"}},
      {"a store object beside a document: object 0",
       [](FaxDispatchJob* j) { j->dwStoreObject = 4711; },
       {"store=4711", "object=0"}},
      {"unterminated texts: cut at their fields",
       [](FaxDispatchJob* j) {
         memset(j->szName, 'n', sizeof j->szName);
         memset(j->szOrigin, 'o', sizeof j->szOrigin);
         memset(j->szThirdText, 't', sizeof j->szThirdText);
         j->dwColor = 0x31313131;  // would run on as text
       },
       {"name=" + std::string(65, 'n'), "origin=" + std::string(65, 'o'), "third=" + std::string(66, 't'),
        "color=825307441"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA("C:\\sched\\param.txt");
    FaxDispatchJob job = Record();
    c.change(&job);
    std::string bytes = Bytes(job);
    Dispatcher d;
    ASSERT_TRUE(d.Start(&bytes));
    EXPECT_EQ(d.Wait(), 0);
    std::string p = Param();
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(p, line)) << line << " in\n" << p;
  }
  EXPECT_TRUE(Boxes().empty()) << "a cancelled sheet shows no box\n" << Journal();
}

TEST_F(DispatcherAlone, TheHandleNumberAfterBlanks) {
  // faxspool's form with two blanks before the number: the record is read.
  std::string bytes = Bytes(Record());
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 4096));
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(w, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(w);
  std::string arguments = "  " + std::to_string(reinterpret_cast<uintptr_t>(r));
  Dispatcher d;
  ASSERT_TRUE(d.Start(nullptr, arguments.c_str()));
  CloseHandle(r);
  EXPECT_EQ(d.Wait(), 0);
  EXPECT_TRUE(Has(Param(), "name=Report"));
}

TEST_F(DispatcherAlone, EndsWithoutTheSheet) {
  tltest::WriteRootFile("c/jobs/fax.tif", "job");
  struct Case {
    const char* name;
    const char* arguments;  // null: the pipe's handle
    size_t bytes;           // of the record written
    bool removeFaxif;
  } cases[] = {
      {"no command line: exit 0 at once", "", 488, false},
      {"a record of 487 bytes", nullptr, 487, false},
      {"nothing written", nullptr, 0, false},
      {"no faxif in the system folder", nullptr, 488, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA("C:\\sched\\param.txt");
    if (c.removeFaxif) {
      // A copy of the program, so that nothing beside it stands in for the
      // system folder's faxif.
      DeleteFileA("C:\\WINDOWS\\system32\\faxif.dll");
      std::string exe = tltest::Root() + "/" + kSystem + "faxsched.exe";
      std::filesystem::remove(exe);
      std::filesystem::copy_file(tltest::Program("tlfaxsched_rec"), exe);
    }
    std::string bytes = Bytes(Record()).substr(0, c.bytes);
    Dispatcher d;
    ASSERT_TRUE(d.Start(&bytes, c.arguments));
    EXPECT_EQ(d.Wait(), 0);
    EXPECT_TRUE(Param().empty()) << "no sheet";
  }
  EXPECT_TRUE(Exists(kDoc)) << "the job file stays";
  EXPECT_TRUE(Boxes().empty()) << Journal();
}

}  // namespace
