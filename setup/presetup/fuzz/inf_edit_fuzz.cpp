// Any bytes as a driver INF on a 98 root: the provider's resolution and
// check and the [SourceDisksNames] edit never crash; the copy lands in
// inf\other under a file name, and its edited value has the quoted folder
// as its fourth field.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/sysinfo.h"
#include "presetup.h"
#include "windows.h"

namespace {

const char kFolder[] = "C:\\VorelZY\\QD250210\\Win98Me";

void Write(const char* path, const void* data, size_t size) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(f);
}

// The fields of a value cut at commas outside quotes.
std::vector<std::string> Fields(const std::string& value) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<std::string> Names(const char* folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((std::string(folder) + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string n = d.cFileName;
    if (n != "." && n != "..") out.push_back(n);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    tl::Identity id;
    tl::ApplyVersionName("98", &id);
    tl::SetIdentityForTesting(&id);
    for (const char* d : {"C:\\WINDOWS", "C:\\WINDOWS\\inf", "C:\\WINDOWS\\inf\\other", "C:\\VorelZY",
                          "C:\\VorelZY\\QD250210", kFolder})
      CreateDirectoryA(d, nullptr);
    return true;
  }();
  (void)ready;
  const std::string inf = std::string(kFolder) + "\\zy.inf";
  Write(inf.c_str(), data, size);

  char provider[64] = {}, name[260] = {};
  GetPrivateProfileStringA("Version", "Provider", "", provider, sizeof provider, inf.c_str());
  presetup::ResolveInfString(provider, name, sizeof name, inf.c_str());
  presetup::IsProviderFileName(name);
  presetup::InstallInf(inf.c_str(), kFolder, 1, 1, nullptr, 0, nullptr, nullptr);

  char shortFolder[MAX_PATH] = {};
  GetShortPathNameA((std::string(kFolder) + "\\").c_str(), shortFolder, MAX_PATH);
  for (const std::string& copy : Names("C:\\WINDOWS\\inf\\other")) {
    const std::string path = "C:\\WINDOWS\\inf\\other\\" + copy;
    if (copy.size() < 6 || copy.compare(copy.size() - 6, 6, "zy.inf") != 0) abort();
    if (!presetup::IsProviderFileName(copy.substr(0, copy.size() - 6))) abort();
    std::vector<char> section(32768);
    DWORD n =
        GetPrivateProfileSectionA("SourceDisksNames", section.data(), static_cast<DWORD>(section.size()), path.c_str());
    for (size_t at = 0; at < n && section[at];) {
      std::string line(&section[at]);
      at += line.size() + 1;
      // Only the value this copy's edit wrote: "1=..." ending with the quoted folder.
      const std::string tail = std::string("\"") + shortFolder + "\"";
      if (line.rfind("1=", 0) != 0 || line.size() < tail.size() ||
          line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        continue;
      std::vector<std::string> fields = Fields(line.substr(2));
      if (fields.size() < 4 || fields[3] != tail) abort();
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
  }
  // Nothing lands beside inf\other.
  for (const std::string& n2 : Names("C:\\WINDOWS\\inf"))
    if (n2 != "other") abort();
  return 0;
}
