// The table-file layer: directory lookup, block load and write-back, the
// information text, names, and files that are damaged or cut short.
#include <gtest/gtest.h>

#include <cstring>

#include "tbl_fixture.h"

namespace {

using tblbuild::Bytes;
using namespace tblfixture;

// One handle goes through alloc, lock, unlock and free in that order, so the test covers both ways
// a handle is empty: fresh from zero initialisation, and again after MemFree.
TEST(TblMemory, HandlesAllocLockAndEmpty) {
  MemHandle empty{};
  EXPECT_EQ(MemIsEmpty(&empty), 1);
  MemHandle h = MemAlloc(64);
  ASSERT_NE(h.address, nullptr);
  EXPECT_EQ(MemIsEmpty(&h), 0);
  // A context block starts with its own handle; the rest is zero.
  MemHandle inside;
  memcpy(&inside, MemLock(&h), sizeof inside);
  EXPECT_EQ(inside.address, h.address);
  const uint8_t* p = static_cast<const uint8_t*>(MemLock(&h));
  // The check starts after sizeof(MemHandle), because the first bytes hold the copy of the handle
  // and are not zero.
  for (size_t i = sizeof(MemHandle); i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  MemUnlock(&h);
  MemFree(&h);
  EXPECT_EQ(MemIsEmpty(&h), 1);
  MemFree(&h);  // an empty handle is left alone
  MemHandle marked{};
  // A null address alone does not make a handle empty. With a lock count of 1 and no address it
  // must still report 0.
  marked.lockCount = 1;
  EXPECT_EQ(MemIsEmpty(&marked), 0);
}

// SwapBytes reverses each whole unit and leaves the remainder: unit 4 over 6 bytes turns "abcdef"
// into "dcbaef", with "ef" untouched. A length below one unit changes nothing, and neither does a
// unit of 3.
TEST(TblHelpers, SwapBytesAndCopyText) {
  struct Case {
    uint32_t unit, length;
    const char* in;
    const char* out;
  } cases[] = {
      {2, 6, "abcdef", "badcfe"}, {4, 8, "abcdefgh", "dcbahgfe"}, {4, 6, "abcdef", "dcbaef"},
      {2, 1, "ab", "ab"},         {4, 3, "abcd", "abcd"},         {3, 6, "abcdef", "abcdef"},
  };
  for (const Case& c : cases) {
    char buf[16] = {};
    strcpy(buf, c.in);
    SwapBytes(buf, c.length, c.unit);
    EXPECT_STREQ(buf, c.out) << c.unit << "/" << c.length;
  }
  const char src[] = "one\0two";
  char dst[8];
  // CopyText returns the place just past the source's zero, so packed strings can be walked one
  // after another; here that is the "t" of "two". It is given no capacity, so dst must already be
  // large enough.
  const char* next = CopyText(dst, src);
  EXPECT_STREQ(dst, "one");
  EXPECT_STREQ(next, "two");
}

// A file with two kinds in their own directories and duplicate ids.
Bytes SmallFile(const std::string& info = "info") {
  tblbuild::TableFile f;
  f.info = info;
  // The order matters to the lookup tests: of the two blocks (20, 1201) the 2-byte one comes first
  // and must win, and 0x12345 can be found by its low half 0x2345.
  f.blocks = {MakeBlock(8, 1000, {1, 2, 3, 4}), MakeBlock(20, 1201, {9, 9}), MakeBlock(20, 0x12345, {5}),
              MakeBlock(20, 1201, {7, 7, 7}), MakeBlock(16, 1100, {})};
  return tblbuild::Write(f);
}

// TblFindBlock reports a size or the error code, while TblLoadBlock reports 0 or the error code.
// One size column therefore serves both: 4 means find gives 4 and load gives 0.
TEST(TblFind, DirectoryLookupCases) {
  Put("small.tbl", SmallFile());
  TblFileHandle file;
  TblInitHandle(&file, "small.tbl", kFolder);
  ASSERT_EQ(TblOpen(&file, 0), 0);
  struct Case {
    uint32_t kind;
    uint16_t id;
    int64_t size;
    uint8_t first;
    const char* why;
  } cases[] = {
      {8, 1000, 4, 1, "a block found"},
      {20, 1201, 2, 9, "two entries of one kind and id: the first wins"},
      {20, 0x2345, 1, 5, "ids compare in their low 16 bits"},
      {16, 1100, 0, 0, "an empty block"},
      {20, 1000, kRasterFileError, 0, "the id under another kind does not match"},
      {8, 999, kRasterFileError, 0, "no such id"},
      {12, 1000, kRasterFileError, 0, "a header slot that holds no directory"},
  };
  for (const Case& c : cases) {
    TblBlockRef req;
    TblInitRequest(&req, c.kind, c.id);
    EXPECT_EQ(TblFindBlock(&file, &req), c.size) << c.why;
    EXPECT_EQ(TblLoadBlock(&file, &req), c.size < 0 ? c.size : 0) << c.why;
    // An empty block falls between the two branches: its load succeeds, but the test makes no
    // demand on the data pointer.
    if (c.size > 0) {
      ASSERT_NE(req.data, nullptr);
      EXPECT_EQ(req.size, c.size) << c.why;
      EXPECT_EQ(static_cast<uint8_t*>(req.data)[0], c.first) << c.why;
    } else if (c.size < 0) {
      EXPECT_EQ(req.data, nullptr) << c.why;
    }
    // Release also runs after a failed load, and must leave the request empty in both cases.
    TblReleaseBlock(&req);
    EXPECT_EQ(req.data, nullptr);
    EXPECT_EQ(MemIsEmpty(&req.memory), 1);
  }
  TblClose(&file);
  EXPECT_EQ(file.file, nullptr);
}

// Bytes of a hand-laid file: header slots, then whatever follows.
Bytes Hand(std::initializer_list<uint32_t> words) {
  // Each word is laid down low byte first and takes 4 bytes, so the word at index i sits at offset
  // 4 x i. The offsets in the cases below are counted that way: index 8 is the directory at 32.
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

TEST(TblFind, DamagedDirectoriesAndBlocksAreFileErrors) {
  // Header: slot 4 info at 24, slots 8, 16, 20 a directory at 32.
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t kind;
    uint16_t id;
    int64_t result;
    const char* why;
  } cases[] = {
      {"empty.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 0}), 8, 1, kRasterFileError, "N = 0 finds nothing"},
      {"shared.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 2, 20, 7, 60, 8, 7, 68, 1, 0xAA, 2, 0xBBBB}), 8, 7, 2,
       "two kinds in one directory: the kind code decides"},
      {"hugen.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 0xFFFFFFFFu, 8, 1, 44}), 8, 1, kRasterFileError,
       "N near 2^32 is refused before any allocation"},
      {"bign.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 0x15555556u, 8, 1, 44}), 8, 1, kRasterFileError,
       "N x 12 wraps 32 bits"},
      {"hugesize.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 1, 8, 1, 48, 0xFFFFFFF0u}), 8, 1, kRasterFileError,
       "S near 2^32"},
      {"pastend.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 1, 8, 1, 48, 5, 0}), 8, 1, kRasterFileError,
       "4 + S one byte past the end"},
      {"fits.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 1, 8, 1, 48, 4, 0}), 8, 1, 4, "4 + S exactly to the end"},
      {"offpast.tbl", Hand({0, 24, 32, 0, 32, 32, 0, 0, 1, 8, 1, 0xFFFFFFFEu}), 8, 1, kRasterFileError,
       "block offset past the end"},
      {"dirpast.tbl", Hand({0, 24, 0xFFFFFFFDu, 0, 32, 32, 0, 0}), 8, 1, kRasterFileError,
       "directory offset past the end"},
      {"short.tbl", Hand({0, 24}), 8, 1, kRasterFileError, "a file shorter than its header"},
  };
  for (const Case& c : cases) {
    Put(c.name, c.bytes);
    TblFileHandle file;
    TblInitHandle(&file, c.name, kFolder);
    // Opening must succeed even for the damaged files, since the contents are judged only when a
    // block is looked up.
    ASSERT_EQ(TblOpen(&file, 0), 0) << c.why;
    TblBlockRef req;
    TblInitRequest(&req, c.kind, c.id);
    EXPECT_EQ(TblFindBlock(&file, &req), c.result) << c.why;
    EXPECT_EQ(TblLoadBlock(&file, &req), c.result < 0 ? c.result : 0) << c.why;
    TblReleaseBlock(&req);
    TblClose(&file);
  }
}

// Cuts the file at each length from 0 to its full size. A block that lies wholly before the cut
// may still load, so either result is accepted until the file is whole, when all four loads must
// succeed.
TEST(TblFile, EveryCutOfAFileIsAFileErrorAndLeavesNoHandle) {
  Bytes whole = SmallFile("a longer information text");
  // The count is taken before the loop and compared after it, so one handle left open on any error
  // path shows up as a difference.
  const size_t before = OpenFiles();
  for (size_t len = 0; len <= whole.size(); ++len) {
    Put("cut.tbl", Bytes(whole.begin(), whole.begin() + static_cast<long>(len)));
    TblFileHandle file;
    TblInitHandle(&file, "cut.tbl", kFolder);
    ASSERT_EQ(TblOpen(&file, 0), 0);
    for (auto [kind, id] : {std::pair<uint32_t, uint16_t>{8, 1000}, {20, 1201}, {20, 0x2345}, {16, 1100}}) {
      TblBlockRef req;
      TblInitRequest(&req, kind, id);
      int16_t s = TblLoadBlock(&file, &req);
      EXPECT_TRUE(s == 0 || s == kRasterFileError) << len;
      if (len == whole.size()) {
        EXPECT_EQ(s, 0);
      }
      TblReleaseBlock(&req);
    }
    TblClose(&file);
    char text[32];
    int16_t s = TblReadInfoText("cut.tbl", kFolder, text, sizeof text);
    EXPECT_TRUE(s == 0 || s == kRasterFileError) << len;
    // strlen is run whatever the result was, so TblReadInfoText must leave a terminated string in
    // the buffer on failure too.
    EXPECT_LT(strlen(text), sizeof text);
  }
  EXPECT_EQ(OpenFiles(), before);
}

// With capacity 32 the text is cut to 31 bytes and a zero. A stated length of 2^31 is harmless
// when the file holds those 31 bytes, and a file error when it holds only 4.
TEST(TblInfoText, CapacityBoundsTheCopy) {
  struct Case {
    Bytes bytes;
    uint32_t capacity;
    int16_t result;
    std::string text;
    const char* why;
  } cases[] = {
      {tblbuild::Write(tblbuild::TableFile{}), 32, 0, "", "an empty text"},
      {SmallFile("0123456789abcdefghijklmnopqrstuvwxyz"), 32, 0, "0123456789abcdefghijklmnopqrstu",
       "capacity - 1 bytes and a zero"},
      {SmallFile("short"), 32, 0, "short", "a text shorter than the buffer"},
      {SmallFile("short"), 1, 0, "", "capacity 1 holds only the zero"},
      {SmallFile("short"), 0, kRasterBadArgument, "", "capacity 0"},
      {Hand({0, 24, 0, 0, 0, 0, 0, 0x80000000u, 0x41414141, 0x41414141, 0x41414141, 0x41414141, 0x41414141, 0x41414141,
             0x41414141, 0x41414141}),
       32, 0, std::string(31, 'A'), "L of 2^31: 31 bytes are read, no more"},
      {Hand({0, 24, 0, 0, 0, 0, 0, 0x80000000u, 0x41414141}), 32, kRasterFileError, "",
       "L of 2^31 with fewer bytes in the file"},
      {Hand({0, 0xFFFFFFF0u}), 32, kRasterFileError, "", "info block past the end"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "info" + std::to_string(n++) + ".tbl";
    Put(name, c.bytes);
    char buf[40];
    // The buffer is larger than the greatest capacity used and filled with 'x', so the byte at
    // buf[capacity] exists and shows a write that went too far.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(TblReadInfoText(name.c_str(), kFolder, buf, c.capacity), c.result) << c.why;
    // With capacity 0 there is no room even for the zero, so the buffer cannot be read as a
    // string.
    if (c.capacity) {
      EXPECT_EQ(std::string(buf), c.text) << c.why;
    }
    if (c.result == 0 && c.capacity > 0) {
      EXPECT_EQ(buf[c.capacity], 'x') << "nothing written past the capacity: " << c.why;
    }
  }
  char buf[8];
  EXPECT_EQ(TblReadInfoText(nullptr, kFolder, buf, 8), kRasterBadArgument);
  EXPECT_EQ(TblReadInfoText("a.tbl", nullptr, buf, 8), kRasterBadArgument);
  EXPECT_EQ(TblReadInfoText("a.tbl", kFolder, nullptr, 8), kRasterBadArgument);
  EXPECT_EQ(TblReadInfoText("missing.tbl", kFolder, buf, 8), kRasterFileError);
}

// The longest plain name has 31 characters, which leaves room for the zero in the 32-byte field.
// Separators, a drive colon, ".." and the empty name are refused.
TEST(TblNames, NamesThatCouldLeaveTheFolderAreRefused) {
  Put("ok.tbl", SmallFile());
  tltest::WriteRootFile("c/outside.tbl", "x");
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"ok.tbl", true},
      {"", false},
      {std::string(31, 'a'), true},
      {std::string(32, 'a'), false},
      {"..\\outside.tbl", false},
      {"../outside.tbl", false},
      {"C:outside.tbl", false},
      {"sub\\ok.tbl", false},
      {"a..b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TblNameIsPlain(c.name.c_str()), c.plain) << c.name;
    if (c.plain) continue;
    // The handle is filled by hand instead of through TblInitHandle, so that TblOpen and TblCreate
    // meet the bad name itself, including one of 32 characters with no terminating zero.
    TblFileHandle file{};
    memcpy(file.name, c.name.c_str(), std::min<size_t>(c.name.size(), sizeof file.name));  // may fill all 32
    memcpy(file.folder, kFolder, sizeof kFolder);
    EXPECT_EQ(TblOpen(&file, 0), kRasterFileError) << c.name;
    EXPECT_EQ(file.file, nullptr) << c.name;
    EXPECT_EQ(TblCreate(&file), kRasterFileError) << c.name;
    char buf[32];
    EXPECT_EQ(TblReadInfoText(c.name.c_str(), kFolder, buf, sizeof buf), kRasterFileError) << c.name;
  }
  // TblCreate empties a file it replaces, so the unchanged "x" shows that none of the refused
  // names reached the file outside the folder.
  EXPECT_EQ(tltest::ReadRootFile("c/outside.tbl"), "x");
}

// Steps build on each other: the file stored into is later replaced by TblCreate, and the handle
// is used again for a second name after being closed.
TEST(TblFile, ModesCreateAndStore) {
  Put("store.tbl", SmallFile());
  TblFileHandle file;
  TblInitHandle(&file, "store.tbl", kFolder);
  for (int mode : {-1, 2, 3}) EXPECT_EQ(TblOpen(&file, mode), kRasterFileError) << mode;
  ASSERT_EQ(TblOpen(&file, 1), 0);
  EXPECT_EQ(TblGetSize(&file), static_cast<int64_t>(SmallFile().size()));
  // Store with the stored size replaces the data; another size changes nothing.
  TblBlockRef req;
  TblInitRequest(&req, 20, 1201);
  ASSERT_EQ(TblLoadBlock(&file, &req), 0);
  static_cast<uint8_t*>(req.data)[1] = 0x42;
  // The stored block has 2 bytes, so a store of 3 must be refused; the comparison with the
  // original bytes shows that nothing was written before the refusal.
  EXPECT_EQ(TblStoreBlock(&file, &req, 3), kRasterFileError);
  const Bytes original = SmallFile();
  EXPECT_EQ(tltest::ReadRootFile("c/tables/store.tbl"), std::string(original.begin(), original.end()));
  EXPECT_EQ(TblStoreBlock(&file, &req, 2), 0);
  TblReleaseBlock(&req);
  TblInitRequest(&req, 20, 1201);
  ASSERT_EQ(TblLoadBlock(&file, &req), 0);
  EXPECT_EQ(static_cast<uint8_t*>(req.data)[0], 9);
  EXPECT_EQ(static_cast<uint8_t*>(req.data)[1], 0x42);
  TblReleaseBlock(&req);
  TblClose(&file);
  // A closed handle has no size to give and answers with the error code.
  EXPECT_EQ(TblGetSize(&file), kRasterFileError);

  // Create replaces a file of that name with an empty one.
  EXPECT_EQ(TblCreate(&file), 0);
  EXPECT_EQ(tltest::ReadRootFile("c/tables/store.tbl"), "");
  TblInitHandle(&file, "new.tbl", kFolder);
  EXPECT_EQ(TblCreate(&file), 0);
  ASSERT_EQ(TblOpen(&file, 1), 0);
  EXPECT_EQ(TblWrite(&file, "abc", 3), 0);
  // While held open without delete sharing, it cannot be replaced.
  TblFileHandle other;
  TblInitHandle(&other, "new.tbl", kFolder);
  EXPECT_EQ(TblCreate(&other), kRasterFileError);
  TblClose(&file);
  EXPECT_EQ(tltest::ReadRootFile("c/tables/new.tbl"), "abc");
  // A folder that does not exist.
  TblInitHandle(&other, "new.tbl", u"C:\\nowhere");
  EXPECT_EQ(TblCreate(&other), kRasterFileError);
  EXPECT_EQ(TblOpen(&other, 0), kRasterFileError);
}

}  // namespace
