// PathIsRelativeA over a table of paths.
#include <gtest/gtest.h>

#include "shlwapi.h"
#include "windows.h"

namespace {

TEST(ShlwapiPathTest, WhatIsRelative) {
  const struct {
    const char* path;
    BOOL relative;
  } cases[] = {
      {"C:\\VorelZY\\QD250210", FALSE},
      {"c:foo", FALSE},
      {"\\WINDOWS", FALSE},
      {"\\\\server\\share", FALSE},
      {"VorelZY\\QD250210", TRUE},
      {".\\setup.exe", TRUE},
      {"..\\Win98Me", TRUE},
      {"setup.exe", TRUE},
      {"", TRUE},
      {nullptr, TRUE},
      {"\xD6\xD0:\\x", TRUE},  // a double-byte character, then ":"
  };
  for (const auto& c : cases) EXPECT_EQ(PathIsRelativeA(c.path), c.relative) << (c.path ? c.path : "(null)");
  // Loaded by name, as the setup programs do.
  HMODULE m = LoadLibraryA("shlwapi.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "PathIsRelativeA"), nullptr);
  FreeLibrary(m);
}

}  // namespace
