// The browser (dialog 105), the container choice (dialog 106) and the
// contact creation, over address books of the shape provider; and the data
// access without dialogs.
#include <algorithm>

#include "abook_fixture.h"

using namespace abooktest;

namespace {

// Keeps one handle over a profile of its own, opened at the first call of Book(). A test calls
// Shape first, so that the address book is opened over the containers it wants.
class Contacts : public AbookTest {
 protected:
  UABHANDLE Book() {
    // profile_ outlives handle_: a test that closes the handle and sets handle_ to null gets a new
    // logon here, over the same profile. Making the profile only once lets settings saved at one
    // logoff be seen at the next logon.
    if (!handle_) {
      if (!profile_) MakeProfile();
      profile_ = true;
      handle_ = Open();
      EXPECT_NE(handle_, nullptr);
    }
    return handle_;
  }
  // The record starts zeroed, so the texts not set here are empty. strcpy checks no length: the
  // names and numbers passed in must fit their fields. Calling Book() here means that a test
  // without an open handle logs on at this point.
  HRESULT Create(const char* name, const char* fax, const char* email, DWORD flags) {
    UabRecipient r{};
    strcpy(r.DisplayName, name);
    strcpy(r.FaxNumber, fax);
    strcpy(r.EmailAddress, email);
    strcpy(r.Company, "Co");
    return contact_(Book(), nullptr, &r, flags);
  }
  // The contacts the provider saved, as lines of its file.
  std::vector<std::string> Saved() {
    std::vector<std::string> out;
    std::string text = tltest::ReadRootFile("c/abshape.txt");
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      // The U between tabs marks a user's line, and the prefix 1048 keeps out users that a test
      // put into the shape itself under small ids such as 10.
      if (line.find("\tU\t") != std::string::npos && line.rfind("1048", 0) == 0) out.push_back(line);
      // A last line without a newline has been taken up to the end of the text by substr, so the
      // loop can stop here.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  UABHANDLE handle_ = nullptr;
  bool profile_ = false;
};

TEST_F(Contacts, FaxWithoutEmailShowsDetailsAndCancelIsZero) {
  // 0x80040113 is MAPI_E_USER_CANCEL, which the provider's details call is told to return. Flag 2
  // in Create asks for these details once the contact is saved, so the cancel comes too late to
  // undo the contact.
  Shape(Folder(1, 0, "Contacts") + "!details\t0x80040113\n");
  EXPECT_EQ(Create("Neu", "12345", "", 2), MAPI_E_USER_CANCEL);
  EXPECT_EQ(lastError_(Book()), 0) << "a cancelled details dialog is no failure";
  std::vector<std::string> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(saved[0].find("3001001E=Neu"), std::string::npos) << saved[0];
  EXPECT_NE(saved[0].find("3A24001E=12345"), std::string::npos) << "the business fax";
  EXPECT_NE(saved[0].find("3002001E=SMTP"), std::string::npos) << "SMTP even without an address";
  // The tab right behind the equals sign is part of the check: any address would stand between the
  // two, so only an empty value matches.
  EXPECT_NE(saved[0].find("3003001E=\t"), std::string::npos) << "an empty e-mail address";
  EXPECT_NE(ShapeLog().find("Details"), std::string::npos);
  EXPECT_EQ(Count(Journal(), "template=106 code=1"), 1u) << "dialog 106 confirmed itself";
}

TEST_F(Contacts, CreationCases) {
  struct Case {
    std::string shape;
    const char* name;
    const char* fax;
    const char* email;
    DWORD flags;
    HRESULT result;
    const char* stored;  // the fax property's tag in the saved line, or null when nothing is saved
    const char* why;
  } cases[] = {
      {Folder(1, 0, "C"), "A", "1", "", 0, S_OK, "3A24001E=1", "business fax, no details"},
      {Folder(1, 0, "C"), "A", "1", "", 1, S_OK, "3A25001E=1", "flag bit 0: home fax"},
      {"0\tC\t-\tE1000003=1\n", "A", "1", "", 0, S_OK, "3A23001E=1", "a container with primary fax"},
      {"0\tC\t-\tnocreate=1\n", "A", "1", "", 0, MAPI_E_NOT_FOUND, nullptr, "no mail-user template"},
      {Folder(1, 0, "C") + "!fail\tSaveChanges\t1\t0x80004005\n", "A", "1", "", 2, E_FAIL, nullptr,
       "a failed save is the result, no details"},
      {Folder(1, 0, "C"), "", "1", "", 0, E_INVALIDARG, nullptr, "no name"},
      {Folder(1, 0, "C"), "A", "", "", 0, E_INVALIDARG, nullptr, "neither fax nor e-mail"},
      {Folder(1, 0, "C"), "A", "", "a@b", 0, S_OK, "3003001E=a@b", "e-mail only"},
  };
  for (const Case& c : cases) {
    // Closing first and clearing handle_ makes Create log on again, so that each case runs against
    // its own shape and not the containers of the case before.
    if (handle_) Close(handle_);
    handle_ = nullptr;
    Shape(c.shape);
    // Emptied for each case, as the check for Details at the end of the loop reads the whole log.
    tltest::WriteRootFile("c/abshape.log", "");
    EXPECT_EQ(Create(c.name, c.fax, c.email, c.flags), c.result) << c.why;
    EXPECT_EQ(lastError_(handle_), c.result) << c.why;
    std::vector<std::string> saved = Saved();
    if (c.stored) {
      ASSERT_EQ(saved.size(), 1u) << c.why;
      EXPECT_NE(saved[0].find(c.stored), std::string::npos) << c.why << ": " << saved[0];
    } else {
      EXPECT_TRUE(saved.empty()) << c.why;
    }
    // Details belong to flag bit 1 together with a result that is no failure. The one case here
    // with bit 1 set ends in E_FAIL, which is negative, so none of these cases may show them; the
    // cancelled-details test above covers the other side.
    EXPECT_EQ(ShapeLog().find("Details") != std::string::npos, (c.flags & 2) && c.result >= 0) << c.why;
  }
}

TEST_F(Contacts, BrowserLinesButtonsAndDeletion) {
  // Three rows: the folder Sub, Bob and Cy. Unlike the recipient selection, the browser shows
  // Bob's two fax numbers in a single row. The failure is planned for the first DeleteEntries call
  // only.
  Shape(Folder(1, 0, "Contacts") + Folder(2, 1, "Sub") + User(10, 1, "Bob", "3A24001E=555\t3A25001E=777") +
        User(11, 1, "Cy", "3A23001E=9") + "!fail\tDeleteEntries\t1\t0x80004005\n");
  BOOL ok = FALSE;
  // With two rows selected, properties (1003) are disabled and deletion (1031) stays enabled. The
  // answer No must not reach DeleteEntries, since the planned failure is met by the Yes that
  // follows; all three rows are still there after both. Sub is refused as a container, and the
  // last Yes, now the second call, removes Cy and leaves two rows.
  DWORD s = Scripted(
      "window template=105\nselect id=1021 \"Shape Provider/Contacts\"\nexpect id=1022 rows=3\n"
      "expect id=1022 row 1=\"Bob\\t555\\t777\\t\\t\\t\"\nexpect id=1003 disabled\nexpect id=1031 disabled\n"
      "select id=1022 \"Bob\"\nselect id=1022 \"Cy\" +Ctrl\nexpect id=1003 disabled\nexpect id=1031 enabled\n"
      "click id=1031\nanswer text~=\"确定要删除所选条目吗\" No\nexpect id=1022 rows=3\n"
      "click id=1031\nanswer text~=\"确定要删除所选条目吗\" Yes\nanswer text=\"没有删除所有的项目\" OK\n"
      "expect id=1022 rows=3\n"
      "select id=1022 \"Sub\"\nclick id=1031\nanswer text=\"“删除”方法不支持储存器。\" OK\nexpect id=1022 rows=3\n"
      "select id=1022 \"Cy\"\nexpect id=1003 enabled\nclick id=1031\nanswer text~=\"确定要删除\" Yes\n"
      "expect id=1022 rows=2\nclick id=1\n",
      [&] { ok = browse_(Book(), nullptr); });
  EXPECT_EQ(s, 0u) << Journal();
  EXPECT_TRUE(ok);
  // IDOK is a dialog code, not an HRESULT: after the browser the handle's last result is the
  // button that closed it.
  EXPECT_EQ(lastError_(handle_), IDOK);
  // The provider's file notes a deleted entry by its negated id, here 11.
  EXPECT_NE(tltest::ReadRootFile("c/abshape.txt").find("-11"), std::string::npos) << "Cy was deleted";
}

TEST_F(Contacts, BrowserNewAndProperties) {
  // 0x80004005 is E_FAIL, so asking for Bob's properties ends in the message box the script
  // answers. The second wait for template 105 returns the script to the browser after the new
  // entry.
  Shape(Folder(1, 0, "Contacts") + User(10, 1, "Bob", "3A24001E=555") + "!details\t0x80004005\n");
  DWORD s = Scripted(
      "window template=105\nselect id=1021 \"Shape Provider/Contacts\"\nclick id=1030\n"
      "window template=105\nselect id=1022 \"Bob\"\nclick id=1003\n"
      "answer text=\"所选择的项目不支持“属性”方法。\" OK\nclick id=1\n",
      [&] { browse_(Book(), nullptr); });
  EXPECT_EQ(s, 0u) << Journal();
  std::string log = ShapeLog();
  EXPECT_NE(log.find("NewEntry"), std::string::npos) << log;
  EXPECT_NE(log.find("Details"), std::string::npos) << log;
}

// ---- data access without dialogs ----

class DataAccess : public Contacts {
 protected:
  // Asks twice: a null list only yields the count, and the second call fills a list of exactly
  // that length. An instance must have been made with createSd_ before.
  std::vector<UabContainerItem> ContainerList() {
    DWORD n = 0;
    EXPECT_TRUE(containers_(nullptr, &n));
    std::vector<UabContainerItem> items(n);
    UabContainerItem* p = items.data();
    EXPECT_TRUE(containers_(&p, &n));
    return items;
  }
  // Gives the first container of that name, or 0, which recips_ refuses. A reference holds only
  // for the current instance, so it has to be looked up again after each createSd_.
  DWORD RefOf(const char* name) {
    for (const auto& c : ContainerList())
      if (std::string(c.DisplayName) == name) return c.Container;
    return 0;
  }
};

TEST_F(DataAccess, ContainersAndEntries) {
  Shape(Folder(1, 0, "Contacts") + Folder(2, 1, "Sub") + Folder(3, 0, "Empty") +
        User(10, 1, "Bob", "3A24001E=555\t3A25001E=777") + User(11, 1, "Pri", "3A23001E=9") +
        "20\tL\t1\t3001001E=Team\n");
  ASSERT_TRUE(createSd_(Book()));
  std::vector<UabContainerItem> list = ContainerList();
  ASSERT_EQ(list.size(), 4u);
  // The provider itself comes first, at depth 0 and level 1. A folder is followed by its
  // subfolders, so Sub stands before Empty. Depth grows with the nesting while Level stays 2 below
  // the top: Sub has depth 2 and level 2.
  const char* names[] = {"Shape Provider", "Contacts", "Sub", "Empty"};
  DWORD depths[] = {0, 1, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(list[i].DisplayName, names[i]);
    // Copied first because EXPECT_EQ takes its arguments by reference, which a packed field does
    // not allow.
    DWORD depth = list[i].Depth, level = list[i].Level;
    EXPECT_EQ(depth, depths[i]);
    EXPECT_EQ(level, i == 0 ? 1u : 2u);
  }
  DWORD n = 3;
  UabContainerItem few[3];
  UabContainerItem* p = few;
  EXPECT_FALSE(containers_(&p, &n)) << "the count must match";

  DWORD ref = RefOf("Contacts");
  n = 0;
  ASSERT_TRUE(recips_(ref, nullptr, &n));
  // Sub, Bob, Pri and the list Team. The kinds checked below are 2 for a container, 4 for a mail
  // user and 3 for a distribution list.
  ASSERT_EQ(n, 4u);
  std::vector<UabRecipItem> items(n);
  UabRecipItem* q = items.data();
  ASSERT_TRUE(recips_(ref, &q, &n));
  DWORD kinds[4] = {items[0].Kind, items[1].Kind, items[2].Kind, items[3].Kind};
  EXPECT_EQ(kinds[0], 2u);
  EXPECT_STREQ(items[0].DisplayName, "Sub");
  EXPECT_EQ(kinds[1], 4u);
  EXPECT_STREQ(items[1].BusinessFax, "555");
  EXPECT_STREQ(items[1].HomeFax, "777") << "mail users are not split";
  EXPECT_STREQ(items[2].DisplayName, "Pri");
  EXPECT_STREQ(items[2].BusinessFax, "") << "only a primary fax: both fields empty";
  EXPECT_STREQ(items[2].HomeFax, "");
  EXPECT_EQ(kinds[3], 3u);
  for (const auto& it : items) {
    DWORD container = it.Container;  // a packed field, read by value
    EXPECT_EQ(container, ref);
  }

  // An empty container: one placeholder, within the caller's count.
  DWORD empty = RefOf("Empty");
  UabRecipItem guard[2];
  // The letter g is 0x67, so a Kind that was not written reads 0x67676767.
  memset(guard, 'g', sizeof guard);
  q = guard;
  n = 0;
  EXPECT_TRUE(recips_(empty, &q, &n));
  EXPECT_EQ(n, 1u);
  DWORD kind = guard[0].Kind;
  EXPECT_EQ(kind, 0x67676767u) << "a count of 0 writes nothing";
  n = 1;
  EXPECT_TRUE(recips_(empty, &q, &n));
  EXPECT_EQ(n, 1u);
  DWORD placeholder[3] = {guard[0].Kind, guard[0].Container, guard[1].Kind};
  EXPECT_EQ(placeholder[0], 0u);
  EXPECT_EQ(placeholder[1], 0u);
  EXPECT_EQ(placeholder[2], 0x67676767u);
  // Fewer records than the container holds: no more than asked.
  n = 2;
  UabRecipItem two[3];
  memset(two, 'g', sizeof two);
  q = two;
  EXPECT_TRUE(recips_(ref, &q, &n));
  // The count comes back as the number the container holds, 4, not the 2 records written.
  EXPECT_EQ(n, 4u);
  kind = two[2].Kind;
  EXPECT_EQ(kind, 0x67676767u);
}

TEST_F(DataAccess, ReferencesOfOtherInstancesAreRefused) {
  Shape(Folder(1, 0, "Contacts"));
  DWORD n = 0;
  EXPECT_FALSE(containers_(nullptr, &n)) << "no instance";
  ASSERT_TRUE(createSd_(Book()));
  DWORD ref = RefOf("Contacts");
  ASSERT_NE(ref, 0u);
  EXPECT_TRUE(recips_(ref, nullptr, &n));
  EXPECT_FALSE(recips_(0, nullptr, &n));
  EXPECT_FALSE(recips_(ref + 1000, nullptr, &n)) << "a made-up reference";
  EXPECT_FALSE(recips_(ref, nullptr, nullptr));
  // A new instance over the same handle and the same folder still makes the old reference invalid.
  ASSERT_TRUE(createSd_(Book()));
  EXPECT_FALSE(recips_(ref, nullptr, &n)) << "a reference of the replaced instance";
  EXPECT_TRUE(recips_(RefOf("Contacts"), nullptr, &n));
  int madeUp = 0;
  EXPECT_TRUE(createSd_(&madeUp)) << "an invalid handle keeps the current instance";
  destroySd_();
  EXPECT_FALSE(recips_(ref, nullptr, &n));
  EXPECT_FALSE(containers_(nullptr, &n));
}

TEST_F(DataAccess, SubContainersReadInQueriesOf1000) {
  Shape(Folder(1, 0, "Contacts") + "*containers\t1\t1500\t100\n");
  ASSERT_TRUE(createSd_(Book()));
  DWORD ref = RefOf("Contacts");
  // Emptied after the instance and the reference were made, so that the log holds only the queries
  // of recips_.
  tltest::WriteRootFile("c/abshape.log", "");
  DWORD n = 0;
  ASSERT_TRUE(recips_(ref, nullptr, &n));
  EXPECT_EQ(n, 1500u);
  std::string log = ShapeLog();
  // The second query asks for just the 500 rows left of 1500, not for another 1000. Both run
  // although the caller only wanted the count.
  EXPECT_EQ(Count(log, "QueryRows 1000 1000"), 1u) << log;
  EXPECT_EQ(Count(log, "QueryRows 500 500"), 1u) << log;
}

TEST_F(DataAccess, FailingLoadSetsTheHandlesResult) {
  // The first call is the store's own, at logon.
  Shape(Folder(1, 0, "Contacts") + "!fail\tGetHierarchyTable\t2\t0x80040115\n");
  EXPECT_FALSE(createSd_(Book())) << ShapeLog();
  EXPECT_EQ(lastError_(handle_), static_cast<HRESULT>(0x80040115));
}

}  // namespace

namespace {

// Whether the profile holds a saved personal address book (the address
// book's settings are written at logoff).
bool PabSaved() {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles\\Profiles", 0, KEY_READ,
                    &k) != ERROR_SUCCESS)
    return false;
  // The value's name is the property tag written as a decimal number.
  const std::string name = std::to_string(PR_AB_DEFAULT_PAB);
  // With null for type, data and size the call only tells whether the value exists.
  const bool saved = RegQueryValueExA(k, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return saved;
}

// A record refused after dialog 106 leaves the personal address book as it
// was; an accepted one makes the chosen container the PAB.
TEST_F(Contacts, ARefusedRecordLeavesThePabUnchanged) {
  Shape(Folder(1, 0, "First") + Folder(2, 0, "Second"));
  // The order matters: all cases share one profile, and a PAB saved by the accepted contact would
  // still be there for a refused one after it.
  struct Case {
    const char* name;
    const char* fax;
    HRESULT result;
    bool saved;
    const char* why;
  } cases[] = {
      {"", "1", E_INVALIDARG, false, "no name: refused, no PAB set"},
      {"A", "", E_INVALIDARG, false, "neither fax nor e-mail: refused, no PAB set"},
      {"A", "1", S_OK, true, "a contact: the chosen container is the PAB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Create(c.name, c.fax, "", 0), c.result) << c.why;
    // The journal is not emptied between the cases, so the count grows: 1, 2, then 3. Dialog 106
    // thus runs even for a record that is refused afterwards.
    EXPECT_EQ(Count(Journal(), "template=106 code=1"), static_cast<size_t>(&c - cases + 1)) << "dialog 106 ran";
    Close(handle_);  // logoff writes the settings the user changed
    handle_ = nullptr;
    EXPECT_EQ(PabSaved(), c.saved) << c.why;
  }
}

}  // namespace
