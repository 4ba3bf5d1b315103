// The store library as its clients load it: by name, with its exports, and
// gone from the process when its last handle is freed.
#include "win/module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "win/mapi.h"

namespace {

// Looks for the file name in the process's own memory map. The map is opened afresh on each call,
// so the answer follows a load or unload made in between.
bool Mapped(const char* file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(StoreModule, LoadsExportsAndUnloads) {
  HMODULE store = LoadLibraryA("abookstore.dll");
  ASSERT_NE(store, nullptr) << GetLastError();
  for (const char* name : {"UABAllocateBuffer", "UABAllocateMore", "UABFreeBuffer", "UABFreeProws", "UABFreePadrlist"})
    EXPECT_NE(GetProcAddress(store, name), nullptr) << name;
  auto allocate = reinterpret_cast<LPALLOCATEBUFFER>(GetProcAddress(store, "UABAllocateBuffer"));
  auto more = reinterpret_cast<LPALLOCATEMORE>(GetProcAddress(store, "UABAllocateMore"));
  auto release = reinterpret_cast<LPFREEBUFFER>(GetProcAddress(store, "UABFreeBuffer"));
  ASSERT_TRUE(allocate && more && release);
  // Taken before the first allocation, so root and child show up as two more blocks, and releasing
  // the root alone must bring the count back.
  ULONG before = TlCoTaskMemBlocksOutstanding();
  void* root = nullptr;
  void* child = nullptr;
  ASSERT_EQ(allocate(16, &root), S_OK);
  ASSERT_EQ(more(16, root, &child), S_OK);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before + 2) << "blocks come from the task allocator";
  EXPECT_EQ(release(child), E_INVALIDARG);
  EXPECT_EQ(release(root), S_OK);
  EXPECT_EQ(TlCoTaskMemBlocksOutstanding(), before);
  // Proves that this name does appear while the library is loaded; otherwise the negative check
  // after FreeLibrary would mean nothing. The function pointers above must not be called past that
  // point.
  EXPECT_TRUE(Mapped("abookstore.so"));
  EXPECT_TRUE(FreeLibrary(store));
  EXPECT_FALSE(Mapped("abookstore.so")) << "the store stays mapped after its last FreeLibrary";
}
