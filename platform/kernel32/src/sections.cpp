// Shared data sections of a module (TL_SHARED_SECTION in win/exports.h).
//
// A section is a file under the root's state folder, named from the module
// and the section, mapped shared over an address the section reserved when
// the module was loaded, so pointers into it (data exports) never move.
// Who holds it is told by the host's file locks, which die with their
// process: every holder keeps a shared lock on the file; a process that
// attaches and can take the lock alone is the first holder and zeroes the
// file. A second lock file makes attaching one process at a time, so no
// process zeroes a section another has begun to use.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal/root.h"
#include "win/exports.h"
#include "windows.h"

namespace tl {
namespace {

struct SectionImpl {
  std::mutex mu;
  std::string key;  // "<module>.<section>", folded and made safe as a file name
  size_t length = 0;
  int fd = -1;
};

size_t PageRound(size_t n) {
  long page = sysconf(_SC_PAGESIZE);
  size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
  return (n + p - 1) / p * p;
}

std::string SafeName(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out += ok ? c : '_';
  }
  return out;
}

// The module's own name: its file name without folder and extension, so a
// link "scandev.dll" in the system folder and the build's "scandev.so" agree.
std::string ModuleKey(const void* anchor) {
  Dl_info info;
  std::string name = "program";
  if (anchor && dladdr(anchor, &info) && info.dli_fname && *info.dli_fname) {
    name = info.dli_fname;
    if (size_t s = name.rfind('/'); s != std::string::npos) name = name.substr(s + 1);
    for (const char* ext : {".so", ".dll", ".SO", ".DLL", ".Dll"}) {
      size_t n = strlen(ext);
      if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) {
        name.resize(name.size() - n);
        break;
      }
    }
  }
  return SafeName(name);
}

// Maps the section's file over s->base; false leaves the private pages.
bool AttachFile(TlSharedSectionState* s, SectionImpl* impl) {
  std::string dir = StateDir() + "/sections";
  if (!MakeHostDirs(dir)) return false;
  std::string path = dir + "/" + impl->key;
  int gate = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (gate < 0) return false;
  int fd = -1;
  bool ok = false;
  if (flock(gate, LOCK_EX) == 0) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      bool first = flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (first) ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(impl->length)) == 0;
      ok = (first ? ok : true) && flock(fd, LOCK_SH) == 0;
      if (ok) {
        // A holder of a smaller build of the section: grow it (new bytes are zero).
        off_t size = lseek(fd, 0, SEEK_END);
        if (size < static_cast<off_t>(impl->length)) ok = ftruncate(fd, static_cast<off_t>(impl->length)) == 0;
      }
      if (ok) {
        void* m = mmap(s->base, impl->length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        ok = m == s->base;
      }
    }
  }
  close(gate);
  if (!ok) {
    if (fd >= 0) close(fd);
    return false;
  }
  impl->fd = fd;
  return true;
}

}  // namespace

void RemoveUnheldSections() {
  std::string dir = StateDir() + "/sections";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && !(n.size() > 5 && n.compare(n.size() - 5, 5, ".lock") == 0)) names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    int gate = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (gate < 0 || flock(gate, LOCK_EX) != 0) {
      if (gate >= 0) close(gate);
      continue;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
    if (fd >= 0) close(fd);
    close(gate);
  }
}

}  // namespace tl

extern "C" {

void WINAPI TlSharedSectionOpen(TlSharedSectionState* s, const void* anchor, const char* name, DWORD size) {
  if (!s) return;
  s->attached = 0;
  s->impl = nullptr;
  auto* impl = new (std::nothrow) tl::SectionImpl;
  size_t length = tl::PageRound(size ? size : 1);
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (!impl || base == MAP_FAILED) {
    // No shared pages for this process: private zeroed memory keeps the module working.
    delete impl;
    s->base = calloc(1, size ? size : 1);
    s->attached = 1;
    return;
  }
  impl->key = tl::ModuleKey(anchor) + "." + tl::SafeName(name ? name : "data");
  impl->length = length;
  s->base = base;
  s->impl = impl;
  // A module loaded in a process whose root is known attaches at once, so a
  // data export read by another module already shows the shared contents; a
  // program linked with it before its root is chosen attaches at first use.
  if (getenv("TESSALINE_ROOT")) TlSharedSectionAttach(s);
}

BOOL WINAPI TlSharedSectionAttach(TlSharedSectionState* s) {
  if (!s) return FALSE;
  auto* impl = static_cast<tl::SectionImpl*>(s->impl);
  if (!impl) return __atomic_load_n(&s->attached, __ATOMIC_ACQUIRE) != 0;
  std::lock_guard<std::mutex> g(impl->mu);
  if (__atomic_load_n(&s->attached, __ATOMIC_ACQUIRE)) return impl->fd >= 0;
  bool ok = tl::AttachFile(s, impl);
  // Tried once: a root whose state folder cannot hold the file leaves the
  // section private to this process rather than retrying on every access.
  __atomic_store_n(&s->attached, 1, __ATOMIC_RELEASE);
  return ok ? TRUE : FALSE;
}

void WINAPI TlSharedSectionClose(TlSharedSectionState* s) {
  if (!s) return;
  auto* impl = static_cast<tl::SectionImpl*>(s->impl);
  if (!impl) return;
  {
    std::lock_guard<std::mutex> g(impl->mu);
    if (impl->fd >= 0) {
      // Private zero pages take the shared ones' place, so a thread of the
      // module still running at exit reads zeros instead of faulting.
      mmap(s->base, impl->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      close(impl->fd);  // lets go of this process's hold
      impl->fd = -1;
    }
  }
  s->impl = nullptr;
  delete impl;
}

}  // extern "C"
