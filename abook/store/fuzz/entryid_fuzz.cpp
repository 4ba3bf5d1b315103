// Identifiers, entry lists and address lists from the input through the
// address book of a profile with the test provider, and the root
// container's DeleteEntries.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "admin.h"
#include "fuzz_root.h"
#include "session.h"

namespace {

// Turns each fuzz input into a series of calls on an address book session. The profile behind it
// is made once per process, while every input opens its own session, runs up to 16 operations and
// ends with a deletion on the root container. All choices and identifiers are drawn in order from
// one Reader, so the same bytes give the same calls. Reader copies g_uid into identifiers, so the
// profile must be made before the first one is read.
const char kServices[] =
    "[Services]\nABPROV=Test\n[ABPROV]\nPR_SERVICE_DLL_NAME=tlmod_abprov.dll\n"
    "PR_SERVICE_ENTRY_NAME=ABServiceEntry\n";

// The profile, made once: its service's UID is then known to the input's
// identifiers by the byte that selects it.
MAPIUID g_uid;

bool MakeProfile() {
  fuzz::Prepare();
  fuzz::WriteFile(fuzz::SystemFolder() + "\\abooksv50.ini", reinterpret_cast<const uint8_t*>(kServices),
                  sizeof kServices - 1);
  uab::UabProfileAdmin* admin = uab::UabProfileAdmin::Create(0);
  admin->CreateProfile(const_cast<char*>("P"), 0, 0);
  // The entry is called from the store's folder, which a fuzz program does
  // not have: the service row is written directly.
  uab::UabTable* table = uab::UabTable::Create();
  // A fixed pattern keeps a saved input reproducible in another process.
  memset(g_uid.ab, 0x5A, 16);
  SPropValue v[3] = {};
  v[0].ulPropTag = PR_SERVICE_UID;
  v[0].Value.bin = {16, g_uid.ab};
  v[1].ulPropTag = PR_SERVICE_DLL_NAME;
  v[1].Value.lpszA = const_cast<char*>("tlmod_abprov.dll");
  v[2].ulPropTag = PR_SERVICE_ENTRY_NAME;
  v[2].Value.lpszA = const_cast<char*>("ABServiceEntry");
  table->AddRow(SRow{0, 3, v}, 0);
  bool ok = uab::WriteProfileServices(table, "P") >= 0;
  table->Release();
  admin->Release();
  return ok;
}

struct Reader {
  const uint8_t* p;
  size_t n;
  // Exhausted input reads as 0, so decoding never has to fail halfway through an operation.
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // Takes a length byte, a flag byte, then the content. Lengths are 0 to 39: a length byte of 45
  // gives 5. With an odd flag and at least 20 bytes, bytes 4 to 19 become the service's UID,
  // behind the four flag bytes of an ENTRYID; the input bytes they replace are still consumed.
  std::vector<BYTE> Id() {
    size_t len = Byte() % 40;
    std::vector<BYTE> id;
    bool ours = Byte() & 1;
    for (size_t i = 0; i < len; ++i) id.push_back(Byte());
    if (ours && id.size() >= 20) memcpy(id.data() + 4, g_uid.ab, 16);
    return id;
  }
};

LPENTRYID Eid(std::vector<BYTE>& id) { return id.empty() ? nullptr : reinterpret_cast<LPENTRYID>(id.data()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A failed setup is remembered too, and then every input returns at once.
  static bool made = MakeProfile();
  if (!made || size > 4096) return 0;
  IAddrBook* book = nullptr;
  LPUABSESSION session = nullptr;
  if (uab::OpenSession(0, "P", 0, 0, 0, 0, &book, &session) < 0) return 0;
  Reader r{data, size};
  // Remaining input is checked only between operations, so the last one may be completed with
  // zeros.
  for (int op = 0; op < 16 && r.n; ++op) {
    std::vector<BYTE> id = r.Id();
    ULONG cb = static_cast<ULONG>(id.size());
    switch (r.Byte() % 9) {
      case 0: {
        ULONG type = 0;
        IUnknown* object = nullptr;
        if (book->OpenEntry(cb, Eid(id), nullptr, 0, &type, &object) >= 0 && object) object->Release();
        break;
      }
      case 1: {
        ULONG_PTR connection = 0;
        if (book->Advise(cb, Eid(id), 0, nullptr, &connection) >= 0) book->Unadvise(connection);
        break;
      }
      case 2: {
        std::vector<BYTE> other = r.Id();
        book->NewEntry(0, 0, cb, Eid(id), static_cast<ULONG>(other.size()), Eid(other), nullptr, nullptr);
        break;
      }
      case 3: {
        ULONG_PTR ui = 0;
        book->Details(&ui, nullptr, nullptr, cb, Eid(id), nullptr, nullptr, nullptr, 0);
        break;
      }
      case 4:
        book->SetPAB(cb, Eid(id));
        break;
      case 5:
        book->SetDefaultDir(cb, Eid(id));
        break;
      case 6: {
        SPropValue v{};
        v.ulPropTag = (r.Byte() & 1) ? PR_ENTRYID : PR_DISPLAY_NAME;
        v.Value.bin = {cb, id.data()};
        // Value is a union: without this, the byte count stored through bin would be read as a
        // string pointer.
        if (v.ulPropTag == PR_DISPLAY_NAME) v.Value.lpszA = nullptr;
        SRowSet rows = {1, {{0, 1, &v}}};
        book->SetSearchPath(0, &rows);
        break;
      }
      case 7:
      case 8: {
        // An address list of up to 4 entries, each a value array of its own.
        ULONG n = 1 + r.Byte() % 4;
        void* p = nullptr;
        uab::AllocateBuffer(static_cast<ULONG>(CbNewADRLIST(n)), &p);
        auto* list = static_cast<LPADRLIST>(p);
        list->cEntries = n;
        for (ULONG i = 0; i < n; ++i) {
          // The first entry reuses the identifier read ahead of the selector.
          std::vector<BYTE> e = i ? r.Id() : id;
          void* v = nullptr;
          uab::AllocateBuffer(3 * sizeof(SPropValue), &v);
          void* bytes = nullptr;
          // Chained to the value array, so the bytes are freed along with it.
          uab::AllocateMore(static_cast<ULONG>(e.size()), v, &bytes);
          if (!e.empty()) memcpy(bytes, e.data(), e.size());
          auto* values = static_cast<LPSPropValue>(v);
          values[0].ulPropTag = PR_ENTRYID;
          values[0].Value.bin = {static_cast<ULONG>(e.size()), static_cast<LPBYTE>(bytes)};
          values[1].ulPropTag = PR_OBJECT_TYPE;
          values[1].Value.l = (r.Byte() & 1) ? MAPI_DISTLIST : MAPI_MAILUSER;
          values[2].ulPropTag = PR_RECIPIENT_TYPE;
          values[2].Value.l = MAPI_TO;
          // The count covers 1 to 3 of the filled values: a byte of 4 gives 2, leaving out the
          // recipient type.
          list->aEntries[i] = {0, static_cast<ULONG>(1 + r.Byte() % 3), values};
        }
        if (op % 2) {
          // The list goes by address, so the free below uses whatever pointer the call leaves
          // there.
          session->ExpandRecips(0, &list);
        } else {
          struct {
            ULONG c = 1;
            ULONG t = PR_EMAIL_ADDRESS;
          } tags;
          book->PrepareRecips(0, reinterpret_cast<LPSPropTagArray>(&tags), list);
        }
        uab::FreePadrlist(list);
        break;
      }
    }
  }
  // The root container's deletions, with the input's identifiers.
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (book->OpenEntry(0, nullptr, nullptr, 0, &type, &object) >= 0) {
    std::vector<std::vector<BYTE>> ids;
    std::vector<SBinary> bins;
    // Bytes are left here only when the loop stopped at 16 operations; otherwise all four
    // identifiers are empty.
    for (int i = 0; i < 4; ++i) ids.push_back(r.Id());
    // These entries borrow the buffers in ids, which must outlive the call.
    for (auto& b : ids) bins.push_back({static_cast<ULONG>(b.size()), b.empty() ? nullptr : b.data()});
    ENTRYLIST list{static_cast<ULONG>(bins.size()), bins.data()};
    static_cast<IABContainer*>(object)->DeleteEntries(&list, 0);
    object->Release();
  }
  book->Release();
  session->Release();
  return 0;
}
