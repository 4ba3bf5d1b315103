// Helpers for the test programs.
#pragma once

// TLTEST_ASAN / TLTEST_TSAN: the build runs under AddressSanitizer or
// ThreadSanitizer (gcc says so by __SANITIZE_*__, clang by __has_feature), for
// the tests that give their waits more time there.
#if defined(__SANITIZE_ADDRESS__)
#define TLTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TLTEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TLTEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TLTEST_TSAN 1
#endif
#endif

#include <string>
#include <vector>

namespace tltest {

// Host path of this test process's machine root (also in TESSALINE_ROOT).
const std::string& Root();

// Host path of the build's program folder (modules and helper programs).
const std::string& BinDir();

// Host path of a program built beside the tests.
std::string Program(const std::string& name);

// Writes a file under the root given a path relative to it (folders made).
void WriteRootFile(const std::string& rel, const std::string& bytes);

// Makes a symbolic link under the root (relative path, folders made) that
// points at a host file, e.g. a program of the build placed on drive C:.
void LinkRootFile(const std::string& rel, const std::string& target);

// Reads a file under the root; empty when missing.
std::string ReadRootFile(const std::string& rel);

// Runs mkroot (with extra arguments) on this process's root: the machine's
// defaults (registry, files, module links) from the one place that has them.
// Its exit code; what it printed goes to *output, or to stderr on failure.
int RunMkroot(const std::string& args = "", std::string* output = nullptr);

// True when the strace program can run (Debian package strace).
bool StraceAvailable();

// Runs a shell command under "strace -f" and lists, as "<call> <host
// path>", every write-like system call that succeeded on a path outside
// this process's root (open for writing or creating, unlink, rename,
// mkdir, rmdir, link, symlink, chmod, chown, truncate, utime and their *at
// forms; the null device excepted). The command's exit code, or -1 when
// it could not be traced.
int RunTracingWrites(const std::string& command, std::vector<std::string>* outside);

}  // namespace tltest
