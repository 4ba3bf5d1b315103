// The update launcher's decisions on a root, with a host that records what
// the launcher shows, waits for and starts: the version comparison, the
// section chosen by language, the refusals, the window wait, the update
// programs' command lines and the restart question.
#include "launcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/sysinfo.h"
#include "tltest.h"

namespace {

// Runs relaunch::Run inside the test process against files and registry keys laid into a test
// root. The Launcher fixture installs a system identity, each test then writes the INI, the
// checked file and the update programs, and a RecordingHost stands between the launcher and the
// user. What the launcher decided is read back from the exit code and the host's vectors. The
// identity has to be set before SystemFile is called, because it decides which folder the file
// goes to.
const char kFolder[] = "C:\\ZY\\Update";
// This has to name the file that Ini() writes as c/ZY/Update/relaunch.ini, in the folder where
// Program() puts the update programs.
const char kIni[] = "C:\\ZY\\Update\\relaunch.ini";

// The vectors only grow, so each run under test gets a host of its own. Left alone, the host
// reports no window, answers Yes to the restart question, and lets programs start and the restart
// succeed.
class RecordingHost : public relaunch::Host {
 public:
  int Message(UINT id, UINT type, const std::string& arg) override {
    messages.push_back(id);
    args.push_back(arg);
    (void)type;
    // Only the restart question gets the chosen answer. Other boxes return IDOK, so setting IDNO
    // changes that single decision.
    return id == relaunch::kMsgRestartQuestion ? answer : IDOK;
  }
  bool WindowExists(const std::string& cls) override {
    classes.push_back(cls);
    // The number of waits made so far serves as the clock: the first check passes 0, the check
    // after the first Wait passes 1, and so on.
    return window(static_cast<int>(waits.size()));
  }
  void Wait(DWORD ms) override { waits.push_back(ms); }
  bool Run(const std::string& program, const std::string& line) override {
    // The entry is added before the result is returned, so a program that was refused its start is
    // listed too. A Windows path cannot contain "|", so the first one ends the program's path.
    runs.push_back(program + "|" + line);
    return starts;
  }
  bool Restart(bool privilege) override {
    restarts.push_back(privilege);
    return restartWorks;
  }
  std::vector<UINT> messages;
  std::vector<std::string> args, classes, runs;
  std::vector<DWORD> waits;
  std::vector<bool> restarts;
  std::function<bool(int polls)> window = [](int) { return false; };
  int answer = IDYES;
  bool starts = true, restartWorks = true;
};

class Launcher : public ::testing::Test {
 protected:
  // A test for another system calls Version again, which replaces the identity set here.
  void SetUp() override {
    Version("xp");
    // The key whose full access is the administrator test (mkroot lays it out).
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override { tl::SetIdentityForTesting(nullptr); }

  // An sp of 0xFFFF keeps the service pack that the name brings, while spMinor is overwritten in
  // any case. The ASSERT leaves only this helper: after an unknown name the test goes on with the
  // earlier identity.
  void Version(const char* name, WORD sp = 0xFFFF, WORD spMinor = 0, LCID lcid = 0x0804, bool admin = true) {
    tl::Identity id;
    ASSERT_TRUE(tl::ApplyVersionName(name, &id)) << name;
    if (sp != 0xFFFF) id.spMajor = sp;
    id.spMinor = spMinor;
    id.lcid = lcid;
    id.admin = admin;
    tl::SetIdentityForTesting(&id);
  }
  // A module of the given version ("5_1_2600_1106", "none") in the system folder.
  void SystemFile(const std::string& name, const std::string& version) {
    // The folder follows the identity in force at the time of the call, so a test for 98 has to
    // call Version first, or the file lands where the launcher does not look.
    std::string sys = tl::CurrentIdentity()->Is9x() ? "c/WINDOWS/SYSTEM/" : "c/WINDOWS/system32/";
    tltest::LinkRootFile(sys + name, tltest::Program("tlmod_ver_" + version + ".so"));
  }
  void Ini(const std::string& text) { tltest::WriteRootFile("c/ZY/Update/relaunch.ini", text); }
  void Program(const std::string& name) { tltest::WriteRootFile("c/ZY/Update/" + name, "program"); }
  // Quiet is the default here, though not in relaunch::Options, so tests about messages pass
  // false. The window wait is switched on only when a class is given.
  int Run(RecordingHost& host, bool quiet = true, const char* windowClass = nullptr) {
    relaunch::Options o;
    o.quiet = quiet;
    if (windowClass) {
      o.waitWindow = true;
      o.windowClass = windowClass;
    }
    return relaunch::Run(o, kFolder, kIni, host);
  }
  // One update "U" checking qfe.dll against `version`.
  static std::string OneUpdate(const std::string& version, const std::string& os = "13",
                               const std::string& extra = "") {
    // The default OS code 13 matches the xp identity of SetUp; the other tests use 2 for 98, 12
    // for 2000 and 0 for 2003. The extra text comes last, so it adds keys to [U] unless it opens a
    // section of its own.
    return "[relaunch]\nUPDATE=U\n[U]\nOS=" + os + "\nChckPATH=%WINSYSDIR%\nChckFILE=qfe.dll\nChckVERSION=" + version +
           "\nUpDtFILE=u.exe\nUpDtCMD=/q\n" + extra;
  }
};

// ChckVERSION is a minimum: an equal or newer file leaves nothing to do, which counts as
// kExitFailed and not as success. Parts are compared from the left as numbers, so 2600 against
// 2599 decides before 1106 is set against 9999.
TEST_F(Launcher, VersionsAgainstTheRequiredOne) {
  Program("u.exe");
  struct Case {
    const char* file;
    const char* required;
    bool updated;
    const char* why;
  } cases[] = {
      {"5_1_2600_1106", "5.1.2600.0", false, "the file is newer"},
      {"5_1_2600_1106", "5.1.2599.9999", false, "a larger third part wins over the fourth"},
      {"5_1_2600_1106", "5.1.2601.0", true, "older"},
      {"5_1_2600_1106", "5.1.2600.1106", false, "the same"},
      {"5_1_0_0", "5.1", false, "missing parts count as 0"},
      {"5_1_0_1", "5.1", false, "newer than 5.1.0.0"},
      {"5_1_0_1", "5.1.0.1.", false, "an empty last part is dropped"},
      {"5_1_0_0", "5.1.0.1", true, "older in the fourth part"},
  };
  // The file and the INI are both laid anew for each case, since the root keeps what the case
  // before left in it.
  for (const Case& c : cases) {
    SystemFile("qfe.dll", c.file);
    Ini(OneUpdate(c.required));
    RecordingHost host;
    int code = Run(host);
    EXPECT_EQ(code, c.updated ? relaunch::kExitRestart : relaunch::kExitFailed) << c.why;
    EXPECT_EQ(host.runs.size(), c.updated ? 1u : 0u) << c.why;
    EXPECT_TRUE(host.messages.empty()) << c.why;
  }
}

// LCID 0x0804 leads to [U.0804], then to [U.04] for the primary language 0x04, then to [U]. In the
// neutral section, Neutral=0 refuses with the language message even though the data is there. With
// 1 or 2, or without the key, complete data is used. Without data, 1 gives kStateNotFound and 2
// ends with no message.
TEST_F(Launcher, TheSectionOfTheLanguageThenThePrimaryThenTheNeutralOne) {
  SystemFile("qfe.dll", "5_1_0_0");
  for (const char* p : {"l.exe", "p.exe", "n.exe"}) Program(p);
  auto section = [](const std::string& name, const char* program) {
    return "[" + name + "]\nOS=13\nChckPATH=%WINSYSDIR%\nChckFILE=qfe.dll\nChckVERSION=9.0\nUpDtFILE=" + program + "\n";
  };
  const std::string head = "[relaunch]\nUPDATE=U\n";
  struct Case {
    std::string ini;
    int exit;
    std::string run;  // the program started, if any
    UINT message;     // the message of the state shown interactively, 0 for none
  } cases[] = {
      {head + section("U.0804", "l.exe") + section("U.04", "p.exe") + section("U", "n.exe"), 0, "l.exe", 0},
      {head + section("U.04", "p.exe") + section("U", "n.exe"), 0, "p.exe", 0},
      {head + section("U", "n.exe") + "Neutral=0\n", 1, "", relaunch::kStateLanguage},
      {head + section("U", "n.exe") + "Neutral=1\n", 0, "n.exe", 0},
      {head + "[U]\nNeutral=1\n", 1, "", relaunch::kStateNotFound},
      {head + section("U", "n.exe") + "Neutral=2\n", 0, "n.exe", 0},
      {head + section("U", "n.exe"), 0, "n.exe", 0},
      {head + "[U]\nNeutral=2\n", 1, "", 0},  // the neutral section without data: 76, no list
  };
  for (const Case& c : cases) {
    Ini(c.ini);
    RecordingHost host;
    // Answering No adds message 203 to the expected list, and the exit code is still 0 because the
    // update itself was done.
    host.answer = IDNO;
    EXPECT_EQ(Run(host, false), c.exit) << c.ini;
    if (c.run.empty()) {
      EXPECT_TRUE(host.runs.empty()) << c.ini;
      EXPECT_EQ(host.messages, c.message ? std::vector<UINT>{c.message} : std::vector<UINT>{}) << c.ini;
    } else {
      ASSERT_EQ(host.runs.size(), 1u) << c.ini;
      // The command line starts with the program's full path in quotes. Nothing follows it here,
      // not even a blank, because these sections have no UpDtCMD.
      EXPECT_EQ(host.runs[0], std::string(kFolder) + "\\" + c.run + "|\"" + kFolder + "\\" + c.run + "\"") << c.ini;
      EXPECT_EQ(host.messages, (std::vector<UINT>{100, 200, 203})) << c.ini;
    }
  }
}

// The identity still carries LCID 0x0804, yet only the registry value "00000804" reaches [U.0804].
// With "804", an empty value or none, the suffix is empty and [U.] is taken, ahead of the neutral
// [U].
TEST_F(Launcher, The98LanguageComesFromTheResourceLocale) {
  Version("98");
  SystemFile("qfe.dll", "5_1_0_0");
  for (const char* p : {"l.exe", "e.exe", "n.exe"}) Program(p);
  auto section = [](const std::string& name, const char* program) {
    return "[" + name + "]\nOS=2\nChckPATH=%WINSYSDIR%\nChckFILE=qfe.dll\nChckVERSION=9.0\nUpDtFILE=" + program + "\n";
  };
  Ini("[relaunch]\nUPDATE=U\n" + section("U.0804", "l.exe") + section("U.", "e.exe") + section("U", "n.exe"));
  struct Case {
    const char* locale;  // none: no value
    const char* run;
  } cases[] = {{"00000804", "l.exe"}, {"804", "e.exe"}, {"", "e.exe"}, {nullptr, "e.exe"}};
  for (const Case& c : cases) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (c.locale) {
      // The size counts the closing null, as REG_SZ data should, so the empty string is stored as
      // one byte and stays distinct from a value that is absent.
      RegSetValueExA(key, "ResourceLocale", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.locale),
                     static_cast<DWORD>(strlen(c.locale) + 1));
    } else {
      // The key outlives each pass of the loop, so the value written by the case before has to be
      // deleted to test its absence.
      RegDeleteValueA(key, "ResourceLocale");
    }
    RegCloseKey(key);
    RecordingHost host;
    EXPECT_EQ(Run(host), 100) << (c.locale ? c.locale : "none");
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_EQ(host.runs[0].substr(0, host.runs[0].find('|')), std::string(kFolder) + "\\" + c.run)
        << (c.locale ? c.locale : "none") << ": a short value names no language";
  }
}

// 2003 matches the code 0 in an OS list and finds its data under the empty suffix, in [U.].
TEST_F(Launcher, Server2003HasCodeZeroAndEmptySuffixes) {
  Version("2003");
  SystemFile("qfe.dll", "5_1_0_0");
  Program("e.exe");
  Program("n.exe");
  const std::string sections =
      "[U.]\nOS=0\nChckPATH=%WINSYSDIR%\nChckFILE=qfe.dll\nChckVERSION=9.0\nUpDtFILE=e.exe\n"
      "[V]\nOS=13,12\nChckPATH=%WINSYSDIR%\nChckFILE=qfe.dll\nChckVERSION=9.0\nUpDtFILE=n.exe\n";
  Ini("[relaunch]\nUPDATE=U\n" + sections);
  RecordingHost host;
  EXPECT_EQ(Run(host), 100);
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].substr(0, host.runs[0].find('|')), std::string(kFolder) + "\\e.exe");
  // There is no [V.], so the search ends at the neutral [V], whose list 13,12 lacks 0. The run is
  // interactive and still shows nothing: a system that is not listed means no work, not an error.
  Ini("[relaunch]\nUPDATE=V\n" + sections);
  RecordingHost other;
  EXPECT_EQ(Run(other, false), 1) << "an OS list without 0 does not apply";
  EXPECT_TRUE(other.runs.empty());
  EXPECT_TRUE(other.messages.empty());
}

// An option needs a leading "/" or "-", so a bare "q" or "f:x" is passed over, as are unknown
// letters and a lone "/". Case does not matter for the letter, but the window class after "f:"
// keeps its own. "/quiet" counts as "/q".
TEST_F(Launcher, Options) {
  struct Case {
    std::vector<std::string> args;
    bool quiet, wait;
    const char* cls;
  } cases[] = {
      {{"/Q"}, true, false, ""},
      {{"-q"}, true, false, ""},
      {{"/quiet"}, true, false, ""},
      {{"q", "f:x"}, false, false, ""},
      {{"/f:#32770"}, false, true, "#32770"},
      {{"-F:Cls", "/q"}, true, true, "Cls"},
      {{"/x", "/"}, false, false, ""},
  };
  for (const Case& c : cases) {
    relaunch::Options o = relaunch::ParseOptions(c.args);
    EXPECT_EQ(o.quiet, c.quiet) << c.args[0];
    EXPECT_EQ(o.waitWindow, c.wait) << c.args[0];
    EXPECT_EQ(o.windowClass, c.cls) << c.args[0];
  }
  // Quotes hold an argument together and are removed from it, and a run of blanks yields no empty
  // arguments.
  EXPECT_EQ(relaunch::SplitCommandLine("  /q  \"/f:a b\" x"), (std::vector<std::string>{"/q", "/f:a b", "x"}));
}

// Without settings the count is 20 and the interval 500 ms, so a window that stays costs 21 waits,
// or 10.5 seconds on a real host. ISCount=3 gives 4 waits, and a negative count behaves as 0,
// which still gives 1.
TEST_F(Launcher, TheWindowWaitGivesUpAfterCountPlusOnePolls) {
  SystemFile("qfe.dll", "5_1_0_0");
  Program("u.exe");
  struct Case {
    std::string extra;
    int closesAfter;  // polls after which the window is gone; -1: it stays
    int exit;
    size_t waits;
    DWORD interval;
  } cases[] = {
      {"", -1, 1, 21, 500},
      {"ISCount=3\nISTime=7\n", -1, 1, 4, 7},
      {"ISCount=-5\n", -1, 1, 1, 500},
      {"", 3, 100, 3, 500},
      {"", 0, 100, 0, 500},
  };
  for (const Case& c : cases) {
    std::string ini = OneUpdate("9.0");
    // The keys go right after the first line break, directly below [relaunch]. Passed as the extra
    // text of OneUpdate they would land in [U] instead.
    Ini(ini.insert(ini.find('\n') + 1, c.extra));
    RecordingHost host;
    // With closesAfter 3 the checks at 0, 1 and 2 waits see the window and the one at 3 does not,
    // which makes three waits. With 0 the first check already finds it gone.
    host.window = [&](int polls) { return c.closesAfter < 0 || polls < c.closesAfter; };
    EXPECT_EQ(Run(host, true, "ZYSetupWindow"), c.exit) << c.extra << c.closesAfter;
    EXPECT_EQ(host.waits.size(), c.waits);
    for (DWORD w : host.waits) EXPECT_EQ(w, c.interval);
    // Reading the first entry holds even for the case without waits, because the window is looked
    // for once before any wait.
    EXPECT_EQ(host.classes.front(), "ZYSetupWindow");
  }
  // Interactive: 107 for a window that stays; message 100 is left out for a
  // missing file when the window was seen.
  Ini(OneUpdate("9.0"));
  RecordingHost stays;
  stays.window = [](int) { return true; };
  EXPECT_EQ(Run(stays, false, "ZYSetupWindow"), 1);
  EXPECT_EQ(stays.messages, std::vector<UINT>{relaunch::kStateWindowStays});
  // From here on the checked file is missing rather than old. Both runs below still update it and
  // differ only in whether message 100 comes first.
  DeleteFileA("C:\\WINDOWS\\system32\\qfe.dll");
  RecordingHost seen;
  // The window is there at the first check and gone after one wait, which is enough to count as
  // seen.
  seen.window = [](int polls) { return polls < 1; };
  EXPECT_EQ(Run(seen, false, "ZYSetupWindow"), 0);
  EXPECT_EQ(seen.messages, (std::vector<UINT>{200}));
  RecordingHost unseen;
  EXPECT_EQ(Run(unseen, false, "ZYSetupWindow"), 0);
  EXPECT_EQ(unseen.messages, (std::vector<UINT>{100, 200}));
}

// The key 12 in [MinVersion] is the OS code of 2000. The major number decides first and the minor
// one only on a tie: service pack 1.0 fails "1.5", 1.5 meets it, and 2.0 passes although its minor
// number is lower. A "0" or an empty value sets no minimum.
TEST_F(Launcher, TheServicePackMinimum) {
  SystemFile("qfe.dll", "5_1_0_0");
  Program("u.exe");
  struct Case {
    WORD sp, spMinor;
    const char* minimum;
    bool refused;
  } cases[] = {
      {0, 0, "2", true},    {0, 0, "1.5", true}, {1, 0, "1.5", true}, {1, 5, "1.5", false},
      {2, 0, "1.5", false}, {0, 0, "0", false},  {4, 0, "", false},
  };
  for (const Case& c : cases) {
    Version("2000", c.sp, c.spMinor);
    Ini(OneUpdate("9.0", "12", std::string("[MinVersion]\n12=") + c.minimum + "\n"));
    RecordingHost host;
    host.answer = IDNO;
    int code = Run(host, false);
    if (c.refused) {
      EXPECT_EQ(code, 1) << c.minimum;
      // The refusal stands alone, without message 100 before it, so the service pack is checked
      // before the user is told that files will be updated.
      EXPECT_EQ(host.messages, std::vector<UINT>{relaunch::kStateServicePack}) << c.minimum;
      // The minimum reaches the message exactly as the INI spells it, to fill the "%s" of its
      // text.
      EXPECT_EQ(host.args, std::vector<std::string>{c.minimum});
      EXPECT_TRUE(host.runs.empty());
    } else {
      EXPECT_EQ(code, 0) << c.minimum << " sp " << c.sp;
    }
  }
}

// An update is due when its file is missing or older than 5.1.2600.0. Here old.dll is older,
// new.dll is newer, and gone.dll is never laid.
TEST_F(Launcher, RunsRefusalsAndTheirMessages) {
  SystemFile("old.dll", "5_1_0_0");
  SystemFile("new.dll", "5_1_2600_1106");
  Program("a.exe");
  Program("b.exe");
  // A null program or command leaves the whole line out, which tests an absent key rather than an
  // empty one.
  auto section = [](const char* name, const char* file, const char* program, const char* cmd) {
    std::string s =
        std::string("[") + name + "]\nOS=13\nChckPATH=%WINSYSDIR%\nChckFILE=" + file + "\nChckVERSION=5.1.2600.0\n";
    if (program) s += std::string("UpDtFILE=") + program + "\n";
    if (cmd) s += std::string("UpDtCMD=") + cmd + "\n";
    return s;
  };
  // Only sections named in UPDATE take part, so the cases below can append all three and list just
  // the ones they need.
  const std::string all = section("Missing", "gone.dll", "a.exe", "/q /x") +
                          section("Old", "old.dll", "b.exe", nullptr) + section("New", "new.dll", "a.exe", nullptr);
  // A quiet run with one missing and one older file.
  Ini("[relaunch]\nUPDATE=Missing,Old,New,\n" + all);
  RecordingHost quiet;
  // Programs start in the order of the list. New is skipped because its file is recent enough, and
  // the comma at the end of the list adds no fourth, empty name.
  EXPECT_EQ(Run(quiet), 100);
  EXPECT_EQ(quiet.runs, (std::vector<std::string>{"C:\\ZY\\Update\\a.exe|\"C:\\ZY\\Update\\a.exe\" /q /x",
                                                  "C:\\ZY\\Update\\b.exe|\"C:\\ZY\\Update\\b.exe\""}));
  // Everything new enough: 1 and no message, quiet or not.
  Ini("[relaunch]\nUPDATE=New\n" + all);
  for (bool q : {true, false}) {
    RecordingHost host;
    EXPECT_EQ(Run(host, q), 1);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.runs.empty());
  }
  // UpDtFILE has to name an existing program below the launcher's folder. The first one that fails
  // this ends the run with 201 and exit code 1, even if an earlier program was started, and then
  // the restart question is not asked. Message 100 has been shown by that time. An empty list or
  // an empty name ends without any message.
  struct Case {
    std::string ini;
    std::vector<std::string> runs;
    std::vector<UINT> messages;
    const char* why;
  } cases[] = {
      {"[relaunch]\nUPDATE=X,Old\n" + section("X", "gone.dll", nullptr, nullptr) + all,
       {},
       {100, 201},
       "a missing UpDtFILE: no later program starts"},
      {"[relaunch]\nUPDATE=X\n" + section("X", "gone.dll", "..\\a.exe", nullptr), {}, {100, 201}, "climbs out"},
      {"[relaunch]\nUPDATE=X\n" + section("X", "gone.dll", "C:\\ZY\\Update\\a.exe", nullptr),
       {},
       {100, 201},
       "a drive"},
      {"[relaunch]\nUPDATE=X\n" + section("X", "gone.dll", "\\ZY\\Update\\a.exe", nullptr),
       {},
       {100, 201},
       "the drive's root"},
      {"[relaunch]\nUPDATE=X\n" + section("X", "gone.dll", "none.exe", nullptr), {}, {100, 201}, "no such program"},
      {"[relaunch]\nUPDATE=Old,X\n" + all + section("X", "gone.dll", "none.exe", nullptr),
       {"C:\\ZY\\Update\\b.exe|\"C:\\ZY\\Update\\b.exe\""},
       {100, 201},
       "a missing program after a started one"},
      {"[relaunch]\nUPDATE=\n", {}, {}, "an empty list: 61, no message"},
      {"[relaunch]\nUPDATE=,\n", {}, {}, "one empty name"},
      {"[other]\n", {}, {}, "no list"},
  };
  for (const Case& c : cases) {
    Ini(c.ini);
    RecordingHost host;
    EXPECT_EQ(Run(host, false), 1) << c.why;
    EXPECT_EQ(host.runs, c.runs) << c.why;
    EXPECT_EQ(host.messages, c.messages) << c.why;
  }
  // A program that cannot start.
  Ini("[relaunch]\nUPDATE=Old\n" + all);
  RecordingHost refused;
  // The program exists but does not start, which gives 202 where a missing one gives 201. A quiet
  // run returns the same code 1 without the message.
  refused.starts = false;
  EXPECT_EQ(Run(refused, false), 1);
  EXPECT_EQ(refused.messages, (std::vector<UINT>{100, 202}));
  RecordingHost refusedQuiet;
  refusedQuiet.starts = false;
  EXPECT_EQ(Run(refusedQuiet, true), 1);
  EXPECT_TRUE(refusedQuiet.messages.empty());
}

// An unknown name, a missing closing "%" and an empty path each make the whole path unusable. The
// launcher then reports no data; it does not drop the bad part and search whatever is left.
TEST_F(Launcher, CheckPathsThatCannotBeExpanded) {
  Program("u.exe");
  tltest::WriteRootFile("x/qfe.dll", "not under the system folder");
  for (const char* path : {"%PROGRAMFILES%\\x", "%WINSYSDIR", "%windir%\\..\\%NOPE%", ""}) {
    Ini("[relaunch]\nUPDATE=U\n[U]\nOS=13\nChckPATH=" + std::string(path) +
        "\nChckFILE=qfe.dll\nChckVERSION=9.0\nUpDtFILE=u.exe\n");
    RecordingHost host;
    EXPECT_EQ(Run(host, false), 1) << path;
    EXPECT_EQ(host.messages, std::vector<UINT>{relaunch::kStateNoData}) << path;
    EXPECT_TRUE(host.runs.empty()) << path << ": never the drive's root \\x";
  }
  std::string out;
  // Names are matched without regard to case, and the text around them, here "\a;", is copied as
  // it stands.
  EXPECT_TRUE(relaunch::ExpandCheckPath("%WinDir%\\a;%WINSYSDIR%", &out));
  EXPECT_EQ(out, "C:\\WINDOWS\\a;C:\\WINDOWS\\system32");
  // A file without version data: no data.
  SystemFile("qfe.dll", "none");
  // The file is there but its version cannot be compared. Unlike an absent file, which is updated,
  // this stops the run.
  Ini(OneUpdate("5.0"));
  RecordingHost host;
  EXPECT_EQ(Run(host, false), 1);
  EXPECT_EQ(host.messages, std::vector<UINT>{relaunch::kStateNoData});
}

TEST_F(Launcher, SystemsAndRightsRefused) {
  SystemFile("qfe.dll", "5_1_0_0");
  Program("u.exe");
  Ini(OneUpdate("9.0"));
  // The INI lists only code 13, and an unlisted system would end without a message. That
  // kStateUnsupported appears shows that the system is checked before the OS list is.
  for (const char* v : {"95", "nt4"}) {
    Version(v);
    RecordingHost host;
    EXPECT_EQ(Run(host, false), 1) << v;
    EXPECT_EQ(host.messages, std::vector<UINT>{relaunch::kStateUnsupported}) << v;
  }
  Version("xp");
  RecordingHost noIni;
  relaunch::Options o;
  EXPECT_EQ(relaunch::Run(o, kFolder, "C:\\ZY\\Update\\missing.ini", noIni), 1);
  EXPECT_EQ(noIni.messages, std::vector<UINT>{relaunch::kStateNotFound});
  // The message's argument is the launcher's folder, so that the user is told where to start it
  // again.
  EXPECT_EQ(noIni.args, std::vector<std::string>{kFolder});
}

TEST_F(Launcher, AUserWithoutRights) {
  SystemFile("qfe.dll", "5_1_0_0");
  Program("u.exe");
  Ini(OneUpdate("9.0"));
  // Rights are the last parameter, so the defaults before it are spelled out unchanged; only the
  // administrator flag differs from SetUp.
  Version("xp", 0xFFFF, 0, 0x0804, false);
  HKEY key;
  // The administrator test is whether a key opens with full access. Where the registry grants that
  // to this user as well, the refusal cannot occur and the test would prove nothing.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    GTEST_SKIP() << "the layer's registry gives such a user full access to HKLM";
  }
  RecordingHost user;
  EXPECT_EQ(Run(user, false), 1);
  EXPECT_EQ(user.messages, std::vector<UINT>{relaunch::kStateNotAdmin});
}

// No qfe.dll is laid, so the update is due in each case. The exit code stays 0 whether the user
// declines (203) or the restart fails (204), since the files were updated. Only on 98 is the
// restart requested without a privilege.
TEST_F(Launcher, TheRestartQuestion) {
  Program("u.exe");
  struct Case {
    const char* version;
    int answer;
    bool restartWorks;
    std::vector<UINT> messages;
    std::vector<bool> restarts;
  } cases[] = {
      {"xp", IDYES, true, {100, 200}, {true}},       {"2000", IDYES, true, {100, 200}, {true}},
      {"98", IDYES, true, {100, 200}, {false}},      {"xp", IDNO, true, {100, 200, 203}, {}},
      {"xp", IDYES, false, {100, 200, 204}, {true}},
  };
  for (const Case& c : cases) {
    Version(c.version);
    Ini(OneUpdate("9.0", "2,12,13"));
    RecordingHost host;
    host.answer = c.answer;
    host.restartWorks = c.restartWorks;
    EXPECT_EQ(Run(host, false), 0) << c.version;
    EXPECT_EQ(host.messages, c.messages) << c.version;
    EXPECT_EQ(host.restarts, c.restarts) << c.version;
  }
}

// An empty item is kept in the middle of a list but dropped at its end. An item of 259 characters
// is the longest that is kept; one of 260 becomes empty but holds its place, so later items do not
// move up.
TEST_F(Launcher, Lists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(relaunch::SplitList("a,b,", ',', 64), (V{"a", "b"}));
  EXPECT_EQ(relaunch::SplitList("a,,b", ',', 64), (V{"a", "", "b"}));
  EXPECT_EQ(relaunch::SplitList("", ',', 64), V{});
  EXPECT_EQ(relaunch::SplitList(std::string(260, 'x') + ",y", ',', 64), (V{"", "y"}));
  EXPECT_EQ(relaunch::SplitList(std::string(259, 'x'), ',', 64), (V{std::string(259, 'x')}));
  std::string many;
  for (int i = 0; i < 100; ++i) many += "n" + std::to_string(i) + ",";
  // The third argument caps the number of items: of the 100 names built here, 64 come back.
  EXPECT_EQ(relaunch::SplitList(many, ',', 64).size(), 64u);
  WORD parts[4];
  relaunch::ParseVersion("5.1.", parts);
  EXPECT_EQ(parts[0], 5);
  EXPECT_EQ(parts[1], 1);
  EXPECT_EQ(parts[2], 0);
  EXPECT_EQ(parts[3], 0);
  // Parts beyond the fourth are ignored, just as missing ones count as 0.
  relaunch::ParseVersion("1.2.3.4.5", parts);
  EXPECT_EQ(parts[3], 4);
  // Each component has to be a plain name: "..", ".", an empty one as in "a\\b.exe", a drive, a
  // leading backslash and a forward slash are all refused. "..a.exe" below passes because the dots
  // are only part of a name.
  for (const char* bad : {"", "..\\a.exe", "a\\..\\b.exe", "C:a.exe", "\\a.exe", "a/b.exe", "a\\\\b.exe", ".\\a"})
    EXPECT_FALSE(relaunch::IsRelativeBelow(bad)) << bad;
  for (const char* good : {"a.exe", "sub\\a.exe", "..a.exe"}) EXPECT_TRUE(relaunch::IsRelativeBelow(good)) << good;
}

}  // namespace
