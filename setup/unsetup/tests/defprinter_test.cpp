// The default printer after a removal, on 98, 2000 and XP.
#include <string>

#include "spool_fixture.h"
#include "unsetup.h"

namespace {

// Creates queues on a test port, deletes them again and checks which one is the default before and
// after RepairDefaultPrinter. Queue needs "Test Driver" to be in the store already, so the tests
// on 98 add it for that platform first. Default gives "" when there is no default printer.
class DefaultPrinter : public spooltest::Store {
 protected:
  void Queue(const char* name) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<char*>(name);
    p.pPortName = const_cast<char*>("TEST1:");
    p.pDriverName = const_cast<char*>("Test Driver");
    p.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  static std::string Default() {
    char name[300] = {};
    DWORD size = sizeof name;
    return GetDefaultPrinterName(name, &size) ? name : "";
  }
  static void Delete(const char* name) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSA all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>(name), &h, &all));
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
  }
};

TEST_F(DefaultPrinter, TheFirstLocalPrinterBecomesTheDefault) {
  for (const char* version : {"98", "2000", "xp"}) {
    Identity(version, true);
    if (std::string(version) == "98") {
      ASSERT_TRUE(spooltest::AddDriver("Test Driver", 0, "Windows 4.0"));
    }
    Queue("QD250");
    Queue("Alpha");
    Queue("Beta");
    ASSERT_TRUE(SetDefaultPrinterByName("QD250")) << version;
    EXPECT_EQ(Default(), "QD250") << version;
    EXPECT_EQ(RepairDefaultPrinter(), 0) << version;  // a default exists: unchanged
    EXPECT_EQ(Default(), "QD250") << version;
    Delete("QD250");
    // The expected name comes from the routine itself, because the order in which the spooler
    // lists Alpha and Beta is not assumed. It is copied so the tracked block can be freed.
    char* first = GetFirstLocalPrinter();
    ASSERT_NE(first, nullptr);
    const std::string expect = first;
    TrackedFree(first);
    EXPECT_EQ(RepairDefaultPrinter(), 1) << version;
    EXPECT_EQ(Default(), expect) << version;
    Delete("Alpha");
    Delete("Beta");
    EXPECT_EQ(RepairDefaultPrinter(), 0) << version;  // no printer left
    EXPECT_EQ(Default(), "") << version;
  }
}

// The size counts the terminator: "QD250" needs 6 bytes. A null buffer or 5 bytes fails, with 6
// written back to size.
TEST_F(DefaultPrinter, TheNameAndItsSize) {
  Identity("98", true);
  ASSERT_TRUE(spooltest::AddDriver("Test Driver", 0, "Windows 4.0"));
  Queue("QD250");
  ASSERT_TRUE(SetDefaultPrinterByName("QD250"));
  DWORD size = 0;
  EXPECT_EQ(GetDefaultPrinterName(nullptr, &size), 0);
  // 122 is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(size, 6u);
  char name[6];
  size = 5;
  EXPECT_EQ(GetDefaultPrinterName(name, &size), 0);
  EXPECT_EQ(size, 6u);
  size = 6;
  EXPECT_EQ(GetDefaultPrinterName(name, &size), 1);
  EXPECT_STREQ(name, "QD250");
  // A name without a queue is refused.
  EXPECT_EQ(SetDefaultPrinterByName("Missing"), 0);
}

}  // namespace
