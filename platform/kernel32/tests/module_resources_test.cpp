// Resources compiled into modules and into the program: FindResource and
// friends, string blocks, and the version information functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win/exports.h"
#include "windows.h"

// The test program's own resources (GetModuleHandle(NULL)).
TL_DATA_TABLE(kProgramData) = {{RT_RCDATA, MAKEINTRESOURCEA(1), "prog", 4}};
TL_RESOURCES(nullptr, kProgramData, nullptr);

namespace {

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
    const void* p = LockResource(LoadResource(mod_, r));
    return std::string(static_cast<const char*>(p), SizeofResource(mod_, r));
  }
  HMODULE mod_ = nullptr;
};

TEST_F(Resources, DataByNumberAndByName) {
  EXPECT_EQ(Data(MAKEINTRESOURCEA(7), RT_RCDATA), std::string("\1\2\3\4\5", 5));
  EXPECT_EQ(Data("#7", RT_RCDATA), std::string("\1\2\3\4\5", 5));
  EXPECT_EQ(Data("DEFAULT", "config"), "mode=fast");
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(7), RT_RCDATA), FindResourceA(mod_, "#7", RT_RCDATA));

  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(8), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(1), RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(Resources, RecordsOfAnotherModuleAreRefused) {
  HRSRC r = FindResourceA(mod_, MAKEINTRESOURCEA(7), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(LoadResource(nullptr, r), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, r), 0u);
  EXPECT_EQ(LoadResource(mod_, reinterpret_cast<HRSRC>(&r)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST_F(Resources, StringBlocksHaveThePlatformLayout) {
  // Strings 96..111 form block 7: sixteen counted UTF-16 strings.
  HRSRC r = FindResourceA(mod_, MAKEINTRESOURCEA(100 / 16 + 1), RT_STRING);
  ASSERT_NE(r, nullptr);
  auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(mod_, r)));
  std::u16string found[16];
  const WCHAR* q = p;
  for (auto& s : found) {
    s.assign(q + 1, *q);
    q += 1 + *q;
  }
  EXPECT_EQ(static_cast<size_t>(q - p) * 2, SizeofResource(mod_, r));
  EXPECT_EQ(found[100 % 16], u"就绪");
  EXPECT_EQ(found[101 % 16], u"此程序复制驱动程序到硬盘。");
  EXPECT_TRUE(found[0].empty());
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(50), RT_STRING), nullptr);
}

TEST_F(Resources, ProgramResources) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r)),
            "prog");
  EXPECT_EQ(FindResourceA(mod_, MAKEINTRESOURCEA(1), RT_RCDATA), nullptr);
}

TEST(VersionInfo, QueriesFixedInfoTranslationAndStrings) {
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
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(*static_cast<DWORD*>(p), 0x04b00804u);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\080404B0\\FileDescription", &p, &len));
  EXPECT_STREQ(static_cast<char*>(p), "\xCA\xBE\xC0\xFD\xC4\xA3\xBF\xE9");  // 示例模块 in 936
  EXPECT_EQ(len, 9u);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\stringfileinfo\\080404b0\\companyname", &p, &len));
  EXPECT_STREQ(static_cast<char*>(p), "Tessaline");

  for (const char* missing : {"\\StringFileInfo\\040904B0\\CompanyName", "\\StringFileInfo\\080404B0\\Nope",
                              "\\StringFileInfo\\080404B0", "\\Other"})
    EXPECT_FALSE(VerQueryValueA(block.data(), missing, &p, &len)) << missing;
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &p, &len));
  char junk[128] = {};
  EXPECT_FALSE(VerQueryValueA(junk, "\\", &p, &len));
}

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
  EXPECT_FALSE(GetFileVersionInfoA("tlmod_sample.dll", 0, 8, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(VersionInfo, ModulesWithoutVersionOrMissing) {
  EXPECT_EQ(GetFileVersionInfoSizeA("tlmod_other.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA("tlmod_nosuch.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA("..\\tlmod_sample.dll", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
