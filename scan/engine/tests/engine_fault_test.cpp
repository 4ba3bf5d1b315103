// The scan faults through both engine builds over the real scanif, device
// objects and transport: each ends the page as its ScanStatus code and the
// next scan is whole. Three of them wait out the device objects' limits
// (30 s without data, twice, and ten busy retries of 1 s), so they run in
// their own program on a clock ten times faster, as the device objects' own
// tests of those limits do: the transport's 2500 ms reply wait is then
// 250 ms of real time, which the small pages of these cases (grey at 100 dpi)
// stay well under on a loaded machine, sanitized or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_stack.h"

namespace {

const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

using namespace scanlow_stack;

TEST_P(EngineStack, ScanFaultsEndAsTheirStatusAndTheNextScanWorks) {
  const bool feeder = GetParam().model == devsim::Model::QD250;
  struct Case {
    std::string script;
    BYTE source;
    BYTE status;
    bool qd250Only;
    const char* why;
    BYTE feederState = 0;    // GetADFMode's feeder state after it; 0: not checked
    std::string after = "";  // what puts the device right again
  };
  const Case cases[] = {
      {"feeder-sheets 2\njam 1 100", 1, 0x21, true, "a jam in the feeder", 4},
      {"busy db 12", 0, 0x22, false, "busy past the device object's retries"},
      {"refuse de 5 26 00", 0, 0x22, false, "the window refused: an invalid parameter"},
      {"feeder-sheets 2\ntoo-long 1", 1, 0x24, true, "a sheet too long for the feeder", 6},
      {"no-data 40000", 0, 0x23, false, "no data past 30 seconds at full speed", 0, "no-data 0"},
      {"scan-speed 600\nno-data 40000", 0, 0x23, false, "no data past 30 seconds at a set speed", 0,
       "scan-speed max\nno-data 0"},
      {"feeder-sheets 0", 1, 0, true, "an empty feeder", 1},
      {"feeder-sheets 2\ndoor open", 1, 0x23, true, "the feeder's door open", 5, "door closed"},
  };
  for (const Case& c : cases) {
    if (c.qd250Only && !feeder) continue;
    Script(c.script);
    ScanParameter p = Window(2, c.source);
    BYTE status = 0;
    Scan(&p, &status);
    EXPECT_EQ(status, c.status) << c.why << " " << int(status);
    if (c.feederState) {
      ADFMode mode = {};
      e.GetADFMode(&mode);
      EXPECT_EQ(mode.FeederState, c.feederState) << c.why;
      EXPECT_EQ(mode.DocumentReady, 0) << c.why;
    }
    if (!c.after.empty()) Script(c.after);
    // The next flatbed scan is whole.
    ScanParameter q = Window(2);
    Bytes page = Scan(&q, &status);
    EXPECT_EQ(status, 0) << c.why << ": the scan after it";
    EXPECT_TRUE(page == Expected(GetParam().model, q, 0)) << c.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EngineStack,
                         ::testing::Values(Model{devsim::Model::QD210, "NS-RD5"},
                                           Model{devsim::Model::QD250, "NS-RK5"}),
                         [](const ::testing::TestParamInfo<Model>& i) {
                           return std::string(i.param.model == devsim::Model::QD250 ? "QD250" : "QD210");
                         });

}  // namespace
