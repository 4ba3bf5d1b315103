// The in-use checks: jobs in a queue of the driver, dependent files held
// by another, the fax being sent, and locked files of the scanner folder.
#include <string>
#include <vector>

#include "spool_fixture.h"
#include "unsetup.h"

namespace {

using spooltest::SetTextA;

// Sets up printer drivers, queues, files and fax objects in a fresh store, then asks the
// uninstaller's in-use checks about them, expecting 0 for free and 1 for busy. A test installs a
// driver with Driver, may add a queue and a paused job, and simulates another user by keeping a
// file, mutex or window open. Closing that handle releases the hold, so the order of opening,
// checking and closing is what each case tests. A driver must exist before a queue names it, and a
// queue before PausedJob opens it.
class InUse : public spooltest::Store {
 protected:
  // The source files are staged first because the call copies them into the driver folder. `deps`
  // is a list of paths, each ended by a null, with one more null closing the list; nullptr means
  // no dependent files.
  BOOL Driver(const std::string& name, const char* deps, const char* monitor = nullptr) {
    tltest::WriteRootFile("c/stage/drv.dll", "driver");
    tltest::WriteRootFile("c/stage/ui.dll", "ui");
    tltest::WriteRootFile("c/stage/faxdrv50.ppd", "data");
    tltest::WriteRootFile("c/stage/zyres.dll", "res");
    tltest::WriteRootFile("c/stage/zylm.dll", "lm");
    DRIVER_INFO_3A d{};
    d.cVersion = 3;
    d.pName = const_cast<char*>(name.c_str());
    d.pEnvironment = const_cast<char*>("Windows NT x86");
    d.pDriverPath = const_cast<char*>("C:\\stage\\drv.dll");
    d.pDataFile = const_cast<char*>("C:\\stage\\faxdrv50.ppd");
    d.pConfigFile = const_cast<char*>("C:\\stage\\ui.dll");
    d.pDependentFiles = const_cast<char*>(deps);
    d.pMonitorName = const_cast<char*>(monitor);
    return AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&d), APD_COPY_NEW_FILES);
  }
  // The driver's copy of a file in the driver folder.
  static std::string Installed(const char* name) {
    char dir[MAX_PATH];
    DWORD need = 0;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof dir, &need));
    // The subfolder 3 matches the cVersion that Driver registers.
    return std::string(dir) + "\\3\\" + name;
  }
  void Queue(const char* name, const char* driver) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<char*>(name);
    p.pPortName = const_cast<char*>("TEST1:");
    p.pDriverName = const_cast<char*>(driver);
    p.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  // A job left in a paused queue.
  void PausedJob(const char* queue) {
    HANDLE h = nullptr;
    // Pausing a queue needs administer rights, which a default open may not grant.
    PRINTER_DEFAULTSA all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>(queue), &h, &all));
    // Paused before the document starts, so the job stays in the queue instead of being printed.
    ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();
    DOC_INFO_1A doc = {const_cast<char*>("page"), nullptr, const_cast<char*>("RAW")};
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u) << GetLastError();
    DWORD written = 0;
    WritePrinter(h, const_cast<char*>("x"), 1, &written);
    EndDocPrinter(h);
    ClosePrinter(h);
  }
};

TEST_F(InUse, APausedQueueWithAJobIsBusyAnotherDriversIsNot) {
  ASSERT_TRUE(Driver("Vorel QD250 Printer", nullptr));
  Queue("QD250", "Vorel QD250 Printer");
  Queue("Office", "Test Driver");
  EXPECT_EQ(PrinterHasJobs("Vorel QD250 Printer"), 0);
  PausedJob("Office");
  // The job belongs to a queue of another driver, so it must not count.
  EXPECT_EQ(PrinterHasJobs("Vorel QD250 Printer"), 0);
  PausedJob("QD250");
  // The lower-case name shows that driver names are matched without regard to case.
  EXPECT_EQ(PrinterHasJobs("vorel qd250 printer"), 1);
}

TEST_F(InUse, DependentFilesHeldByAnother) {
  // Ties the monitor name given to the driver below to its program file, zylm.dll, which is also
  // in the dependent list and so must be exempted.
  SetTextA("System\\CurrentControlSet\\Control\\Print\\Monitors\\Vorel ZY Language Monitor QD250", "Driver",
           "zylm.dll");
  // The literal's own terminating null follows the written one and closes the list of two paths.
  ASSERT_TRUE(
      Driver("Vorel QD250 Printer", "C:\\stage\\zyres.dll\0C:\\stage\\zylm.dll\0", "Vorel ZY Language Monitor QD250"))
      << GetLastError();
  EXPECT_EQ(PrinterDriverInUse("Vorel QD250 Printer"), 0);
  const std::string lm = Installed("zylm.dll"), res = Installed("zyres.dll");
  // The language monitor's program file is always held by the spooler.
  HANDLE h = CreateFileA(lm.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << lm;
  EXPECT_EQ(PrinterDriverInUse("Vorel QD250 Printer"), 0);
  CloseHandle(h);
  // A read-only dependent file is not in use.
  ASSERT_TRUE(SetFileAttributesA(res.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(IsFileLocked(res.c_str()), 0);
  EXPECT_EQ(PrinterDriverInUse("Vorel QD250 Printer"), 0);
  // Cleared so that the 1 expected below can come only from the open handle.
  SetFileAttributesA(res.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Other readers are still admitted; a holder that merely denies writing already makes the driver
  // busy.
  h = CreateFileA(res.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(PrinterDriverInUse("Vorel QD250 Printer"), 1);
  // Asked while the file is still held: a driver that is not installed reports 0.
  EXPECT_EQ(PrinterDriverInUse("Another Driver"), 0);
  CloseHandle(h);
}

TEST_F(InUse, TheFaxOnXpByItsDataFileOn98ByWindowOrMutex) {
  ASSERT_TRUE(Driver("Vorel QD250 FAX", nullptr));
  EXPECT_EQ(FaxDriverInUse("Vorel QD250 FAX"), 0);
  const std::string ppd = Installed("faxdrv50.ppd");
  // The fax driver was registered with this file as its data file, and on XP holding it stands for
  // a fax being sent.
  HANDLE h = CreateFileA(ppd.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ppd;
  EXPECT_EQ(FaxDriverInUse("Vorel QD250 FAX"), 1);
  CloseHandle(h);
  // From here the checks see Windows 98, where the mutex and the window class are tried one after
  // the other.
  Identity("98", true);
  EXPECT_EQ(FaxDriverInUse("Vorel QD250 FAX"), 0);
  // Created without an owner: its existence is enough, and closing the last handle removes it, so
  // the check falls back to 0.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZY5_FAX_BLOCKING_OBJ");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(FaxDriverInUse("Vorel QD250 FAX"), 1);
  CloseHandle(mutex);
  EXPECT_EQ(FaxDriverInUse("Vorel QD250 FAX"), 0);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "ZY5_FXDSP_CLASS";
  static const ATOM atom = RegisterClassA(&wc);  // once per process, however often the case runs
  ASSERT_NE(atom, 0);
  // Never made visible and without a title, so the class name alone has to identify it.
  HWND w = CreateWindowExA(0, "ZY5_FXDSP_CLASS", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FaxDriverInUse("Vorel QD250 FAX"), 1);
  DestroyWindow(w);
}

TEST_F(InUse, TheScannerFolder) {
  EXPECT_EQ(ScannerFolderInUse("QD250"), 0);  // no such folder
  tltest::WriteRootFile("c/WINDOWS/twain_32/QD250/ds.dll", "x");
  // A file one level down, so the checks below also cover subfolders.
  tltest::WriteRootFile("c/WINDOWS/twain_32/QD250/sub/help.txt", "y");
  ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\twain_32\\QD250\\sub\\help.txt",
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ScannerFolderInUse("QD250"), 0);
  // The check has a side effect: it has reset the read-only and hidden attributes to normal.
  EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\twain_32\\QD250\\sub\\help.txt"), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileA("C:\\WINDOWS\\twain_32\\QD250\\sub\\help.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ScannerFolderInUse("QD250"), 1);
  // The path leads back to the same folder, whose file is still held, so 0 here means the name was
  // rejected, not that the folder is free.
  EXPECT_EQ(ScannerFolderInUse("..\\twain_32\\QD250"), 0);  // not one name: no check
  CloseHandle(h);
}

}  // namespace
