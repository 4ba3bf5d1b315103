// The fault script's [modules]: an absent module and a hidden export, read
// again when the script changes; the version table's missing exports beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/faults.h"
#include "internal/sysinfo.h"
#include "tltest.h"
#include "windows.h"

namespace {

void Script(const std::string& text) { tltest::WriteRootFile(".tessaline/faults.ini", text); }

TEST(FaultScriptModules, AbsentModulesAndHiddenExports) {
  HMODULE h = LoadLibraryA("tlmod_sample.dll");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(GetProcAddress(h, "SampleAdd"), nullptr);

  Script("[modules]\nHidden=TLMOD_SAMPLE!SampleAdd\nAbsent=tlmod_other\n");
  EXPECT_EQ(GetProcAddress(h, "SampleAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetProcAddress(h, "SampleInstance"), nullptr);  // only the one named
  EXPECT_EQ(LoadLibraryA("tlmod_other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // Other modules still load; freed again, since a held shared section would
  // keep its contents for the suite's later tests.
  HMODULE shared = LoadLibraryA("tlmod_shared");
  EXPECT_NE(shared, nullptr);
  if (shared) FreeLibrary(shared);

  Script("; nothing wrong any more\n[modules]\n");
  EXPECT_NE(GetProcAddress(h, "SampleAdd"), nullptr);
  HMODULE other = LoadLibraryA("tlmod_other.dll");
  EXPECT_NE(other, nullptr);
  if (other) FreeLibrary(other);
  FreeLibrary(h);
}

TEST(FaultScriptModules, VersionDependentExports) {
  HMODULE k = LoadLibraryA("kernel32.dll");
  ASSERT_NE(k, nullptr);
  const struct {
    const char* version;
    bool found;
  } cases[] = {{"98", false}, {"me", false}, {"2000", true}, {"xp", true}};
  for (const auto& c : cases) {
    tl::Identity id;
    ASSERT_TRUE(tl::ApplyVersionName(c.version, &id));
    tl::SetIdentityForTesting(&id);
    EXPECT_EQ(GetProcAddress(k, "GetSystemDefaultUILanguage") != nullptr, c.found) << c.version;
  }
  tl::SetIdentityForTesting(nullptr);
  FreeLibrary(k);
}

TEST(FaultScriptEntries, ErrorsNamesAndBadLines) {
  Script(
      "[spooler]\nDeletePrinterFails=Office, Floor 2,5\nDeleteDriverFails=*,3001\nEnumFails=EnumPorts,notanumber\n"
      "garbage line\n[setupapi]\nRemoveRestart=USB\\VID_1\\X\n");
  EXPECT_EQ(tl::faults::ErrorFor("spooler", "DeletePrinterFails", "office, floor 2"), 5u);
  EXPECT_EQ(tl::faults::ErrorFor("spooler", "DeletePrinterFails", "Office"), 0u);
  EXPECT_EQ(tl::faults::ErrorFor("spooler", "DeleteDriverFails", "any driver"), 3001u);
  EXPECT_EQ(tl::faults::ErrorFor("spooler", "EnumFails", "EnumPorts"), 0u);  // the error does not parse
  EXPECT_TRUE(tl::faults::Names("setupapi", "RemoveRestart", "usb\\vid_1\\x"));
  EXPECT_FALSE(tl::faults::Names("setupapi", "RemoveReboot", "usb\\vid_1\\x"));
  Script(std::string("[restart]\nRefuse=0x5\n\0\n", 20));
  ASSERT_EQ(tl::faults::Values("restart", "Refuse").size(), 1u);
  DWORD e = 0;
  EXPECT_TRUE(tl::faults::ParseNumber(tl::faults::Values("restart", "Refuse")[0], &e));
  EXPECT_EQ(e, 5u);
}

// The script is looked at again at the next call after a write that raises
// the root's settings count, and within a real millisecond after any other:
// a writer outside the layer, a removal.
TEST(FaultScriptEntries, WritesOutsideTheLayerAreSeenSoon) {
  using Values = std::vector<std::string>;
  const std::string path = tltest::Root() + "/.tessaline/faults.ini";
  auto plainWrite = [&](const char* text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  };
  const struct {
    const char* what;
    std::function<void()> change;
    Values want;
  } cases[] = {
      {"a plain host write", [&] { plainWrite("[restart]\nRefuse=60\n"); }, {"60"}},
      {"a second one", [&] { plainWrite("[restart]\nRefuse=700\n"); }, {"700"}},
      {"a removal", [&] { std::remove(path.c_str()); }, {}},
      {"a plain write of a new file", [&] { plainWrite("[restart]\nRefuse=8\nRefuse=9\n"); }, {"8", "9"}},
  };
  Script("[restart]\nRefuse=5\n");
  ASSERT_EQ(tl::faults::Values("restart", "Refuse"), Values{"5"});  // the counted write, at once
  Values before{"5"};
  for (const auto& c : cases) {
    c.change();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Values now;
    while ((now = tl::faults::Values("restart", "Refuse")) == before && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    EXPECT_EQ(now, c.want) << c.what;
    before = now;
  }
  Script("");
}

}  // namespace
