// The UI script's reader: what each step form parses to, and the lines it
// refuses (the whole script then runs nothing and the journal names the line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/uiscript.h"
#include "tltest.h"
#include "windows.h"

namespace {

using tl::ui::script::Parse;
using tl::ui::script::Step;

TEST(UiScriptParse, StepFormsAndTheirFields) {
  const std::string script =
      "# a comment line\n"
      "timeout 250\n"
      "window caption~=\"发送\" class=\"#32770\" template=302 process=\"fax.exe\"\n"
      "type id=1152 \"a \\\"b\\\" \\\\ \\n\\t发\"   # trailing comment\n"
      "key Shift+Tab Alt+N Ctrl+V F10 Apps 7\n"
      "key focus Enter\n"
      "click at -3,40 +Ctrl\n"
      "dblclick text=\"OK\" class=\"Button\"\n"
      "select id=30 \"b/c\" +Shift\n"
      "select id=30 row=4\n"
      "check id=3 off\n"
      "column id=40 2\n"
      "answer text~=\"保存\" caption=\"错误\" No\n"
      "answer text=\"x\" \"重试(&R)\"\n"
      "file \"C:\\\\a.txt\"\n"
      "file cancel\n"
      "expect id=5 text~=\"ab\"\n"
      "expect id=5 row 2=\"a\\tb\"\n"
      "expect id=5 selected=1,3\n"
      "expect class=\"Button\" count=4\n"
      "snapshot \"shot.png\" id=7\n"
      "resize 300,200\n"
      "session console-disconnect\n"
      "end\n";
  std::vector<Step> s;
  int line = -1;
  std::string why;
  ASSERT_TRUE(Parse(script, &s, &line, &why)) << line << ": " << why;
  // ASSERT rather than EXPECT, because the lines below index up to s[22] and would read past the
  // end of a shorter vector.
  ASSERT_EQ(s.size(), 23u);
  EXPECT_EQ(s[0].verb, "timeout");
  EXPECT_EQ(s[0].n, 250);
  EXPECT_EQ(s[0].line, 2);
  // Selectors keep the order they were written in: caption, class, template, process. The ~= form
  // sets part on its selector, here the caption.
  ASSERT_EQ(s[1].sel.size(), 4u);
  EXPECT_TRUE(s[1].sel[0].part);
  EXPECT_EQ(s[1].sel[0].text, u"发送");
  EXPECT_EQ(s[1].sel[2].num, 302);
  EXPECT_EQ(s[1].sel[3].key, "process");
  EXPECT_EQ(s[2].text, u"a \"b\" \\ \n\t发");
  EXPECT_EQ(s[2].sel[0].num, 1152);
  // One key line holds six chords in a single step. Alt comes back as VK_MENU, and a letter or
  // digit uses its own character code as the virtual key.
  ASSERT_EQ(s[3].keys.size(), 6u);
  EXPECT_EQ(s[3].keys[0].mods, std::vector<UINT>{VK_SHIFT});
  EXPECT_EQ(s[3].keys[0].vk, static_cast<UINT>(VK_TAB));
  EXPECT_EQ(s[3].keys[1].mods, std::vector<UINT>{VK_MENU});
  EXPECT_EQ(s[3].keys[1].vk, static_cast<UINT>('N'));
  EXPECT_EQ(s[3].keys[3].vk, static_cast<UINT>(VK_F10));
  EXPECT_EQ(s[3].keys[4].vk, static_cast<UINT>(VK_APPS));
  EXPECT_EQ(s[3].keys[5].vk, static_cast<UINT>('7'));
  // The word focus becomes a selector, not a key to press, so this step has a target besides its
  // Enter.
  EXPECT_EQ(s[4].sel[0].key, "focus");
  EXPECT_TRUE(s[5].at);
  EXPECT_EQ(s[5].x, -3);
  EXPECT_EQ(s[5].y, 40);
  EXPECT_TRUE(s[5].ctrl);
  EXPECT_EQ(s[6].sel.size(), 2u);
  EXPECT_EQ(s[7].text, u"b/c");
  EXPECT_TRUE(s[7].shift);
  EXPECT_TRUE(s[8].byRow);
  EXPECT_EQ(s[8].n, 4);
  EXPECT_EQ(s[9].word, "off");
  EXPECT_EQ(s[10].n, 2);
  // An unquoted button name lands in word, while a quoted label, as in step 12, lands in text. The
  // text= selector stays in sel in both forms, so it does not collide with the label.
  EXPECT_EQ(s[11].word, "No");
  EXPECT_EQ(s[11].sel.size(), 2u);
  EXPECT_EQ(s[12].text, u"重试(&R)");
  EXPECT_EQ(s[13].text, u"C:\\a.txt");
  EXPECT_EQ(s[14].word, "cancel");
  // For expect, word names the property being checked. Here text~= after the id is that property
  // and not a second selector, so part is set on the step itself.
  EXPECT_EQ(s[15].word, "text");
  EXPECT_TRUE(s[15].part);
  EXPECT_EQ(s[16].word, "row");
  EXPECT_EQ(s[16].n, 2);
  EXPECT_EQ(s[16].text, u"a\tb");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(s[17].list, (std::vector<long long>{1, 3}));
  EXPECT_EQ(s[18].word, "count");
  EXPECT_EQ(s[18].n, 4);
  EXPECT_EQ(s[19].text, u"shot.png");
  EXPECT_EQ(s[19].sel.size(), 1u);
  EXPECT_EQ(s[20].x, 300);
  EXPECT_EQ(s[21].word, "console-disconnect");
  EXPECT_EQ(s[22].verb, "end");
}

// Each case gives a script, the line that must be blamed and a fragment of the reason. Matching a
// fragment lets the wording around it change without breaking the table.
TEST(UiScriptParse, RefusedLinesNameTheLineAndKeepNoStep) {
  struct Case {
    const char* script;
    int line;
    const char* reason;  // a part of the reason
  } cases[] = {
      {"timeout 10\nfrobnicate id=1\n", 2, "unknown step"},
      {"window caption=\"x\n", 1, "closing quote"},
      {"window colour=\"x\"\n", 1, "unknown selector"},
      {"window\n", 1, "window needs"},
      {"click id=abc\n", 1, "bad number"},
      {"type id=1\n", 1, "quoted text"},
      {"type text~=\"a\"x \"b\"\n", 1, "run into"},
      {"key Ctrl+Banana\n", 1, "unknown key"},
      {"key Meta+A\n", 1, "unknown modifier"},
      {"key id=2\n", 1, "keys to press"},
      {"check id=3 maybe\n", 1, "on or off"},
      {"answer caption=\"a\" OK\n", 1, "text="},
      {"answer text=\"a\" Perhaps\n", 1, "unknown button"},
      {"expect id=3 shiny\n", 1, "unknown property"},
      {"expect id=3 row x=\"a\"\n", 1, "bad number"},
      {"snapshot \"../escape.png\"\n", 1, "without a folder"},
      {"session reboot\n", 1, "unknown session event"},
      {"wait\n", 1, "missing"},
      {"type id=1 \"a\\q\"\n", 1, "escape"},
      {"click at 3\n", 1, "X,Y"},
      {"\n\n# c\nclick id=1 +Alt\n", 4, "unexpected"},
      {"resize 0,10\n", 1, "positive"},
      {"window caption=\"\xff\"\n", 1, "UTF-8"},
  };
  for (const Case& c : cases) {
    std::vector<Step> s;
    int line = 0;
    std::string why;
    EXPECT_FALSE(Parse(c.script, &s, &line, &why)) << c.script;
    // The first case has a good timeout before its bad line, so an empty vector shows that steps
    // already read are dropped too.
    EXPECT_TRUE(s.empty()) << c.script;
    EXPECT_EQ(line, c.line) << c.script << " -> " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.script << " -> " << why;
  }
}

// The bad word is on the third line, after two that parse. Parsing has to finish before the first
// step runs, or the session step would already have left its mark in the journal.
TEST(UiScriptParse, AScriptThatDoesNotParseRunsNothingAndIsJournalled) {
  EXPECT_FALSE(TlUiRunScript("timeout 10\nsession logoff\nwibble\n"));
  // Read straight after the refused run, before another call can replace the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  std::string journal = tltest::ReadRootFile("ui/journal.txt");
  EXPECT_NE(journal.find("script-error line=3 reason=\"unknown step wibble\""), std::string::npos) << journal;
  EXPECT_EQ(journal.find("session"), std::string::npos) << "no step ran: " << journal;
  // A wait of zero after a refused script answers 1 at once, as no script is left running.
  EXPECT_EQ(TlUiWaitScript(0), 1u);
  EXPECT_FALSE(TlUiRunScript(nullptr));
}

}  // namespace
