// The colour block fuzzer's seeds are valid inputs: each opens a context
// (and runs its lines), so the fuzzer starts from the stage's good paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "kwwc_run.h"

namespace {

TEST(WccFuzzSeeds, EverySeedOpens) {
  size_t seeds = 0, matching = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TL_KWWC_CORPUS)) {
    if (entry.path().filename().string()[0] == '.') continue;
    tblbuild::Bytes bytes;
    ASSERT_TRUE(tblbuild::ReadHostFile(entry.path().string(), &bytes)) << entry.path();
    const int16_t result = kwwcfuzz::Run(bytes.data(), bytes.size());
    EXPECT_GE(result, 0) << entry.path().filename();
    matching += result == 1;
    ++seeds;
  }
  EXPECT_GE(seeds, 10u) << "the model files' blocks and the tests'";
  EXPECT_GE(matching, 5u) << "seeds with colour matching on";
}

}  // namespace
