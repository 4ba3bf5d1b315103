// tltest::RunTracingWrites: a command under "strace -f" (Debian package
// strace), and the write-like system calls it made on host paths outside
// the machine root. Relative paths are resolved against the calling
// process's current folder, which the trace follows through chdir, fchdir
// and the fork of a child; descriptors are decoded by strace (-y), so the
// *at calls name their folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tltest.h"

namespace tltest {

namespace {

const char kTraced[] =
    "open,openat,openat2,creat,unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,link,linkat,"
    "symlink,symlinkat,chmod,fchmodat,chown,fchownat,lchown,truncate,utime,utimes,utimensat,futimesat,"
    "chdir,fchdir,clone,clone3,fork,vfork";

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Lexical clean-up of an absolute path ("." and ".." folded, no trailing "/").
std::string Clean(const std::string& p) {
  std::vector<std::string> parts;
  std::stringstream ss(p);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& x : parts) out += "/" + x;
  return out.empty() ? "/" : out;
}

// The argument texts of a traced call: quoted strings unescaped, other
// arguments as strace printed them (a decoded descriptor is "3</path>").
std::vector<std::string> Arguments(const std::string& args) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  int depth = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (quoted) {
      if (c == '\\' && i + 1 < args.size()) {
        cur += args[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = any = true;
    } else if (c == '{' || c == '[' || c == '(') {
      ++depth;
      cur += c;
    } else if ((c == '}' || c == ']' || c == ')') && depth > 0) {
      --depth;
      cur += c;
    } else if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      any = false;
    } else if (c != ' ' || any || !cur.empty()) {
      cur += c;
    }
  }
  if (!cur.empty() || any) out.push_back(cur);
  return out;
}

// The folder a decoded descriptor or AT_FDCWD names.
std::string FolderOf(const std::string& dirfd, const std::string& cwd) {
  const size_t lt = dirfd.find('<');
  if (lt != std::string::npos && dirfd.back() == '>') return dirfd.substr(lt + 1, dirfd.size() - lt - 2);
  return cwd;
}

std::string Resolve(const std::string& path, const std::string& folder) {
  if (path.empty()) return folder;
  return Clean(path[0] == '/' ? path : folder + "/" + path);
}

bool Writes(const std::string& call, const std::vector<std::string>& a) {
  if (call == "open" || call == "openat" || call == "openat2") {
    const std::string& flags = a.size() > (call == "open" ? 1u : 2u) ? a[call == "open" ? 1 : 2] : "";
    return flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos ||
           flags.find("O_CREAT") != std::string::npos || flags.find("O_TRUNC") != std::string::npos;
  }
  return call != "chdir" && call != "fchdir";
}

// The paths a write-like call changes.
std::vector<std::string> Targets(const std::string& call, const std::vector<std::string>& a, const std::string& cwd) {
  auto at = [&](size_t fd, size_t path) {
    return a.size() > path ? Resolve(a[path], FolderOf(a[fd], cwd)) : std::string();
  };
  auto plain = [&](size_t path) { return a.size() > path ? Resolve(a[path], cwd) : std::string(); };
  if (call == "openat" || call == "openat2" || call == "unlinkat" || call == "mkdirat" || call == "fchmodat" ||
      call == "fchownat" || call == "utimensat" || call == "futimesat")
    return {at(0, 1)};
  if (call == "renameat" || call == "renameat2" || call == "linkat") return {at(0, 1), at(2, 3)};
  if (call == "symlinkat") return {at(1, 2)};
  if (call == "rename") return {plain(0), plain(1)};
  if (call == "link" || call == "symlink") return {plain(1)};
  return {plain(0)};
}

// A path the sanitizer runtime itself writes as each traced process starts:
// ThreadSanitizer creates and at once unlinks "<TMPDIR>/tsan.rodata.<pid>".
bool SanitizerScratch(const std::string& p) {
#ifdef TLTEST_TSAN
  const char* tmp = getenv("TMPDIR");
  const std::string prefix = Clean(tmp && *tmp ? tmp : "/tmp") + "/tsan.rodata.";
  if (p.rfind(prefix, 0) != 0 || p.size() == prefix.size()) return false;
  return p.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
#else
  (void)p;
  return false;
#endif
}

}  // namespace

bool StraceAvailable() { return system("strace -V >/dev/null 2>&1") == 0; }

int RunTracingWrites(const std::string& command, std::vector<std::string>* outside) {
  outside->clear();
  const std::string trace = Root() + "/../strace-" + std::to_string(getpid()) + ".txt";
  // The leak checker of a sanitizer build cannot run under a tracer.
  const std::string line =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -y -s 4096 -o " + Quote(trace) +
      " -e trace=" + kTraced + " sh -c " + Quote(command) + " >/dev/null 2>&1";
  const int status = system(line.c_str());
  std::ifstream in(trace);
  if (!in) return -1;
  char here[4096];
  const std::string start = getcwd(here, sizeof here) ? here : "/";
  std::map<std::string, std::string> cwd;  // per traced process id
  std::map<std::string, std::string> pending;
  std::vector<std::string> forking;  // the folders of clones not yet returned
  const std::string root = Clean(Root());
  std::set<std::string> seen;
  std::string l;
  while (std::getline(in, l)) {
    const size_t sp = l.find(' ');
    if (sp == std::string::npos) continue;
    const std::string pid = l.substr(0, sp);
    const size_t text = l.find_first_not_of(' ', sp);  // strace pads the process id column
    if (text == std::string::npos) continue;
    std::string rest = l.substr(text);
    if (rest.rfind("<... ", 0) == 0) {  // "<... openat resumed>...": the start came before
      auto it = pending.find(pid);
      if (it == pending.end()) continue;
      const size_t close = rest.find(">");
      rest = it->second + (close == std::string::npos ? std::string() : rest.substr(close + 1));
      pending.erase(it);
    } else if (rest.find("<unfinished ...>") != std::string::npos) {
      pending[pid] = rest.substr(0, rest.find("<unfinished ...>"));
      // A child may speak before its parent's clone returns: it starts in
      // the folder the parent had when it forked.
      if (rest.rfind("clone", 0) == 0 || rest.rfind("fork", 0) == 0 || rest.rfind("vfork", 0) == 0)
        forking.push_back(cwd.count(pid) ? cwd[pid] : start);
      continue;
    }
    if (!cwd.count(pid)) cwd[pid] = forking.empty() ? start : forking.back();
    // "call(arguments) = result", the result column padded with blanks.
    const size_t paren = rest.find('('), is = rest.rfind(" = ");
    if (paren == std::string::npos || is == std::string::npos || is < paren) continue;
    size_t eq = rest.find_last_not_of(' ', is);
    if (eq == std::string::npos || rest[eq] != ')' || eq < paren) continue;
    const std::string call = rest.substr(0, paren), result = rest.substr(is + 3);
    if (result.rfind("-1", 0) == 0 || result.rfind("?", 0) == 0) continue;  // failed: nothing changed
    const std::vector<std::string> a = Arguments(rest.substr(paren + 1, eq - paren - 1));
    if (call == "clone" || call == "clone3" || call == "fork" || call == "vfork") {
      const std::string child = result.substr(0, result.find(' '));
      if (!cwd.count(child)) cwd[child] = cwd[pid];
      if (!forking.empty()) forking.pop_back();
      continue;
    }
    if (call == "chdir" && !a.empty()) cwd[pid] = Resolve(a[0], cwd[pid]);
    if (call == "fchdir" && !a.empty()) cwd[pid] = FolderOf(a[0], cwd[pid]);
    if (!Writes(call, a)) continue;
    for (const std::string& p : Targets(call, a, cwd[pid])) {
      if (p.empty() || p == "/dev/null" || p == root || p.rfind(root + "/", 0) == 0 || SanitizerScratch(p)) continue;
      const std::string entry = call + " " + p;
      if (seen.insert(entry).second) outside->push_back(entry);
    }
  }
  unlink(trace.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tltest
