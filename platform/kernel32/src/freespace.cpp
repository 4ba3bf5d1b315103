// Free space of a drive. The host's file system answers, capped by the
// root's setting FreeSpace.<drive letter>=<bytes> in [System], so that a
// test can give drive C: as little room as a case needs. The older
// GetDiskFreeSpaceA answers in 32-bit fields, as the platform does: 512-byte
// sectors, 8 to a cluster, and cluster counts that stop at 0xFFFFFFFF.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "internal/paths.h"
#include "internal/rootsettings.h"
#include "win/errors.h"
#include "win/file.h"

namespace {

struct Space {
  ULONGLONG toCaller = 0, total = 0, free = 0;
};

bool Fail(DWORD err) {
  SetLastError(err);
  return false;
}

// The drive's space, the setting applied; false with the error set.
bool DriveSpace(LPCSTR dir, Space* s) {
  std::string full, host;
  DWORD err;
  const std::string d = dir ? dir : tl::CurrentDirectory();
  if (!tl::FullWindowsPath(d.c_str(), &full, &err) || !tl::MapFullPath(full, &host, &err)) return Fail(err);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return Fail(tl::ErrnoToWin(errno, host));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  struct statvfs vs;
  if (statvfs(host.c_str(), &vs) != 0) return Fail(tl::ErrnoToWin(errno, host));
  s->toCaller = static_cast<ULONGLONG>(vs.f_bavail) * vs.f_frsize;
  s->total = static_cast<ULONGLONG>(vs.f_blocks) * vs.f_frsize;
  s->free = static_cast<ULONGLONG>(vs.f_bfree) * vs.f_frsize;
  if (full.size() >= 2 && full[1] == ':') {
    const std::string v = tl::SystemSetting(std::string("FreeSpace.") + full[0]);
    char* end = nullptr;
    errno = 0;
    const unsigned long long cap = v.empty() || v[0] == '-' ? 0 : strtoull(v.c_str(), &end, 10);
    if (!v.empty() && errno == 0 && end && *end == '\0' && end != v.c_str()) {
      if (s->toCaller > cap) s->toCaller = cap;
      if (s->free > cap) s->free = cap;
      if (s->total < cap) s->total = cap;
    }
  }
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR dir, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                                PULARGE_INTEGER totalFree) {
  Space s;
  if (!DriveSpace(dir, &s)) return FALSE;
  if (freeToCaller) freeToCaller->QuadPart = s.toCaller;
  if (total) total->QuadPart = s.total;
  if (totalFree) totalFree->QuadPart = s.free;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                              LPDWORD totalClusters) {
  Space s;
  if (!DriveSpace(root, &s)) return FALSE;
  constexpr DWORD kSector = 512, kPerCluster = 8;
  constexpr ULONGLONG kCluster = kSector * kPerCluster;
  auto clusters = [](ULONGLONG bytes) {
    const ULONGLONG n = bytes / kCluster;
    return static_cast<DWORD>(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
  };
  if (sectorsPerCluster) *sectorsPerCluster = kPerCluster;
  if (bytesPerSector) *bytesPerSector = kSector;
  if (freeClusters) *freeClusters = clusters(s.toCaller);
  if (totalClusters) *totalClusters = clusters(s.total);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
