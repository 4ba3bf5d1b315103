// The print configuration reader: a whole configuration, and the files it
// must refuse with the line at fault.
#include "printcfg.h"

#include <gtest/gtest.h>

namespace {

// One text goes through the parser and each default is then checked in the result. The input
// leaves out Monitor under [Port] and Driver under [Printer], so both must be filled in from the
// names of the other sections.
TEST(PrintConfig, ReadsEverySection) {
  mkroot::PrintConfig c;
  std::string error;
  ASSERT_TRUE(
      mkroot::ParsePrintConfig("; a printer\n[Monitor]\nName=M\nDriver=tlmon.dll\n[Port]\nName=P1:\n"
                               "Model=QD210\nSerial=S1\n[Driver]\nName=D\nVersion=3\nDriverPath=d.dll\n"
                               "DataFile=d.gpd\nConfigFile=ui.dll\nDependentFiles= a.dll , b.dat,\n"
                               "[Printer]\nname = Q\nPort=P1:\nAttributes=0x204\nDefault=1\n"
                               "Folder=C:\\KWPrinter\\QVMWINDOWS\\Vorel Q\n",
                               &c, &error))
      << error;
  EXPECT_EQ(c.portMonitor, "M") << "a port takes the file's monitor";
  EXPECT_EQ(c.printerDriver, "D") << "a printer takes the file's driver";
  // The blanks around the names are trimmed, and the comma at the end adds no empty entry.
  EXPECT_EQ(c.dependentFiles, (std::vector<std::string>{"a.dll", "b.dat"}));
  EXPECT_EQ(c.attributes, 0x204u);
  EXPECT_TRUE(c.isDefault);
  EXPECT_EQ(c.folder, "C:\\KWPrinter\\QVMWINDOWS\\Vorel Q");
  // Model and Serial are kept as values of the port; its Name is not counted among them.
  EXPECT_EQ(c.portValues.size(), 2u);
}

TEST(PrintConfig, RefusesWhatTheSpoolerMustNotBeAsked) {
  const std::string printer = "[Printer]\nName=Q\nPort=P:\nDriver=D\n";
  struct {
    std::string text, error;
  } cases[] = {
      {"[Printer]\nName=A\\B\nPort=P:\nDriver=D\n", "line 2: bad value for name"},
      {"[Printer]\nName=A,B\nPort=P:\nDriver=D\n", "line 2: bad value for name"},
      {"[Driver]\nDriverPath=..\\evil.dll\n" + printer, "line 2: bad value for driverpath"},
      {"[Driver]\nDriverPath=C:x.dll\n" + printer, "line 2: bad value for driverpath"},
      {"[Driver]\nVersion=9\n" + printer, "line 2: bad value for version"},
      {"[Driver]\nEnvironment=Windows 3.1\n" + printer, "line 2: bad value for environment"},
      {"[Port]\nInterface=one\n" + printer, "line 2: bad value for interface"},
      {"[Spooler]\n" + printer, "line 1: unknown section"},
      {"Name=Q\n", "line 1: a value outside a section"},
      {"[Printer]\nName\n", "line 2: no '='"},
      {"[Printer]\nColour=1\n", "line 2: unknown key colour"},
      {"[Printer]\nName=Q\n", "line 0: no [Printer] Name and Port"},
      {"[Printer]\nName=Q\nPort=P:\n", "line 0: the printer names no driver"},
      {"[Driver]\nName=D\nDriverPath=d.dll\n" + printer, "line 0: [Driver] needs"},
      {"[Printer]\nName=" + std::string(300, 'x') + "\nPort=P:\nDriver=D\n", "line 2: bad value for name"},
      {"", "line 0: no [Printer]"},
      {printer + "Folder=C:\\a\\..\\b\n", "line 5: bad value for folder"},
      {printer + "Folder=a\\b\n", "line 5: bad value for folder"},
      {printer + "Folder=C:\\a\\\\b\n", "line 5: bad value for folder"},
      {printer + "Folder=C:\\" + std::string(257, 'x') + "\n", "line 5: bad value for folder"},
  };
  for (const auto& c : cases) {
    mkroot::PrintConfig out;
    std::string error;
    EXPECT_FALSE(mkroot::ParsePrintConfig(c.text, &out, &error)) << c.text;
    // rfind with position 0 is a test for the beginning of the text, so the rest of the message
    // may vary.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
}

}  // namespace
