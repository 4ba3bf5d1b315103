// The layer's USB class driver: device paths and aliases of the devices that
// the root publishes open a link to the device that serves them. Reads,
// writes and control requests travel as frames and stay pending until the
// device answers, the caller cancels them or the device goes away.
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "internal/devices.h"
#include "usbio/published.h"
#include "usbio/wire.h"
#include "win/errors.h"

namespace usbio {
namespace {

class UsbDeviceFile : public tl::DeviceFile {
 public:
  explicit UsbDeviceFile(int fd) : fd_(fd) {
    reader_ = std::thread([this] { ReadLoop(); });
  }

  ~UsbDeviceFile() override {
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
    FailAll(ERROR_OPERATION_ABORTED);
  }

  void Read(const tl::IoRequestPtr& req) override { Submit(req, Frame::Read, req->OutSize(), 0); }
  void Write(const tl::IoRequestPtr& req) override { Submit(req, Frame::Write, 0, 0); }
  void Ioctl(const tl::IoRequestPtr& req) override { Submit(req, Frame::Ioctl, req->Code(), req->OutSize()); }

  void Cancel() override {
    std::map<uint32_t, tl::IoRequestPtr> dropped;
    {
      std::lock_guard<std::mutex> g(mu_);
      dropped.swap(pending_);
      for (auto& [id, req] : dropped) {
        FrameHeader h{static_cast<uint32_t>(Frame::Cancel), NextId(), 0, id, 0, 0};
        SendFrame(fd_, h, nullptr);
      }
    }
    for (auto& [id, req] : dropped) req->Complete(ERROR_OPERATION_ABORTED, nullptr, 0);
  }

 private:
  uint32_t NextId() {
    if (++nextId_ == 0) nextId_ = 1;
    return nextId_;
  }

  void Submit(const tl::IoRequestPtr& req, Frame type, uint32_t arg, uint32_t arg2) {
    const std::vector<BYTE>& in = req->In();
    bool sent = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!gone_) {
        uint32_t id = NextId();
        pending_[id] = req;
        FrameHeader h{static_cast<uint32_t>(type), id, 0, arg, arg2, static_cast<uint32_t>(in.size())};
        sent = SendFrame(fd_, h, in.data());
        if (!sent) pending_.erase(id);
      }
    }
    if (!sent) req->Complete(ERROR_DEVICE_NOT_CONNECTED, nullptr, 0);
  }

  void ReadLoop() {
    FrameHeader h;
    std::vector<uint8_t> payload;
    while (RecvFrame(fd_, &h, &payload)) {
      if (h.type != static_cast<uint32_t>(Frame::Done)) continue;
      tl::IoRequestPtr req;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = pending_.find(h.id);
        if (it == pending_.end()) continue;  // cancelled meanwhile
        req = it->second;
        pending_.erase(it);
      }
      DWORD bytes = h.arg;
      if (req->Kind() != tl::IoRequest::Op::Write && bytes > payload.size()) bytes = static_cast<DWORD>(payload.size());
      req->Complete(h.status, req->Kind() == tl::IoRequest::Op::Write ? nullptr : payload.data(), bytes);
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      gone_ = true;
    }
    FailAll(ERROR_DEVICE_NOT_CONNECTED);
  }

  void FailAll(DWORD status) {
    std::map<uint32_t, tl::IoRequestPtr> dropped;
    {
      std::lock_guard<std::mutex> g(mu_);
      dropped.swap(pending_);
    }
    for (auto& [id, req] : dropped) req->Complete(status, nullptr, 0);
  }

  int fd_;
  std::mutex mu_;
  std::map<uint32_t, tl::IoRequestPtr> pending_;
  uint32_t nextId_ = 0;
  bool gone_ = false;
  std::thread reader_;
};

class UsbProvider : public tl::DeviceProvider {
 public:
  tl::DeviceFilePtr Open(const std::string& name, DWORD, DWORD, DWORD, DWORD* err) override {
    PublishedDevice dev;
    PublishedInterface iface;
    if (name.size() > 1024 || !FindPublishedInterface(name, &dev, &iface)) return nullptr;
    int fd = Connect(dev.socket);
    if (fd < 0) return nullptr;  // the device has just gone: not found
    // Name the interface and wait for the device to take it.
    FrameHeader h{static_cast<uint32_t>(Frame::Hello), 1, 0, 0, 0, static_cast<uint32_t>(name.size())};
    std::vector<uint8_t> payload;
    if (!SendFrame(fd, h, name.data()) || !RecvFrame(fd, &h, &payload) ||
        h.type != static_cast<uint32_t>(Frame::Done) || h.status != 0) {
      close(fd);
      return nullptr;
    }
    return std::make_shared<UsbDeviceFile>(fd);
  }
};

const int g_registration = tl::RegisterDeviceProvider(std::make_shared<UsbProvider>());

}  // namespace

// Referenced by users of the library so that the linker keeps it, and the
// provider with it.
int ProviderRegistration() { return g_registration; }

}  // namespace usbio
