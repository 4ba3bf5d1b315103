// The address book file against arbitrary stored bytes. The first input byte
// chooses: even, an entry's stored row (its kind from the second byte, the
// rest its stored values) written into a small file with SQLite directly;
// odd, the input's bytes laid over the pages of a small file of ours after
// its header. Either file is then read through WABOpen, OpenEntry, GetProps,
// GetPropList and a contents table's QueryRows. Damage must be an error
// (MAPI_E_CORRUPT_DATA or a PT_ERROR value), never a crash, and the file is
// never written.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/paths.h"
#include "win/wab.h"
#include "windows.h"

namespace {

const char kFile[] = "C:\\fuzz\\f.wab";
std::string g_host;
std::string g_template;  // a small file of ours: one folder, two contacts, a list

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& bytes) {
  unlink(path.c_str());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

bool Open(IAddrBook** ab, IWABObject** wab) {
  WAB_PARAM wp = {};
  wp.cbSize = sizeof wp;
  wp.szFileName = const_cast<char*>(kFile);
  return SUCCEEDED(WABOpen(ab, wab, &wp, 0));
}

void Setup() {
  if (!getenv("TESSALINE_ROOT")) setenv("TESSALINE_ROOT", "/tmp/wab32_file_fuzz_root", 1);
  std::string root = getenv("TESSALINE_ROOT");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/c").c_str(), 0755);
  mkdir((root + "/c/fuzz").c_str(), 0755);
  DWORD err = 0;
  if (!tl::MapPath(kFile, &g_host, &err)) abort();
  unlink(g_host.c_str());
  sqlite3* db = nullptr;
  IAddrBook* ab = nullptr;
  IWABObject* wab = nullptr;
  if (!Open(&ab, &wab)) abort();
  ab->Release();
  wab->Release();
  if (sqlite3_open(g_host.c_str(), &db) != SQLITE_OK) abort();
  sqlite3_exec(db,
               "INSERT INTO entries(kind, display_name, props) VALUES(6, 'a', x'1e0001300100000061'),"
               "(6, 'b', x''), (8, 'l', x'');"
               "INSERT INTO folder_entries VALUES(1, 2), (1, 3), (1, 4); INSERT INTO members VALUES(4, 2);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  g_template = Read(g_host);
}

void Free(IWABObject* wab, void* p) {
  if (p) wab->FreeBuffer(p);
}

void ReadEntry(IAddrBook* ab, IWABObject* wab, ULONG cb, LPENTRYID id) {
  ULONG type = 0;
  IUnknown* obj = nullptr;
  if (FAILED(ab->OpenEntry(cb, id, nullptr, 0, &type, &obj)) || !obj) return;
  IMAPIProp* p = reinterpret_cast<IMAPIProp*>(obj);
  ULONG n = 0;
  LPSPropValue v = nullptr;
  if (SUCCEEDED(p->GetProps(nullptr, 0, &n, &v))) {
    for (ULONG i = 0; i < n; ++i)
      if (PROP_TYPE(v[i].ulPropTag) == PT_STRING8 && v[i].Value.lpszA) (void)strlen(v[i].Value.lpszA);
  }
  Free(wab, v);
  LPSPropTagArray tags = nullptr;
  p->GetPropList(0, &tags);
  Free(wab, tags);
  obj->Release();
}

void ReadAll(IAddrBook* ab, IWABObject* wab) {
  ULONG type = 0;
  IUnknown* root = nullptr;
  if (FAILED(ab->OpenEntry(0, nullptr, nullptr, 0, &type, &root))) return;
  LPMAPITABLE t = nullptr;
  if (SUCCEEDED(reinterpret_cast<IABContainer*>(root)->GetContentsTable(0, &t))) {
    SizedSPropTagArray(4, cols) = {4, {PR_ENTRYID, PR_DISPLAY_NAME, PR_OBJECT_TYPE, PR_BUSINESS_FAX_NUMBER}};
    t->SetColumns((LPSPropTagArray)&cols, 0);
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(t->QueryRows(50, 0, &rows))) {
      for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue& id = rows->aRow[i].lpProps[0];
        if (id.ulPropTag == PR_ENTRYID) ReadEntry(ab, wab, id.Value.bin.cb, (LPENTRYID)id.Value.bin.lpb);
        Free(wab, rows->aRow[i].lpProps);
      }
      Free(wab, rows);
    }
    t->Release();
  }
  root->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 2 || size > 65536) return 0;
  std::string file = g_template;
  if ((data[0] & 1) == 0) {
    Write(g_host, file);
    sqlite3* db = nullptr;
    if (sqlite3_open(g_host.c_str(), &db) != SQLITE_OK) abort();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE entries SET kind=?, props=? WHERE id=2", -1, &st, nullptr);
    static const int kKinds[] = {6, 8, 4, 0, 5, 0x106};
    sqlite3_bind_int(st, 1, kKinds[data[1] % 6]);
    sqlite3_bind_blob(st, 2, data + 2, static_cast<int>(size - 2), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
    file = Read(g_host);
  } else {
    size_t at = 100 + (static_cast<size_t>(data[1]) * 64) % (file.size() - 100);
    for (size_t i = 2; i < size && at < file.size(); ++i) file[at++] = static_cast<char>(data[i]);
    Write(g_host, file);
  }
  IAddrBook* ab = nullptr;
  IWABObject* wab = nullptr;
  if (Open(&ab, &wab)) {
    ReadAll(ab, wab);
    ab->Release();
    wab->Release();
  }
  if (Read(g_host) != file) abort();  // reading never writes the file
  if (TlWabBlocksOutstanding() != 0) abort();
  return 0;
}
