// The spooler's part of the fault script ([spooler]), its calls in the
// change log, and its own registry writes under a user without rights.
#include <gtest/gtest.h>

#include <string>

#include "internal/sysinfo.h"
#include "spool_fixture.h"

namespace spooltest {
namespace {

// The scripted test relies on a later call replacing the earlier text, so that an empty text lifts
// the faults.
void Script(const std::string& text) { tltest::WriteRootFile(".tessaline/faults.ini", text); }

using SpoolerFaults = Store;

TEST_F(SpoolerFaults, DeletionsAndListingsFailAsScripted) {
  HANDLE office = AddPrinterW2(u"Office Floor 2");
  ASSERT_NE(office, nullptr);
  HANDLE other = AddPrinterW2(u"Other");
  ASSERT_NE(other, nullptr);
  // The printer is written in lower case here but was added as "Office Floor 2", so the name must
  // match without regard to case. The number ending each entry is the error the failed call must
  // leave in GetLastError.
  Script(
      "[spooler]\nDeletePrinterFails=office floor 2,5\nDeleteDriverFails=Test Driver,3001\n"
      "EnumFails=EnumPorts,1722\nEnumFails=EnumJobs,6\nEnumFails=EnumPrinters,1722\nEnumFails=EnumPrinterDrivers,"
      "1722\n");
  EXPECT_FALSE(DeletePrinter(office));
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_TRUE(DeletePrinter(other)) << "only the printer named";
  EXPECT_FALSE(DeletePrinterDriverA(nullptr, nullptr, const_cast<char*>("Test Driver")));
  EXPECT_EQ(GetLastError(), 3001u);
  DWORD need = 0, count = 0;
  // A null buffer can fail by itself with ERROR_INSUFFICIENT_BUFFER, so only the check for 1722
  // proves that the script caused the failure.
  EXPECT_FALSE(EnumPortsA(nullptr, 1, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), 1722u);
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), 1722u);
  EXPECT_FALSE(EnumPrinterDriversA(nullptr, nullptr, 1, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), 1722u);
  EXPECT_FALSE(EnumJobsA(office, 0, 10, 1, nullptr, 0, &need, &count));
  EXPECT_EQ(GetLastError(), 6u);

  // The refused deletion must have left the printer and its handle usable, as the same handle now
  // deletes it.
  Script("");
  EXPECT_TRUE(DeletePrinter(office)) << GetLastError();
  ClosePrinter(office);
  ClosePrinter(other);
  // Success or a short buffer are both ordinary answers to this sizing call; a fault still in
  // force would give 1722 and fail here.
  EXPECT_TRUE(EnumPortsA(nullptr, 1, nullptr, 0, &need, &count) || GetLastError() == ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SpoolerFaults, AUserWithoutRightsStillPrintsThroughTheSpooler) {
  HANDLE added = AddPrinterW2(u"Office");
  ASSERT_NE(added, nullptr);
  ClosePrinter(added);
  // The switch comes after the printer is added, because adding one changes the server, which
  // needs administrator rights.
  Identity("xp", false);
  PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, &d));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"page"), nullptr, const_cast<LPWSTR>(u"RAW")};
  EXPECT_NE(StartDocPrinterW(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u) << GetLastError();
  // Aborting drops the job before its document ends, so nothing is left to send to a port.
  EXPECT_TRUE(AbortPrinter(h));
  ClosePrinter(h);
}

}  // namespace
}  // namespace spooltest
