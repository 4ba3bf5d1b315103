// Processes: CreateProcess (Windows command-line resolution, inherited
// handles under the same numbers), exit codes, waits, the command line of
// this process and its start-up as a child.
#include "internal/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/kobjects.h"
#include "internal/paths.h"
#include "internal/root.h"
#include "windows.h"

// The system folders come from the system-identity files; without them the
// documented defaults are used.
extern "C" {
// A weak declaration still links when nothing defines the function. Its address is then null, so
// the name has to be tested before a call, as SystemFolder does.
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) __attribute__((weak));
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) __attribute__((weak));
}

namespace tl {
namespace {

// Environment variables that carry a child's start-up data.
constexpr const char* kEnvCmdLine = "TESSALINE_CMDLINE";
constexpr const char* kEnvInherit = "TESSALINE_INHERIT";
constexpr const char* kEnvGoFd = "TESSALINE_GO_FD";
constexpr const char* kEnvProcSlot = "TESSALINE_PROCSLOT";
constexpr const char* kEnvCwd = "TESSALINE_CWD";
// CreateProcessA writes this number as the literal "3" and ChildStartup compares against the same
// literal, so the three places must change together.
constexpr int kChildGoFd = 3;

// Filled by ChildStartup before main runs and read afterwards by the command-line, self-handle and
// exit-code functions. A procSlot of UINT32_MAX means the parent passed no slot; such a value
// fails the kSlotCount test that guards its use.
struct StartState {
  std::string cmdLine;
  bool haveCmdLine = false;
  uint32_t procSlot = UINT32_MAX;
  uint32_t procSerial = 0;
  std::vector<char> cmdBuf;  // what GetCommandLineA hands out
};

// Allocated on first use and not deleted, so it works both in the start-up constructor and late in
// exit, whatever the order of static destruction.
StartState& Start() {
  static StartState* s = new StartState;
  return *s;
}

// Hex output holds neither ';' nor ':', so a blob cannot break the inherit list apart: the pipe
// blob "5 r" becomes "352072". The unsigned char loop variable keeps bytes above 127 from giving a
// negative index.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The reverse of Hex, accepting lower-case digits alone. An odd length or a foreign character
// returns false, and out may then hold a partly decoded value. An empty string decodes to an empty
// blob.
bool Unhex(const std::string& s, std::string* out) {
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    int hi = v(s[i]), lo = v(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Quotes an argument for a Windows command line when it needs it.
std::string QuoteArg(const std::string& a) {
  // An empty argument must be quoted, or it would vanish between two blanks when the line is split
  // again.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  // Backslashes are held back in bs, because how many to write depends on the character that
  // follows the run.
  size_t bs = 0;
  for (char c : a) {
    if (c == '\\') {
      ++bs;
      continue;
    }
    if (c == '"') {
      // A run before a quote is doubled, plus one more to escape the quote. The argument a\"b has
      // one backslash there and gets three; SplitArguments reads three as one backslash and a
      // literal quote.
      out.append(bs * 2 + 1, '\\');
    } else {
      out.append(bs, '\\');
    }
    bs = 0;
    out += c;
  }
  out.append(bs * 2, '\\');
  out += '"';
  return out;
}

// The command line of a process that was not started by CreateProcess.
std::string CommandLineFromArgv() {
  // The host gives the arguments as one byte sequence with a NUL after each. The file is read to
  // its end in blocks, since it may be longer than the buffer.
  std::string all;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  std::string line;
  size_t pos = 0;
  bool firstArg = true;
  while (pos < all.size()) {
    // Two NULs in a row yield an empty argument, which QuoteArg keeps as a pair of quotes.
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    std::string arg = all.substr(pos, end - pos);
    if (firstArg) {
      // The program name alone is turned into a Windows path. If that gives nothing, the host
      // spelling stays.
      std::string win = HostToWindowsPath(arg);
      if (!win.empty()) arg = win;
    }
    if (!firstArg) line += ' ';
    line += QuoteArg(arg);
    firstArg = false;
    pos = end + 1;
  }
  return line;
}

// Splits the arguments after the program name as the C runtime does.
std::vector<std::string> SplitArguments(const std::string& cmd) {
  std::vector<std::string> args;
  size_t i = 0, n = cmd.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // The program name: quoted up to the next quote, else up to a blank.
  while (i < n && blank(cmd[i])) ++i;
  // Backslashes have no escaping role in the program name, so the next quote ends it. Text stuck
  // to the closing quote is skipped with the name: "a b"c d leaves the single argument d.
  if (i < n && cmd[i] == '"') {
    size_t close = cmd.find('"', i + 1);
    i = close == std::string::npos ? n : close + 1;
  }
  while (i < n && !blank(cmd[i])) ++i;
  for (;;) {
    while (i < n && blank(cmd[i])) ++i;
    if (i >= n) break;
    std::string cur;
    bool quoted = false;
    while (i < n && (quoted || !blank(cmd[i]))) {
      if (cmd[i] == '\\') {
        // k is the length of the backslash run. Before a quote each pair gives one backslash: with
        // k = 3 the result is one backslash and a literal quote, with k = 2 it is one backslash
        // and the quote is left for the next pass to open or close quoting. Elsewhere the run is
        // copied as it is.
        size_t k = 0;
        while (i < n && cmd[i] == '\\') ++k, ++i;
        if (i < n && cmd[i] == '"') {
          cur.append(k / 2, '\\');
          if (k % 2) {
            cur += '"';
            ++i;
          }
        } else {
          cur.append(k, '\\');
        }
      } else if (cmd[i] == '"') {
        // Inside quotes a doubled quote stands for one literal quote, and quoting goes on.
        if (quoted && i + 1 < n && cmd[i + 1] == '"') {
          cur += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        cur += cmd[i++];
      }
    }
    // Pushed even when empty, so that "" on the command line arrives as an empty argument.
    args.push_back(std::move(cur));
  }
  return args;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t k = strlen(suffix);
  return s.size() >= k && strcasecmp(s.c_str() + s.size() - k, suffix) == 0;
}

// The regular-file test matters because a folder can also pass the X_OK check.
bool IsExecutable(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

// "x.exe" in host folder dir: the file x.exe, or x (our programs have no
// suffix), matched without case.
bool FindInDir(const std::string& dir, const std::string& base, std::string* host) {
  // An empty base arises from a name that ends in a separator; it and the dot names can only mean
  // a folder, not a program.
  if (dir.empty() || base.empty() || base == "." || base == "..") return false;
  std::string e = FindEntryNoCase(dir, base);
  if (!e.empty() && IsExecutable(dir + "/" + e)) {
    *host = dir + "/" + e;
    return true;
  }
  // The exact name has been tried first, so tool.exe wins over tool when both can run. The length
  // test stops a bare ".exe" from leaving an empty name to look up.
  if (EndsWithNoCase(base, ".exe") && base.size() > 4) {
    e = FindEntryNoCase(dir, base.substr(0, base.size() - 4));
    if (!e.empty() && IsExecutable(dir + "/" + e)) {
      *host = dir + "/" + e;
      return true;
    }
  }
  return false;
}

// Failure is returned as an empty string, which FindInDir rejects, so a folder that cannot be
// mapped simply drops out of the search.
std::string HostDirOfWindows(const std::string& win) {
  std::string host;
  DWORD err;
  if (win.empty() || !MapPath(win.c_str(), &host, &err)) return {};
  return host;
}

std::string SystemFolder(bool windowsFolder) {
  char buf[MAX_PATH + 1] = {};
  UINT n = 0;
  if (windowsFolder && GetWindowsDirectoryA) n = GetWindowsDirectoryA(buf, sizeof buf);
  if (!windowsFolder && GetSystemDirectoryA) n = GetSystemDirectoryA(buf, sizeof buf);
  // These calls return the size they need when the buffer is too small, so a result of sizeof buf
  // or more means buf holds no usable path.
  if (n > 0 && n < sizeof buf) return buf;
  return windowsFolder ? "C:\\WINDOWS" : "C:\\WINDOWS\\system32";
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating NUL, hence the string is built from the returned length.
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// Resolves one candidate program name. `search` applies the search order
// to a bare name; `addExe` appends ".exe" when the name has no extension.
bool ResolveProgram(std::string name, bool search, bool addExe, std::string* host) {
  if (name.empty() || name.size() > MAX_PATH) return false;
  // The colon counts as a separator too, so a name like C:tool is treated as a path and not
  // searched for.
  size_t sep = name.find_last_of("\\/:");
  std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
  // Only the last component is checked for a dot: v1.2\tool still becomes v1.2\tool.exe.
  if (addExe && last.find('.') == std::string::npos) {
    name += ".exe";
    last += ".exe";
  }
  if (sep != std::string::npos || !search) {
    std::string mapped;
    DWORD err;
    if (!MapPath(name.c_str(), &mapped, &err)) return false;
    // The mapped path is split again so that FindInDir can match the last component without case
    // and also try it without ".exe".
    size_t slash = mapped.rfind('/');
    if (slash == std::string::npos) return false;
    return FindInDir(mapped.substr(0, slash), mapped.substr(slash + 1), host);
  }
  // The order decides which of several programs of the same name runs: this program's folder, its
  // current directory, the system folder, then the Windows folder. The current directory is that
  // of the calling process, not the one asked for the child.
  for (const std::string& dir : {ProgramDir(), HostDirOfWindows(CurrentDirectory()),
                                 HostDirOfWindows(SystemFolder(false)), HostDirOfWindows(SystemFolder(true))})
    if (FindInDir(dir, last, host)) return true;
  return false;
}

// The program a command line starts, as Windows finds it: a quoted first
// token, or else each prefix that ends at a blank in turn, then the whole.
bool ResolveCommandLine(const std::string& cmd, std::string* host) {
  size_t i = 0;
  while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
  if (i < cmd.size() && cmd[i] == '"') {
    size_t close = cmd.find('"', i + 1);
    // With no closing quote the rest of the line is taken as the name.
    std::string name = cmd.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    return ResolveProgram(name, true, true, host);
  }
  // The shortest prefix that resolves wins. For the line my tool x the tries are "my", "my tool"
  // and "my tool x", each with .exe added when its last component has no dot.
  for (size_t j = i; j <= cmd.size(); ++j) {
    if (j == cmd.size() || cmd[j] == ' ' || cmd[j] == '\t') {
      if (j > i && ResolveProgram(cmd.substr(i, j - i), true, true, host)) return true;
    }
  }
  return false;
}

// Takes the error number that posix_spawn returns, not errno.
DWORD SpawnError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Joins the host's wait status with the code recorded in the slot. The caller must hold the table
// lock, since it reads codeSet and codeReq. If the process recorded 0x103 and ended with status 3,
// the low bytes agree and 0x103 is returned; had it ended with 5 instead, the record would not
// describe this exit and 5 would be returned.
DWORD ExitCodeOfStatus(int status, const SlotData* s) {
  if (WIFEXITED(status)) {
    DWORD st = static_cast<DWORD>(WEXITSTATUS(status));
    // The host keeps only 8 bits; the full code was recorded on the way out.
    if (s->codeSet && (s->codeReq & 0xFFu) == st) return s->codeReq;
    return st;
  }
  // TerminateProcess stores its code before it sends SIGKILL, so a killed process reports the
  // requested code and not one derived from the signal.
  if (s->codeSet) return s->codeReq;
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS:
        return 0xC0000005u;  // access violation
      case SIGILL:
        return 0xC000001Du;  // illegal instruction
      case SIGFPE:
        return 0xC0000094u;  // integer divide by zero
      case SIGABRT:
        return 3;  // abort()
      default:
        return 1;
    }
  }
  return 1;
}

// Collects a child's exit status and publishes it in its process slot.
void Reap(pid_t pid, SyncObjectPtr ref) {
  // Runs on a detached thread of the parent. The wait comes before the table lock is taken, as
  // holding the lock for the child's whole life would block the other users of the table.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      // This is the wait status of a process that exited with 1, so ExitCodeOfStatus can handle a
      // failed wait like a normal exit.
      status = 1 << 8;
      break;
    }
  }
  TableLock lock;
  if (SlotData* s = lock.ok() ? LiveSlot(ref->Slot(), ref->Serial(), ObjKind::Process) : nullptr) {
    // The code is computed while codeSet and codeReq are protected by the lock, and both it and
    // the exited mark are set before the lock is released, so a reader under the lock sees them
    // together.
    s->exitCode = ExitCodeOfStatus(status, s);
    s->exited = 1;
    BumpLocked(s);
  }
}

// This process's own slot: the one the parent made, else one made here.
SyncObjectPtr& SelfRef() {
  static SyncObjectPtr* ref = new SyncObjectPtr;
  return *ref;
}

// Guards the creation of the object in SelfRef, so that two threads asking at once do not make two
// slots for this process.
std::mutex& SelfMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Makes a further object for a slot that already exists. The check of slot and serial and the new
// reference happen under one table lock, so the slot cannot be given up in between. On failure err
// is set and null returned.
SyncObjectPtr RefSlot(ObjKind kind, uint32_t slot, uint32_t serial, DWORD* err) {
  TableLock lock;
  if (!lock.ok() || !LiveSlot(slot, serial)) {
    *err = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (!AddRefLocked(slot, SelfPid(), SelfStartTime(), err)) return nullptr;
  return std::make_shared<SyncObject>(kind, slot, serial);
}

// Reads the start-up data a parent left for this process.
void ChildStartup() {
  // Must come before the inherit list is handled below, because MakeInherited needs to know how to
  // build the sync kinds.
  RegisterSyncInheritance();
  StartState& st = Start();
  if (const char* fd = getenv(kEnvGoFd); fd && strcmp(fd, "3") == 0) {
    // Wait until the parent has counted our references (and resumed us).
    char go;
    // The read ends on a byte or on end of file, so the child also goes on if the parent dies or
    // closes its end. The write end is close-on-exec; otherwise the child would hold it open
    // itself and end of file could not arrive.
    while (read(kChildGoFd, &go, 1) < 0 && errno == EINTR) {
    }
    close(kChildGoFd);
  }
  // The variables are removed once read, so the program does not see them and does not hand them
  // on to processes it starts by other means.
  unsetenv(kEnvGoFd);
  if (const char* c = getenv(kEnvCmdLine)) {
    st.cmdLine = c;
    st.haveCmdLine = true;
    unsetenv(kEnvCmdLine);
  }
  if (const char* p = getenv(kEnvProcSlot)) {
    unsigned long slot, serial;
    char extra;
    // The extra %c catches trailing text: "12 5" converts two items and is accepted, "12 5x"
    // converts three and is refused.
    if (sscanf(p, "%lu %lu%c", &slot, &serial, &extra) == 2 && slot < kSlotCount) {
      st.procSlot = static_cast<uint32_t>(slot);
      st.procSerial = static_cast<uint32_t>(serial);
    }
    unsetenv(kEnvProcSlot);
  }
  if (const char* inh = getenv(kEnvInherit)) {
    // Entries "<handle>:<kind>:<hex blob>" separated by ';'.
    std::string all = inh;
    unsetenv(kEnvInherit);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find(';', pos);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(pos, end - pos);
      pos = end + 1;
      unsigned long h, kind;
      int used = 0;
      // %n is not counted in the result, so 2 means both numbers were read. If the second colon is
      // missing, used stays 0 and the entry is skipped.
      if (sscanf(entry.c_str(), "%lu:%lu:%n", &h, &kind, &used) != 2 || used <= 0) continue;
      std::string blob;
      // Handles must be multiples of 4 from 4 to 4194304. A bad entry is passed over without
      // giving up the rest of the list.
      if (!Unhex(entry.substr(static_cast<size_t>(used)), &blob) || h == 0 || h % 4 != 0 || h > (1ul << 22) ||
          kind == 0 || kind > static_cast<unsigned long>(ObjKind::Other))
        continue;
      HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h));
      KObjectPtr obj = MakeInherited(static_cast<ObjKind>(kind), blob);
      if (obj) {
        PlaceHandle(handle, obj, true);
      } else {
        // Some kinds register their factory from a static initializer, as pipes do, and that may
        // run after this constructor. The number is therefore kept with its kind and blob when no
        // object could be made.
        ReserveInherited(handle, static_cast<ObjKind>(kind), blob, true);
      }
    }
  }
}

// Runs while the program is being loaded, before main, so inherited handles have their numbers
// before the program can ask for new ones.
__attribute__((constructor)) void KernelProcessInit() { ChildStartup(); }

}  // namespace

const std::string& ProcessCommandLine() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartState& st = Start();
    if (!st.haveCmdLine) st.cmdLine = CommandLineFromArgv();
    // A separate, NUL-ended copy: GetCommandLineA returns a writable pointer, and a caller that
    // changes the text must not alter cmdLine.
    st.cmdBuf.assign(st.cmdLine.begin(), st.cmdLine.end());
    st.cmdBuf.push_back('\0');
  });
  return Start().cmdLine;
}

// The caller holds the table lock. The stored code is final once exited is set; before that the
// answer is worked out from which processes are still alive.
DWORD SlotExitCodeLocked(const SlotData* s) {
  if (s->exited) return s->exitCode;
  if (s->kind == static_cast<uint32_t>(ObjKind::Thread)) {
    // A thread cannot outlive its process, so if the owner is gone without marking the slot, the
    // thread has ended with no known code.
    if (s->pid != SelfPid() && !ProcessAlive(s->pid, s->start)) return 0;
    return STILL_ACTIVE;
  }
  // A pid of 0 is a child whose slot is published but whose spawn has not been recorded yet.
  if (s->pid == 0 || ProcessAlive(s->pid, s->start)) return STILL_ACTIVE;
  if (s->reaperPid == SelfPid() || (s->reaperPid && ProcessAlive(s->reaperPid, s->reaperStart)))
    return STILL_ACTIVE;  // its parent has not collected the status yet
  // Nobody is left to collect the host status, so the code the process recorded for itself is the
  // best answer, or 0 if it recorded none.
  return s->codeSet ? s->codeReq : 0;
}

// Keeps one object for this process in SelfRef and gives the caller a new one with a reference of
// its own, so closing a handle does not give up the cached slot.
SyncObjectPtr SelfProcessObject(DWORD* err) {
  std::lock_guard<std::mutex> g(SelfMu());
  SyncObjectPtr& self = SelfRef();
  if (!self) {
    StartState& st = Start();
    TableLock lock;
    if (!lock.ok()) {
      *err = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    SlotData* s = st.procSlot < kSlotCount ? LiveSlot(st.procSlot, st.procSerial, ObjKind::Process) : nullptr;
    // The slot from the parent is used only if it names this very process id; otherwise a new slot
    // is made below and filled with our id and start time.
    if (s && s->pid == SelfPid() && AddRefLocked(st.procSlot, SelfPid(), SelfStartTime(), err)) {
      self = std::make_shared<SyncObject>(ObjKind::Process, st.procSlot, st.procSerial);
    } else {
      uint32_t slot, serial;
      if (!AllocSlotLocked(ObjKind::Process, &slot, &serial, err)) return nullptr;
      s = SlotAt(slot);
      s->pid = SelfPid();
      s->start = SelfStartTime();
      self = std::make_shared<SyncObject>(ObjKind::Process, slot, serial);
    }
  }
  // RefSlot takes the table lock itself; the one above was released at the end of its block.
  return RefSlot(ObjKind::Process, self->Slot(), self->Serial(), err);
}

// Records the full exit code in this process's slot (the host keeps 8 bits).
void RecordOwnExitCode(UINT code) {
  StartState& st = Start();
  TableLock lock;
  SlotData* s = nullptr;
  if (lock.ok() && st.procSlot < kSlotCount) s = LiveSlot(st.procSlot, st.procSerial, ObjKind::Process);
  // A process without a slot from its parent may still have made one through SelfProcessObject.
  // With neither, nothing is recorded.
  if (!s && lock.ok() && SelfRef()) s = LiveSlot(SelfRef()->Slot(), SelfRef()->Serial(), ObjKind::Process);
  if (s && s->pid == SelfPid()) {
    s->codeSet = 1;
    s->codeReq = code;
  }
}

}  // namespace tl

using tl::ObjKind;

extern "C" {

BOOL WINAPI CreateProcessA(LPCSTR app, LPSTR cmdLine, LPSECURITY_ATTRIBUTES psa, LPSECURITY_ATTRIBUTES tsa,
                           BOOL inheritHandles, DWORD flags, LPVOID environment, LPCSTR curDir, LPSTARTUPINFOA si,
                           LPPROCESS_INFORMATION pi) {
  if ((!app && !cmdLine) || !si || !pi || (flags & CREATE_UNICODE_ENVIRONMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // strnlen stops at the limit, so an overlong string is not scanned to its end. 32767 characters
  // pass, 32768 do not.
  if ((app && strnlen(app, 32768) >= 32768) || (cmdLine && strnlen(cmdLine, 32768) >= 32768)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // Without a command line the child gets the quoted application name as its whole line.
  std::string line = cmdLine ? cmdLine : tl::QuoteArg(app);
  std::string exe;
  // An explicit application name is neither searched for nor given ".exe", while a name taken from
  // the command line gets both.
  bool found = app ? tl::ResolveProgram(app, false, false, &exe) : tl::ResolveCommandLine(line, &exe);
  if (!found) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  // Current directory of the child, as a Windows path and on the host.
  std::string winCwd = tl::CurrentDirectory();
  if (curDir) {
    std::string full;
    DWORD err;
    if (!tl::FullWindowsPath(curDir, &full, &err)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    winCwd = full;
  }
  std::string hostCwd;
  {
    DWORD err;
    struct stat st;
    if (!tl::MapPath(winCwd.c_str(), &hostCwd, &err) || stat(hostCwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // A folder the caller named must exist. If our own current directory has no host folder,
      // hostCwd is left empty and the spawn below skips the change of directory.
      if (curDir) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
      }
      hostCwd.clear();
    }
  }

  // Environment: the caller's block or ours, less our start-up variables,
  // plus the machine root and clock of this process.
  std::vector<std::string> env;
  if (environment) {
    // The block is a row of NUL-ended strings closed by an empty one.
    for (const char* p = static_cast<const char*>(environment); *p; p += strlen(p) + 1) env.emplace_back(p);
  } else {
    env = tl::EnvironmentSnapshot();
  }
  // Names are compared without case, and '=' must follow directly, so a longer name that merely
  // begins the same is kept. Dropping comes before the additions below, leaving one entry of each.
  auto drop = [&](const char* name) {
    size_t k = strlen(name);
    std::erase_if(
        env, [&](const std::string& e) { return e.size() > k && e[k] == '=' && strncasecmp(e.c_str(), name, k) == 0; });
  };
  // The kill point and the change log are the started program's own: never a child's.
  for (const char* v : {tl::kEnvCmdLine, tl::kEnvInherit, tl::kEnvGoFd, tl::kEnvProcSlot, tl::kEnvCwd, "TESSALINE_ROOT",
                        "TESSALINE_TIME_SCALE", "TESSALINE_KILL_AT", "TESSALINE_CHANGE_LOG"})
    drop(v);
  env.push_back(std::string("TESSALINE_ROOT=") + tl::RootDir());
  if (const char* scale = getenv("TESSALINE_TIME_SCALE")) env.push_back(std::string("TESSALINE_TIME_SCALE=") + scale);
  env.push_back(std::string(tl::kEnvCmdLine) + "=" + line);
  env.push_back(std::string(tl::kEnvCwd) + "=" + winCwd);
  env.push_back(std::string(tl::kEnvGoFd) + "=3");

  // Inherited handles, by number.
  std::vector<std::pair<uint32_t, uint32_t>> syncRefs;  // slots the child will hold
  // Holds the objects until the child's references are counted. Without it another thread could
  // close a handle in the meantime, and its descriptor or slot would be gone before the child has
  // it.
  std::vector<std::shared_ptr<tl::KObject>> keepAlive;
  if (inheritHandles) {
    std::string list;
    for (auto& [h, obj] : tl::InheritableHandles()) {
      // This call can have an effect as well as a result: a pipe end clears close-on-exec on its
      // socket here, which is what lets the descriptor survive into the child. It must therefore
      // come before the spawn.
      std::string blob = obj->InheritBlob();
      if (blob.empty()) continue;
      if (auto sync = std::dynamic_pointer_cast<tl::SyncObject>(obj))
        syncRefs.emplace_back(sync->Slot(), sync->Serial());
      keepAlive.push_back(obj);
      if (!list.empty()) list += ';';
      list += std::to_string(reinterpret_cast<uintptr_t>(h)) + ":" + std::to_string(static_cast<int>(obj->Kind())) +
              ":" + tl::Hex(blob);
    }
    if (!list.empty()) env.push_back(std::string(tl::kEnvInherit) + "=" + list);
  }

  // The child's process slot, published before it runs.
  DWORD err = 0;
  uint32_t pslot, pserial;
  {
    tl::TableLock lock;
    if (!lock.ok() || !tl::AllocSlotLocked(ObjKind::Process, &pslot, &pserial, &err)) {
      SetLastError(err ? err : ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    tl::SlotData* s = tl::SlotAt(pslot);
    // Naming this process as the collector makes SlotExitCodeLocked answer STILL_ACTIVE for a dead
    // child until Reap has stored its status.
    s->reaperPid = tl::SelfPid();
    s->reaperStart = tl::SelfStartTime();
  }
  auto procObj = std::make_shared<tl::SyncObject>(ObjKind::Process, pslot, pserial);
  env.push_back(std::string(tl::kEnvProcSlot) + "=" + std::to_string(pslot) + " " + std::to_string(pserial));

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Keep the child's end clear of the descriptor it lands on.
  int goRead = fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10);
  close(pipeFds[0]);
  int goWrite = pipeFds[1];
  if (goRead < 0) {
    close(goWrite);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  std::vector<std::string> args = tl::SplitArguments(line);
  std::vector<char*> argv;
  // argv and envp point into exe, args and env, so those must not change until posix_spawn has
  // returned. SplitArguments leaves out the program name; the host path takes its place here.
  argv.push_back(exe.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // goRead is 10 or higher, so this makes a real copy on descriptor 3, and the copy does not carry
  // close-on-exec.
  posix_spawn_file_actions_adddup2(&fa, goRead, tl::kChildGoFd);
  if (!hostCwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, hostCwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(goRead);
  if (rc != 0) {
    close(goWrite);
    SetLastError(tl::SpawnError(rc));
    return FALSE;
  }

  // Process ids are reused by the host, so the start time is stored with the id to tell this child
  // from a later process.
  uint64_t childStart = tl::ProcessStartTime(pid);
  {
    tl::TableLock lock;
    // The child is still waiting in ChildStartup for the go byte, so its id and references are in
    // the table before its program can use them.
    if (tl::SlotData* s = lock.ok() ? tl::LiveSlot(pslot, pserial, ObjKind::Process) : nullptr) {
      s->pid = pid;
      s->start = childStart;
      s->tid = pid;
      tl::BumpLocked(s);
    }
    for (auto [slot, serial] : syncRefs)
      if (tl::LiveSlot(slot, serial)) tl::AddRefLocked(slot, pid, childStart, &err);
  }
  keepAlive.clear();
  bool reaping = false;
  // The reaper gets a reference of its own, as the caller may close the process handle long before
  // the child ends.
  if (tl::SyncObjectPtr reapRef = tl::CloneSync(*procObj, ObjKind::Process, &err)) {
    try {
      // Starting a thread throws when the host has no resources for it; reaping then stays false
      // and the slot is marked as having no collector.
      std::thread(tl::Reap, pid, std::move(reapRef)).detach();
      reaping = true;
    } catch (...) {
    }
  }
  if (!reaping) {
    // Without a reaper the child's end is seen through its process id.
    tl::TableLock lock;
    if (tl::SlotData* s = lock.ok() ? tl::LiveSlot(pslot, pserial, ObjKind::Process) : nullptr) s->reaperPid = 0;
  }

  auto ctl = std::make_shared<tl::ThreadCtl>();
  ctl->started = true;
  ctl->tid = pid;
  // A suspended child is one whose go byte has not been sent: the write end stays open in ctl, and
  // the child remains blocked in its start-up read.
  if (flags & CREATE_SUSPENDED) {
    ctl->suspend = 1;
    ctl->goFd = goWrite;
  } else {
    char go = 1;
    // The result can be ignored because closing the write end also releases the child, whose read
    // then returns 0.
    ssize_t n = write(goWrite, &go, 1);
    (void)n;
    close(goWrite);
  }
  HANDLE hp = tl::AllocHandle(procObj, psa && psa->bInheritHandle);
  HANDLE ht = nullptr;
  bool threadRef;
  {
    // The primary thread names the process slot, with the resume pipe.
    tl::TableLock lock;
    threadRef =
        lock.ok() && tl::LiveSlot(pslot, pserial) && tl::AddRefLocked(pslot, tl::SelfPid(), tl::SelfStartTime(), &err);
  }
  if (threadRef) ht = tl::AllocHandle(std::make_shared<tl::ThreadObj>(pslot, pserial, ctl), tsa && tsa->bInheritHandle);
  pi->hProcess = hp;
  pi->hThread = ht;
  pi->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the first thread of a process has the process id as its thread id.
  pi->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE h, LPDWORD code) {
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller is itself the process asked about, so it is certainly still running.
  if (h == tl::CurrentProcessPseudo()) {
    *code = STILL_ACTIVE;
    return TRUE;
  }
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
  if (!o || o->Kind() != ObjKind::Process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  tl::TableLock lock;
  tl::SlotData* s = lock.ok() ? tl::LiveSlot(o->Slot(), o->Serial(), ObjKind::Process) : nullptr;
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *code = tl::SlotExitCodeLocked(s);
  return TRUE;
}

void WINAPI ExitProcess(UINT code) {
  // Recorded first, because exit below passes on just the low byte: for 0x1234 the host sees 0x34,
  // and the parent restores the full code from the slot.
  tl::RecordOwnExitCode(code);
  tl::AbandonThreadMutexes();
  fflush(nullptr);
  exit(static_cast<int>(code & 0xFFu));
}

BOOL WINAPI TerminateProcess(HANDLE h, UINT code) {
  if (h == tl::CurrentProcessPseudo()) {
    tl::RecordOwnExitCode(code);
    fflush(nullptr);
    // _exit runs no exit handlers and flushes no streams, hence the explicit fflush before it.
    _exit(static_cast<int>(code & 0xFFu));
  }
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
  if (!o || o->Kind() != ObjKind::Process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int32_t pid;
  {
    tl::TableLock lock;
    tl::SlotData* s = lock.ok() ? tl::LiveSlot(o->Slot(), o->Serial(), ObjKind::Process) : nullptr;
    if (!s) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Only the very process the slot names, never a later one with its id.
    if (s->exited || !tl::ProcessAlive(s->pid, s->start)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A real handle to our own process ends it the same way as the pseudo handle.
    if (s->pid == tl::SelfPid()) {
      s->codeSet = 1;
      s->codeReq = code;
      fflush(nullptr);
      _exit(static_cast<int>(code & 0xFFu));
    }
    // The code must be in the slot before the signal goes out, or the reaper could collect the
    // killed child first and report a code derived from SIGKILL.
    s->codeSet = 1;
    s->codeReq = code;
    pid = s->pid;
  }
  if (kill(pid, SIGKILL) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD, BOOL inherit, DWORD pid) {
  DWORD err = 0;
  if (pid == static_cast<DWORD>(tl::SelfPid())) {
    tl::SyncObjectPtr self = tl::SelfProcessObject(&err);
    if (!self) {
      SetLastError(err);
      return nullptr;
    }
    return tl::AllocHandle(self, inherit != FALSE);
  }
  // Only processes of this machine root (those with a process object in
  // its table) can be opened; anything else is not ours to touch.
  uint64_t start = tl::ProcessStartTime(static_cast<int32_t>(pid));
  // A start time of 0 means the host has no such process. The upper bound keeps the id positive
  // when it is converted to a signed one.
  if (pid == 0 || pid > INT32_MAX || start == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint32_t slot = UINT32_MAX, serial = 0;
  {
    tl::TableLock lock;
    if (!lock.ok()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    for (uint32_t i = 0; i < tl::kSlotCount; ++i) {
      tl::SlotData* s = tl::SlotAt(i);
      // Both id and start time must match, so a slot left by an earlier process with the same id
      // is not taken for this one.
      if (s->kind == static_cast<uint32_t>(ObjKind::Process) && s->pid == static_cast<int32_t>(pid) &&
          s->start == start) {
        slot = i;
        serial = s->serial;
        break;
      }
    }
    if (slot == UINT32_MAX) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Done under the same lock as the scan, so the slot found cannot be freed or reused before the
    // reference is counted.
    if (!tl::AddRefLocked(slot, tl::SelfPid(), tl::SelfStartTime(), &err)) {
      SetLastError(err);
      return nullptr;
    }
  }
  return tl::AllocHandle(std::make_shared<tl::SyncObject>(ObjKind::Process, slot, serial), inherit != FALSE);
}

HANDLE WINAPI GetCurrentProcess(void) { return tl::CurrentProcessPseudo(); }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(tl::SelfPid()); }

DWORD WINAPI GetProcessId(HANDLE h) {
  if (h == tl::CurrentProcessPseudo()) return static_cast<DWORD>(tl::SelfPid());
  auto o = std::dynamic_pointer_cast<tl::SyncObject>(tl::LookupHandle(h));
  if (!o || o->Kind() != ObjKind::Process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  tl::TableLock lock;
  tl::SlotData* s = lock.ok() ? tl::LiveSlot(o->Slot(), o->Serial(), ObjKind::Process) : nullptr;
  // Gives 0 when the slot can no longer be read, and also while a child's id has not been entered
  // yet.
  return s ? static_cast<DWORD>(s->pid) : 0;
}

LPSTR WINAPI GetCommandLineA(void) {
  // Called for its effect: it fills cmdBuf on first use. Later calls return the same buffer,
  // changes made by callers included.
  tl::ProcessCommandLine();
  return tl::Start().cmdBuf.data();
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA si) {
  if (!si) return;
  // The fields other than cb read as zero or null, whatever start-up data the parent gave to
  // CreateProcessA.
  memset(si, 0, sizeof *si);
  si->cb = sizeof *si;
}

}  // extern "C"
