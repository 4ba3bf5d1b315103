// The INF step over a copied driver folder: XP's registration through
// SetupCopyOEMInfA with the stale copies of an identity removed first; 98
// and Me's copies into inf\other under the provider's name with the source
// disk pointed at the folder, OtherDevicePath, the driver libraries by
// version and the driver database dropped so that Plug and Play finds the
// new INFs; the provider check and the source-disk edit as tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "presetup.h"
#include "setupapi.h"
#include "setupcommon.h"
#include "tltest.h"

namespace fs = std::filesystem;

namespace {

// Drives the INF step against a simulated Windows tree and reads the outcome back from files,
// registry and device queries. A case starts with Version, which picks the Windows and sets the
// state and driver folder the other helpers depend on; Driver then fills that folder with INF
// texts or libraries. InstallInfFiles runs the whole step, while the table cases call single
// functions such as WithSourcePath directly. Copies are told apart by the InfID comment and the
// DriverVer that Inf writes into them.
const char kPrnGuid[] = "{B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}";
const char kCmpGuid[] = "{5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}";
const char kHw[] = "USB\\VID_3E71&PID_5A10&MI_00";

// Builds an INF whose first line carries the identity. The same guid with another driverVer gives
// a differing copy of one identity. [Strings] comes last, so a caller can append a further string
// to the result.
std::string Inf(const char* guid, const char* provider, const char* driverVer = "06/01/2005,5.0.0.2",
                const char* sourceDisk = "1=\"Vorel Disk\",,,") {
  return std::string("; InfID: ") + guid + "\r\n[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n" +
         "ClassGuid={4D36E979-E325-11CE-BFC1-08002BE10318}\r\nProvider=" + provider + "\r\nDriverVer=" + driverVer +
         "\r\n[SourceDisksNames]\r\n" + sourceDisk +
         "\r\n[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n"
         "\"Vorel QD250\"=Install, " +
         kHw + "\r\n[Install]\r\n[Strings]\r\nMfg=\"Vorel\"\r\n";
}

class InfStep : public ::testing::Test {
 protected:
  // Call this before Driver and before using state_: the OS code is read only after system.ini
  // names the version, and the folder follows from that code. It may be called again in one test;
  // files already in the tree stay.
  void Version(const char* v) {
    tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + v + "\nPnP=1\n");
    fs::create_directories(tltest::Root() + "/c/WINDOWS/inf");
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    state_.osCode = GetOsCode();
    folder_ = std::string("c/VorelZY/QD250210/") + (state_.osCode == kOs98Me ? "Win98Me/" : "Win2KXP/");
  }
  void Driver(const std::string& name, const std::string& text) { tltest::WriteRootFile(folder_ + name, text); }
  static bool Exists(const std::string& rel) { return fs::exists(tltest::Root() + "/" + rel); }
  // Returns "" for a missing key, a missing value and an empty value alike. *type is left alone
  // when the key can't be opened.
  static std::string OtherDevicePath(DWORD* type = nullptr) {
    HKEY k;
    char value[1024] = {};
    // One byte is held back so that a stored string without its terminator still ends in the
    // zeroed buffer.
    DWORD size = sizeof value - 1, t = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &k) != 0)
      return "";
    if (RegQueryValueExA(k, "OtherDevicePath", nullptr, &t, reinterpret_cast<BYTE*>(value), &size) != 0) value[0] = 0;
    RegCloseKey(k);
    if (type) *type = t;
    return value;
  }
  static void SetOtherDevicePath(const char* value, DWORD type) {
    HKEY k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    // The size of a registry string counts its terminating null.
    RegSetValueExA(k, "OtherDevicePath", 0, type, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(k);
  }
  static std::vector<std::string> OemInfs() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tltest::Root() + "/c/WINDOWS/inf"))
      if (e.path().filename().string().rfind("oem", 0) == 0) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }

  presetup::State state_;
  std::string folder_;
};

TEST_F(InfStep, XpKeepsAnIdenticalCopyAndRemovesAnOlderOneFirst) {
  Version("xp");
  const std::string prn = Inf(kPrnGuid, "%Mfg%"), cmp = Inf(kCmpGuid, "%Mfg%");
  Driver("zy50prn.inf", prn);
  Driver("zy50cmp.inf", cmp);
  tltest::WriteRootFile("c/WINDOWS/inf/oem0.inf", prn);                                           // identical
  // Same InfID as zy50cmp.inf but another DriverVer, so this is the stale copy; oem2.inf has a
  // foreign InfID and must survive.
  tltest::WriteRootFile("c/WINDOWS/inf/oem1.inf", Inf(kCmpGuid, "%Mfg%", "01/01/2004,5.0.0.1"));  // older
  tltest::WriteRootFile("c/WINDOWS/inf/oem2.inf", Inf("{0A6D8B2F-C41E-4953-BD87-E3F09A1C54D6}", "%Mfg%"));
  EXPECT_EQ(presetup::InstallInfFiles(state_), 0);
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/inf/oem0.inf"), prn) << "the identical copy stays";
  // Compares the content and not the existence, because the freed name oem1.inf may be taken by
  // the new copy.
  EXPECT_NE(tltest::ReadRootFile("c/WINDOWS/inf/oem1.inf"), Inf(kCmpGuid, "%Mfg%", "01/01/2004,5.0.0.1"))
      << "the older copy went";
  std::vector<std::string> oem = OemInfs();
  int prnCopies = 0, cmpCopies = 0;
  for (const std::string& name : oem) {
    std::string text = tltest::ReadRootFile("c/WINDOWS/inf/" + name);
    // Adds 1 for a byte-identical text whatever number Windows gave the file. A second
    // registration of zy50prn.inf beside oem0.inf would make this 2.
    prnCopies += text == prn;
    cmpCopies += text == cmp;
  }
  EXPECT_EQ(prnCopies, 1);
  EXPECT_EQ(cmpCopies, 1);
  EXPECT_TRUE(Exists("c/WINDOWS/inf/oem2.inf")) << "another identity's copy";
  EXPECT_FALSE(Exists(folder_ + "zy50prn.inf")) << "the source goes once Windows holds its copy";
  EXPECT_EQ(OtherDevicePath(), "") << "only 98 and Me list inf\\other";
}

TEST_F(InfStep, MeLeavesTheCompositeInfOut98RegistersIt) {
  // Both versions run in the same tree, so each pass writes its sources and the stale copy anew.
  for (const char* v : {"me", "98"}) {
    SCOPED_TRACE(v);
    Version(v);
    Driver("zy50prn.inf", Inf(kPrnGuid, "Vorel"));
    Driver("zy50cmp.inf", Inf(kCmpGuid, "Vorel"));
    tltest::WriteRootFile("c/WINDOWS/inf/other/Oldzy50cmp.inf", Inf(kCmpGuid, "Old"));
    EXPECT_EQ(presetup::InstallInfFiles(state_), 0);
    EXPECT_TRUE(Exists("c/WINDOWS/inf/other/Vorelzy50prn.inf"));
    const bool me = std::string(v) == "me";
    // On 98 the composite INF is copied and the old copy goes; on Me neither happens, so the two
    // expectations are opposites.
    EXPECT_EQ(Exists("c/WINDOWS/inf/other/Vorelzy50cmp.inf"), !me);
    EXPECT_EQ(Exists("c/WINDOWS/inf/other/Oldzy50cmp.inf"), me) << "stale copies go only for an INF registered";
    // Without this, the files of the Me pass would still be there for the 98 pass.
    fs::remove_all(tltest::Root() + "/c/WINDOWS/inf/other");
  }
}

TEST_F(InfStep, On98TheProviderNamesTheCopyAndTheSourceDiskPointsAtTheFolder) {
  Version("98");
  // %Mfg% resolves to Vorel through [Strings], which gives the copy's name Vorelzy50prn.inf. The
  // comma inside the quoted disk name must not count as a field separator.
  Driver("zy50prn.inf", Inf(kPrnGuid, "%Mfg%", "06/01/2005,5.0.0.2", "1=\"Vorel Disk, one\",x"));
  tltest::WriteRootFile("c/WINDOWS/inf/drvidx.bin", "stale");
  tltest::WriteRootFile("c/WINDOWS/inf/drvdata.bin", "stale");
  EXPECT_EQ(presetup::InstallInfFiles(state_), 0);
  const std::string copy = "C:\\WINDOWS\\inf\\other\\Vorelzy50prn.inf";
  ASSERT_TRUE(Exists("c/WINDOWS/inf/other/Vorelzy50prn.inf"));
  char shortPath[MAX_PATH] = {};
  // The expected path comes from the platform's own query, so the test holds whatever short name
  // the folder gets.
  GetShortPathNameA("C:\\VorelZY\\QD250210\\Win98Me\\", shortPath, MAX_PATH);
  // The value has two fields, "Vorel Disk, one" and x. An empty third is added and the folder
  // becomes the fourth.
  EXPECT_NE(tltest::ReadRootFile("c/WINDOWS/inf/other/Vorelzy50prn.inf")
                .find(std::string("1=\"Vorel Disk, one\",x,,\"") + shortPath + "\"\r\n"),
            std::string::npos)
      << tltest::ReadRootFile("c/WINDOWS/inf/other/Vorelzy50prn.inf");
  // Run again over the edited copy's own value: the fourth field is replaced, not appended to.
  Driver("zy50prn.inf", tltest::ReadRootFile("c/WINDOWS/inf/other/Vorelzy50prn.inf"));
  EXPECT_EQ(presetup::InstallInfFiles(state_), 0);
  // The same line as after the first run; a path appended behind the old one would not match it.
  EXPECT_NE(tltest::ReadRootFile("c/WINDOWS/inf/other/Vorelzy50prn.inf")
                .find(std::string("1=\"Vorel Disk, one\",x,,\"") + shortPath + "\"\r\n"),
            std::string::npos)
      << tltest::ReadRootFile("c/WINDOWS/inf/other/Vorelzy50prn.inf");
  // Still a single entry after two runs, so the second run added no duplicate.
  EXPECT_EQ(OtherDevicePath(), "C:\\WINDOWS\\INF\\OTHER");
  EXPECT_FALSE(Exists("c/WINDOWS/inf/drvidx.bin")) << "the driver database is built again";
  EXPECT_FALSE(Exists("c/WINDOWS/inf/drvdata.bin"));
  // A device plugged now finds the new INF.
  tl::devnodes::Node n;
  // The instance id is the hardware id plus an instance part. The hardware id itself is the one in
  // the INF's [Models] line, which is what makes the INF a match.
  n.id = std::string(kHw) + "\\7&1234567&0&0000";
  n.hardwareIds = {kHw};
  ASSERT_TRUE(tl::devnodes::CreateNode(n));
  // With all classes asked for and no class given, a device that has no driver yet is listed too.
  // The new node is expected at index 0.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info{sizeof info};
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  // The list has to be built before SetupDiEnumDriverInfoA can walk it.
  ASSERT_TRUE(SetupDiBuildDriverInfoList(set, &info, SPDIT_COMPATDRIVER));
  SP_DRVINFO_DATA_A d{sizeof d};
  ASSERT_TRUE(SetupDiEnumDriverInfoA(set, &info, SPDIT_COMPATDRIVER, 0, &d));
  // The detail structure ends in a text of variable length, so the buffer is larger than the
  // structure while cbSize states only the fixed size.
  std::vector<BYTE> buf(2048);
  auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buf.data());
  detail->cbSize = sizeof *detail;
  DWORD need = 0;
  ASSERT_TRUE(SetupDiGetDriverInfoDetailA(set, &info, &d, detail, static_cast<DWORD>(buf.size()), &need));
  EXPECT_STREQ(detail->InfFileName, copy.c_str());
  // The driver list belongs to the device set and is released before it.
  SetupDiDestroyDriverInfoList(set, &info, SPDIT_COMPATDRIVER);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(InfStep, AProviderThatIsNoFileNameCopiesNothing) {
  Version("98");
  fs::create_directories(tltest::Root() + "/c/WINDOWS/inf/other");
  struct Case {
    const char* provider;
    BOOL copied;
    const char* copy;  // below C:\WINDOWS\inf\other
  } cases[] = {
      {"Vorel", TRUE, "Vorelzy50prn.inf"},
      {"%Mfg%", TRUE, "Vorelzy50prn.inf"},
      {"%Nope%", TRUE, "zy50prn.inf"},
      {"..\\..\\x", FALSE, nullptr},
      {"C:", FALSE, nullptr},
      {"%Climb%", FALSE, nullptr},
      {"a/b", FALSE, nullptr},
      {"", FALSE, nullptr},
  };
  for (const Case& c : cases) {
    // The line lands in [Strings], the last section, so %Climb% resolves to "..\..\SYSTEM\" and
    // the check has to look at the resolved name, not at the text in the INF.
    std::string inf = Inf(kPrnGuid, c.provider) + "Climb=\"..\\..\\SYSTEM\\\"\r\n";
    Driver("zy50prn.inf", inf);
    const std::string path = "C:\\VorelZY\\QD250210\\Win98Me\\zy50prn.inf";
    EXPECT_EQ(presetup::InstallInf(path.c_str(), "C:\\VorelZY\\QD250210\\Win98Me", 1, 1, nullptr, 0, nullptr, nullptr),
              c.copied)
        << c.provider;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(tltest::Root() + "/c/WINDOWS/inf/other"))
      made.push_back(e.path().filename().string());
    // The whole listing is compared, so a copy under an unexpected name fails as well.
    EXPECT_EQ(made, c.copy ? std::vector<std::string>{c.copy} : std::vector<std::string>{}) << c.provider;
    // Emptied and made again so that one case's copy isn't counted in the next and the listing
    // always has a folder to open.
    fs::remove_all(tltest::Root() + "/c/WINDOWS/inf/other");
    fs::create_directories(tltest::Root() + "/c/WINDOWS/inf/other");
  }
  // Where "..\..\SYSTEM\" would lead from inf\other.
  EXPECT_FALSE(Exists("c/WINDOWS/SYSTEM/zy50prn.inf"));
  EXPECT_FALSE(Exists("c/x"));
}

TEST_F(InfStep, TheSourceDiskEdit) {
  struct Case {
    const char* value;
    const char* edited;
  } cases[] = {
      {"1", "1,,,\"C:\\P\""},
      {"\"Disk\",,,", "\"Disk\",,,\"C:\\P\""},
      {"\"Disk\",x", "\"Disk\",x,,\"C:\\P\""},
      {"\"Disk, one, two\",x", "\"Disk, one, two\",x,,\"C:\\P\""},
      {"\"Disk\",,,old", "\"Disk\",,,\"C:\\P\""},
      {"\"Disk\",,,\"old, path\",more", "\"Disk\",,,\"C:\\P\",more"},
      {"\"unclosed,,,", "\"unclosed,,,\",,,\"C:\\P\""},
      {"", ",,,\"C:\\P\""},
  };
  for (const Case& c : cases) EXPECT_EQ(presetup::WithSourcePath(c.value, "C:\\P"), c.edited) << c.value;
  // The empty name passes here, although a literally empty provider makes InstallInf copy nothing.
  // A single dot, blanks and bytes outside ASCII are fine.
  for (const char* good : {"Vorel", "", "Vorel Co. Ltd", "维诺尔"}) EXPECT_TRUE(presetup::IsProviderFileName(good));
  // Two dots in a row are refused even inside a name, as in "x..y".
  for (const char* bad : {"..", "a\\b", "a/b", "C:", "a*", "a\x01", "x..y"})
    EXPECT_FALSE(presetup::IsProviderFileName(bad));
}

TEST_F(InfStep, OtherDevicePathKeepsItsEntriesAndItsType) {
  Version("98");
  struct Case {
    const char* before;  // none: missing
    DWORD type;
    const char* after;
    DWORD typeAfter;
  } cases[] = {
      {nullptr, REG_SZ, "C:\\WINDOWS\\INF\\OTHER", REG_SZ},
      {"", REG_SZ, "C:\\WINDOWS\\INF\\OTHER", REG_SZ},
      {"D:\\Drivers;c:\\windows\\inf\\other", REG_SZ, "D:\\Drivers;c:\\windows\\inf\\other", REG_SZ},
      {"D:\\Drivers", REG_SZ, "D:\\Drivers;C:\\WINDOWS\\INF\\OTHER", REG_SZ},
      {"%windir%\\drivers", REG_EXPAND_SZ, "%windir%\\drivers;C:\\WINDOWS\\INF\\OTHER", REG_EXPAND_SZ},
  };
  for (const Case& c : cases) {
    // A missing value and an empty one are separate cases: the first is deleted from the key, the
    // second is stored as "".
    if (c.before) {
      SetOtherDevicePath(c.before, c.type);
    } else {
      HKEY k;
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_ALL_ACCESS, &k);
      RegDeleteValueA(k, "OtherDevicePath");
      RegCloseKey(k);
    }
    // True is expected even when the entry was already listed and nothing had to be added.
    EXPECT_TRUE(presetup::AddOtherDevicePath()) << (c.before ? c.before : "none");
    DWORD type = 0;
    EXPECT_EQ(OtherDevicePath(&type), c.after);
    EXPECT_EQ(type, c.typeAfter);
  }
  // Version creates only inf, so the folder below it comes from AddOtherDevicePath.
  EXPECT_TRUE(fs::is_directory(tltest::Root() + "/c/WINDOWS/inf/other"));
}

TEST_F(InfStep, ADriverLibraryReplacesOnlyAMissingUnversionedOrOlderSystemFile) {
  Version("98");
  Driver("zy50prn.inf", Inf(kPrnGuid, "Vorel"));
  struct Case {
    const char* name;
    const char* installed;  // version module in the system folder, "text" for a plain file, none: missing
    const char* offered;
    const char* after;  // the version found afterwards, "text" for the plain file kept
  } cases[] = {
      {"newer.dll", "5_1_2600_1106", "5_1_0_0", "5.1.2600.1106"},
      {"older.dll", "5_1_0_0", "5_1_0_1", "5.1.0.1"},
      {"same.dll", "5_1_0_1", "5_1_0_1", "5.1.0.1"},
      {"missing.dll", nullptr, "5_1_0_0", "5.1.0.0"},
      {"plain.dll", "text", "5_1_0_1", "5.1.0.1"},
      {"unversioned.dll", "5_1_0_0", "none", "5.1.0.0"},
  };
  for (const Case& c : cases) {
    tltest::LinkRootFile(folder_ + c.name, tltest::Program(std::string("tlmod_ver_") + c.offered + ".so"));
    // Read-only, as the copy of the medium leaves them.
    std::string offered = "C:\\" + folder_.substr(2) + c.name;
    // folder_ starts with "c/", which was cut off for "C:\"; turning the remaining slashes gives
    // "C:\VorelZY\QD250210\Win98Me\newer.dll".
    for (char& ch : offered)
      if (ch == '/') ch = '\\';
    ASSERT_TRUE(SetFileAttributesA(offered.c_str(), FILE_ATTRIBUTE_READONLY)) << offered;
    if (c.installed && std::string(c.installed) == "text") {
      tltest::WriteRootFile(std::string("c/WINDOWS/SYSTEM/") + c.name, "text");
    } else if (c.installed) {
      tltest::LinkRootFile(std::string("c/WINDOWS/SYSTEM/") + c.name,
                           tltest::Program(std::string("tlmod_ver_") + c.installed + ".so"));
    }
  }
  // One run handles all the libraries, so the table is laid out completely before it and checked
  // in a second loop.
  EXPECT_EQ(presetup::InstallInfFiles(state_), 0);
  for (const Case& c : cases) {
    std::string path = std::string("C:\\WINDOWS\\SYSTEM\\") + c.name;
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    // At least one byte, so that data() stays usable when the file has no version block.
    std::vector<BYTE> block(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // Remains "none" for a missing file or one without a version, which matches no expected value.
    std::string version = "none";
    // fixed points into block, so block must outlive its use. A high part of 0x00050001 reads as
    // "5.1".
    if (size && GetFileVersionInfoA(path.c_str(), 0, size, block.data()) &&
        VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length))
      version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, c.after) << c.name;
    EXPECT_FALSE(Exists(std::string("c/WINDOWS/SYSTEM/~") + c.name)) << c.name << ": nothing staged is left";
  }
}

TEST_F(InfStep, ResolveInfString) {
  Version("98");
  tltest::WriteRootFile("c/t.inf", "[Strings]\r\nMfg=\"Vorel\"\r\nEmpty=\r\n");
  // Eight bytes hold seven characters and the null, hence "Longer " for the long text. The buffer
  // is not cleared between cases, so an expected "" shows that the call wrote it.
  char out[8];
  // A resolved string returns its length, plain text returns 1 whatever its length. An empty
  // string and an unknown name both give 0, so the result can't tell them apart. The closing % may
  // be missing.
  struct Case {
    const char* text;
    int result;
    const char* out;
  } cases[] = {
      {"%Mfg%", 5, "Vorel"}, {"%Mfg", 5, "Vorel"},  {"%Empty%", 0, ""},
      {"%Nope%", 0, ""},     {"Plain", 1, "Plain"}, {"Longer than eight", 1, "Longer "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presetup::ResolveInfString(c.text, out, sizeof out, "C:\\t.inf"), c.result) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
}

}  // namespace
