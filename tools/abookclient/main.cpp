// abookclient: the address book road's client. It loads abookapi by its full
// path in the root's system folder, as the fax send dialog does, and runs one
// command; each step prints one line with its result, and the exit code is 0
// when every step worked.
//   reset                       the profile "Profiles", its .wab file and the
//                               "WAB File Name" value removed
//   open [--profile NAME]       opens the profile (the setup dialog when it is
//                               missing) and closes it
//   add NAME FAX [COMPANY]      a contact through CreateContact
//   list --out FILE             the containers and their entries, without dialogs
//   pick --slots N --out FILE   the recipients chosen in the selection dialog
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abookapi.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/mapi.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace {

// Runs one address book command and reports it as a series of checked steps. main sends reset
// straight to the profile store and the registry; the other commands first need every entry point
// bound by Api::Load, then work on a book handle from OpenBook that they close again. Step prints
// each result and records failures in g_failed, which becomes the exit code. Texts from the book
// are in the system code page, so Utf8 converts them for output and Ansi converts command line
// texts on the way in.
const char kProductKey[] = "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\WAB";

// Set by Step and not cleared afterwards, so one failed step decides the exit code even when later
// steps work.
int g_failed = 0;

void Step(const std::string& what, bool ok, const std::string& detail = std::string()) {
  printf("%s: %s%s%s\n", what.c_str(), ok ? "ok" : "FAILED", detail.empty() ? "" : " ", detail.c_str());
  // Flushed at once so that a caller reading through a pipe sees finished steps while a dialog is
  // still open.
  fflush(stdout);
  if (!ok) g_failed = 1;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::string SystemPath(const char* name) {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  return std::string(dir) + "\\" + name;
}

// Texts of the code page shown as UTF-8.
std::string Utf8(const std::string& ansi) {
  // One code page byte gives at most one UTF-16 unit, so the source length is enough; the extra
  // element keeps &wide[0] usable for an empty text. Lengths are passed explicitly, so no
  // terminator is converted.
  std::u16string wide(ansi.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), reinterpret_cast<LPWSTR>(&wide[0]),
                              static_cast<int>(wide.size()));
  // A UTF-16 unit needs at most three UTF-8 bytes. The byte E9 of code page 1252, for example,
  // becomes one unit and then the two bytes C3 A9.
  std::string out(ansi.size() * 3 + 1, '\0');
  int m = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, &out[0],
                              static_cast<int>(out.size()), nullptr, nullptr);
  // Cuts the buffer to what was written. An empty text makes both conversions return 0 and ends up
  // as an empty string.
  out.resize(static_cast<size_t>(m > 0 ? m : 0));
  return out;
}

// The reverse of Utf8, used for the arguments of add. Characters the code page cannot hold are
// replaced without an error, so a name may come out changed.
std::string Ansi(const std::string& utf8) {
  std::u16string wide(utf8.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                              reinterpret_cast<LPWSTR>(&wide[0]), static_cast<int>(wide.size()));
  std::string out(utf8.size() * 2 + 1, '\0');
  int m = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, &out[0],
                              static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<size_t>(m > 0 ? m : 0));
  return out;
}

// The entry points of abookapi.dll. They may be called only after Load has returned true, and they
// point into the library, which therefore stays loaded until the process ends.
struct Api {
  HMODULE lib = nullptr;
  PFN_OpenAddressBook open = nullptr;
  PFN_CloseAddressBook close = nullptr;
  PFN_DisplayRecipSelect select = nullptr;
  PFN_CreateContact contact = nullptr;
  PFN_GetLastUABError lastError = nullptr;
  PFN_CreateSDInstance createSd = nullptr;
  PFN_DestroySDInstance destroySd = nullptr;
  PFN_GetABContainerList containers = nullptr;
  PFN_GetABRecipList recips = nullptr;

  bool Load() {
    lib = LoadLibraryA(SystemPath("abookapi.dll").c_str());
    if (!lib) return false;
    auto fn = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); };
    open = reinterpret_cast<PFN_OpenAddressBook>(fn("OpenAddressBook"));
    close = reinterpret_cast<PFN_CloseAddressBook>(fn("CloseAddressBook"));
    select = reinterpret_cast<PFN_DisplayRecipSelect>(fn("DisplayRecipSelect"));
    contact = reinterpret_cast<PFN_CreateContact>(fn("CreateContact"));
    lastError = reinterpret_cast<PFN_GetLastUABError>(fn("GetLastUABError"));
    createSd = reinterpret_cast<PFN_CreateSDInstance>(fn("CreateSDInstance"));
    destroySd = reinterpret_cast<PFN_DestroySDInstance>(fn("DestroySDInstance"));
    containers = reinterpret_cast<PFN_GetABContainerList>(fn("GetABContainerList"));
    recips = reinterpret_cast<PFN_GetABRecipList>(fn("GetABRecipList"));
    // All or nothing: one missing export makes the whole load fail, so the commands need not test
    // single pointers.
    return open && close && select && contact && lastError && createSd && destroySd && containers && recips;
  }
};

// Returns the word after the first match of name. The loop stops one short of the end, so an
// option given last without a value, as in "list --out", yields the default.
std::string Arg(const std::vector<std::string>& args, const char* name, const char* otherwise) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return otherwise;
}

UABHANDLE OpenBook(Api& api, const std::string& profile) {
  UABHANDLE h = api.open(nullptr, profile.c_str(), 0);
  // The error is asked for with a null handle because a failed open leaves no handle to ask with.
  Step("open " + profile, h != nullptr, "result=" + Hex(api.lastError(nullptr)));
  return h;
}

int Reset() {
  HMODULE store = LoadLibraryA("abookstore.dll");
  auto admin =
      store ? reinterpret_cast<LPUABADMINPROFILES>(reinterpret_cast<void*>(GetProcAddress(store, "UABAdminProfiles")))
            : nullptr;
  IProfAdmin* profiles = nullptr;
  // Without the library or its export the result stays E_FAIL, and the step below reports a
  // failure.
  HRESULT hr = admin ? admin(0, &profiles) : E_FAIL;
  if (hr >= 0 && profiles) {
    hr = profiles->DeleteProfile(const_cast<LPSTR>("Profiles"), 0);
    // The object's code lives in abookstore.dll, so it must be released before the library is
    // freed.
    profiles->Release();
  }
  if (store) FreeLibrary(store);
  // A root without the profile is already what reset makes.
  Step("delete profile Profiles", hr >= 0 || hr == MAPI_E_NOT_FOUND, "result=" + Hex(hr));

  HKEY key = nullptr;
  std::string file;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
    char buf[MAX_PATH] = {};
    // One byte is held back from the query because a registry string may be stored without its
    // terminator; the zeroed last byte then ends it.
    DWORD size = sizeof buf - 1, type = 0;
    if (RegQueryValueExA(key, "WAB File Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      file.assign(buf, strnlen(buf, sizeof buf));
    // Deleted whether or not the value could be read as a string; a usable path has already been
    // copied into file.
    RegDeleteValueA(key, "WAB File Name");
    RegCloseKey(key);
  }
  // Tried from left to right: no recorded path means nothing to do, and a failed delete still
  // counts as removed when the file's attributes cannot be read, as when it is already gone.
  bool removed =
      file.empty() || DeleteFileA(file.c_str()) || GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES;
  Step("remove address book file", removed, file.empty() ? "(none recorded)" : Utf8(file));
  return g_failed;
}

FILE* OpenOut(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  Step("write " + path, f != nullptr);
  return f;
}

// Loads the containers, lists them, then writes one tab-separated line per entry. Both list
// functions are called twice, first with a null buffer to learn the count and then with an array
// of that size.
int List(Api& api, const std::string& out) {
  UABHANDLE h = OpenBook(api, "Profiles");
  if (!h) return 1;
  bool ok = api.createSd(h);
  Step("load containers", ok, "result=" + Hex(api.lastError(h)));
  DWORD n = 0;
  std::vector<UabContainerItem> items;
  if (ok && api.containers(nullptr, &n)) {
    items.resize(n);
    UabContainerItem* p = items.data();
    ok = api.containers(&p, &n);
  }
  Step("list containers", ok, std::to_string(items.size()) + " containers");
  FILE* f = ok ? OpenOut(out) : nullptr;
  size_t entries = 0;
  for (const auto& c : items) {
    if (!f) break;
    DWORD count = 0;
    // A container whose entries cannot be read is passed over; the listing goes on with the next
    // one.
    if (!api.recips(c.Container, nullptr, &count)) continue;
    std::vector<UabRecipItem> recips(count);
    UabRecipItem* q = recips.data();
    if (!api.recips(c.Container, &q, &count)) continue;
    // The second call may change count, so the vector's size bounds the loop as well.
    for (DWORD i = 0; i < count && i < recips.size(); ++i) {
      const UabRecipItem& r = recips[i];
      if (r.Kind == 0) continue;
      // Any Kind other than 4 and 3 that reaches this point is written as a folder. Only Kind 4 is
      // counted, so three contacts, a list and a folder give five lines but "3 contacts".
      fprintf(f, "%s\t%s\t%s\t%s\t%s\n", Utf8(c.DisplayName).c_str(),
              r.Kind == 4   ? "contact"
              : r.Kind == 3 ? "list"
                            : "folder",
              Utf8(r.DisplayName).c_str(), Utf8(r.BusinessFax).c_str(), Utf8(r.HomeFax).c_str());
      if (r.Kind == 4) ++entries;
    }
  }
  if (f) fclose(f);
  Step("list entries", f != nullptr, std::to_string(entries) + " contacts");
  api.destroySd();
  api.close(h);
  return g_failed;
}

// Lets the selection fill at most slots records and writes those chosen, one line each.
int Pick(Api& api, size_t slots, const std::string& out) {
  UABHANDLE h = OpenBook(api, "Profiles");
  if (!h) return 1;
  std::vector<UabRecipient> records(slots);
  std::vector<void*> array(slots + 1);
  memset(records.data(), 0, records.size() * sizeof(UabRecipient));
  // The first element carries the number of slots itself, cast to a pointer, and the record
  // addresses follow. With 150 slots the array has 151 elements.
  array[0] = reinterpret_cast<void*>(slots);
  for (size_t i = 0; i < slots; ++i) array[i + 1] = &records[i];
  DWORD count = 0;
  BOOL ok = api.select(h, nullptr, &count, array.data());
  // A successful call with nobody chosen is reported as a failed step, yet the output file is
  // still created and stays empty.
  Step("select recipients", ok && count > 0, std::to_string(count) + " chosen");
  if (FILE* f = ok ? OpenOut(out) : nullptr) {
    for (DWORD i = 0; i < count && i < slots; ++i) {
      const UabRecipient& r = records[i];
      fprintf(f, "name=%s\tfax=%s\tcompany=%s\tdepartment=%s\temail=%s\ttelephone=%s\n", Utf8(r.DisplayName).c_str(),
              Utf8(r.FaxNumber).c_str(), Utf8(r.Company).c_str(), Utf8(r.Department).c_str(),
              Utf8(r.EmailAddress).c_str(), Utf8(r.Text1).c_str());
    }
    fclose(f);
  }
  api.close(h);
  return g_failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    fprintf(stderr,
            "usage: abookclient reset | open [--profile NAME] | add NAME FAX [COMPANY] | list --out FILE |"
            " pick --slots N --out FILE\n");
    return 2;
  }
  const std::string& cmd = args[0];
  // Handled before the load, so a reset works even when abookapi.dll is absent.
  if (cmd == "reset") return Reset();
  Api api;
  bool loaded = api.Load();
  Step("load abookapi", loaded);
  if (!loaded) return 1;
  if (cmd == "open") {
    UABHANDLE h = OpenBook(api, Arg(args, "--profile", "Profiles"));
    if (h) api.close(h);
  } else if (cmd == "add" && args.size() >= 3) {
    UABHANDLE h = OpenBook(api, "Profiles");
    if (!h) return 1;
    UabRecipient r{};
    std::string name = Ansi(args[1]), fax = Ansi(args[2]), company = args.size() > 3 ? Ansi(args[3]) : "";
    // lstrcpynA cuts at the field size and always terminates, so an overlong name is shortened
    // rather than refused.
    lstrcpynA(r.DisplayName, name.c_str(), sizeof r.DisplayName);
    lstrcpynA(r.FaxNumber, fax.c_str(), sizeof r.FaxNumber);
    lstrcpynA(r.Company, company.c_str(), sizeof r.Company);
    HRESULT hr = api.contact(h, nullptr, &r, 0);
    Step("add " + args[1], hr >= 0, "result=" + Hex(hr));
    api.close(h);
  } else if (cmd == "list") {
    return List(api, Arg(args, "--out", "abook-contacts.txt"));
  } else if (cmd == "pick") {
    long n = strtol(Arg(args, "--slots", "150").c_str(), nullptr, 10);
    // Text that is no number is read as 0 and refused here, before the value is converted to an
    // unsigned size.
    if (n < 1 || n > 10000) {
      Step("slots", false, "between 1 and 10000");
      return 1;
    }
    return Pick(api, static_cast<size_t>(n), Arg(args, "--out", "abook-recipient.txt"));
  } else {
    // An add without both name and fax also lands here, which is why the message says incomplete.
    Step("command " + cmd, false, "unknown or incomplete");
  }
  return g_failed;
}
