// Resources compiled into modules and into the program: FindResource and
// friends, string blocks, and the version information functions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tltest.h"
#include "win/exports.h"
#include "windows.h"

// The test program's own resources (GetModuleHandle(NULL)).
TL_DATA_TABLE(kProgramData) = {{RT_RCDATA, MAKEINTRESOURCEA(1), "prog", 4}};
// The size 4 counts the letters of "prog" without a terminating zero, and ProgramResources
// compares exactly that many bytes.
TL_RESOURCES(nullptr, kProgramData, nullptr);

namespace {

// Gives each test its own load of the sample module and releases it afterwards. Resource handles
// and locked pointers belong to that module, so a test must finish with them before TearDown.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_ = LoadLibraryA("tlmod_sample");
    ASSERT_NE(mod_, nullptr) << GetLastError();
  }
  void TearDown() override { FreeLibrary(mod_); }
  std::string Data(LPCSTR name, LPCSTR type) {
    HRSRC r = FindResourceA(mod_, name, type);
    if (!r) return "<none>";
    // LockResource gives only an address, so the length has to come from SizeofResource; the data
    // need not end in a zero.
    const void* p = LockResource(LoadResource(mod_, r));
    return std::string(static_cast<const char*>(p), SizeofResource(mod_, r));
  }
  // Starts null because GoogleTest runs TearDown even when an ASSERT in SetUp has failed.
  HMODULE mod_ = nullptr;
};

TEST_F(Resources, DataByNumberAndByName) {
  EXPECT_EQ(Data(MAKEINTRESOURCEA(7), RT_RCDATA), std::string("\1\2\3\4\5", 5));
  // A name made of # and decimal digits stands for the number, so "#7" and MAKEINTRESOURCEA(7)
  // must reach the same bytes.
  EXPECT_EQ(Data("#7", RT_RCDATA), std::string("\1\2\3\4\5", 5));
  EXPECT_EQ(Data("DEFAULT", "config"), "mode=fast");
  // Both spellings must also give the same handle, since the handle stands for the record and not
  // for the way it was asked for.
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(7), RT_RCDATA), FindResourceA(mod_, "#7", RT_RCDATA));

  // The two failures are told apart: here the type exists but has no item 8, while below the
  // module has no bitmaps of any kind.
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(8), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(1), RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(Resources, RecordsOfAnotherModuleAreRefused) {
  HRSRC r = FindResourceA(mod_, MAKEINTRESOURCEA(7), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  // A null module means the program itself, which does not own this record, so the handle is
  // refused although it is valid for mod_.
  EXPECT_EQ(LoadResource(nullptr, r), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, r), 0u);
  // The address of a local variable serves as a handle that was never given out; it must be
  // refused, not read as a record.
  EXPECT_EQ(LoadResource(mod_, reinterpret_cast<HRSRC>(&r)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// String n lives in block n / 16 + 1 at slot n % 16. For 100 that is block 7, slot 4, and 101
// follows in slot 5.
TEST_F(Resources, StringBlocksHaveThePlatformLayout) {
  // Strings 96..111 form block 7: sixteen counted UTF-16 strings.
  HRSRC r = FindResourceA(mod_, MAKEINTRESOURCEA(100 / 16 + 1), RT_STRING);
  ASSERT_NE(r, nullptr);
  auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(mod_, r)));
  std::u16string found[16];
  const WCHAR* q = p;
  // Each entry is one count word followed by that many UTF-16 units with no terminator, so the
  // next entry starts 1 + count units on. An unused slot is a single zero word, which yields an
  // empty string.
  for (auto& s : found) {
    s.assign(q + 1, *q);
    q += 1 + *q;
  }
  // The pointer difference counts 16-bit units, hence the factor of 2. Equality shows that sixteen
  // entries fill the resource exactly, with nothing left over.
  EXPECT_EQ(static_cast<size_t>(q - p) * 2, SizeofResource(mod_, r));
  EXPECT_EQ(found[100 % 16], u"就绪");
  EXPECT_EQ(found[101 % 16], u"此程序复制驱动程序到硬盘。");
  EXPECT_TRUE(found[0].empty());
  // Block 50 would hold strings 784 to 799; with none of them defined the block does not exist at
  // all.
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(50), RT_STRING), nullptr);
}

TEST_F(Resources, ProgramResources) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r)),
            "prog");
  // The program's item 1 must not show up when the sample module is searched.
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(1), RT_RCDATA), nullptr);
}

TEST(VersionInfo, QueriesFixedInfoTranslationAndStrings) {
  // Starts at a nonzero value so that the zero expected below must have been written by the call.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeA("tlmod_sample.dll", &handle);
  ASSERT_GT(size, 0u) << GetLastError();
  EXPECT_EQ(handle, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA("tlmod_sample.dll", 0, size, block.data()));

  void* p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &p, &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // Each half packs two 16-bit numbers, the more significant one in the high word, so the pair
  // reads as version 1.2.3.4.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(len, 4u);
  // The value is two words, language 0x0804 first and code page 0x04B0 second. Read as one
  // little-endian DWORD the code page lands in the high half, while the string paths below spell
  // the language first.
  EXPECT_EQ(*static_cast<DWORD*>(p), 0x04b00804u);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\080404B0\\FileDescription", &p, &len));
  EXPECT_STREQ(static_cast<char*>(p), "\xCA\xBE\xC0\xFD\xC4\xA3\xBF\xE9");  // 示例模块 in 936
  // Four characters of two bytes each in code page 936, plus the terminating zero, which the
  // length includes.
  EXPECT_EQ(len, 9u);
  // The path is matched without regard to case.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\stringfileinfo\\080404b0\\companyname", &p, &len));
  EXPECT_STREQ(static_cast<char*>(p), "Tessaline");

  // These cover a language that is not there, an unknown key, a table named without a string in
  // it, and an unknown branch.
  for (const char* missing : {"\\StringFileInfo\\040904B0\\CompanyName", "\\StringFileInfo\\080404B0\\Nope",
                              "\\StringFileInfo\\080404B0", "\\Other"})
    EXPECT_FALSE(VerQueryValueA(block.data(), missing, &p, &len)) << missing;
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &p, &len));
  // A zeroed buffer has no valid header, so even the root query must fail.
  char junk[128] = {};
  EXPECT_FALSE(VerQueryValueA(junk, "\\", &p, &len));
}

// A copy shorter than the record still succeeds, and the queries must then respect where it was
// cut: CompanyName is whole and is found, while FileVersion has lost its end and is refused.
TEST(VersionInfo, ShortCopyStaysInsideItsBuffer) {
  DWORD size = GetFileVersionInfoSizeA("tlmod_sample.dll", nullptr);
  ASSERT_GT(size, 80u);
  std::string block(size, '\0');
  DWORD shortLen = size - 4;  // cuts the last string
  ASSERT_TRUE(GetFileVersionInfoA("tlmod_sample.dll", 0, shortLen, block.data()));
  void* p;
  UINT len;
  EXPECT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\080404B0\\CompanyName", &p, &len));
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\080404B0\\FileVersion", &p, &len));
  // Eight bytes are too few for a usable block, so here the copy itself fails instead of being
  // shortened.
  EXPECT_FALSE(GetFileVersionInfoA("tlmod_sample.dll", 0, 8, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// The version functions read a module's version record from its file; the
// block must be the one the loaded module's resource gives.
TEST(VersionInfo, FileRecordAgreesWithTheLoadedResource) {
  DWORD size = GetFileVersionInfoSizeA("tlmod_sample.dll", nullptr);
  ASSERT_GT(size, 0u);
  std::string fromFile(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA("tlmod_sample.dll", 0, size, fromFile.data()));
  HMODULE h = LoadLibraryExA("tlmod_sample.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr);
  HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
  ASSERT_NE(r, nullptr);
  // Compares every byte and the length, not just selected values.
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(h, r))), SizeofResource(h, r)), fromFile);
  FreeLibrary(h);
}

// Copies of the sample module in the system folder, altered: a record that
// does not parse, no record, or a section table beyond the file's end fall
// back to the loaded module; a well-formed record is what the functions
// answer.
TEST(VersionInfo, DamagedRecordsFallBackToTheModule) {
  std::ifstream in(tltest::BinDir() + "/tlmod_sample.so", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t record = image.find(std::string("TLVR\1\0\2\0\3\0\4\0", 12));
  ASSERT_NE(record, std::string::npos);
  // The record's texts, from its fixed part (36 bytes) to its length; the
  // damage stays inside the record, whatever the compiler puts after it (a
  // sanitizer's padding of zeros).
  ASSERT_LT(record + 36, image.size());
  uint32_t length = 0;
  // The length sits at offset 32 of the record and is copied out with memcpy, as the position in
  // the string need not be aligned.
  memcpy(&length, image.data() + record + 32, 4);
  ASSERT_GT(length, 36u);
  const size_t texts = length - 36;
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);

  struct Case {
    const char* name;
    size_t at;  // where the bytes go: from the record's start, or (header) from the file's
    bool header;
    std::string bytes;
    // The untouched module answers 0x00010002. Only the last case expects 0x00090002, which shows
    // that a readable record in the file wins over the loaded module.
    DWORD fileVersionMS;
  };
  const Case cases[] = {
      {"tlver_count.dll", 28, false, "\xFF\xFF\xFF\xFF", 0x00010002u},      // more strings than the record holds
      {"tlver_text.dll", 36, false, std::string(texts, 'x'), 0x00010002u},  // the last text has no end
      {"tlver_length.dll", 32, false, "\xFF\xFF\0\0", 0x00010002u},         // longer than its section
      {"tlver_magic.dll", 0, false, "TLVX", 0x00010002u},                   // no record
      {"tlver_table.dll", 0x28, true, std::string("\xF0\xFF\xFF\xFF\0\0\0\0", 8), 0x00010002u},  // e_shoff
      {"tlver_major.dll", 4, false, std::string("\x09\0", 2), 0x00090002u},  // a record answered as it stands
  };
  for (const Case& c : cases) {
    std::string copy = image;
    // Replaces as many bytes as it inserts, so the file keeps its size and all other offsets stay
    // right.
    copy.replace((c.header ? 0 : record) + c.at, c.bytes.size(), c.bytes);
    const std::string path = std::string(system) + "\\" + c.name;
    // Turns the Windows path into one relative to the test root: the drive "C:" becomes "c" and
    // backslashes become slashes, so C:\A\x.dll is written as c/A/x.dll.
    std::string rel = "c" + path.substr(2);
    for (char& ch : rel)
      if (ch == '\\') ch = '/';
    tltest::WriteRootFile(rel, copy);

    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    std::string block(size, '\0');
    void* p = nullptr;
    UINT len = 0;
    ASSERT_GT(size, 0u) << c.name;
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data())) << c.name;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &p, &len)) << c.name;
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(p)->dwFileVersionMS, c.fileVersionMS) << c.name;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\080404B0\\CompanyName", &p, &len)) << c.name;
    EXPECT_STREQ(static_cast<char*>(p), "Tessaline") << c.name;
    EXPECT_TRUE(DeleteFileA(path.c_str())) << c.name;
  }
}

TEST(VersionInfo, ModulesWithoutVersionOrMissing) {
  // This module exists but has no version resource, so the error names the resource type; the next
  // one does not exist, so the error names the file.
  EXPECT_EQ(GetFileVersionInfoSizeA("tlmod_other.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA("tlmod_nosuch.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA("..\\tlmod_sample.dll", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
