// The test switches of [Wab32] in the root's system.ini, which the provider's
// tests use to reach their failure paths.
#include <gtest/gtest.h>

#include "../src/internal.h"
#include "tltest.h"
#include "wab_test_util.h"
#include "windows.h"

using namespace wabtest;

namespace {

// Each test starts with a saved contact, made while no switch was set, so a switch can only affect
// the books that the test itself opens.
class WabSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA("C:\\books", nullptr));
    settings_ = tltest::ReadRootFile(".tessaline/system.ini");
    Book b("C:\\books\\s.wab");  // made before any switch
    ASSERT_EQ(S_OK, b.hr);
    IABContainer* f = OpenFolder(b.ab, Pab(b.ab));
    contact_ = NewContact(f, "Sw");
    f->Release();
  }
  void TearDown() override { tltest::WriteRootFile(".tessaline/system.ini", settings_); }
  // The text is built from the saved settings, not from the file as it stands, so a second call
  // replaces the earlier switches. The loops below rely on this.
  void Switch(const std::string& lines) {
    tltest::WriteRootFile(".tessaline/system.ini", settings_ + "\n[Wab32]\n" + lines + "\n");
  }
  std::string settings_;
  std::string contact_;
};

}  // namespace

// With n = 2 the three GetPAB calls must give S_OK, MAPI_E_NOT_ENOUGH_MEMORY, S_OK. This also
// requires that the count starts afresh in each round and that opening the book uses up none of
// it.
TEST_F(WabSwitches, AllocationFailsAtTheNthBlock) {
  for (ULONG n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    Switch("FailAllocAt=" + std::to_string(n));
    ULONG before = TlWabBlocksOutstanding();
    Book b("C:\\books\\s.wab");
    ASSERT_EQ(S_OK, b.hr);
    HRESULT results[3];
    for (HRESULT& r : results) {
      ULONG cb = 0;
      LPENTRYID id = nullptr;
      r = b.ab->GetPAB(&cb, &id);
      wab::FreeBuffer(id);
    }
    for (ULONG k = 1; k <= 3; ++k) EXPECT_EQ(k == n ? MAPI_E_NOT_ENOUGH_MEMORY : S_OK, results[k - 1]) << k;
    // The book is still open here, so neither the open nor the three calls may leave a block
    // counted.
    EXPECT_EQ(before, TlWabBlocksOutstanding());
  }
}

TEST_F(WabSwitches, ANamedMethodFailsAtItsNthCall) {
  Switch("FailMethod=GetProps\nFailResult=0x80040116\nFailCall=2");
  Book b("C:\\books\\s.wab");
  ULONG type;
  HRESULT hr;
  IMAPIProp* user = reinterpret_cast<IMAPIProp*>(Open(b.ab, contact_, &type, &hr));
  ASSERT_EQ(S_OK, hr);
  SPropTagArray tag = {1, {PR_DISPLAY_NAME}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  EXPECT_EQ(S_OK, user->GetProps(&tag, 0, &n, &v));
  wab::FreeBuffer(v);
  EXPECT_EQ(MAPI_E_DISK_ERROR, user->GetProps(&tag, 0, &n, &v));
  // v still held the freed pointer of the first call, so null here shows that the failing call
  // cleared it.
  EXPECT_EQ(nullptr, v);
  EXPECT_EQ(S_OK, user->GetProps(&tag, 0, &n, &v));
  wab::FreeBuffer(v);
  user->Release();
}

TEST_F(WabSwitches, ShortIdentifiersWrongTypesAndHiddenTemplates) {
  for (int size : {0, 1}) {
    Switch("ShortIds=" + std::to_string(size));
    Book b("C:\\books\\s.wab");
    // 9 is neither of the expected sizes, so a call that left cb alone would be noticed.
    ULONG cb = 9;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, b.ab->GetPAB(&cb, &id));
    EXPECT_EQ(static_cast<ULONG>(size), cb);
    wab::FreeBuffer(id);
  }
  Switch("WrongTypeTag=0x0FFF0102\nHideDefCreateMailUser=1");
  Book b("C:\\books\\s.wab");
  IABContainer* f = OpenFolder(b.ab, wab::MakeEntryId(wab::kFolder, 1));
  // The first tag leaves the type open, so the provider chooses it; the switch must turn the
  // answer into PT_LONG.
  SizedSPropTagArray(3, tags) = {3, {PROP_TAG(PT_UNSPECIFIED, 0x0FFF), PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, f->GetProps((LPSPropTagArray)&tags, 0, &n, &v));
  ASSERT_EQ(3u, n);
  EXPECT_EQ(PROP_TAG(PT_LONG, 0x0FFF), v[0].ulPropTag);
  // The hidden template comes back as an error value under its own property id, which is why the
  // whole call answers a warning and still returns three values.
  EXPECT_EQ(PROP_TAG(PT_ERROR, 0x3612), v[1].ulPropTag);
  EXPECT_EQ(PR_DEF_CREATE_DL, v[2].ulPropTag);
  wab::FreeBuffer(v);
  LPUNKNOWN t = nullptr;
  ASSERT_EQ(S_OK, f->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &t));
  t->Release();
  f->Release();
}

TEST_F(WabSwitches, TheJournalNamesCallsFlagsAndIdentifiers) {
  Switch("Journal=1");
  {
    Book b("C:\\books\\s.wab");
    ASSERT_EQ(S_OK, b.hr);
    IABContainer* root = OpenFolder(b.ab, "");
    LPMAPITABLE t = nullptr;
    ASSERT_EQ(S_OK, root->GetContentsTable(0x00100000, &t));
    t->Release();
    root->Release();
    ULONG type;
    HRESULT hr;
    IUnknown* u = Open(b.ab, contact_, &type, &hr);
    u->Release();
  }
  std::string log = tltest::ReadRootFile(".tessaline/journal/wab32.log");
  EXPECT_NE(std::string::npos, log.find("WABOpen flags=0x00000000 file=C:\\books\\s.wab")) << log;
  EXPECT_NE(std::string::npos, log.find("GetContentsTable flags=0x00100000 kind=0")) << log;
  std::string hex;
  char b[3];
  // A signed char such as 0x80 would widen to ffffff80 and be cut to "ff" in the buffer; unsigned
  // gives "80".
  for (unsigned char c : contact_) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  EXPECT_NE(std::string::npos, log.find("OpenEntry flags=0x00000000 id=" + hex)) << log;
}
