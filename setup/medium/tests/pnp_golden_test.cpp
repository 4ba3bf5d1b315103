// Plug and Play on pre-installed roots: what plugging a QD250 changes in an
// XP, 2000, 98 and Me root, compared with a reviewed golden snapshot of each
// (tests/golden/<version>.txt: the lines the plug adds and removes, device
// instances normalised, text values as text, binary modules by name and
// attributes only). The
// product's co-installer is the test co-installer there, which records the
// DIF codes it sees and the printer name its vendor setup entry is given.
//
// TL_UPDATE_GOLDEN=1 writes the snapshots found into the source tree, for
// review.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "setupapi.h"
#include "tltest.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Snapshot() {
  std::string out;
  EXPECT_EQ(tltest::RunMkroot("--snapshot", &out), 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A file's content is compared where it is text of the product's own
// (INFs, their precompiled records, data files); a module by its presence.
std::string Normalised(std::string line, const std::string& instanceHex) {
  static const std::regex binary(R"(^F (.*\.(dll|ds|sys|so|exe|tbl)) \d+ ([0-9a-f]{8}) [0-9a-f]{64}$)",
                                 std::regex::icase);
  static const std::regex link(R"(^L (\S.*) (/.*/)([^/]+)$)");
  line = std::regex_replace(line, binary, "F $1 $3");
  line = std::regex_replace(line, link, "L $1 <build>/$3");
  // A text value reads as text ("V key name 1 "text"").
  static const std::regex text(R"(^(V .* [12]) ((?:[2-7][0-9a-f])*)00$)");
  std::smatch m;
  if (std::regex_match(line, m, text)) {
    const std::string hex = m[2].str();
    std::string t;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) t += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    line = m[1].str() + " \"" + t + "\"";
  }
  // The device's instances in either case.
  if (!instanceHex.empty()) line = std::regex_replace(line, std::regex(instanceHex, std::regex::icase), "<inst>");
  return line;
}

std::string Diff(const std::vector<std::string>& before, const std::vector<std::string>& after,
                 const std::string& instanceHex) {
  std::set<std::string> b(before.begin(), before.end()), a(after.begin(), after.end());
  std::vector<std::string> out;
  for (const std::string& l : before)
    if (!a.count(l)) out.push_back("- " + Normalised(l, instanceHex));
  for (const std::string& l : after)
    if (!b.count(l)) out.push_back("+ " + Normalised(l, instanceHex));
  std::sort(out.begin(), out.end(), [](const std::string& x, const std::string& y) {
    return x.substr(2) == y.substr(2) ? x < y : x.substr(2) < y.substr(2);
  });
  std::string text;
  for (const std::string& l : out) text += l + "\n";
  return text;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The hexadecimal part of a parent instance ("6&809aacf&0"), in both cases.
std::string InstanceHex(const devsim::Device& dev) {
  std::string p = dev.Record().parentInstance;
  return p.substr(2, p.rfind('&') - 2);
}

struct GoldenCase {
  const char* version;
  const char* folder;  // the driver folder of the version
};

class PnpGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(PnpGoldenTest, APlugOnAPreinstalledRootLeavesTheReviewedState) {
  const GoldenCase& c = GetParam();
  tl::ResetRootForTesting();
  std::string out;
  ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + c.version + " --preinstalled", &out), 0) << out;
  // The test co-installer in the product co-installer's place.
  const fs::path coinst = fs::path(tltest::Root()) / "c/VorelZY/QD250210" / c.folder / "coinst.dll";
  fs::copy_file(tltest::BinDir() + "/tlmod_coinst.so", coinst, fs::copy_options::overwrite_existing);
  const std::string log = tltest::Root() + "/../coinst-" + std::to_string(getpid()) + ".log";
  fs::remove(log);
  setenv("TLMOD_COINST_LOG", log.c_str(), 1);
  const std::vector<std::string> before = Snapshot();
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
  ASSERT_TRUE(dev.Plug());
  const std::vector<std::string> after = Snapshot();
  unsetenv("TLMOD_COINST_LOG");

  // Around the printer's installation: its co-installer at each code
  // from its registration on, the vendor setup with the queue's name
  // while DIF_INSTALLDEVICE runs, then the post-processing it asked for.
  const std::string calls = Slurp(log);
  fs::remove(log);
  EXPECT_NE(calls.find("device pre 21 0\ndevice pre 32 0\ndevice pre 2 0\nvendor Vorel QD250 Printer\n"),
            std::string::npos)
      << calls;

  const std::string found = Diff(before, after, InstanceHex(dev));
  const fs::path golden = fs::path(TL_GOLDEN_DIR) / (std::string(c.version) + ".txt");
  if (getenv("TL_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << found;
    return;
  }
  const std::string expected = Slurp(golden);
  EXPECT_EQ(found, expected) << "the plug's changes differ from " << golden.string()
                             << " (TL_UPDATE_GOLDEN=1 rewrites it for review)";
}

INSTANTIATE_TEST_SUITE_P(Versions, PnpGoldenTest,
                         ::testing::Values(GoldenCase{"xp", "Win2KXP"}, GoldenCase{"2000", "Win2KXP"},
                                           GoldenCase{"98", "Win98Me"}, GoldenCase{"me", "Win98Me"}),
                         [](const ::testing::TestParamInfo<GoldenCase>& i) { return std::string(i.param.version); });

// The IDs of the present nodes (DIGCF_PRESENT over every class).
std::set<std::string> PresentNodes() {
  std::set<std::string> out;
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA info{sizeof info};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char id[512] = {};
    if (SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) out.insert(id);
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

bool Registered(const std::string& id) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info{sizeof info};
  bool found = false;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char text[512] = {};
    found = SetupDiGetDeviceInstanceIdA(set, &info, text, sizeof text, nullptr) && id == text;
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// The storage function's nodes (the in-box disk on 2000/XP, the product
// driver's disk and SCSI nodes on 98/Me) are present while the device is
// plugged and stay registered, not present, once it is unplugged.
TEST(PnpPresenceTest, TheStorageNodesArePresentWithTheirDevice) {
  for (const char* version : {"xp", "98", "me"}) {
    SCOPED_TRACE(version);
    tl::ResetRootForTesting();
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + version + " --preinstalled", &out), 0) << out;
    std::vector<std::string> storage;
    {
      devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
      ASSERT_TRUE(dev.Plug());
      const std::set<std::string> present = PresentNodes();
      for (const std::string& id : present)
        if (id.rfind("USBSTOR\\", 0) == 0 || id.rfind("ZYUSBSTR\\", 0) == 0 || id.rfind("SCSI\\", 0) == 0)
          storage.push_back(id);
      EXPECT_EQ(storage.size(), std::string(version) == "xp" ? 1u : 2u)
          << "present: " << ::testing::PrintToString(present);
      dev.Unplug();
    }
    const std::set<std::string> present = PresentNodes();
    for (const std::string& id : storage) {
      EXPECT_EQ(present.count(id), 0u) << id << " is present without its device";
      EXPECT_TRUE(Registered(id)) << id << " stays registered";
    }
  }
}

}  // namespace
