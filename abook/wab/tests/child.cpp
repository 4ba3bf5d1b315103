// A second process for the provider's tests: logs on to a profile through
// the store (which loads the provider, which loads the stand-in) and prints
// the display names of every container's contents, one per line.
//   tlchild_abookwab PROFILE
#include <cstdio>
#include <string>

#include "win/mapi.h"
#include "windows.h"

// The exit code tells the tests how far the run got: 2 for a wrong argument count, 3 when the
// library does not load, 4 when an entry point is missing or the profile does not open, 5 when the
// root or its hierarchy cannot be read, and 0 once the hierarchy rows are in hand.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HMODULE store = LoadLibraryA("abookstore.dll");
  if (!store) return 3;
  auto open = reinterpret_cast<LPUABOPEN>(GetProcAddress(store, "UABOpen"));
  auto freeRows = reinterpret_cast<LPUABFREEPROWS>(GetProcAddress(store, "UABFreeProws"));
  IAddrBook* book = nullptr;
  IUabSession* session = nullptr;
  if (!open || !freeRows || FAILED(open(0, argv[1], 0, 0, 0, 0, &book, &session))) return 4;
  ULONG type = 0;
  LPUNKNOWN unk = nullptr;
  int rc = 5;
  if (SUCCEEDED(book->OpenEntry(0, nullptr, nullptr, 0, &type, &unk))) {
    auto* root = static_cast<IABContainer*>(unk);
    IMAPITable* hierarchy = nullptr;
    if (SUCCEEDED(root->GetHierarchyTable(CONVENIENT_DEPTH, &hierarchy))) {
      // The order of these columns fixes the indices used below: lpProps[0] is the identifier and
      // lpProps[1] is the depth.
      SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DEPTH}};
      hierarchy->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0);
      LPSRowSet rows = nullptr;
      if (SUCCEEDED(hierarchy->QueryRows(100, 0, &rows)) && rows) {
        rc = 0;
        for (ULONG i = 0; i < rows->cRows; ++i) {
          const SPropValue& id = rows->aRow[i].lpProps[0];
          // The tag is checked before bin is read, since a column without a value comes back under
          // another tag. Rows at depth 0 are skipped, so only containers below the top level are
          // printed.
          if (id.ulPropTag != PR_ENTRYID || rows->aRow[i].lpProps[1].Value.l == 0) continue;
          LPUNKNOWN c = nullptr;
          // A container that does not open is passed over and leaves the exit code at 0.
          if (FAILED(book->OpenEntry(id.Value.bin.cb, reinterpret_cast<LPENTRYID>(id.Value.bin.lpb), nullptr, 0, &type,
                                     &c)))
            continue;
          IMAPITable* contents = nullptr;
          if (SUCCEEDED(static_cast<IABContainer*>(c)->GetContentsTable(0, &contents))) {
            SizedSPropTagArray(1, name) = {1, {PR_DISPLAY_NAME}};
            contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&name), 0);
            LPSRowSet people = nullptr;
            if (SUCCEEDED(contents->QueryRows(1000, 0, &people)) && people) {
              for (ULONG k = 0; k < people->cRows; ++k)
                if (people->aRow[k].lpProps[0].ulPropTag == PR_DISPLAY_NAME)
                  printf("%s\n", people->aRow[k].lpProps[0].Value.lpszA);
              freeRows(people);
            }
            contents->Release();
          }
          c->Release();
        }
        freeRows(rows);
      }
      hierarchy->Release();
    }
    root->Release();
  }
  // The interfaces are released before FreeLibrary, because their code lives in modules that
  // unloading the store may take away.
  book->Release();
  session->Release();
  FreeLibrary(store);
  return rc;
}
