// The INF parser over a table of small files, each showing one rule.
#include "internal/inf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tltest.h"

namespace {

using namespace std::string_literals;
using tl::inf::InfFile;

// One section's lines as "key=f1|f2" (or "f1|f2" without a key), joined by "; ".
std::string Show(const InfFile& inf, const char* section) {
  const tl::inf::Section* s = inf.Find(section);
  if (!s) return "<none>";
  std::string out;
  for (const tl::inf::Line& l : s->lines) {
    if (!out.empty()) out += "; ";
    if (l.hasKey) out += l.key + "=";
    for (size_t i = 0; i < l.fields.size(); ++i) out += (i ? "|" : "") + l.fields[i];
  }
  return out;
}

TEST(InfParserTest, RulesOfTheFormat) {
  const struct {
    const char* why;
    std::string text;
    const char* shown;  // section [S]
    size_t problems;
  } cases[] = {
      {"key, fields, blanks", "[S]\n  Key =  a , b c ,, d  \n", "Key=a|b c||d", 0},
      {"bare values", "[S]\nfile1.dll\nfile2.dll,,,0x20\n", "file1.dll; file2.dll|||0x20", 0},
      {"continuation", "[S]\nKey = a, \\\n   b\n", "Key=a|b", 0},
      {"quotes keep commas, blanks and ;", "[S]\nKey = \" a, b; c \"\n", "Key= a, b; c ", 0},
      {"\"\" inside quotes", "[S]\nKey = \"say \"\"hi\"\"\"\n", "Key=say \"hi\"", 0},
      {"comment outside quotes", "[S]\nKey = a ; b, c\n; whole line\n", "Key=a", 0},
      {"strings and %%", "[S]\nKey = %Name%, 100%%, %Missing%\n[Strings]\nName = \"Vorel QD250\"\n",
       "Key=Vorel QD250|100%|%Missing%", 0},
      {"key from strings", "[S]\n%Desc% = Install\n[Strings]\nDesc=Printer\n", "Printer=Install", 0},
      {"repeated section continues the first", "[S]\na\n[T]\nx\n[s]\nb\n", "a; b", 0},
      {"CR LF lines", "[S]\r\nKey = a\r\nb\r\n", "Key=a; b", 0},
      {"no [Version] is no error", "[S]\nKey=1\n", "Key=1", 0},
      {"an unclosed quote skips the line", "[S]\nKey = \"open\nnext\n", "next", 1},
      {"NUL bytes skip the line", "[S]\nKe\0y = 1\nok\n"s, "ok", 1},
      {"a header without ']' drops its lines", "[S]\na\n[Broken\nlost\n[S]\nb\n", "a; b", 1},
      {"a line before any section", "orphan\n[S]\na\n", "a", 1},
      {"empty value", "[S]\nKey =\n", "Key=", 0},
      {"a ; after a closed quote starts the comment", "[S]\nKey = \"a\";b\n", "Key=a", 0},
      {"a ; inside quotes, then the comment", "[S]\nKey = \"a;b\" ; c\n", "Key=a;b", 0},
      {"a NUL in the comment is no fault", "[S]\nKey = 1 ; \0\n"s, "Key=1", 0},
      {"a % in the comment is not looked up", "[S]\nKey = a ; %N%\n[Strings]\nN=v\n", "Key=a", 0},
      {"an empty first field before a comma", "[S]\n,a\n", "|a", 0},
      {"a line of an empty quote has no field", "[S]\nx\n\"\"\n", "x; ", 0},
      {"= after the key is text", "[S]\nKey = a=b, c\n", "Key=a=b|c", 0},
      {"blanks inside a value count as spaces", "[S]\nKey = a\t b\n", "Key=a  b", 0},
      {"a \\ on the last line without its end", "[S]\nKey = a\\", "Key=a\\", 0},
      {"strings in a continued line", "[S]\nKey = %N%, \\\n b\n[Strings]\nN=v\n", "Key=v|b", 0},
      {"a NUL in a continued line's first part", "[S]\nKe\0y = a, \\\n b\nok\n"s, "ok", 1},
      {"string keys without regard to case, the first kept", "[S]\nKey = %name%\n[Strings]\nNAME=first\nName=second\n",
       "Key=first", 0},
      {"separators either side of sixteen bytes",
       "[S]\nKey = 0123456789abcdef,0123456789abcdef;x, \"y\"\nKey2 = \"0123456789abcd;f\" , z\n",
       "Key=0123456789abcdef|0123456789abcdef; Key2=0123456789abcd;f|z", 0},
      {"a ; inside a quote opened sixteen bytes before", "[S]\nKey = \"0123456789abcdef;0123\" ; c\n",
       "Key=0123456789abcdef;0123", 0},
      {"quotes paired in one block, the comment in the next", "[S]\nK = \"a\" \"b\" 0123456789;c\n", "K=a b 0123456789",
       0},
      {"a tab and = past sixteen bytes", "[S]\n0123456789abcdefKey = a\tb\n", "0123456789abcdefKey=a b", 0},
      {"a last field longer than sixteen bytes at the text's end", "[S]\nKey = 0123456789abcdefghij",
       "Key=0123456789abcdefghij", 0},
      {"one to nine fields, in place and on the heap",
       "[S]\nk = 1\nk = 1,2\nk = 1,2,3,4,5\nk = 1,2,3,4,5,6\n1,2,3,4,5,6,7,8,9\n",
       "k=1; k=1|2; k=1|2|3|4|5; k=1|2|3|4|5|6; 1|2|3|4|5|6|7|8|9", 0},
      {"a repeated section with more lines than its headers show", "[S]\nk=\\\n[B]\nl1\nl2\n[s]\nm\n",
       "k=[B]; l1; l2; m", 0},
      {"a header of continued lines", "[S\\\n]\na\n", "a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    InfFile inf;
    inf.Parse(c.text);
    EXPECT_EQ(Show(inf, "S"), c.shown);
    EXPECT_EQ(inf.Problems().size(), c.problems);
  }
}

// Thousands of sections, each repeated later in other case, and as many
// headers of continued lines, which the look ahead does not count (the
// parse finds more names than it made room for): every repeat continues its
// first section, and the sections stay in the order they first came.
TEST(InfParserTest, ManySectionsAndTheirRepeats) {
  constexpr int kNames = 3000;
  std::string text;
  for (int i = 0; i < kNames; ++i) text += "[Sec" + std::to_string(i) + "]\nfirst" + std::to_string(i) + "\n";
  for (int i = kNames - 1; i >= 0; --i) text += "[sEC" + std::to_string(i) + "]\nsecond" + std::to_string(i) + "\n";
  for (int i = 0; i < kNames; ++i) text += "[Cont\\\n" + std::to_string(i) + "]\nc" + std::to_string(i) + "\n";
  for (int i = 0; i < kNames; ++i) text += "[sec" + std::to_string(i) + "]\nthird" + std::to_string(i) + "\n";
  InfFile inf;
  inf.Parse(text);
  EXPECT_TRUE(inf.Problems().empty());
  ASSERT_EQ(inf.Sections().size(), static_cast<size_t>(2 * kNames));
  for (int i : {0, 1, 1234, kNames - 1}) {
    SCOPED_TRACE(i);
    const std::string name = "SEC" + std::to_string(i);
    EXPECT_EQ(Show(inf, name.c_str()),
              "first" + std::to_string(i) + "; second" + std::to_string(i) + "; third" + std::to_string(i));
    EXPECT_EQ(inf.Sections()[static_cast<size_t>(i)].name, "Sec" + std::to_string(i));
  }
  EXPECT_EQ(Show(inf, "Cont2999"), "c2999");
}

// A parse copied or moved keeps every line's fields, however many are held
// in place, after the first is gone or parsed again.
TEST(InfParserTest, CopiesAndMovesKeepTheFields) {
  const std::string text = "[S]\nk=1\nk=1,2\n1,2,3,4,5\nk=0123456789abcdefX,2,3,4,5,6\n1,2,3,4,5,6,7,8,9\n[T]\nx\n";
  const std::string shown = "k=1; k=1|2; 1|2|3|4|5; k=0123456789abcdefX|2|3|4|5|6; 1|2|3|4|5|6|7|8|9";
  InfFile copied;
  {
    InfFile first;
    first.Parse(text);
    InfFile second(first);
    copied = second;
    first.Parse("[Other]\n");
    InfFile moved(std::move(second));
    EXPECT_EQ(Show(moved, "S"), shown);
  }
  EXPECT_EQ(Show(copied, "S"), shown);
  std::vector<tl::inf::Line> lines = copied.Find("S")->lines;
  for (int i = 0; i < 4; ++i) {  // moved as the vector grows
    std::vector<tl::inf::Line> again = lines;
    lines.insert(lines.end(), again.begin(), again.end());
  }
  ASSERT_EQ(lines.size(), 5u * 16);
  for (size_t i = 0; i < lines.size(); ++i) {
    const tl::inf::Line& want = copied.Find("S")->lines[i % 5];
    EXPECT_EQ(std::vector<std::string>(lines[i].fields), std::vector<std::string>(want.fields)) << i;
  }
  tl::inf::Line line = lines.back();
  lines.back() = lines.front();
  lines.front() = std::move(line);
  EXPECT_EQ(lines.front().fields.size(), 9u);
  EXPECT_EQ(lines.back().fields[0], "1");
}

TEST(InfParserTest, Utf16WithItsMarkAndLongLines) {
  // A CJK character, 0x4E2D, is 0xD6 0xD0 in code page 936.
  std::u16string wide = u"[Version]\nSignature=\"$Windows NT$\"\n[S]\nKey=\u4E2D\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : wide) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  InfFile inf;
  inf.Parse(bytes);
  EXPECT_EQ(inf.Value("S", "Key"), "\xD6\xD0");  // code page 936
  EXPECT_EQ(inf.Value("Version", "Signature"), "$Windows NT$");
  EXPECT_TRUE(inf.HasVersion());

  std::string big(100 * 1024, 'x');
  inf.Parse("[S]\nKey = " + big + ", tail\n");
  ASSERT_EQ(inf.Fields("S", "key").size(), 2u);
  EXPECT_EQ(inf.Fields("S", "KEY")[0].size(), big.size());
  EXPECT_EQ(inf.Value("S", "missing", "none"), "none");
  EXPECT_EQ(inf.Value("nosection", "Key", "none"), "none");
}

TEST(InfParserTest, InfIdAndLoadingByPath) {
  std::string text = "; Vorel driver\n;  InfID: {B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}\r\n[Version]\nClass=Printer\n";
  EXPECT_EQ(tl::inf::InfIdOf(text), "{B8E21F94-5C3A-4D07-A96E-21F7C4D8B903}");
  EXPECT_EQ(tl::inf::InfIdOf("[Version]\n"), "");
  tltest::WriteRootFile("c/WINDOWS/inf/oem0.inf", text);
  InfFile inf;
  unsigned long error = 0;
  ASSERT_TRUE(tl::inf::LoadInf("C:\\WINDOWS\\INF\\OEM0.INF", &inf, &error));
  EXPECT_EQ(inf.Value("version", "class"), "Printer");
  EXPECT_FALSE(tl::inf::LoadInf("C:\\WINDOWS\\inf\\none.inf", &inf, &error));
  EXPECT_EQ(error, 2u);
}

// Loads keep the parse of text read before: a file rewritten in between,
// from outside the layer, to other text of the same length or back to the
// first text, is read as it now stands, and the copy a caller changed is
// its own.
TEST(InfParserTest, ALoadSeesTheFileAsItNowStands) {
  const struct {
    const char* text;
    const char* klass;
  } cases[] = {
      {"[Version]\nClass=Printer\n", "Printer"},
      {"[Version]\nClass=Scanner\n", "Scanner"},  // same length, other text
      {"[Version]\nClass=Printer\n", "Printer"},  // back to the first
      {"[Version]\nClass=Printer\n[Extra]\nx=1\n", "Printer"},
  };
  for (const auto& c : cases) {
    tltest::WriteRootFile("c/WINDOWS/inf/oem7.inf", c.text);
    InfFile inf;
    unsigned long error = 0;
    ASSERT_TRUE(tl::inf::LoadInf("C:\\WINDOWS\\inf\\oem7.inf", &inf, &error)) << c.text;
    EXPECT_EQ(inf.Value("Version", "Class"), c.klass) << c.text;
    EXPECT_EQ(inf.Find("Extra") != nullptr, std::string(c.text).find("Extra") != std::string::npos) << c.text;
    inf.Parse("[Other]\n");  // the caller's copy, not the kept one
  }
}

}  // namespace
