// The services file: list sections into rows, the service sections' keys,
// and every malformed file refused whole.
#include "services.h"

#include <string>
#include <vector>

#include "props.h"
#include "store_fixture.h"
#include "tltest.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/sysinfo.h"

namespace {

// Writes small services files into the system directory, has them parsed into a row set, and
// checks the rows against the expected values. Rows copies the set's strings into plain Row
// values, so the set can be freed before the comparisons run. A list that parses must also give
// the same number from CountServices, and a refused list must leave the output pointer null. The
// last test writes no file of its own and reads the default one by passing a null path.
std::string SystemFile(const char* name) {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir) + "\\" + name;
}

// CREATE_ALWAYS empties an existing file, so each case starts from exactly its own text. The
// ASSERTs need a void function, and a failing one leaves this helper but not the test that called
// it.
void WriteWindowsFile(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(h);
}

// Names neither support files nor flags, which is why the cases built on it expect an empty
// support list and flags 0.
const char kWabSection[] =
    "[WAB]\nPR_DISPLAY_NAME=Windows Address Book\nPR_SERVICE_DLL_NAME=abookwab.dll\n"
    "PR_SERVICE_ENTRY_NAME=WABServiceEntry\n";

struct Row {
  std::string name, provider, display, dll;
  std::vector<std::string> support;
  ULONG flags = 0;
};

// Reads the values by position, so the column order is part of what is tested: 0 instance key, 1
// name, 2 provider, 3 display name, 4 library, 6 support files, 8 UID, 9 flags.
std::vector<Row> Rows(LPSRowSet set) {
  std::vector<Row> rows;
  for (ULONG i = 0; i < set->cRows; ++i) {
    const SPropValue* v = set->aRow[i].lpProps;
    EXPECT_EQ(set->aRow[i].cValues, 10u);
    Row r;
    EXPECT_EQ(v[0].ulPropTag, PR_INSTANCE_KEY);
    r.name = v[1].Value.lpszA;
    // The key's length is that of the name with its terminating zero: "WAB" gives 4 bytes.
    EXPECT_EQ(v[0].Value.bin.cb, r.name.size() + 1);
    r.provider = v[2].Value.lpszA;
    // A null string becomes "(null)" so that an absent key stays distinct from one given empty:
    // PR_DISPLAY_NAME= is expected as "".
    r.display = v[3].Value.lpszA ? v[3].Value.lpszA : "(null)";
    r.dll = v[4].Value.lpszA ? v[4].Value.lpszA : "(null)";
    for (ULONG k = 0; k < v[6].Value.MVszA.cValues; ++k) r.support.push_back(v[6].Value.MVszA.lppszA[k]);
    EXPECT_EQ(v[8].ulPropTag, PR_SERVICE_UID);
    EXPECT_EQ(v[8].Value.bin.cb, 0u);
    r.flags = static_cast<ULONG>(v[9].Value.l);
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

using ServicesFile = StoreTest;

TEST_F(ServicesFile, ListsAndKeys) {
  // Each line is at least 60 characters long, so the 300 lines come to more than 18000 bytes.
  std::string longList = "[Services]\n";
  std::string sections;
  for (int i = 0; i < 300; ++i) {
    std::string name = "Service" + std::to_string(i);
    longList += name + " = A provider with a long descriptive text number " + std::to_string(i) + "\n";
    sections += "[" + name + "]\nPR_SERVICE_DLL_NAME=lib" + std::to_string(i) + ".dll\n";
  }
  // first is compared for successful cases and only with row 0; the other rows are covered by
  // their number.
  struct Case {
    const char* why;
    std::string text;
    const char* section;
    HRESULT result;
    size_t rows;
    Row first;
  } cases[] = {
      {"blank around the equals sign",
       std::string("[Services]\nWAB = Windows Address Book\n") + kWabSection,
       "Services",
       S_OK,
       1,
       {"WAB", "Windows Address Book", "Windows Address Book", "abookwab.dll", {}, 0}},
      {"300 lines past 2048 bytes",
       longList + sections,
       "Services",
       S_OK,
       300,
       {"Service0", "A provider with a long descriptive text number 0", "(null)", "lib0.dll", {}, 0}},
      {"flags with an unknown name",
       "[Services]\nS=x\n[S]\nPR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY | Unknown\n",
       "Services",
       S_OK,
       1,
       {"S", "x", "(null)", "(null)", {}, 2}},
      {"support files split at commas",
       "[Services]\nS=x\n[S]\nPR_SERVICE_SUPPORT_FILES=a.dll, b.dll\n",
       "Services",
       S_OK,
       1,
       {"S", "x", "(null)", "(null)", {"a.dll", " b.dll"}, 0}},
      {"a key given twice: the later wins, flags add up",
       "[Services]\nS=x\n[S]\nPR_SERVICE_DLL_NAME=one.dll\nPR_SERVICE_DLL_NAME=two.dll\n"
       "PR_RESOURCE_FLAGS=Other\nPR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY\nPR_DISPLAY_NAME=\nUnknownKey=1\n",
       "Services",
       S_OK,
       1,
       {"S", "x", "", "two.dll", {}, 2}},
      {"the default list",
       std::string("[Default Services]\nWAB=Windows Address Book\n") + kWabSection,
       "Default Services",
       S_OK,
       1,
       {"WAB", "Windows Address Book", "Windows Address Book", "abookwab.dll", {}, 0}},
      {"a line without '='", std::string("[Services]\nWAB\n") + kWabSection, "Services", MAPI_E_BAD_VALUE, 0, {}},
      {"an empty value", std::string("[Services]\nWAB =  \n") + kWabSection, "Services", MAPI_E_BAD_VALUE, 0, {}},
      {"a duplicate name",
       std::string("[Services]\nWAB=a\nWAB=b\n") + kWabSection,
       "Services",
       MAPI_E_COLLISION,
       0,
       {}},
      {"an empty name", std::string("[Services]\n=a\n") + kWabSection, "Services", MAPI_E_INVALID_OBJECT, 0, {}},
      {"a service without its section",
       std::string("[Services]\nWAB=a\nOther=b\n") + kWabSection,
       "Services",
       E_INVALIDARG,
       0,
       {}},
      {"an empty service section", "[Services]\nWAB=a\n[WAB]\n", "Services", E_INVALIDARG, 0, {}},
      {"no list section", kWabSection, "Services", E_INVALIDARG, 0, {}},
  };
  ASSERT_EQ(tltest::RunMkroot(), 0);
  std::string path = SystemFile("abooktest.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WriteWindowsFile(path, c.text);
    // Starts as a non-null junk pointer, so finding null after a failure proves that the call
    // itself cleared it.
    LPSRowSet rows = reinterpret_cast<LPSRowSet>(1);
    ASSERT_EQ(uab::ReadServicesFile(path.c_str(), c.section, &rows), c.result);
    if (c.result < 0) {
      EXPECT_EQ(rows, nullptr) << "never a partial list";
      continue;
    }
    std::vector<Row> got = Rows(rows);
    uab::FreeProws(rows);
    ASSERT_EQ(got.size(), c.rows);
    // Index 0 is in range here: the size was just asserted, and the successful cases expect at
    // least one row.
    EXPECT_EQ(got[0].name, c.first.name);
    EXPECT_EQ(got[0].provider, c.first.provider);
    EXPECT_EQ(got[0].display, c.first.display);
    EXPECT_EQ(got[0].dll, c.first.dll);
    EXPECT_EQ(got[0].support, c.first.support);
    EXPECT_EQ(got[0].flags, c.first.flags);
    ULONG count = 0;
    ASSERT_EQ(uab::CountServices(path.c_str(), c.section, &count), S_OK);
    EXPECT_EQ(count, c.rows);
  }
}

// A file that is not there gives E_FAIL, unlike a file without the wanted section, which gives
// E_INVALIDARG above.
TEST_F(ServicesFile, AMissingFileIsAFailure) {
  LPSRowSet rows = nullptr;
  EXPECT_EQ(uab::ReadServicesFile(SystemFile("nothere.ini").c_str(), "Services", &rows), E_FAIL);
  EXPECT_EQ(rows, nullptr);
  ULONG count = 9;
  EXPECT_EQ(uab::CountServices(SystemFile("nothere.ini").c_str(), nullptr, &count), E_FAIL);
}

TEST_F(ServicesFile, TheRootsDefaultFileReadsAsOneWabRow) {
  ASSERT_EQ(tltest::RunMkroot(), 0);
  for (const char* section : {"Services", "Default Services"}) {
    SCOPED_TRACE(section);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(uab::ReadServicesFile(nullptr, section, &rows), S_OK);
    std::vector<Row> got = Rows(rows);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "WAB");
    EXPECT_EQ(got[0].provider, "Windows Address Book");
    EXPECT_EQ(got[0].display, "Windows Address Book");
    EXPECT_EQ(got[0].dll, "abookwab.dll");
    EXPECT_EQ(got[0].support, std::vector<std::string>{"abookwab.dll"});
    EXPECT_EQ(got[0].flags, SERVICE_SINGLE_COPY);
    // Points into the row set, not into the copies, to reach the entry name and column 7, which
    // Row leaves out. The set may therefore be freed only after these checks.
    const SPropValue* v = rows->aRow[0].lpProps;
    EXPECT_STREQ(v[5].Value.lpszA, "WABServiceEntry");
    ASSERT_EQ(v[7].Value.MVszA.cValues, 1u);
    EXPECT_STREQ(v[7].Value.MVszA.lppszA[0], "abookwab.dll");
    uab::FreeProws(rows);
  }
}
