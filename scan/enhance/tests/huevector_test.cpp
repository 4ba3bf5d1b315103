// Colour matching through imgenhb loaded by name, on a root laid out by
// mkroot (so the engine's profiles are the ones mkprofiles writes): the
// profile choice of every mode and setting, the results of bad kinds and a
// missing engine, and the pixels against lcms2 on the same profile files.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "hvc32p.h"
#include "imgenhance.h"
#include "internal/root.h"
#include "mscms.h"
#include "tltest.h"

namespace {

// This path is used under both hives. Device values such as ProductId and Huevector go below it,
// under the device's name in HKEY_LOCAL_MACHINE, while MonitorProfile and MonitorProfileDesc sit
// directly on it in HKEY_CURRENT_USER.
constexpr char kDevices[] = "Software\\Vorel\\Tessaline5\\Lumatrix\\7.0\\Devices";
constexpr char kDevice[] = "QD250";
// Open is given this ID and the scanner's profile association is registered under the same one, so
// both uses have to stay on the same text.
constexpr char kDeviceId[] = "USB\\VID_1A2B&PID_0250\\QD250";
constexpr char kMonitorId[] = "MONITOR\\Default_Monitor\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000";
// These two folders serve the expected paths only. The folders that files are copied into or
// deleted from are asked from the libraries, because the Windows 98 case has them elsewhere.
constexpr char kEngineDir[] = "C:\\WINDOWS\\system32\\HVC\\Profiles";
constexpr char kColourDir[] = "C:\\WINDOWS\\system32\\spool\\drivers\\color";

// Creates the key or opens the existing one, then writes the value. A failed ASSERT leaves this
// helper but not the test that called it, so the test is marked failed and still runs on.
void SetValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}
void SetText(HKEY root, const std::string& path, const char* name, const std::string& text) {
  // The size includes the terminating zero, so "QD250" is stored as 6 bytes.
  SetValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}
void SetNumber(HKEY root, const std::string& path, const char* name, DWORD v) {
  SetValue(root, path, name, REG_DWORD, &v, sizeof v);
}

// The root and the device's ProductId are in place before the module is loaded and the object
// created. Derived fixtures can replace SetUp to lay out another Windows version and still inherit
// the clean-up.
class HuevectorTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(""); }
  void TearDown() override { Unload(); }

  void Prepare(const std::string& version) {
    ASSERT_EQ(tltest::RunMkroot(version), 0);
    // The id is stored padded with spaces to eight characters, but the STI switch in the choice
    // test is named with the bare "QD250". The cases with the switch set therefore also depend on
    // the padding not counting.
    SetText(HKEY_LOCAL_MACHINE, std::string(kDevices) + "\\" + kDevice, "ProductId", "QD250   ");
    module_ = LoadLibraryA("imgenhb.DLL");
    ASSERT_NE(module_, nullptr);
    auto create = reinterpret_cast<int32_t (*)(KSHuevector**)>(GetProcAddress(module_, "CreateHueVcObj"));
    del_ = reinterpret_cast<int32_t (*)(KSHuevector*)>(GetProcAddress(module_, "DeleteHueVcObj"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(del_, nullptr);
    // The create and delete functions report success as 1, whereas the object's own methods report
    // it as 0.
    EXPECT_EQ(create(&object_), 1);
    ASSERT_NE(object_, nullptr);
  }
  // The object goes before the module because del_ points into the module's code. del_ keeps its
  // old value afterwards; the null object_ is what prevents a second delete, so TearDown can
  // follow a test that has already called this.
  void Unload() {
    if (del_ && object_) {
      EXPECT_EQ(del_(object_), 1);
    }
    object_ = nullptr;
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }
  // Open takes writable text, so the constants are copied into local arrays. strcpy checks no
  // length: kDeviceId needs 28 bytes with its terminator and has 64, kDevice needs 6 and has 16.
  int32_t Open(int32_t flag = 0) {
    char key[16], id[64];
    strcpy(key, kDevice);
    strcpy(id, kDeviceId);
    return object_->Open(key, id, flag);
  }
  // The profile files the last transform was made from.
  static std::pair<std::string, std::string> LastProfiles() {
    // While the object under test holds the engine, this returns the same loaded module with one
    // more reference, so the question reaches the instance that made the transform. Ask before
    // Close; the FreeLibrary below gives back just this reference.
    HMODULE engine = LoadLibraryA("HVC32P.DLL");
    auto last =
        reinterpret_cast<int32_t (*)(char*, char*, uint32_t)>(GetProcAddress(engine, "HVCGetLastXformProfiles"));
    char s[400] = "", d[400] = "";
    // One size is passed for both buffers, so they must stay equally long. Without the export both
    // texts stay empty and the comparison with the wanted paths fails.
    if (last) last(s, d, sizeof s);
    FreeLibrary(engine);
    return {s, d};
  }

  HMODULE module_ = nullptr;
  int32_t (*del_)(KSHuevector*) = nullptr;
  KSHuevector* object_ = nullptr;
};

std::string Engine(const char* name) { return std::string(kEngineDir) + "\\" + name; }
std::string Colour(const char* name) { return std::string(kColourDir) + "\\" + name; }

// One setting of the machine and what it chooses.
struct Choice {
  // Shown through SCOPED_TRACE when a case fails, since the generated test name is just the row's
  // index.
  const char* why;
  const char* version;       // mkroot --version
  int sti;                   // the STI switch named after the product id: -1 absent
  const char* monitorAssoc;  // a profile of the colour directory associated with the monitor
  const char* scannerAssoc;  // ... with the scanner's device ID
  bool removeStandard;       // "sRGB Color Space Profile.icm" taken away
  const char* copyToColour;  // engine profiles copied into the colour directory ("a,b")
  int monitorProfile;        // -1 absent, 0 the text "empty", else the DWORD
  const char* monitorDesc;   // null: absent
  const char* huevector;     // null: absent
  const char* maker;         // "HuevectorMaker", null: absent
  // The destination comes before the source here, as in CreateTransform, but the wanted paths
  // below are in the opposite order, source first.
  int flag, destination, source;
  int32_t result;
  std::string wantSource, wantDestination;
};

// The numbers before the paths are flag, destination, source and result: "0, 3, 2, 0" opens with
// flag 0, asks for destination 3 from source 2 and expects success. With the STI switch absent or
// 0 both profiles come from the engine's folder. With it at 1, except on NT 4, the destination
// comes from the colour folder, and so does source 2, while sources 0 and 1 still use the engine's
// hvcsrgb.icm. Rows with result 4 leave the paths empty because they are not compared.
const Choice kChoices[] = {
    {"engine mode, no settings: the default display model, first by name", "", -1, nullptr, nullptr, false, nullptr, -1,
     nullptr, nullptr, nullptr, 0, 3, 2, 0, Engine("vorls04b.icm"), Engine("hvcz004.icm")},
    {"STI switch 0 keeps engine mode", "", 0, nullptr, nullptr, false, nullptr, -1, nullptr, nullptr, nullptr, 0, 3, 2,
     0, Engine("vorls04b.icm"), Engine("hvcz004.icm")},
    {"NT 4 has no colour system", "--version nt4", 1, nullptr, nullptr, false, nullptr, -1, nullptr, nullptr, nullptr,
     0, 3, 2, 0, Engine("vorls04b.icm"), Engine("hvcz004.icm")},
    {"a code and its description", "", -1, nullptr, nullptr, false, nullptr, 0x5A303034, "Generic Display (Gamma 1.8)",
     nullptr, nullptr, 0, 3, 2, 0, Engine("vorls04b.icm"), Engine("hvcz004g.icm")},
    {"descriptions compare without case", "", -1, nullptr, nullptr, false, nullptr, 0x5A303035, "wide GAMUT display",
     nullptr, nullptr, 0, 1, 0, 0, Engine("hvcsrgb.icm"), Engine("hvcz005.icm")},
    {"a code without a description looks for \"empty\"", "", -1, nullptr, nullptr, false, nullptr, 0x5A303035, nullptr,
     nullptr, nullptr, 0, 3, 2, 4, "", ""},
    {"a description no profile of the model has", "", -1, nullptr, nullptr, false, nullptr, 0x5A303034, "Nothing",
     nullptr, nullptr, 0, 3, 2, 4, "", ""},
    {"\"empty\" gives no code whatever the description", "", -1, nullptr, nullptr, false, nullptr, 0,
     "Wide Gamut Display", nullptr, nullptr, 0, 0, 1, 0, Engine("hvcsrgb.icm"), Engine("hvcz004.icm")},
    {"\"Huevector\" names the scanner model", "", -1, nullptr, nullptr, false, nullptr, -1, nullptr, "S40B", nullptr, 0,
     3, 2, 0, Engine("vorls04b.icm"), Engine("hvcz004.icm")},
    {"a scanner model with no profile", "", -1, nullptr, nullptr, false, nullptr, -1, nullptr, "ABCD", nullptr, 0, 3, 2,
     4, "", ""},
    {"a \"Huevector\" not of four characters: the default model", "", -1, nullptr, nullptr, false, nullptr, -1, nullptr,
     "S40", nullptr, 0, 3, 2, 0, Engine("vorls04b.icm"), Engine("hvcz004.icm")},
    {"another maker has no scanner profile", "", -1, nullptr, nullptr, false, nullptr, -1, nullptr, nullptr, "ACME", 0,
     3, 2, 4, "", ""},
    {"monitor flag: the wide-gamut display", "", -1, nullptr, nullptr, false, nullptr, -1, nullptr, nullptr, nullptr, 1,
     3, 2, 0, Engine("vorls04b.icm"), Engine("hvcz005.icm")},
    {"ICM: the monitor's associated profile", "", 1, "hvcz005.icm", nullptr, false, "hvcz005.icm", -1, nullptr, nullptr,
     nullptr, 0, 0, 0, 0, Engine("hvcsrgb.icm"), Colour("hvcz005.icm")},
    {"ICM: no monitor profile, the standard one", "", 1, nullptr, nullptr, false, nullptr, -1, nullptr, nullptr,
     nullptr, 0, 1, 1, 0, Engine("hvcsrgb.icm"), Colour("sRGB Color Space Profile.icm")},
    {"ICM on 98: the standard profile of its colour folder", "--version 98", 1, nullptr, nullptr, false, nullptr, -1,
     nullptr, nullptr, nullptr, 0, 0, 0, 0, "C:\\WINDOWS\\SYSTEM\\HVC\\Profiles\\hvcsrgb.icm",
     "C:\\WINDOWS\\SYSTEM\\COLOR\\sRGB Color Space Profile.icm"},
    {"ICM: the scanner's associated profile, the source from the colour folder", "", 1, nullptr, "vorls04b.icm", false,
     "vorls04b.icm", -1, nullptr, nullptr, nullptr, 0, 3, 2, 0, Colour("vorls04b.icm"), Colour("vorls04b.icm")},
    {"ICM: no scanner association, the standard profile", "", 1, nullptr, nullptr, false, "vorls04b.icm", -1, nullptr,
     nullptr, nullptr, 0, 3, 2, 0, Colour("vorls04b.icm"), Colour("sRGB Color Space Profile.icm")},
    {"ICM: no standard profile, the wide-gamut model in the colour folder", "", 1, nullptr, nullptr, true,
     "vorls04b.icm,hvcz005.icm", -1, nullptr, nullptr, nullptr, 0, 3, 2, 0, Colour("vorls04b.icm"),
     Colour("hvcz005.icm")},
    {"ICM: then the 'sRGB' model", "", 1, nullptr, nullptr, true, "vorls04b.icm,hvcsrgb.icm", -1, nullptr, nullptr,
     nullptr, 0, 3, 2, 0, Colour("vorls04b.icm"), Colour("hvcsrgb.icm")},
    {"ICM: no scanner profile in the colour folder", "", 1, nullptr, nullptr, false, nullptr, -1, nullptr, nullptr,
     nullptr, 0, 3, 2, 4, "", ""},
};

// Each setting on a root of its own: a case lays out a whole machine, so
// each runs as its own test.
class HuevectorChoice : public HuevectorTest, public ::testing::WithParamInterface<Choice> {
 protected:
  // Replaces the base SetUp instead of adding to it, so one root is laid out per case, in the
  // version the row names.
  void SetUp() override { Prepare(GetParam().version); }
};

// Lays out the row's machine completely before Open, then compares the result code and, on
// success, the two files the engine reports. Files are copied into the colour folder before they
// are associated, because an association names a profile by its bare file name.
TEST_P(HuevectorChoice, ChoosesProfilesByModeAndSettings) {
  const Choice& c = GetParam();
  SCOPED_TRACE(c.why);
  const std::string device = std::string(kDevices) + "\\" + kDevice;
  if (c.sti >= 0) SetNumber(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Lumatrix\\STI", "QD250", c.sti);
  if (c.huevector) SetText(HKEY_LOCAL_MACHINE, device, "Huevector", c.huevector);
  if (c.maker) SetText(HKEY_LOCAL_MACHINE, device, "HuevectorMaker", c.maker);
  // Three states share one number: -1 writes nothing, 0 writes the text "empty", and a positive
  // number is written as a DWORD.
  if (c.monitorProfile == 0) SetText(HKEY_CURRENT_USER, kDevices, "MonitorProfile", "empty");
  if (c.monitorProfile > 0) SetNumber(HKEY_CURRENT_USER, kDevices, "MonitorProfile", c.monitorProfile);
  if (c.monitorDesc) SetText(HKEY_CURRENT_USER, kDevices, "MonitorProfileDesc", c.monitorDesc);
  char colourDir[MAX_PATH], engineDir[MAX_PATH];
  DWORD size = sizeof colourDir;
  HMODULE mscms = LoadLibraryA("MSCMS.DLL");
  auto getDir = reinterpret_cast<PFN_GetColorDirectoryA>(GetProcAddress(mscms, "GetColorDirectoryA"));
  // Asking for the folder keeps the copying right for every version; on the 98 root it is
  // C:\WINDOWS\SYSTEM\COLOR, not kColourDir.
  ASSERT_TRUE(getDir(nullptr, colourDir, &size));
  HMODULE engine = LoadLibraryA("HVC32P.DLL");
  auto sysPath = reinterpret_cast<PFN_HVCGetSysProfilePath>(GetProcAddress(engine, "HVCGetSysProfilePath"));
  ASSERT_EQ(sysPath(engineDir, sizeof engineDir), 0);
  if (c.copyToColour) {
    std::string list = c.copyToColour;
    // Walks the comma-separated names. For "vorls04b.icm,hvcz005.icm" the comma is at 12, so the
    // second name starts at 13; no further comma is found, and at becomes 25, one past the length
    // of 24, which ends the loop.
    for (size_t at = 0; at <= list.size();) {
      size_t comma = list.find(',', at);
      std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      ASSERT_TRUE(CopyFileA((std::string(engineDir) + "\\" + name).c_str(),
                            (std::string(colourDir) + "\\" + name).c_str(), FALSE));
      at = comma == std::string::npos ? list.size() + 1 : comma + 1;
    }
  }
  if (c.removeStandard) {
    ASSERT_TRUE(DeleteFileA((std::string(colourDir) + "\\sRGB Color Space Profile.icm").c_str()));
  }
  auto associate =
      reinterpret_cast<BOOL(WINAPI*)(PCSTR, PCSTR, PCSTR)>(GetProcAddress(mscms, "AssociateColorProfileWithDeviceA"));
  if (c.monitorAssoc) {
    // The null first argument means the local machine.
    ASSERT_TRUE(associate(nullptr, c.monitorAssoc, kMonitorId));
  }
  if (c.scannerAssoc) {
    ASSERT_TRUE(associate(nullptr, c.scannerAssoc, kDeviceId));
  }
  // Gives back the references taken for the set-up, so that from Open on the object has to load
  // what it needs by itself.
  FreeLibrary(mscms);
  FreeLibrary(engine);

  ASSERT_EQ(Open(c.flag), 0);
  // Disposing before any transform exists must succeed and must not disturb the creation that
  // follows.
  EXPECT_EQ(object_->DisposeTransform(), 0);
  EXPECT_EQ(object_->CreateTransform(c.destination, c.source, 0), c.result);
  // After a failure there is no new transform, so the engine's record of the last one says nothing
  // about this case.
  if (c.result == 0) {
    auto [source, destination] = LastProfiles();
    EXPECT_EQ(source, c.wantSource);
    EXPECT_EQ(destination, c.wantDestination);
  }
  EXPECT_EQ(object_->DisposeTransform(), 0);
  EXPECT_EQ(object_->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, HuevectorChoice, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<Choice>& i) { return std::to_string(i.index); });

// Each pair is destination, then source. The choice table shows destinations 0, 1 and 3 and
// sources 0, 1 and 2 accepted, so {2, 2} tests the gap between valid destinations and {3, 3} the
// first source past the range. Result 3 differs from the 4 given when the kinds are valid but no
// profile fits.
TEST_F(HuevectorTest, KindsOutOfRangeGiveThree) {
  ASSERT_EQ(Open(), 0);
  const int kinds[][2] = {{-1, 2}, {2, 2}, {4, 2}, {3, -1}, {3, 3}, {0, 7}};
  for (const auto& k : kinds) EXPECT_EQ(object_->CreateTransform(k[0], k[1], 0), 3) << k[0] << "," << k[1];
  EXPECT_EQ(object_->Close(), 0);
}

TEST_F(HuevectorTest, WithoutTheEngineOpenFailsAndTheRestIsSafe) {
  // A file that is no module, found first in the system folder.
  tltest::WriteRootFile("c/WINDOWS/system32/HVC32P.DLL", "not a module");
  EXPECT_EQ(Open(), 1);
  EXPECT_EQ(object_->DisposeTransform(), 0);
  // The kinds are valid, so the result is 4, the same as when no profile is found, and not the 3
  // of a bad kind.
  EXPECT_EQ(object_->CreateTransform(3, 2, 0), 4);
  unsigned char row[6] = {1, 2, 3, 4, 5, 6};
  // Two 24-bit pixels fill the 6 bytes exactly, so the 5 cannot come from a short row; it comes
  // from having no transform.
  EXPECT_EQ(object_->MatchPixels(row, 2, 6, 24), 5);
  EXPECT_EQ(object_->Close(), 0);
  EXPECT_EQ(object_->Close(), 0);
}

TEST_F(HuevectorTest, WithoutSettingsOpenFailsAndCloseIsSafe) {
  char key[] = "NoSuchDevice";
  EXPECT_EQ(object_->Open(key, nullptr, 0), 1);
  EXPECT_EQ(object_->DisposeTransform(), 0);
  EXPECT_EQ(object_->Close(), 0);
  // Never opened at all.
  Unload();
  // Gives a new object on which Open has not been called. Without the Unload before it, the first
  // object and module handle would be overwritten and never released.
  Prepare("");
  EXPECT_EQ(object_->DisposeTransform(), 0);
  EXPECT_EQ(object_->Close(), 0);
}

// The pixels: against lcms2's transform of the same two files, perceptual.
class HuevectorPixels : public HuevectorTest {
 protected:
  // Reads the files from the engine's folder through the test root's host path, so it suits pairs
  // whose two profiles both lie there. The caller owns the transform and must delete it.
  cmsHTRANSFORM Reference(const char* source, const char* destination) {
    std::string dir = tltest::Root() + "/c/WINDOWS/system32/HVC/Profiles/";
    cmsHPROFILE s = cmsOpenProfileFromFile((dir + source).c_str(), "r");
    cmsHPROFILE d = cmsOpenProfileFromFile((dir + destination).c_str(), "r");
    EXPECT_NE(s, nullptr);
    EXPECT_NE(d, nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    // lcms2 allows the profiles to be closed once the transform has been created from them.
    cmsCloseProfile(s);
    cmsCloseProfile(d);
    return t;
  }
};

TEST_F(HuevectorPixels, EveryColourWithinOneOfLcms) {
  struct Pair {
    int monitorFlag;
    int monitorProfile;
    const char* desc;
    const char* source;
    const char* destination;
  } const pairs[] = {
      {0, -1, nullptr, "vorls04b.icm", "hvcz004.icm"},  // separable: the same primaries
      {1, -1, nullptr, "vorls04b.icm", "hvcz005.icm"},  // through the matrix
      {0, 0x5A303034, "Generic Display (Gamma 1.8)", "vorls04b.icm", "hvcz004g.icm"},
  };
  // The order of the pairs matters. The monitor settings written for the last pair are not
  // removed, so a pair placed after it that relies on their absence would get the wrong
  // destination.
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.destination);
    if (p.monitorProfile > 0) {
      SetNumber(HKEY_CURRENT_USER, kDevices, "MonitorProfile", p.monitorProfile);
      SetText(HKEY_CURRENT_USER, kDevices, "MonitorProfileDesc", p.desc);
    }
    ASSERT_EQ(Open(p.monitorFlag), 0);
    ASSERT_EQ(object_->CreateTransform(3, 2, 0), 0);
    cmsHTRANSFORM ref = Reference(p.source, p.destination);
    ASSERT_NE(ref, nullptr);
    // Every colour, one row of 4096 pixels at a time.
    std::vector<unsigned char> row(4096 * 3), want(row.size());
    int worst = 0;
    for (uint32_t start = 0; start < (1u << 24); start += 4096) {
      for (uint32_t i = 0; i < 4096; ++i) {
        uint32_t c = start + i;
        // Red is the top byte of the counter: 0x123456 gives 0x12, 0x34, 0x56.
        row[3 * i] = c >> 16;
        row[3 * i + 1] = (c >> 8) & 0xFF;
        row[3 * i + 2] = c & 0xFF;
      }
      // The reference has to run first, because MatchPixels overwrites the row in place.
      cmsDoTransform(ref, row.data(), want.data(), 4096);
      ASSERT_EQ(object_->MatchPixels(row.data(), 4096, static_cast<int32_t>(row.size()), 24), 0);
      // Keeps the largest difference and checks it once per pair, instead of making an expectation
      // for each of about 50 million samples. The bytes are widened to int so that the difference
      // can be negative before abs.
      for (size_t i = 0; i < row.size(); ++i) worst = std::max(worst, abs(int(row[i]) - int(want[i])));
    }
    EXPECT_LE(worst, 1);
    cmsDeleteTransform(ref);
    EXPECT_EQ(object_->DisposeTransform(), 0);
    EXPECT_EQ(object_->Close(), 0);
  }
}

// With 48 bits per pixel just the high byte of each 16-bit sample is converted, as if it were an
// 8-bit sample, and the low byte must come back unchanged.
TEST_F(HuevectorPixels, WideRowsOnTheirHighBytes) {
  ASSERT_EQ(Open(1), 0);
  ASSERT_EQ(object_->CreateTransform(3, 2, 0), 0);
  cmsHTRANSFORM ref = Reference("vorls04b.icm", "hvcz005.icm");
  std::mt19937 rng(48);
  const int width = 301;
  // 301 pixels take 1806 bytes; the two extra bytes make the row longer than its pixels, so
  // writing past the last pixel can be noticed.
  std::vector<unsigned char> row(width * 6 + 2), high(width * 3), want(width * 3);
  for (auto& b : row) b = static_cast<unsigned char>(rng());
  const std::vector<unsigned char> before = row;
  // Samples are little-endian, so the high byte of sample i is at 2 * i + 1.
  for (int i = 0; i < width * 3; ++i) high[i] = row[2 * i + 1];
  cmsDoTransform(ref, high.data(), want.data(), width);
  ASSERT_EQ(object_->MatchPixels(row.data(), width, static_cast<int32_t>(row.size()), 48), 0);
  for (int i = 0; i < width * 3; ++i) {
    EXPECT_EQ(row[2 * i], before[2 * i]) << "low byte " << i;
    EXPECT_LE(abs(int(row[2 * i + 1]) - int(want[i])), 1) << "high byte " << i;
  }
  EXPECT_EQ(row[width * 6], before[width * 6]);
  cmsDeleteTransform(ref);
  EXPECT_EQ(object_->Close(), 0);
}

TEST_F(HuevectorPixels, ShortRowsAndNoTransformGiveFive) {
  ASSERT_EQ(Open(1), 0);
  std::vector<unsigned char> row(60, 77);
  EXPECT_EQ(object_->MatchPixels(row.data(), 10, 30, 24), 5) << "no transform yet";
  ASSERT_EQ(object_->CreateTransform(3, 2, 0), 0);
  // Ten pixels need 30 bytes at 24 bits and 60 at 48, so the first two cases are one byte short.
  // The other two have a negative width and a negative row size. The buffer holds 60 bytes, enough
  // for either depth.
  const struct { int width, bytesPerRow, bits; } cases[] = {{10, 29, 24}, {10, 59, 48}, {-1, 30, 24}, {10, -3, 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(object_->MatchPixels(row.data(), c.width, c.bytesPerRow, c.bits), 5) << c.width << "/" << c.bytesPerRow;
    // A refused call must leave the row as it was, not convert the pixels that would have fitted.
    EXPECT_EQ(row, std::vector<unsigned char>(60, 77));
  }
  // Exactly 30 bytes is enough, and this success also shows that the refused calls did not harm
  // the transform.
  EXPECT_EQ(object_->MatchPixels(row.data(), 10, 30, 24), 0);
  EXPECT_EQ(object_->DisposeTransform(), 0);
  EXPECT_EQ(object_->DisposeTransform(), 0);
  EXPECT_EQ(object_->MatchPixels(row.data(), 10, 30, 24), 5) << "after the transform is gone";
  EXPECT_EQ(object_->Close(), 0);
}

}  // namespace
