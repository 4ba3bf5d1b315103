// Handle objects of the file layer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "internal/devices.h"
#include "internal/handles.h"
#include "src/fileshare.h"

namespace tl {

// An open file or folder on the host.
class FileObject : public KObject {
 public:
  FileObject() : KObject(ObjKind::File) {}
  ~FileObject() override;
  std::string InheritBlob() const override;

  int fd = -1;
  std::string host;
  DWORD access = 0;  // as asked
  uint32_t rights = 0;
  DWORD share = 0;
  DWORD flags = 0;
  bool overlapped = false;
  bool deleteOnClose = false;
  bool isDir = false;
  FileId id;
  uint64_t shareToken = 0;
  std::mutex mu;  // serialises moves of the file pointer
};

// An open device of a provider.
class DeviceObject : public KObject {
 public:
  DeviceObject() : KObject(ObjKind::Device) {}
  ~DeviceObject() override;

  // Aborts every request still pending (CancelIo, close).
  void AbortPending();
  void Track(const IoRequestPtr& r);
  IoRequestPtr FindPending(const void* overlapped);

  DeviceFilePtr dev;
  bool overlapped = false;
  DWORD access = 0;

 private:
  std::mutex mu_;
  std::vector<IoRequestPtr> pending_;
};

}  // namespace tl
