// Roots for the setup programs: the standard keys of every version, the
// medium as from a disc, the pre-installed and installed states (the
// installed root the same as a pre-installed one after its device came and
// went), several models with the parallel-port printer, and the snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace {

// Runs the mkroot tool with different options and checks the root it leaves through ordinary Win32
// registry, file and printer calls. Small helpers turn that state into strings and sets, so a
// failed comparison prints the actual text. The root is state shared by successive RunMkroot
// calls: a further run works on the root already there, and ResetRootForTesting comes between runs
// that need separate roots. Whole-root comparisons take one Snapshot per state and pass two of
// them to Diff, where an empty result means equal.
bool KeyExists(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::string ReadText(HKEY root, const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> Snapshot() {
  std::string out;
  EXPECT_EQ(tltest::RunMkroot("--snapshot", &out), 0) << out;
  return Lines(out);
}

// The lines of one snapshot that the other lacks, both ways.
std::string Diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The sets serve only for lookup; output follows the order of the vectors. Lines that merely
  // moved or repeat therefore give no difference, which is why the sort order of a snapshot needs
  // its own check.
  std::set<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
  std::string d;
  for (const std::string& l : a)
    if (!sb.count(l)) d += "- " + l + "\n";
  for (const std::string& l : b)
    if (!sa.count(l)) d += "+ " + l + "\n";
  return d;
}

// Renders each local queue as "printer on port", for example "Vorel QD210 Printer on LPT1". The
// set makes the order of enumeration irrelevant to the comparison.
std::set<std::string> QueuesAndPorts() {
  DWORD need = 0, count = 0;
  // The first call has no buffer and is expected to fail; it is made for the byte count it leaves
  // in need.
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
  // One spare byte keeps the vector from being empty, and its data pointer usable, when there are
  // no printers and need is 0.
  std::vector<BYTE> buf(need + 1);
  std::set<std::string> out;
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), need, &need, &count)) return out;
  auto* p = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  // The name pointers in level 2 records lead into buf, so the text is copied into strings before
  // buf goes away.
  for (DWORD i = 0; i < count; ++i) out.insert(std::string(p[i].pPrinterName) + " on " + p[i].pPortName);
  return out;
}

TEST(SetupRootTest, EveryVersionHasTheStandardKeys) {
  const char* common[] = {"System\\CurrentControlSet\\Control\\Print\\Monitors",
                          "System\\CurrentControlSet\\Control\\Print\\Ports",
                          "System\\CurrentControlSet\\Control\\Print\\Environments",
                          "System\\CurrentControlSet\\Control\\Print\\Printers",
                          "System\\CurrentControlSet\\Control\\Class",
                          "System\\CurrentControlSet\\Services",
                          "Software\\Microsoft\\Windows\\CurrentVersion"};
  for (const char* version : {"98", "me", "2000", "xp", "2003"}) {
    SCOPED_TRACE(version);
    // Without the reset, keys made for the previous version could still be there and satisfy or
    // spoil the checks for this one.
    tl::ResetRootForTesting();
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + version, &out), 0) << out;
    // The first character is enough to split the list: "98" and "me" give true, while "2000", "xp"
    // and "2003" give false.
    const bool nine = version[0] == '9' || version[0] == 'm';
    for (const char* key : common) EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key)) << key;
    // The device tree must be in exactly one of two places, so both are compared with the flag and
    // a root holding both fails too.
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, "Enum"), nine);
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum"), !nine);
    const std::string version_key = "Software\\Microsoft\\Windows\\CurrentVersion";
    // The two markers differ on purpose: CurrentVersion exists on every version and only lacks
    // this value, whereas the Desktop key checked next is expected to be absent altogether outside
    // 98 and Me.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, version_key, "OtherDevicePath"),
              nine ? "C:\\WINDOWS\\INF\\OTHER" : "<none>");
    EXPECT_EQ(ReadText(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop", "ResourceLocale"),
              nine ? "00000804" : "<no key>");
  }
}

TEST(SetupRootTest, TheMediumLiesReadOnlyOnItsDrive) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version xp --medium", &out), 0) << out;
  ASSERT_EQ(tltest::RunMkroot("--medium E:\\Disc", &out), 0) << out;  // another folder, on a refresh
  // Files on both drives are checked after the second run, so the medium laid down first on D: has
  // to survive the one added on E:.
  for (const char* file : {"D:\\Win2KXP\\zy50prn.inf", "D:\\Win98Me\\zy50str.inf", "D:\\Win2KXP\\stiusd.dll",
                           "E:\\Disc\\Win98Me\\zy50cmp.sys"}) {
    DWORD a = GetFileAttributesA(file);
    // This must come before the bit test: INVALID_FILE_ATTRIBUTES has every bit set, so a missing
    // file would otherwise pass as read-only.
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << file;
    EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY) << file;
    EXPECT_FALSE(DeleteFileA(file)) << file;
  }
  EXPECT_EQ(GetFileAttributesA("D:\\Win2KXP\\zy50str.inf"), INVALID_FILE_ATTRIBUTES);  // a 98/Me INF only
}

TEST(SetupRootTest, PreinstalledOnXpAndOn98) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version xp --preinstalled", &out), 0) << out;
  EXPECT_TRUE(GetFileAttributesA("C:\\VorelZY") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_NE(GetFileAttributesA("C:\\VorelZY\\QD250210\\Win2KXP\\tlrender.dll"), INVALID_FILE_ATTRIBUTES);
  // Registered: copies in the INF folder, the sources gone from the driver folder.
  EXPECT_EQ(GetFileAttributesA("C:\\VorelZY\\QD250210\\Win2KXP\\zy50prn.inf"), INVALID_FILE_ATTRIBUTES);
  // Counts over oem0.inf to oem7.inf instead of naming files, so the test fixes how many INFs were
  // registered but not which number each one got.
  int copies = 0;
  for (int n = 0; n < 8; ++n)
    copies +=
        GetFileAttributesA(("C:\\WINDOWS\\inf\\oem" + std::to_string(n) + ".inf").c_str()) != INVALID_FILE_ATTRIBUTES;
  EXPECT_EQ(copies, 4);

  tl::ResetRootForTesting();
  ASSERT_EQ(tltest::RunMkroot("--version 98 --preinstalled", &out), 0) << out;
  const std::string other = "C:\\WINDOWS\\INF\\OTHER\\";
  for (const char* inf : {"Vorelzy50prn.inf", "Vorelzy50usb.inf", "Vorelzy50scn.inf", "Vorelzy50fax.inf",
                          "Vorelzy50str.inf", "Vorelzy50cmp.inf"})
    EXPECT_NE(GetFileAttributesA((other + inf).c_str()), INVALID_FILE_ATTRIBUTES) << inf;
  // The copied INF must name the folder its driver files come from. The quotes stay in the
  // expected text because the profile call strips them only when they enclose the whole value, and
  // here it begins with %Disk%.
  char disk[260] = {};
  GetPrivateProfileStringA("SourceDisksNames", "1", "", disk, sizeof disk, (other + "Vorelzy50prn.inf").c_str());
  EXPECT_STREQ(disk, "%Disk%,,,\"C:\\VorelZY\\QD250210\\Win98Me\"");
  EXPECT_NE(GetFileAttributesA("C:\\WINDOWS\\SYSTEM\\stiusd.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "OtherDevicePath"),
            "C:\\WINDOWS\\INF\\OTHER");

  // Windows Me leaves the composite driver's INF out.
  tl::ResetRootForTesting();
  ASSERT_EQ(tltest::RunMkroot("--version me --preinstalled", &out), 0) << out;
  EXPECT_EQ(GetFileAttributesA((other + "Vorelzy50cmp.inf").c_str()), INVALID_FILE_ATTRIBUTES);
  // Shows that the folder was filled, so the absence checked just before concerns that one INF and
  // not a run that copied nothing.
  EXPECT_NE(GetFileAttributesA((other + "Vorelzy50str.inf").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SetupRootTest, InstalledIsPreinstalledAfterItsDeviceCameAndWent) {
  for (const char* version : {"xp", "98"}) {
    SCOPED_TRACE(version);
    tl::ResetRootForTesting();
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + version + " --installed QD250", &out), 0) << out;
    // Has to be taken before the reset below, which discards the root it describes.
    const std::vector<std::string> installed = Snapshot();

    tl::ResetRootForTesting();
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + version + " --preinstalled", &out), 0) << out;
    {
      // The inner scope destroys the simulated device before the second snapshot, so only what
      // plugging it in left behind is compared.
      devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
      ASSERT_TRUE(dev.Plug());
      dev.Unplug();
    }
    // On failure, "-" marks lines found only in the --installed root and "+" those found only
    // after the plug and unplug.
    EXPECT_EQ(Diff(installed, Snapshot()), "");
  }
}

TEST(SetupRootTest, TwoModelsWithTheParallelPortPrinter) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version xp --installed QD250,QD210 --lpt", &out), 0) << out;
  // With --lpt each model has a queue on LPT1, and its USB queue carries "(Copy 2)". QD210 gets
  // USB001 although QD250 comes first in the argument, and only QD250 has a fax queue.
  EXPECT_EQ(QueuesAndPorts(),
            (std::set<std::string>{"Vorel QD210 Printer on LPT1", "Vorel QD250 Printer on LPT1",
                                   "Vorel QD210 Printer (Copy 2) on USB001", "Vorel QD250 Printer (Copy 2) on USB002",
                                   "Vorel QD250 FAX on USB(Vorel QD250 FAX)"}));
}

TEST(SetupRootTest, TheSnapshotShowsEachChangeAsOneLine) {
  std::string out;
  ASSERT_EQ(tltest::RunMkroot("--version xp --pnp", &out), 0) << out;
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Diff(before, Snapshot()), "");  // the same root, the same text
  EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
  // The cases build on one another and must run in this order: the file goes into the folder made
  // first, and the value into the key made before it.
  struct {
    const char* what;
    std::function<void()> change;
    const char* line;  // the start of the one new line
  } cases[] = {
      {"a folder", [] { CreateDirectoryA("C:\\Made", nullptr); }, "+ D C:\\Made 00000010"},
      {"a file",
       [] {
         HANDLE h = CreateFileA("C:\\Made\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
         DWORD n = 0;
         WriteFile(h, "abc", 3, &n, nullptr);
         // The handle is closed before the snapshot is taken, so the finished three-byte file is
         // what gets listed.
         CloseHandle(h);
       },
       "+ F C:\\Made\\a.txt 3 00000020 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"a key",
       [] {
         HKEY k;
         RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
         RegCloseKey(k);
       },
       "+ K HKLM\\Software\\Made"},
      {"a value",
       [] {
         HKEY k;
         RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Made", 0, KEY_ALL_ACCESS, &k);
         // The snapshot prints the data byte by byte, so 7 appears as 07000000, lowest byte first.
         DWORD v = 7;
         RegSetValueExA(k, "Seven", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
         RegCloseKey(k);
       },
       "+ V HKLM\\Software\\Made Seven 4 07000000"},
  };
  std::vector<std::string> last = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    std::vector<std::string> now = Snapshot();
    // Equality covers the whole difference, so a change that also touched some other line, or
    // removed one, fails here.
    EXPECT_EQ(Diff(last, now), std::string(c.line) + "\n");
    // Moves the baseline forward; compared with the first snapshot, later cases would show the
    // earlier additions as well.
    last = now;
  }
}

}  // namespace
