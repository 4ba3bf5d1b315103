/*
 * Creates a new address book through the shared helpers and checks the default folder's name and
 * the 20-byte length of folder and contact identifiers.
 */
#include <gtest/gtest.h>

#include "wab_test_util.h"
#include "windows.h"

using namespace wabtest;

TEST(WabBasic, NewFileHasContactsFolder) {
  CreateDirectoryA("C:\\books", nullptr);
  Book b("C:\\books\\a.wab");
  ASSERT_EQ(S_OK, b.hr);
  std::string pab = Pab(b.ab);
  ASSERT_EQ(20u, pab.size());
  IABContainer* f = OpenFolder(b.ab, pab);
  EXPECT_EQ("Contacts", Text(f, PR_DISPLAY_NAME));
  std::string id = NewContact(f, "张三");
  EXPECT_EQ(20u, id.size());
  f->Release();
}
