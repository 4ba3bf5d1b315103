// HtmlHelpA/W: each call is journalled with its file, command and number.
// For a help file that exists under the root (the part before "::" or ">"),
// a topic or context call answers a hidden top-level window of class
// "HH Parent" standing for the viewer, one per process; HH_CLOSE_ALL
// destroys it. Nothing is ever started or shown.
#include "win/htmlhelp.h"

#include <mutex>
#include <string>

#include "windows.h"

namespace {

// Answers help calls by journalling them and checking that the named file exists, with one hidden
// window as the result. HtmlHelpW converts its text to ANSI and joins HtmlHelpA in Help, which
// writes the journal line, then either closes the window or checks the file and asks Viewer for
// the window. g_mu guards g_viewer, the only state kept between calls.
std::mutex g_mu;
HWND g_viewer = nullptr;

std::string Quoted(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    // Quotes and backslashes are escaped so that the closing quote stays unambiguous: C:\a is
    // journalled as "C:\\a".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Utf8(const char* ansi) {
  if (!ansi) return "";
  // A length of -1 makes the counts include the terminator, which the last resize drops: "fax"
  // gives 4 units, 4 bytes, then a string of 3. A failed conversion leaves one zero and so ends up
  // empty.
  int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  std::u16string w(static_cast<size_t>(n > 0 ? n : 1), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, reinterpret_cast<LPWSTR>(w.data()), n);
  int m = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(w.c_str()), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m > 0 ? m : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(w.c_str()), -1, out.data(), m, nullptr, nullptr);
  out.resize(out.empty() ? 0 : out.size() - 1);
  return out;
}

const char* CommandName(UINT cmd) {
  switch (cmd) {
    case HH_DISPLAY_TOPIC:
      return "HH_DISPLAY_TOPIC";
    case HH_DISPLAY_TOC:
      return "HH_DISPLAY_TOC";
    case HH_DISPLAY_INDEX:
      return "HH_DISPLAY_INDEX";
    case HH_HELP_CONTEXT:
      return "HH_HELP_CONTEXT";
    case HH_CLOSE_ALL:
      return "HH_CLOSE_ALL";
    default:
      return nullptr;
  }
}

HWND Viewer() {
  std::lock_guard<std::mutex> g(g_mu);
  // The handle can outlive its window, so it is tested before reuse and a dead one is replaced.
  if (g_viewer && IsWindow(g_viewer)) return g_viewer;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HH Parent";
  RegisterClassA(&wc);  // already registered on a second viewer: fine
  g_viewer =
      CreateWindowExA(WS_EX_TOOLWINDOW, "HH Parent", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return g_viewer;
}

HWND Help(const char* file, UINT cmd, DWORD_PTR data) {
  const char* name = CommandName(cmd);
  // A command without a name here is journalled as its decimal number.
  std::string f = "file=" + Quoted(Utf8(file)) + " command=" + (name ? name : std::to_string(cmd));
  if (cmd == HH_HELP_CONTEXT) f += " context=" + std::to_string(data);
  if (cmd == HH_DISPLAY_TOPIC && data) f += " topic=" + Quoted(Utf8(reinterpret_cast<const char*>(data)));
  // Written before the file is looked at, so calls that fail are journalled too.
  TlUiJournal("html-help", f.c_str());
  if (cmd == HH_CLOSE_ALL) {
    // Viewer locks the same non-recursive mutex, so it must not be called while this lock is held.
    std::lock_guard<std::mutex> g(g_mu);
    if (g_viewer && IsWindow(g_viewer)) DestroyWindow(g_viewer);
    g_viewer = nullptr;
    return nullptr;
  }
  std::string path = file ? file : "";
  // Both C:\help\fax.chm::/send.htm and C:\help\fax.chm>main are cut to C:\help\fax.chm; the
  // drive's single colon does not match.
  size_t cut = path.find("::");
  if (cut != std::string::npos) path.resize(cut);
  cut = path.find('>');
  if (cut != std::string::npos) path.resize(cut);
  DWORD attrs = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Reached by every command except HH_CLOSE_ALL, named or not.
  return Viewer();
}

}  // namespace

extern "C" {

HWND WINAPI HtmlHelpA(HWND, LPCSTR file, UINT cmd, DWORD_PTR data) { return Help(file, cmd, data); }

HWND WINAPI HtmlHelpW(HWND, LPCWSTR file, UINT cmd, DWORD_PTR data) {
  std::string ansi;
  if (file) {
    int n = WideCharToMultiByte(CP_ACP, 0, file, -1, nullptr, 0, nullptr, nullptr);
    ansi.assign(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, file, -1, ansi.data(), n, nullptr, nullptr);
    ansi.resize(ansi.empty() ? 0 : ansi.size() - 1);
  }
  // Declared outside the block because data is pointed into its buffer, which must last until Help
  // returns.
  std::string topic;
  if (cmd == HH_DISPLAY_TOPIC && data) {
    auto* w = reinterpret_cast<LPCWSTR>(data);
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    topic.assign(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, topic.data(), n, nullptr, nullptr);
    data = reinterpret_cast<DWORD_PTR>(topic.c_str());
  }
  // A null file stays null instead of becoming an empty string.
  return Help(file ? ansi.c_str() : nullptr, cmd, data);
}

}  // extern "C"
