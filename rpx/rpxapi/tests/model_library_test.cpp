// The two libraries as their callers load them: by name through the layer,
// six exports, their own file name in the version information, and printer
// data read through the spooler for a printer given by name only.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "rpxapi.h"
#include "spool_fixture.h"

namespace {

const char* const kExports[] = {"RPX_AccessRootDataBase", "RPX_AccessDrvDataBase", "RPX_AccessLMDataBase",
                                "RPX_AccessMntDataBase",  "RPX_AccessPADataBase",  "RPX_AccessSMDataBase"};

// Keeps the low byte of each 16-bit unit and drops zero ones, which removes the terminator. That
// is enough for the plain ASCII texts compared here.
std::string Narrow(const std::vector<uint8_t>& w) {
  std::string s;
  for (size_t i = 0; i + 1 < w.size(); i += 2)
    if (w[i]) s.push_back(static_cast<char>(w[i]));
  return s;
}

// Asks twice, as a caller does: first with no buffer to learn the size, then with one of that
// size. Any first result other than kRpxBufferSmall goes back in r with no bytes, so callers check
// r as well as the bytes.
std::vector<uint8_t> Query(RpxAccessFn fn, uint32_t id, const RpxQueryContext* c, RpxResult* r) {
  uint32_t needed = 0;
  *r = fn(id, c, 0, nullptr, &needed);
  std::vector<uint8_t> b;
  if (*r != kRpxBufferSmall) return b;
  b.assign(needed, 0);
  *r = fn(id, c, needed, b.data(), &needed);
  return b;
}

TEST(RpxLibraries, LoadByNameWithExportsAndVersion) {
  // The second name is in capitals on purpose: loading must not depend on case, while the file
  // name in the version information is compared in lower case.
  struct Case {
    const char* library;
    const char* processor;
  } cases[] = {{"prnmodela.dll", "Vorel QD210 Print Processor"}, {"PRNMODELB.DLL", "Vorel QD250 Print Processor"}};
  for (const Case& c : cases) {
    HMODULE h = LoadLibraryA(c.library);
    ASSERT_NE(h, nullptr) << c.library << " " << GetLastError();
    for (const char* e : kExports) EXPECT_NE(GetProcAddress(h, e), nullptr) << c.library << " " << e;
    auto root = reinterpret_cast<RpxAccessFn>(GetProcAddress(h, "RPX_AccessRootDataBase"));
    RpxQueryContext ctx{};
    RpxResult r;
    // Query fills r during this statement, so the result is checked only afterwards.
    EXPECT_EQ(Narrow(Query(root, 35, &ctx, &r)), c.processor);
    EXPECT_EQ(r, kRpxOk);
    // Id 35 has just answered with a context, so the refusal here comes from the null context
    // alone.
    EXPECT_EQ(root(35, nullptr, 0, nullptr, nullptr), kRpxNoContext);
    char path[MAX_PATH];
    // The version is read from the path of the module actually loaded, not from the name asked
    // for.
    ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
    DWORD handle = 0, size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    char* name = nullptr;
    UINT len = 0;
    // The block is named by language 0804 and code page 04b0, and the query finds it only under
    // that exact key. The returned name points into info, which must outlive its use.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\080404b0\\OriginalFilename",
                               reinterpret_cast<void**>(&name), &len));
    std::string lower = c.library;
    for (char& ch : lower) ch = static_cast<char>(tolower(ch));
    EXPECT_EQ(std::string(name), lower);
    FreeLibrary(h);
  }
}

// A printer of the spooler's store whose data holds the silent window 23:00
// to 07:00 (printer data through the spooler, as the printer's settings
// program would write it).
void AddPrinterWithSilentWindow(const char16_t* name) {
  // The store is built in order: port, driver, then the printer that uses them. The function
  // returns void because the ASSERT macros need that.
  spooltest::DeleteTreeA(HKEY_LOCAL_MACHINE, spooltest::kPrintKey);  // a fresh store each run
  spooltest::AddPortKey("Test Port", "TEST1:");
  ASSERT_TRUE(spooltest::AddDriver("Test Driver")) << GetLastError();
  HANDLE p = spooltest::AddPrinterW2(name);
  ASSERT_NE(p, nullptr) << GetLastError();
  // Both ends are minutes after midnight, the start in the low half and the end in the high half:
  // 23 * 60 = 1380 and 7 * 60 = 420.
  DWORD window = 1380 | 420u << 16;
  ASSERT_EQ(
      SetPrinterDataW(p, const_cast<LPWSTR>(u"QvmUI_SilentModeTime"), REG_DWORD, reinterpret_cast<BYTE*>(&window), 4),
      static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(p);
}

TEST(RpxLibraries, ClockAndSilentModeAtAChosenTimeThroughThePrinterName) {
  AddPrinterWithSilentWindow(u"QD210 Test");
  // Runs on every way out of the test, a failed ASSERT included, so the chosen clock does not leak
  // into later tests.
  struct Restore {
    ~Restore() { tl::SetIdentityForTesting(nullptr); }
  } restore;
  HMODULE h = LoadLibraryA("prnmodela.dll");
  ASSERT_NE(h, nullptr);
  auto drv = reinterpret_cast<RpxAccessFn>(GetProcAddress(h, "RPX_AccessDrvDataBase"));
  // The window passes midnight: 02:30 is minute 150, before 420, and 23:30 is minute 1410, after
  // 1380, so both are ON, while noon at 720 is OFF. The unknown printer has no window and stays
  // OFF at 02:30. The times stop at the tens of minutes because the clock may move on before the
  // answer.
  struct Case {
    const char* clock;
    const char16_t* printer;
    const char* time;
    const char* silent;
  } cases[] = {
      {"2026-03-01 02:30:00", u"QD210 Test", "SetTime=20260301023", "SetSilent=ON\n"},
      {"2026-03-01 12:00:00", u"QD210 Test", "SetTime=20260301120", "SetSilent=OFF"},
      {"2026-03-01 23:30:00", u"QD210 Test", "SetTime=20260301233", "SetSilent=ON\n"},
      {"2026-03-01 02:30:00", u"No Such Printer", "SetTime=20260301023", "SetSilent=OFF"},
  };
  for (const Case& c : cases) {
    tl::Identity id;
    id.clockStart = tl::ParseCalendarTime(c.clock);
    // Ties the chosen start to the present moment, so the clock reads about c.clock when the query
    // runs.
    id.clockSetAt = static_cast<int64_t>(time(nullptr));
    tl::SetIdentityForTesting(&id);
    std::vector<uint32_t> settings(106, 0);
    RpxQueryContext ctx{};
    ctx.settingsCount = 106;
    ctx.settings = settings.data();
    // The context names the printer and gives no handle, so the library has to open it by itself
    // to read the window.
    ctx.printerName = reinterpret_cast<const WCHAR*>(c.printer);
    RpxResult r;
    std::vector<uint8_t> group = Query(drv, 4121, &ctx, &r);
    ASSERT_EQ(r, kRpxOk) << c.clock;
    std::string text(group.begin(), group.end());
    EXPECT_NE(text.find(c.time), std::string::npos) << c.clock;
    EXPECT_NE(text.find(c.silent), std::string::npos) << c.clock;
  }
  FreeLibrary(h);
}

TEST(RpxLibraries, ExportRangesAndTheRootsClockFromMkroot) {
  HMODULE h = LoadLibraryA("prnmodelb.dll");
  ASSERT_NE(h, nullptr);
  // For each export, ids it must refuse: the one just below its range, one above, and one that
  // belongs to another export. The first plus one is then an id inside the range, such as 0x1001
  // for the Drv export.
  struct Case {
    const char* fn;
    uint32_t outside[3];
  } cases[] = {
      {"RPX_AccessRootDataBase", {0x0000, 0x1000, 0x5008}}, {"RPX_AccessDrvDataBase", {0x1000, 0x2000, 0x0003}},
      {"RPX_AccessLMDataBase", {0x2000, 0x3000, 0x1001}},   {"RPX_AccessMntDataBase", {0x3000, 0x4000, 0x2001}},
      {"RPX_AccessPADataBase", {0x4000, 0x5002, 0x6001}},   {"RPX_AccessSMDataBase", {0x6000, 0x7000, 0x5002}},
  };
  std::vector<uint32_t> settings(106, 0);
  RpxQueryContext ctx{};
  ctx.settingsCount = 106;
  ctx.settings = settings.data();
  for (const Case& c : cases) {
    auto fn = reinterpret_cast<RpxAccessFn>(GetProcAddress(h, c.fn));
    ASSERT_NE(fn, nullptr);
    for (uint32_t id : c.outside) EXPECT_EQ(fn(id, &ctx, 0, nullptr, nullptr), kRpxNoAnswer) << c.fn << " " << id;
    // An id inside the range with no context must report the missing context, not a missing
    // answer.
    EXPECT_EQ(fn(c.outside[0] + 1, nullptr, 0, nullptr, nullptr), kRpxNoContext) << c.fn;
  }
  // The root's calendar as mkroot sets it runs the clock answer.
  std::string cmd = "'" + tltest::Program("mkroot") + "' --clock '2026-03-01 02:30:00' '" + tltest::Root() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  // Reads and drops the output until the program closes it, so that mkroot cannot stall on a full
  // pipe.
  while (fread(buf, 1, sizeof buf, p)) {
  }
  // Waits for mkroot to end, so the clock is in the root before the query below.
  ASSERT_EQ(pclose(p), 0);
  // Removes any identity set by a test, so that the root's own clock is used.
  tl::SetIdentityForTesting(nullptr);
  auto drv = reinterpret_cast<RpxAccessFn>(GetProcAddress(h, "RPX_AccessDrvDataBase"));
  RpxResult r;
  std::vector<uint8_t> group = Query(drv, 4121, &ctx, &r);
  ASSERT_EQ(r, kRpxOk);
  std::string text(group.begin(), group.end());
  // The root's clock runs on from the set time, a scaled clock fast enough
  // that a slow machine passes minutes: the answer lies at or after it.
  const size_t at = text.find("SetTime=");
  ASSERT_NE(at, std::string::npos) << text;
  // The 14 digits follow the 8 characters of "SetTime=". They run from year to second at fixed
  // widths, so comparing them as strings compares the times.
  const std::string stamp = text.substr(at + 8, 14);
  EXPECT_GE(stamp, "20260301023000") << text;
  EXPECT_LT(stamp, "20260302000000") << text;
  FreeLibrary(h);
}

}  // namespace
