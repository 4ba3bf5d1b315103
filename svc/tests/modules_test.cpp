// devsvc, faxutil and scanutil loaded by name: the whole ordinal table
// resolves by ordinal and by name, in three separate modules.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>

#include "zysrvc.h"

namespace {

// Loads the service library under its three file names and checks its exports against the ordinal
// table. One case runs per name and looks up the ordinals listed here; the other holds two modules
// loaded at once, binds calls by ordinal and passes data through them. Bound pointers are valid
// only while their module is loaded, so the ring is destroyed and the handle table shut down
// before the libraries are freed.
const WORD kOrdinals[] = {110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 240, 250,
                          260, 270, 280, 290, 300, 310, 320, 330, 340, 350, 360, 370, 380, 390, 400,
                          410, 420, 430, 440, 450, 460, 470, 480, 490, 500, 510, 520, 550, 560, 570,
                          580, 590, 600, 610, 620, 630, 640, 650, 660, 670, 680, 690, 700, 710, 720};

class Modules : public ::testing::TestWithParam<const char*> {};

TEST_P(Modules, WholeOrdinalTable) {
  HMODULE h = LoadLibraryA(GetParam());
  ASSERT_NE(h, nullptr) << GetLastError();
  // MAKEINTRESOURCEA passes the number in place of a name pointer, so the lookup goes by ordinal.
  for (WORD ord : kOrdinals) EXPECT_NE(GetProcAddress(h, MAKEINTRESOURCEA(ord)), nullptr) << ord;
  // 530 and 540 are the gap inside the list; 100 and 730 lie just beyond its ends.
  for (WORD ord : {100, 530, 540, 730, 0})  // ordinals that are not used
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(ord)), nullptr) << ord;
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "ZySrvcZCCreate")),
            reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(ZYORD_ZCCreate))));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "ZySrvcNormPhone")),
            reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(ZYORD_NormPhone))));
  EXPECT_TRUE(FreeLibrary(h));
}

INSTANTIATE_TEST_SUITE_P(Services, Modules, ::testing::Values("devsvc.dll", "FAXUTIL.DLL", "scanutil.dll"));

// The cast checks nothing: the function type and the ordinal must belong to the same call.
template <class Fn>
Fn Bind(HMODULE h, WORD ordinal) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(ordinal))));
}

TEST(ModulesApart, FaxAndScannerBuildsAreSeparateModulesThatWork) {
  HMODULE fax = LoadLibraryA("faxutil.dll");
  HMODULE scan = LoadLibraryA("scanutil.dll");
  ASSERT_NE(fax, nullptr);
  ASSERT_NE(scan, nullptr);
  EXPECT_NE(fax, scan);
  std::set<void*> addrs{reinterpret_cast<void*>(GetProcAddress(fax, MAKEINTRESOURCEA(ZYORD_ZCPut))),
                        reinterpret_cast<void*>(GetProcAddress(scan, MAKEINTRESOURCEA(ZYORD_ZCPut))),
                        reinterpret_cast<void*>(&ZySrvcZCPut)};
  // The third address is the copy the test itself calls, so three different addresses mean three
  // copies of the code.
  EXPECT_EQ(addrs.size(), 3u);

  // A page through faxutil's ring.
  auto create = Bind<PFN_ZySrvcZCCreate>(fax, ZYORD_ZCCreate);
  auto put = Bind<PFN_ZySrvcZCPut>(fax, ZYORD_ZCPut);
  auto get = Bind<PFN_ZySrvcZCGet>(fax, ZYORD_ZCGet);
  auto destroy = Bind<PFN_ZySrvcZCDestroy>(fax, ZYORD_ZCDestroy);
  auto count = Bind<PFN_ZySrvcZCCount>(fax, ZYORD_ZCCount);
  PZC z = nullptr;
  ASSERT_EQ(create(&z, 1024000, nullptr), 0);
  const char page[] = "page data";
  // sizeof counts the terminating zero, 10 bytes in all, so the output compares as a string. The
  // last argument marks the end of data.
  ASSERT_EQ(put(z, page, sizeof page, 1), 0);
  EXPECT_EQ(count(z), sizeof page);
  char out[64] = {};
  DWORD n = 0;
  WORD end = 0;
  // Asks for 64 bytes and gets 10 without waiting for more, because the end of data is set.
  ASSERT_EQ(get(z, out, sizeof out, &n, &end), 0);
  EXPECT_EQ(n, sizeof page);
  EXPECT_EQ(end, 1);
  EXPECT_STREQ(out, page);
  EXPECT_EQ(destroy(z), 0);

  // The send dialog's two ordinals from scanutil's copy of the table.
  auto norm = Bind<PFN_ZySrvcNormPhone>(scan, ZYORD_NormPhone);
  auto valid = Bind<PFN_ZySrvcValidChar>(scan, ZYORD_ValidChar);
  char number[121] = "9P0123";
  EXPECT_EQ(norm(nullptr, number, 0), 1);
  EXPECT_STREQ(number, "90123");
  EXPECT_EQ(valid('\\', 932, 0), 1);
  EXPECT_EQ(valid('~', 932, 0), 0);

  // Each module keeps its own handle table.
  auto init = Bind<PFN_ZySrvcInitializeHandleFuncs>(fax, ZYORD_InitializeHandleFuncs);
  auto newHandle = Bind<PFN_ZySrvcNewHandle>(fax, ZYORD_NewHandle);
  auto shutdown = Bind<PFN_ZySrvcShutdownHandleFuncs>(fax, ZYORD_ShutdownHandleFuncs);
  ASSERT_EQ(init(0), 1);
  EXPECT_EQ(newHandle(77), 1u);
  // Handle 1 exists in faxutil at this moment; scanutil must not see it.
  EXPECT_EQ(Bind<PFN_ZySrvcCheckHandle>(scan, ZYORD_CheckHandle)(1), 0u);
  shutdown();

  EXPECT_TRUE(FreeLibrary(scan));
  EXPECT_TRUE(FreeLibrary(fax));
}

}  // namespace
