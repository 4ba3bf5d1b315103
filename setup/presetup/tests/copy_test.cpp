// The driver folder copy from a medium in "D:\ZY Driver\": the free-space
// rule and its boundary, an older copy emptied only when that makes room,
// read-only files of an earlier copy, the progress positions, the clean-up
// of /C, a missing medium folder and a link planted in the copy's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/sysinfo.h"
#include "presetup.h"
#include "setupcommon.h"
#include "tltest.h"

namespace fs = std::filesystem;

namespace {

const char kTarget[] = "C:\\VorelZY\\QD250210";

class Positions : public presetup::Progress {
 public:
  void SetRange(int low, int high) override { ranges.push_back(std::to_string(low) + "-" + std::to_string(high)); }
  void SetPos(int position) override { positions.push_back(position); }
  std::vector<std::string> ranges;
  std::vector<int> positions;
};

class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    tl::Identity id;
    ASSERT_TRUE(tl::ApplyVersionName("xp", &id));
    tl::SetIdentityForTesting(&id);
    fs::create_directories(tltest::Root() + "/c/WINDOWS");
    // The medium: 3 files, 1000 bytes, one in a subfolder.
    Medium("zy50prn.inf", std::string(400, 'i'));
    Medium("zy50drv.dll", std::string(500, 'd'));
    Medium("sub/zy50ui.hlp", std::string(100, 'h'));
    state_.programFolder = "D:\\ZY Driver\\";
    state_.osCode = kOsNt5;
    state_.progress = &positions_;
  }
  void TearDown() override { tl::SetIdentityForTesting(nullptr); }

  static void Medium(const std::string& rel, const std::string& bytes) {
    tltest::WriteRootFile("d/ZY Driver/Win2KXP/" + rel, bytes);
  }
  static std::string Host(const std::string& rel) { return tltest::Root() + "/" + rel; }
  // Free space that is `free` with the target empty and shrinks by what it holds.
  void FreeBeside(uint64_t free) {
    state_.freeSpace = [free](const char*) {
      uint64_t held = presetup::FolderSize(kTarget, nullptr);
      return held > free ? 0 : free - held;
    };
  }
  static uint64_t Fixed(uint64_t v) { return v; }

  presetup::State state_;
  Positions positions_;
};

TEST_F(Copy, TheFreeSpaceMustExceedTheSizeByMoreThanTheReserve) {
  state_.freeSpace = [](const char*) { return Fixed(1000 + 5000000); };
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyNoSpace) << "exactly the reserve is too little";
  EXPECT_FALSE(fs::exists(Host("c/VorelZY/QD250210/Win2KXP")));
  state_.freeSpace = [](const char*) { return Fixed(1000 + 5000000 + 1); };
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  EXPECT_EQ(tltest::ReadRootFile("c/VorelZY/QD250210/Win2KXP/sub/zy50ui.hlp"), std::string(100, 'h'));
  DWORD attributes = GetFileAttributesA("C:\\VorelZY");
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) << "the base is hidden";
  // The copy is the medium's folder, byte for byte, and of its size.
  std::string diff = "diff -r '" + Host("d/ZY Driver/Win2KXP") + "' '" + Host("c/VorelZY/QD250210/Win2KXP") + "'";
  EXPECT_EQ(system(diff.c_str()), 0);
  std::string du = "find '" + Host("c/VorelZY/QD250210/Win2KXP") +
                   "' -type f -print0 | du -b -c --files0-from=- | tail -n 1 | cut -f1";
  FILE* p = popen(du.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  EXPECT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  DWORD files = 0;
  EXPECT_EQ(std::to_string(presetup::FolderSize("D:\\ZY Driver\\Win2KXP", &files)) + "\n", line);
  EXPECT_EQ(files, 3u);
}

TEST_F(Copy, ProgressEndsAtOneHundredWithTheLastFile) {
  FreeBeside(100000000);
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  EXPECT_EQ(positions_.ranges, std::vector<std::string>{"0-100"}) << "the interactive bar";
  EXPECT_EQ(positions_.positions, (std::vector<int>{33, 66, 100}));
  // Quiet: the bar of the status dialog, without a range set by the copy.
  Positions quiet;
  state_.quiet = true;
  state_.progress = &quiet;
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  EXPECT_TRUE(quiet.ranges.empty());
  EXPECT_EQ(quiet.positions.back(), 100);
  // A count of 0 files (or fewer than copied) never divides by 0 nor passes 100.
  Positions none;
  DWORD counter = 0;
  EXPECT_EQ(presetup::CopyFolderTree("D:\\ZY Driver\\Win2KXP", "C:\\VorelZY", &counter, 0, &none), 1);
  EXPECT_EQ(none.positions, (std::vector<int>{100, 100, 100}));
  counter = 0;
  EXPECT_EQ(presetup::CopyFolderTree("D:\\ZY Driver\\Win2KXP", "C:\\VorelZY", &counter, 2, &none), 1);
  EXPECT_EQ(none.positions.back(), 100);
}

TEST_F(Copy, AnOlderCopyIsEmptiedOnlyWhenThatMakesRoom) {
  tltest::WriteRootFile("c/VorelZY/QD250210/Win2KXP/stale.bin", std::string(3000, 's'));
  // Short by the old copy's 3000 bytes, which give room when they go.
  FreeBeside(1000 + 5000000 + 1);
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  EXPECT_FALSE(fs::exists(Host("c/VorelZY/QD250210/Win2KXP/stale.bin")));
  EXPECT_TRUE(fs::exists(Host("c/VorelZY/QD250210/Win2KXP/zy50drv.dll")));
  // Short even without it: the old copy stays.
  tltest::WriteRootFile("c/VorelZY/QD250210/Win2KXP/stale.bin", std::string(3000, 's'));
  FreeBeside(1000 + 5000000);  // free + old copy = exactly size + reserve
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyNoSpace);
  EXPECT_EQ(tltest::ReadRootFile("c/VorelZY/QD250210/Win2KXP/stale.bin"), std::string(3000, 's'));
  EXPECT_TRUE(fs::exists(Host("c/VorelZY/QD250210/Win2KXP/zy50drv.dll")));
}

TEST_F(Copy, AReadOnlyFileOfAnEarlierCopyIsOverwritten) {
  tltest::WriteRootFile("c/VorelZY/QD250210/Win2KXP/zy50drv.dll", "old");
  ASSERT_TRUE(SetFileAttributesA("C:\\VorelZY\\QD250210\\Win2KXP\\zy50drv.dll", FILE_ATTRIBUTE_READONLY));
  FreeBeside(100000000);
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  EXPECT_EQ(tltest::ReadRootFile("c/VorelZY/QD250210/Win2KXP/zy50drv.dll"), std::string(500, 'd'));
}

TEST_F(Copy, AMissingSourceCreatesNothing) {
  state_.programFolder = "D:\\Elsewhere\\";
  FreeBeside(100000000);
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyNoSource);
  EXPECT_FALSE(fs::exists(Host("c/VorelZY")));
  state_.osCode = kOsNt4;
  EXPECT_EQ(presetup::DriverFolderName(state_.osCode), "");
}

TEST_F(Copy, CleanUpRemovesWhatTheCopyMade) {
  FreeBeside(100000000);
  ASSERT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  ASSERT_TRUE(SetFileAttributesA("C:\\VorelZY\\QD250210\\Win2KXP\\zy50drv.dll", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(presetup::CleanUpDriverFolder(state_), 0);
  EXPECT_FALSE(fs::exists(Host("c/VorelZY"))) << "target and base held nothing else";
  ASSERT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  tltest::WriteRootFile("c/VorelZY/notes.txt", "the user's");
  EXPECT_EQ(presetup::CleanUpDriverFolder(state_), 0);
  EXPECT_FALSE(fs::exists(Host("c/VorelZY/QD250210")));
  EXPECT_EQ(tltest::ReadRootFile("c/VorelZY/notes.txt"), "the user's") << "a base holding another file stays";
  // Without a driver folder for the running Windows nothing happens.
  ASSERT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyDone);
  state_.osCode = kOsNt4;
  EXPECT_EQ(presetup::CleanUpDriverFolder(state_), 0);
  EXPECT_TRUE(fs::exists(Host("c/VorelZY/QD250210/Win2KXP/zy50drv.dll")));
}

TEST_F(Copy, ALinkPlantedAsTheTargetIsRefusedAndItsTargetUntouched) {
  const std::string outside = tltest::Root() + "-outside";
  fs::create_directories(outside);
  {
    FILE* f = fopen((outside + "/keep.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("outside", f);
    fclose(f);
  }
  fs::create_directories(Host("c/VorelZY"));
  fs::create_directory_symlink(outside, Host("c/VorelZY/QD250210"));
  FreeBeside(100000000);
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyFailed);
  EXPECT_EQ(presetup::CleanUpDriverFolder(state_), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  fs::remove_all(outside);
}

TEST_F(Copy, SizesAbove4GB) {
  const std::string big = Host("d/ZY Driver/Win2KXP/big.cab");
  ASSERT_EQ(truncate(big.c_str(), 0), -1);  // not there yet
  FILE* f = fopen(big.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(truncate(big.c_str(), 5000000000LL), 0);  // sparse: no disk used
  DWORD files = 0;
  EXPECT_EQ(presetup::FolderSize("D:\\ZY Driver\\Win2KXP", &files), 5000000000ULL + 1000);
  EXPECT_EQ(files, 4u);
  state_.freeSpace = [](const char*) { return Fixed(4000000000ULL); };
  EXPECT_EQ(presetup::CopyDriverFolder(state_), presetup::kCopyNoSpace) << "no wrap to a small size";
  unlink(big.c_str());
  EXPECT_GT(presetup::FreeSpace("C:\\VorelZY"), 0u) << "the platform's query";
}

}  // namespace
