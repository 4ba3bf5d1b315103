// NewEntry and Details show the stand-in's own dialogs, answered here by a
// second thread as a user would.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "../src/internal.h"
#include "tltest.h"
#include "wab_test_util.h"
#include "windows.h"

using namespace wabtest;

namespace {

// Polls every 10 ms for a visible dialog with this title and gives up with nullptr after 300,000
// ms. The unsigned subtraction stays right when the tick count wraps. The test for visibility
// keeps a dialog from being answered while it is still being set up.
HWND WaitFor(const char16_t* title) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 300000) {
    char ansi[64] = {};
    // FindWindowA compares ANSI titles, so the UTF-16 one is first turned into code page 936, the
    // one that holds these Chinese characters.
    WideCharToMultiByte(936, 0, reinterpret_cast<LPCWSTR>(title), -1, ansi, sizeof ansi, nullptr, nullptr);
    HWND h = FindWindowA("#32770", ansi);
    if (h && IsWindowVisible(h)) return h;
    Sleep(10);
  }
  return nullptr;
}

// SendMessageA returns only after the dialog's thread has handled the click.
void Click(HWND dlg, int id) { SendMessageA(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

// Gives each test a book of its own and a way to answer the dialog that a library call shows.
class WabDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TESSALINE_UI_IDLE_MS", "6000000", 1);  // only the user thread answers
    ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
    book_ = std::make_unique<Book>("C:\\books\\d.wab");
    ASSERT_EQ(S_OK, book_->hr);
  }
  void TearDown() override {
    book_.reset();
    // The environment belongs to the whole process, so the setting must not stay for later tests.
    unsetenv("TESSALINE_UI_IDLE_MS");
  }
  // Runs the library call on the test's thread while a second thread plays the user. That thread
  // has to start first, because the call does not return until the dialog is answered. The join
  // comes before the return, so what the user function wrote through its captures is complete when
  // the caller reads it. If no dialog appears, the user function is not run.
  HRESULT Run(const char16_t* title, const std::function<void(HWND)>& user, const std::function<HRESULT()>& call) {
    std::thread t([&] {
      if (HWND dlg = WaitFor(title)) user(dlg);
    });
    HRESULT hr = call();
    t.join();
    return hr;
  }
  std::unique_ptr<Book> book_;
};

}  // namespace

TEST_F(WabDialogs, NewEntrySavesWhatTheContactDialogHolds) {
  IAddrBook* ab = book_->ab;
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  HRESULT hr = Run(
      u"联系人属性",
      [](HWND dlg) {
        // The checks below show which value each control feeds: 1001 the display name, 1003 the
        // business fax number, 1005 the company.
        SetDlgItemTextA(dlg, 1001, "Wang Wu");
        SetDlgItemTextA(dlg, 1003, "010-5555");
        SetDlgItemTextA(dlg, 1005, "Vorel");
        Click(dlg, IDOK);
      },
      [&] { return ab->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id); });
  ASSERT_EQ(S_OK, hr);
  ASSERT_EQ(20u, cb);
  // Copied out, because the block from NewEntry is freed on the next line and the identifier is
  // used to the end of the test.
  std::string entry(reinterpret_cast<char*>(id), cb);
  wab::FreeBuffer(id);
  ULONG type;
  IMAPIProp* user = reinterpret_cast<IMAPIProp*>(Open(ab, entry, &type, &hr));
  ASSERT_EQ(S_OK, hr);
  EXPECT_EQ("Wang Wu", Text(user, PR_DISPLAY_NAME));
  EXPECT_EQ("010-5555", Text(user, PR_BUSINESS_FAX_NUMBER));
  EXPECT_EQ("Vorel", Text(user, PR_COMPANY_NAME));
  // A field the user left alone is stored as no value at all.
  EXPECT_EQ("<missing>", Text(user, PR_HOME_FAX_NUMBER));

  // Details shows the values; Cancel changes nothing.
  std::string shownName;
  hr = Run(
      u"联系人属性",
      [&](HWND dlg) {
        char text[64] = {};
        GetDlgItemTextA(dlg, 1001, text, sizeof text);
        shownName = text;
        // Typed before Cancel, so that a Cancel that saved would show up in the last check.
        SetDlgItemTextA(dlg, 1001, "Changed");
        Click(dlg, IDCANCEL);
      },
      [&] {
        return ab->Details(nullptr, nullptr, nullptr, cb, (LPENTRYID)entry.data(), nullptr, nullptr, nullptr, 0);
      });
  EXPECT_EQ(MAPI_E_USER_CANCEL, hr);
  EXPECT_EQ("Wang Wu", shownName);
  user->Release();
  // Opened anew, so that the name comes from the book and not from the object opened before
  // Details.
  user = reinterpret_cast<IMAPIProp*>(Open(ab, entry, &type, &hr));
  EXPECT_EQ("Wang Wu", Text(user, PR_DISPLAY_NAME));
  user->Release();
}

TEST_F(WabDialogs, CancelledNewEntryMakesNothing) {
  IAddrBook* ab = book_->ab;
  ULONG cb = 7;
  LPENTRYID id = nullptr;
  HRESULT hr = Run(
      u"联系人属性", [](HWND dlg) { Click(dlg, IDCANCEL); },
      [&] { return ab->NewEntry(0, 0, 0, nullptr, 0, nullptr, &cb, &id); });
  EXPECT_EQ(MAPI_E_USER_CANCEL, hr);
  EXPECT_EQ(nullptr, id);
  // Counted in the database itself, so a row left behind would show even if no table listed it.
  EXPECT_EQ("0\n", Sqlite3(HostPath("C:\\books\\d.wab"), "SELECT count(*) FROM entries WHERE kind=6"));
}

TEST_F(WabDialogs, AListsDetailsShowItsMembers) {
  IAddrBook* ab = book_->ab;
  IABContainer* f = OpenFolder(ab, Pab(ab));
  std::string a = NewContact(f, "Member A"), b = NewContact(f, "Member B");
  SPropTagArray tag = {1, {PR_DEF_CREATE_DL}};
  ULONG n = 0;
  LPSPropValue tpl = nullptr;
  // The template identifier passed to NewEntry below is what brings up the group dialog instead of
  // the contact dialog.
  ASSERT_EQ(S_OK, f->GetProps(&tag, 0, &n, &tpl));
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  HRESULT hr = Run(
      u"组属性",
      [](HWND dlg) {
        SetDlgItemTextA(dlg, 1001, "Group One");
        Click(dlg, IDOK);
      },
      [&] {
        std::string pab = Pab(ab);
        return ab->NewEntry(0, 0, 20, (LPENTRYID)pab.data(), tpl[0].Value.bin.cb, (LPENTRYID)tpl[0].Value.bin.lpb, &cb,
                            &id);
      });
  wab::FreeBuffer(tpl);
  ASSERT_EQ(S_OK, hr);
  std::string list(reinterpret_cast<char*>(id), cb);
  wab::FreeBuffer(id);
  ULONG type;
  IDistList* dl = reinterpret_cast<IDistList*>(Open(ab, list, &type, &hr));
  ASSERT_EQ(MAPI_DISTLIST, type);
  SBinary items[] = {{20, (LPBYTE)a.data()}, {20, (LPBYTE)b.data()}};
  ENTRYLIST both = {2, items};
  ASSERT_EQ(S_OK, dl->CopyEntries(&both, 0, nullptr, 0));
  dl->Release();
  std::vector<std::string> shown;
  hr = Run(
      u"组属性",
      [&](HWND dlg) {
        HWND lb = GetDlgItem(dlg, 1010);
        // The list box is read by messages from the second thread; the text pointer is valid there
        // because both threads share one process.
        LRESULT count = SendMessageA(lb, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
          char text[64] = {};
          SendMessageA(lb, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
          shown.push_back(text);
        }
        Click(dlg, IDOK);
      },
      [&] { return ab->Details(nullptr, nullptr, nullptr, cb, (LPENTRYID)list.data(), nullptr, nullptr, nullptr, 0); });
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ((std::vector<std::string>{"Member A", "Member B"}), shown);
  f->Release();
}
