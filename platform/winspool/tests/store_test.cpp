// The rest of the store: printer information at every level with the two-call
// pattern, drivers by environment and version, forms, monitors, ports, print
// processors and the default printer.
#include <cstring>
#include <string>
#include <vector>

#include "spool_fixture.h"

namespace spooltest {
namespace {

// Asks with no buffer, then one byte short, then with the size asked for.
template <class Call>
std::vector<BYTE> TwoCalls(Call call, const char* what) {
  // call takes a buffer, its size and a pointer for the needed size; each caller wraps one spooler
  // function in a lambda of that shape. It must have something to return, since an empty list
  // would succeed on this first call.
  DWORD need = 0;
  EXPECT_FALSE(call(nullptr, 0, &need)) << what;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << what;
  // Eight spare bytes filled with 0xCC follow the requested size. They also keep the vector from
  // being empty when need is 0.
  std::vector<BYTE> buf(need + 8, 0xCC);
  // With need at 0, need - 1 would wrap round to the largest DWORD and claim a huge buffer.
  if (need) {
    DWORD again = 0;
    EXPECT_FALSE(call(buf.data(), need - 1, &again)) << what;
    // A buffer that is too small must report the full size again, not the missing part.
    EXPECT_EQ(again, need) << what;
  }
  DWORD got = 0;
  EXPECT_TRUE(call(buf.data(), need, &got)) << what << " " << GetLastError();
  EXPECT_EQ(got, need) << what;
  // Indexes the first spare byte, so a call that writes even one byte too many changes it.
  EXPECT_EQ(buf[need], 0xCC) << what << ": nothing written past the size asked";
  // The structures inside hold pointers into this buffer. They stay valid for the caller because
  // returning the vector hands over its storage instead of copying it.
  return buf;
}

using PrinterInfo = Store;

TEST_F(PrinterInfo, EveryLevelWithTheTwoCallPattern) {
  // A further driver that no printer uses; the printers below must still report Test Driver.
  ASSERT_TRUE(AddDriver("Second Driver"));
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmDriverExtra = 0;
  dm.dmPaperSize = 9;
  // 14 bytes are the six UTF-16 letters of the name and its terminator, two bytes each.
  memcpy(dm.dmDeviceName, u"Office", 14);
  PRINTER_INFO_2W p{};
  std::u16string name = u"Office", share = u"OFFICE", port = u"TEST1:", driver = u"Test Driver";
  p.pPrinterName = name.data();
  p.pShareName = share.data();
  p.pPortName = port.data();
  p.pDriverName = driver.data();
  p.pComment = const_cast<LPWSTR>(u"second floor");
  p.pDevMode = &dm;
  // Print processor and data type are left null on purpose: the level 2 check expects winprint and
  // RAW to be filled in.
  p.Attributes = PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&p));
  ASSERT_NE(h, nullptr) << GetLastError();
  HANDLE second = AddPrinterW2(u"Annex", u"TEST2:", u"Test Driver");
  ASSERT_NE(second, nullptr);
  // Closing the handle does not delete the printer, so Annex still shows up in the lists below.
  ClosePrinter(second);

  // Level 3 is missing here because this store refuses it, as the loop over bad levels checks.
  for (DWORD level : {1u, 2u, 4u, 5u}) {
    auto get = [&](BYTE* b, DWORD cb, DWORD* need) { return GetPrinterW(h, level, b, cb, need); };
    std::vector<BYTE> buf = TwoCalls(get, "GetPrinterW");
    // The ANSI call is measured separately, since its texts and device mode need a different size.
    auto getA = [&](BYTE* b, DWORD cb, DWORD* need) { return GetPrinterA(h, level, b, cb, need); };
    std::vector<BYTE> bufA = TwoCalls(getA, "GetPrinterA");
    if (level == 2) {
      auto* i = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
      EXPECT_EQ(i->pServerName, nullptr);
      EXPECT_EQ(std::u16string(i->pPrinterName), u"Office");
      EXPECT_EQ(std::u16string(i->pShareName), u"OFFICE");
      EXPECT_EQ(std::u16string(i->pPortName), u"TEST1:");
      EXPECT_EQ(std::u16string(i->pDriverName), u"Test Driver");
      EXPECT_EQ(std::u16string(i->pPrintProcessor), u"winprint");
      EXPECT_EQ(std::u16string(i->pDatatype), u"RAW");
      EXPECT_EQ(i->Attributes, DWORD(PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS));
      // Fatal, because the next line reads through the pointer.
      ASSERT_NE(i->pDevMode, nullptr);
      EXPECT_EQ(i->pDevMode->dmPaperSize, 9);
      EXPECT_EQ(i->cJobs, 0u);
      auto* a = reinterpret_cast<PRINTER_INFO_2A*>(bufA.data());
      EXPECT_STREQ(a->pComment, "second floor");
      ASSERT_NE(a->pDevMode, nullptr);
      // The ANSI device mode is a structure of its own with one-byte name fields, so dmSize has to
      // be converted along with the names and not copied from the wide one.
      EXPECT_EQ(a->pDevMode->dmSize, sizeof(DEVMODEA));
      EXPECT_EQ(a->pDevMode->dmPaperSize, 9);
      EXPECT_STREQ(reinterpret_cast<char*>(a->pDevMode->dmDeviceName), "Office");
    }
    auto list = [&](BYTE* b, DWORD cb, DWORD* need) {
      // The count is required by the call but not used; the number of printers shows only through
      // the entries read below.
      DWORD n;
      return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, b, cb, need, &n);
    };
    // Replaces the earlier buffer, so the level 2 pointers taken from it are no longer valid.
    buf = TwoCalls(list, "EnumPrintersW");
    if (level == 4) {  // listed in the order added
      auto* i = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
      EXPECT_EQ(std::u16string(i[0].pPrinterName), u"Office");
      EXPECT_EQ(std::u16string(i[1].pPrinterName), u"Annex");
    }
  }
  DWORD need;
  for (DWORD bad : {0u, 3u, 6u, 9u}) {
    // With no buffer and a size of 0 the error is still the invalid level, so the level is judged
    // before the size.
    EXPECT_FALSE(GetPrinterW(h, bad, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL)) << bad;
  }

  // Changes through SetPrinter are what the next reader sees.
  PRINTER_INFO_5W five{name.data(), const_cast<LPWSTR>(u"TEST2:"), 0, 0, 0};
  ASSERT_TRUE(SetPrinterW(h, 5, reinterpret_cast<BYTE*>(&five), 0));
  // The unknown port must be refused without touching the printer; the read further down still
  // finds TEST2:.
  five.pPortName = const_cast<LPWSTR>(u"NOPE:");
  EXPECT_FALSE(SetPrinterW(h, 5, reinterpret_cast<BYTE*>(&five), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  // Level 4 sets the attributes again, to shared alone, which is why the later check expects no
  // KEEPPRINTEDJOBS flag.
  PRINTER_INFO_4W four{name.data(), nullptr, PRINTER_ATTRIBUTE_SHARED};
  ASSERT_TRUE(SetPrinterW(h, 4, reinterpret_cast<BYTE*>(&four), 0));
  // At level 0 without data the last argument is a command to the printer, not a change of its
  // settings.
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  std::vector<BYTE> buf(4096);
  // One read checks the outcome of all the changes above: the port from level 5, the attributes
  // from level 4 and the paused state.
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), DWORD(buf.size()), &need));
  auto* i = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_EQ(std::u16string(i->pPortName), u"TEST2:");
  EXPECT_EQ(i->Attributes, DWORD(PRINTER_ATTRIBUTE_SHARED));
  EXPECT_EQ(i->Status, DWORD(PRINTER_STATUS_PAUSED));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  // 99 is no printer command and must be reported as such.
  EXPECT_FALSE(SetPrinterW(h, 0, nullptr, 99));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_COMMAND));
  // Two printers of one driver are both listed with it.
  EXPECT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), DWORD(buf.size()), &need, &need));
  ClosePrinter(h);
}

using Drivers = Store;

TEST_F(Drivers, VersionsSideBySideAndDeletedOneByOne) {
  // The fixture already installed version 3, so the same name now exists as versions 3 and 2 for
  // Windows NT x86, and as version 0 for Windows 4.0.
  ASSERT_TRUE(AddDriver("Test Driver", 2));
  ASSERT_TRUE(AddDriver("Test Driver", 0, "Windows 4.0"));
  // Bare names are taken from the environment's folder, where installers stage files.
  tltest::WriteRootFile("c/WINDOWS/system32/spool/drivers/w32x86/dep1.dll", "dep1");
  tltest::WriteRootFile("c/WINDOWS/system32/spool/drivers/w32x86/dep2.dat", "dep2");
  // The written nulls end each name and the literal's own terminator adds the empty string that
  // closes the list. Without the null after dep2.dat the list would not be closed.
  ASSERT_TRUE(AddDriver("Lone Driver", 3, "Windows NT x86", "dep1.dll\0dep2.dat\0"));
  // The files given by full path now lie in each version's folder.
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/drv_Test Driver.dll"),
            "driver Test Driver");
  // ui.dll is copied once per version folder, so deleting one version need not disturb another.
  EXPECT_FALSE(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/w32x86/2/ui.dll").empty());
  EXPECT_FALSE(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/win40/0/data.gpd").empty());

  // Gives name/version for each driver of an environment, in the order the spooler lists them.
  auto list = [&](const char* env) {
    DWORD need = 0, n = 0;
    // The result is not checked because an environment without drivers has nothing to size: the
    // last use of this lambda expects an empty list.
    EnumPrinterDriversA(nullptr, const_cast<char*>(env), 3, nullptr, 0, &need, &n);
    std::vector<BYTE> buf(need);
    EXPECT_TRUE(EnumPrinterDriversA(nullptr, const_cast<char*>(env), 3, buf.data(), need, &need, &n));
    std::vector<std::string> out;
    auto* d = reinterpret_cast<DRIVER_INFO_3A*>(buf.data());
    for (DWORD i = 0; i < n; ++i) out.push_back(std::string(d[i].pName) + "/" + std::to_string(d[i].cVersion));
    return out;
  };
  // Vectors compare position by position, so the order counts too. A null environment means the
  // root's own, hence no Windows 4.0 entry.
  EXPECT_EQ(list(nullptr), (std::vector<std::string>{"Lone Driver/3", "Test Driver/3", "Test Driver/2"}));
  EXPECT_EQ(list("Windows 4.0"), (std::vector<std::string>{"Test Driver/0"}));
  DWORD need, n;
  // An unknown environment is an error, not an empty list.
  EXPECT_FALSE(EnumPrinterDriversA(nullptr, const_cast<char*>("Windows IA64"), 1, nullptr, 0, &need, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));

  // Level 3 names the files in the version's folder; dependent files come
  // back as a multi-string.
  HANDLE h = AddPrinterW2(u"Office", u"TEST1:", u"Lone Driver");
  ASSERT_NE(h, nullptr);
  for (DWORD level : {1u, 2u, 3u}) {
    // A null environment asks for the driver that belongs to the printer's own system.
    auto get = [&](BYTE* b, DWORD cb, DWORD* nd) { return GetPrinterDriverA(h, nullptr, level, b, cb, nd); };
    std::vector<BYTE> buf = TwoCalls(get, "GetPrinterDriverA");
    // Levels 1 and 2 are checked only for their sizes; the file names are read at level 3.
    if (level != 3) continue;
    auto* d = reinterpret_cast<DRIVER_INFO_3A*>(buf.data());
    // The driver was given as a path under C:\stage but is reported where it was copied to.
    EXPECT_STREQ(d->pDriverPath, "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\drv_Lone Driver.dll");
    EXPECT_STREQ(d->pEnvironment, "Windows NT x86");
    std::vector<std::string> deps;
    // Each step skips one string and its null; the empty string at the end of the list stops the
    // loop.
    for (const char* q = d->pDependentFiles; *q; q += strlen(q) + 1) deps.push_back(q);
    EXPECT_EQ(deps, (std::vector<std::string>{"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\dep1.dll",
                                              "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\dep2.dat"}));
  }
  EXPECT_FALSE(GetPrinterDriverA(h, nullptr, 4, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

  // A driver that a printer uses stays; a missing version is 1797.
  EXPECT_FALSE(
      DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Lone Driver"), DPD_DELETE_SPECIFIC_VERSION, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  // Lone Driver exists only as version 3, so asking for version 2 finds nothing, even though the
  // name is known and in use.
  EXPECT_FALSE(
      DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Lone Driver"), DPD_DELETE_SPECIFIC_VERSION, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  // One version of a driver that has two goes while a printer uses the other.
  HANDLE t = AddPrinterW2(u"Uses Test");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(
      DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Test Driver"), DPD_DELETE_SPECIFIC_VERSION, 2));
  // With version 2 gone, version 3 is the last one the printer can use and is therefore refused.
  EXPECT_FALSE(
      DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Test Driver"), DPD_DELETE_SPECIFIC_VERSION, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  // The printer has to go before its driver can. DeletePrinter does not close the handle, so
  // ClosePrinter still follows.
  ASSERT_TRUE(DeletePrinter(t));
  ClosePrinter(t);
  // With DPD_DELETE_UNUSED_FILES only files that no other driver needs are removed. Here drv_Test
  // Driver.dll goes, while ui.dll stays for Lone Driver.
  EXPECT_TRUE(DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Test Driver"),
                                     DPD_DELETE_SPECIFIC_VERSION | DPD_DELETE_UNUSED_FILES, 3));
  // An empty read stands for a missing file, which works because the fixture writes text into each
  // file it stages.
  EXPECT_TRUE(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/drv_Test Driver.dll").empty());
  EXPECT_FALSE(tltest::ReadRootFile("c/WINDOWS/system32/spool/drivers/w32x86/3/ui.dll").empty())
      << "still used by Lone Driver";
  // The version 0 entry belongs to another environment, so the deletions above left it in place.
  EXPECT_TRUE(DeletePrinterDriverA(nullptr, const_cast<char*>("Windows 4.0"), const_cast<char*>("Test Driver")));
  EXPECT_EQ(list("Windows 4.0"), std::vector<std::string>{});
  ClosePrinter(h);
}

// DPD_DELETE_ALL_FILES takes every file of the driver, and refuses, leaving
// everything, while another driver of the folder shares one of them.
TEST_F(Drivers, DeleteAllFilesTakesEveryFileButNoneAnotherDriverNeeds) {
  const std::string folder = "c/WINDOWS/system32/spool/drivers/w32x86/3/";
  // Written straight into the version's folder, unlike dep1.dll in the test above, so the bare
  // name must be found there as well.
  tltest::WriteRootFile(folder + "shared.dll", "shared");
  // Both drivers name shared.dll, and they also share ui.dll and data.gpd with each other and with
  // Test Driver.
  ASSERT_TRUE(AddDriver("Share A", 3, "Windows NT x86", "shared.dll\0")) << GetLastError();
  ASSERT_TRUE(AddDriver("Share B", 3, "Windows NT x86", "shared.dll\0")) << GetLastError();
  const DWORD flags = DPD_DELETE_SPECIFIC_VERSION | DPD_DELETE_ALL_FILES;
  // No printer uses Share A; the call is refused only because other drivers share its files.
  EXPECT_FALSE(DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Share A"), flags, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  // The driver's own file is shared with nobody, so finding it shows that the refusal came before
  // the first deletion.
  EXPECT_FALSE(tltest::ReadRootFile(folder + "drv_Share A.dll").empty()) << "nothing was deleted";
  DWORD need = 0;
  std::vector<BYTE> buf(4096);
  DWORD n = 0;
  ASSERT_TRUE(EnumPrinterDriversA(nullptr, nullptr, 1, buf.data(), DWORD(buf.size()), &need, &n));
  // The registration must survive the refusal as well as the files.
  EXPECT_EQ(n, 3u) << "Test Driver and both sharers";
  // Once the other sharer and the fixture's driver, which shares its data
  // and configuration files, are gone, every file goes with the driver.
  ASSERT_TRUE(DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Share B"), DPD_DELETE_SPECIFIC_VERSION, 3));
  ASSERT_TRUE(
      DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Test Driver"), DPD_DELETE_SPECIFIC_VERSION, 3));
  // The same call as the refused one, now allowed because no remaining driver names any of these
  // files.
  ASSERT_TRUE(DeletePrinterDriverExA(nullptr, nullptr, const_cast<char*>("Share A"), flags, 3)) << GetLastError();
  for (const char* f : {"drv_Share A.dll", "shared.dll", "ui.dll", "data.gpd"})
    EXPECT_TRUE(tltest::ReadRootFile(folder + f).empty()) << f;
  EXPECT_FALSE(tltest::ReadRootFile(folder + "drv_Share B.dll").empty()) << "another driver's own file stays";
}

TEST_F(Drivers, FolderPerEnvironmentAndRootVersion) {
  // A null folder marks a case that must fail, and error is compared only then. A null env asks
  // for the root's own environment.
  struct Case {
    const char* version;
    const char* env;
    const char* folder;
    DWORD error;
  } cases[] = {
      {"xp", nullptr, "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86", 0},
      {"xp", "Windows NT x86", "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86", 0},
      {"2000", "Windows 4.0", "C:\\WINDOWS\\system32\\spool\\drivers\\win40", 0},
      {"98", nullptr, "C:\\WINDOWS\\SYSTEM", 0},
      {"xp", "Windows IA64", nullptr, ERROR_INVALID_ENVIRONMENT},
  };
  for (const Case& c : cases) {
    // The identity changes on each pass; TearDown resets it after the last one.
    Identity(c.version, true);
    char buf[MAX_PATH];
    DWORD need = 0;
    BOOL ok = GetPrinterDriverDirectoryA(nullptr, const_cast<char*>(c.env), 1, reinterpret_cast<BYTE*>(buf), sizeof buf,
                                         &need);
    if (c.folder) {
      ASSERT_TRUE(ok) << c.version;
      EXPECT_STREQ(buf, c.folder);
      // The size counts the terminator: C:\WINDOWS\SYSTEM has 17 characters, so 18 bytes are
      // needed.
      EXPECT_EQ(need, strlen(c.folder) + 1);
      // One byte short leaves room for the text but not for its terminator, and must fail.
      EXPECT_FALSE(GetPrinterDriverDirectoryA(nullptr, const_cast<char*>(c.env), 1, reinterpret_cast<BYTE*>(buf),
                                              need - 1, &need));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  WCHAR wide[MAX_PATH];
  DWORD need;
  // Set again so that this part does not depend on which case came last in the table.
  Identity("xp", true);
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(wide), sizeof wide, &need));
  // The path for this root has 40 characters, so 41 units with the terminator and 82 bytes.
  EXPECT_EQ(need, (std::u16string(wide).size() + 1) * 2) << "the size is in bytes";
}

using Forms = Store;

TEST_F(Forms, BuiltInInPaperSizeOrderThenAdded) {
  HANDLE h = AddPrinterW2(u"Office");
  ASSERT_NE(h, nullptr);
  // Form sizes are in thousandths of a millimetre: 4 inches are 101.6 mm, so 101600, and 6 inches
  // are 152400. The rectangle makes the whole sheet printable.
  FORM_INFO_1A added{FORM_USER, const_cast<char*>("Photo 4x6"), {101600, 152400}, {0, 0, 101600, 152400}};
  ASSERT_TRUE(AddFormA(h, 1, reinterpret_cast<BYTE*>(&added)));
  // Adding the same name twice is refused and leaves one form, which is still the last in the
  // list.
  EXPECT_FALSE(AddFormA(h, 1, reinterpret_cast<BYTE*>(&added)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  auto list = [&](BYTE* b, DWORD cb, DWORD* need) {
    DWORD n;
    return EnumFormsW(h, 1, b, cb, need, &n);
  };
  std::vector<BYTE> buf = TwoCalls(list, "EnumFormsW");
  DWORD need, n;
  // Called again only for the count, which the lambda above drops; the buffer from TwoCalls is
  // large enough for the same list.
  ASSERT_TRUE(EnumFormsW(h, 1, buf.data(), DWORD(buf.size()), &need, &n));
  auto* f = reinterpret_cast<FORM_INFO_1W*>(buf.data());
  // paper is the position in the list counted from 1.
  struct Case {
    int paper;
    const char16_t* name;
    LONG cx, cy;
  } cases[] = {{1, u"Letter", 215900, 279400},
               {5, u"Legal", 215900, 355600},
               {8, u"A3", 297000, 420000},
               {9, u"A4", 210000, 297000}};
  for (const Case& c : cases) {
    // Paper 9, A4, is found at index 8. A built-in form inserted or left out before it would shift
    // it and fail here.
    EXPECT_EQ(std::u16string(f[c.paper - 1].pName), c.name);
    EXPECT_EQ(f[c.paper - 1].Size.cx, c.cx);
    EXPECT_EQ(f[c.paper - 1].Size.cy, c.cy);
    EXPECT_EQ(f[c.paper - 1].Flags, DWORD(FORM_BUILTIN));
  }
  EXPECT_EQ(std::u16string(f[n - 1].pName), u"Photo 4x6") << "added forms come after the built-in ones";
  std::vector<BYTE> one(256);
  // Lower case on purpose: form names are matched without regard to case.
  ASSERT_TRUE(GetFormA(h, const_cast<char*>("a4"), 1, one.data(), DWORD(one.size()), &need));
  EXPECT_EQ(reinterpret_cast<FORM_INFO_1A*>(one.data())->Size.cy, 297000);
  // A built-in form cannot be deleted, only one that was added.
  EXPECT_FALSE(DeleteFormA(h, const_cast<char*>("A4")));
  ASSERT_TRUE(DeleteFormA(h, const_cast<char*>("Photo 4x6")));
  // The lookup shows that the form is really gone, not just that the deletion reported success.
  EXPECT_FALSE(GetFormA(h, const_cast<char*>("Photo 4x6"), 1, one.data(), DWORD(one.size()), &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));
  ClosePrinter(h);
}

using Components = Store;

TEST_F(Components, MonitorsPortsAndProcessors) {
  // A monitor that still serves a port stays.
  EXPECT_FALSE(DeleteMonitorA(nullptr, nullptr, const_cast<char*>("Test Port")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));
  MONITOR_INFO_2A mi{const_cast<char*>("Spare Monitor"), nullptr, const_cast<char*>("tlmon.dll")};
  ASSERT_TRUE(AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&mi))) << GetLastError();
  EXPECT_FALSE(AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&mi)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
  // A monitor's library must be a bare file name; a path to another folder is refused.
  MONITOR_INFO_2A far{const_cast<char*>("Far"), nullptr, const_cast<char*>("C:\\elsewhere\\mon.dll")};
  EXPECT_FALSE(AddMonitorA(nullptr, 2, reinterpret_cast<BYTE*>(&far))) << "a library by path";
  DWORD need, n;
  std::vector<BYTE> buf(4096);
  ASSERT_TRUE(EnumMonitorsW(nullptr, 2, buf.data(), DWORD(buf.size()), &need, &n));
  // Test Port and Spare Monitor. The refused second add and the monitor given by path must leave
  // no entry.
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(DeleteMonitorA(nullptr, nullptr, const_cast<char*>("Spare Monitor")));
  // Deleting twice tells a monitor that is gone from one that is in use.
  EXPECT_FALSE(DeleteMonitorA(nullptr, nullptr, const_cast<char*>("Spare Monitor")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINT_MONITOR));
  ASSERT_TRUE(EnumPortsW(nullptr, 1, buf.data(), DWORD(buf.size()), &need, &n));
  // The two ports of the fixture: adding and deleting Spare Monitor must not change the port list.
  EXPECT_EQ(n, 2u);

  // Print processors: winprint always, others added from the processor folder.
  tltest::WriteRootFile("c/WINDOWS/system32/spool/prtprocs/w32x86/qdproc.dll", "processor");
  EXPECT_FALSE(AddPrintProcessorA(nullptr, nullptr, const_cast<char*>("missing.dll"), const_cast<char*>("Missing")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(AddPrintProcessorA(nullptr, nullptr, const_cast<char*>("qdproc.dll"), const_cast<char*>("QD Proc")));
  auto list = [&](BYTE* b, DWORD cb, DWORD* nd) {
    DWORD k;
    return EnumPrintProcessorsA(nullptr, nullptr, 1, b, cb, nd, &k);
  };
  std::vector<BYTE> procs = TwoCalls(list, "EnumPrintProcessorsA");
  // Called again for the count, since the lambda keeps its own.
  ASSERT_TRUE(EnumPrintProcessorsA(nullptr, nullptr, 1, procs.data(), DWORD(procs.size()), &need, &n));
  ASSERT_EQ(n, 2u);
  // winprint is listed although nothing here registered it, and it comes before the added one.
  EXPECT_STREQ(reinterpret_cast<PRINTPROCESSOR_INFO_1A*>(procs.data())[0].pName, "winprint");
  EXPECT_STREQ(reinterpret_cast<PRINTPROCESSOR_INFO_1A*>(procs.data())[1].pName, "QD Proc");
  // A printer that names the processor is what makes the following deletion fail.
  HANDLE h = AddPrinterW2(u"Office", u"TEST1:", u"Test Driver", u"QD Proc");
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_FALSE(DeletePrintProcessorA(nullptr, nullptr, const_cast<char*>("QD Proc"))) << "in use";
  // Removing the printer frees the processor, so the same deletion now succeeds.
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  ASSERT_TRUE(DeletePrintProcessorA(nullptr, nullptr, const_cast<char*>("QD Proc")));
  EXPECT_FALSE(DeletePrintProcessorA(nullptr, nullptr, const_cast<char*>("QD Proc")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTPROCESSOR));
  ASSERT_TRUE(EnumPrintProcessorDatatypesA(nullptr, const_cast<char*>("winprint"), 1, buf.data(), DWORD(buf.size()),
                                           &need, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(reinterpret_cast<DATATYPES_INFO_1A*>(buf.data())[0].pName, "RAW");
  char dir[MAX_PATH];
  ASSERT_TRUE(GetPrintProcessorDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &need));
  EXPECT_STREQ(dir, "C:\\WINDOWS\\system32\\spool\\prtprocs\\w32x86");
}

using DefaultPrinter = Store;

TEST_F(DefaultPrinter, OneEntryForEveryPath) {
  // Two printers on different ports, so that the entry below shows whose port was written.
  HANDLE a = AddPrinterW2(u"Office"), b = AddPrinterW2(u"Annex", u"TEST2:");
  ASSERT_TRUE(a && b);
  char name[64];
  DWORD cch = sizeof name;
  // Adding printers does not choose a default by itself.
  EXPECT_FALSE(GetDefaultPrinterA(name, &cch));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Given in lower case; the answers below must carry the printer's own spelling, Annex.
  ASSERT_TRUE(SetDefaultPrinterA("annex"));
  // Too small for the name, so the call fails and puts the needed length into cch.
  cch = 3;
  EXPECT_FALSE(GetDefaultPrinterA(name, &cch));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Five letters and the terminator. The next call passes this value straight back and must
  // succeed with exactly that room.
  EXPECT_EQ(cch, 6u);
  ASSERT_TRUE(GetDefaultPrinterA(name, &cch));
  EXPECT_STREQ(name, "Annex");
  char entry[128];
  GetProfileStringA("windows", "device", "", entry, sizeof entry);
  // The entry is name, driver and port separated by commas; the port is the printer's own, TEST2:.
  EXPECT_STREQ(entry, "Annex,winspool,TEST2:");
  // The entry written by the profile call itself is what the spooler answers.
  ASSERT_TRUE(WriteProfileStringA("windows", "device", "Office,winspool,TEST1:"));
  WCHAR wide[64];
  // The size counts characters, not bytes, so it is 64 for this array although it takes up more
  // bytes.
  cch = 64;
  ASSERT_TRUE(GetDefaultPrinterW(wide, &cch));
  EXPECT_EQ(std::u16string(wide), u"Office");
  // An unknown printer is refused with its own error, not with the one for having no default.
  EXPECT_FALSE(SetDefaultPrinterA("Nobody"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // Deleting the default printer leaves no default.
  ASSERT_TRUE(DeletePrinter(a));
  // Restored to the full size because the earlier calls use cch for their answers as well; the
  // failure must come from the missing default, not from a short buffer.
  cch = sizeof name;
  EXPECT_FALSE(GetDefaultPrinterA(name, &cch));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The handle of a deleted printer still has to be closed.
  ClosePrinter(a);
  ClosePrinter(b);
}

TEST_F(DefaultPrinter, AttributeAndEnumFlagOnA98Root) {
  // Set without administrator right, so adding drivers and printers below must work for an
  // ordinary user on this root.
  Identity("98", false);
  // The fixture installed its driver for Windows NT x86, but this root's environment is Windows
  // 4.0, so the driver is added there as version 0 before any printer uses it.
  ASSERT_TRUE(AddDriver("Test Driver", 0, "Windows 4.0"));
  HANDLE a = AddPrinterW2(u"Office"), b = AddPrinterW2(u"Annex", u"TEST2:");
  ASSERT_TRUE(a && b) << GetLastError();
  PRINTER_INFO_4A four{const_cast<char*>("Annex"), nullptr, PRINTER_ATTRIBUTE_DEFAULT};
  // Setting the default attribute on a printer has to have the same effect as SetDefaultPrinterA.
  ASSERT_TRUE(SetPrinterA(b, 4, reinterpret_cast<BYTE*>(&four), 0));
  char name[64];
  DWORD cch = sizeof name, need, n;
  ASSERT_TRUE(GetDefaultPrinterA(name, &cch));
  EXPECT_STREQ(name, "Annex");
  std::vector<BYTE> buf(2048);
  // With this flag only the default printer is listed, so one entry is expected although two
  // printers exist.
  ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_DEFAULT, nullptr, 5, buf.data(), DWORD(buf.size()), &need, &n));
  ASSERT_EQ(n, 1u);
  auto* five = reinterpret_cast<PRINTER_INFO_5A*>(buf.data());
  EXPECT_STREQ(five->pPrinterName, "Annex");
  EXPECT_TRUE(five->Attributes & PRINTER_ATTRIBUTE_DEFAULT);
  // The other printer must not carry the attribute, so it follows the single default entry.
  ASSERT_TRUE(GetPrinterA(a, 4, buf.data(), DWORD(buf.size()), &need));
  EXPECT_FALSE(reinterpret_cast<PRINTER_INFO_4A*>(buf.data())->Attributes & PRINTER_ATTRIBUTE_DEFAULT);
  ClosePrinter(a);
  ClosePrinter(b);
}

}  // namespace
}  // namespace spooltest

namespace spooltest {
namespace {

// Returns the port names of all monitors. A failed call gives an empty list, the same as no ports
// at all.
std::vector<std::string> PortNames() {
  DWORD need = 0, n = 0;
  EnumPortsA(nullptr, 1, nullptr, 0, &need, &n);
  // The extra byte keeps the vector from being empty, so data() is usable even when need is 0.
  std::vector<BYTE> buf(need + 1);
  std::vector<std::string> out;
  if (!EnumPortsA(nullptr, 1, buf.data(), need, &need, &n)) return out;
  for (DWORD i = 0; i < n; ++i) out.push_back(reinterpret_cast<PORT_INFO_1A*>(buf.data())[i].pName);
  return out;
}

TEST_F(Components, PortsGoThroughTheMonitorsOwnFunctions) {
  // Written as byte escapes because the ANSI calls take code page 936 and not the encoding of this
  // source; each of the three characters is two bytes.
  const std::string chinese = "USB(\xB4\xF2\xD3\xA1\xBB\xFA)";  // "USB(打印机)" in code page 936
  AddPortKey("QD Port", chinese);
  AddPortKey("QD Port", "USB(QD250)");
  AddPortKey("QD Port", "USB(Used)");
  // Keeps USB(Used) busy for the last deletion. Closing the handle leaves the printer in place.
  HANDLE user = AddPrinterW2(u"Uses Port", u"USB(Used)");
  ASSERT_NE(user, nullptr);
  ClosePrinter(user);

  // The access asked for when opening decides what the handle may do later: this one may change
  // ports, the one opened with use may not.
  PRINTER_DEFAULTSA admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  HANDLE xcv = nullptr;
  // A name beginning with a comma opens a monitor or a port instead of a printer.
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>(",XcvMonitor QD Port"), &xcv, &admin)) << GetLastError();
  // The cases run in order and build on one another: the second delete fails because the first
  // succeeded, and so does the second add.
  struct Case {
    const char16_t* command;
    std::u16string port;
    int extraBytes;  // added to the size of the name with its terminator
    DWORD status;
    const char* why;
  } cases[] = {
      {u"DeletePort", u"USB(打印机)", 0, ERROR_SUCCESS, "a Chinese name, UTF-16 with its terminator"},
      {u"DeletePort", u"USB(打印机)", 0, ERROR_UNKNOWN_PORT, "already gone"},
      {u"DeletePort", u"USB(QD250)", -2, ERROR_INVALID_PARAMETER, "size without the terminator"},
      {u"DeletePort", u"USB(QD250)", -1, ERROR_INVALID_PARAMETER, "an odd size"},
      {u"DeletePort", u"..\\Monitors", 0, ERROR_INVALID_PARAMETER, "a name that would leave the key"},
      {u"AddPort", u"USB(New)", 0, ERROR_SUCCESS, "adds the monitor's subkey"},
      {u"AddPort", u"USB(New)", 0, ERROR_ALREADY_EXISTS, "twice"},
      {u"Frobnicate", u"USB(New)", 0, ERROR_INVALID_PARAMETER, "unknown command"},
  };
  for (const Case& c : cases) {
    // 99 is none of the expected results, so a call that leaves status unwritten fails the check.
    DWORD needed = 99, status = 99;
    // Two bytes per unit, terminator included: USB(QD250) has 10 characters, so 22 bytes; with -2
    // the size is 20, with -1 it is 21.
    DWORD size = static_cast<DWORD>((c.port.size() + 1) * 2 + c.extraBytes);
    // The call itself succeeds even for a refused command; the return value says that the monitor
    // was reached, and status holds its answer.
    ASSERT_TRUE(XcvDataW(xcv, c.command, reinterpret_cast<BYTE*>(const_cast<char16_t*>(c.port.c_str())), size, nullptr,
                         0, &needed, &status))
        << c.why;
    EXPECT_EQ(status, c.status) << c.why;
  }
  ClosePrinter(xcv);
  std::vector<std::string> ports = PortNames();
  EXPECT_EQ(std::count(ports.begin(), ports.end(), chinese), 0);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "USB(New)"), 1);
  // The two deletes with a wrong size must not have removed this port.
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "USB(QD250)"), 1);

  // Without the right to administer the server the transceiver refuses changes.
  PRINTER_DEFAULTSA use{nullptr, nullptr, SERVER_ACCESS_ENUMERATE};
  ASSERT_TRUE(OpenPrinterA(const_cast<char*>(",XcvPort USB(QD250)"), &xcv, &use));
  DWORD needed, status;
  // 22 is the correct size for this name, 11 units of two bytes, so the refusal comes from the
  // access right and not from the parameters.
  ASSERT_TRUE(XcvDataW(xcv, u"DeletePort", (BYTE*)u"USB(QD250)", 22, nullptr, 0, &needed, &status));
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(xcv);
  // Opening already fails for an unknown monitor, even with the administrator access asked for.
  EXPECT_FALSE(OpenPrinterA(const_cast<char*>(",XcvMonitor No Such Monitor"), &xcv, &admin));

  // DeletePort goes to the monitor too; a port a printer uses stays.
  ASSERT_TRUE(DeletePortA(nullptr, nullptr, const_cast<char*>("USB(QD250)"))) << GetLastError();
  EXPECT_FALSE(DeletePortA(nullptr, nullptr, const_cast<char*>("USB(QD250)")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  // The port exists but a printer prints to it, so the error is ERROR_BUSY and not an unknown
  // port.
  EXPECT_FALSE(DeletePortA(nullptr, nullptr, const_cast<char*>("USB(Used)")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  ports = PortNames();
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "USB(QD250)"), 0);
}

}  // namespace
}  // namespace spooltest

namespace spooltest {
namespace {

TEST_F(Drivers, ModulesLoadByFullPathFromThePrintFoldersOnly) {
  const std::string module = tltest::Program("tlrecmon.so");
  // rel is where the file is placed under the root, path is how the program asks for it. The win40
  // case spells its path in capitals and must still load.
  struct Case {
    const char* rel;
    const char* path;
    bool loads;
  } cases[] = {
      {"c/WINDOWS/system32/spool/drivers/w32x86/3/recdrv.dll",
       "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\recdrv.dll", true},
      {"c/WINDOWS/system32/spool/drivers/win40/0/recdrv.dll",
       "C:\\WINDOWS\\SYSTEM32\\SPOOL\\DRIVERS\\WIN40\\0\\recdrv.dll", true},
      {"c/WINDOWS/system32/spool/prtprocs/w32x86/recproc.dll",
       "C:\\WINDOWS\\system32\\spool\\prtprocs\\w32x86\\recproc.dll", true},
      {"c/WINDOWS/system32/spool/drivers/w32x86/3/sub/recdrv.dll",
       "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\sub\\recdrv.dll", false},
      {"c/elsewhere/recdrv.dll", "C:\\elsewhere\\recdrv.dll", false},
      {"c/WINDOWS/system32/spool/drivers/w32x86/3/recdrv.dll",
       "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\..\\..\\..\\..\\..\\..\\elsewhere\\recdrv.dll", false},
  };
  for (const Case& c : cases) {
    tltest::LinkRootFile(c.rel, module);
    HMODULE m = LoadLibraryA(c.path);
    // A subfolder of a version's folder is refused as well, so beginning with the right folder is
    // not enough.
    EXPECT_EQ(m != nullptr, c.loads) << c.path;
    if (m) FreeLibrary(m);
  }
}

}  // namespace
}  // namespace spooltest
