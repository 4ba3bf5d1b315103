// Copying lists and containers through the support object a provider is
// given: members made once from the destination's templates and linked
// again when met twice, nested lists, a list that contains itself, the
// templates table, the kinds that refuse a contents copy, and the first
// error ending the copy. The test provider journals what it is asked.
#include <cstring>
#include <string>
#include <vector>

#include "store_module.h"

namespace {

struct Tags {
  ULONG c;
  ULONG t[3];
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

}  // namespace

class Copy : public StoreModuleTest {
 protected:
  void SetUp() override {
    StoreModuleTest::SetUp();
    ASSERT_NE(open_, nullptr);
    WriteWindowsFile(SystemFile("abooksv50.ini"), std::string("[Services]\nABPROV=Test\n") + kProviderSections);
    IProfAdmin* admin = Admin();
    ASSERT_EQ(admin->CreateProfile(const_cast<char*>("P"), 0, 0), S_OK);
    IMsgServiceAdmin* sa = nullptr;
    ASSERT_EQ(admin->AdminServices(const_cast<char*>("P"), 0, &sa), S_OK);
    ASSERT_EQ(sa->CreateMsgService(const_cast<char*>("ABPROV"), const_cast<char*>("x"), nullptr, 0, 0, 0), S_OK);
    IMAPITable* t = nullptr;
    ASSERT_EQ(sa->GetMsgServiceTable(0, &t), S_OK);
    LPSRowSet rows = nullptr;
    auto got = Rows(t, &rows);
    ASSERT_EQ(got.size(), 1u);
    memcpy(uid_.ab, got[0][8].Value.bin.lpb, 16);
    freeRows_(rows);
    t->Release();
    sa->Release();
    admin->Release();
    ASSERT_EQ(open_(0, const_cast<char*>("P"), 0, 0, 0, 0, &book_, &session_), S_OK);
    HMODULE provider = GetModuleHandleA("tlmod_abprov.dll");
    ASSERT_NE(provider, nullptr);
    auto get = reinterpret_cast<LPMAPISUP(STDAPICALLTYPE*)()>(GetProcAddress(provider, "AbprovSupport"));
    ASSERT_NE(get, nullptr);
    support_ = get();
    ASSERT_NE(support_, nullptr);
  }
  void TearDown() override {
    for (IUnknown* o : opened_) o->Release();
    if (support_) support_->Release();
    if (book_) book_->Release();
    if (session_) session_->Release();
    StoreModuleTest::TearDown();
  }
  // The provider's object o, opened through the address book.
  IUnknown* Object(BYTE o) {
    std::vector<BYTE> id(21, 0);
    memcpy(id.data() + 4, uid_.ab, 16);
    id[20] = o;
    ULONG type = 0;
    IUnknown* object = nullptr;
    EXPECT_EQ(book_->OpenEntry(21, reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0, &type, &object), S_OK) << int(o);
    if (object) opened_.push_back(object);
    return object;
  }
  HRESULT CopyProps(const IID& from, BYTE source, LPSPropTagArray tags, const IID& to, BYTE destination) {
    return support_->DoCopyProps(&from, Object(source), tags, 0, nullptr, &to, Object(destination), 0, nullptr);
  }
  // Makes the next call named `name` fail with `result`.
  static void FailNext(const std::string& name, const char* result) {
    size_t uses = 0;
    for (const std::string& l : JournalLines())
      if (l == name || l.compare(0, name.size() + 1, name + " ") == 0) ++uses;
    FailProviderCall(name + " " + std::to_string(uses + 1) + " " + result);
  }
  // The journal's lines of the copy's changes, in order.
  static std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (const std::string& l : JournalLines())
      for (const char* p : {"CreateEntry ", "CopyEntries ", "SetProps ", "SaveChanges "})
        if (l.compare(0, strlen(p), p) == 0) out.push_back(l);
    return out;
  }

  MAPIUID uid_{};
  IAddrBook* book_ = nullptr;
  IUabSession* session_ = nullptr;
  LPMAPISUP support_ = nullptr;
  std::vector<IUnknown*> opened_;
};

// List 23 holds user 10, list 24 (users 11 and 10) and user 10 again: each
// user is made once, from container 1's templates, and every later
// occurrence is linked to that copy; the nested list is made from its own
// templates, saved and recorded before its members. Binary values (the
// identifiers) are never copied.
TEST_F(Copy, AListCopyMakesEachMemberOnceAndLinksTheRepeats) {
  Tags tags{2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}};
  ASSERT_EQ(CopyProps(IID_IDistList, 23, tags.get(), IID_IABContainer, 1), S_OK);
  const std::vector<std::string> want = {
      "SetProps 1 3001001e List C", "CreateEntry 1 30 100",        "SetProps 100 3001001e ffe0003 Ann",
      "SaveChanges 100 2",          "CreateEntry 1 31 101",        "SetProps 101 3001001e ffe0003 List D",
      "SaveChanges 101 2",          "CreateEntry 101 30 102",      "SetProps 102 3001001e ffe0003 Bob",
      "SaveChanges 102 2",          "CopyEntries 101 100 flags=1", "CopyEntries 1 100 flags=1",
  };
  EXPECT_EQ(Changes(), want);
  // DoCopyTo takes the source's own list less the excluded tags: the
  // contents come along, the name does not.
  Tags excluded{1, {PR_DISPLAY_NAME}};
  ASSERT_EQ(support_->DoCopyTo(&IID_IDistList, Object(24), 0, nullptr, excluded.get(), 0, nullptr, &IID_IABContainer,
                               Object(2), 0, nullptr),
            S_OK);
  std::vector<std::string> after = Changes();
  ASSERT_GT(after.size(), want.size());
  std::vector<std::string> more(after.begin() + static_cast<long>(want.size()), after.end());
  const std::vector<std::string> wantMore = {
      "SetProps 2 ffe0003", "CreateEntry 2 32 103", "SetProps 103 3001001e ffe0003 Bob",
      "SaveChanges 103 2",  "CreateEntry 2 32 104", "SetProps 104 3001001e ffe0003 Ann",
      "SaveChanges 104 2",
  };
  EXPECT_EQ(more, wantMore) << "container 2's mail-user template is the last of its table";
}

// Container 2 has no template of its own: the last mail-user row and the
// first list row of its creation templates table (30, 31, 32, 33) are used.
TEST_F(Copy, TemplatesComeFromTheCreationTemplatesTable) {
  Tags tags{2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}};
  ASSERT_EQ(CopyProps(IID_IDistList, 23, tags.get(), IID_IABContainer, 2), S_OK);
  std::vector<std::string> made;
  for (const std::string& l : Changes())
    if (l.compare(0, 12, "CreateEntry ") == 0) made.push_back(l);
  const std::vector<std::string> want = {"CreateEntry 2 32 100", "CreateEntry 2 31 101", "CreateEntry 101 30 102"};
  EXPECT_EQ(made, want);
}

// A list met again before it has a copy contains itself: the copy stops
// there with MAPI_E_FOLDER_CYCLE.
TEST_F(Copy, AListThatContainsItselfIsAFolderCycle) {
  Tags tags{2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}};
  // 22 holds itself: nothing is made.
  EXPECT_EQ(CopyProps(IID_IDistList, 22, tags.get(), IID_IDistList, 1), MAPI_E_FOLDER_CYCLE);
  for (const std::string& l : Changes()) EXPECT_NE(l.compare(0, 12, "CreateEntry "), 0) << l;
  // 20 holds 21, which holds 20 again: the cycle is found a level down.
  EXPECT_EQ(CopyProps(IID_IDistList, 20, tags.get(), IID_IABContainer, 1), MAPI_E_FOLDER_CYCLE);
  std::vector<std::string> c = Changes();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "CopyEntries 101 100 flags=1") << "user 10 linked in list 21, then 20 stops the copy";
}

// Only a list or a container gives contents; without a contents tag a list
// or container destination takes properties only; IID_IMAPIContainer takes
// nothing.
TEST_F(Copy, KindsThatRefuseOrSkipTheContents) {
  struct Case {
    const char* what;
    const IID* from;
    BYTE source;
    Tags tags;
    const IID* to;
    HRESULT want;
  } cases[] = {
      {"a mail user's contents into a list",
       &IID_IMailUser,
       10,
       {2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}},
       &IID_IDistList,
       MAPI_E_NO_SUPPORT},
      {"a property object's hierarchy into a container",
       &IID_IMAPIProp,
       20,
       {1, {PR_CONTAINER_HIERARCHY}},
       &IID_IABContainer,
       MAPI_E_NO_SUPPORT},
      {"into IMAPIContainer",
       &IID_IDistList,
       20,
       {2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}},
       &IID_IMAPIContainer,
       MAPI_E_NO_SUPPORT},
      {"a list's name only", &IID_IDistList, 20, {1, {PR_DISPLAY_NAME}}, &IID_IABContainer, S_OK},
      {"a list into a list without contents", &IID_IDistList, 23, {1, {PR_DISPLAY_NAME}}, &IID_IDistList, S_OK},
      {"a container's hierarchy only",
       &IID_IABContainer,
       23,
       {2, {PR_DISPLAY_NAME, PR_CONTAINER_HIERARCHY}},
       &IID_IABContainer,
       S_OK},
  };
  for (Case& c : cases) EXPECT_EQ(CopyProps(*c.from, c.source, c.tags.get(), *c.to, 1), c.want) << c.what;
  const std::vector<std::string> want = {"SetProps 1 3001001e List A", "SetProps 1 3001001e List C",
                                         "SetProps 1 3001001e List C"};
  EXPECT_EQ(Changes(), want) << "properties only, no entry made";
}

// The first failing call ends the copy with its result: an entry that
// cannot be made, a new entry that cannot be saved (E_FAIL), a contents
// table that cannot be read.
TEST_F(Copy, TheFirstErrorEndsTheCopy) {
  Tags tags{2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}};
  FailNext("CreateEntry", "80004005");
  EXPECT_EQ(CopyProps(IID_IDistList, 23, tags.get(), IID_IABContainer, 1), E_FAIL);
  std::vector<std::string> c = Changes();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "CreateEntry 1 30 100") << "nothing after the failure";
  FailNext("SaveChanges", "80040102");
  EXPECT_EQ(CopyProps(IID_IDistList, 24, tags.get(), IID_IABContainer, 1), E_FAIL);
  c = Changes();
  EXPECT_EQ(c.back().compare(0, 12, "SaveChanges "), 0) << c.back();
  FailNext("QueryRows", "8007000E");
  EXPECT_EQ(CopyProps(IID_IDistList, 24, tags.get(), IID_IABContainer, 1), E_OUTOFMEMORY)
      << "a contents table that cannot be read";
}

// A copy that runs out of memory anywhere (the store's blocks, and so the
// provider's, which it allocates through the store) fails with an error;
// an answer of S_OK means every member was made and linked.
TEST_F(Copy, AnAllocationThatFailsNeverLeavesAHalfCopyAsSuccess) {
  auto fail = reinterpret_cast<void(STDAPICALLTYPE*)(LONG)>(GetProcAddress(store_, "TlUabFailAllocationAt"));
  ASSERT_NE(fail, nullptr);
  Tags tags{2, {PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS}};
  // With MAPI_NOREPLACE the container keeps its name, also when reading it
  // fails: then nothing is replaced.
  for (ULONG flags : {0u, static_cast<ULONG>(MAPI_NOREPLACE)}) {
    bool succeeded = false;
    for (LONG n = 1; n < 400 && !succeeded; ++n) {
      SCOPED_TRACE(std::to_string(n) + (flags ? " no replace" : ""));
      IUnknown* source = Object(23);
      IUnknown* destination = Object(1);
      size_t before = Changes().size();
      fail(n);
      HRESULT hr = support_->DoCopyProps(&IID_IDistList, source, tags.get(), 0, nullptr, &IID_IABContainer, destination,
                                         flags, nullptr);
      fail(0);
      std::vector<std::string> c = Changes();
      size_t made = 0, linked = 0, set = 0;
      for (size_t i = before; i < c.size(); ++i) {
        if (flags) {
          EXPECT_NE(c[i], "SetProps 1 3001001e List C") << "the container's name replaced";
        }
        made += c[i].compare(0, 12, "CreateEntry ") == 0;
        linked += c[i].compare(0, 12, "CopyEntries ") == 0;
        set += c[i].compare(0, 9, "SetProps ") == 0;
      }
      succeeded = hr == S_OK;
      if (succeeded) {
        EXPECT_EQ(made, 3u);
        EXPECT_EQ(linked, 2u);
        EXPECT_EQ(set, 4u);
      } else {
        EXPECT_LT(hr, 0);
        EXPECT_NE(hr, MAPI_E_NOT_FOUND) << "a failed read is not a missing identifier";
      }
    }
    EXPECT_TRUE(succeeded);
  }
}
