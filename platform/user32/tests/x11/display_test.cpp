// Real windows under Xvfb: a test dialog of tlchild_x11 runs in X11 mode on a
// display of its own, and xdotool works it from outside as a person would;
// xwd takes its picture. Skipped, with the reason, where Xvfb, xdotool or
// xwd is not installed. Every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tltest.h"
#include "windows.h"

// Xlib comes last: its macros (None, Bool, Status) must not reach the
// layer's headers.
#include <X11/Xlib.h>

extern char** environ;

namespace {

std::string Which(const char* name) {
  const char* path = getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int null = open("/dev/null", O_RDWR);
  posix_spawn_file_actions_adddup2(&fa, null, 2);
  if (keepFd < 0) posix_spawn_file_actions_adddup2(&fa, null, 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(null);
  return pid;
}

// Runs a command to its end (at most 10 s) and answers its output.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(("timeout 10 " + cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The bound of a wait that takes in the program's start: exec, the layer's
// modules and Xlib loaded, the connection, the dialog and its fonts made.
// That is a second on a quiet machine and many times it while builds run
// (or under the sanitizers), where 10 s was once too short; the wait ends
// when the window shows, so only a fault meets the bound.
constexpr int kStartMs = 60000;

// The bound of a message sent to the program, on the scaled clock (ten
// seconds of real time at the tests' scale of 100): its thread may be
// drawing a window, which takes long on a loaded machine, and the answer
// ends the wait.
constexpr UINT kAnswerMs = 1000000;

// Waits (at most `ms` real milliseconds) until `ok` holds.
template <typename F>
bool WaitFor(F ok, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

uint32_t Be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The pixels of a window dump (ZPixmap, 32 bits a pixel) as 0xRRGGBB.
bool XwdPixels(const std::string& d, int* w, int* h, std::vector<uint32_t>* px) {
  if (d.size() < 100) return false;
  uint32_t header = Be32(d, 0), format = Be32(d, 8), width = Be32(d, 16), height = Be32(d, 20);
  uint32_t order = Be32(d, 28), bpp = Be32(d, 44), line = Be32(d, 48), ncolors = Be32(d, 76);
  if (format != 2 || bpp != 32) return false;
  size_t at = header + static_cast<size_t>(ncolors) * 12;
  if (d.size() < at + static_cast<size_t>(line) * height) return false;
  *w = static_cast<int>(width);
  *h = static_cast<int>(height);
  px->clear();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(d.data() + at + y * line + x * 4);
      uint32_t v = order == 0 ? (p[0] | (p[1] << 8) | (p[2] << 16)) : ((p[1] << 16) | (p[2] << 8) | p[3]);
      px->push_back(v & 0xFFFFFF);
    }
  return true;
}

// Binds a key the keymap leaves empty to `sym`, as a user's layout holds the
// characters it types. Without it xdotool binds a spare key only for the
// moment of each press, and the program may read the keymap after it was
// put back, taking the key for nothing.
void BindSpareKey(const std::string& display, KeySym sym) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return;
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(x, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  for (int k = hi; map && k >= lo; --k) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(k - lo) * per + i] == NoSymbol;
    if (empty) {
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(x, k, 2, syms, 1);
      break;
    }
  }
  if (map) XFree(map);
  XSync(x, False);
  XCloseDisplay(x);
}

class RealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
      if (Which(tool).empty()) GTEST_SKIP() << tool << " is not installed: the real-window tests are skipped";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // -noreset: the server resets when its last client goes, and the
    // readiness check below is its first client: a program that connected
    // during that reset would be refused.
    xvfb_ = Spawn({Which("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", "-noreset"},
                  fds[1]);
    close(fds[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char c[16];
      ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
    display_ = ":" + number.substr(0, number.find('\n'));
    // The program starts once the server takes a connection: a server that
    // has named its display may still be setting up on a fresh machine, and
    // a program that finds no display stays without one.
    ASSERT_TRUE(WaitFor(
        [&] {
          Display* x = XOpenDisplay(display_.c_str());
          if (x) XCloseDisplay(x);
          return x != nullptr;
        },
        kStartMs))
        << "Xvfb takes no connection on " << display_;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("TESSALINE_UI", "x11", 1);
    child_ = Spawn({tltest::Program("tlchild_x11")});
    unsetenv("TESSALINE_UI");
    ASSERT_GT(child_, 0);
  }
  void TearDown() override {
    for (pid_t* p : {&child_, &xvfb_})
      if (*p > 0) {
        kill(*p, SIGTERM);
        waitpid(*p, nullptr, 0);
        *p = -1;
      }
    unsetenv("DISPLAY");
  }

  std::string Notes() { return ReadFile(tltest::Root() + "/x11.txt"); }
  // Waits for the dialog's X window and answers its id; stops early when the
  // program has ended or has found no display, and says which.
  std::string DialogWindow() {
    std::string id;
    bool ended = false;
    WaitFor(
        [&] {
          id = Output("xdotool search --name '^TlX11 Dialog$'");
          if (!id.empty()) return true;
          int status = 0;
          if (child_ > 0 && waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            ended = true;
            ADD_FAILURE() << "the program ended before its window showed (status " << status << ")";
          }
          return ended || ReadFile(tltest::Root() + "/ui/journal.txt").find("display-unavailable") != std::string::npos;
        },
        kStartMs);
    if (id.empty())
      ADD_FAILURE() << "no X window for the dialog; the layer's journal:\n"
                    << ReadFile(tltest::Root() + "/ui/journal.txt");
    return id.substr(0, id.find('\n'));
  }
  bool Noted(const std::string& line) {
    return WaitFor([&] { return Notes().find(line + "\n") != std::string::npos; });
  }
  void Xdo(const std::string& args) { Output("xdotool " + args); }
  void Click(int x, int y) { Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
  // The screen rectangle of control `id` (0 the dialog), as the program
  // notes it.
  RECT RectOf(int id, HWND* h = nullptr) {
    std::istringstream in(Notes());
    std::string word;
    RECT r{};
    int at;
    uintptr_t handle;
    while (in >> word)
      if (word == "rect" && in >> at >> r.left >> r.top >> r.right >> r.bottom >> handle && at == id) {
        if (h) *h = reinterpret_cast<HWND>(handle);
        return r;
      }
    return RECT{};
  }

  pid_t xvfb_ = -1, child_ = -1;
  std::string display_;
};

TEST_F(RealWindows, ADialogIsWorkedWithMouseAndKeyboardAndShowsWhatTheLayerDraws) {
  // The dialog as an X window found by its title.
  std::string id = DialogWindow();
  ASSERT_FALSE(id.empty());
  HWND dlg = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dlg = FindWindowA("#32770", "TlX11 Dialog")) != nullptr; }));
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutA(dlg, WM_USER + 2, 0, 0, SMTO_NORMAL, kAnswerMs, &answer));
  HWND editWnd = nullptr;
  RECT d = RectOf(0), edit = RectOf(100, &editWnd), button = RectOf(101), combo = RectOf(102);
  ASSERT_GT(d.right - d.left, 0);

  // The X window stands where the layer has the dialog, as large.
  std::string geometry = Output("xdotool getwindowgeometry " + id);
  EXPECT_NE(geometry.find("Position: " + std::to_string(d.left) + "," + std::to_string(d.top)), std::string::npos)
      << geometry;
  EXPECT_NE(geometry.find("Geometry: " + std::to_string(d.right - d.left) + "x" + std::to_string(d.bottom - d.top)),
            std::string::npos)
      << geometry;

  // The foreground window has the keyboard focus of the X server.
  EXPECT_TRUE(WaitFor([&] { return Output("xdotool getwindowfocus").find(id) == 0; }))
      << Output("xdotool getwindowfocus 2>&1");

  // A click into the edit, then typing: ASCII as key presses, the Chinese
  // character as one WM_IME_CHAR with its code page 936 code.
  Click((edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2);
  ASSERT_TRUE(Noted("focus 100")) << Notes();
  BindSpareKey(display_, 0x10053D1);  // U+53D1
  Xdo("type --delay 30 'ab发'");
  EXPECT_TRUE(Noted("char 97")) << Notes();
  EXPECT_TRUE(Noted("char 98")) << Notes();
  EXPECT_TRUE(Noted("ime b7a2")) << Notes();
  char text[32] = {};
  EXPECT_TRUE(WaitFor([&] {
    SendMessageTimeoutA(editWnd, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, kAnswerMs,
                        &answer);
    return std::string(text) == "ab\xB7\xA2";
  })) << text;

  // Tab moves the focus to the button; a click on it clicks it.
  Xdo("key Tab");
  EXPECT_TRUE(Noted("focus 101")) << Notes();
  Click((button.left + button.right) / 2, (button.top + button.bottom) / 2);
  EXPECT_TRUE(Noted("clicked")) << Notes();

  // What the X server shows is the layer's surface, pixel for pixel.
  std::string shot = tltest::Root() + "/shot.xwd";
  bool same = WaitFor([&] {
    DWORD_PTR done = 0;
    if (!SendMessageTimeoutA(dlg, WM_USER + 1, 0, 0, SMTO_NORMAL, kAnswerMs, &done) || done != 1) return false;
    std::string s = ReadFile(tltest::Root() + "/surface.bin");
    Output("xwd -silent -id " + id + " -out " + shot);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (s.size() < 8 || !XwdPixels(ReadFile(shot), &w, &h, &px)) return false;
    uint32_t sw, sh;
    memcpy(&sw, s.data(), 4);
    memcpy(&sh, s.data() + 4, 4);
    if (static_cast<int>(sw) != w || static_cast<int>(sh) != h || s.size() < 8 + static_cast<size_t>(w) * h * 4)
      return false;
    for (size_t i = 0; i < px.size(); ++i) {
      uint32_t v;
      memcpy(&v, s.data() + 8 + i * 4, 4);
      if ((v & 0xFFFFFF) != px[i]) return false;
    }
    return true;
  });
  EXPECT_TRUE(same) << "the X window's pixels differ from the surface's";

  // The drop-down list opens as an X window of its own; a choice by mouse
  // is the user's and reports CBN_SELCHANGE.
  auto windows = [&] {
    std::string all = Output("xdotool search --onlyvisible --name '.*'");
    return std::count(all.begin(), all.end(), '\n');
  };
  long before = windows();
  Click((combo.left + combo.right) / 2, (combo.top + combo.bottom) / 2);
  HWND list = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (list = FindWindowA("ComboLBox", nullptr)) && IsWindowVisible(list); }));
  EXPECT_TRUE(WaitFor([&] { return windows() == before + 1; })) << before;
  RECT lr;
  ASSERT_TRUE(GetWindowRect(list, &lr));
  DWORD_PTR itemHeight = 0;
  SendMessageTimeoutA(list, LB_GETITEMHEIGHT, 0, 0, SMTO_NORMAL, kAnswerMs, &itemHeight);
  ASSERT_GT(itemHeight, 0u);
  Click((lr.left + lr.right) / 2, lr.top + 1 + static_cast<int>(itemHeight) * 3 / 2);
  EXPECT_TRUE(Noted("selchange 1")) << Notes();
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(list); }));

  // The close box ends the dialog as Cancel.
  Click(d.right - 3 - 2 - 8, d.top + 3 + 9);
  EXPECT_TRUE(Noted("cancel")) << Notes();
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(child_, &status, WNOHANG) == child_; }));
  child_ = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(RealWindows, TheWindowManagersCloseRequestClosesAsTheCloseBoxDoes) {
  std::string id = DialogWindow();
  ASSERT_FALSE(id.empty());
  Display* x = XOpenDisplay(display_.c_str());
  ASSERT_NE(x, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(std::stoul(id));
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, e.xclient.window, False, NoEventMask, &e);
  XFlush(x);
  XCloseDisplay(x);
  EXPECT_TRUE(Noted("cancel")) << Notes();
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(child_, &status, WNOHANG) == child_; }));
  child_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST_F(RealWindows, AProgramOutlivesItsDisplay) {
  HWND dlg = nullptr;
  ASSERT_FALSE(DialogWindow().empty());
  ASSERT_TRUE(WaitFor([&] { return (dlg = FindWindowA("#32770", "TlX11 Dialog")) != nullptr; }));
  kill(xvfb_, SIGTERM);
  waitpid(xvfb_, nullptr, 0);
  xvfb_ = -1;
  // The dialog goes on answering, and a repaint with no server to take it
  // harms nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutA(dlg, WM_USER + 1, 0, 0, SMTO_NORMAL, kAnswerMs, &answer));
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(waitpid(child_, nullptr, WNOHANG), 0) << "the program ended with its display";
}

}  // namespace
