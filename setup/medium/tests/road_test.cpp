// The whole road on fresh roots of XP, 2000 SP4, 98 and Me with the medium
// in "D:\ZY Driver\": the quiet pre-install, the device plugged in and
// installed by Plug and Play with its printer made the default by the
// co-installer, the device stack finding it, the uninstaller removing the
// QD250, the pre-installer's clean-up; then the root differs from its fresh
// snapshot by exactly the reviewed remains of tests/remains/<version>.diff.
//
// TL_UPDATE_GOLDEN=1 writes the remains found beside the reviewed list
// (<version>.found), for review.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "road_support.h"
#include "tltest.h"
#include "win/user.h"
#include "windows.h"
#include "winspool.h"

namespace {

using namespace road;

struct RoadCase {
  const char* version;
  int presetupCode;  // 100 where the launcher's update asks for a restart
  int unsetupCode;   // -2 with its closing box, 100 (a restart needed under /Z) without one
};

class SetupRoadTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(SetupRoadTest, TheRoadLeavesOnlyTheReviewedRemains) {
  const RoadCase& c = GetParam();
  tl::ResetRootForTesting();
  std::string out;
  ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version + " --pnp --medium 'D:\\ZY Driver\\'", &out), 0)
      << out;
  const std::string fresh = NormalSnapshot();

  EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", "/Q /Z"), c.presetupCode);
  {
    devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
    ASSERT_TRUE(dev.Plug());
    EXPECT_EQ(DefaultPrinter(), "Vorel QD250 Printer") << "the co-installer makes the printer the default";
    EXPECT_EQ(Host("'" + tltest::Program("stackclient") + "' device --model QD250", &out), 0) << out;
    EXPECT_NE(out.find("Found the QD250 through the whole stack"), std::string::npos) << out;

    std::string script =
        "timeout 60000\nwindow template=102\nselect id=1001 \"QD250\"\nclick id=1\n"
        "answer text~=\"确定要删除这些驱动程序吗\" Yes\n";
    if (c.unsetupCode == -2) script += "answer text~=\"成功完成\" OK\n";
    ASSERT_TRUE(TlUiRunScript(script.c_str()));
    EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\unsetup.exe", "/Z"), c.unsetupCode);
    EXPECT_EQ(TlUiWaitScript(kLimit), 0u) << tltest::ReadRootFile("ui/journal.txt");
    dev.Unplug();
  }
  EXPECT_EQ(RunOnRoot("D:\\ZY Driver\\presetup.exe", "/C"), 0);

  const std::string found = Remains(fresh, NormalSnapshot());
  const fs::path list = fs::path(TL_REMAINS_DIR) / (std::string(c.version) + ".diff");
  if (getenv("TL_UPDATE_GOLDEN")) {
    std::ofstream(fs::path(TL_REMAINS_DIR) / (std::string(c.version) + ".found"), std::ios::binary | std::ios::trunc)
        << found;
    return;
  }
  EXPECT_EQ(found, Reviewed(list)) << "the road's remains differ from " << list.string()
                                   << " (TL_UPDATE_GOLDEN=1 writes them beside it for review)";
}

INSTANTIATE_TEST_SUITE_P(Versions, SetupRoadTest,
                         ::testing::Values(RoadCase{"xp", 100, -2}, RoadCase{"2000sp4", 0, -2}, RoadCase{"98", 0, 100},
                                           RoadCase{"me", 0, 100}),
                         [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.version); });

}  // namespace
