// HTML help: journalled calls, a hidden "HH Parent" window for a file that
// exists, none for a missing one, and HH_CLOSE_ALL closing it.
#include "win/htmlhelp.h"

#include <gtest/gtest.h>

#include <string>

#include "tltest.h"
#include "windows.h"

namespace {

// Runs a table of help calls against one file that exists and one that doesn't, expecting the same
// hidden window for each success. It then closes that window, opens another through the wide entry
// point and closes that too. The journal is read last, since it gathers the lines of all these
// calls.
TEST(HtmlHelp, TopicsOpenAHiddenViewerForFilesThatExist) {
  tltest::WriteRootFile("c/help/fax.chm", "x");
  struct Case {
    const char* file;
    UINT cmd;
    DWORD_PTR data;
    bool viewer;
  };
  const Case cases[] = {{"C:\\help\\fax.chm::/send.htm", HH_DISPLAY_TOPIC, 0, true},
                        {"C:\\help\\fax.chm", HH_HELP_CONTEXT, 42, true},
                        {"C:\\help\\fax.chm>main", HH_DISPLAY_TOPIC, 0, true},
                        {"C:\\help\\absent.chm", HH_DISPLAY_TOPIC, 0, false}};
  HWND first = nullptr;
  for (const Case& c : cases) {
    HWND v = HtmlHelpA(nullptr, c.file, c.cmd, c.data);
    EXPECT_EQ(v != nullptr, c.viewer) << c.file;
    if (!v) continue;
    if (!first) first = v;
    EXPECT_EQ(v, first) << "one viewer per process";
    char cls[32];
    GetClassNameA(v, cls, sizeof cls);
    EXPECT_STREQ(cls, "HH Parent");
    EXPECT_FALSE(IsWindowVisible(v));
  }
  EXPECT_EQ(FindWindowA("HH Parent", nullptr), first);
  EXPECT_EQ(HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0), nullptr);
  EXPECT_FALSE(IsWindow(first));
  // The first window is gone by now, so this call has to create a new one.
  EXPECT_NE(HtmlHelpW(nullptr, reinterpret_cast<LPCWSTR>(u"C:\\help\\fax.chm"), HH_DISPLAY_TOPIC, 0), nullptr);
  HtmlHelpA(nullptr, nullptr, HH_CLOSE_ALL, 0);
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  // Each path separator is four backslashes here: the journal doubles it, and the C++ literal
  // doubles it again.
  EXPECT_NE(journal.find("html-help file=\"C:\\\\help\\\\fax.chm\" command=HH_HELP_CONTEXT context=42"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("command=HH_CLOSE_ALL"), std::string::npos);
}

// Loads the module by name in two letter cases and expects one handle, whose exports are the very
// functions linked into the test. The path must end in the module's name, 11 characters with its
// backslash. Two FreeLibrary calls balance the two loads.
TEST(HtmlHelp, TheModuleLoadsByItsControlName) {
  HMODULE h = LoadLibraryA("hhctrl.ocx");
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_EQ(LoadLibraryA("HHCTRL.OCX"), h) << "names are case-insensitive";
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "HtmlHelpA")), reinterpret_cast<void*>(&HtmlHelpA));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "HtmlHelpW")), reinterpret_cast<void*>(&HtmlHelpW));
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  std::string p = path;
  EXPECT_EQ(p.substr(p.size() - 11), "\\hhctrl.ocx") << p;
  FreeLibrary(h);
  FreeLibrary(h);
}

}  // namespace
