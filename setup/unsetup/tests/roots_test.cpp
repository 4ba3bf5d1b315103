// The medium's uninstaller on roots mkroot lays out with the product
// installed, as its own process answered by a UI script:
// - per version and model set (and on XP with the printer or the scanner
//   box clear), the exit codes and what the root then holds beyond a fresh
//   root laid out with the same options, against the reviewed lists of
//   tests/golden/ (a line of "#" gives the reason of the lines below it;
//   TL_UPDATE_GOLDEN=1 rewrites them, with their reasons, for review);
// - removal steps that fail by the root's fault script: the note the
//   closing box shows, and the exit code of a removal that left something;
// - nothing outside the root is written (the run under strace).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rootrun.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The changed lines of two snapshots as `diff -U0` gives them, without its
// file names and hunk positions.
std::string Remains(const std::string& before, const std::string& after) {
  const std::string base = tltest::Root() + "-remains-" + std::to_string(getpid());
  std::ofstream(base + ".before", std::ios::binary | std::ios::trunc) << before;
  std::ofstream(base + ".after", std::ios::binary | std::ios::trunc) << after;
  std::string out;
  if (FILE* p = popen(("diff -U0 '" + base + ".before' '" + base + ".after'").c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  fs::remove(base + ".before");
  fs::remove(base + ".after");
  std::istringstream in(out);
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("---", 0) != 0 && l.rfind("+++", 0) != 0 && l.rfind("@@", 0) != 0) text += l + "\n";
  return text;
}

// The reviewed list without its reasons (lines of "#") and blank lines.
std::string Reviewed(const std::string& list) {
  std::istringstream in(list);
  std::string text;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') text += l + "\n";
  return text;
}

using Reasons = std::vector<std::pair<const char*, const char*>>;

// Why a line stays, by the first pattern that matches it.
const Reasons kReasons = {
    {R"(C:\\VorelZY)",
     "the driver folder the pre-installer copied, with its hidden base folder: `presetup /C` removes it, the "
     "uninstaller leaves it"},
    {R"(C:\\WINDOWS\\inf\\OTHER )",
     "the folder the pre-installer makes for the 98/Me INF copies (the copies themselves go with the removal)"},
    {R"(D C:\\WINDOWS\\twain_32 )",
     "the TWAIN folder the scanner's data source folder lay in (the removal takes the model's folder below it)"},
    {R"(spool\\drivers|spool\\prtprocs|Print\\Environments)",
     "the driver files and print processor the spooler keeps when a driver is deleted without its files, and the "
     "emptied driver and processor keys"},
    {R"(IOSUBSYS|Services\\(ZYUSBSTR|zy50cmp))",
     "the product's 98/Me storage and composite drivers: their files and service keys, which no removal record "
     "names (the removal takes their nodes)"},
    {R"(^[-+][DFL] C:\\WINDOWS\\(system32|SYSTEM)\\)",
     "files the INFs copy into the system folder (co-installer, scanner modules, language monitors, on 98/Me the "
     "printer and fax drivers), which replace the layer's links there and stay: shared system-folder files that no "
     "removal record names"},
    {R"(Tessaline Port Monitor\\Ports\\)",
     "the printer ports (USB001, LPT1 for a printer on LPT1) the port monitor keeps for the printer nodes"},
    {R"(HKLM\\Software\\Classes)",
     "the WIA minidrivers' class registrations that the scanner INF writes under HKCR: no removal record names them "
     "(they stay with the minidriver files)"},
    {R"(Lumatrix)",
     "the scanner's key named by the padded DeviceKey, which the scanner's registry records do not name, with the "
     "parents it keeps"},
    {R"(C:\\WINDOWS\\win\.ini)",
     "the profile that held the default printer entry: the entry went with the printer, its empty [windows] "
     "section stays"},
    {R"(Control\\Class|DeviceClasses|HKLM\\Enum|\\Enum\\|\\Services\\)",
     "nodes of in-box drivers (composite device, storage interface, disk) with their driver keys, services and "
     "interface records, and the emptied enumerator, class and interface keys: no removal record names them"},
};

// What a clear box keeps, before the reasons above.
const Reasons kPrinterKept = {
    {R"(USBPRINT|MI_00|mi_00|\{28d78fad|\{36FC9E60-C465-11CF-8056-444553540000\}\\0001|\{4D36E979|Vorel QD250 Print|Language Monitor|inf\\oem[13]\.|win\.ini)",
     "the printer function, whose box was clear: its printer and composite interface nodes, its queue, driver, print "
     "processor, language monitors and the INF copies of both nodes stay"},
};
const Reasons kScannerKept = {
    {R"(MI_01|mi_01|\{6BDD1FC6|twain_32\\QD250|Lumatrix\\STI|Devices\\QD250|inf\\oem[23]\.)",
     "the scanner function, whose box was clear: its node and still-image record, TWAIN folder, registry keys and "
     "the INF copies of the scanner and of the composite device (a node of the model stays) stay"},
};

std::string Reason(const std::string& line, const Reasons& first) {
  for (const Reasons* table : {&first, &kReasons})
    for (const auto& [pattern, reason] : *table)
      if (std::regex_search(line, std::regex(pattern))) return reason;
  return "NOT REVIEWED: no reason known for these lines";
}

// The reviewed list as TL_UPDATE_GOLDEN writes it: a reason before each run
// of lines it explains.
std::string Annotated(const std::string& header, const std::string& found, const Reasons& first) {
  std::string text = header;
  std::string last;
  std::istringstream in(found);
  for (std::string l; std::getline(in, l);) {
    const std::string reason = Reason(l, first);
    if (reason != last) text += "# " + reason + "\n";
    last = reason;
    text += l + "\n";
  }
  return text;
}

enum class Boxes { kAll, kPrinterClear, kScannerClear };

struct GoldenCase {
  const char* version;
  const char* models;  // "QD250", "QD210" or "QD250,QD210", removed in that order
  bool lpt;            // the QD250's printer also on LPT1
  Boxes boxes;
  std::vector<int> codes;  // the exit code of each model's run
};

std::string CaseName(const GoldenCase& c) {
  std::string name = std::string(c.version) + "-" + c.models;
  for (char& ch : name)
    if (ch == ',') ch = '+';
  if (c.lpt) name += "-lpt";
  if (c.boxes == Boxes::kPrinterClear) name += "-printer-clear";
  if (c.boxes == Boxes::kScannerClear) name += "-scanner-clear";
  return name;
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << CaseName(c); }

std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> cases;
  for (const char* v : {"98", "me", "2000", "xp"}) {
    const bool nine = rootrun::Is9x(v);
    // On 98 and Me every removal needs a restart (100 under /Z); on 2000
    // and XP a model left registered gives 0, the last one -2.
    cases.push_back({v, "QD250", false, Boxes::kAll, {nine ? 100 : -2}});
    cases.push_back({v, "QD210", false, Boxes::kAll, {nine ? 100 : -2}});
    cases.push_back({v, "QD250,QD210", false, Boxes::kAll, {nine ? 100 : 0, nine ? 100 : -2}});
    cases.push_back({v, "QD250", true, Boxes::kAll, {nine ? 100 : -2}});
  }
  cases.push_back({"xp", "QD250", false, Boxes::kPrinterClear, {0}});
  cases.push_back({"xp", "QD250", false, Boxes::kScannerClear, {0}});
  return cases;
}

std::string Options(const GoldenCase& c, bool installed) {
  std::string o = std::string("--version ") + c.version;
  if (installed)
    o += std::string(" --installed ") + c.models + (c.lpt ? " --lpt" : "");
  else
    o += " --pnp";
  return o + " --medium 'D:\\'";
}

class UnsetupGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(UnsetupGolden, TheRootHoldsOnlyTheReviewedRemains) {
  const GoldenCase& c = GetParam();
  ASSERT_TRUE(rootrun::LayOut(Options(c, false)));
  const std::string fresh = rootrun::Snapshot(true);
  ASSERT_TRUE(rootrun::LayOut(Options(c, true)));

  std::vector<std::string> models;
  std::istringstream split(c.models);
  for (std::string m; std::getline(split, m, ',');) models.push_back(m);
  ASSERT_EQ(models.size(), c.codes.size());
  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i]);
    std::string script = rootrun::RemovalScript(c.version, models[i]);
    std::string args = "/Z";
    if (c.boxes != Boxes::kAll) {
      // The advanced controls: the box of the function that stays cleared.
      const char* box = c.boxes == Boxes::kPrinterClear ? "1014" : "1015";
      script = "timeout 60000\nanswer text=\"Advanced Mode ON\" OK\nwindow template=102\nselect id=1001 \"" +
               models[i] + "\"\nclick id=1011\ncheck id=" + box +
               " off\nclick id=1\nanswer text~=\"确定要删除这些驱动程序吗\" Yes\nanswer text~=\"成功完成\" OK\n";
      args += " --Advanced";
    }
    EXPECT_EQ(rootrun::RunUnsetup(args, script), c.codes[i]) << tltest::ReadRootFile("ui/journal.txt");
  }

  const std::string found = Remains(fresh, rootrun::Snapshot(true));
  const fs::path list = fs::path(TL_UNSETUP_GOLDEN_DIR) / (CaseName(c) + ".diff");
  if (getenv("TL_UPDATE_GOLDEN")) {
    const std::string header =
        "# What uninstalling " + std::string(c.models) + (c.lpt ? " (its printer also on LPT1)" : "") +
        (c.boxes == Boxes::kPrinterClear   ? " with the printer box clear"
         : c.boxes == Boxes::kScannerClear ? " with the scanner box clear"
                                           : "") +
        " leaves on a " + c.version +
        " root installed by mkroot (setup/unsetup/tests/roots_test.cpp), against a\n"
        "# fresh root of the same options: the changed lines of the snapshots without hunk\n"
        "# positions, build folder, sizes and digests. A line of \"#\" gives the reason of the lines below it.\n";
    const Reasons& first = c.boxes == Boxes::kPrinterClear   ? kPrinterKept
                           : c.boxes == Boxes::kScannerClear ? kScannerKept
                                                             : Reasons{};
    std::ofstream(list, std::ios::binary | std::ios::trunc) << Annotated(header, found, first);
    return;
  }
  const std::string reviewed = Slurp(list);
  EXPECT_EQ(reviewed.find("NOT REVIEWED"), std::string::npos) << list.string() << " holds lines without a reason";
  EXPECT_EQ(found, Reviewed(reviewed)) << "the remains differ from " << list.string()
                                       << " (TL_UPDATE_GOLDEN=1 rewrites it for review)";
}

INSTANTIATE_TEST_SUITE_P(Roots, UnsetupGolden, ::testing::ValuesIn(GoldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& i) {
                           std::string name = CaseName(i.param);
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

namespace {

// A removal step the root's fault script fails: the run goes on, the
// closing box shows the note of what stayed (each note once) in place of
// the success box, and the exit code is -1; on 98 and Me the restart
// question follows the note, and /Z still gives 100.
struct FaultCase {
  const char* name;
  const char* version;
  const char* args;
  const char* faults;   // .tessaline/faults.ini
  const char* note;     // the note the closing box shows
  const char* answers;  // after the note
  int code;
  const char* kept;  // a snapshot line part that shows what stayed, if any (the
                     // 98 composite device's removal takes the nodes below it)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaultCases[] = {
    {"PrinterDriverHeld", "xp", "", "[spooler]\nDeleteDriverFails=Vorel QD250 Printer,3001\n",
     "打印机驱动程序当前正在使用中。", "", -1, "Drivers\\Version-3\\Vorel QD250 Printer"},
    {"PrinterDeletionFails", "xp", "", "[spooler]\nDeletePrinterFails=Vorel QD250 Printer,5\n",
     "打印机驱动程序当前正在使用中。", "", -1, "Print\\Printers\\Vorel QD250 Printer"},
    {"FaxDriverHeld", "xp", "", "[spooler]\nDeleteDriverFails=Vorel QD250 FAX,3001\n", "传真驱动程序当前正在使用中。",
     "", -1, "Drivers\\Version-3\\Vorel QD250 FAX"},
    {"RemoverFailsOn98", "98", "", "[devremove32]\nResults=2000\n", "某些设备未能删除。",
     "answer text~=\"必须重新启动计算机\" No\n", -1, nullptr},
    {"RemoverFailsOn98UnderZ", "98", "/Z", "[devremove32]\nResults=2000\n", nullptr, "", 100, nullptr},
};

class UnsetupFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UnsetupFaults, TheClosingBoxShowsWhatStayedAndTheRunIsNoSuccess) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(rootrun::LayOut(std::string("--version ") + c.version + " --installed QD250 --medium 'D:\\'"));
  tltest::WriteRootFile(".tessaline/faults.ini", c.faults);
  std::string script =
      "timeout 60000\nwindow template=102\nselect id=1001 \"QD250\"\nclick id=1\n"
      "answer text~=\"确定要删除这些驱动程序吗\" Yes\n";
  if (c.note) script += std::string("answer text~=\"") + c.note + "\" OK\n";
  script += c.answers;
  EXPECT_EQ(rootrun::RunUnsetup(c.args, script), c.code);

  const std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_EQ(journal.find("成功完成。\""), std::string::npos) << "never reported as success\n" << journal;
  if (c.note) {
    // One box holds the note, once.
    int boxes = 0;
    std::istringstream lines(journal);
    for (std::string l; std::getline(lines, l);) {
      if (l.find(" message-box ") == std::string::npos || l.find(c.note) == std::string::npos) continue;
      ++boxes;
      const size_t first = l.find(c.note);
      EXPECT_EQ(l.find(c.note, first + 1), std::string::npos) << "the note appended once: " << l;
    }
    EXPECT_EQ(boxes, 1) << journal;
  }
  if (!c.kept) return;
  const std::string snapshot = rootrun::Snapshot(true);
  std::string upper = snapshot;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  std::string kept = c.kept;
  for (char& ch : kept) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_NE(upper.find(kept), std::string::npos) << c.kept << " stays";
}

INSTANTIATE_TEST_SUITE_P(Steps, UnsetupFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The removal of the QD250 on XP with the program's self-removal writes
// nothing outside the root: every process of the run (the program, the
// interpreter of its batch) under strace.
TEST(UnsetupOutsideWrites, ARemovalWithSelfRemovalTouchesOnlyTheRoot) {
  if (!tltest::StraceAvailable()) GTEST_SKIP() << "strace is not installed (scripts/packages.txt, tag test)";
  ASSERT_TRUE(rootrun::LayOut("--version xp --installed QD250 --medium 'D:\\'"));
  const std::string script = tltest::Root() + "/ui/strace-run.txt";
  tltest::WriteRootFile("ui/strace-run.txt", rootrun::RemovalScript("xp", "QD250"));
  std::vector<std::string> outside;
  const int code = tltest::RunTracingWrites(
      "TESSALINE_UI_SCRIPT='" + script + "' '" + tltest::Root() + "/d/unsetup.exe' /Z --Suicide", &outside);
  EXPECT_EQ(static_cast<int8_t>(code), -2) << "the only model removed";
  std::string listed;
  for (const std::string& w : outside) listed += w + "\n";
  EXPECT_TRUE(outside.empty()) << "writes outside the root:\n" << listed;
  // strace ends with the last traced process: the batch has run.
  EXPECT_FALSE(fs::exists(tltest::Root() + "/d/unsetup.exe")) << "the self-removal ran under the trace";
  EXPECT_FALSE(fs::exists(tltest::Root() + "/d/devremove32.DLL"));
  const std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("成功完成"), std::string::npos) << journal;
}

}  // namespace
