// The machine root: the folder (TESSALINE_ROOT) under which every piece of
// machine state lives. Drive C: is <root>/c; the layer's own shared state
// (kernel objects, open-file table, registry) lives in <root>/.tessaline.
#pragma once

#include <string>

namespace tl {

// Absolute host path of the root, without a trailing slash. Taken from
// TESSALINE_ROOT on first use; when unset, the documented default
// $HOME/.tessaline/root (or /tmp/tessaline-root without HOME). Created when
// missing.
const std::string& RootDir();

// <root>/.tessaline, created when missing.
const std::string& StateDir();

// Creates a folder and its parents on the host; true when it exists after.
bool MakeHostDirs(const std::string& path);

// Empties the root of everything a caller can see (drives, registry, system
// identity, published devices, kept attributes) and resets this process's
// view of it (current directory C:\, no identity override), so that a test
// program gives each test a fresh machine. The shared tables of kernel
// objects and open files stay: live processes, this one included, map them.
void ResetRootForTesting();

// Removes the root's shared data sections that no live process holds (a
// held one keeps its contents, as it would on the machine).
void RemoveUnheldSections();

}  // namespace tl
