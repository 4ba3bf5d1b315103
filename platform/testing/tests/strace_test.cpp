// The outside-write helper: writes inside the root pass, a deliberate
// write to the host's temporary folder is caught and named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tltest.h"

namespace {

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

TEST(OutsideWrites, InsideTheRootPassesOutsideIsListed) {
  if (!tltest::StraceAvailable()) GTEST_SKIP() << "strace is not installed (scripts/packages.txt, tag test)";
  std::vector<std::string> outside;
  const std::string root = tltest::Root();
  // The relative names count as inside only because the trace follows the cd, and /dev/null is
  // exempt by name. Checking for exit code 0 first matters: a command that failed early could
  // leave the list empty too.
  ASSERT_EQ(
      tltest::RunTracingWrites("mkdir -p '" + root + "/c/T' && cd '" + root +
                                   "/c/T' && echo x > rel.txt && mv rel.txt b.txt && rm b.txt && echo y > /dev/null",
                               &outside),
      0);
  EXPECT_TRUE(outside.empty()) << Joined(outside);

  const char* tmp = getenv("TMPDIR");
  const std::string stray = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl-stray-" + std::to_string(getpid());
  // The list is cleared at the start of each run, so it can be reused.
  ASSERT_EQ(tltest::RunTracingWrites("cd '" + root + "' && echo x > '" + stray + "' && rm '" + stray + "'", &outside),
            0);
  // An entry is the call name plus the path, so creating and removing one file gives two. The
  // assertion also guards the indexing below.
  ASSERT_EQ(outside.size(), 2u) << Joined(outside);
  EXPECT_NE(outside[0].find(stray), std::string::npos) << outside[0];
  // Matches unlink and unlinkat alike, whichever rm uses.
  EXPECT_NE(outside[1].find("unlink"), std::string::npos) << outside[1];

  // A relative path is taken in the folder the process changed to.
  ASSERT_EQ(tltest::RunTracingWrites("cd '" + root + "/..' && mkdir tl-rel-" + std::to_string(getpid()) +
                                         " && rmdir tl-rel-" + std::to_string(getpid()),
                                     &outside),
            0);
  // Both calls name the same folder, but their entries differ by call name, so neither is dropped
  // as a duplicate.
  EXPECT_EQ(outside.size(), 2u) << Joined(outside);
}

TEST(OutsideWrites, TheLayoutOfARootWritesNothingOutsideIt) {
  if (!tltest::StraceAvailable()) GTEST_SKIP() << "strace is not installed (scripts/packages.txt, tag test)";
  std::vector<std::string> outside;
  // Creating the root folder itself would pass too, as the root's own path is exempt along with
  // those below it.
  ASSERT_EQ(
      tltest::RunTracingWrites("'" + tltest::Program("mkroot") + "' --version xp '" + tltest::Root() + "'", &outside),
      0);
  EXPECT_TRUE(outside.empty()) << Joined(outside);
}

}  // namespace
