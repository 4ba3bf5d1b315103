// The product's Windows Address Book file: <AppData>\Vorel\ZY5\<user>.wab,
// its folders made as needed and the file made through the WAB library's
// WABOpen. Paths stay within 259 bytes and a terminator; a longer one is
// refused whole, never cut. Registry texts are read within 260 bytes.
#include <cstring>

#include "internal.h"
#include "win/file.h"
#include "win/registry.h"

namespace abookapi {

namespace {

constexpr size_t kPathRoom = 260;

// The WAB library's parameter block, in the platform's layout.
struct WabParam {
  ULONG cbSize;
  HWND hwnd;
  LPSTR szFileName;
  ULONG ulFlags;
  GUID guidPSExt;
};
static_assert(sizeof(WabParam) == 48);
typedef HRESULT(STDMETHODCALLTYPE* PFN_WABOpen)(IUnknown** book, IUnknown** wab, WabParam* param, DWORD reserved);

}  // namespace

std::string ReadValue(HKEY root, const char* key, const char* name, bool* tooLong) {
  if (tooLong) *tooLong = false;
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string();
  char buf[kPathRoom] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (rc == ERROR_MORE_DATA && tooLong) *tooLong = true;
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
  buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
  return std::string(buf, strnlen(buf, sizeof buf));
}

namespace {

bool EndsWithBackslash(const std::string& s) {
  // The last character, reading lead bytes as the first of two.
  const char* p = s.c_str();
  const char* last = nullptr;
  while (*p) {
    last = p;
    p = CharNextA(p);
  }
  return last && *last == '\\';
}

// Creates every missing folder of path; false when one cannot be made.
bool MakeFolders(const std::string& path) {
  std::string prefix;
  const char* p = path.c_str();
  while (*p) {
    const char* start = p;
    while (*p && *p != '\\') p = CharNextA(p);
    std::string part(start, static_cast<size_t>(p - start));
    prefix += part;
    bool drive = !part.empty() && part.back() == ':';
    if (!part.empty() && !drive && GetFileAttributesA(prefix.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateDirectoryA(prefix.c_str(), nullptr))
      return false;
    if (*p == '\\') {
      prefix += '\\';
      ++p;
    }
  }
  return true;
}

void WriteProductValue(const std::string& path) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\WAB", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(k, "WAB File Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>(path.size() + 1));
  RegCloseKey(k);
}

}  // namespace

std::string CreateProductWabFile() {
  std::string key = LoadText(80), name = LoadText(81);
  if (key.empty() || name.empty()) return std::string();
  bool tooLong = false;
  std::string path = ReadValue(HKEY_CURRENT_USER, key.c_str(), name.c_str(), &tooLong);
  if (tooLong) return std::string();
  if (!EndsWithBackslash(path)) path += '\\';
  path += LoadText(88);
  if (path.size() >= kPathRoom || !MakeFolders(path)) return std::string();
  char user[kPathRoom] = {};
  DWORD size = sizeof user;
  std::string userName = GetUserNameA(user, &size) ? std::string(user, strnlen(user, sizeof user)) : LoadText(90);
  std::string suffix = LoadText(91);
  if (suffix.empty()) return std::string();
  path += "\\" + userName + suffix;
  if (path.size() >= kPathRoom) return std::string();

  std::string library = ReadValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath", nullptr);
  if (library.empty()) library = "WAB32.DLL";
  HRESULT hr = E_FAIL;
  if (HMODULE m = LoadLibraryA(library.c_str())) {
    if (auto open = reinterpret_cast<PFN_WABOpen>(reinterpret_cast<void*>(GetProcAddress(m, "WABOpen")))) {
      WabParam param{};
      param.cbSize = sizeof param;
      param.szFileName = const_cast<LPSTR>(path.c_str());
      IUnknown* book = nullptr;
      IUnknown* wab = nullptr;
      hr = open(&book, &wab, &param, 0);
      if (book) book->Release();
      if (wab) wab->Release();
    }
    FreeLibrary(m);
  }
  // Written also when the file could not be made: other programs read it.
  WriteProductValue(path);
  return hr == S_OK ? path : std::string();
}

}  // namespace abookapi
