// A provider of the client library's tests that serves address books of any
// shape from a root file, C:\abshape.txt, one object a line, fields
// separated by tabs:
//   ID  KIND  PARENTS  TAG=VALUE ...
// KIND is C (container), U (mail user) or L (distribution list); PARENTS the
// comma-separated containers or lists that hold it (0: the provider's top
// container, object 0, whose name a line "0 C -" may give). A TAG is 8 hex
// digits; PT_STRING8 values are texts, PT_LONG numbers, PT_BINARY hex bytes.
// A container answers PR_DEF_CREATE_MAILUSER unless it has "nocreate=1",
// and is modifiable unless it sets PR_CONTAINER_FLAGS. Generators:
//   *users CONTAINER COUNT FIRSTID      "Contact 000000"... with a business fax
//   *containers PARENT COUNT FIRSTID    sub-containers "Folder 0000"...
//   *nest PARENT DEPTH FIRSTID          a chain of containers, each in the last
//   !fail METHOD N HRESULT              the Nth call of METHOD fails
//   !details HRESULT                    what Details answers
// Every QueryRows is journalled in C:\abshape.log with the rows asked and
// given; contacts saved and entries deleted are appended to the data file,
// so they outlive the provider's load.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/file.h"
#include "win/kernel.h"
#include "win/mapi.h"

namespace {

// Serves one shared in-memory model, the Shape behind S(), through MAPI objects that keep object
// numbers instead of pointers. ABProviderOpen stores the allocators, loads the model and hands out
// a Provider; OpenObject turns entry ids into Entry objects, these make Tables, and Values turns a
// model object into properties. Load, Call and Values expect the caller to hold the model's mutex,
// which is not recursive, so they must not lock it themselves. Saving a new contact or deleting
// entries changes both the model and the data file.
constexpr char kData[] = "C:\\abshape.txt";
constexpr char kLog[] = "C:\\abshape.log";
// Object number in the entry id answered for PR_DEF_CREATE_MAILUSER. It stands for a template, not
// for an object that Load generates on its own.
constexpr ULONG kTemplateId = 0xFFFFFFF0u;

// The memory functions passed to ABProviderOpen. Results must come from them, because the client
// frees what it receives with the matching function; they are unset until the provider is opened.
LPALLOCATEBUFFER g_allocate = nullptr;
LPALLOCATEMORE g_more = nullptr;
LPFREEBUFFER g_free = nullptr;

// The key of props is the whole tag, type included, so a text stored under a PT_STRING8 tag is not
// found when the same property is asked for with another type.
struct Object {
  ULONG id = 0;
  char kind = 'C';
  std::vector<ULONG> parents;
  std::map<ULONG, std::string> props;  // tag -> text form
};

// mu guards the other fields. failures maps a method name to the call number that fails and its
// result, and calls holds the counts so far. Load resets everything but nextId, so a number given
// to a new contact is not given out again in the same process after a reload.
struct Shape {
  std::mutex mu;
  std::map<ULONG, Object> objects;
  std::map<std::string, std::pair<unsigned, HRESULT>> failures;
  std::map<std::string, unsigned> calls;
  HRESULT details = S_OK;
  ULONG nextId = 0x100000;
};
Shape& S() {
  static Shape s;
  return s;
}

// A file that cannot be opened reads as empty text, which leaves Load with the top container
// alone.
std::string ReadFileText(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
  CloseHandle(h);
  return text;
}

// Opens, writes and closes for each line, so a line is in the file before the next step runs. The
// file is created when absent, and the seek to the end keeps earlier lines.
void Append(const char* path, const std::string& line) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

// Empty fields are kept: "a,,b" gives "a", "" and "b". Even an empty text gives one field, so the
// first element exists in the result.
std::vector<std::string> Split(const std::string& s, char c) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t end = s.find(c, at);
    out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Base 0 lets the prefix decide: "12" is 12, "0x10" is 16 and "010" is 8. Text that is no number
// gives 0, the number of the top container.
ULONG Num(const std::string& s) { return static_cast<ULONG>(strtoul(s.c_str(), nullptr, 0)); }

// Rebuilds the model from the data file, line by line, so a later line acts on what the earlier
// ones made. That order is what lets appended contacts and deletions replay correctly. The caller
// holds the mutex.
void Load() {
  Shape& s = S();
  s.objects.clear();
  s.failures.clear();
  s.calls.clear();
  s.details = S_OK;
  s.objects[0] = Object{0, 'C', {}, {{PR_DISPLAY_NAME, "Shape Provider"}}};
  char name[64];
  for (const std::string& raw : Split(ReadFileText(kData), '\n')) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f = Split(line, '\t');
    if (f[0] == "*users" && f.size() >= 4) {
      // With container 5, count 3 and first id 100 this makes users 100, 101 and 102 in container
      // 5, named "Contact 000000" to "Contact 000002". An object that already has one of these
      // numbers is replaced.
      for (ULONG i = 0; i < Num(f[2]); ++i) {
        Object o{Num(f[3]) + i, 'U', {Num(f[1])}, {}};
        snprintf(name, sizeof name, "Contact %06lu", static_cast<unsigned long>(i));
        o.props[PR_DISPLAY_NAME] = name;
        snprintf(name, sizeof name, "(010) %06lu", static_cast<unsigned long>(i));
        o.props[PR_BUSINESS_FAX_NUMBER] = name;
        s.objects[o.id] = o;
      }
    } else if ((f[0] == "*containers" || f[0] == "*nest") && f.size() >= 4) {
      ULONG parent = Num(f[1]);
      for (ULONG i = 0; i < Num(f[2]); ++i) {
        Object o{Num(f[3]) + i, 'C', {parent}, {}};
        snprintf(name, sizeof name, "Folder %04lu", static_cast<unsigned long>(i));
        o.props[PR_DISPLAY_NAME] = name;
        s.objects[o.id] = o;
        // Makes the new container the parent of the next: parent 1, depth 3 and first id 50 put 50
        // in 1, 51 in 50 and 52 in 51.
        if (f[0] == "*nest") parent = o.id;
      }
    } else if (f[0] == "!fail" && f.size() >= 4) {
      // One failure is kept per method, so a later line for the same method replaces the earlier
      // one.
      s.failures[f[1]] = {Num(f[2]), static_cast<HRESULT>(Num(f[3]))};
    } else if (f[0] == "!details" && f.size() >= 2) {
      s.details = static_cast<HRESULT>(Num(f[1]));
    } else if (f[0].size() > 1 && f[0][0] == '-') {
      // A line such as "-1048576" is what DeleteEntries appends; it removes the object that
      // earlier lines made.
      s.objects.erase(Num(f[0].substr(1)));
    } else if (f.size() >= 3) {
      // Takes the existing object when the number is known, so a second line can add or change
      // properties without losing the others.
      Object& o = s.objects[Num(f[0])];
      o.id = Num(f[0]);
      o.kind = f[1].empty() ? 'C' : f[1][0];
      // "-" keeps the parents as they were; "5,7" puts the object in both containers, and an empty
      // field reads as parent 0.
      if (f[2] != "-") {
        o.parents.clear();
        for (const std::string& p : Split(f[2], ',')) o.parents.push_back(Num(p));
      }
      for (size_t k = 3; k < f.size(); ++k) {
        size_t eq = f[k].find('=');
        if (eq == std::string::npos) continue;
        std::string key = f[k].substr(0, eq);
        // "nocreate" is filed under key 1, and Values tests only that the key is present. Other
        // keys are read as hex without a prefix.
        ULONG tag = key == "nocreate" ? 1u : Num("0x" + key);
        // The split is at the first '=', so the value itself may contain more of them.
        o.props[tag] = f[k].substr(eq + 1);
      }
    }
  }
}

// Counts a call by method name over all objects since the last Load and gives the planned failure
// for exactly one of them: with N = 2 the first and third calls succeed. Callers ask before doing
// their work, so a planned failure leaves the model unchanged.
HRESULT Call(const std::string& name) {
  Shape& s = S();
  unsigned n = ++s.calls[name];
  auto it = s.failures.find(name);
  return it != s.failures.end() && it->second.first == n ? it->second.second : S_OK;
}

ULONG TypeOf(const Object& o) { return o.kind == 'U' ? MAPI_MAILUSER : o.kind == 'L' ? MAPI_DISTLIST : MAPI_ABCONT; }

class Provider;

// Values of tags for an object, in one block of the store's memory.
HRESULT Values(const MAPIUID& uid, const Object& o, const SPropTagArray* tags, ULONG* count, LPSPropValue* out,
               bool* miss) {
  static const ULONG kAll[] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};
  ULONG n = tags ? tags->cValues : 5;
  const ULONG* list = tags ? tags->aulPropTag : kAll;
  void* p = nullptr;
  // One block holds n values and, behind them, two entry ids of 24 bytes. An entry id is 4 zero
  // bytes, the provider's 16-byte uid and the object number at offset 20; OpenObject,
  // DeleteEntries and PrepareRecips rely on this layout.
  if (g_allocate(static_cast<ULONG>(n * sizeof(SPropValue) + 48), &p) < 0) return E_OUTOFMEMORY;
  auto* v = static_cast<LPSPropValue>(p);
  BYTE* id = reinterpret_cast<BYTE*>(v + n);
  memset(id, 0, 48);
  memcpy(id + 4, uid.ab, 16);
  memcpy(id + 20, &o.id, 4);
  BYTE* templ = id + 24;
  memcpy(templ + 4, uid.ab, 16);
  memcpy(templ + 20, &kTemplateId, 4);
  for (ULONG i = 0; i < n; ++i) {
    ULONG tag = list[i];
    v[i].ulPropTag = tag;
    auto found = o.props.find(tag);
    bool container = o.kind == 'C';
    // The entry id and object type are computed, so they win over values the data file gives for
    // the same tags.
    if (tag == PR_ENTRYID) {
      v[i].Value.bin = {24, id};
    } else if (tag == PR_OBJECT_TYPE) {
      v[i].Value.l = static_cast<LONG>(TypeOf(o));
    } else if (tag == PR_CONTAINER_FLAGS && container && found == o.props.end()) {
      // Only the default: flags set in the data file skip this branch and are read as a number
      // below.
      v[i].Value.l = AB_RECIPIENTS | AB_MODIFIABLE | AB_SUBCONTAINERS;
    } else if (tag == PR_DEPTH && container) {
      v[i].Value.l = 0;
    } else if (tag == PR_DEF_CREATE_MAILUSER && container && !o.props.count(1)) {
      v[i].Value.bin = {24, templ};
    } else if (found != o.props.end() && PROP_TYPE(tag) == PT_STRING8) {
      void* text = nullptr;
      // The text is chained to v, so the client releases it together with the value array by a
      // single free.
      if (g_more(static_cast<ULONG>(found->second.size() + 1), v, &text) < 0) return E_OUTOFMEMORY;
      memcpy(text, found->second.c_str(), found->second.size() + 1);
      v[i].Value.lpszA = static_cast<char*>(text);
    } else if (found != o.props.end() && PROP_TYPE(tag) == PT_LONG) {
      v[i].Value.l = static_cast<LONG>(Num(found->second));
    } else {
      // A missing property keeps its place in the array, with its type changed to PT_ERROR, so the
      // values still line up with the requested tags.
      v[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
      v[i].Value.err = MAPI_E_NOT_FOUND;
      if (miss) *miss = true;
    }
  }
  *count = n;
  *out = v;
  return S_OK;
}

// A fixed list of object numbers taken when the table was made. The objects are looked up only
// when rows are read, so changed properties show up while new objects do not.
class Table final : public IMAPITable {
 public:
  Table(const MAPIUID& uid, std::vector<ULONG> rows) : uid_(uid), rows_(std::move(rows)) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (riid != IID_IUnknown && riid != IID_IMAPITable) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHOD_(ULONG, Release)() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
      if (columns_) g_free(columns_);
      delete this;
    }
    // Uses the local count, since the object may already be deleted here.
    return static_cast<ULONG>(n);
  }
  STDMETHOD(GetLastError)(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Advise)(ULONG, LPMAPIADVISESINK, ULONG_PTR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Unadvise)(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetStatus)(ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  // Copies the caller's array, which may be freed afterwards: 3 tags take 4 + 4 * 3 = 16 bytes.
  // Until columns are set, Values falls back on its own short list.
  STDMETHOD(SetColumns)(LPSPropTagArray tags, ULONG) override {
    if (!tags) return E_INVALIDARG;
    if (columns_) g_free(columns_);
    columns_ = nullptr;
    void* p = nullptr;
    if (g_allocate(4 + 4 * tags->cValues, &p) < 0) return E_OUTOFMEMORY;
    memcpy(p, tags, 4 + 4 * tags->cValues);
    columns_ = static_cast<LPSPropTagArray>(p);
    return S_OK;
  }
  STDMETHOD(QueryColumns)(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetRowCount)(ULONG, ULONG* count) override {
    *count = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  // Only a return to the beginning moves the cursor; the row offset is not used.
  STDMETHOD(SeekRow)(BOOKMARK origin, LONG, LONG* sought) override {
    if (origin == BOOKMARK_BEGINNING) cursor_ = 0;
    if (sought) *sought = 0;
    return S_OK;
  }
  STDMETHOD(SeekRowApprox)(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(QueryPosition)(ULONG*, ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(FindRow)(LPSRestriction, BOOKMARK, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Restrict)(LPSRestriction, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CreateBookmark)(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(FreeBookmark)(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SortTable)(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(QuerySortOrder)(LPSSortOrderSet*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(QueryRows)(LONG count, ULONG, LPSRowSet* out) override {
    *out = nullptr;
    std::lock_guard<std::mutex> g(S().mu);
    HRESULT hr = Call("QueryRows");
    if (hr < 0) return hr;
    // The cursor never passes the end, so the subtraction cannot wrap. With 2500 rows, requests
    // for 1000 give 1000, 1000, 500 and then 0.
    size_t n = count <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(count), rows_.size() - cursor_);
    Append(kLog, "QueryRows " + std::to_string(count) + " " + std::to_string(n));
    void* p = nullptr;
    // Room for at least one row, so an empty answer is still a valid set that the client can free.
    if (g_allocate(static_cast<ULONG>(CbNewSRowSet(n ? n : 1)), &p) < 0) return E_OUTOFMEMORY;
    auto* set = static_cast<LPSRowSet>(p);
    set->cRows = 0;
    for (size_t i = 0; i < n; ++i) {
      SRow& r = set->aRow[set->cRows];
      r.ulAdrEntryPad = 0;
      auto it = S().objects.find(rows_[cursor_]);
      ++cursor_;
      // The object was deleted after the table was made. The cursor has moved past it, but the row
      // takes no slot in the set.
      if (it == S().objects.end()) continue;
      if (Values(uid_, it->second, columns_, &r.cValues, &r.lpProps, nullptr) < 0) break;
      // Counted only once the row is filled, so the client never reads or frees an unfilled one.
      ++set->cRows;
    }
    *out = set;
    return S_OK;
  }
  STDMETHOD(Abort)() override { return S_OK; }
  STDMETHOD(ExpandRow)(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CollapseRow)(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(WaitForCompletion)(ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetCollapseState)(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetCollapseState)(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

 private:
  volatile LONG refs_ = 1;
  MAPIUID uid_;
  std::vector<ULONG> rows_;
  size_t cursor_ = 0;
  LPSPropTagArray columns_ = nullptr;
};

// Declared ahead because Entry::OpenEntry calls it and it creates Entry objects itself.
HRESULT OpenObject(const MAPIUID& uid, ULONG cb, LPENTRYID id, ULONG* type, LPUNKNOWN* out);

// A container, list or mail user; a new contact before it is saved.
class Entry final : public IABContainer {
 public:
  // Holds a number, not a pointer, so the object may be deleted from the model while this entry is
  // open. The reference count starts at 1, which belongs to the caller.
  Entry(const MAPIUID& uid, ULONG id, bool fresh = false) : uid_(uid), id_(id), fresh_(fresh) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IMailUser && riid != IID_IMAPIContainer &&
        riid != IID_IABContainer && riid != IID_IDistList)
      return E_NOINTERFACE;
    // One pointer serves all these interfaces, because their methods stand in the same order as
    // the matching ones of IABContainer.
    AddRef();
    *out = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHOD_(ULONG, Release)() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHOD(GetLastError)(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SaveChanges)(ULONG) override {
    std::lock_guard<std::mutex> g(S().mu);
    HRESULT hr = Call("SaveChanges");
    if (hr < 0) return hr;
    // Only a new contact is written, and only once; a later save succeeds without effect.
    if (!fresh_) return S_OK;
    Object o{id_, 'U', {container_}, pending_};
    S().objects[id_] = o;
    std::string line = std::to_string(id_) + "\tU\t" + std::to_string(container_);
    char tag[16];
    // Builds a line that Load can read back, for example "1048576", "U", "5" and "3001001E=Name"
    // separated by tabs. The first id from nextId is 0x100000, which is 1048576 in decimal.
    for (const auto& [t, v] : pending_) {
      snprintf(tag, sizeof tag, "%08X", t);
      line += std::string("\t") + tag + "=" + v;
    }
    Append(kData, line);
    fresh_ = false;
    return S_OK;
  }
  STDMETHOD(GetProps)(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    std::lock_guard<std::mutex> g(S().mu);
    HRESULT hr = Call("GetProps");
    if (hr < 0) return hr;
    auto it = S().objects.find(id_);
    // Stands in while the number is not in the model, as for a new contact before its save, so its
    // pending texts can be read back.
    Object none{id_, 'U', {}, pending_};
    bool miss = false;
    hr = Values(uid_, it == S().objects.end() ? none : it->second, tags, count, values, &miss);
    // MAPI_W_ERRORS_RETURNED is a success code: the array is valid, and the client must check the
    // values for PT_ERROR.
    return hr < 0 ? hr : (miss ? MAPI_W_ERRORS_RETURNED : S_OK);
  }
  STDMETHOD(GetPropList)(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(OpenProperty)(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetProps)(ULONG n, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    // Texts are copied, a null one as empty. They stay in pending_ and reach the model only when
    // SaveChanges runs on a new contact, so no lock is needed here.
    for (ULONG i = 0; i < n; ++i)
      if (PROP_TYPE(values[i].ulPropTag) == PT_STRING8)
        pending_[values[i].ulPropTag] = values[i].Value.lpszA ? values[i].Value.lpszA : "";
    return S_OK;
  }
  STDMETHOD(DeleteProps)(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CopyTo)
  (ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHOD(CopyProps)
  (LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHOD(GetNamesFromIDs)(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHOD(GetIDsFromNames)(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetContentsTable)(ULONG, LPMAPITABLE* out) override { return MakeTable(false, out); }
  STDMETHOD(GetHierarchyTable)(ULONG, LPMAPITABLE* out) override { return MakeTable(true, out); }
  STDMETHOD(OpenEntry)(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override {
    return OpenObject(uid_, cb, id, type, out);
  }
  STDMETHOD(SetSearchCriteria)(LPSRestriction, LPENTRYLIST, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetSearchCriteria)(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CreateEntry)(ULONG, LPENTRYID, ULONG, LPMAPIPROP* out) override {
    std::lock_guard<std::mutex> g(S().mu);
    HRESULT hr = Call("CreateEntry");
    if (hr < 0) return hr;
    // The number is used up even if the contact is never saved. Nothing enters the model yet, so
    // tables do not list it before SaveChanges.
    auto* e = new Entry(uid_, S().nextId++, true);
    e->container_ = id_;
    *out = e;
    return S_OK;
  }
  STDMETHOD(CopyEntries)(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(DeleteEntries)(LPENTRYLIST list, ULONG) override {
    std::lock_guard<std::mutex> g(S().mu);
    HRESULT hr = Call("DeleteEntries");
    if (hr < 0) return hr;
    // A null list deletes nothing and succeeds. Ids of another size than 24 bytes are passed over,
    // since the object number could not be read from them.
    for (ULONG i = 0; list && i < list->cValues; ++i) {
      if (list->lpbin[i].cb != 24) continue;
      ULONG id = 0;
      memcpy(&id, list->lpbin[i].lpb + 20, 4);
      S().objects.erase(id);
      // Written so that the next Load removes the object again after the line that made it.
      Append(kData, "-" + std::to_string(id));
    }
    return S_OK;
  }
  STDMETHOD(ResolveNames)(LPSPropTagArray, ULONG, LPADRLIST, LPFlagList) override { return MAPI_E_NO_SUPPORT; }

  ULONG container_ = 0;

 private:
  // Builds both kinds of table from the direct children of this object: containers for the
  // hierarchy, users and lists for the contents.
  HRESULT MakeTable(bool hierarchy, LPMAPITABLE* out) {
    *out = nullptr;
    std::lock_guard<std::mutex> g(S().mu);
    HRESULT hr = Call(hierarchy ? "GetHierarchyTable" : "GetContentsTable");
    // Logged before the failure test, so a planned failure appears too, with its result as a
    // decimal number.
    Append(kLog, std::string(hierarchy ? "GetHierarchyTable " : "GetContentsTable ") + std::to_string(id_) + " " +
                     std::to_string(hr));
    if (hr < 0) return hr;
    std::vector<ULONG> rows;
    // The map gives the rows in ascending order of their numbers. An object with several parents
    // is found from each of them, and object 0 is left out even if it names a parent.
    for (const auto& [id, o] : S().objects)
      if ((o.kind == 'C') == hierarchy && std::find(o.parents.begin(), o.parents.end(), id_) != o.parents.end() &&
          id != 0)
        rows.push_back(id);
    *out = new Table(uid_, std::move(rows));
    return S_OK;
  }

  volatile LONG refs_ = 1;
  MAPIUID uid_;
  ULONG id_;
  bool fresh_;
  std::map<ULONG, std::string> pending_;
};

// Shared by Provider and Entry. The id alone decides what is opened, so an Entry can open objects
// that it does not contain.
HRESULT OpenObject(const MAPIUID& uid, ULONG cb, LPENTRYID id, ULONG* type, LPUNKNOWN* out) {
  *out = nullptr;
  std::lock_guard<std::mutex> g(S().mu);
  HRESULT hr = Call("OpenEntry");
  if (hr < 0) return hr;
  // id->ab starts behind the 4 flag bytes, so this compares bytes 4 to 19, where Values puts the
  // uid.
  if (!id || cb != 24 || memcmp(id->ab, uid.ab, 16) != 0) return MAPI_E_UNKNOWN_ENTRYID;
  ULONG o = 0;
  memcpy(&o, reinterpret_cast<BYTE*>(id) + 20, 4);
  auto it = S().objects.find(o);
  if (it == S().objects.end()) return MAPI_E_NOT_FOUND;
  *type = TypeOf(it->second);
  *out = static_cast<IABContainer*>(new Entry(uid, o));
  return S_OK;
}

class Provider final : public IAddrBook {
 public:
  explicit Provider(const MAPIUID& uid) : uid_(uid) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (riid != IID_IUnknown && riid != IID_IAddrBook) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHOD_(ULONG, Release)() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHOD(GetLastError)(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SaveChanges)(ULONG) override { return MAPI_E_NO_SUPPORT; }
  // Answers for object 0, so the PR_ENTRYID given here is the one that opens the top container.
  STDMETHOD(GetProps)(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    std::lock_guard<std::mutex> g(S().mu);
    return Values(uid_, S().objects[0], tags, count, values, nullptr);
  }
  STDMETHOD(GetPropList)(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(OpenProperty)(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetProps)(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(DeleteProps)(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(CopyTo)
  (ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHOD(CopyProps)
  (LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG, LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHOD(GetNamesFromIDs)(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  STDMETHOD(GetIDsFromNames)(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(OpenEntry)(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override {
    return OpenObject(uid_, cb, id, type, out);
  }
  STDMETHOD(CompareEntryIDs)(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  // The sink is not kept, so no notification is ever sent; the fixed connection number is enough
  // because Unadvise accepts any.
  STDMETHOD(Advise)(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR* connection) override {
    *connection = 1;
    return S_OK;
  }
  STDMETHOD(Unadvise)(ULONG_PTR) override { return S_OK; }
  STDMETHOD(CreateOneOff)(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(NewEntry)
  (ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*, LPENTRYID*) override {
    std::lock_guard<std::mutex> g(S().mu);
    Append(kLog, "NewEntry");
    // Ends as if the user had closed the dialog, so a test needs no window and no contact is made.
    return MAPI_E_USER_CANCEL;
  }
  STDMETHOD(ResolveName)(ULONG_PTR, ULONG, LPSTR, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Address)(ULONG_PTR*, LPADRPARM, LPADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(Details)(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPSTR, ULONG) override {
    std::lock_guard<std::mutex> g(S().mu);
    Append(kLog, "Details");
    // The result comes from the "!details" line, or is S_OK without one.
    return S().details;
  }
  STDMETHOD(RecipOptions)(ULONG_PTR, ULONG, LPADRENTRY) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(QueryDefaultRecipOpt)(LPSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetPAB)(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetPAB)(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetDefaultDir)(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetDefaultDir)(ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(GetSearchPath)(ULONG, LPSRowSet*) override { return MAPI_E_NO_SUPPORT; }
  STDMETHOD(SetSearchPath)(ULONG, LPSRowSet) override { return MAPI_E_NO_SUPPORT; }
  // Each entry's values replaced by the requested columns of its object.
  STDMETHOD(PrepareRecips)(ULONG, LPSPropTagArray tags, LPADRLIST list) override {
    std::lock_guard<std::mutex> g(S().mu);
    for (ULONG i = 0; list && i < list->cEntries; ++i) {
      ADRENTRY& e = list->aEntries[i];
      ULONG id = 0;
      for (ULONG k = 0; k < e.cValues; ++k)
        if (e.rgPropVals[k].ulPropTag == PR_ENTRYID && e.rgPropVals[k].Value.bin.cb == 24)
          memcpy(&id, e.rgPropVals[k].Value.bin.lpb + 20, 4);
      auto it = S().objects.find(id);
      // An entry whose object is not in the model keeps the values it came with.
      if (it == S().objects.end()) continue;
      ULONG n = 0;
      LPSPropValue v = nullptr;
      // The new array is made before the old one is freed, so on failure this entry still has its
      // old values. Entries handled earlier stay replaced.
      if (Values(uid_, it->second, tags, &n, &v, nullptr) < 0) return E_OUTOFMEMORY;
      g_free(e.rgPropVals);
      e.rgPropVals = v;
      e.cValues = n;
    }
    return S_OK;
  }

 private:
  volatile LONG refs_ = 1;
  MAPIUID uid_;
};

}  // namespace

extern "C" {

// Leaves a trace of each call in the log and always succeeds; the section is not touched.
DLLEXPORT HRESULT STDAPICALLTYPE ShapeServiceEntry(HINSTANCE, ULONG_PTR, ULONG, ULONG context, ULONG count,
                                                   LPSPropValue values, LPMAPIPROP section, LPMAPISUP) {
  std::string detail = "ServiceEntry context=" + std::to_string(context);
  // The value is read as a text only when its tag is 0 or says PT_STRING8, since the union would
  // otherwise hold something other than a pointer.
  if (count && values && (values[0].ulPropTag == 0 || PROP_TYPE(values[0].ulPropTag) == PT_STRING8) &&
      values[0].Value.lpszA)
    detail += std::string(" value=") + values[0].Value.lpszA;
  Append(kLog, detail);
  (void)section;
  return S_OK;
}

DLLEXPORT HRESULT STDAPICALLTYPE ABProviderOpen(HINSTANCE, LPMAPISUP support, LPMAPIPROP section, ULONG_PTR, ULONG,
                                                LPALLOCATEBUFFER allocate, LPALLOCATEMORE more, LPFREEBUFFER release,
                                                LPADRBOOK* out) {
  *out = nullptr;
  // Stored before anything can call Values, which allocates through these pointers.
  g_allocate = allocate;
  g_more = more;
  g_free = release;
  {
    // Opening reads the data file anew and restarts the call counts, so the N of a "!fail" line
    // counts from here. The lock ends with this block, before the calls into section and support.
    std::lock_guard<std::mutex> g(S().mu);
    Load();
  }
  // Laid out like an SPropTagArray with one tag: the count, then the tag.
  struct {
    ULONG c = 1;
    ULONG t = PR_SERVICE_UID;
  } tag;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = section->GetProps(reinterpret_cast<LPSPropTagArray>(&tag), 0, &count, &values);
  // GetProps can succeed and still mark the value as an error, so the tag is compared too, and the
  // size must be that of a MAPIUID.
  if (hr < 0 || !values || values[0].ulPropTag != PR_SERVICE_UID || values[0].Value.bin.cb != 16) {
    if (values) release(values);
    return E_FAIL;
  }
  MAPIUID uid;
  // Copied before the release, because lpb points into the memory of values.
  memcpy(uid.ab, values[0].Value.bin.lpb, 16);
  release(values);
  // Registers the uid that Values writes into entry ids, by which MAPI finds the provider an id
  // belongs to. On failure no Provider is made and the result stays null.
  hr = support->SetProviderUID(&uid, 0);
  if (hr < 0) return hr;
  *out = new Provider(uid);
  return S_OK;
}
}
