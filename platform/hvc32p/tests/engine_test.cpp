// The colour engine on a root laid out by mkroot: searches by class, maker
// and model over a folder that also holds a file that is no profile and a
// truncated profile; files larger than the engine reads of a profile;
// descriptions cut to the caller's buffer; handles, records and pixel maps
// that are not the engine's own; transforms kept between requests, rebuilt
// when a profile file changes.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hvc32p.h"
#include "tltest.h"

namespace {

// Drives the engine through its exported calls against real files in the system profile folder,
// whose path SetUp stores in folder_ before each test. Tests derive their good and bad files from
// installed profiles with Copy, then compare what the engine returns with fixed names and texts or
// with transforms made directly by lcms2. Match and Reference run the same row of colours, one
// through an engine handle and the other through lcms2, so their results can be compared byte by
// byte.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tltest::RunMkroot(), 0);
    ASSERT_EQ(HVCGetSysProfilePath(folder_, sizeof folder_), 0);
  }
  // Returns bare file names in the engine's order. An empty folder makes the engine search its own
  // profile folder.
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
    // The first index past the end returns an error, which ends the loop; a search without matches
    // gives an empty list.
    for (uint32_t i = 0; HVCGetProfileSpecificDescriptor(e, i, 1, &r) == 0; ++i) {
      std::string p = r.path;
      names.push_back(p.substr(p.rfind('\\') + 1));
    }
    EXPECT_EQ(HVCDisposeProfileEnumerator(e), 0);
    return names;
  }
  // Overwrites an existing target and returns its full path. A keep of 0 leaves the copy whole;
  // another value sets the file's length, which cuts a longer file and extends a shorter one.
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
  // At 300 bytes this is long enough for a header, so it is the missing signature that rules it
  // out. Its name would sort first if it were let in.
  tltest::WriteRootFile("c/WINDOWS/system32/HVC/Profiles/Aaa-notes.icm", std::string(300, 'x'));
  // Keeps the whole 128-byte header, but the size it claims is more than the 200 bytes left.
  Copy("hvcz005.icm", "Abc-truncated.icm", 200);
  // The capitals in name and extension test both the extension check and the order: "hvcz004.icm"
  // comes first because '.' sorts before 'a', and 'a' before 'g'.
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
  // The last case asks for a monitor with the model that the scanner row finds, and gets nothing:
  // all criteria must hold together. The model is printed to tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(Search(c.cls, c.maker, c.model), c.want) << c.model;
}

TEST_F(EngineTest, OpensOnlyValidProfilesAndCutsDescriptions) {
  const std::string truncated = Copy("hvcz005.icm", "cut.icm", 300);
  // Files of 20 MB, above what the engine reads of a profile: one whose header
  // claims all of it, one whose profile ends where the original's does.
  const uint32_t big = 20u << 20;
  const std::string huge = Copy("hvcz005.icm", "huge.icm", big), padded = Copy("hvcz005.icm", "padded.icm", big);
  HANDLE f = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The size field opens the header, most significant byte first: 20 MB is 20971520, or 01 40 00
  // 00. The claim fits the file's length but not the 16 MB the engine reads, so the profile is
  // refused.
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
  // The padded file opens although it is just as large, because its header still claims the
  // original size, which lies within the part that was read.
  for (const auto& f : files) {
    strcpy(r.path, f.path.c_str());
    EXPECT_EQ(HVCOpenProfile(&r, &p, 1), f.opens ? 0 : HVC_ERR_PROFILE) << f.path;
    if (f.opens) {
      char text[512];
      uint32_t length = sizeof text;
      ASSERT_EQ(HVCGetTagText(p, HVC_TAG_DESCRIPTION, 1, &length, 0, text), 0);
      EXPECT_STREQ(text, "Wide Gamut Display");
      // 18 characters and the terminator.
      EXPECT_EQ(length, 19u);
      char shortText[6];
      length = sizeof shortText;
      ASSERT_EQ(HVCGetTagText(p, HVC_TAG_DESCRIPTION, 1, &length, 0, shortText), 0);
      // Six bytes hold five characters and the terminator, so the space after "Wide" is the last
      // one kept.
      EXPECT_STREQ(shortText, "Wide ");
      EXPECT_EQ(HVCCloseProfile(p), 0);
      EXPECT_NE(HVCCloseProfile(p), 0) << "closed twice";
    }
  }
  // A path not terminated within the record.
  memset(r.path, 'a', sizeof r.path);
  // Kind and access are still valid from above, so the path alone causes the refusal.
  EXPECT_NE(HVCOpenProfile(&r, &p, 1), 0);
}

TEST_F(EngineTest, ForeignHandlesRecordsAndMapsAreRefused) {
  int local = 0;
  // A valid address that the engine never handed out. Each call has to refuse it without treating
  // the int behind it as one of its own objects.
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
  // Copying the record carries over kind and access; only the path then differs.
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
  // Exactly 4 pixels of 3 bytes, so the "short row" case below, with 11, falls one byte short.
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
    // Each case starts from a fresh copy of the good map, so just one field is wrong at a time.
    HVCPIXMAP spoilt = m;
    b.spoil(&spoilt);
    // The same map serves as source and destination, because the engine works in place and demands
    // equal planes. Passing it twice also keeps a spoilt plane from being refused merely for a
    // mismatch.
    EXPECT_NE(HVCMatchPixmap(x, &spoilt, &spoilt, nullptr, nullptr), 0) << b.why;
    EXPECT_EQ(std::vector<uint8_t>(row, row + 12), before) << b.why;
  }
  // The unspoilt map is accepted with the same handle, which shows that the refusals above came
  // from the spoilt fields.
  EXPECT_EQ(HVCMatchPixmap(x, &m, &m, nullptr, nullptr), 0);
  EXPECT_NE(std::vector<uint8_t>(row, row + 12), before);
  EXPECT_EQ(HVCDisposeXform(x), 0);
  EXPECT_NE(HVCDisposeXform(x), 0) << "disposed twice";
}

// The bytes of a file, through the layer's files.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  out.resize(GetFileSize(f, nullptr));
  DWORD got = 0;
  // A short read yields an empty vector, so callers never compare against part of a file.
  if (!ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) || got != out.size()) out.clear();
  CloseHandle(f);
  return out;
}

// A row of colours over the cube, corners included.
std::vector<uint8_t> TestRow() {
  // Six levels per component, 0 to 255 in steps of 51, give 216 pixels or 648 bytes. The levels
  // between the ends are not multiples of 15, so they fall off the grid on which FastEval::Build
  // checks its tables.
  std::vector<uint8_t> row;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        for (int v : {r, g, b}) row.push_back(static_cast<uint8_t>(v * 51));
  return row;
}

// Matches a row through an engine transform, with or without its fast tables.
std::vector<uint8_t> Match(HVCXFORM x, bool fast) {
  std::vector<uint8_t> row = TestRow();
  // The switch belongs to the handle and is turned off again below, so a later call without fast
  // goes through lcms2. For a pair without tables the engine uses lcms2 even with the switch on.
  if (fast) {
    EXPECT_EQ(HVCEnableCache(x, 2), 0);
  }
  HVCPIXMAP m = {};
  m.version = 1;
  m.components = 3;
  m.planes[0] = row.data();
  m.planes[1] = row.data() + 1;
  m.planes[2] = row.data() + 2;
  m.width = static_cast<uint32_t>(row.size() / 3);
  m.bitsPerComponent[0] = m.bitsPerComponent[1] = m.bitsPerComponent[2] = 8;
  m.pixelStride = 3;
  m.bytesPerRow = static_cast<uint32_t>(row.size());
  EXPECT_EQ(HVCMatchPixmap(x, &m, &m, nullptr, nullptr), 0);
  if (fast) {
    EXPECT_EQ(HVCDisableCache(x), 0);
  }
  return row;
}

// lcms2's own perceptual transform between two profile files' bytes.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst) {
  std::vector<uint8_t> row = TestRow();
  cmsHPROFILE s = cmsOpenProfileFromMem(src.data(), static_cast<cmsUInt32Number>(src.size()));
  cmsHPROFILE d = cmsOpenProfileFromMem(dst.data(), static_cast<cmsUInt32Number>(dst.size()));
  // Formats, flags and intent match what the engine passes to lcms2 for intent 1, which is why the
  // tests can ask for equal bytes.
  cmsHTRANSFORM t = s && d ? cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_PERCEPTUAL, 0) : nullptr;
  EXPECT_TRUE(t);
  if (t) cmsDoTransform(t, row.data(), row.data(), static_cast<cmsUInt32Number>(row.size() / 3));
  if (t) cmsDeleteTransform(t);
  if (s) cmsCloseProfile(s);
  if (d) cmsCloseProfile(d);
  return row;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 is more than two bytes can differ by, so rows of unequal length fail any tolerance.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, abs(int(a[i]) - int(b[i])));
  return most;
}

// Each request for a pair is answered with the transform of the profile
// files as they are then: the same bytes reuse the kept transform, a file
// rewritten in place with another profile gets a new one, and a handle made
// earlier keeps the transform it was made with.
TEST_F(EngineTest, TransformsFollowTheProfileFilesAsTheyAreWhenAskedFor) {
  HVCPROFILEREC src, dst;
  ASSERT_EQ(HVCGetGenericMonitorProfileDescriptor(&src), 0);
  dst = src;
  const std::string target = Copy("hvcz005.icm", "target.icm");
  strcpy(dst.path, target.c_str());
  const std::vector<uint8_t> source = FileBytes(src.path);
  ASSERT_FALSE(source.empty());
  // Covers a repeat of the same bytes, a change, a repeat after the change and a return to the
  // first profile. That return can find the transform kept from the start, as two pairs fit in the
  // cache's four entries.
  const char* const sequence[] = {"hvcz005.icm", "hvcz005.icm", "hvcsrgb.icm", "hvcsrgb.icm", "hvcz005.icm"};
  HVCXFORM first = nullptr;
  std::vector<uint8_t> firstWant;
  for (const char* name : sequence) {
    // The path stays the same while the content changes, so a cache that went by path would return
    // a stale transform here.
    Copy(name, "target.icm");
    const std::vector<uint8_t> want = Reference(source, FileBytes(target));
    HVCXFORM x = nullptr;
    ASSERT_EQ(HVCCreateColorMatchingXform(&src, &dst, nullptr, &x, 0, 0, 0, 1), 0) << name;
    EXPECT_EQ(Match(x, false), want) << name;
    // The tables may be off by one level per component, the same tolerance FastEval::Build applies
    // before it keeps them.
    EXPECT_LE(MaxDifference(Match(x, true), want), 1) << name;
    if (!first) {
      // Held until after the loop, while the later handles come and go.
      first = x;
      firstWant = want;
    } else {
      EXPECT_EQ(HVCDisposeXform(x), 0);
    }
  }
  // The two profiles differ, so a stale transform would have shown above.
  EXPECT_NE(Reference(source, FileBytes(std::string(folder_) + "\\hvcsrgb.icm")),
            Reference(source, FileBytes(std::string(folder_) + "\\hvcz005.icm")));
  // Handles share a built transform through a shared_ptr, so disposing of the others must not free
  // the one this handle uses.
  EXPECT_EQ(Match(first, false), firstWant) << "the first handle after the others were disposed";
  EXPECT_EQ(HVCDisposeXform(first), 0);
  char s[MAX_PATH], d[MAX_PATH];
  // One size covers both buffers, which are equally long. Creating a transform records its two
  // paths even when the transform itself comes from the cache.
  ASSERT_EQ(HVCGetLastXformProfiles(s, d, sizeof s), 0);
  EXPECT_STREQ(d, target.c_str());
}

}  // namespace
