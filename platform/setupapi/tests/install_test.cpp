// Installing a node's driver from an OEM INF: what the installation leaves
// (node values, driver key, files, services, co-installers with every DIF
// code in order), and what a refused or failed one leaves: nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "devsim/devsim.h"
#include "internal/devnodes.h"
#include "setupapi.h"
#include "setupapi/pnp.h"
#include "tltest.h"
#include "usbio/published.h"
#include "win/errors.h"
#include "windows.h"

namespace {

namespace dn = tl::devnodes;

const char kImage[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// `files` becomes the lines of the CopyFiles section and gets its line end here. `reg` is put
// right before the next section header, so a caller's text must end with its own CRLF;
// "HKLM,Software\\X,,,1\r\n" fits, and the empty default leaves the section as it is.
std::string ScannerInf(const std::string& files = "tlscan.dll", const std::string& reg = "") {
  return "; InfID: {D2A4E7C1-9F38-4B5A-B7E0-64C1F2A9D815}\r\n"
         "[Version]\r\nSignature=\"$Windows "
         "NT$\"\r\nClass=Image\r\nClassGuid={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\r\n"
         "Provider=%Mfg%\r\nDriverVer=06/01/2005,5.0.0.1\r\n"
         "[SourceDisksNames]\r\n1=\"Vorel disk\",,,\r\n[SourceDisksFiles]\r\ntlscan.dll=1\r\n"
         "[DestinationDirs]\r\nDefaultDestDir=11\r\n"
         "[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n%Desc%=Scan.Install,USB\\VID_3E71&PID_5A10&MI_01\r\n"
         "[Scan.Install]\r\nCopyFiles=Scan.Files\r\nAddReg=Scan.Reg\r\n"
         "[Scan.Install.CoInstallers]\r\nAddReg=Scan.CoReg\r\n"
         "[Scan.CoReg]\r\nHKR,,CoInstallers32,0x00010000,\"tlmod_coinst.dll,DeviceEntry\"\r\n"
         "[Scan.Files]\r\n" +
         files +
         "\r\n[Scan.Reg]\r\nHKR,,USDClass,,\"{AAC1D5B0-0B1D-4B0F-A5B3-5C5E0F1D9E01}\"\r\n"
         "HKR,DeviceData,DeviceKey,1,4E,53,2D\r\nHKR,,Number,0x00010001,5\r\n" +
         reg +
         "[Scan.Install.Services]\r\nAddService=TlScan,0x2,Scan.Service\r\n"
         "[Scan.Service]\r\nServiceType=1\r\nStartType=3\r\nServiceBinary=%12%\\tlscan.sys\r\n"
         "[Strings]\r\nMfg=\"Vorel\"\r\nDesc=\"Vorel QD250 Scanner\"\r\n";
}

std::string ReadText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buf));
  if (type == REG_BINARY || type == REG_MULTI_SZ) return std::string(buf, size);
  return buf;
}

bool KeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

class InstallTest : public ::testing::Test {
 protected:
  // The root's settings are written before the plug, since PnP=1 must hold when the bus makes the
  // nodes. No INF is registered yet, so each test starts from a scanner node it installs itself.
  void SetUp() override {
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\nPnP=1\n");
    ASSERT_TRUE(dev.Plug());
    usbio::PublishedDevice rec;
    ASSERT_TRUE(usbio::FindPublishedInterface(dev.DevicePath(devsim::kScanner), &rec, nullptr));
    // Entry 1 is the scanner, the MI_01 interface that ScannerInf serves.
    scanner = rec.interfaces[1].instanceId;
    module = LoadLibraryA("tlmod_coinst.dll");
    ASSERT_NE(module, nullptr);
    // The test module exports its own controls: `script` sets what a co-installer answers, with 1
    // as its first argument for the device's one, and `takeLog` hands out the calls noted so far.
    script = reinterpret_cast<void (*)(int, DWORD, DWORD)>(GetProcAddress(module, "CoinstScript"));
    takeLog = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "CoinstTakeLog"));
    // The text is dropped here, so that the log a test compares starts with its own installation.
    takeLog();
    tltest::WriteRootFile("c/Medium/Win2KXP/tlscan.dll", "scanner module");
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, hence both null checks. The
    // answers are reset before FreeLibrary, because `script` points into the module.
    if (script) script(0, 0, 0), script(1, 0, 0);
    if (module) FreeLibrary(module);
  }

  // Puts the INF on the medium and registers it from there. SPOST_PATH with the medium's folder
  // records where the driver files are to be found later, when the INF itself is gone from that
  // folder. A failed ASSERT here leaves this helper, not the test that called it.
  void Register(const std::string& inf) {
    tltest::WriteRootFile("c/Medium/Win2KXP/zy50scn.inf", inf);
    char name[MAX_PATH];
    ASSERT_TRUE(SetupCopyOEMInfA("C:\\Medium\\Win2KXP\\zy50scn.inf", "C:\\Medium\\Win2KXP", SPOST_PATH,
                                 SP_COPY_DELETESOURCE, name, sizeof name, nullptr, nullptr))
        << GetLastError();
    // The name oem0.inf needs a root with no other OEM INF registered, so a test that registers
    // several times must uninstall the previous one first.
    EXPECT_STREQ(name, "C:\\WINDOWS\\inf\\oem0.inf");
  }

  // Nothing of an installation: no driver, no driver key, no file.
  void ExpectNothingInstalled() {
    EXPECT_EQ(ReadText(dn::NodeKey(scanner), "Driver"), "<none>");
    // Looks at the numbered driver key, not at the class key above it, which may stay.
    EXPECT_FALSE(KeyExists(std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kImage + "\\0000"));
    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\system32\\tlscan.dll"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(KeyExists("System\\CurrentControlSet\\Services\\TlScan"));
  }

  // Built with the fixture but plugged in SetUp, after the settings file is written.
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "SN-INST", 0}};
  std::string scanner;
  HMODULE module = nullptr;
  void (*script)(int, DWORD, DWORD) = nullptr;
  const char* (*takeLog)() = nullptr;
};

// Follows one full installation with a co-installer at each level. The class one is registered by
// hand before it starts and sees every logged code; the device one comes from the INF and is
// missing from the first entry, 34, as it is not registered yet at that point.
TEST_F(InstallTest, TheInstalledStateOfAnOemInf) {
  Register(ScannerInf());
  HKEY k;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kImage).c_str(),
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  // The size counts the closing NULs of a multi-string: 27 characters, the NUL written in the
  // literal and the one the compiler adds make 29.
  RegSetValueExA(k, "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("tlmod_coinst.dll,ClassEntry\0"),
                 29);
  RegCloseKey(k);
  std::string why;
  ASSERT_TRUE(tlpnp::InstallDriver(scanner, &why)) << why;
  const std::string node = dn::NodeKey(scanner);
  // The class has no numbered key before this installation, so the driver gets index 0000, and the
  // node's Driver value is the class GUID followed by that index.
  const std::string driverKey = std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + kImage + "\\0000";
  EXPECT_EQ(ReadText(node, "Driver"), std::string(kImage) + "\\0000");
  EXPECT_EQ(ReadText(node, "Class"), "Image");
  EXPECT_EQ(ReadText(node, "ClassGUID"), kImage);
  EXPECT_EQ(ReadText(node, "DeviceDesc"), "Vorel QD250 Scanner");
  EXPECT_EQ(ReadText(node, "Mfg"), "Vorel");
  EXPECT_EQ(ReadText(node, "Service"), "TlScan");
  EXPECT_EQ(ReadText(node, "ConfigFlags"), "0");
  EXPECT_EQ(ReadText(driverKey, "InfPath"), "oem0.inf");
  EXPECT_EQ(ReadText(driverKey, "InfSection"), "Scan.Install");
  // The ID from the INF's model line that matched the node, without the revision that the node's
  // most specific hardware ID carries.
  EXPECT_EQ(ReadText(driverKey, "MatchingDeviceId"), "USB\\VID_3E71&PID_5A10&MI_01");
  EXPECT_EQ(ReadText(driverKey, "DriverDesc"), "Vorel QD250 Scanner");
  EXPECT_EQ(ReadText(driverKey, "ProviderName"), "Vorel");
  EXPECT_EQ(ReadText(driverKey, "DriverVersion"), "5.0.0.1");
  EXPECT_EQ(ReadText(driverKey, "USDClass"), "{AAC1D5B0-0B1D-4B0F-A5B3-5C5E0F1D9E01}");
  // Type 1 in the AddReg line stores raw bytes, which ReadText gives back as characters; the
  // subkey DeviceData is made below the driver key that HKR stands for.
  EXPECT_EQ(ReadText(driverKey + "\\DeviceData", "DeviceKey"), "NS-");
  EXPECT_EQ(ReadText(driverKey, "Number"), "5");
  // The length is given because a std::string made from the bare literal would stop at the first
  // NUL: 28 characters and the two closing NULs of the multi-string.
  EXPECT_EQ(ReadText(driverKey, "CoInstallers32"), std::string("tlmod_coinst.dll,DeviceEntry\0\0", 30));
  EXPECT_EQ(ReadText("System\\CurrentControlSet\\Services\\TlScan", "StartType"), "3");
  // The service key keeps the INF's own entry names, and the directory ID %12% stays unexpanded.
  EXPECT_EQ(ReadText("System\\CurrentControlSet\\Services\\TlScan", "ServiceBinary"), "%12%\\tlscan.sys");
  // The file came from the location the PNF records: the INF itself was deleted.
  EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/system32/tlscan.dll"), "scanner module");
  // Every DIF code after the driver is chosen (which gives the node its
  // class), in order; the device's co-installer from its registration on.
  EXPECT_EQ(std::string(takeLog()),
            "class pre 34 0\nclass pre 21 0\ndevice pre 21 0\nclass pre 32 0\ndevice pre 32 0\n"
            "class pre 2 0\ndevice pre 2 0\n");
  // Installed, its driver's links come with the device.
  dev.Unplug();
  ASSERT_TRUE(dev.Plug());
  EXPECT_EQ(ReadText(driverKey, "CreateFileName"), dev.ScannerAlias());
}

// A driver file the system folder holds already is overwritten whatever it
// is, and left a normal file of the root's own; a link's target stays.
TEST_F(InstallTest, ADriverFileThereAlreadyIsOverwritten) {
  // Lies beside the root, not in it, so a copy that wrote through the link would show up as
  // changed text in this file.
  const std::string outside = tltest::Root() + "-outside-tlscan.so";
  struct Case {
    const char* what;
    std::function<void()> place;
  } cases[] = {
      {"a plain file", [] { tltest::WriteRootFile("c/WINDOWS/system32/tlscan.dll", "older"); }},
      {"a read-only file",
       [] {
         tltest::WriteRootFile("c/WINDOWS/system32/tlscan.dll", "older");
         ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\system32\\tlscan.dll", FILE_ATTRIBUTE_READONLY));
       }},
      {"a hidden file",
       [] {
         tltest::WriteRootFile("c/WINDOWS/system32/tlscan.dll", "older");
         ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\system32\\tlscan.dll", FILE_ATTRIBUTE_HIDDEN));
       }},
      {"a link to a module of the build, as mkroot places them",
       [&] { tltest::LinkRootFile("c/WINDOWS/system32/tlscan.dll", outside); }},
  };
  // Registered once for all cases: each round installs again from the same oem0.inf and the same
  // source file.
  Register(ScannerInf());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Written anew in every round, before the case places its file, so the link has an existing
      // target and no round depends on the one before.
      FILE* f = fopen(outside.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("the build's module", f);
      fclose(f);
    }
    c.place();
    std::string why;
    ASSERT_TRUE(tlpnp::InstallDriver(scanner, &why)) << why;
    EXPECT_EQ(tltest::ReadRootFile("c/WINDOWS/system32/tlscan.dll"), "scanner module");
    // FILE_ATTRIBUTE_NORMAL is reported when no other attribute is set, so this one comparison
    // shows that read-only and hidden are both gone.
    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\system32\\tlscan.dll"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    struct stat st;
    // lstat does not follow links. Reading the text back would succeed through a link too; this is
    // the check that the link was replaced by a regular file.
    ASSERT_EQ(lstat((tltest::Root() + "/c/WINDOWS/system32/tlscan.dll").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream in(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the build's module");
    // The next case installs again over a file it places itself.
    SetFileAttributesA("C:\\WINDOWS\\system32\\tlscan.dll", FILE_ATTRIBUTE_NORMAL);
    // DeleteFileA refuses a read-only file, which is why the attributes are cleared first.
    ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\system32\\tlscan.dll"));
  }
  std::remove(outside.c_str());
}

// Each case fails for a different reason: the source, a name in the INF, or a co-installer's
// answer. The cases share one root, so the loop first removes what an earlier round may have left,
// then registers, prepares the failure and installs.
TEST_F(InstallTest, RefusedAndFailedInstallationsLeaveNothing) {
  struct {
    const char* why;
    std::string inf;
    // Deletes the driver file from the medium once the INF is registered, so that registering
    // succeeds and the installation is what fails.
    bool removeSource;
    DWORD devicePre;  // the device co-installer's answer once registered
  } cases[] = {
      {"a missing source file", ScannerInf(), true, 0},
      {"a file name that leaves its folder", ScannerInf("..\\evil.dll"), false, 0},
      {"a registry key that leaves its key", ScannerInf("tlscan.dll", "HKLM,Software\\..\\..\\Evil,,,1\r\n"), false, 0},
      {"a co-installer that fails after registration", ScannerInf(), false, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Takes away the class key with its numbered driver keys, so a 0000 found later can come from
    // this round alone.
    tl::devnodes::DeleteTree("SYSTEM\\CurrentControlSet\\Control\\Class");
    // Frees the name oem0.inf, which Register expects again. The first round has nothing to
    // uninstall, so the result is not looked at.
    SetupUninstallOEMInfA("oem0.inf", SUOI_FORCEDELETE, nullptr);
    // The first case deletes this file, and the later ones must fail for their own reason, not for
    // a missing source.
    tltest::WriteRootFile("c/Medium/Win2KXP/tlscan.dll", "scanner module");
    Register(c.inf);
    if (c.removeSource) DeleteFileA("C:\\Medium\\Win2KXP\\tlscan.dll");
    // Set before the installation and put back to 0 after the checks, so the failing answer does
    // not reach the next round.
    script(1, c.devicePre, 0);
    std::string why;
    EXPECT_FALSE(tlpnp::InstallDriver(scanner, &why));
    // A refusal must also say why, whichever step it came from.
    EXPECT_FALSE(why.empty());
    ExpectNothingInstalled();
    script(1, 0, 0);
  }
}

}  // namespace
