// The WIA service: the minidriver's side of each device the still-image
// service started. The minidriver is reached through the driver's inner
// unknown as IWiaMiniDrv and initialised with the root application item's
// context, the device ID, the root's full item name, an IStiDevice client of
// the device and the service's object as outer unknown. What the driver
// hands back (item tree, capabilities, formats, callback offsets) is outside
// input: counts are bounded, strings read to a limit, offsets checked
// against the buffer, and a device whose answers cannot be copied is
// skipped.
#include "wiaservc/service.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "internal/store.h"
#include "wiaservc/items.h"

namespace tl::wia {
namespace {

constexpr LONG kMaxCapabilities = 64;
constexpr LONG kMaxFormats = 256;

std::string Utf8(const WCHAR* s, size_t max) {
  std::string out;
  for (size_t i = 0; s && i < max && s[i]; ++i) {
    char16_t c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

double CpuMs() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The resident size of this process now, in KB (0 when unknown).
long ResidentKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  bool ok = fscanf(f, "%ld %ld", &pages, &resident) == 2;
  fclose(f);
  return ok ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The BMP file header before the bitmap the driver sends by callback.
constexpr long kFileHeader = 14;

// The service's side of a callback transfer: each data message puts `length`
// bytes from the start of the transfer buffer at `offset` of the image, which
// goes straight into the file after its file header (the page is never held
// whole in memory). The file is unbuffered, so that each message's bytes are
// one write, and it is positioned only when a message does not follow the
// last one's bytes.
class TransferCallback final : public IWiaMiniDrvCallBack {
 public:
  TransferCallback(sti::Journal* j, BYTE* buffer, LONG size, LONG cancelAt, FILE* file)
      : journal_(j), buffer_(buffer), size_(size), cancelAt_(cancelAt), file_(file) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWiaMiniDrvCallBack)) {
      *ppv = static_cast<IWiaMiniDrvCallBack*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the acquiring thread's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP MiniDrvCallback(LONG reason, LONG status, LONG percent, LONG offset, LONG length,
                               PMINIDRV_TRANSFER_CONTEXT, LONG) override {
    journal_->Line("callback reason %d status %d offset %d length %d percent %d", static_cast<int>(reason),
                   static_cast<int>(status), static_cast<int>(offset), static_cast<int>(length),
                   static_cast<int>(percent));
    if (reason == IT_MSG_DATA) {
      // Never more than the buffer holds, and no gap in the image.
      if (offset < 0 || length < 0 || length > size_ || offset > received ||
          static_cast<long long>(offset) + length > (1LL << 30)) {
        journal_->Line("callback refused: offset %d length %d outside the buffer of %d bytes", static_cast<int>(offset),
                       static_cast<int>(length), static_cast<int>(size_));
        failed = true;
        return E_INVALIDARG;
      }
      const long long at = kFileHeader + static_cast<long long>(offset);
      if (!file_ || (at != position_ && fseeko(file_, at, SEEK_SET) != 0) ||
          fwrite(buffer_, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length)) {
        journal_->Line("callback data cannot be written: offset %d length %d", static_cast<int>(offset),
                       static_cast<int>(length));
        position_ = -1;  // where a failed write left the file is not known
        failed = true;
        return E_FAIL;
      }
      position_ = at + length;
      if (offset + static_cast<long long>(length) > received) received = offset + static_cast<long long>(length);
    }
    if ((reason == IT_MSG_DATA || reason == IT_MSG_STATUS) && cancelAt_ >= 0 && percent >= cancelAt_) {
      journal_->Line("callback cancels at %d%%", static_cast<int>(percent));
      return S_FALSE;
    }
    return S_OK;
  }

  long long received = 0;  // bytes of the image written, without gaps
  bool failed = false;

 private:
  sti::Journal* journal_;
  BYTE* buffer_;
  LONG size_;
  LONG cancelAt_;
  FILE* file_;
  long long position_ = -1;  // the file's position after the last write, -1 when not known
};

class Device final : public WiaDevice {
 public:
  Device(sti::Device* d, sti::Journal* j) : sti_(d), journal_(j) {}
  ~Device() override { Release(); }

  bool Start() {
    const sti::DeviceRecord& r = sti_->Record();
    const char* name = r.name.c_str();
    HRESULT hr = sti_->DriverInner()->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&mini_));
    if (FAILED(hr) || !mini_) {
      journal_->Line("device %s: no IWiaMiniDrv -> %s", name, sti::HresultText(hr).c_str());
      mini_ = nullptr;
      return false;
    }
    client_ = sti_->NewClient();
    root_ = CreateAppRoot();
    std::u16string id = DeviceIdOf(r), full = RootFullNameOf(r);
    deviceId_ = tl::com::AllocBstrBytes(id.data(), id.size() * 2);
    BSTR fullName = tl::com::AllocBstrBytes(full.data(), full.size() * 2);
    IWiaDrvItem* drvRoot = nullptr;
    IUnknown* inner = nullptr;
    LONG err = 0;
    hr = mini_->drvInitializeWia(root_, 0, deviceId_, fullName, client_, sti_->Outer(), &drvRoot, &inner, &err);
    tl::com::FreeBstr(fullName);
    journal_->Line("device %s: drvInitializeWia -> %s", name, sti::HresultText(hr).c_str());
    if (inner) inner->Release();  // the driver's own inner unknown is not needed: it is aggregated already
    if (FAILED(hr) || !drvRoot) return false;
    hr = AttachDriverTree(root_, drvRoot);
    if (FAILED(hr)) {
      journal_->Line("device %s: the driver's root item is not an item of the service", name);
      return false;
    }
    BYTE* items[64];
    size_t n = 0;
    ListAppItems(root_, items, &n, 64);
    for (size_t i = 0; i < n; ++i) {
      hr = mini_->drvInitItemProperties(items[i], 0, &err);
      journal_->Line("device %s: drvInitItemProperties item %zu -> %s", name, i, sti::HresultText(hr).c_str());
      if (FAILED(hr)) return false;
      IWiaDrvItem* drv = nullptr;
      BSTR itemName = nullptr;
      if (SUCCEEDED(wiasGetDrvItem(items[i], &drv)) && SUCCEEDED(drv->GetItemName(&itemName)) && itemName) {
        std::u16string s(itemName, tl::com::BstrByteLen(itemName) / 2);
        if (s == u"Top" && !top_) top_ = items[i];
        tl::com::FreeBstr(itemName);
      }
    }
    LONG count = 0;
    WIA_DEV_CAP_DRV* caps = nullptr;
    hr = mini_->drvGetCapabilities(root_, WIA_DEVICE_EVENTS, &count, &caps, &err);
    journal_->Line("device %s: drvGetCapabilities count %d -> %s", name, static_cast<int>(count),
                   sti::HresultText(hr).c_str());
    if (FAILED(hr)) return false;
    if (count < 0 || count > kMaxCapabilities || (count > 0 && !caps)) {
      journal_->Line("device %s: a capability count of %d is refused", name, static_cast<int>(count));
      return false;
    }
    for (LONG i = 0; i < count; ++i) {
      if (!caps[i].guid) {
        journal_->Line("device %s: capability %d has no GUID", name, static_cast<int>(i));
        return false;
      }
      caps_.push_back({*caps[i].guid, caps[i].ulFlags, Utf8(caps[i].wszName, 255)});
    }
    WIA_FORMAT_INFO* formats = nullptr;
    count = 0;
    hr = mini_->drvGetWiaFormatInfo(root_, 0, &count, &formats, &err);
    journal_->Line("device %s: drvGetWiaFormatInfo count %d -> %s", name, static_cast<int>(count),
                   sti::HresultText(hr).c_str());
    if (FAILED(hr)) return false;
    if (count < 0 || count > kMaxFormats || (count > 0 && !formats)) {
      journal_->Line("device %s: a format count of %d is refused", name, static_cast<int>(count));
      return false;
    }
    formats_.assign(formats, formats + count);
    return true;
  }

  void Release() {
    {
      std::lock_guard<std::mutex> g(bufferMutex_);
      CoTaskMemFree(buffer_);
      buffer_ = nullptr;
      bufferCapacity_ = 0;
    }
    if (mini_ && root_) mini_->drvUnInitializeWia(root_);
    if (root_) DestroyAppTree(root_);
    root_ = top_ = nullptr;
    if (mini_) mini_->Release();
    mini_ = nullptr;
    tl::com::FreeBstr(deviceId_);
    deviceId_ = nullptr;
  }
  // The client handed to the driver goes last, after the driver is gone.
  void ReleaseClient() {
    if (client_) client_->Release();
    client_ = nullptr;
  }

  sti::Device* Sti() override { return sti_; }
  IWiaMiniDrv* MiniDriver() override { return mini_; }
  BYTE* Root() override { return root_; }
  BYTE* Top() override { return top_; }
  const std::vector<Capability>& Capabilities() const override { return caps_; }
  const std::vector<WIA_FORMAT_INFO>& Formats() const override { return formats_; }

  HRESULT WriteProperties(BYTE* item, ULONG count, const PROPSPEC* specs, const PROPVARIANT* values) override {
    if (!mini_ || !ItemOf(item) || (count && (!specs || !values)) || count > 1024) return E_INVALIDARG;
    {
      std::lock_guard<std::recursive_mutex> g(StoreLock());
      AppItem* a = ItemOf(item);
      if (!a) return E_INVALIDARG;  // freed since the first look
      for (ULONG i = 0; i < count; ++i) {
        Property* p = Find(a, specs[i]);
        if (!p) return E_INVALIDARG;
        if (!(p->access & WIA_PROP_WRITE)) return E_ACCESSDENIED;
        ValueClass c = ClassOf(values[i].vt);
        if (c == ValueClass::Empty || c == ValueClass::Other || !Accepts(p, c)) return E_INVALIDARG;
      }
    }
    ValidationScope scope(item);
    for (ULONG i = 0; i < count; ++i) {
      HRESULT hr;
      {
        std::lock_guard<std::recursive_mutex> g(StoreLock());
        AppItem* a = ItemOf(item);
        Property* prop = a ? Find(a, specs[i]) : nullptr;
        hr = prop ? StoreValue(a, prop, values[i]) : E_INVALIDARG;
      }
      if (FAILED(hr)) {
        scope.Restore();
        return hr;
      }
    }
    LONG err = 0;
    HRESULT hr = mini_->drvValidateItemProperties(item, 0, count, specs, &err);
    journal_->Line("device %s: drvValidateItemProperties %u properties -> %s", sti_->Record().name.c_str(),
                   static_cast<unsigned>(count), sti::HresultText(hr).c_str());
    if (FAILED(hr)) scope.Restore();
    return hr;
  }

  HRESULT WriteLongs(BYTE* item, const std::vector<std::pair<PROPID, LONG>>& values) override {
    std::vector<PROPSPEC> specs(values.size());
    std::vector<PROPVARIANT> vs(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      specs[i].ulKind = PRSPEC_PROPID;
      specs[i].propid = values[i].first;
      PropVariantInit(&vs[i]);
      vs[i].vt = VT_I4;
      vs[i].lVal = values[i].second;
    }
    return WriteProperties(item, static_cast<ULONG>(values.size()), specs.data(), vs.data());
  }

  HRESULT WriteGuid(BYTE* item, PROPID id, const GUID& value) override {
    PROPSPEC s;
    s.ulKind = PRSPEC_PROPID;
    s.propid = id;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    GUID copy = value;
    v.puuid = &copy;
    return WriteProperties(item, 1, &s, &v);
  }

  HRESULT ReadLong(BYTE* item, PROPID id, LONG* value) override {
    return wiasReadPropLong(item, id, value, nullptr, TRUE);
  }

  Acquisition Acquire(const std::string& path, LONG cancelAt) override {
    Acquisition a;
    const char* name = sti_->Record().name.c_str();
    if (!mini_ || !top_) {
      a.hr = E_FAIL;
      return a;
    }
    double cpu0 = CpuMs();
    const long residentBefore = ResidentKb();
    LONG err = 0;
    HRESULT hr = mini_->drvLockWiaDevice(top_, 0, &err);
    journal_->Line("device %s: drvLockWiaDevice -> %s", name, sti::HresultText(hr).c_str());
    if (FAILED(hr)) {
      a.hr = hr;
      return a;
    }
    MINIDRV_TRANSFER_CONTEXT t;
    memset(&t, 0, sizeof t);
    t.lSize = sizeof t;
    hr = mini_->drvWriteItemProperties(top_, 0, &t, &err);
    journal_->Line("device %s: drvWriteItemProperties -> %s", name, sti::HresultText(hr).c_str());
    if (SUCCEEDED(hr)) hr = wiasGetImageInformation(top_, WIA_INIT_CONTEXT, &t);
    LONG bufferSize = 0;
    if (SUCCEEDED(hr)) {
      if (t.tymed == TYMED_CALLBACK) {
        hr = wiasReadPropLong(top_, WIA_IPA_MIN_BUFFER_SIZE, &bufferSize, nullptr, TRUE);
        if (hr == S_OK && (bufferSize < t.lHeaderSize || bufferSize > (64 << 20))) hr = E_INVALIDARG;
      } else {
        bufferSize = t.lItemSize;
      }
    }
    BYTE* buffer = nullptr;
    size_t bufferCapacity = 0;
    if (SUCCEEDED(hr)) {
      buffer = TakeBuffer(static_cast<size_t>(bufferSize), &bufferCapacity);
      if (!buffer) hr = E_OUTOFMEMORY;
    }
    // A callback page goes into a part file, renamed to the bitmap once whole.
    const std::string part = path + ".part";
    FILE* file = nullptr;
    if (SUCCEEDED(hr) && t.tymed == TYMED_CALLBACK) {
      file = fopen(part.c_str(), "wb");
      if (!file) {
        journal_->Line("cannot write %s", part.c_str());
        hr = HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
      } else {
        setvbuf(file, nullptr, _IONBF, 0);
      }
    }
    TransferCallback cb(journal_, buffer, bufferSize, cancelAt, file);
    if (SUCCEEDED(hr)) {
      memset(buffer, 0, static_cast<size_t>(bufferSize));
      t.pBaseBuffer = t.pTransferBuffer = buffer;
      t.lBufferSize = bufferSize;
      t.lActiveBuffer = 0;
      t.lNumBuffers = 1;
      t.bClassDrvAllocBuf = TRUE;
      t.bTransferDataCB = t.tymed == TYMED_CALLBACK;
      t.pIWiaMiniDrvCallBack = t.tymed == TYMED_CALLBACK ? &cb : nullptr;
      LONG header = t.lHeaderSize, item = t.lItemSize;
      hr = mini_->drvAcquireItemData(top_, 0, &t, &err);
      journal_->Line("device %s: drvAcquireItemData -> %s", name, sti::HresultText(hr).c_str());
      if (cb.failed && SUCCEEDED(hr)) hr = E_INVALIDARG;  // a refused callback fails the transfer
      a.expected = item;
      a.got = t.tymed == TYMED_CALLBACK ? cb.received : item;
      journal_->Line("device %s: bytes expected %lld got %lld", name, a.expected, a.got);
      if (hr == S_OK && file) {
        hr = FinishBmp(file, part, path, header, cb.received, &a.fileSize);
        file = nullptr;
      } else if (hr == S_OK) {
        hr = WriteBmp(path, buffer, item, &a.fileSize);
      }
    }
    if (file) {
      fclose(file);
      remove(part.c_str());
    }
    HRESULT unlock = mini_->drvUnLockWiaDevice(top_, 0, &err);
    journal_->Line("device %s: drvUnLockWiaDevice -> %s", name, sti::HresultText(unlock).c_str());
    GiveBackBuffer(buffer, bufferCapacity);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    journal_->Line("device %s: acquisition cpu %.3f ms, peak resident %ld KB, resident before %ld KB", name,
                   CpuMs() - cpu0, ru.ru_maxrss, residentBefore);
    a.hr = hr;
    return a;
  }

  HRESULT NotifyPnp(const GUID& event) override {
    if (!mini_) return E_FAIL;
    HRESULT hr = mini_->drvNotifyPnpEvent(&event, deviceId_, 0);
    journal_->Line("device %s: drvNotifyPnpEvent %s -> %s", sti_->Record().name.c_str(), sti::GuidText(event).c_str(),
                   sti::HresultText(hr).c_str());
    return hr;
  }

  const Capability* EventEntry(const GUID& event) const override {
    for (const Capability& c : caps_)
      if (IsEqualGUID(c.guid, event)) return &c;
    return nullptr;
  }

 private:
  // The transfer buffer of an acquisition is kept for the next one: a page's
  // buffer is as large as its bitmap, and a fresh one costs a page fault for
  // every 4 KB of it on each acquisition. An acquisition takes the kept buffer
  // when it is large enough (a concurrent one makes its own) and gives it back
  // when done. Null when no buffer can be had.
  BYTE* TakeBuffer(size_t size, size_t* capacity) {
    {
      std::lock_guard<std::mutex> g(bufferMutex_);
      if (buffer_ && bufferCapacity_ >= size) {
        BYTE* b = buffer_;
        *capacity = bufferCapacity_;
        buffer_ = nullptr;
        bufferCapacity_ = 0;
        return b;
      }
    }
    *capacity = size;
    return static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(size ? size : 1)));
  }
  void GiveBackBuffer(BYTE* b, size_t capacity) {
    if (!b) return;
    std::lock_guard<std::mutex> g(bufferMutex_);
    if (buffer_ && bufferCapacity_ >= capacity) {
      CoTaskMemFree(b);
      return;
    }
    CoTaskMemFree(buffer_);
    buffer_ = b;
    bufferCapacity_ = capacity;
  }

  // TYMED_FILE: the buffer's item size as the driver left it. An existing
  // file is written over in place and then cut to the item's size rather than
  // emptied first: emptying it gives back its page cache, and an 8.4 MB page
  // written into freshly allocated page-cache memory cost 3 to 60 ms on the
  // benchmark's virtual machine (most when the memory had not been touched
  // for a while) against about 2.5 ms over the old file's pages, however old
  // (bench/bench_scanroad, grey300). A failed write cuts the file to the
  // bytes written, so that it never keeps the old file's tail after a part
  // of the new one.
  HRESULT WriteBmp(const std::string& path, const BYTE* buffer, LONG itemSize, long long* written) {
    *written = 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      journal_->Line("cannot write %s", path.c_str());
      return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const size_t size = static_cast<size_t>(itemSize);
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, buffer + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bool ok = done == size;
    // Only a regular file has a length to set; a device or a pipe takes the
    // bytes as they come.
    if (regular && ftruncate(fd, static_cast<off_t>(done)) != 0) ok = false;
    ok = close(fd) == 0 && ok;
    if (ok) *written = itemSize;
    return ok ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }

  // TYMED_CALLBACK: the part file holds the header and data as the driver
  // sent them after room for the file header, which goes in last; then the
  // part file becomes the bitmap. The file is closed (and on failure removed)
  // either way.
  HRESULT FinishBmp(FILE* f, const std::string& part, const std::string& path, LONG headerSize, long long received,
                    long long* written) {
    BYTE fh[kFileHeader] = {'B', 'M'};
    unsigned long size = static_cast<unsigned long>(kFileHeader + received);
    unsigned long off = static_cast<unsigned long>(kFileHeader + headerSize);
    for (int i = 0; i < 4; ++i) {
      fh[2 + i] = static_cast<BYTE>(size >> (8 * i));
      fh[10 + i] = static_cast<BYTE>(off >> (8 * i));
    }
    bool ok = fseeko(f, 0, SEEK_SET) == 0 && fwrite(fh, 1, sizeof fh, f) == sizeof fh;
    ok = fclose(f) == 0 && ok;
    if (ok) ok = rename(part.c_str(), path.c_str()) == 0;
    if (!ok) {
      remove(part.c_str());
      journal_->Line("cannot write %s", path.c_str());
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    *written = static_cast<long long>(size);
    return S_OK;
  }

  sti::Device* sti_;
  sti::Journal* journal_;
  IWiaMiniDrv* mini_ = nullptr;
  IStiDevice* client_ = nullptr;
  BYTE* root_ = nullptr;
  BYTE* top_ = nullptr;
  BSTR deviceId_ = nullptr;
  std::mutex bufferMutex_;
  BYTE* buffer_ = nullptr;  // kept for the next acquisition
  size_t bufferCapacity_ = 0;
  std::vector<Capability> caps_;
  std::vector<WIA_FORMAT_INFO> formats_;
};

}  // namespace

std::u16string DeviceIdOf(const sti::DeviceRecord& r) {
  return Widen(sti::GuidText(GUID_DEVCLASS_IMAGE) + "\\" + r.name);
}

std::u16string RootFullNameOf(const sti::DeviceRecord& r) { return Widen(r.name + "\\Root"); }

WiaService::WiaService(sti::Options options) {
  if (options.journalName == "stisvc.log") options.journalName = "wiaservc.log";
  sti_ = std::make_unique<sti::Service>(std::move(options));
  for (sti::Device* d : sti_->Devices()) {
    auto w = std::make_unique<Device>(d, &sti_->Log());
    bool started = w->Start();
    if (!started) {
      sti_->Log().Line("device %s skipped: its minidriver did not start", d->Record().name.c_str());
      w->Release();  // its client goes with the others at shutdown, when the driver is gone
    } else {
      devices_.push_back(w.get());
    }
    owned_.push_back(std::move(w));
  }
}

WiaService::~WiaService() { Shutdown(); }

WiaDevice* WiaService::Find(int n) const {
  for (WiaDevice* d : devices_)
    if (n < 0 || d->Sti()->Record().index == n) return d;
  return nullptr;
}

void WiaService::Shutdown() {
  if (down_) return;
  down_ = true;
  for (auto& d : owned_) static_cast<Device*>(d.get())->Release();
  sti_->Shutdown();
  for (auto& d : owned_) static_cast<Device*>(d.get())->ReleaseClient();
  devices_.clear();
  owned_.clear();
}

}  // namespace tl::wia
