// What the still-image service tests share: device records and the test
// driver's class written through the registry calls, and the test driver's
// journal.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "../testmods/testusd.h"
#include "tltest.h"
#include "win/registry.h"

namespace stitest {

// A device open waits at most 3000 ms on the scaled clock: at the tests'
// usual 100 times that is 30 ms, too short for devsim to answer on a loaded
// machine, so these tests run the clock 10 times fast, as the transport's do.
inline const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

inline void DeleteTree(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
  std::vector<std::string> subs;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD cch = sizeof name;
    if (RegEnumKeyExA(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.push_back(name);
  }
  RegCloseKey(k);
  for (const std::string& s : subs) DeleteTree(root, path + "\\" + s);
  RegDeleteKeyA(root, path.c_str());
}

inline HKEY CreateKey(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  return k;
}

inline void SetText(HKEY k, const char* name, const std::string& v) {
  EXPECT_EQ(
      RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1)),
      ERROR_SUCCESS);
}

inline void SetDword(HKEY k, const char* name, DWORD v) {
  EXPECT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
}

inline const char kTestUsdClass[] = "{7A3D2E10-5B4C-4F6E-8A9B-1C2D3E4F5061}";
inline const char kNtClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
inline const char k9xClassKey[] = "System\\CurrentControlSet\\Services\\Class\\Image";

inline void RegisterTestUsd() {
  HKEY k = CreateKey(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kTestUsdClass + "\\InprocServer32");
  SetText(k, nullptr, "tlsti_usd.dll");
  SetText(k, "ThreadingModel", "Both");
  RegCloseKey(k);
}

struct Record {
  std::string name;                                 // "0000"
  const char* port;                                 // nullptr: no CreateFileName
  const char* cls;                                  // nullptr: no USDClass
  std::vector<std::pair<std::string, DWORD>> data;  // DeviceData DWORDs
};

inline void AddRecord(const std::string& classKey, const Record& r) {
  HKEY k = CreateKey(HKEY_LOCAL_MACHINE, classKey + "\\" + r.name);
  if (r.port) SetText(k, "CreateFileName", r.port);
  if (r.cls) SetText(k, "USDClass", r.cls);
  SetText(k, "FriendlyName", "Test scanner " + r.name);
  RegCloseKey(k);
  HKEY d = CreateKey(HKEY_LOCAL_MACHINE, classKey + "\\" + r.name + "\\DeviceData");
  SetText(d, "ProductId", "P" + r.name);
  for (const auto& [name, v] : r.data) SetDword(d, name.c_str(), v);
  RegCloseKey(d);
}

inline std::string UsdJournal() { return tltest::ReadRootFile("tlsti_usd.log"); }

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace stitest
