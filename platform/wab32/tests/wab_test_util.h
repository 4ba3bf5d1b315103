// Helpers of the stand-in's tests: opening a file of the root, reading
// values and rows, and the sqlite3 tool as an independent reader.
#pragma once

#include <string>
#include <vector>

#include "win/wab.h"

namespace wabtest {

// An open address book: both objects released on destruction.
struct Book {
  IAddrBook* ab = nullptr;
  IWABObject* wab = nullptr;
  HRESULT hr = E_FAIL;
  Book() = default;
  explicit Book(const char* file, ULONG flags = 0);
  ~Book();
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
};

std::string HostPath(const char* winPath);
std::string ReadHost(const std::string& host);
void WriteHost(const std::string& host, const std::string& bytes);
bool HostExists(const std::string& host);
// The output of the sqlite3 tool run on a host file with one statement.
std::string Sqlite3(const std::string& host, const std::string& sql);

// The values of an object for the tags (as a list of {tag, text} for strings,
// numbers printed as decimal).
std::string Text(IMAPIProp* obj, ULONG tag);
LONG Long(IMAPIProp* obj, ULONG tag, HRESULT* err = nullptr);
std::string EntryId(IMAPIProp* obj);
std::string Pab(IAddrBook* ab);
// A saved contact in a folder; its WAB identifier.
std::string NewContact(IABContainer* folder, const std::string& name, std::vector<SPropValue> extra = {});
IABContainer* OpenFolder(IAddrBook* ab, const std::string& id);
IUnknown* Open(IAddrBook* ab, const std::string& id, ULONG* type, HRESULT* hr);
// Display names of the rows of a table.
std::vector<std::string> Names(IMAPITable* table);
void FreeRows(LPSRowSet rows);

}  // namespace wabtest
