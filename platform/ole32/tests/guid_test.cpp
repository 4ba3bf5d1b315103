// GUIDs and their text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tltest.h"
#include "win/com.h"

namespace {

// Checks GUID parsing, formatting and creation through the ole32 calls. Wide turns the ASCII test
// text into the UTF-16 the parsers take, and Text turns a GUID back into a narrow string, so
// expectations can stay plain literals. Draw creates GUIDs and hands them on as text, which lets
// the creation test compare whole sequences. That test also rewrites the settings file under the
// test root between draws, so the order of its steps matters.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A GUID's text is 38 characters: two braces, 32 hex digits and four dashes. With the terminator
// that makes the 39 the call must return, and the terminator is left out of the result.
std::string Text(REFGUID g) {
  WCHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  return std::string(buf, buf + 38);
}

// Every GUID the system names, in the form the system writes it.
const char* const kNamed[] = {
    "{00000000-0000-0000-C000-000000000046}",  // IUnknown
    "{00000001-0000-0000-C000-000000000046}",  // IClassFactory
    "{00000002-0000-0000-C000-000000000046}",  // IMalloc
    "{000203A0-0000-0000-C000-000000000046}",  // address book interfaces
    "{000203A3-0000-0000-C000-000000000046}",
    "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",  // still-image device class
    "{0C9BB460-51AC-11D0-90EA-00AA0060F86C}",  // IStiUSD
    "{128A9860-52DC-11D0-9EDF-444553540000}",  // IStiDeviceControl
    "{6CFA5A80-2DC8-11D0-90EA-00AA0060F86C}",  // IStiDevice
    "{D8CDEE14-3C6C-11D2-9A35-00C04FA36145}",  // IWiaMiniDrv
    "{1F02B5C5-B00C-11D2-A094-00C04F72DC3C}",  // IWiaDrvItem
    "{33A57D5A-3DE8-11D2-9A36-00C04FA36145}",  // IWiaMiniDrvCallBack
    "{4D7A1E36-B2C8-45F9-A613-7E0B9C5D2F84}",  // scanner classes
    "{C3B95A12-8E4F-4D61-92A7-5F18E0C34B9D}",
    "{E85D2C47-1A93-4B0E-B5F6-3C9A71D8E240}",  // button events
    "{19F4B6D2-C75A-4E38-8D01-A2E6F93B7C55}",
    "{143E4E83-6497-11D2-A231-00C04FA31809}",  // device connected
    "{9B26B7B2-ACAD-11D2-A093-00C04F72DC3C}",  // commands
    "{E208C170-ACAD-11D2-A093-00C04F72DC3C}", "{73815942-DBEA-11D2-8416-00C04FA36145}",
    "{9CBA5CE0-DBEA-11D2-8416-00C04FA36145}",
    "{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}",  // image formats
    "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}",
    "{A0922FF9-C3B4-411C-9E29-03A66993D2BE}",  // power events
    "{618F153E-F686-4350-9634-4115A304830C}",
};

// The table must stay in upper case, because the text written back is compared with it character
// by character.
TEST(GuidText, RoundTripOfEveryNamedGuid) {
  for (const char* t : kNamed) {
    SCOPED_TRACE(t);
    CLSID c;
    ASSERT_EQ(CLSIDFromString(Wide(t).c_str(), &c), S_OK);
    EXPECT_EQ(Text(c), t);
    // Lower case reads as the same GUID.
    std::string lower = t;
    // The cast to unsigned char matters because tolower is undefined for a negative char other
    // than EOF.
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    IID i;
    ASSERT_EQ(IIDFromString(Wide(lower).c_str(), &i), S_OK);
    EXPECT_TRUE(IsEqualIID(c, i));
    LPOLESTR s = nullptr;
    ASSERT_EQ(StringFromCLSID(c, &s), S_OK);
    EXPECT_EQ(std::u16string(s), Wide(t));
    // StringFromCLSID hands over a string from the task allocator, which the caller has to free.
    CoTaskMemFree(s);
  }
  CLSID unknown;
  ASSERT_EQ(CLSIDFromString(u"{00000000-0000-0000-C000-000000000046}", &unknown), S_OK);
  EXPECT_TRUE(IsEqualIID(unknown, IID_IUnknown));
  EXPECT_EQ(Text(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(Text(IID_IMalloc), "{00000002-0000-0000-C000-000000000046}");
}

TEST(GuidText, MalformedTextIsRefused) {
  struct Case {
    const char16_t* text;
    const char* why;
  } cases[] = {
      {u"6BDD1FC6-810F-11D0-BEC7-08002BE2092F", "no braces"},
      {u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F", "no closing brace"},
      {u"(6BDD1FC6-810F-11D0-BEC7-08002BE2092F)", "other brackets"},
      {u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092}", "one digit short"},
      {u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F0}", "one digit long"},
      {u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F} ", "trailing blank"},
      {u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092G}", "a non-hex digit"},
      {u"{6BDD1FC6-810F-11D0-BEC708-002BE2092F}", "dash in the wrong place"},
      {u"{6BDD1FC6 810F-11D0-BEC7-08002BE2092F}", "blank for a dash"},
      {u"{+BDD1FC6-810F-11D0-BEC7-08002BE2092F}", "a sign"},
      {u"", "empty"},
      {nullptr, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Starting from a GUID that isn't null proves that a refused parse overwrites the output with
    // GUID_NULL instead of leaving it alone.
    CLSID g = IID_IMalloc;
    EXPECT_EQ(CLSIDFromString(c.text, &g), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualCLSID(g, GUID_NULL));
  }
  // The text is well formed here, so the different error code can only come from the null output
  // pointer.
  EXPECT_EQ(CLSIDFromString(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", nullptr), E_INVALIDARG);
}

TEST(GuidText, StringFromGuid2NeedsRoomForTheTerminator) {
  WCHAR buf[40];
  // The filler shows which characters a call wrote: none when the count is too small, and none
  // beyond index 38 when it fits.
  for (WCHAR& c : buf) c = u'#';
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, buf, 38), 0);  // 38 characters do not hold the terminator
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, buf, 39), 39);
  EXPECT_EQ(buf[38], 0);
  EXPECT_EQ(buf[39], u'#');  // nothing past the count
  // A null buffer yields 0 even with a sufficient count.
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, nullptr, 39), 0);
}

// Version 4 puts 4 in the top four bits of Data3 and binary 10 in the top two bits of Data4[0].
// For 45F9-A613, 0x45F9 & 0xF000 is 0x4000 and 0xA6 & 0xC0 is 0x80, so it passes; a Data3 of
// 0x11D0 gives 0x1000 and fails.
bool IsVersion4(REFGUID g) { return (g.Data3 & 0xF000) == 0x4000 && (g.Data4[0] & 0xC0) == 0x80; }

std::vector<std::string> Draw(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    GUID g;
    EXPECT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_TRUE(IsVersion4(g)) << Text(g);
    out.push_back(Text(g));
  }
  return out;
}

// Each rewrite of the settings has to take effect on the next draw within the same process.
TEST(CreateGuid, SeededSequenceRepeatsAndUnseededDiffers) {
  const std::string settings = ".tessaline/system.ini";
  tltest::WriteRootFile(settings, "[System]\nVersion=xp\n");
  std::vector<std::string> random = Draw(50);
  // A set drops duplicates, so equal sizes mean that all 50 GUIDs differ.
  EXPECT_EQ(std::set<std::string>(random.begin(), random.end()).size(), random.size());

  tltest::WriteRootFile(settings, "[System]\nVersion=xp\nGuidSeed=1234\n");
  std::vector<std::string> first = Draw(5);
  tltest::WriteRootFile(settings, "[System]\nGuidSeed=99\n");
  std::vector<std::string> other = Draw(5);
  EXPECT_NE(first, other);
  // Seed 1234 again: the same sequence from its start.
  tltest::WriteRootFile(settings, "[system]\nguidseed = 1234 ; for the tests\n");
  // Continuing the earlier run would give its sixth to tenth GUIDs and fail. The altered spelling
  // also requires section and key to match in any case, with blanks around the value and a
  // trailing comment ignored.
  EXPECT_EQ(Draw(5), first);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size());
  // A seed that is not a number seeds nothing; the key outside [System] neither.
  tltest::WriteRootFile(settings, "[System]\nGuidSeed=abc\n");
  EXPECT_NE(Draw(5), first);
  tltest::WriteRootFile(settings, "[Other]\nGuidSeed=1234\n");
  EXPECT_NE(Draw(5), first);
  // Emptying the settings keeps a seed from carrying over to later tests that use the same root.
  tltest::WriteRootFile(settings, "");
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

}  // namespace
