// The client library as its callers use it: laid out in a root by mkroot
// with the test modules, loaded by its full path from the system folder as
// the send dialog loads it, on a services file whose "WAB" service is the
// shape provider (tlmod_abshape) serving the address book of C:\abshape.txt.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abookapi.h"
#include "tltest.h"
#include "win/commctrl.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/mapi.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/user.h"

namespace abooktest {

// The scripted steps run on a clock ten times the real one.
inline const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();
constexpr DWORD kLimit = 60000;

inline const char kServices[] =
    "[Services]\nWAB=Windows Address Book\n\n[WAB]\nPR_DISPLAY_NAME=Windows Address Book\n"
    "PR_SERVICE_DLL_NAME=tlmod_abshape.dll\nPR_SERVICE_ENTRY_NAME=ShapeServiceEntry\n"
    "PR_RESOURCE_FLAGS=SERVICE_SINGLE_COPY\n";

inline std::string Journal() { return tltest::ReadRootFile("ui/journal.txt"); }
inline std::string ShapeLog() { return tltest::ReadRootFile("c/abshape.log"); }

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// UTF-8 text in the system's code page.
inline std::string Ansi(const std::string& utf8) {
  std::u16string wide(utf8.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                              reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(wide.size()));
  std::string ansi(utf8.size() * 2 + 1, '\0');
  int m = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, ansi.data(),
                              static_cast<int>(ansi.size()), nullptr, nullptr);
  ansi.resize(static_cast<size_t>(m > 0 ? m : 0));
  return ansi;
}

inline bool Loaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

// A contact line of the shape file.
inline std::string User(unsigned id, unsigned container, const std::string& name, const std::string& more = "") {
  return std::to_string(id) + "\tU\t" + std::to_string(container) + "\t3001001E=" + name + (more.empty() ? "" : "\t") +
         more + "\n";
}
inline std::string Folder(unsigned id, unsigned parent, const std::string& name, const std::string& more = "") {
  return std::to_string(id) + "\tC\t" + std::to_string(parent) + "\t3001001E=" + name + (more.empty() ? "" : "\t") +
         more + "\n";
}

class AbookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();  // keeps comctl32 in the program (see the CMakeLists)
    ASSERT_EQ(tltest::RunMkroot("--test-modules"), 0);
    tltest::WriteRootFile("c/WINDOWS/system32/abooksv50.ini", kServices);
    lib_ = LoadLibraryA("C:\\WINDOWS\\system32\\abookapi.dll");
    ASSERT_NE(lib_, nullptr);
    open_ = Fn<PFN_OpenAddressBook>("OpenAddressBook");
    close_ = Fn<PFN_CloseAddressBook>("CloseAddressBook");
    browse_ = Fn<PFN_DisplayAddressBook>("DisplayAddressBook");
    select_ = Fn<PFN_DisplayRecipSelect>("DisplayRecipSelect");
    admin_ = Fn<PFN_DisplayAdminProfiles>("DisplayAdminProfiles");
    contact_ = Fn<PFN_CreateContact>("CreateContact");
    lastError_ = Fn<PFN_GetLastUABError>("GetLastUABError");
    createProfile_ = Fn<PFN_CreateProfile>("CreateProfile");
    createSd_ = Fn<PFN_CreateSDInstance>("CreateSDInstance");
    destroySd_ = Fn<PFN_DestroySDInstance>("DestroySDInstance");
    containers_ = Fn<PFN_GetABContainerList>("GetABContainerList");
    recips_ = Fn<PFN_GetABRecipList>("GetABRecipList");
  }
  void TearDown() override {
    if (!lib_) return;
    destroySd_();
    for (UABHANDLE h : open_handles_) close_(h);
    FreeLibrary(lib_);
    EXPECT_FALSE(Loaded("abookstore.dll")) << "the store goes with the last handle";
  }

  template <class F>
  F Fn(const char* name) {
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib_, name)));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // The shape file, its texts in the system's code page.
  void Shape(const std::string& utf8) { tltest::WriteRootFile("c/abshape.txt", Ansi(utf8)); }

  // The profile "Profiles" with the one WAB service.
  void MakeProfile(const char* name = "Profiles") {
    static char path[] = "C:\\book.wab";
    UabServiceParam param{};
    param.UiParam = reinterpret_cast<ULONG_PTR>(path);
    UabServiceDesc desc{};
    strcpy(desc.ServiceName, "WAB");
    desc.Flags = 1;
    desc.Param = &param;
    ASSERT_TRUE(createProfile_(name, 1, &desc)) << std::hex << lastError_(nullptr);
  }

  UABHANDLE Open(const char* profile = "Profiles", DWORD flags = 0) {
    UABHANDLE h = open_(nullptr, profile, flags);
    if (h) open_handles_.push_back(h);
    return h;
  }
  void Close(UABHANDLE h) {
    close_(h);
    open_handles_.erase(std::remove(open_handles_.begin(), open_handles_.end(), h), open_handles_.end());
  }

  // Runs `call` while the script answers the dialogs; the script's result.
  template <class Call>
  DWORD Scripted(const std::string& steps, Call call) {
    EXPECT_TRUE(TlUiRunScript(("timeout 60000\n" + steps).c_str())) << Journal();
    call();
    return TlUiWaitScript(kLimit);
  }

  HMODULE lib_ = nullptr;
  PFN_OpenAddressBook open_ = nullptr;
  PFN_CloseAddressBook close_ = nullptr;
  PFN_DisplayAddressBook browse_ = nullptr;
  PFN_DisplayRecipSelect select_ = nullptr;
  PFN_DisplayAdminProfiles admin_ = nullptr;
  PFN_CreateContact contact_ = nullptr;
  PFN_GetLastUABError lastError_ = nullptr;
  PFN_CreateProfile createProfile_ = nullptr;
  PFN_CreateSDInstance createSd_ = nullptr;
  PFN_DestroySDInstance destroySd_ = nullptr;
  PFN_GetABContainerList containers_ = nullptr;
  PFN_GetABRecipList recips_ = nullptr;
  std::vector<UABHANDLE> open_handles_;
};

}  // namespace abooktest
