// Printers and printer data: adding, opening, closing and deleting printers
// with the platform's errors, and typed printer data with the two-call size
// pattern, in both text forms and across processes.
#include <cstring>
#include <string>
#include <vector>

#include "spool_fixture.h"

namespace spooltest {
namespace {

using PrinterAdd = Store;

// Each row of the table alters one field of the same basic record: the name in the first and the
// last three rows, the port, driver or processor in between. The expected error can therefore be
// traced to that field alone.
TEST_F(PrinterAdd, RefusedRecordsNameTheirFault) {
  // The printer has to exist before the loop, because the first row collides with it through
  // "office". Closing the handle leaves the printer itself installed.
  HANDLE first = AddPrinterW2(u"Office");
  ASSERT_NE(first, nullptr) << GetLastError();
  ClosePrinter(first);
  struct Case {
    const char16_t *name, *port, *driver, *proc;
    DWORD error;
    const char* why;
  } cases[] = {
      {u"office", u"TEST1:", u"Test Driver", u"winprint", ERROR_PRINTER_ALREADY_EXISTS, "names ignore case"},
      {u"Other", u"NOPE:", u"Test Driver", u"winprint", ERROR_UNKNOWN_PORT, "port no monitor serves"},
      {u"Other", u"TEST1:", u"No Driver", u"winprint", ERROR_UNKNOWN_PRINTER_DRIVER, "driver not installed"},
      {u"Other", u"TEST1:", u"Test Driver", u"noproc", ERROR_UNKNOWN_PRINTPROCESSOR, "processor not installed"},
      {u"A\\B", u"TEST1:", u"Test Driver", u"winprint", ERROR_INVALID_PRINTER_NAME, "a backslash leaves the key"},
      {u"A,B", u"TEST1:", u"Test Driver", u"winprint", ERROR_INVALID_PRINTER_NAME, "a comma starts a job name"},
      {u"", u"TEST1:", u"Test Driver", u"winprint", ERROR_INVALID_PRINTER_NAME, "empty"},
  };
  for (const Case& c : cases) {
    // Several rows expect the same code, so without this reset a call that failed without setting
    // an error could pass on the value left by the row before.
    SetLastError(0);
    EXPECT_EQ(AddPrinterW2(c.name, c.port, c.driver, c.proc), nullptr) << c.why;
    EXPECT_EQ(GetLastError(), c.error) << c.why;
  }
  // The two lengths pin the limit from both sides: 221 characters are refused and 220 are
  // accepted, which catches an off-by-one in either direction.
  EXPECT_EQ(AddPrinterW2(std::u16string(221, u'x')), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME)) << "longer than the platform allows";
  EXPECT_NE(AddPrinterW2(std::u16string(220, u'x')), nullptr) << "the longest name";
  // Nothing of the refused printers was left behind.
  HANDLE h;
  // "Other" was a valid name in the three rows refused for port, driver and processor. If a record
  // were stored before those checks ran, this open would find it.
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Other"), &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // The null record is never the reason for the refusal: the level is judged first, and adding a
  // printer takes level 2.
  EXPECT_EQ(AddPrinterW(nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST_F(PrinterAdd, OpenCloseAndDelete) {
  HANDLE added = AddPrinterW2(u"Office 打印机");
  ASSERT_NE(added, nullptr) << GetLastError();
  EXPECT_TRUE(ClosePrinter(added));
  EXPECT_FALSE(ClosePrinter(added)) << "closed twice";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Starts as null so that the check after the failed open shows no handle was handed out.
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Nobody"), &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(h, nullptr);
  // The 8-bit form converts through code page 936; names ignore case.
  std::string ansi = "OFFICE \xB4\xF2\xD3\xA1\xBB\xFA";
  // Null defaults ask for no particular access and yield a use-only handle. The six high bytes are
  // three double-byte characters, so the name matches the one added in wide form except for the
  // case of "OFFICE".
  ASSERT_TRUE(OpenPrinterA(ansi.data(), &h, nullptr)) << GetLastError();
  EXPECT_FALSE(DeletePrinter(h)) << "opened for use only";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(h);

  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office 打印机"), &h, &all));
  HANDLE again;
  // Both handles are opened with full access before the deletion. The second DeletePrinter
  // therefore fails because the printer is gone, not for lack of rights.
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office 打印机"), &again, &all));
  EXPECT_TRUE(DeletePrinter(h));
  EXPECT_FALSE(DeletePrinter(again)) << "already gone";
  // A handle outlives its printer: deleting does not close it, so both still have to be closed,
  // and closing succeeds.
  EXPECT_TRUE(ClosePrinter(h));
  EXPECT_TRUE(ClosePrinter(again));
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Office 打印机"), &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // The name is free again.
  HANDLE re = AddPrinterW2(u"Office 打印机");
  EXPECT_NE(re, nullptr);
  ClosePrinter(re);

  // The printer exists again at this point and use access is enough to open it, which leaves the
  // data type as the only ground for refusal. It is checked at open, before any job is started.
  PRINTER_DEFAULTSW emf{const_cast<LPWSTR>(u"NT EMF 1.008"), nullptr, PRINTER_ACCESS_USE};
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Office 打印机"), &h, &emf));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
}

TEST_F(PrinterAdd, AccessFollowsTheRootsAdministratorRight) {
  HANDLE added = AddPrinterW2(u"Office");
  ASSERT_NE(added, nullptr);
  ClosePrinter(added);
  // Without the administrator flag, "xp" and "2000" refuse the administer rights but "xp" still
  // grants use or an access of 0. "98" grants full access even without the flag.
  struct Case {
    const char* version;
    bool admin;
    ACCESS_MASK access;
    bool opens;
  } cases[] = {
      {"xp", false, PRINTER_ALL_ACCESS, false}, {"xp", false, PRINTER_ACCESS_ADMINISTER, false},
      {"xp", false, PRINTER_ACCESS_USE, true},  {"xp", false, 0, true},
      {"xp", true, PRINTER_ALL_ACCESS, true},   {"98", false, PRINTER_ALL_ACCESS, true},
      {"98", false, PRINTER_ACCESS_USE, true},  {"2000", false, SERVER_ACCESS_ADMINISTER, false},
  };
  for (const Case& c : cases) {
    // The identity changes per row and must be set before the open, which is where access is
    // decided. "Office" was added ahead of the loop because a row's identity may not be allowed to
    // add printers.
    Identity(c.version, c.admin);
    PRINTER_DEFAULTSW d{nullptr, nullptr, c.access};
    HANDLE h = nullptr;
    SetLastError(0);
    // The access check comes first: an unknown printer fails the same way.
    EXPECT_EQ(OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, &d), c.opens) << c.version << " " << c.access;
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"Nobody"), &h, &d));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(AddPrinterW2(u"Another"), nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "changes of the server";
    } else {
      ClosePrinter(h);
    }
  }
}

using PrinterData = Store;

TEST_F(PrinterData, TypedValuesWithTheTwoCallPattern) {
  HANDLE h = AddPrinterW2(u"Office");
  ASSERT_NE(h, nullptr);
  const std::u16string text = u"静音 quiet";
  // The low word is 22 * 60 = 1320 and the high word 7 * 60 = 420, giving 0x01A40528. Its four
  // bytes all differ and one is above 0x7F, so swapped bytes or a stray text conversion would
  // show.
  const DWORD window = (22 * 60) | ((7 * 60) << 16);
  const BYTE bytes[] = {0, 1, 2, 0xFE, 0xFF};
  // The literal's own terminator supplies the second closing null of the list: 3 + 1 + 3 + 1 + 1 =
  // 9 units, or 18 bytes.
  const char16_t multi[] = u"one\0two\0";
  // Sizes are in bytes and include the terminator. "Text" has 8 characters, so (8 + 1) * 2 = 18;
  // "Expand" has 12, so 26, and it must come back with its variable unexpanded.
  struct Case {
    const char16_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {u"Text", REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2)},
      {u"QvmUI_SilentModeTime", REG_DWORD, &window, 4},
      {u"Bytes", REG_BINARY, bytes, sizeof bytes},
      {u"List", REG_MULTI_SZ, multi, sizeof multi},
      {u"Expand", REG_EXPAND_SZ, u"%SystemRoot%", 26},
      {u"Empty", REG_BINARY, nullptr, 0},
  };
  // The printer data functions return their error code directly, so 0 means success and
  // GetLastError plays no part.
  for (const Case& c : cases)
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(c.name), c.type, (LPBYTE)c.data, c.size), 0u) << (int)c.type;
  ClosePrinter(h);

  // A second handle, opened for use only, reads what the first wrote.
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"office"), &h, nullptr));
  for (const Case& c : cases) {
    // 99 and 12345 match no case, which proves that the size query writes both outputs, even for
    // the empty value, where the size must become 0.
    DWORD type = 99, need = 12345;
    DWORD rc = GetPrinterDataW(h, const_cast<LPWSTR>(c.name), &type, nullptr, 0, &need);
    // An empty value already fits a buffer of zero bytes, so its size query succeeds instead of
    // asking for more room.
    EXPECT_EQ(rc, c.size ? static_cast<DWORD>(ERROR_MORE_DATA) : 0u);
    EXPECT_EQ(need, c.size);
    EXPECT_EQ(type, c.type) << "the type comes with the size";
    // The four spare bytes make the last read use a buffer larger than the value, so the reported
    // size must be that of the data: 18 for "Text", not 22. No non-empty value here begins with
    // 0xCC, so a partial copy would change the first byte.
    std::vector<BYTE> buf(c.size + 4, 0xCC);
    // For the empty value, size - 1 would wrap around to the largest DWORD, so the short-buffer
    // check is left out.
    if (c.size) {
      EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(c.name), &type, buf.data(), c.size - 1, &need),
                static_cast<DWORD>(ERROR_MORE_DATA))
          << "one byte short";
      EXPECT_EQ(need, c.size);
      EXPECT_EQ(buf[0], 0xCC) << "nothing written into a short buffer";
    }
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(c.name), &type, buf.data(), DWORD(buf.size()), &need), 0u);
    EXPECT_EQ(need, c.size);
    EXPECT_EQ(memcmp(buf.data(), c.data, c.size), 0);
  }
  // The 8-bit form answers text in code page 936 with its own size.
  DWORD type, need;
  char ansi[64];
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Text"), &type, nullptr, 0, &need),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(need, 11u);  // two double-byte characters, " quiet" and the terminator
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Text"), &type, reinterpret_cast<BYTE*>(ansi), sizeof ansi, &need),
            0u);
  EXPECT_STREQ(ansi, "\xBE\xB2\xD2\xF4 quiet");
  // Values that are not text pass through the 8-bit form unconverted, and a buffer of exactly 4
  // bytes is enough.
  EXPECT_EQ(
      GetPrinterDataA(h, const_cast<LPSTR>("QvmUI_SilentModeTime"), &type, reinterpret_cast<BYTE*>(ansi), 4, &need),
      0u);
  EXPECT_EQ(memcmp(ansi, &window, 4), 0);

  // Errors: a missing value, a use-only handle that writes, a closed handle.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Missing"), &type, nullptr, 0, &need),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"X"), REG_DWORD, (LPBYTE)&window, 4),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(h);
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Text"), &type, nullptr, 0, &need),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE server;
  // A null name opens the print server itself. The handle is valid, so the error below concerns
  // its kind and not a failed open.
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  EXPECT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(u"Text"), &type, nullptr, 0, &need),
            static_cast<DWORD>(ERROR_INVALID_HANDLE))
      << "a server handle holds no printer data";
  ClosePrinter(server);
}

TEST_F(PrinterData, LivesUnderThePrintersKeyAndGoesWithThePrinter) {
  HANDLE h = AddPrinterW2(u"Office");
  ASSERT_NE(h, nullptr);
  DWORD v = 7;
  ASSERT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("Calib"), REG_DWORD, (LPBYTE)&v, 4), 0u);
  // Readers of the key itself (printers of another machine are read so) see it.
  HKEY k;
  // Reads the value by its registry path, past the printer functions, so this path is a layout
  // that other readers depend on.
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    u"System\\CurrentControlSet\\Control\\Print\\Printers\\Office\\PrinterDriverData", 0, KEY_READ, &k),
      ERROR_SUCCESS);
  DWORD got = 0, cb = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"Calib", nullptr, &type, (LPBYTE)&got, &cb), ERROR_SUCCESS);
  EXPECT_EQ(got, 7u);
  RegCloseKey(k);
  EXPECT_EQ(DeletePrinterDataA(h, const_cast<LPSTR>("Calib")), 0u);
  // A size query is enough to test for existence: a value still present would answer
  // ERROR_MORE_DATA.
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Calib"), &type, nullptr, 0, &cb),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterDataA(h, const_cast<LPSTR>("Calib")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Stored again so that the printer is deleted with data in it. Otherwise the check on the fresh
  // printer would pass even if deletion left the data behind.
  ASSERT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("Calib"), REG_DWORD, (LPBYTE)&v, 4), 0u);
  ASSERT_TRUE(DeletePrinter(h));
  // The handle is still open here, and the answer is an invalid handle rather than a missing
  // value, for reads and writes alike.
  EXPECT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Calib"), &type, nullptr, 0, &cb),
            static_cast<DWORD>(ERROR_INVALID_HANDLE))
      << "the printer is gone";
  EXPECT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("Calib"), REG_DWORD, (LPBYTE)&v, 4),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ClosePrinter(h);
  HANDLE fresh = AddPrinterW2(u"Office");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetPrinterDataA(fresh, const_cast<LPSTR>("Calib"), &type, nullptr, 0, &cb),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
      << "a new printer of that name starts without data";
  ClosePrinter(fresh);
}

TEST_F(PrinterAdd, SeenByAnotherProcess) {
  std::string out;
  // The child adds the printer and also stores the "Child" value read below, so both must be
  // visible here once it has exited.
  ASSERT_EQ(RunHelper("tlchild_spool", {"add", "From Child", "TEST2:", "Test Driver"}), 0);
  HANDLE h;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"From Child"), &h, &all)) << GetLastError();
  DWORD type, need;
  BYTE buf[64];
  ASSERT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Child"), &type, buf, sizeof buf, &need), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "written by the child");
  ClosePrinter(h);

  HANDLE mine = AddPrinterW2(u"From Parent");
  ASSERT_NE(mine, nullptr);
  DWORD v = 42;
  // Nine bytes are the eight characters and the terminator, which is stored as part of the value.
  ASSERT_EQ(SetPrinterDataA(mine, const_cast<LPSTR>("Parent"), REG_SZ, (LPBYTE) "parent's", 9), 0u);
  ClosePrinter(mine);
  // The child asks in lower case, so names must ignore case across processes too.
  EXPECT_EQ(RunHelper("tlchild_spool", {"getdata", "from parent", "Parent"}, &out), 0);
  EXPECT_EQ(out, "parent's");
  EXPECT_EQ(RunHelper("tlchild_spool", {"getdata", "from parent", "Missing"}, &out), 1);
  // On failure the helper exits with 1 and prints "E" and the error code: 2 is
  // ERROR_FILE_NOT_FOUND, and 1801 further down is ERROR_INVALID_PRINTER_NAME.
  EXPECT_EQ(out, "E2");
  EXPECT_EQ(RunHelper("tlchild_spool", {"delete", "From Parent"}), 0);
  // The deletion was made by the child, so this process must not answer from an earlier view of
  // the printer; a new child then confirms the same.
  EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"From Parent"), &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(RunHelper("tlchild_spool", {"open", "From Parent"}, &out), 1);
  EXPECT_EQ(out, "E1801");
  (void)v;
}

}  // namespace
}  // namespace spooltest
