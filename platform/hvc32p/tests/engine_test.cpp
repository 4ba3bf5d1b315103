// The colour engine on a root laid out by mkroot: searches by class, maker
// and model over a folder that also holds a file that is no profile and a
// truncated profile; files larger than the engine reads of a profile;
// descriptions cut to the caller's buffer; handles, records and pixel maps
// that are not the engine's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "hvc32p.h"
#include "tltest.h"

namespace {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tltest::RunMkroot(), 0);
    ASSERT_EQ(HVCGetSysProfilePath(folder_, sizeof folder_), 0);
  }
  std::vector<std::string> Search(uint32_t cls, uint32_t maker, uint32_t model, const char* folder = "") {
    HVCSEARCHREC s = {};
    s.length = sizeof s;
    s.version = 1;
    s.profileClass = cls;
    s.manufacturer = maker;
    s.model = model;
    s.colourSpace = s.connectionSpace = s.attributes = HVC_ANY;
    strcpy(s.folder, folder);
    HVCENUM e = nullptr;
    EXPECT_EQ(HVCGetProfileEnumerator(&e, &s), 0);
    std::vector<std::string> names;
    HVCPROFILEREC r;
    for (uint32_t i = 0; HVCGetProfileSpecificDescriptor(e, i, 1, &r) == 0; ++i) {
      std::string p = r.path;
      names.push_back(p.substr(p.rfind('\\') + 1));
    }
    EXPECT_EQ(HVCDisposeProfileEnumerator(e), 0);
    return names;
  }
  std::string Copy(const char* from, const char* to, size_t keep = 0) {
    std::string src = std::string(folder_) + "\\" + from, dst = std::string(folder_) + "\\" + to;
    EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    if (keep) {
      HANDLE f = CreateFileA(dst.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      SetFilePointer(f, static_cast<LONG>(keep), nullptr, FILE_BEGIN);
      SetEndOfFile(f);
      CloseHandle(f);
    }
    return dst;
  }
  char folder_[MAX_PATH] = {};
};

using Names = std::vector<std::string>;

TEST_F(EngineTest, SearchesByClassMakerAndModelInNameOrder) {
  tltest::WriteRootFile("c/WINDOWS/system32/HVC/Profiles/Aaa-notes.icm", std::string(300, 'x'));
  Copy("hvcz005.icm", "Abc-truncated.icm", 200);
  Copy("hvcz004g.icm", "HVCZ004A.ICM");
  const uint32_t vorl = HvcSignature("VORL");
  const struct {
    uint32_t cls, maker, model;
    Names want;
  } cases[] = {
      {HVC_ANY,
       HVC_ANY,
       HVC_ANY,
       {"hvcsrgb.icm", "hvcz004.icm", "HVCZ004A.ICM", "hvcz004g.icm", "hvcz005.icm", "vorls04b.icm"}},
      {HVC_CLASS_MONITOR, HVC_ANY, 0x5A303034, {"hvcz004.icm", "HVCZ004A.ICM", "hvcz004g.icm"}},
      {HVC_CLASS_MONITOR, HVC_ANY, 0x73524742, {"hvcsrgb.icm"}},
      {HVC_CLASS_SCANNER, vorl, 0x53343042, {"vorls04b.icm"}},
      {HVC_CLASS_SCANNER, HvcSignature("ACME"), HVC_ANY, {}},
      {HVC_CLASS_MONITOR, HVC_ANY, 0x53343042, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Search(c.cls, c.maker, c.model), c.want) << c.model;
}

TEST_F(EngineTest, OpensOnlyValidProfilesAndCutsDescriptions) {
  const std::string truncated = Copy("hvcz005.icm", "cut.icm", 300);
  // Files of 20 MB, above what the engine reads of a profile: one whose header
  // claims all of it, one whose profile ends where the original's does.
  const uint32_t big = 20u << 20;
  const std::string huge = Copy("hvcz005.icm", "huge.icm", big), padded = Copy("hvcz005.icm", "padded.icm", big);
  HANDLE f = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const uint8_t claim[4] = {uint8_t(big >> 24), uint8_t(big >> 16), uint8_t(big >> 8), uint8_t(big)};
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(f, claim, 4, &wrote, nullptr));
  CloseHandle(f);
  tltest::WriteRootFile("c/WINDOWS/system32/HVC/Profiles/junk.icm", std::string(500, 'j'));
  HVCPROFILEREC r = {};
  r.kind = HVC_PROFILE_FILE;
  r.access = 1;
  HVCPROFILE p = nullptr;
  const struct {
    std::string path;
    bool opens;
  } files[] = {{std::string(folder_) + "\\hvcz005.icm", true},
               {truncated, false},
               {huge, false},
               {padded, true},
               {std::string(folder_) + "\\junk.icm", false},
               {std::string(folder_) + "\\missing.icm", false}};
  for (const auto& f : files) {
    strcpy(r.path, f.path.c_str());
    EXPECT_EQ(HVCOpenProfile(&r, &p, 1), f.opens ? 0 : HVC_ERR_PROFILE) << f.path;
    if (f.opens) {
      char text[512];
      uint32_t length = sizeof text;
      ASSERT_EQ(HVCGetTagText(p, HVC_TAG_DESCRIPTION, 1, &length, 0, text), 0);
      EXPECT_STREQ(text, "Wide Gamut Display");
      EXPECT_EQ(length, 19u);
      char shortText[6];
      length = sizeof shortText;
      ASSERT_EQ(HVCGetTagText(p, HVC_TAG_DESCRIPTION, 1, &length, 0, shortText), 0);
      EXPECT_STREQ(shortText, "Wide ");
      EXPECT_EQ(HVCCloseProfile(p), 0);
      EXPECT_NE(HVCCloseProfile(p), 0) << "closed twice";
    }
  }
  // A path not terminated within the record.
  memset(r.path, 'a', sizeof r.path);
  EXPECT_NE(HVCOpenProfile(&r, &p, 1), 0);
}

TEST_F(EngineTest, ForeignHandlesRecordsAndMapsAreRefused) {
  int local = 0;
  void* foreign = &local;
  char text[16];
  uint32_t length = sizeof text;
  HVCPROFILEREC r = {};
  EXPECT_NE(HVCGetProfileSpecificDescriptor(foreign, 0, 1, &r), 0);
  EXPECT_NE(HVCDisposeProfileEnumerator(foreign), 0);
  EXPECT_NE(HVCCloseProfile(foreign), 0);
  EXPECT_NE(HVCGetTagText(foreign, HVC_TAG_DESCRIPTION, 1, &length, 0, text), 0);
  EXPECT_NE(HVCDisposeXform(foreign), 0);
  EXPECT_NE(HVCEnableCache(foreign, 2), 0);
  EXPECT_NE(HVCMatchPixmap(foreign, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(HVCInitialize(nullptr), 0);
  char small[8];
  EXPECT_NE(HVCGetSysProfilePath(small, sizeof small), 0);

  HVCPROFILEREC src, dst;
  ASSERT_EQ(HVCGetGenericMonitorProfileDescriptor(&src), 0);
  dst = src;
  strcpy(dst.path, (std::string(folder_) + "\\hvcz005.icm").c_str());
  HVCXFORM x = nullptr;
  ASSERT_EQ(HVCCreateColorMatchingXform(&src, &dst, nullptr, &x, 0, 0, 0, 1), 0);
  uint8_t row[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  const std::vector<uint8_t> before(row, row + 12);
  HVCPIXMAP m = {};
  m.version = 1;
  m.components = 3;
  m.planes[0] = row;
  m.planes[1] = row + 1;
  m.planes[2] = row + 2;
  m.width = 4;
  m.bitsPerComponent[0] = m.bitsPerComponent[1] = m.bitsPerComponent[2] = 8;
  m.pixelStride = 3;
  m.bytesPerRow = 12;
  const struct {
    const char* why;
    void (*spoil)(HVCPIXMAP*);
  } bad[] = {
      {"16 bits", [](HVCPIXMAP* p) { p->bitsPerComponent[1] = 16; }},
      {"stride 4", [](HVCPIXMAP* p) { p->pixelStride = 4; }},
      {"two components", [](HVCPIXMAP* p) { p->components = 2; }},
      {"short row", [](HVCPIXMAP* p) { p->bytesPerRow = 11; }},
      {"no plane", [](HVCPIXMAP* p) { p->planes[2] = nullptr; }},
  };
  for (const auto& b : bad) {
    HVCPIXMAP spoilt = m;
    b.spoil(&spoilt);
    EXPECT_NE(HVCMatchPixmap(x, &spoilt, &spoilt, nullptr, nullptr), 0) << b.why;
    EXPECT_EQ(std::vector<uint8_t>(row, row + 12), before) << b.why;
  }
  EXPECT_EQ(HVCMatchPixmap(x, &m, &m, nullptr, nullptr), 0);
  EXPECT_NE(std::vector<uint8_t>(row, row + 12), before);
  EXPECT_EQ(HVCDisposeXform(x), 0);
  EXPECT_NE(HVCDisposeXform(x), 0) << "disposed twice";
}

}  // namespace
