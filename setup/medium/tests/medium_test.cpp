// The product medium: its driver folders hold the INFs with their identity
// lines and every file the INFs name, each module with the product's version
// record; once its INFs are registered, a plugged QD250 is installed as the
// product's INFs say, on XP and on 98: printer, scanner and fax, with their
// spooler objects, still-image record and registry data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/inf.h"
#include "setupapi.h"
#include "setupapi/pnp.h"
#include "tltest.h"
#include "win/module.h"
#include "windows.h"
#include "winspool.h"

namespace {

namespace fs = std::filesystem;

// NT names a device class key by its GUID, 98 by the class name on the next line. Devices of the
// class are numbered subkeys below either, so the scanner record is read at this path plus \0000.
const char kStiNt[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const char kSti9x[] = "System\\CurrentControlSet\\Services\\Class\\Image";

// Reads in binary so that programs compare byte for byte. A file that cannot be opened reads as an
// empty string, which is why the built programs are checked to exist before their bytes are
// compared.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string ReadText(HKEY root, const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return "<none>";
  // A number is given in decimal, so a DWORD 3 and the text "3" both compare equal to "3".
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buf));
  // Built with its length, so zero bytes inside binary data are kept.
  if (type == REG_BINARY) return std::string(buf, size);
  return buf;
}

std::string Hklm(const std::string& key, const char* name) { return ReadText(HKEY_LOCAL_MACHINE, key, name); }

// Holds copies, because the strings of a PRINTER_INFO_2A lie in the enumeration buffer, which is
// gone once Queues returns.
struct Queue {
  std::string name, driver, port, processor;
};

// Asks twice: the first call has no buffer and only reports the bytes needed, the second fills a
// buffer of that size. A failed second call gives an empty list, which the caller's check for two
// queues then reports.
std::vector<Queue> Queues() {
  DWORD need = 0, count = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
  // The extra byte keeps the buffer non-empty, and its pointer valid, when there is nothing to
  // enumerate and need is 0.
  std::vector<BYTE> buf(need + 1);
  std::vector<Queue> out;
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), need, &need, &count)) return out;
  auto* p = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  for (DWORD i = 0; i < count; ++i)
    out.push_back({p[i].pPrinterName, p[i].pDriverName, p[i].pPortName, p[i].pPrintProcessor});
  return out;
}

// Uses the same two calls as Queues. The result is a set, so the expected names need not follow
// the spooler's order.
std::set<std::string> Monitors() {
  DWORD need = 0, count = 0;
  EnumMonitorsA(nullptr, 1, nullptr, 0, &need, &count);
  std::vector<BYTE> buf(need + 1);
  std::set<std::string> out;
  if (!EnumMonitorsA(nullptr, 1, buf.data(), need, &need, &count)) return out;
  auto* m = reinterpret_cast<MONITOR_INFO_1A*>(buf.data());
  for (DWORD i = 0; i < count; ++i) out.insert(m[i].pName);
  return out;
}

// The level-3 record of a queue's driver: its files by bare name, its monitor.
struct DriverFiles {
  // Stays 0 when the queue cannot be opened. That is also the version expected on 98, so there the
  // driver name is what shows that a record was read.
  DWORD version = 0;
  std::string driver, data, monitor, folder;
  std::vector<std::string> dependent;
};

// Opens the queue by name and asks for its driver with no environment given, first for the size
// and then for the record. If either the opening or the second call fails, the fields keep their
// empty defaults.
DriverFiles DriverOf(const std::string& queue) {
  DriverFiles out;
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<char*>(queue.c_str()), &h, nullptr)) return out;
  DWORD need = 0;
  GetPrinterDriverA(h, nullptr, 3, nullptr, 0, &need);
  std::vector<BYTE> buf(need + 1);
  if (GetPrinterDriverA(h, nullptr, 3, buf.data(), need, &need)) {
    auto* d = reinterpret_cast<DRIVER_INFO_3A*>(buf.data());
    // Cuts a path down to what follows its last backslash. Without a backslash rfind gives npos,
    // npos + 1 wraps to 0, and the whole string is returned. A null pointer becomes an empty
    // string.
    auto bare = [](const char* p) -> std::string {
      if (!p) return "";
      std::string s = p;
      return s.substr(s.rfind('\\') + 1);
    };
    out.version = d->cVersion;
    out.driver = bare(d->pDriverPath);
    out.data = bare(d->pDataFile);
    // The directory is what precedes the last backslash of the data file's path; the fax driver's
    // check uses it to find the version folder.
    out.folder = d->pDataFile ? std::string(d->pDataFile).substr(0, std::string(d->pDataFile).rfind('\\')) : "";
    out.monitor = d->pMonitorName ? d->pMonitorName : "";
    // The dependent files are strings laid end to end and closed by an empty one, as in
    // "a.dll\0b.dll\0\0". Stepping by length plus one lands on the next string, and the empty one
    // ends the loop.
    for (const char* f = d->pDependentFiles; f && *f; f += strlen(f) + 1) out.dependent.push_back(bare(f));
  }
  ClosePrinter(h);
  return out;
}

// The medium's driver folder of a family, as the pre-installer copies it.
void CopyDriverFolder(const std::string& folder) {
  // The tests work on a copy inside the root, so registering INFs with SP_COPY_DELETESOURCE
  // deletes from the copy and leaves the medium whole for the other tests.
  const fs::path to = fs::path(tltest::Root()) / "c" / "VorelZY" / "QD250210" / folder;
  fs::create_directories(to);
  fs::copy(fs::path(TL_MEDIUM_DIR) / folder, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Lays a minimal root: the Windows version it plays, "xp" or "98", and the in-box USB and disk
// INFs. It comes before any INF is registered or device plugged.
void LayRoot(const char* version) {
  tltest::WriteRootFile(".tessaline/system.ini", std::string("[System]\nVersion=") + version + "\nPnP=1\n");
  for (const char* name : {"usb.inf", "usbprint.inf", "usbstor.inf", "disk.inf"})
    tltest::WriteRootFile(std::string("c/WINDOWS/inf/") + name, Slurp(fs::path(TL_INBOX_DIR) / name));
}

TEST(MediumTest, EachFolderHoldsItsInfsAndEveryFileTheyNameWithAVersionRecord) {
  const struct {
    const char* folder;
    std::set<std::string> infs;
  } folders[] = {
      {"Win2KXP", {"zy50prn.inf", "zy50usb.inf", "zy50scn.inf", "zy50fax.inf"}},
      {"Win98Me", {"zy50prn.inf", "zy50usb.inf", "zy50scn.inf", "zy50fax.inf", "zy50str.inf", "zy50cmp.inf"}},
  };
  // The two folders hold ten INFs between them but draw on these six identities. Only membership
  // is checked, not which INF bears which identity.
  const std::set<std::string> ids = {
      "{B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}", "{5F0C93A8-7B12-4E6D-8C45-D9A2E1C70B37}",
      "{D2A4E7C1-9F38-4B5A-B7E0-64C1F2A9D815}", "{31C8D5E2-6A4B-4F97-9E3D-B0F1A7C26E48}",
      "{E7C4F3A6-2D95-4C08-A4BE-8F5C0D91E263}", "{0A6D8B2F-C41E-4953-BD87-E3F09A1C54D6}"};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.folder);
    const fs::path dir = fs::path(TL_MEDIUM_DIR) / f.folder;
    std::set<std::string> infs, files;
    for (const auto& e : fs::directory_iterator(dir)) {
      // The extension is compared with its case, so an INF named .INF would count as an ordinary
      // file and fail the comparison of INF names.
      std::string name = e.path().filename().string();
      (e.path().extension() == ".inf" ? infs : files).insert(name);
    }
    EXPECT_EQ(infs, f.infs);
    for (const std::string& name : infs) {
      SCOPED_TRACE(name);
      const std::string text = Slurp(dir / name);
      EXPECT_EQ(ids.count(tl::inf::InfIdOf(text)), 1u);
      tl::inf::InfFile inf;
      inf.Parse(text);
      // The message is evaluated only when the expectation fails, so taking element 0 is never
      // done on an empty list.
      EXPECT_TRUE(inf.Problems().empty()) << inf.Problems()[0];
      // Every file the INF copies is on the medium beside it.
      if (const tl::inf::Section* s = inf.Find("SourceDisksFiles")) {
        for (const tl::inf::Line& l : s->lines) EXPECT_EQ(files.count(l.key), 1u) << l.key;
      }
    }
    // Each module carries a version record: the product's, or its own.
    tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\n");
    for (const std::string& name : files) {
      // The length is tested first because size() - 4 is unsigned: a three-letter name would wrap
      // to a huge position and substr would throw.
      if (name.size() < 4 || name.substr(name.size() - 4) != ".dll") continue;
      SCOPED_TRACE(name);
      tltest::LinkRootFile("c/WINDOWS/system32/" + name, (dir / name).string());
      const std::string path = "C:\\WINDOWS\\system32\\" + name;
      DWORD handle = 0, size = GetFileVersionInfoSizeA(path.c_str(), &handle);
      ASSERT_GT(size, 0u) << GetLastError();
      std::vector<BYTE> block(size);
      ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
      VS_FIXEDFILEINFO* fixed = nullptr;
      UINT len = 0;
      // The query for "\" yields the fixed record as a pointer into block, so block must outlive
      // each use of fixed.
      ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
      EXPECT_NE(fixed->dwFileVersionMS | fixed->dwFileVersionLS, 0u);
    }
  }
}

// The file version a module's fixed record gives, "a.b.c.d" ("" without one).
std::string FileVersionOf(const fs::path& module) {
  // Each call links its module under the same probe name, because the version functions take a
  // Windows path inside the root.
  tltest::LinkRootFile("c/WINDOWS/system32/probe.dll", module.string());
  const char* path = "C:\\WINDOWS\\system32\\probe.dll";
  DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
  // One byte more keeps the block non-empty when size is 0; the test below then returns before
  // anything reads it.
  std::vector<BYTE> block(size + 1);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (size == 0 || !GetFileVersionInfoA(path, 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len))
    return "";
  // Each half packs two 16-bit parts, the high word first. 0x00050001 and 0x0A280452 give 5.1 and
  // 2600.1106, hence "5.1.2600.1106".
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// Lists one level only, folders included, so "Update" appears among the top's names and a stray
// file breaks the comparison as much as a missing one.
std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(MediumTest, TheTopCarriesTheBuiltSetupProgramsAndTheUpdate) {
  const fs::path top = fs::path(TL_MEDIUM_DIR);
  EXPECT_EQ(NamesIn(top), (std::set<std::string>{"Update", "Win2KXP", "Win98Me", "devremove16.DLL", "devremove32.DLL",
                                                 "presetup.exe", "unsetup.exe"}));
  EXPECT_EQ(NamesIn(top / "Update"),
            (std::set<std::string>{"qfeupdate.exe", "relaunch.exe", "relaunch.ini", "tlqfe.dll"}));

  // The programs and the co-installer are the build's own, never stand-ins.
  const struct {
    fs::path onMedium;
    std::string built;
  } built[] = {
      {top / "presetup.exe", tltest::Program("presetup")},
      {top / "unsetup.exe", tltest::Program("unsetup")},
      {top / "devremove32.DLL", tltest::BinDir() + "/devremove32.so"},
      {top / "Update" / "relaunch.exe", tltest::Program("relaunch")},
      {top / "Update" / "qfeupdate.exe", tltest::Program("qfeupdate")},
      {top / "Update" / "tlqfe.dll", tltest::BinDir() + "/tlqfenew.so"},
      {top / "Win2KXP" / "coinst.dll", tltest::BinDir() + "/coinst.so"},
      {top / "Win98Me" / "coinst.dll", tltest::BinDir() + "/coinst.so"},
  };
  for (const auto& b : built) {
    SCOPED_TRACE(b.onMedium.string());
    ASSERT_TRUE(fs::exists(b.built)) << b.built;
    EXPECT_EQ(Slurp(b.onMedium), Slurp(b.built));
  }
  EXPECT_EQ(Slurp(top / "Update" / "relaunch.ini"), Slurp(TL_RELAUNCH_INI));

  tltest::WriteRootFile(".tessaline/system.ini", "[System]\nVersion=xp\n");
  // The product's modules carry its version; the update's file its own,
  // the version the launcher's INI asks for, and newer than the system
  // file mkroot lays into NT roots.
  for (const char* name : {"devremove32.DLL", "devremove16.DLL"})
    EXPECT_EQ(FileVersionOf(top / name), "5.0.0.1") << name;
  EXPECT_EQ(FileVersionOf(top / "Update" / "tlqfe.dll"), "5.1.2600.1106");
  // The first three parts equal those of the update's file, so 1106 against 0 in the last part
  // makes the update newer.
  EXPECT_EQ(FileVersionOf(tltest::BinDir() + "/tlqfe.so"), "5.1.2600.0");
  const std::string ini = Slurp(top / "Update" / "relaunch.ini");
  EXPECT_NE(ini.find("ChckFILE=tlqfe.dll"), std::string::npos);
  EXPECT_NE(ini.find("ChckVERSION=5.1.2600.1106"), std::string::npos);
  EXPECT_NE(ini.find("UpDtFILE=qfeupdate.exe"), std::string::npos);

  // The co-installer on the medium is the product's: both entries by
  // name and by ordinal.
  tltest::LinkRootFile("c/WINDOWS/system32/coinst.dll", (top / "Win2KXP" / "coinst.dll").string());
  HMODULE m = LoadLibraryA("C:\\WINDOWS\\system32\\coinst.dll");
  ASSERT_NE(m, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(m, "Entry_Coinstaller"), nullptr);
  // MAKEINTRESOURCEA passes the ordinal in place of the name pointer, so equal addresses show that
  // number and name lead to the same export.
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), GetProcAddress(m, "Entry_Coinstaller"));
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(2)), GetProcAddress(m, "Entry_VendorSetup"));
  FreeLibrary(m);
}

// What installing the medium leaves for a QD250, on NT and on 98.
void ExpectInstalledQd250(bool nine, const devsim::Device& dev) {
  std::vector<Queue> q = Queues();
  // A failed ASSERT leaves only this helper, not the calling test. It must stop here, since the
  // next lines index q[0] and q[1].
  ASSERT_EQ(q.size(), 2u);
  // The spooler's order is not assumed. If neither queue has the wanted name, q[1] is taken and
  // the name check below fails with what was found.
  const Queue& printer = q[0].name == "Vorel QD250 Printer" ? q[0] : q[1];
  const Queue& fax = q[0].name == "Vorel QD250 FAX" ? q[0] : q[1];
  EXPECT_EQ(printer.name, "Vorel QD250 Printer");
  EXPECT_EQ(printer.driver, "Vorel QD250 Printer");
  EXPECT_EQ(printer.port, "USB001");
  EXPECT_EQ(printer.processor, "Vorel QD250 Print Processor");
  EXPECT_EQ(fax.name, "Vorel QD250 FAX");
  EXPECT_EQ(fax.driver, "Vorel QD250 FAX");
  EXPECT_EQ(fax.port, "USB(Vorel QD250 FAX)");
  EXPECT_EQ(Monitors(),
            (std::set<std::string>{"Tessaline Port Monitor", "Vorel ZY FAX Port", "Vorel ZY Language Monitor QD250",
                                   "Vorel ZY Language Monitor QD250QD210"}));
  DriverFiles d = DriverOf(printer.name);
  // Drivers for 98 carry version 0, those for 2000 and XP version 3. On NT the driver files also
  // lie in a folder named after that number, as the fax check below expects.
  EXPECT_EQ(d.version, nine ? 0u : 3u);
  EXPECT_EQ(d.driver, "tlrender.dll");
  EXPECT_EQ(d.data, "qvc_15ya.tbl");
  EXPECT_EQ(d.monitor, "Vorel ZY Language Monitor QD250QD210");
  // The comparison fixes the order too. The data file is expected a second time, among the
  // dependent files.
  EXPECT_EQ(d.dependent, (std::vector<std::string>{"rasterpost.dll", "prnmodelb.dll", "qvmopya.dll", "qvc_15ya.tbl",
                                                   "qvcmcya.dll"}));
  DriverFiles f = DriverOf(fax.name);
  EXPECT_EQ(f.driver, "faxgraph.dll");
  EXPECT_EQ(f.data, "faxdrv50.ppd");
  if (!nine) {
    EXPECT_EQ(f.folder.substr(f.folder.size() - 2), "\\3");
  }
  EXPECT_EQ(f.dependent, (std::vector<std::string>{"faxspool.dll", "faximage.dll"}));
  const std::string port =
      "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Vorel ZY FAX Port\\Ports\\"
      "USB(Vorel QD250 FAX)";
  EXPECT_EQ(Hklm(port, "Model"), "QD250");
  EXPECT_EQ(Hklm(port, "Serial"), dev.Record().serial);
  // The fax function's USB interface number, the same 3 that shows as MI_03 in its hardware ID on
  // 98.
  EXPECT_EQ(Hklm(port, "Interface"), "3");

  // The scanner's still-image record and device values.
  const std::string sti = std::string(nine ? kSti9x : kStiNt) + "\\0000";
  EXPECT_EQ(Hklm(sti, "USDClass"), "{4D7A1E36-B2C8-45F9-A613-7E0B9C5D2F84}");
  EXPECT_EQ(Hklm(sti, "FriendlyName"), "Vorel QD250");
  EXPECT_EQ(Hklm(sti, "CreateFileName"), dev.ScannerAlias());
  // The trailing blanks are part of the value, and of the Devices key name further down; the entry
  // under STI is named without them.
  EXPECT_EQ(Hklm(sti + "\\DeviceData", "DeviceKey"), "NS-RK5          ");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "CLSID\\{4D7A1E36-B2C8-45F9-A613-7E0B9C5D2F84}\\InprocServer32", nullptr),
            "wiascanb.dll");
  EXPECT_EQ(
      ReadText(HKEY_CLASSES_ROOT, "CLSID\\{C3B95A12-8E4F-4D61-92A7-5F18E0C34B9D}\\InprocServer32", "ThreadingModel"),
      "Both");
  const std::string lumatrix = "Software\\Vorel\\Tessaline5\\Lumatrix";
  EXPECT_EQ(Hklm(lumatrix + "\\7.0\\Devices\\NS-RK5          ", "ProductId"), "NS-RK5          ");
  EXPECT_EQ(Hklm(lumatrix + "\\7.0\\Devices\\NS-RK5          ", "ButtonNum"), "1");
  EXPECT_EQ(Hklm(lumatrix + "\\7.0\\Devices\\QD250", "VDEVICE"), "<none>");
  EXPECT_NE(Hklm(lumatrix + "\\7.0\\Devices\\QD250", ""), "<no key>");
  EXPECT_EQ(Hklm(lumatrix + "\\STI", "NS-RK5"), "0");
  const std::string system = nine ? "C:\\WINDOWS\\SYSTEM\\" : "C:\\WINDOWS\\system32\\";
  for (const char* m :
       {"stiusd.dll", "wiascana.dll", "wiascanb.dll", "scanlowa.dll", "scanlowb.dll", "imgenha.dll", "imgenhb.dll"})
    EXPECT_NE(GetFileAttributesA((system + m).c_str()), INVALID_FILE_ATTRIBUTES) << m;
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\twain_32\\QD250\\zyds250.ds"), INVALID_FILE_ATTRIBUTES);

  // The fax device record.
  EXPECT_EQ(Hklm("Software\\Vorel\\Tessaline5\\Devices\\B1", "FaxDriver"), "Vorel QD250 FAX");
  EXPECT_EQ(Hklm("Software\\Vorel\\Tessaline5\\Devices\\B1", "MDL"), "QD250");
  EXPECT_EQ(Hklm("Software\\Vorel\\Tessaline5\\Devices", "DefaultFaxDevice"), "B1");
}

TEST(MediumTest, RegisteredOnXpAPlugInstallsTheQd250AsItsInfsSay) {
  LayRoot("xp");
  CopyDriverFolder("Win2KXP");
  const std::string folder = "C:\\VorelZY\\QD250210\\Win2KXP";
  // All four INFs are registered before the plug, since installation matches the device against
  // what is registered by then. The folder is passed as the source location, where the files the
  // INFs name are to be found.
  for (const char* inf : {"zy50prn.inf", "zy50usb.inf", "zy50scn.inf", "zy50fax.inf"})
    ASSERT_TRUE(SetupCopyOEMInfA((folder + "\\" + inf).c_str(), folder.c_str(), SPOST_PATH, SP_COPY_DELETESOURCE,
                                 nullptr, 0, nullptr, nullptr))
        << inf << " " << GetLastError();
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "SN-MED", 0}};
  ASSERT_TRUE(dev.Plug());
  ExpectInstalledQd250(false, dev);
  // The fax function is an imaging node with the fax printer's driver.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\" + dev.InstanceId(devsim::kFax), "Class"),
            "Image");
}

TEST(MediumTest, OnNinetyEightTheInfsOfTheOtherFolderInstallTheQd250) {
  LayRoot("98");
  CopyDriverFolder("Win98Me");
  // As the pre-installer leaves them: the INFs in inf\other, their source
  // disk pointing at the driver folder.
  const fs::path dir = fs::path(tltest::Root()) / "c/VorelZY/QD250210/Win98Me";
  for (const char* name : {"zy50prn.inf", "zy50usb.inf", "zy50scn.inf", "zy50fax.inf", "zy50str.inf", "zy50cmp.inf"}) {
    std::string text = Slurp(dir / name);
    // The path is the fourth field of a source disk line, so it goes right behind the third comma:
    // 1=%Disk%,,,"C:\VORELZY\QD250210\WIN98ME". An INF without this line is written unchanged.
    const std::string disk = "1=%Disk%,,,";
    size_t at = text.find(disk);
    if (at != std::string::npos) text.insert(at + disk.size(), "\"C:\\VORELZY\\QD250210\\WIN98ME\"");
    tltest::WriteRootFile(std::string("c/WINDOWS/inf/other/Vorel") + name, text);
  }
  devsim::Device dev{devsim::Options{devsim::Model::QD250, "SN-M98", 0}};
  ASSERT_TRUE(dev.Plug());
  ExpectInstalledQd250(true, dev);
  const std::string parent = dev.Record().parentInstance;
  // On 98 the Enum branch lies directly under HKEY_LOCAL_MACHINE. A function's key joins the
  // parent's instance with its interface number, here &0003 for MI_03.
  const std::string fax = "Enum\\USB\\VID_3E71&PID_5A10&MI_03\\" + parent + "&0003";
  EXPECT_EQ(Hklm(fax, "Class"), "TessalineFax");
  const std::string driver = Hklm(fax, "Driver");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the value names the driver's own key under the class, which the next check follows.
  EXPECT_EQ(driver.rfind("TessalineFax\\", 0), 0u) << driver;
  EXPECT_EQ(Hklm("System\\CurrentControlSet\\Services\\Class\\" + driver, "MatchingDeviceId"),
            "USB\\VID_3E71&PID_5A10&MI_03");
  EXPECT_EQ(Hklm("Enum\\USB\\VID_3E71&PID_5A10\\" + parent, "Service"), "zy50cmp");
  EXPECT_EQ(Hklm("Enum\\USB\\VID_3E71&PID_5A10&MI_02\\" + parent + "&0002", "Service"), "ZYUSBSTR");
}

}  // namespace
