// tlrender as the graphics driver of "Vorel QD250 Printer": printdoc's chart
// goes through the spooler, the engine's bands, rasterpost and the output
// module to the simulated device, which stores one PNG per ink; a write
// fault of the device mid-page fails the GDI call that wrote, printdoc says
// so and exits with the error, and no page is stored whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "devsim/devsim.h"
#include "tltest.h"

namespace {

int RunPrintdoc(const std::string& args, std::string* out) {
  FILE* p = popen(("'" + tltest::Program("printdoc") + "' " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[256];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tltest::RunMkroot(), 0); }
};

TEST_F(Driver, PrintdocReachesTheDeviceAndItsFaultsFailTheCall) {
  struct Case {
    const char* script;
    bool ok;
  } cases[] = {
      {"", true},
      {"print-fault fail 200000", false},
      {"print-fault unplug 200000", false},
  };
  int job = 0;
  for (const Case& k : cases) {
    devsim::Options opt{devsim::Model::QD250, "DRVSN", 0};
    opt.printOut = tltest::Root() + "/printout";
    devsim::Device dev(opt);
    ASSERT_TRUE(dev.Plug());
    if (*k.script) {
      ASSERT_TRUE(dev.RunScript(k.script));
    }
    std::string out;
    const int code = RunPrintdoc("--printer 'Vorel QD250 Printer' --pages p", &out);
    if (k.ok) {
      EXPECT_EQ(code, 0) << out;
    } else {
      EXPECT_NE(code, 0) << k.script;
      EXPECT_NE(out.find("failed (error"), std::string::npos) << k.script << ": [" << out << "] code " << code;
    }
    ASSERT_TRUE(dev.WaitFor([&](const devsim::Stats& s) { return s.printJobs >= 1; }, 60000)) << k.script;
    EXPECT_EQ(dev.GetStats().printPagesStored, k.ok ? 1 : 0) << k.script;
    dev.Unplug();
    ++job;
    if (!k.ok) continue;
    for (const char* ink : {"C", "M", "Y", "K"}) {
      char name[64];
      snprintf(name, sizeof name, "/DRVSN/job-%04d/page-0001-%s.png", job, ink);
      struct stat st;
      EXPECT_EQ(stat((opt.printOut + name).c_str(), &st), 0) << name;
    }
  }
}

}  // namespace
