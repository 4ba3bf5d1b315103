/*
 * Opens address books through WABOpen and wraps the MAPI calls that the tests repeat, so that a
 * test can work with std::string values and identifiers. An identifier travels as a string of raw
 * bytes: Pab, EntryId and NewContact produce one, and Open and OpenFolder take it back. Most
 * helpers record a failed call as a gtest expectation and carry on, while Book and Open hand the
 * HRESULT to the caller. Buffers that the provider returns are freed here, but objects from Open
 * and OpenFolder belong to the caller.
 */
#include "wab_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../src/internal.h"
#include "internal/paths.h"
#include "windows.h"

namespace wabtest {

// A failed open is not reported here; the caller checks hr before it uses ab.
Book::Book(const char* file, ULONG flags) {
  WAB_PARAM wp = {};
  wp.cbSize = sizeof wp;
  wp.szFileName = const_cast<char*>(file);
  wp.ulFlags = flags;
  hr = WABOpen(&ab, &wab, &wp, 0);
}

Book::~Book() {
  if (ab) ab->Release();
  if (wab) wab->Release();
}

std::string HostPath(const char* winPath) {
  std::string host;
  DWORD err = 0;
  EXPECT_TRUE(tl::MapPath(winPath, &host, &err)) << winPath;
  return host;
}

// A file that cannot be opened reads as an empty string, so HostExists is needed to tell it from
// an empty file.
std::string ReadHost(const std::string& host) {
  std::ifstream f(host, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteHost(const std::string& host, const std::string& bytes) {
  std::ofstream f(host, std::ios::binary | std::ios::trunc);
  f << bytes;
}

bool HostExists(const std::string& host) {
  struct stat sb;
  return stat(host.c_str(), &sb) == 0;
}

// The shell sees the statement inside double quotes, so text literals in it need single quotes.
// Error output is merged into the result, and the exit status is not looked at.
std::string Sqlite3(const std::string& host, const std::string& sql) {
  std::string cmd = "sqlite3 -readonly '" + host + "' \"" + sql + "\" 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Text(IMAPIProp* obj, ULONG tag) {
  SPropTagArray tags = {1, {tag}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  std::string out = "<missing>";
  // A property that could not be read comes back under the same id with type PT_ERROR, so the full
  // tag is compared, not just the id.
  if (SUCCEEDED(obj->GetProps(&tags, 0, &n, &v)) && n == 1 && v[0].ulPropTag == tag) {
    if (PROP_TYPE(tag) == PT_STRING8) out = v[0].Value.lpszA ? v[0].Value.lpszA : "<null>";
    if (PROP_TYPE(tag) == PT_BINARY) out.assign(reinterpret_cast<char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
  }
  EXPECT_EQ(S_OK, wab::FreeBuffer(v));
  return out;
}

// -1 can also be a real value; err tells the two apart. It is written only when exactly one value
// came back.
LONG Long(IMAPIProp* obj, ULONG tag, HRESULT* err) {
  SPropTagArray tags = {1, {tag}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  LONG out = -1;
  HRESULT hr = obj->GetProps(&tags, 0, &n, &v);
  if (SUCCEEDED(hr) && n == 1) {
    if (v[0].ulPropTag == tag) out = v[0].Value.l;
    if (err) *err = PROP_TYPE(v[0].ulPropTag) == PT_ERROR ? v[0].Value.err : S_OK;
  }
  wab::FreeBuffer(v);
  return out;
}

std::string EntryId(IMAPIProp* obj) { return Text(obj, PR_ENTRYID); }

std::string Pab(IAddrBook* ab) {
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  EXPECT_EQ(S_OK, ab->GetPAB(&cb, &id));
  std::string out(reinterpret_cast<char*>(id), cb);
  wab::FreeBuffer(id);
  return out;
}

// An empty identifier is passed as size 0 and null, which asks for the root container.
IUnknown* Open(IAddrBook* ab, const std::string& id, ULONG* type, HRESULT* hr) {
  IUnknown* obj = nullptr;
  *hr =
      ab->OpenEntry(static_cast<ULONG>(id.size()), id.empty() ? nullptr : (LPENTRYID)id.data(), nullptr, 0, type, &obj);
  return obj;
}

IABContainer* OpenFolder(IAddrBook* ab, const std::string& id) {
  ULONG type = 0;
  HRESULT hr;
  IUnknown* obj = Open(ab, id, &type, &hr);
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(MAPI_ABCONT, type);
  return reinterpret_cast<IABContainer*>(obj);
}

std::string NewContact(IABContainer* folder, const std::string& name, std::vector<SPropValue> extra) {
  SPropTagArray tag = {1, {PR_DEF_CREATE_MAILUSER}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  EXPECT_EQ(S_OK, folder->GetProps(&tag, 0, &n, &v));
  LPMAPIPROP user = nullptr;
  // The folder's default template identifier, read just above, tells CreateEntry what kind of
  // entry to make.
  EXPECT_EQ(S_OK, folder->CreateEntry(v[0].Value.bin.cb, (LPENTRYID)v[0].Value.bin.lpb, 0, &user));
  wab::FreeBuffer(v);
  if (!user) return std::string();
  SPropValue dn = {};
  dn.ulPropTag = PR_DISPLAY_NAME;
  dn.Value.lpszA = const_cast<char*>(name.c_str());
  extra.insert(extra.begin(), dn);
  EXPECT_EQ(S_OK, user->SetProps(static_cast<ULONG>(extra.size()), extra.data(), nullptr));
  // Keeping the object open for writing after the save lets EntryId read the identifier from the
  // same object.
  EXPECT_EQ(S_OK, user->SaveChanges(KEEP_OPEN_READWRITE));
  std::string id = EntryId(user);
  user->Release();
  return id;
}

void FreeRows(LPSRowSet rows) {
  if (!rows) return;
  // Each row's properties are a block of their own, and the pointers to them lie in the row set,
  // so the set goes last.
  for (ULONG i = 0; i < rows->cRows; ++i) wab::FreeBuffer(rows->aRow[i].lpProps);
  wab::FreeBuffer(rows);
}

std::vector<std::string> Names(IMAPITable* table) {
  std::vector<std::string> out;
  SPropTagArray cols = {1, {PR_DISPLAY_NAME}};
  EXPECT_EQ(S_OK, table->SetColumns(&cols, 0));
  // The table may have been read before, so the position is reset to get the rows from the first
  // one on.
  EXPECT_EQ(S_OK, table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  LPSRowSet rows = nullptr;
  EXPECT_EQ(S_OK, table->QueryRows(100000, 0, &rows));
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SPropValue& v = rows->aRow[i].lpProps[0];
    out.push_back(v.ulPropTag == PR_DISPLAY_NAME ? v.Value.lpszA : "<error>");
  }
  FreeRows(rows);
  return out;
}

}  // namespace wabtest
