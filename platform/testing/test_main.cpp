// Each test process gets its own machine root in a temporary folder, set
// before any layer code reads TESSALINE_ROOT, and removed afterwards unless
// TL_KEEP_ROOT is set. Every test starts on a fresh machine: the root is
// emptied before each one, so a test passes alone, after the rest of its
// program, or repeated. TESSALINE_TIME_SCALE defaults to 100 in tests (25
// under the sanitizers), and TESSALINE_UI to headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "internal/root.h"
#include "internal/sysinfo.h"
#include "tltest.h"

namespace tltest {
namespace {
std::string g_root;

class FreshRootPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { tl::ResetRootForTesting(); }
};
}  // namespace

const std::string& Root() { return g_root; }

const std::string& BinDir() {
  static const std::string dir = TL_BIN_DIR;
  return dir;
}

std::string Program(const std::string& name) { return BinDir() + "/" + name; }

void WriteRootFile(const std::string& rel, const std::string& bytes) {
  std::filesystem::path p = std::filesystem::path(g_root) / rel;
  std::filesystem::create_directories(p.parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  // The file may be the root's settings: every process looks at it again.
  tl::NoteSettingsChanged();
}

void LinkRootFile(const std::string& rel, const std::string& target) {
  std::filesystem::path p = std::filesystem::path(g_root) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::error_code ec;
  std::filesystem::remove(p, ec);
  std::filesystem::create_symlink(target, p);
}

// Read under a shared lock: a file the layer appends to whole under an
// exclusive lock (the UI journal) is then never read halfway through an
// append, which a reader could otherwise see cut at a page boundary. A lock
// held for long (a lock file kept by another process) is not waited for
// past a second: the file is read as it stands.
std::string ReadRootFile(const std::string& rel) {
  std::string path = (std::filesystem::path(g_root) / rel).string();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  bool locked = false;
  for (int i = 0; i < 1000 && !(locked = flock(fd, LOCK_SH | LOCK_NB) == 0); ++i) usleep(1000);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  if (locked) flock(fd, LOCK_UN);
  close(fd);
  return out;
}

}  // namespace tltest

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
  if (!listing) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tl-root-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      perror("mkdtemp");
      return 2;
    }
    tltest::g_root = tmpl;
    setenv("TESSALINE_ROOT", tmpl.c_str(), 1);
    // Under the sanitizers every process runs several times slower, so the
    // limits of the waits on other threads and processes get four times the
    // real time they have in a normal build.
#if defined(TLTEST_ASAN) || defined(TLTEST_TSAN)
    if (!getenv("TESSALINE_TIME_SCALE")) setenv("TESSALINE_TIME_SCALE", "25", 1);
#else
    if (!getenv("TESSALINE_TIME_SCALE")) setenv("TESSALINE_TIME_SCALE", "100", 1);
#endif
    // Tests run headless even on a desktop; those that want a display say so.
    if (!getenv("TESSALINE_UI")) setenv("TESSALINE_UI", "headless", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (!listing) ::testing::UnitTest::GetInstance()->listeners().Append(new tltest::FreshRootPerTest);
  int rc = RUN_ALL_TESTS();
  if (!listing && !getenv("TL_KEEP_ROOT")) {
    std::error_code ec;
    std::filesystem::remove_all(tltest::g_root, ec);
  }
  return rc;
}
