// The still-image service core. For each answering device record the service
// makes a device object of its own and creates the driver aggregated in it
// (the object is the driver's outer unknown), takes IStiUSD from the driver's
// inner unknown and initialises it with a device control of the service.
// A driver that reports notifications gets an auto-reset event of the
// service; a thread of the device waits on it and fetches each event with
// GetNotificationData.
//
// Clients reach the device through IStiDevice objects of their own. The
// device's lock is an auto-reset event that is signalled while free, so a
// client waits for it on the layer's scaled clock; a client holds it until it
// unlocks or goes away. Clients may outlive the service: they share the
// device's core, and once the driver is released their calls answer E_FAIL.
#include "sti/service.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "win/kernel.h"
#include "win/sysinfo.h"

namespace tl::sti {
namespace {

// Runs still-image drivers for the usable, answering device records and lends them to clients. The
// constructor reads the records and starts one device for each such record; Start creates the
// driver, takes its IStiUSD, initialises it and, if the driver reports notifications, starts a
// thread. Signalled events go through that thread into a queue for TakeEvent and to the onEvent
// handler. Client calls go to the driver under a shared hold of the core's life lock, and Release
// takes it exclusively to drop the driver. Release must stop the event thread first, because that
// thread uses the driver without the life lock.
std::string Narrow(const WCHAR* s, size_t max) {
  std::string out;
  if (!s) return out;
  std::u16string w;
  // max bounds the scan, so text without a terminator is read no further than that.
  for (size_t i = 0; i < max && s[i]; ++i) w += s[i];
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string Widen(const std::string& ansi) {
  std::u16string w;
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return w;
  w.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return w;
}

// ---- the device control handed to the driver ----

class DeviceControl final : public IStiDeviceControl {
 public:
  DeviceControl(Journal* j, std::string name, std::u16string port, DWORD mode)
      : journal_(j), name_(std::move(name)), port_(std::move(port)), mode_(mode) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStiDeviceControl)) {
      *ppv = static_cast<IStiDeviceControl*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetLastError(LPDWORD p) override {
    if (!p) return E_INVALIDARG;
    *p = 0;
    return S_OK;
  }
  STDMETHODIMP GetMyDevicePortName(LPWSTR buf, DWORD cch) override {
    if (!buf) return E_INVALIDARG;
    // The terminator counts: \\.\Usbscan0 is 12 characters and needs cch of at least 13, so a
    // buffer of 4 is refused whole rather than given a cut name.
    if (port_.size() + 1 > cch) return E_OUTOFMEMORY;  // nothing written past the buffer
    memcpy(buf, port_.c_str(), (port_.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  STDMETHODIMP GetMyDeviceHandle(LPHANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP GetMyDeviceOpenMode(LPDWORD p) override {
    if (!p) return E_INVALIDARG;
    *p = mode_;
    return S_OK;
  }
  STDMETHODIMP WriteToErrorLog(DWORD type, LPCWSTR text, DWORD code) override {
    journal_->Line("device %s log type %u code 0x%08X: %s", name_.c_str(), static_cast<unsigned>(type),
                   static_cast<unsigned>(code), Narrow(text, 1024).c_str());
    return S_OK;
  }

 private:
  ~DeviceControl() = default;
  Journal* journal_;
  std::string name_;
  std::u16string port_;
  DWORD mode_;
  std::atomic<ULONG> refs_{1};
};

// ---- what the device and its clients share ----

struct Core {
  Journal* journal = nullptr;
  DeviceRecord record;
  std::shared_mutex life;  // shared for a call into the driver, exclusive to release it
  IStiUSD* usd = nullptr;  // null once released
  HANDLE lock = nullptr;   // signalled while no client holds the device
  // Guards holder and depth only. It is never kept while waiting for the lock event or calling the
  // driver, so a slow driver does not block another client's check of the holder.
  std::mutex holderMu;
  const void* holder = nullptr;
  // Nested locks of the holder: two LockDevice calls make it 2, and only the unlock that brings it
  // to 0 reaches the driver.
  int depth = 0;
  // Runs when the device and its last client have let go, so the handle stays valid for a client
  // that still waits on it after the service has gone.
  ~Core() {
    if (lock) CloseHandle(lock);
  }
};

class Client final : public IStiDevice {
 public:
  explicit Client(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStiDevice)) {
      *ppv = static_cast<IStiDevice*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP Initialize(HINSTANCE, LPCWSTR, DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP GetCapabilities(PSTI_DEV_CAPS caps) override {
    if (!caps) return E_INVALIDARG;
    STI_USD_CAPS usd = {};
    HRESULT hr = Call([&](IStiUSD* u) { return u->GetCapabilities(&usd); });
    if (SUCCEEDED(hr)) caps->dwGeneric = usd.dwGenericCaps;
    return hr;
  }
  STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS s) override {
    return Call([&](IStiUSD* u) { return u->GetStatus(s); });
  }
  STDMETHODIMP DeviceReset() override {
    return Call([](IStiUSD* u) { return u->DeviceReset(); });
  }
  STDMETHODIMP Diagnostic(LPSTI_DIAG d) override {
    return Call([&](IStiUSD* u) { return u->Diagnostic(d); });
  }
  STDMETHODIMP Escape(STI_RAW_CONTROL_CODE code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                      LPDWORD actual) override {
    return Call([&](IStiUSD* u) { return u->Escape(code, in, inSize, out, outSize, actual); });
  }
  STDMETHODIMP GetLastError(LPDWORD p) override {
    return Call([&](IStiUSD* u) { return u->GetLastError(p); });
  }
  STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO* p) override {
    return Call([&](IStiUSD* u) { return u->GetLastErrorInfo(p); });
  }

  STDMETHODIMP LockDevice(DWORD timeoutMs) override {
    // Without this check a released device whose lock is still held would make the caller wait out
    // the timeout instead of getting E_FAIL at once. The driver can still go during the wait, so
    // Call checks again.
    if (!Alive()) return E_FAIL;
    {
      std::lock_guard<std::mutex> g(core_->holderMu);
      // The event is not recursive: a holder that waited on it again would time out against
      // itself.
      if (core_->holder == this) {
        ++core_->depth;
        return S_OK;
      }
    }
    if (WaitForSingleObject(core_->lock, timeoutMs) != WAIT_OBJECT_0) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    {
      std::lock_guard<std::mutex> g(core_->holderMu);
      core_->holder = this;
      core_->depth = 1;
    }
    HRESULT hr = Call([](IStiUSD* u) { return u->LockDevice(); });
    if (FAILED(hr)) GiveBack();  // the service's lock goes back before the failure is answered
    return hr;
  }
  STDMETHODIMP UnLockDevice() override {
    {
      std::lock_guard<std::mutex> g(core_->holderMu);
      if (core_->holder != this) return HRESULT_FROM_WIN32(ERROR_NOT_LOCKED);
      if (--core_->depth > 0) return S_OK;
    }
    HRESULT hr = Call([](IStiUSD* u) { return u->UnLockDevice(); });
    // Done even when the driver's unlock failed; otherwise later clients could never get the
    // device.
    GiveBack();
    return hr;
  }

  STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
  STDMETHODIMP Subscribe(LPSTISUBSCRIBE) override { return E_NOTIMPL; }
  STDMETHODIMP GetLastNotificationData(LPSTINOTIFY) override { return E_NOTIMPL; }
  STDMETHODIMP UnSubscribe() override { return E_NOTIMPL; }

 private:
  // Reached from the last Release. Whatever the nesting depth, one driver unlock and one GiveBack
  // end the holding, since the driver was locked only once.
  ~Client() {
    bool held;
    {
      std::lock_guard<std::mutex> g(core_->holderMu);
      held = core_->holder == this;
    }
    if (held) {
      Call([](IStiUSD* u) { return u->UnLockDevice(); });
      GiveBack();
    }
  }

  bool Alive() {
    std::shared_lock<std::shared_mutex> g(core_->life);
    return core_->usd != nullptr;
  }

  template <class F>
  HRESULT Call(F f) {
    // Held for the whole driver call: calls of several clients may run together, and the device's
    // Release waits for them before it drops the driver.
    std::shared_lock<std::shared_mutex> g(core_->life);
    if (!core_->usd) return E_FAIL;
    return f(core_->usd);
  }

  // The holder is cleared before the event is set. In the other order the next client could win
  // the wait and record itself, and this clearing would then wipe its holding.
  void GiveBack() {
    {
      std::lock_guard<std::mutex> g(core_->holderMu);
      core_->holder = nullptr;
      core_->depth = 0;
    }
    SetEvent(core_->lock);
  }

  std::shared_ptr<Core> core_;
  std::atomic<ULONG> refs_{1};
};

// ---- the service's device object ----

class ServiceDevice final : public Device {
 public:
  ServiceDevice(Journal* j, const DeviceRecord& r, const Options& o) : options_(o) {
    core_ = std::make_shared<Core>();
    core_->journal = j;
    core_->record = r;
    core_->lock = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    queued_ = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  }
  // Release may already have run through Shutdown or a failed Start; it nulls what it frees, so a
  // second run does nothing.
  ~ServiceDevice() override {
    Release();
    if (queued_) CloseHandle(queued_);
  }

  const DeviceRecord& Record() const override { return core_->record; }
  IUnknown* DriverInner() override { return inner_; }
  IStiUSD* Usd() override { return core_->usd; }
  IUnknown* Outer() override { return &outer_; }
  // The client starts with one reference, which the caller owns and ends with Release; it shares
  // the core, not this object.
  IStiDevice* NewClient() override { return new Client(core_); }

  bool TakeEvent(DWORD timeoutMs, GUID* event) override {
    // Each success takes one count and thus one queue entry: after two events, two calls return
    // true and a third waits out its timeout and returns false.
    if (WaitForSingleObject(queued_, timeoutMs) != WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> g(eventsMu_);
    if (events_.empty()) return false;
    *event = events_.front();
    events_.pop_front();
    return true;
  }

  // Creates and initialises the driver; false (everything undone) on failure.
  bool Start() {
    Journal& j = *core_->journal;
    const char* name = core_->record.name.c_str();
    outer_.inner = nullptr;
    // An aggregated object must be asked for IUnknown: that is the only way to get the inner
    // unknown, which controls the driver's real lifetime.
    HRESULT hr = CoCreateInstance(core_->record.clsid, &outer_, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&inner_));
    j.Line("device %s: create %s -> %s", name, GuidText(core_->record.clsid).c_str(), HresultText(hr).c_str());
    if (FAILED(hr) || !inner_) {
      inner_ = nullptr;
      return false;
    }
    outer_.inner = inner_;
    IStiUSD* usd = nullptr;
    // In an aggregated driver the reference for this interface is counted on outer_, not on the
    // inner unknown, so usd and inner_ are released separately.
    hr = inner_->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&usd));
    if (FAILED(hr) || !usd) {
      j.Line("device %s: no IStiUSD -> %s", name, HresultText(hr).c_str());
      Release();
      return false;
    }
    core_->usd = usd;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, core_->record.keyPath.c_str(), 0, KEY_READ, &key_);
    control_ = new DeviceControl(&j, core_->record.name, Widen(core_->record.port), options_.openMode);
    hr = usd->Initialize(control_, STI_VERSION, key_);
    j.Line("device %s: Initialize %s -> %s", name, core_->record.port.c_str(), HresultText(hr).c_str());
    if (FAILED(hr)) {
      Release();
      return false;
    }
    STI_USD_CAPS caps = {};
    hr = usd->GetCapabilities(&caps);
    j.Line("device %s: GetCapabilities version %u caps 0x%X -> %s", name, static_cast<unsigned>(caps.dwVersion),
           static_cast<unsigned>(caps.dwGenericCaps), HresultText(hr).c_str());
    // A failed GetCapabilities only means no notification; the device still counts as started.
    if (SUCCEEDED(hr) && (caps.dwGenericCaps & STI_GENCAP_NOTIFICATIONS)) StartNotification();
    return true;
  }

  // Stops notification, then the driver's last release.
  void Release() {
    Journal& j = *core_->journal;
    const char* name = core_->record.name.c_str();
    if (notify_) {
      // The driver lets go of the handle first, then the thread ends, and only then are the events
      // closed; closing earlier could leave the driver or the wait with a dead handle.
      HRESULT hr = core_->usd->SetNotificationHandle(nullptr);
      j.Line("device %s: SetNotificationHandle(NULL) -> %s", name, HresultText(hr).c_str());
      SetEvent(stop_);
      if (thread_.joinable()) thread_.join();
      CloseHandle(notify_);
      CloseHandle(stop_);
      notify_ = stop_ = nullptr;
    }
    {
      std::unique_lock<std::shared_mutex> g(core_->life);
      // Must precede the inner release: this call passes through the driver object, which the
      // inner release may destroy.
      if (core_->usd) core_->usd->Release();
      core_->usd = nullptr;
    }
    if (inner_) {
      ULONG left = inner_->Release();
      if (left)
        j.Line("device %s: driver released, %u references left", name, static_cast<unsigned>(left));
      else
        j.Line("device %s: driver released", name);
      inner_ = nullptr;
      outer_.inner = nullptr;
    }
    // The control and the key were handed to Initialize, so both are kept until after the driver's
    // release.
    if (control_) control_->Release();
    control_ = nullptr;
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  // The service object the driver is aggregated in: its own identity, and the
  // driver's interfaces through the driver's inner unknown. Its lifetime is
  // the device's, so its count has no effect.
  struct OuterUnknown final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      // IUnknown is answered here and not forwarded, since COM identity demands one IUnknown for
      // the whole aggregate.
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      if (inner) return inner->QueryInterface(riid, ppv);
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    IUnknown* inner = nullptr;
    std::atomic<ULONG> refs{1};
  };

  void StartNotification() {
    Journal& j = *core_->journal;
    notify_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset, so the request to stop stays set however late the thread looks at it; notify_
    // is auto-reset, so one wake uses up its signal.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = core_->usd->SetNotificationHandle(notify_);
    j.Line("device %s: SetNotificationHandle -> %s", core_->record.name.c_str(), HresultText(hr).c_str());
    if (FAILED(hr)) {
      CloseHandle(notify_);
      CloseHandle(stop_);
      notify_ = stop_ = nullptr;
      return;
    }
    // Started only once the driver has taken the handle; a signal raised before the thread waits
    // is kept by the event.
    thread_ = std::thread([this] { EventLoop(); });
  }

  void EventLoop() {
    Journal& j = *core_->journal;
    const char* name = core_->record.name.c_str();
    // stop_ comes first because the wait reports the lowest signalled index, so a stop wins over a
    // waiting event.
    HANDLE hs[2] = {stop_, notify_};
    for (;;) {
      DWORD r = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
      if (r != WAIT_OBJECT_0 + 1) {
        if (r != WAIT_OBJECT_0) j.Line("device %s: event wait failed (%u)", name, static_cast<unsigned>(r));
        return;
      }
      STINOTIFY n;
      memset(&n, 0, sizeof n);
      n.dwSize = sizeof n;
      // No life lock is needed: Release joins this thread before it clears usd.
      HRESULT hr = core_->usd->GetNotificationData(&n);
      // The value is ERROR_NO_MORE_ITEMS (259, 0x103) as an HRESULT; it is a normal answer to a
      // bare signal, so the loop goes on.
      if (hr == TL_STI_NO_EVENT) {
        j.Line("device %s: signalled without an event (0x80070103), ignored", name);
        continue;
      }
      if (FAILED(hr)) {
        j.Line("device %s: GetNotificationData -> %s", name, HresultText(hr).c_str());
        continue;
      }
      j.Line("event %s device %s", GuidText(n.guidNotificationCode).c_str(), name);
      {
        // The entry goes in before the semaphore is raised, so a woken TakeEvent finds it.
        std::lock_guard<std::mutex> g(eventsMu_);
        events_.push_back(n.guidNotificationCode);
      }
      ReleaseSemaphore(queued_, 1, nullptr);
      // Runs on this thread with eventsMu_ free, so the handler may call TakeEvent. It must not
      // shut the service down, because Release joins this thread.
      if (options_.onEvent) options_.onEvent(this, n.guidNotificationCode);
    }
  }

  Options options_;
  std::shared_ptr<Core> core_;
  OuterUnknown outer_;
  IUnknown* inner_ = nullptr;
  DeviceControl* control_ = nullptr;
  HKEY key_ = nullptr;
  HANDLE notify_ = nullptr, stop_ = nullptr, queued_ = nullptr;
  std::thread thread_;
  std::mutex eventsMu_;
  std::deque<GUID> events_;
};

}  // namespace

Service::Service(Options options) : options_(std::move(options)), journal_(options_.journalPath, options_.journalName) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE counts as success and needs its CoUninitialize as well; only a failure must not be
  // balanced.
  comInitialised_ = SUCCEEDED(hr);  // RPC_E_CHANGED_MODE: the thread already has an apartment
  records_ = ReadDeviceRecords(&journal_);
  for (const DeviceRecord& r : records_) {
    if (!r.usable || !r.answering) continue;
    auto d = std::make_unique<ServiceDevice>(&journal_, r, options_);
    if (!d->Start()) {
      journal_.Line("device %s skipped: its driver did not start", r.name.c_str());
      continue;
    }
    devices_.push_back(d.get());
    owned_.push_back(std::move(d));
  }
}

Service::~Service() { Shutdown(); }

// A negative n picks the first started device; otherwise n must match a record index, and a record
// whose driver did not start gives null.
Device* Service::Find(int n) const {
  for (Device* d : devices_)
    if (n < 0 || d->Record().index == n) return d;
  return nullptr;
}

void Service::Shutdown() {
  if (down_) return;
  down_ = true;
  for (auto& d : owned_) static_cast<ServiceDevice*>(d.get())->Release();
  devices_.clear();
  owned_.clear();
  // Comes after the devices are gone, as a driver module can be freed only when none of its
  // objects remain, and before CoUninitialize ends COM.
  CoFreeUnusedLibraries();
  if (comInitialised_) CoUninitialize();
  journal_.Line("service stopped");
}

}  // namespace tl::sti
