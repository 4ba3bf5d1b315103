// GetLastActivePopup of a window asked by another process of the root
// (tlchild_popup) answers what the window's own process answers: the popup
// it owns that was activated last while it is shown and enabled, else the
// window itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tltest.h"
#include "ui_test_util.h"
#include "windows.h"

namespace {

constexpr DWORD kLimit = 1000000;

class LastPopup : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    tltest::LinkRootFile("c/tools/tlchild_popup.exe", tltest::Program("tlchild_popup"));
  }
  // What the other process answers for `h`.
  HWND Asked(HWND h) {
    char arg[32];
    snprintf(arg, sizeof arg, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    std::string line = std::string("C:\\tools\\tlchild_popup.exe ") + arg;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    tltest::WriteRootFile("popup.txt", "");
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, kLimit), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return reinterpret_cast<HWND>(
        static_cast<uintptr_t>(strtoul(tltest::ReadRootFile("popup.txt").c_str(), nullptr, 16)));
  }
};

TEST_F(LastPopup, AnotherProcessReadsTheOwnersLastActivePopup) {
  HWND owner = Make("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND other = Make("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_TRUE(owner && other);
  // A window that owns nothing answers itself.
  EXPECT_EQ(Asked(owner), owner);
  HWND first = Make("first", WS_POPUP | WS_CAPTION | WS_VISIBLE, owner);
  HWND second = Make("second", WS_POPUP | WS_CAPTION | WS_VISIBLE, owner);
  ASSERT_TRUE(first && second);
  struct Case {
    const char* what;
    void (*change)(HWND first, HWND second);
    int want;  // 0 the owner, 1 the first popup, 2 the second
  } cases[] = {
      {"the first activated", [](HWND f, HWND) { SetActiveWindow(f); }, 1},
      {"the second activated after it", [](HWND, HWND s) { SetActiveWindow(s); }, 2},
      {"the first again", [](HWND f, HWND) { SetActiveWindow(f); }, 1},
      {"a window of no owner activated", [](HWND, HWND) { SetActiveWindow(FindWindowA(nullptr, "other")); }, 1},
      {"the first disabled", [](HWND f, HWND) { EnableWindow(f, FALSE); }, 0},
      {"the first enabled", [](HWND f, HWND) { EnableWindow(f, TRUE); }, 1},
      {"the first hidden", [](HWND f, HWND) { ShowWindow(f, SW_HIDE); }, 0},
      {"the first shown", [](HWND f, HWND) { ShowWindow(f, SW_SHOWNA); }, 1},
      {"the first destroyed", [](HWND f, HWND) { DestroyWindow(f); }, 0},
  };
  for (const Case& c : cases) {
    c.change(first, second);
    HWND want = c.want == 0 ? owner : c.want == 1 ? first : second;
    EXPECT_EQ(GetLastActivePopup(owner), want) << c.what << ": this process";
    EXPECT_EQ(Asked(owner), want) << c.what << ": another process";
  }
  // A window that is gone answers none.
  EXPECT_EQ(Asked(first), nullptr);
}

}  // namespace
