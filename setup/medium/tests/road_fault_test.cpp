// The setup road with faults injected through the root's settings and fault
// script, on fresh roots with the medium in "D:\ZY Driver\": too little room
// for the driver folder (quiet and interactive), room above 4 GB that only
// the older free-space query reports, a restart the system refuses (quiet
// and interactive), and a co-installer that cannot make the printer the
// default (its module absent, the spooler's default-printer call hidden).
// Each case checks the pre-installer's exit code and messages, what Plug and
// Play then installs, and that the uninstaller and the clean-up still bring
// the root back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "road_support.h"
#include "tltest.h"
#include "win/user.h"
#include "windows.h"
#include "winspool.h"

namespace {

using namespace road;

std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }
bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

bool PrinterExists(const char* name) {
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<char*>(name), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

struct FaultCase {
  const char* name;
  const char* version;
  const char* system;  // lines added to [System] of the root's settings
  const char* faults;  // the root's fault script
  const char* args;    // presetup's switches
  const char* script;  // the UI script answering the interactive run, or none
  int presetupCode;
  bool installed;       // the driver folder copied and its INFs registered
  bool restart;         // a restart recorded in the journal
  bool defaultPrinter;  // the co-installer made the QD250 printer the default
};

// Too little room: the copy asks 5,000,000 bytes above the driver folder's
// size.
const FaultCase kCases[] = {
    {"RoomShortQuiet", "xp", "FreeSpace.C=5000000\n", "", "/Q /Z", nullptr, -1, false, false, false},
    {"RoomShortAsked", "98", "FreeSpace.C=5000000\n", "", "",
     "timeout 60000\nwindow template=102\nclick id=1\n"
     "answer text~=\"不能将驱动程序安装在磁盘空间很少的磁盘上\" OK\n",
     -1, false, false, false},
    // 4 GB and 1 MB through the older query only: counted in 64 bits it is
    // room enough, wrapped at 32 bits it would be 1 MB.
    {"OlderQueryAbove4GB", "98", "FreeSpace.C=4295967296\n", "[modules]\nHidden=kernel32!GetDiskFreeSpaceExA\n",
     "/Q /Z", nullptr, 0, true, false, true},
    // The launcher's update asks for a restart on XP, which the system
    // refuses: quietly nothing shows and the run ends done; asked, the
    // user's Yes brings message 10006.
    {"RestartRefusedQuiet", "xp", "", "[restart]\nRefuse=5\n", "/Q", nullptr, 0, true, false, true},
    {"RestartRefusedAsked", "xp", "", "[restart]\nRefuse=1314\n", "",
     "timeout 60000\nwindow template=102\nclick id=1\n"
     "answer text~=\"要安装即插即用驱动程序，必须重新启动计算机\" Yes\n"
     "answer text~=\"计算机不能重新启动。请手动重新启动。\" OK\n",
     0, true, false, true},
    {"RestartDone", "xp", "", "", "/Q", nullptr, 0, true, true, true},
    // Plug and Play installs the printer but its co-installer cannot set
    // the default: not loaded at all, or without the spooler's call.
    {"CoinstallerAbsent", "xp", "", "[modules]\nAbsent=coinst.dll\n", "/Q /Z", nullptr, 100, true, false, false},
    {"DefaultPrinterCallHidden", "xp", "", "[modules]\nHidden=winspool.drv!SetDefaultPrinterA\n", "/Q /Z", nullptr, 100,
     true, false, false},
};

class SetupRoadFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SetupRoadFaultTest, TheRoadEndsAsTheFaultAllows) {
  const FaultCase& c = GetParam();
  const bool nine = std::string(c.version) == "98";
  if (Has(c.system, "FreeSpace.C=4") && std::filesystem::space(tltest::Root()).available < 4400000000ull)
    GTEST_SKIP() << "the host's disk has less room than the case gives drive C:";
  tl::ResetRootForTesting();
  std::string out;
  ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version + " --pnp --medium 'D:\\ZY Driver\\'", &out), 0)
      << out;
  const std::string fresh = NormalSnapshot();
  const std::string settings = tltest::ReadRootFile(".tessaline/system.ini");
  ASSERT_NE(settings.find("[System]"), std::string::npos) << settings;
  if (*c.system) {
    std::string s = settings;
    s.insert(s.find("[System]") + 9, c.system);
    tltest::WriteRootFile(".tessaline/system.ini", s);
  }
  if (*c.faults) tltest::WriteRootFile(".tessaline/faults.ini", c.faults);

  if (c.script) {
    ASSERT_TRUE(TlUiRunScript(c.script));
  }
  EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", c.args), c.presetupCode);
  if (c.script) {
    EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
  }
  const std::string journal = Journal();
  if (!c.script) {
    EXPECT_FALSE(Has(journal, "message-box")) << journal;
  }
  EXPECT_EQ(Has(journal, " restart "), c.restart) << journal;
  const std::string folder = tltest::Root() + "/c/VorelZY/QD250210/" + (nine ? "Win98Me" : "Win2KXP");
  EXPECT_EQ(std::filesystem::exists(folder + "/coinst.dll"), c.installed);
  if (!c.installed) {
    // Only the folders made before the room was measured, which /C takes.
    EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", "/C"), 0);
    EXPECT_EQ(NormalSnapshot(), fresh) << "a pre-install without room leaves nothing after /C";
  }

  {
    devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
    ASSERT_TRUE(dev.Plug());
    EXPECT_EQ(PrinterExists("Vorel QD250 Printer"), c.installed) << "Plug and Play finds the INFs only once registered";
    EXPECT_EQ(DefaultPrinter() == "Vorel QD250 Printer", c.defaultPrinter) << DefaultPrinter();
    if (c.installed) {
      // The uninstaller removes what was installed, whoever is the default.
      std::string script =
          "timeout 60000\nwindow template=102\nselect id=1001 \"QD250\"\nclick id=1\n"
          "answer text~=\"确定要删除这些驱动程序吗\" Yes\n";
      if (!nine) script += "answer text~=\"成功完成\" OK\n";
      ASSERT_TRUE(TlUiRunScript(script.c_str()));
      EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\unsetup.exe", "/Z"), nine ? 100 : -2);
      EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << Journal();
      EXPECT_FALSE(PrinterExists("Vorel QD250 Printer"));
    }
    dev.Unplug();
  }
  EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", "/C"), 0);
  EXPECT_FALSE(std::filesystem::exists(tltest::Root() + "/c/VorelZY")) << "the clean-up takes the copied folders";
}

INSTANTIATE_TEST_SUITE_P(Faults, SetupRoadFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
