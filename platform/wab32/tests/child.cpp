// A second process for the stand-in's tests: it opens the named file and does
// one thing, printing what the test reads back.
//   tlchild_wab FILE open
//   tlchild_wab FILE contacts COUNT PROPS   COUNT contacts of PROPS extra values each (ids printed)
//   tlchild_wab FILE delete-all            every entry of the default folder in one DeleteEntries
//   tlchild_wab FILE copy-all LISTHEX      every contact of the default folder into a list
//   tlchild_wab FILE hold MS               the file's write lock held MS real milliseconds
//   tlchild_wab FILE names                 the default folder's display names
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/paths.h"
#include "win/wab.h"
#include "windows.h"

namespace {

// Two lowercase digits per byte let a binary identifier travel as one line of text. The unsigned
// loop variable keeps bytes from 0x80 up from being sign-extended, which would not fit the
// three-char buffer.
std::string Hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Takes digits in pairs and drops a lone last one: "0a1" gives the single byte 0x0a.
std::string Unhex(const char* s) {
  std::string out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
    char b[3] = {s[i], s[i + 1], 0};
    out += static_cast<char>(strtoul(b, nullptr, 16));
  }
  return out;
}

// The two vectors run in parallel: one index is one table row.
struct Rows {
  std::vector<std::string> ids, names;
};

// Copies identifiers and names out of the folder's contents table, in table order. A failed call
// gives empty vectors, which the caller cannot tell from an empty folder.
Rows Contents(IABContainer* f) {
  Rows r;
  LPMAPITABLE t = nullptr;
  if (FAILED(f->GetContentsTable(0, &t))) return r;
  // This order is what makes v[0] the identifier and v[1] the name below.
  SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  t->SetColumns((LPSPropTagArray)&cols, 0);
  LPSRowSet rows = nullptr;
  if (SUCCEEDED(t->QueryRows(1000000, 0, &rows))) {
    for (ULONG i = 0; i < rows->cRows; ++i) {
      LPSPropValue v = rows->aRow[i].lpProps;
      r.ids.emplace_back(reinterpret_cast<char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
      // A contact without a name has another tag in this column, and then Value holds no string.
      // The empty name keeps both vectors the same length.
      r.names.emplace_back(v[1].ulPropTag == PR_DISPLAY_NAME ? v[1].Value.lpszA : "");
    }
  }
  t->Release();
  return r;
}

}  // namespace

// The exit code tells the parent which step failed: 2 is a bad command line, 1 a failed WABOpen, 4
// to 6 belong to hold, and 7 to 10 come from work on the opened book.
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[2];
  // Handled before WABOpen, so that this process touches the file through its own SQLite
  // connection alone.
  if (cmd == "hold") {
    std::string host;
    DWORD err;
    if (!tl::MapPath(argv[1], &host, &err)) return 4;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new, empty database.
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 5;
    // IMMEDIATE takes the write lock now; a plain BEGIN would wait for the first write and hold
    // nothing during the sleep.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 6;
    printf("locked\n");
    // Output to a pipe is buffered in full, so without the flush the parent would read "locked"
    // only after the lock was gone.
    fflush(stdout);
    usleep(static_cast<useconds_t>(atoi(argc > 3 ? argv[3] : "1000")) * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  }
  WAB_PARAM wp = {};
  wp.cbSize = sizeof wp;
  wp.szFileName = argv[1];
  IAddrBook* ab = nullptr;
  IWABObject* wab = nullptr;
  HRESULT hr = WABOpen(&ab, &wab, &wp, 0);
  if (FAILED(hr)) {
    printf("WABOpen 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  if (cmd == "open") {
    ab->Release();
    wab->Release();
    return 0;
  }
  ULONG cb = 0;
  LPENTRYID pab = nullptr;
  ab->GetPAB(&cb, &pab);
  ULONG type = 0;
  IUnknown* obj = nullptr;
  if (FAILED(ab->OpenEntry(cb, pab, nullptr, 0, &type, &obj))) return 7;
  IABContainer* folder = reinterpret_cast<IABContainer*>(obj);
  int rc = 0;
  if (cmd == "contacts" && argc > 4) {
    int count = atoi(argv[3]), props = atoi(argv[4]);
    SPropTagArray tag = {1, {PR_DEF_CREATE_MAILUSER}};
    ULONG n = 0;
    LPSPropValue tpl = nullptr;
    folder->GetProps(&tag, 0, &n, &tpl);
    for (int i = 0; i < count; ++i) {
      LPMAPIPROP user = nullptr;
      if (FAILED(folder->CreateEntry(tpl[0].Value.bin.cb, (LPENTRYID)tpl[0].Value.bin.lpb, 0, &user))) return 8;
      std::vector<std::string> texts;
      std::vector<SPropValue> values(static_cast<size_t>(props) + 1);
      std::string name = "child " + std::to_string(i);
      values[0].ulPropTag = PR_DISPLAY_NAME;
      values[0].Value.lpszA = name.data();
      // The strings are all built before their addresses are taken: a push_back that grows the
      // vector moves them, and pointers to short strings would dangle.
      for (int k = 0; k < props; ++k) texts.push_back("value " + std::to_string(k) + " of " + name);
      for (int k = 0; k < props; ++k) {
        // Slot 0 is the display name, so value k goes to slot k + 1. With PROPS 2 the tags are
        // 0x6000 and 0x6001, in slots 1 and 2.
        values[static_cast<size_t>(k) + 1].ulPropTag = PROP_TAG(PT_STRING8, 0x6000 + k);
        values[static_cast<size_t>(k) + 1].Value.lpszA = texts[static_cast<size_t>(k)].data();
      }
      user->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
      // KEEP_OPEN_READWRITE leaves the object usable, as its identifier is read just after.
      hr = user->SaveChanges(KEEP_OPEN_READWRITE);
      if (FAILED(hr)) {
        printf("SaveChanges 0x%08X\n", static_cast<unsigned>(hr));
        return 9;
      }
      SPropTagArray idTag = {1, {PR_ENTRYID}};
      LPSPropValue id = nullptr;
      user->GetProps(&idTag, 0, &n, &id);
      printf("%s\n", Hex(std::string(reinterpret_cast<char*>(id[0].Value.bin.lpb), id[0].Value.bin.cb)).c_str());
      fflush(stdout);
      wab->FreeBuffer(id);
      user->Release();
    }
    wab->FreeBuffer(tpl);
  } else if (cmd == "delete-all" || (cmd == "copy-all" && argc > 3)) {
    Rows r = Contents(folder);
    // The target list is itself a row of the default folder, so copy-all leaves it out and does
    // not make it its own member.
    std::string self = cmd == "copy-all" ? Unhex(argv[3]) : std::string();
    // These items point into the strings of r, which must stay unchanged until the call below has
    // returned.
    std::vector<SBinary> items;
    for (std::string& id : r.ids)
      if (id != self) items.push_back({static_cast<ULONG>(id.size()), (LPBYTE)id.data()});
    ENTRYLIST list = {static_cast<ULONG>(items.size()), items.data()};
    if (cmd == "delete-all") {
      hr = folder->DeleteEntries(&list, 0);
    } else {
      std::string lid = Unhex(argv[3]);
      IUnknown* lo = nullptr;
      hr = ab->OpenEntry(static_cast<ULONG>(lid.size()), (LPENTRYID)lid.data(), nullptr, 0, &type, &lo);
      if (SUCCEEDED(hr)) {
        hr = reinterpret_cast<IDistList*>(lo)->CopyEntries(&list, 0, nullptr, 0);
        lo->Release();
      }
    }
    printf("0x%08X\n", static_cast<unsigned>(hr));
    rc = FAILED(hr) ? 10 : 0;
  } else if (cmd == "names") {
    for (const std::string& n : Contents(folder).names) printf("%s\n", n.c_str());
  } else {
    rc = 2;
  }
  folder->Release();
  wab->FreeBuffer(pab);
  ab->Release();
  wab->Release();
  return rc;
}
