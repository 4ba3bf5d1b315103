/*
 * Checks that handle numbers are small multiples of 4, that freed ones are reused, and that
 * lookups refuse numbers not in use.
 */
#include <gtest/gtest.h>

#include "internal/handles.h"
#include "windows.h"

namespace {

struct Dummy : tl::KObject {
  Dummy() : KObject(tl::ObjKind::Other) {}
};

TEST(Handles, SmallNumbersReusedAndCheckedOnLookup) {
  HANDLE a = tl::AllocHandle(std::make_shared<Dummy>());
  HANDLE b = tl::AllocHandle(std::make_shared<Dummy>());
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(b), 0x10000u);
  EXPECT_TRUE(tl::FreeHandle(a));
  EXPECT_FALSE(tl::FreeHandle(a));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(tl::AllocHandle(std::make_shared<Dummy>()), a);  // lowest slot reused
  // Null, the invalid value, a number not divisible by 4 and one far too large.
  for (HANDLE bad : {(HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE)(uintptr_t)3, (HANDLE)(uintptr_t)0x7ffffff0}) {
    SetLastError(0);
    EXPECT_EQ(tl::LookupHandle(bad), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  // The handle is live, but its object's kind is Other, so asking for an Event finds nothing.
  EXPECT_EQ(tl::LookupAs<Dummy>(b, tl::ObjKind::Event), nullptr);
}

}  // namespace
