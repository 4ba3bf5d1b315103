// Compatible driver lists over the root's INFs and the OEM INF copies:
// ranks, details, SetupCopyOEMInfA's naming and styles, and
// SetupUninstallOEMInfA's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/devnodes.h"
#include "internal/oeminf.h"
#include "setupapi.h"
#include "tltest.h"
#include "win/errors.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

const char kNode[] = "USB\\VID_3E71&PID_5A10&MI_00\\7&1234567&0&0000";

// Both models sections match the same ID under different descriptions, so a listed description
// tells which section was read: `desc` from the NTx86 one, "not this" from the undecorated one.
// With infId false the leading InfID comment line is left out.
std::string Inf(const char* driverVer, const char* id, const char* desc, bool infId = true) {
  return std::string(infId ? "; InfID: {5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}\r\n" : "") +
         "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=USB\r\nProvider=%Mfg%\r\nDriverVer=" + driverVer +
         "\r\n[Manufacturer]\r\n%Mfg%=Models,NTx86\r\n[Models.NTx86]\r\n\"" + desc + "\"=Install, " + id +
         "\r\n[Models]\r\n\"not this\"=Other, " + id + "\r\n[Strings]\r\nMfg=\"Vorel\"\r\n";
}

class DriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\nPnP=1\n");
    dn::Node n;
    n.id = kNode;
    n.hardwareIds = {"USB\\VID_3E71&PID_5A10&REV_0100&MI_00", "USB\\VID_3E71&PID_5A10&MI_00"};
    // The in-box INF matches the second of these, while the vendor INFs match a hardware ID, so
    // the vendor drivers must rank ahead of it.
    n.compatibleIds = {"USB\\Class_07&SubClass_01&Prot_02", "USB\\Class_07&SubClass_01", "USB\\Class_07"};
    ASSERT_TRUE(dn::CreateNode(n));
    tltest::WriteRootFile("c/WINDOWS/inf/usbprint.inf",
                          Inf("07/01/2001,5.1.2600.0", "USB\\Class_07&SubClass_01", "USB Printing Support", false));
    tltest::WriteRootFile("c/Medium/Win2KXP/zy50usb.inf",
                          Inf("06/01/2005,5.0.0.2", "USB\\VID_3E71&PID_5A10&MI_00", "Vorel QD250 USB"));
    // Same ID as the newer file, so rank cannot separate the two and the DriverVer date has to.
    tltest::WriteRootFile("c/Old/zy50usb.inf",
                          Inf("01/01/2003,5.0.0.1", "USB\\VID_3E71&PID_5A10&MI_00", "Vorel QD250 USB (old)"));
  }

  // Copies an INF that is expected to succeed and returns the full installed path. Failures are
  // reported with EXPECT, so the calling test goes on.
  std::string Copy(const char* source, const char* location, DWORD style = 0) {
    char name[MAX_PATH] = {};
    DWORD need = 0;
    PSTR component = nullptr;
    EXPECT_TRUE(SetupCopyOEMInfA(source, location, SPOST_PATH, style, name, sizeof name, &need, &component))
        << GetLastError();
    // The required size counts the terminating NUL.
    EXPECT_EQ(need, strlen(name) + 1);
    // The component pointer must point at the bare file name, the part after the last backslash of
    // the returned path.
    if (component) {
      EXPECT_EQ(std::string(component), std::string(name).substr(std::string(name).rfind('\\') + 1));
    }
    return name;
  }

  struct Listed {
    std::string description, provider, inf, section, ids;
  };

  // Opens a new device set on each call, so a later call sees INFs copied in between. It reads
  // element 0 only, which relies on the fixture's node being the first in the set.
  std::vector<Listed> List() {
    std::vector<Listed> out;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA info{sizeof info};
    EXPECT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
    EXPECT_TRUE(SetupDiBuildDriverInfoList(set, &info, SPDIT_COMPATDRIVER));
    SP_DRVINFO_DATA_A d{sizeof d};
    for (DWORD i = 0; SetupDiEnumDriverInfoA(set, &info, SPDIT_COMPATDRIVER, i, &d); ++i) {
      // Room for the fixed record plus the ID list that runs on past its end.
      std::vector<BYTE> buf(2048);
      auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buf.data());
      detail->cbSize = sizeof *detail;
      DWORD need = 0;
      EXPECT_TRUE(SetupDiGetDriverInfoDetailA(set, &info, &d, detail, static_cast<DWORD>(buf.size()), &need));
      // The IDs are NUL-separated, so the string is built with an explicit length: the required
      // size less the offset where the IDs start. Each NUL then becomes '|' to make the separators
      // visible in a comparison.
      std::string ids(detail->HardwareID, need - offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID));
      for (char& c : ids)
        if (c == '\0') c = '|';
      out.push_back({d.Description, d.ProviderName, detail->InfFileName, detail->SectionName, ids});
    }
    // Must come straight after the loop: the error belongs to the enumeration call that ended it,
    // and the clean-up calls below could replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDriverInfoList(set, &info, SPDIT_COMPATDRIVER));
    SetupDiDestroyDeviceInfoList(set);
    return out;
  }
};

TEST_F(DriversTest, CompatibleDriversByRankNewerFirstInBoxLast) {
  std::vector<Listed> before = List();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].description, "USB Printing Support");
  EXPECT_EQ(before[0].inf, "C:\\WINDOWS\\inf\\usbprint.inf");

  // The older INF is copied first and so takes the lower number. When oem1.inf is later listed
  // ahead of oem0.inf, the date must have decided, not the name or the copy order.
  EXPECT_EQ(Copy("C:\\Old\\zy50usb.inf", "C:\\Old"), "C:\\WINDOWS\\inf\\oem0.inf");
  EXPECT_EQ(Copy("C:\\Medium\\Win2KXP\\zy50usb.inf", "C:\\Medium\\Win2KXP"), "C:\\WINDOWS\\inf\\oem1.inf");
  std::vector<Listed> after = List();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].description, "Vorel QD250 USB");  // the decorated models section, the newer date
  EXPECT_EQ(after[0].provider, "Vorel");
  EXPECT_EQ(after[0].inf, "C:\\WINDOWS\\inf\\oem1.inf");
  EXPECT_EQ(after[0].section, "Install");
  // One '|' is the NUL that ends the ID, the other the NUL that ends the list.
  EXPECT_EQ(after[0].ids, "USB\\VID_3E71&PID_5A10&MI_00||");
  EXPECT_EQ(after[1].inf, "C:\\WINDOWS\\inf\\oem0.inf");
  // The in-box driver comes last because it matches only a compatible ID.
  EXPECT_EQ(after[2].description, "USB Printing Support");
  EXPECT_EQ(tl::oeminf::SourceLocationOf("C:\\WINDOWS\\inf\\oem1.inf"), "C:\\Medium\\Win2KXP");
}

TEST_F(DriversTest, DetailTooSmallForItsIdsStillGivesTheFixedPart) {
  Copy("C:\\Medium\\Win2KXP\\zy50usb.inf", nullptr);
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA info{sizeof info};
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  ASSERT_TRUE(SetupDiBuildDriverInfoList(set, &info, SPDIT_COMPATDRIVER));
  SP_DRVINFO_DATA_A d{sizeof d};
  ASSERT_TRUE(SetupDiEnumDriverInfoA(set, &info, SPDIT_COMPATDRIVER, 0, &d));
  SP_DRVINFO_DETAIL_DATA_A detail{};
  detail.cbSize = sizeof detail;
  DWORD need = 0;
  // The buffer holds just the fixed record, with no room for the full ID list, so the call fails.
  // The INF path must still be filled in, and `need` must tell the larger size.
  EXPECT_FALSE(SetupDiGetDriverInfoDetailA(set, &info, &d, &detail, sizeof detail, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(need, sizeof detail);
  EXPECT_STREQ(detail.InfFileName, "C:\\WINDOWS\\inf\\oem0.inf");
  // The record of another size is refused.
  detail.cbSize = 796;
  // Only cbSize is off by one here; the buffer size passed stays 797. The error differs from the
  // short-buffer one, so a caller can tell the two apart.
  EXPECT_FALSE(SetupDiGetDriverInfoDetailA(set, &info, &d, &detail, 797, &need));
  EXPECT_EQ(GetLastError(), 1784u);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DriversTest, CopyOemInfNamesStylesAndFailures) {
  const std::string first = Copy("C:\\Medium\\Win2KXP\\zy50usb.inf", "C:\\Medium\\Win2KXP");
  EXPECT_EQ(first, "C:\\WINDOWS\\inf\\oem0.inf");
  // A .PNF file appears beside the installed INF under the same base name.
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\inf\\oem0.PNF"), INVALID_FILE_ATTRIBUTES);
  // The same bytes again: the same name, the new location recorded.
  tltest::WriteRootFile("c/Other/zy50usb.inf", tltest::ReadRootFile("c/Medium/Win2KXP/zy50usb.inf"));
  EXPECT_EQ(Copy("C:\\Other\\zy50usb.inf", "C:\\Other"), first);
  EXPECT_EQ(tl::oeminf::SourceLocationOf(first), "C:\\Other");
  char name[MAX_PATH] = {};
  DWORD need = 0;
  // With SP_COPY_NOOVERWRITE, content that is already installed makes the call fail, yet the name
  // buffer still receives the existing copy's path.
  EXPECT_FALSE(SetupCopyOEMInfA("C:\\Other\\zy50usb.inf", "C:\\Other", SPOST_PATH, SP_COPY_NOOVERWRITE, name,
                                sizeof name, &need, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_STREQ(name, first.c_str());
  // Deleting the source once copied.
  EXPECT_EQ(Copy("C:\\Old\\zy50usb.inf", "C:\\Old", SP_COPY_DELETESOURCE), "C:\\WINDOWS\\inf\\oem1.inf");
  EXPECT_EQ(GetFileAttributesA("C:\\Old\\zy50usb.inf"), INVALID_FILE_ATTRIBUTES);
  // A name field too small: nothing is copied, the size is told.
  tltest::WriteRootFile("c/New/x.inf", "[Version]\nSignature=\"$Windows NT$\"\n");
  char small[8];
  EXPECT_FALSE(SetupCopyOEMInfA("C:\\New\\x.inf", nullptr, SPOST_PATH, 0, small, sizeof small, &need, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The size is that of the name the copy would have had: 23 characters and a NUL, 24 in all.
  EXPECT_EQ(need, strlen("C:\\WINDOWS\\inf\\oem2.inf") + 1);
  EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\inf\\oem2.inf"), INVALID_FILE_ATTRIBUTES);
  // The refused attempt did not use up a number, so the retry still gets oem2.inf. With no
  // location given, the source file's own folder is recorded.
  EXPECT_EQ(Copy("C:\\New\\x.inf", nullptr), "C:\\WINDOWS\\inf\\oem2.inf");
  EXPECT_EQ(tl::oeminf::SourceLocationOf("C:\\WINDOWS\\inf\\oem2.inf"), "C:\\New");

  EXPECT_FALSE(SetupCopyOEMInfA("C:\\Medium\\none.inf", nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The file exists but has no [Version] section, which is a different refusal from a missing
  // file. The x.inf above, with little more than that section, was accepted.
  tltest::WriteRootFile("c/New/bad.inf", "[Strings]\nA=1\n");
  EXPECT_FALSE(SetupCopyOEMInfA("C:\\New\\bad.inf", nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRONG_INF_STYLE));
}

TEST_F(DriversTest, UninstallOemInfRefusalsAndRemoval) {
  Copy("C:\\Medium\\Win2KXP\\zy50usb.inf", "C:\\Medium\\Win2KXP");
  Copy("C:\\Old\\zy50usb.inf", "C:\\Old");
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0000",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // Written in upper case while the table asks for oem0.inf, so the in-use check has to ignore
  // case. The length 9 is eight characters and the NUL.
  RegSetValueExA(k, "InfPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("OEM0.INF"), 9);
  RegCloseKey(k);
  const struct {
    const char* name;
    DWORD flags;
    DWORD error;  // 0: removed
  } cases[] = {
      {"usbprint.inf", 0, ERROR_INVALID_PARAMETER},                      // not an installed copy
      {"..\\inf\\oem1.inf", 0, ERROR_INVALID_PARAMETER},                 // a path, not a name
      {"oem9.inf", 0, ERROR_FILE_NOT_FOUND},                             // no such copy
      {"oem0.inf", 0, static_cast<DWORD>(ERROR_INF_IN_USE_BY_DEVICES)},  // a driver key names it
      {"oem1.inf", 0, 0},                                                // unused
      {"OEM0.INF", SUOI_FORCEDELETE, 0},                                 // forced
  };
  // The rows share one root and run in order: oem0.inf has to survive its refusal for the forced
  // row to have something to remove, and the path row names a copy that still exists, so it is
  // refused for its form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BOOL ok = SetupUninstallOEMInfA(c.name, c.flags, nullptr);
    EXPECT_EQ(ok, c.error == 0);
    // The last error is looked at only after a refusal; a success promises nothing about it.
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // Removal takes the .PNF along with the INF, by force or not.
  for (const char* gone : {"oem0.inf", "oem0.PNF", "oem1.inf", "oem1.PNF"})
    EXPECT_EQ(GetFileAttributesA((std::string("C:\\WINDOWS\\inf\\") + gone).c_str()), INVALID_FILE_ATTRIBUTES) << gone;
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\inf\\usbprint.inf"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DriversTest, On98TheOtherFolderAndTheDevicePathsAreSearched) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\nPnP=1\n");
  dn::Node n;
  n.id = kNode;
  // No compatible IDs this time, so the in-box usbprint.inf has nothing to match and the expected
  // list holds just the two INFs below.
  n.hardwareIds = {"USB\\VID_3E71&PID_5A10&MI_00"};
  ASSERT_TRUE(dn::CreateNode(n));
  tltest::WriteRootFile("c/WINDOWS/inf/other/Vorelzy50usb.inf",
                        Inf("06/01/2005", "USB\\VID_3E71&PID_5A10&MI_00", "in other"));
  tltest::WriteRootFile("c/VorelZY/QD250210/Win98Me/zy50usb.inf",
                        Inf("06/01/2004", "USB\\VID_3E71&PID_5A10&MI_00", "on the path"));
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // A semicolon separates the folders. The first is the inf\other folder itself, yet its INF must
  // be listed once.
  const char paths[] = "C:\\WINDOWS\\INF\\OTHER;C:\\VorelZY\\QD250210\\Win98Me";
  RegSetValueExA(k, "OtherDevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(paths), sizeof paths);
  RegCloseKey(k);
  std::vector<Listed> found = List();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].description, "not this");  // 98 reads the undecorated models section
  EXPECT_EQ(found[0].inf, "C:\\WINDOWS\\inf\\other\\Vorelzy50usb.inf");
  // Second because its date is a year older, 2004 against 2005.
  EXPECT_EQ(found[1].inf, "C:\\VorelZY\\QD250210\\Win98Me\\zy50usb.inf");
}

TEST_F(DriversTest, On98AStaleDriverDatabaseHidesANewInfUntilItIsDeleted) {
  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=98\nPnP=1\n");
  dn::Node n;
  n.id = kNode;
  n.hardwareIds = {"USB\\VID_3E71&PID_5A10&MI_00"};
  ASSERT_TRUE(dn::CreateNode(n));
  tltest::WriteRootFile("c/WINDOWS/inf/other/VorelA.inf", Inf("06/01/2005", "USB\\VID_3E71&PID_5A10&MI_00", "first"));
  // The first listing also writes the database, whose index then names the INF it found.
  ASSERT_EQ(List().size(), 1u);
  EXPECT_NE(tltest::ReadRootFile("c/WINDOWS/inf/drvidx.bin").find("VorelA.inf"), std::string::npos);
  tltest::WriteRootFile("c/WINDOWS/inf/other/VorelB.inf", Inf("06/01/2006", "USB\\VID_3E71&PID_5A10&MI_00", "second"));
  EXPECT_EQ(List().size(), 1u);  // the database is not refreshed
  // Either file alone missing (or not ours) rebuilds both.
  DeleteFileA("C:\\WINDOWS\\inf\\drvdata.bin");
  // With one database file gone, the listing scans the folders again and picks up VorelB.inf.
  std::vector<Listed> found = List();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].description, "not this");
  EXPECT_EQ(found[0].inf, "C:\\WINDOWS\\inf\\other\\VorelB.inf");  // the newer first
  tltest::WriteRootFile("c/WINDOWS/inf/drvidx.bin", "garbage");
  // The index now holds text that is no database, so the next listing must rebuild and count all
  // three INFs.
  tltest::WriteRootFile("c/WINDOWS/inf/other/VorelC.inf", Inf("06/01/2004", "USB\\VID_3E71&PID_5A10&MI_00", "third"));
  EXPECT_EQ(List().size(), 3u);
}

}  // namespace
