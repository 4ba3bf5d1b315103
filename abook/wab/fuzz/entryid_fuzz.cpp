// Identifiers and entry lists from the input through the provider to the
// stand-in: OpenEntry, CompareEntryIDs, Details, SetPAB, a container's
// CopyEntries and DeleteEntries and a list's CreateEntry. An identifier is
// built from the input, with the provider's prefix stamped on when the input
// says so, or is one of the file's own; nothing may be read past it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_alloc.h"
#include "windows.h"

using namespace abwabtest;

namespace {

FakeSection g_section;
FakeSupport g_support;
HMODULE g_lib = nullptr;
LPABPROVIDEROPEN g_open = nullptr;
std::vector<std::string> g_known;  // store identifiers of the file's entries

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // An identifier in a block of exactly its size, so that a read past it is
  // caught.
  std::vector<BYTE> Id() {
    uint8_t kind = Byte();
    if ((kind & 3) == 0 && !g_known.empty()) {
      const std::string& k = g_known[Byte() % g_known.size()];
      return std::vector<BYTE>(k.begin(), k.end());
    }
    size_t len = Byte() % 48;
    std::vector<BYTE> id;
    for (size_t i = 0; i < len; ++i) id.push_back(Byte());
    if ((kind & 3) == 1 && id.size() >= 20) memcpy(id.data() + 4, kUid, 16);
    return id;
  }
};

IAddrBook* OpenProvider() {
  IAddrBook* p = nullptr;
  if (FAILED(g_open(g_lib, &g_support, &g_section, 0, 0, StoreAlloc, StoreMore, StoreFree, &p))) return nullptr;
  return p;
}

void Setup() {
  if (!getenv("TESSALINE_ROOT")) setenv("TESSALINE_ROOT", "/tmp/abookwab_entryid_fuzz_root", 1);
  setenv("TESSALINE_UI_IDLE_MS", "1", 1);  // a dialog the input opens ends at once
  std::string root = getenv("TESSALINE_ROOT");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/c").c_str(), 0755);
  CreateDirectoryA("C:\\fuzz", nullptr);
  DeleteFileA("C:\\fuzz\\e.wab");
  // The stand-in stays loaded for the whole run (its coverage counters).
  LoadLibraryA("wab32.dll");
  g_lib = LoadLibraryA("abookwab.dll");
  if (!g_lib) abort();
  g_open = reinterpret_cast<LPABPROVIDEROPEN>(GetProcAddress(g_lib, "ABProviderOpen"));
  g_section.strings[PR_DISPLAY_NAME] = "Fuzz";
  g_section.strings[PR_WAB_FILE_PATH] = "C:\\fuzz\\e.wab";
  g_section.bins[PR_SERVICE_UID] = std::string(reinterpret_cast<const char*>(kUid), 16);
  IAddrBook* p = OpenProvider();
  if (!p) abort();
  // The file's entries: the personal address book, two contacts, a list.
  ULONG cb = 0, type = 0, n = 0;
  LPENTRYID pab = nullptr;
  p->GetPAB(&cb, &pab);
  g_known.emplace_back(reinterpret_cast<char*>(pab), cb);
  LPUNKNOWN unk = nullptr;
  p->OpenEntry(cb, pab, nullptr, MAPI_MODIFY, &type, &unk);
  StoreFree(pab);
  auto* folder = static_cast<IABContainer*>(unk);
  SizedSPropTagArray(2, tmpl) = {2, {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL}};
  LPSPropValue t = nullptr;
  folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tmpl), 0, &n, &t);
  for (int i = 0; i < 3; ++i) {
    const SBinary& b = t[i == 2 ? 1 : 0].Value.bin;
    LPMAPIPROP made = nullptr;
    if (FAILED(folder->CreateEntry(b.cb, reinterpret_cast<LPENTRYID>(b.lpb), 0, &made))) continue;
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME;
    name.Value.lpszA = const_cast<char*>(i == 2 ? "list" : "contact");
    made->SetProps(1, &name, nullptr);
    made->SaveChanges(KEEP_OPEN_READONLY);
    SizedSPropTagArray(1, idTag) = {1, {PR_ENTRYID}};
    LPSPropValue id = nullptr;
    if (SUCCEEDED(made->GetProps(reinterpret_cast<LPSPropTagArray>(&idTag), 0, &n, &id)) &&
        id[0].ulPropTag == PR_ENTRYID)
      g_known.emplace_back(reinterpret_cast<char*>(id[0].Value.bin.lpb), id[0].Value.bin.cb);
    StoreFree(id);
    made->Release();
  }
  StoreFree(t);
  folder->Release();
  p->Release();
}

void Free(LPUNKNOWN u) {
  if (u) u->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  IAddrBook* p = OpenProvider();
  if (!p) return 0;
  Reader r{data, size};
  for (int step = 0; step < 8 && r.n; ++step) {
    std::vector<BYTE> a = r.Id(), b = r.Id();
    auto* ida = reinterpret_cast<LPENTRYID>(a.empty() ? nullptr : a.data());
    auto* idb = reinterpret_cast<LPENTRYID>(b.empty() ? nullptr : b.data());
    ULONG ca = static_cast<ULONG>(a.size()), cbb = static_cast<ULONG>(b.size());
    ULONG type = 0, result = 0;
    LPUNKNOWN obj = nullptr;
    switch (r.Byte() % 6) {
      case 0:
        p->OpenEntry(ca, ida, nullptr, MAPI_MODIFY, &type, &obj);
        Free(obj);
        break;
      case 1:
        p->CompareEntryIDs(ca, ida, cbb, idb, 0, &result);
        break;
      case 2:
        p->Details(nullptr, nullptr, nullptr, ca, ida, nullptr, nullptr, nullptr, 0);
        break;
      case 3:
        p->SetPAB(ca, ida);
        break;
      case 4:
      case 5: {
        // A container or list opened by the first identifier, the second
        // one (and a third) its entry list.
        if (FAILED(p->OpenEntry(ca, ida, nullptr, MAPI_MODIFY, &type, &obj)) || !obj) break;
        if (type != MAPI_ABCONT && type != MAPI_DISTLIST) {
          obj->Release();  // a mail user has no entries
          break;
        }
        auto* c = static_cast<IABContainer*>(obj);
        std::vector<BYTE> third = r.Id();
        SBinary items[2] = {{cbb, b.empty() ? nullptr : b.data()},
                            {static_cast<ULONG>(third.size()), third.empty() ? nullptr : third.data()}};
        ENTRYLIST list{static_cast<ULONG>(r.Byte() % 3), items};
        uint8_t op = r.Byte() % 3;
        if (op == 0) {
          c->CopyEntries(&list, 0, nullptr, 0);
        } else if (op == 1) {
          c->DeleteEntries(&list, 0);
        } else if (type == MAPI_DISTLIST) {
          LPMAPIPROP made = nullptr;
          c->CreateEntry(cbb, idb, 0, &made);
          Free(made);
        }
        c->Release();
        break;
      }
    }
  }
  p->Release();
  return 0;
}
