#include "usbio/published.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "internal/root.h"

namespace usbio {

const char kStillImageClass[] = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

namespace {

std::string Folder() { return tl::StateDir() + "/usb"; }

bool SafeSerial(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// This process's id, kept (a child of fork learns its own): a device served
// by this process needs no look at the process table.
int g_self = [] {
  pthread_atfork(nullptr, nullptr, [] { g_self = getpid(); });
  return getpid();
}();

bool Alive(int pid) { return pid > 0 && (pid == g_self || kill(pid, 0) == 0 || errno == EPERM); }

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

// Field separator of an interface line; none of the names may hold it.
constexpr char kSep = '|';

}  // namespace

std::string FormatRecord(const PublishedDevice& d) {
  std::ostringstream o;
  o << "serial=" << d.serial << "\nmodel=" << d.model << "\nhardware=" << d.hardwareKey
    << "\nparent=" << d.parentInstance << "\ndeviceid=" << d.deviceId << "\nsocket=" << d.socket << "\npid=" << d.pid
    << "\n";
  for (const PublishedInterface& i : d.interfaces)
    o << "iface=" << i.number << kSep << i.instanceId << kSep << i.devicePath << kSep << i.alias << kSep
      << i.description << kSep << i.classGuid << "\n";
  return o.str();
}

bool ParseRecord(const std::string& text, PublishedDevice* d) {
  *d = {};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "serial")
      d->serial = v;
    else if (k == "model")
      d->model = v;
    else if (k == "hardware")
      d->hardwareKey = v;
    else if (k == "parent")
      d->parentInstance = v;
    else if (k == "deviceid")
      d->deviceId = v;
    else if (k == "socket")
      d->socket = v;
    else if (k == "pid")
      d->pid = atoi(v.c_str());
    else if (k == "iface") {
      std::vector<std::string> f;
      size_t start = 0;
      for (;;) {
        size_t p = v.find(kSep, start);
        f.push_back(v.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
      }
      if (f.size() != 6) return false;
      PublishedInterface i;
      i.number = atoi(f[0].c_str());
      i.instanceId = f[1];
      i.devicePath = f[2];
      i.alias = f[3];
      i.description = f[4];
      i.classGuid = f[5];
      d->interfaces.push_back(i);
    }
  }
  return SafeSerial(d->serial) && !d->socket.empty();
}

bool PublishDevice(const PublishedDevice& dev) {
  if (!SafeSerial(dev.serial)) return false;
  for (const PublishedInterface& i : dev.interfaces)
    for (const std::string* s : {&i.instanceId, &i.devicePath, &i.alias, &i.description, &i.classGuid})
      if (s->find(kSep) != std::string::npos || s->find('\n') != std::string::npos) return false;
  if (!tl::MakeHostDirs(Folder())) return false;
  std::string path = Folder() + "/" + dev.serial + ".dev";
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << FormatRecord(dev);
    if (!f.flush()) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

bool UnpublishDevice(const std::string& serial) {
  if (!SafeSerial(serial)) return false;
  std::error_code ec;
  return std::filesystem::remove(Folder() + "/" + serial + ".dev", ec);
}

std::vector<PublishedDevice> ListPublishedDevices() {
  std::vector<PublishedDevice> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Folder(), ec)) {
    if (e.path().extension() != ".dev") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    PublishedDevice d;
    if (ParseRecord(ss.str(), &d) && Alive(d.pid)) out.push_back(d);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
  return out;
}

namespace {

// The records as this process last read them, kept until the folder changes.
// Every publish and withdrawal renames or removes a file in the folder, which
// moves its change time; a record whose serving process has died is dropped
// on each look-up. A look-up then costs one fstat of the folder, kept open
// from the last read, not a read of every record nor a walk of its path (a
// tenth of a device request's system time on the scan road): a folder
// removed shows no links, and one renamed away a new change time, so either
// sends the look-up back to the path.
struct RecordCache {
  std::mutex mu;
  std::string folder;
  int folderFd = -1;  // `folder` as last read, O_PATH
  timespec changed = {};
  bool valid = false;
  std::vector<PublishedDevice> devices;
};

// The folder's state through the descriptor kept from the last read (c.mu
// held), or, when there is none, the folder it names has gone or `reopen`
// asks for it, through a descriptor opened anew from the path: the state a
// read of the records goes with is that of the folder the path names now.
bool FolderState(RecordCache& c, const std::string& folder, bool reopen, struct stat* st) {
  if (!reopen && c.folderFd >= 0 && c.folder == folder && fstat(c.folderFd, st) == 0 && st->st_nlink > 0) return true;
  if (c.folderFd >= 0) close(c.folderFd);
  c.folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return c.folderFd >= 0 && fstat(c.folderFd, st) == 0;
}

RecordCache& Cache() {
  static RecordCache* c = new RecordCache;  // outlives every static user
  return *c;
}

// Calls `visit` for each cached device that `match` takes and whose process
// is alive, under the cache's lock, until it answers true; answers whether
// one did. A device `served` answers true for counts as alive without a look
// at the process table.
template <typename Match, typename Served, typename Visit>
bool VisitDevices(Match match, Served served, Visit visit) {
  RecordCache& c = Cache();
  std::string folder = Folder();
  struct stat st = {};
  std::lock_guard<std::mutex> g(c.mu);
  bool haveFolder = FolderState(c, folder, false, &st);
  // File times come from a coarse clock (a few milliseconds a tick): a
  // folder changed within the last 50 ms may change again unseen within the
  // same tick, so such a state is read again each time.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Without the folder there is no age; the state is read again.
  int64_t age = 0;
  if (haveFolder)
    age = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000 + (now.tv_nsec - st.st_ctim.tv_nsec);
  bool fresh = haveFolder && c.valid && c.folder == folder && st.st_ctim.tv_sec == c.changed.tv_sec &&
               st.st_ctim.tv_nsec == c.changed.tv_nsec && age > 50000000;
  if (!fresh) {
    haveFolder = FolderState(c, folder, true, &st);
    c.devices = ListPublishedDevices();
    c.folder = folder;
    c.changed = haveFolder ? st.st_ctim : timespec{};
    c.valid = haveFolder;
  }
  for (const PublishedDevice& d : c.devices) {
    const PublishedInterface* i = match(d);
    if (i && (served(d, *i) || Alive(d.pid)) && visit(d, *i)) return true;
  }
  return false;
}

// The interface of the device that a device name names, or null.
const PublishedInterface* NamedInterface(const std::string& name, const PublishedDevice& d) {
  for (const PublishedInterface& i : d.interfaces)
    if (EqualNoCase(name, i.devicePath) || (!i.alias.empty() && EqualNoCase(name, i.alias))) return &i;
  return nullptr;
}

}  // namespace

bool FindPublishedInterface(const std::string& name, PublishedDevice* dev, PublishedInterface* iface) {
  // Only the device found is copied: an open of a device path costs no copy
  // of every record.
  return VisitDevices([&](const PublishedDevice& d) { return NamedInterface(name, d); },
                      [](const PublishedDevice&, const PublishedInterface&) { return false; },
                      [&](const PublishedDevice& d, const PublishedInterface& i) {
                        if (dev) *dev = d;
                        if (iface) *iface = i;
                        return true;
                      });
}

bool FindPublishedLink(const std::string& name, std::string* socket, std::string* devicePath,
                       const std::function<bool(const std::string&, const std::string&)>& served) {
  return VisitDevices(
      [&](const PublishedDevice& d) { return NamedInterface(name, d); },
      [&](const PublishedDevice& d, const PublishedInterface& i) { return served && served(d.socket, i.devicePath); },
      [&](const PublishedDevice& d, const PublishedInterface& i) {
        *socket = d.socket;
        *devicePath = i.devicePath;
        return true;
      });
}

}  // namespace usbio
