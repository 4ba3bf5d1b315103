// What the class-creation tests share: the test server's registration and a
// fixture that leaves no apartment and no server behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../testmods/testcom.h"
#include "win/com.h"
#include "win/registry.h"

namespace comtest {

inline const char kClassKey[] = "CLSID\\{5E0C7A11-3C1B-4E7A-9D2F-0A6B1C2D3E4F}\\InprocServer32";

inline void RegisterServer(const std::string& module) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                           static_cast<DWORD>(module.size() + 1)),
            ERROR_SUCCESS);
  const char model[] = "Both";
  ASSERT_EQ(RegSetValueExA(k, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

inline void Unregister() { RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey); }

// Each test starts and ends with no apartment on its thread and no server
// loaded, so the tests run in any order and repeated.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TLCOM_SERVER_DETACHED");
    Unregister();
  }
  void TearDown() override {
    for (; initialised_ > 0; --initialised_) CoUninitialize();
    Unregister();
  }
  void Init() {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ++initialised_;
  }
  int initialised_ = 0;
};

}  // namespace comtest
