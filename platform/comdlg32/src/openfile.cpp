// GetOpenFileNameA: a small dialog of our own (the module's dialog 1536)
// over the root's drives: the file-name edit, the folder's files that match
// the chosen type, its subfolders, the types from lpstrFilter and the
// drives. OK with a folder's name enters it, with a pattern filters by it,
// with a file's name answers its full path (the default extension added
// when it has none); a file or folder that must exist and does not gives a
// box and the dialog stays. The record's size must be that of its 4.0 form
// or of the whole record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "win/commdlg.h"
#include "win/exports.h"
#include "windows.h"

namespace {

// Shows a modal file chooser and writes the chosen path into the caller's record. GetOpenFileNameA
// checks the record, builds a State on its stack and hands it to OpenProc, which keeps the pointer
// in the dialog's user slot. Choices in the lists change the State's folder or pattern and then
// refill the lists through Refresh, while a typed or double-clicked name goes to Answer, which
// navigates, complains, or fills the record and ends the dialog. The reason for a failure stays in
// g_error for CommDlgExtendedError.
constexpr int kDialog = 1536;
// Control ids in the dialog's template; the two have to agree, or the messages sent by id reach
// nothing.
constexpr int kName = 1152, kFiles = 1120, kFolders = 1121, kFolder = 1088, kTypes = 1136, kDrives = 1137;
constexpr char kNotFound[] =
    "\xd5\xd2\xb2\xbb\xb5\xbd\xce\xc4\xbc\xfe\xa1\xa3\xc7\xeb\xbc\xec\xb2\xe9\xce\xc4\xbc\xfe\xc3\xfb\xca\xc7\xb7\xf1"
    "\xd5\xfd\xc8\xb7\xa3\xac\xc8\xbb\xba\xf3\xd6\xd8\xca\xd4\xa1\xa3";  // 找不到文件。请检查文件名是否正确，然后重试。

// One per thread, so a dialog on another thread cannot overwrite the reason a caller is about to
// read.
thread_local DWORD g_error = 0;

// Lives on GetOpenFileNameA's stack, which outlasts the modal dialog. ofn is the caller's record,
// borrowed and written to by Answer.
struct State {
  OPENFILENAMEA* ofn;
  std::string folder;                                        // ends without a backslash, e.g. "C:\\data"
  std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
  std::string pattern = "*.*";
  bool done = false;
};

// Turns "Text\0*.txt\0\0" into the single pair {"Text", "*.txt"}. Null gives an empty list, and at
// most 256 pairs are read.
std::vector<std::pair<std::string, std::string>> ParseFilter(const char* f) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!f) return out;
  // Pairs of NUL-terminated texts, ended by an empty one.
  for (int guard = 0; *f && guard < 256; ++guard) {
    std::string desc = f;
    f += desc.size() + 1;
    // A description with no pattern after it ends the list and is dropped.
    if (!*f) break;
    std::string pat = f;
    f += pat.size() + 1;
    out.emplace_back(desc, pat);
  }
  return out;
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Asks for the kind as well as the presence: a file's path with folder set gives false, and so
// does a folder's path without it.
bool Exists(const std::string& path, bool folder) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return folder == ((a & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

// Every name of `folder` that matches one of the ";"-separated patterns.
void List(HWND lb, const std::string& folder, const std::string& patterns, bool folders) {
  SendMessageA(lb, LB_RESETCONTENT, 0, 0);
  if (folders) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("[..]"));
  size_t start = 0;
  std::vector<std::string> seen;
  // The <= goes with the step past the end below. For "*.txt;*.doc" (11 characters) start goes 0,
  // 6, then 12, which ends the loop.
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    std::string pat = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? patterns.size() + 1 : end + 1;
    // Folders are listed whatever the file pattern is, and the break below stops after this one
    // pass.
    if (folders) pat = "*";
    if (pat.empty()) continue;
    WIN32_FIND_DATAA fd;
    // The folder has no trailing backslash, so a drive root such as "C:" becomes "C:\*.txt" here.
    HANDLE f = FindFirstFileA((folder + "\\" + pat).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) continue;
    do {
      bool dir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      if (dir != folders || !strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..")) continue;
      // The brackets mark a folder in the list; OpenProc strips them again before it resolves the
      // name.
      std::string name = folders ? "[" + std::string(fd.cFileName) + "]" : fd.cFileName;
      // A file may match two patterns, as "a.txt" does "*.txt" and "a*", but is listed once.
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    } while (FindNextFileA(f, &fd));
    FindClose(f);
    if (folders) break;
  }
}

// Has to follow any change of folder or pattern, since the label and both lists are filled from
// the State here and nowhere else.
void Refresh(HWND dlg, State* s) {
  SetDlgItemTextA(dlg, kFolder, s->folder.c_str());
  List(GetDlgItem(dlg, kFiles), s->folder, s->pattern, false);
  List(GetDlgItem(dlg, kFolders), s->folder, "*", true);
}

// The folder `name` leads to from the current one, or "" when none.
std::string Resolve(const State* s, const std::string& name) {
  if (name.size() >= 2 && name[1] == ':') return name;
  // Rooted on the current drive: "\temp" while in "C:\data" gives "C:\temp".
  if (!name.empty() && name[0] == '\\') return s->folder.substr(0, 2) + name;
  if (name == "..") {
    size_t at = s->folder.rfind('\\');
    // "C:\data\x" gives "C:\data", and "C:\data" gives the bare "C:". At a drive's root there is
    // no backslash left, so going up stays there.
    return at == std::string::npos || at < 2 ? s->folder.substr(0, 2) : s->folder.substr(0, at);
  }
  return s->folder + "\\" + name;
}

// Trims trailing backslashes to keep the form State wants: "C:\data\" becomes "C:\data" and "C:\"
// becomes "C:". Stopping at two characters protects the drive.
void EnterFolder(HWND dlg, State* s, std::string folder) {
  while (folder.size() > 2 && folder.back() == '\\') folder.pop_back();
  s->folder = folder;
  Refresh(dlg, s);
}

// Returns true when the dialog has been ended, whether with a path or with a buffer too small, and
// false when it stays open. The order decides the meaning: first a pattern, then an existing
// folder, and what remains is taken as a file.
bool Answer(HWND dlg, State* s, const std::string& typed) {
  OPENFILENAMEA* o = s->ofn;
  std::string name = typed;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return false;
  if (HasWildcards(name)) {
    // Replaces the chosen type's patterns until a type is picked again.
    s->pattern = name;
    Refresh(dlg, s);
    return false;
  }
  std::string path = Resolve(s, name);
  if (Exists(path, true)) {
    EnterFolder(dlg, s, path);
    SetDlgItemTextA(dlg, kName, "");
    return false;
  }
  size_t slash = path.rfind('\\');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // Any dot counts as an extension: with "txt" as the default, "report" becomes "report.txt" but
  // "v1.2" stays.
  if (o->lpstrDefExt && *o->lpstrDefExt && file.find('.') == std::string::npos) {
    path += std::string(".") + o->lpstrDefExt;
    // Both strings grow together, because the offsets below are worked out from the difference of
    // their lengths.
    file += std::string(".") + o->lpstrDefExt;
  }
  std::string dir = slash == std::string::npos ? s->folder : path.substr(0, slash);
  // A bare "C:" would mean the drive's current directory, so the backslash is added to ask about
  // its root.
  if (((o->Flags & OFN_PATHMUSTEXIST) && !Exists(dir.size() == 2 ? dir + "\\" : dir, true)) ||
      ((o->Flags & OFN_FILEMUSTEXIST) && !Exists(path, false))) {
    char title[128] = {};
    GetWindowTextA(dlg, title, sizeof title);
    MessageBoxA(dlg, kNotFound, title, MB_OK | MB_ICONWARNING);
    return false;
  }
  if (!o->lpstrFile || path.size() + 1 > o->nMaxFile) {
    // Too small: the size it needs in the first two bytes, as the
    // platform reports it.
    if (o->lpstrFile && o->nMaxFile >= 2) {
      WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
      memcpy(o->lpstrFile, &need, 2);
    }
    g_error = FNERR_BUFFERTOOSMALL;
    // Ends the dialog with FALSE, so the caller sees a failure and learns from g_error that it was
    // not a cancel.
    EndDialog(dlg, FALSE);
    return true;
  }
  memcpy(o->lpstrFile, path.c_str(), path.size() + 1);
  // For "C:\data\a.txt" the path has 13 characters and the file 5, so the name starts at 8. The
  // dot is at 1 within the name, which puts the extension at 8 + 1 + 1 = 10.
  size_t offset = path.size() - file.size();
  size_t dot = file.rfind('.');
  o->nFileOffset = static_cast<WORD>(offset);
  o->nFileExtension = dot == std::string::npos ? 0 : static_cast<WORD>(offset + dot + 1);
  if (o->lpstrFileTitle && o->nMaxFileTitle > 0) {
    // The title is cut to fit with its NUL, unlike the path, where a short buffer is an error.
    size_t n = std::min<size_t>(file.size(), o->nMaxFileTitle - 1);
    memcpy(o->lpstrFileTitle, file.c_str(), n);
    o->lpstrFileTitle[n] = 0;
  }
  int type = static_cast<int>(SendDlgItemMessageA(dlg, kTypes, CB_GETCURSEL, 0, 0));
  // The record counts types from 1. With no type selected the combo answers a negative value and
  // the caller's index is left alone.
  if (type >= 0) o->nFilterIndex = static_cast<DWORD>(type + 1);
  EndDialog(dlg, TRUE);
  return true;
}

INT_PTR CALLBACK OpenProc(HWND dlg, UINT msg, WPARAM w, LPARAM l) {
  // Null until WM_INITDIALOG stores the pointer, as a dialog gets some messages earlier; hence the
  // check under WM_COMMAND.
  auto* s = reinterpret_cast<State*>(GetWindowLongPtrA(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<State*>(l);
      SetWindowLongPtrA(dlg, DWLP_USER, l);
      OPENFILENAMEA* o = s->ofn;
      if (o->lpstrTitle) SetWindowTextA(dlg, o->lpstrTitle);
      for (const auto& [desc, pat] : s->filters)
        SendDlgItemMessageA(dlg, kTypes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(desc.c_str()));
      if (!s->filters.empty()) {
        // An index of 0 or past the last type falls back to the first one. The pattern is set from
        // it before Refresh below, so the first listing is already filtered.
        size_t i = o->nFilterIndex >= 1 && o->nFilterIndex <= s->filters.size() ? o->nFilterIndex - 1 : 0;
        SendDlgItemMessageA(dlg, kTypes, CB_SETCURSEL, i, 0);
        s->pattern = s->filters[i].second;
      }
      for (char d = 'A'; d <= 'Z'; ++d) {
        std::string root = std::string(1, d) + ":\\";
        if (GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        std::string shown = std::string(1, static_cast<char>(d - 'A' + 'a')) + ":";
        int at = static_cast<int>(
            SendDlgItemMessageA(dlg, kDrives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str())));
        // Reading the first character is sound because GetOpenFileNameA makes sure the folder
        // starts with a drive.
        if (toupper(static_cast<unsigned char>(s->folder[0])) == d)
          SendDlgItemMessageA(dlg, kDrives, CB_SETCURSEL, at, 0);
      }
      if (o->lpstrFile && o->nMaxFile && o->lpstrFile[0]) {
        // strnlen keeps the read within nMaxFile even when the caller's buffer holds no NUL.
        std::string initial(o->lpstrFile, strnlen(o->lpstrFile, o->nMaxFile));
        SetDlgItemTextA(dlg, kName, initial.c_str());
      }
      Refresh(dlg, s);
      return TRUE;
    }
    case WM_COMMAND: {
      if (!s) return FALSE;
      int id = LOWORD(w), code = HIWORD(w);
      if (id == IDOK && code == BN_CLICKED) {
        char typed[MAX_PATH] = {};
        GetDlgItemTextA(dlg, kName, typed, sizeof typed);
        Answer(dlg, s, typed);
        return TRUE;
      }
      if (id == IDCANCEL && code == BN_CLICKED) {
        g_error = 0;
        EndDialog(dlg, FALSE);
        return TRUE;
      }
      if (id == kFiles && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        int i = static_cast<int>(SendDlgItemMessageA(dlg, kFiles, LB_GETCURSEL, 0, 0));
        char name[MAX_PATH] = {};
        // LB_GETTEXT takes no buffer size, so the length is checked first; below MAX_PATH leaves
        // room for the NUL.
        if (i >= 0 && SendDlgItemMessageA(dlg, kFiles, LB_GETTEXTLEN, i, 0) < MAX_PATH) {
          SendDlgItemMessageA(dlg, kFiles, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name));
          SetDlgItemTextA(dlg, kName, name);
          if (code == LBN_DBLCLK) Answer(dlg, s, name);
        }
        return TRUE;
      }
      if (id == kFolders && code == LBN_DBLCLK) {
        int i = static_cast<int>(SendDlgItemMessageA(dlg, kFolders, LB_GETCURSEL, 0, 0));
        char name[MAX_PATH + 2] = {};
        if (i >= 0 && SendDlgItemMessageA(dlg, kFolders, LB_GETTEXTLEN, i, 0) < MAX_PATH) {
          SendDlgItemMessageA(dlg, kFolders, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name));
          std::string n = name;
          // "[data]" becomes "data" and "[..]" becomes "..", which Resolve takes as one level up.
          if (n.size() > 2) EnterFolder(dlg, s, Resolve(s, n.substr(1, n.size() - 2)));
        }
        return TRUE;
      }
      if (id == kTypes && code == CBN_SELCHANGE) {
        int i = static_cast<int>(SendDlgItemMessageA(dlg, kTypes, CB_GETCURSEL, 0, 0));
        // Relies on the combo's rows standing in the same order as filters, as row i picks pair i.
        if (i >= 0 && static_cast<size_t>(i) < s->filters.size())
          s->pattern = s->filters[static_cast<size_t>(i)].second;
        Refresh(dlg, s);
        return TRUE;
      }
      if (id == kDrives && code == CBN_SELCHANGE) {
        char drive[8] = {};
        int i = static_cast<int>(SendDlgItemMessageA(dlg, kDrives, CB_GETCURSEL, 0, 0));
        if (i >= 0 && SendDlgItemMessageA(dlg, kDrives, CB_GETLBTEXTLEN, i, 0) < 8) {
          SendDlgItemMessageA(dlg, kDrives, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(drive));
          // The combo shows "c:", which becomes "C:", so choosing a drive goes to its root.
          EnterFolder(dlg, s, std::string(1, static_cast<char>(toupper(static_cast<unsigned char>(drive[0])))) + ":");
        }
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

extern "C" {

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA o) {
  g_error = 0;
  if (!o || (o->lStructSize != OPENFILENAME_SIZE_VERSION_400A && o->lStructSize != sizeof(OPENFILENAMEA))) {
    g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  State s;
  s.ofn = o;
  s.filters = ParseFilter(o->lpstrFilter);
  char dir[MAX_PATH] = {};
  if (o->lpstrInitialDir && *o->lpstrInitialDir) {
    // One byte less than the buffer, which was zeroed, so a long folder is cut but still ends in
    // NUL.
    strncpy(dir, o->lpstrInitialDir, sizeof dir - 1);
  } else {
    GetCurrentDirectoryA(sizeof dir, dir);
  }
  s.folder = dir;
  while (s.folder.size() > 2 && s.folder.back() == '\\') s.folder.pop_back();
  // Resolve and the drive list take the first two characters as the drive, so a relative or
  // network folder is replaced by the root of C.
  if (s.folder.size() < 2 || s.folder[1] != ':') s.folder = "C:";
  // The template is a resource of the module that holds this function, not of the calling program,
  // so the module is found from the function's own address.
  HMODULE self = TlModuleFromAddress(reinterpret_cast<const void*>(&GetOpenFileNameA));
  INT_PTR r = DialogBoxParamA(self, MAKEINTRESOURCEA(kDialog), o->hwndOwner, OpenProc, reinterpret_cast<LPARAM>(&s));
  // -1 means the dialog could not be run at all, as distinct from the FALSE of a cancel, which
  // leaves g_error at 0.
  if (r == -1) {
    g_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  return r == TRUE ? TRUE : FALSE;
}

DWORD WINAPI CommDlgExtendedError(void) { return g_error; }

}  // extern "C"
