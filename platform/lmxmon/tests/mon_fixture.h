// Shared set-up of the monitor's tests: the monitor's registry keys and the
// registry helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tlmon.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace montest {

inline const std::string kMonitorKey = std::string(TLMON_MONITORS_KEY) + "\\Tessaline Port Monitor";

inline HKEY CreateKey(const std::string& path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS)
      << path;
  return k;
}

inline void SetText(const std::string& path, const char* name, const std::string& value) {
  HKEY k = CreateKey(path);
  if (name) RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  RegCloseKey(k);
}

inline void SetDword(const std::string& path, const char* name, DWORD value) {
  HKEY k = CreateKey(path);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

// Our monitor under its usual name with the ports a machine root has (among
// them NET_QD250, reaching a QD250's default function): mkroot's defaults.
inline void RegisterMonitor() { ASSERT_EQ(tltest::RunMkroot(), 0); }

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace montest
