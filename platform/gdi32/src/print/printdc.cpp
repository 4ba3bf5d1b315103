// Printer device contexts: the printer's graphics driver loaded from the
// printer driver folder and driven through its Drv* entry points, one PDEV
// per DC, and the document and page calls.
//
// A driver module is enabled once per process and disabled and unloaded when
// its last PDEV goes. A driver call that answers FALSE fails the GDI call
// with the driver's last error; CreateDC leaves nothing loaded when it fails.
#include <algorithm>
#include <cstring>
#include <map>

#include "internal/engine.h"
#include "winspool.h"

namespace tl::gdi {

namespace {

constexpr uintptr_t kDevBase = 0x00F00000;

// Registry of PDEVs and loaded drivers. `byHandle` points at PDEVs without owning them, so an
// entry must be removed before its PDEV is freed, while `drivers` shares ownership of the modules.
// Handles are plain numbers counting up by 4 from `next` and are not addresses of anything.
struct Devices {
  std::map<uintptr_t, Pdev*> byHandle;
  uintptr_t next = kDevBase + 4;
  std::map<HMODULE, DriverPtr> drivers;
};

Devices& D() {
  static Devices* d = new Devices;
  return *d;
}

bool Fail(DWORD e) {
  SetLastError(e);
  return false;
}

// The error a failing driver call leaves; a driver that set none still fails.
DWORD DriverError() {
  DWORD e = GetLastError();
  return e ? e : ERROR_GEN_FAILURE;
}

// Folds ASCII letters only; other characters must match exactly when names and folders are
// compared.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The folder part of a Windows path (without its last backslash).
std::u16string FolderOf(const std::u16string& p) {
  size_t i = p.rfind(u'\\');
  return i == std::u16string::npos ? std::u16string() : p.substr(0, i);
}

// Asks for the size first, then fetches the data. A size that stays 0 means the first call failed,
// and the last error is the one it left. Pointers in the structure point into `buf`, so it must
// outlive them.
template <class T>
bool GetPrinterInfo(HANDLE h, DWORD level, std::vector<uint8_t>* buf) {
  DWORD need = 0;
  GetPrinterW(h, level, nullptr, 0, &need);
  if (need == 0) return false;
  buf->assign(need, 0);
  return GetPrinterW(h, level, buf->data(), need, &need) != FALSE;
}

// Loads and enables the driver at `path` (or takes the one loaded).
DriverPtr LoadDriver(const std::u16string& path) {
  std::string ansi;
  {
    // A length of -1 includes the terminating null, so `n` is at least 1 on success and 0 means
    // the conversion failed.
    int n = WideCharToMultiByte(GetACP(), 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    ansi.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(GetACP(), 0, path.c_str(), -1, ansi.data(), n, nullptr, nullptr);
  }
  HMODULE m = LoadLibraryA(ansi.c_str());
  if (!m) return nullptr;
  Devices& d = D();
  // Loading a module again returns the same HMODULE, so that is the key. The extra reference from
  // this load is dropped, which leaves one reference per entry however many PDEVs use it.
  auto it = d.drivers.find(m);
  if (it != d.drivers.end()) {
    FreeLibrary(m);  // the module keeps the reference it was enabled with
    return it->second;
  }
  auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(GetProcAddress(m, "DrvQueryDriverInfo"));
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(m, "DrvEnableDriver"));
  DWORD userMode = 0, need = 0;
  // The driver has to answer the user-mode query with exactly 1 before it is enabled.
  if (!query || !enable || !query(DRVQUERY_USERMODE, &userMode, sizeof userMode, &need) || userMode != 1) {
    FreeLibrary(m);
    SetLastError(ERROR_BAD_DRIVER_LEVEL);
    return nullptr;
  }
  DRVENABLEDATA ded{};
  SetLastError(0);
  if (!enable(GDI_ENGINE_VERSION, sizeof ded, &ded)) {
    // The error is saved before FreeLibrary, which may change it, and set again afterwards.
    DWORD e = DriverError();
    FreeLibrary(m);
    SetLastError(e);
    return nullptr;
  }
  auto drv = std::make_shared<DriverModule>();
  drv->module = m;
  drv->disable = reinterpret_cast<PFN_DrvDisableDriver>(GetProcAddress(m, "DrvDisableDriver"));
  // Entries with an index beyond the table are skipped, so a write stays within `fn`, and at most
  // 1024 entries are read.
  for (ULONG i = 0; ded.pdrvfn && i < ded.c && i < 1024; ++i)
    if (ded.pdrvfn[i].iFunc <= INDEX_LAST) drv->fn[ded.pdrvfn[i].iFunc] = ded.pdrvfn[i].pfn;
  // The entry points without which there is no printer.
  for (int i : {INDEX_DrvEnablePDEV, INDEX_DrvDisablePDEV, INDEX_DrvEnableSurface, INDEX_DrvDisableSurface})
    if (!drv->fn[static_cast<size_t>(i)]) {
      // The driver was already enabled above, so it is disabled before its module goes.
      if (drv->disable) drv->disable();
      FreeLibrary(m);
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  // The module is listed before it has a PDEV. If the first PDEV then fails, the caller has to
  // release it, as CreateCore does.
  d.drivers[m] = drv;
  return drv;
}

// Gives up one PDEV's share. At the last one the driver is disabled while its code is still
// loaded, then unlisted, then freed. Callers hold a DriverPtr of their own, since erasing the
// entry drops the registry's.
void ReleaseDriver(const DriverPtr& drv) {
  if (--drv->pdevs > 0) return;
  if (drv->disable) drv->disable();
  D().drivers.erase(drv->module);
  FreeLibrary(drv->module);
}

void RemoveDevice(Pdev* p) {
  if (p->hdev) D().byHandle.erase(reinterpret_cast<uintptr_t>(p->hdev));
}

// A new PDEV of `drv` for the DC's printer; its surface too unless `info`.
std::unique_ptr<Pdev> MakePdev(const DriverPtr& drv, PrinterDc& pd, bool info) {
  auto p = std::make_unique<Pdev>();
  p->driver = drv;
  p->printer = pd.printer;
  Devices& d = D();
  p->hdev = reinterpret_cast<HDEV>(d.next);
  d.next += 4;
  // Listed before the driver is called, so PdevOf can already resolve the handle from inside
  // DrvEnablePDEV.
  d.byHandle[reinterpret_cast<uintptr_t>(p->hdev)] = p.get();
  std::vector<HSURF> patterns(HS_DDI_MAX, nullptr);
  // The driver gets writable pointers, so it receives copies and the names and DEVMODE kept in the
  // DC stay as they are.
  std::u16string port = pd.port, name = pd.name;
  std::vector<uint8_t> dm = pd.devmode;
  SetLastError(0);
  p->dhpdev = p->Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
      dm.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(dm.data()), port.data(), HS_DDI_MAX, patterns.data(),
      sizeof(GDIINFO), reinterpret_cast<ULONG*>(&p->gdi), sizeof(DEVINFO), &p->dev, p->hdev, name.data(), pd.printer);
  if (!p->dhpdev) {
    DWORD e = DriverError();
    RemoveDevice(p.get());
    SetLastError(e);
    return nullptr;
  }
  // Counted only once the driver has accepted the PDEV, which matches the single release in
  // DisablePdev.
  ++drv->pdevs;
  if (auto complete = p->Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)) complete(p->dhpdev, p->hdev);
  // Probes the driver with mid grey: an answer of DCR_HALFTONE means it leaves dithering to the
  // engine. FillBrush uses the flag to decide whether a colour without an exact pixel may be
  // passed as solid.
  if (auto dither = p->Fn<PFN_DrvDitherColor>(INDEX_DrvDitherColor)) {
    ULONG out[256] = {};
    p->halftoneBrushes = dither(p->dhpdev, DM_DEFAULT, RGB(128, 128, 128), out) == DCR_HALFTONE;
  }
  (void)info;
  return p;
}

// Has the driver create its surface and resolves the handle to an engine surface. On failure
// `hsurf` and `surface` are both empty, so a later DisableSurface does nothing.
bool EnableSurface(Pdev& p) {
  SetLastError(0);
  p.hsurf = p.Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(p.dhpdev);
  if (!p.hsurf) return Fail(DriverError());
  p.surface = SurfaceRef(p.hsurf);
  if (!p.surface) {
    // Device-managed surfaces are not ours to draw into.
    p.Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(p.dhpdev);
    p.hsurf = nullptr;
    return Fail(ERROR_NOT_SUPPORTED);
  }
  // The surface takes the first PDEV that claims it as its owner. DisableSurface clears the link
  // under the matching condition.
  if (!p.surface->pdev) {
    p.surface->pdev = &p;
    p.surface->so.hdev = p.hdev;
    p.surface->so.dhpdev = p.dhpdev;
  }
  return true;
}

// Does nothing without an enabled surface, so DisablePdev can call it for information contexts
// too.
void DisableSurface(Pdev& p) {
  if (!p.hsurf) return;
  p.Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(p.dhpdev);
  // The surface may outlive this PDEV through other references, so its pointer back must be
  // cleared before the PDEV goes.
  if (p.surface && p.surface->pdev == &p) p.surface->pdev = nullptr;
  p.surface.reset();
  p.hsurf = nullptr;
}

// Takes down in reverse order of creation: surface, PDEV, handle, driver. `p` is null afterwards.
void DisablePdev(std::unique_ptr<Pdev>& p) {
  if (!p) return;
  DisableSurface(*p);
  p->Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(p->dhpdev);
  RemoveDevice(p.get());
  // The PDEV holds the driver, so a reference is taken before it is freed; ReleaseDriver still
  // needs the module.
  DriverPtr drv = p->driver;
  p.reset();
  ReleaseDriver(drv);
}

// Points the DC at the PDEV's surface.
void Attach(Dc& dc, PrinterDc& pd) {
  dc.surface = pd.pdev && pd.pdev->surface ? SurfacePtr(pd.pdev->surface) : nullptr;
}

SURFOBJ* So(PrinterDc& pd) { return pd.pdev && pd.pdev->surface ? &pd.pdev->surface->so : nullptr; }

// Copies the public part and the driver's private bytes behind it: a dmSize of 220 with 100 extra
// gives 320 bytes. An empty result stands for no DEVMODE and comes from null, from a size too
// short to include dmFields, or from one above 4096.
std::vector<uint8_t> DevmodeBytes(const DEVMODEW* dm) {
  if (!dm || dm->dmSize < offsetof(DEVMODEW, dmFields) + 4 || dm->dmSize > 4096) return {};
  size_t n = static_cast<size_t>(dm->dmSize) + dm->dmDriverExtra;
  const auto* p = reinterpret_cast<const uint8_t*>(dm);
  return std::vector<uint8_t>(p, p + n);
}

std::u16string Widen(const char* s) {
  if (!s) return {};
  int n = MultiByteToWideChar(GetACP(), 0, s, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(GetACP(), 0, s, -1, w.data(), n);
  // The converted length counts the terminating null, which must not become part of the string:
  // "abc" gives 4 characters, trimmed to 3.
  w.pop_back();
  return w;
}

// A DEVMODEA of a caller as the DEVMODEW the driver takes.
std::vector<uint8_t> WidenDevmode(const DEVMODEA* a) {
  if (!a || a->dmSize < offsetof(DEVMODEA, dmFields) + 4 || a->dmSize > 4096) return {};
  std::vector<uint8_t> out(sizeof(DEVMODEW) + a->dmDriverExtra, 0);
  auto* w = reinterpret_cast<DEVMODEW*>(out.data());
  // Starts zeroed, so the fields a shorter caller's structure lacks read as 0.
  DEVMODEA full{};
  memcpy(&full, a, std::min<size_t>(a->dmSize, sizeof full));
  // The name arrays may fill their space without a terminator. Building a string of the full array
  // length supplies one, and c_str() then stops at the first null.
  std::u16string dev = Widen(std::string(reinterpret_cast<const char*>(full.dmDeviceName), CCHDEVICENAME).c_str());
  std::u16string form = Widen(std::string(reinterpret_cast<const char*>(full.dmFormName), CCHFORMNAME).c_str());
  // Copies at most one character less than the array holds; the zeroed buffer supplies the
  // terminator.
  memcpy(w->dmDeviceName, dev.data(), std::min<size_t>(dev.size(), CCHDEVICENAME - 1) * 2);
  memcpy(w->dmFormName, form.data(), std::min<size_t>(form.size(), CCHFORMNAME - 1) * 2);
  // The fields between the names, and those after the form name, keep their order.
  memcpy(&w->dmSpecVersion, &full.dmSpecVersion, offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  memcpy(&w->dmLogPixels, &full.dmLogPixels, sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  // Shortens the wide structure by as much as the caller's ANSI one falls short. With the usual
  // sizes of 156 and 220, a dmSize of 148 gives 220 - 8 = 212.
  w->dmSize = static_cast<WORD>(sizeof(DEVMODEW) - (sizeof(DEVMODEA) - std::min<size_t>(a->dmSize, sizeof(DEVMODEA))));
  if (a->dmDriverExtra)
    memcpy(out.data() + w->dmSize, reinterpret_cast<const uint8_t*>(a) + a->dmSize, a->dmDriverExtra);
  out.resize(static_cast<size_t>(w->dmSize) + a->dmDriverExtra);
  return out;
}

// Opens the printer, finds its driver, loads it, creates the PDEV and, unless `info` is set, the
// surface, then wraps it all in a DC. Each failure after the printer is opened undoes what came
// before it.
HDC CreateCore(const std::u16string& device, std::vector<uint8_t> devmode, bool info) {
  if (device.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  auto pd = std::make_shared<PrinterDc>();
  pd->info = info;
  pd->name = device;
  std::u16string name = device;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(name.data(), &pd->printer, &defaults)) return nullptr;
  // Takes the error by value, so GetLastError() in a caller's argument is read before ClosePrinter
  // can change it.
  auto fail = [&](DWORD e) -> HDC {
    ClosePrinter(pd->printer);
    SetLastError(e);
    return nullptr;
  };
  std::vector<uint8_t> buf;
  if (!GetPrinterInfo<PRINTER_INFO_2W>(pd->printer, 2, &buf)) return fail(GetLastError());
  auto* pi = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  if (pi->pPortName) pd->port = pi->pPortName;
  // The caller's DEVMODE, else the printer's default, else none.
  pd->devmode = devmode.empty() ? DevmodeBytes(pi->pDevMode) : std::move(devmode);

  DWORD need = 0;
  // The first call only reports the size needed; a size of 0 means it failed for a reason other
  // than the missing buffer.
  GetPrinterDriverW(pd->printer, nullptr, 3, nullptr, 0, &need);
  if (!need) return fail(GetLastError() ? GetLastError() : ERROR_UNKNOWN_PRINTER_DRIVER);
  std::vector<uint8_t> dbuf(need);
  if (!GetPrinterDriverW(pd->printer, nullptr, 3, dbuf.data(), need, &need)) return fail(GetLastError());
  auto* di = reinterpret_cast<DRIVER_INFO_3W*>(dbuf.data());
  // Graphics drivers are user-mode drivers: version 3 of the NT environment.
  if (di->cVersion != 3 || !di->pDriverPath) return fail(ERROR_BAD_DRIVER_LEVEL);
  std::u16string path = di->pDriverPath;
  // From the printer driver folder only (or its version folder).
  WCHAR dir[MAX_PATH] = {};
  DWORD dn = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &dn))
    return fail(GetLastError());
  std::u16string folder = Lower(FolderOf(path)), base = Lower(dir);
  // Compared without regard to ASCII case. With a base of "c:\drivers", a driver directly in it or
  // in "c:\drivers\3" is accepted, but one in a deeper folder is not.
  if (folder != base && folder != base + u"\\3") return fail(ERROR_ACCESS_DENIED);

  DriverPtr drv = LoadDriver(path);
  if (!drv) return fail(GetLastError());
  pd->pdev = MakePdev(drv, *pd, info);
  if (!pd->pdev) {
    DWORD e = GetLastError();
    // A driver loaded just now has no PDEV yet. Raising the count to 1 lets ReleaseDriver bring it
    // back to 0 and unload it; a driver with other PDEVs is left running.
    if (drv->pdevs == 0) {
      ++drv->pdevs;
      ReleaseDriver(drv);
    }
    return fail(e);
  }
  if (!info && !EnableSurface(*pd->pdev)) {
    DWORD e = GetLastError();
    DisablePdev(pd->pdev);
    return fail(e);
  }
  DcPtr dc = std::make_shared<Dc>();
  dc->s.brush = GetStockObject(WHITE_BRUSH);
  dc->s.pen = GetStockObject(BLACK_PEN);
  dc->s.font = GetStockObject(SYSTEM_FONT);
  // Counts the stock objects as selected into this DC, as the fields above were set directly.
  for (HGDIOBJ h : {dc->s.brush, dc->s.pen, dc->s.font}) ObjectAt(h)->selected++;
  dc->printer = pd;
  Attach(*dc, *pd);
  HDC h = AddDc(dc);
  if (!h) {
    DisablePdev(pd->pdev);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return h;
}

// Sets `*out` even when it fails: null for an unknown handle, or the DC itself when it has no
// printer.
PrinterDc* PrinterOf(HDC hdc, Dc** out = nullptr) {
  Dc* dc = DcAt(hdc);
  if (out) *out = dc;
  if (!dc || !dc->printer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc->printer.get();
}

// Tells the driver first and the spooler second. The driver's answer is ignored, as the document
// ends either way, and without an open document nothing happens.
void EndDocument(PrinterDc& pd, bool abort) {
  if (!pd.inDoc) return;
  if (auto end = pd.pdev->Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)) end(So(pd), abort ? ED_ABORTDOC : 0);
  pd.inDoc = pd.inPage = false;
  pd.recording = false;
  pd.ops.clear();
  if (abort)
    AbortPrinter(pd.printer);
  else
    EndDocPrinter(pd.printer);
}

// Whether `s` is the recorded state `r` (the current position apart), with
// the same objects still behind its handles.
bool SameState(const RecordedState& r, const DcState& s) {
  const DcState& a = r.state;
  // The current position is left out because it is stored with each recorded call; comparing it
  // would force a new snapshot after each move.
  if (a.bitmap != s.bitmap || a.brush != s.brush || a.pen != s.pen || a.font != s.font || a.text != s.text ||
      a.bk != s.bk || a.dcBrush != s.dcBrush || a.dcPen != s.dcPen || a.bkMode != s.bkMode || a.rop2 != s.rop2 ||
      a.polyFill != s.polyFill || a.stretch != s.stretch || a.mapMode != s.mapMode || a.textAlign != s.textAlign ||
      a.viewportOrg.x != s.viewportOrg.x || a.viewportOrg.y != s.viewportOrg.y || a.windowOrg.x != s.windowOrg.x ||
      a.windowOrg.y != s.windowOrg.y || a.hasClip != s.hasClip || a.clip.size() != s.clip.size())
    return false;
  for (size_t i = 0; i < a.clip.size(); ++i) {
    const RECT &p = a.clip[i], &q = s.clip[i];
    if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom) return false;
  }
  // A handle deleted and made again may name another object now.
  std::array<HGDIOBJ, 4> handles{s.brush, s.pen, s.font, s.bitmap};
  for (size_t i = 0; i < handles.size(); ++i)
    if (handles[i] && ObjectRef(handles[i]) != r.keep[i]) return false;
  return true;
}

// Replays one recorded call with the state it saw; false when it failed.
bool Replay(HDC h, const RecordedOp& op) {
  Dc* d = DcAt(h);
  if (!d) return Fail(ERROR_INVALID_HANDLE);
  const RecordedState& rec = *op.state;
  DcState st = rec.state;
  // The snapshot may be shared by several calls, so the position is taken from the call itself.
  st.pos = op.pos;
  std::array<HGDIOBJ*, 4> slots{&st.brush, &st.pen, &st.font, &st.bitmap};
  std::vector<HGDIOBJ> temps;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!*slots[i] || !rec.keep[i] || ObjectRef(*slots[i]) == rec.keep[i]) continue;
    HGDIOBJ t = AddObject(rec.keep[i]);  // the same object under a handle of its own for the replay
    temps.push_back(t);
    *slots[i] = t;
  }
  // Replaces the DC's whole state, so PlayBands has to put the saved one back afterwards.
  d->s = st;
  SetLastError(0);
  bool ok = op.call->Run(h);
  // The error is read before the temporary handles are deleted, since DeleteObject may change it.
  DWORD e = ok ? 0 : DriverError();
  for (HGDIOBJ t : temps) DeleteObject(t);
  if (!ok) SetLastError(e);
  return ok;
}

// Replays the page's recording into each band the driver asks for. A call
// that fails in a band fails the page with the first such error; the bands
// still run to the page's end, as the driver expects.
bool PlayBands(HDC hdc, Dc& dc, PrinterDc& pd) {
  Pdev& p = *pd.pdev;
  auto start = p.Fn<PFN_DrvStartBanding>(INDEX_DrvStartBanding);
  auto next = p.Fn<PFN_DrvNextBand>(INDEX_DrvNextBand);
  std::deque<RecordedOp> ops;
  // The recording is taken out of the DC and switched off before the first Replay, so the replayed
  // calls draw instead of being recorded again. It is thereby used up even if banding then fails
  // to start.
  ops.swap(pd.ops);
  pd.recording = false;
  if (!start || !next) return Fail(ERROR_PROC_NOT_FOUND);
  POINTL org{0, 0};
  SetLastError(0);
  if (!start(So(pd), &org)) return Fail(DriverError());
  DcState saved = dc.s;
  POINT savedOrigin = dc.origin;
  bool ok = true;
  DWORD drawError = 0;
  // The driver ends the page by setting both coordinates to -1; one of them alone being -1 is
  // still a band.
  for (int guard = 0; org.x != -1 || org.y != -1; ++guard) {
    if (guard > 1 << 20) {  // a driver that never ends its page
      ok = Fail(ERROR_INVALID_PARAMETER);
      break;
    }
    // The band shows the page from `org`: device (x, y) lands at (x - org.x, y - org.y).
    dc.origin = POINT{-org.x, -org.y};
    if (p.surface) p.surface->phase = POINT{org.x, org.y};
    for (const RecordedOp& op : ops)
      if (!Replay(hdc, op) && !drawError) drawError = GetLastError();
    // Undoes the state left by the last replayed call before the driver moves on, so a loop left
    // by `break` also leaves the DC as it was.
    dc.s = saved;
    SetLastError(0);
    if (!next(So(pd), &org)) {
      ok = Fail(DriverError());
      break;
    }
  }
  dc.origin = savedOrigin;
  if (p.surface) p.surface->phase = POINT{0, 0};
  // An error from the driver's banding calls takes precedence over one from drawing.
  if (ok && drawError) return Fail(drawError);
  return ok;
}

}  // namespace

// Gives null for a handle that was never issued or whose PDEV has been disabled.
Pdev* PdevOf(HDEV hdev) {
  auto it = D().byHandle.find(reinterpret_cast<uintptr_t>(hdev));
  return it == D().byHandle.end() ? nullptr : it->second;
}

// The order matters: an open document is aborted while the PDEV still exists, the DC's share of
// the surface is dropped before the driver disables it, and the printer handle, which the driver
// was given too, is closed last.
void DeletePrinterDc(Dc& dc) {
  PrinterDc& pd = *dc.printer;
  if (pd.pdev) {
    EndDocument(pd, true);
    dc.surface.reset();
    DisablePdev(pd.pdev);
  }
  if (pd.printer) ClosePrinter(pd.printer);
  pd.printer = nullptr;
}

// Answers from the GDIINFO the driver filled in when its PDEV was enabled. Without a PDEV, or for
// an index not listed, the answer is 0.
int PrinterCaps(const Dc& dc, int index) {
  const PrinterDc& pd = *dc.printer;
  if (!pd.pdev) return 0;
  const GDIINFO& gi = pd.pdev->gdi;
  switch (index) {
    case DRIVERVERSION:
      return static_cast<int>(gi.ulVersion);
    case TECHNOLOGY:
      return static_cast<int>(gi.ulTechnology);
    case HORZSIZE:
      return static_cast<int>(gi.ulHorzSize);
    case VERTSIZE:
      return static_cast<int>(gi.ulVertSize);
    case HORZRES:
      return static_cast<int>(gi.ulHorzRes);
    case VERTRES:
      return static_cast<int>(gi.ulVertRes);
    case BITSPIXEL:
      return static_cast<int>(gi.cBitsPixel);
    case PLANES:
      return static_cast<int>(gi.cPlanes);
    case NUMCOLORS:
      return static_cast<int>(gi.ulNumColors);
    case RASTERCAPS: {
      // What the engine does for every driver, besides what the driver says.
      int caps = static_cast<int>(gi.flRaster) | RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT |
                 RC_STRETCHDIB;
      if (pd.pdev->surface && pd.pdev->surface->banding) caps |= RC_BANDING;
      return caps;
    }
    case LOGPIXELSX:
      return static_cast<int>(gi.ulLogPixelsX);
    case LOGPIXELSY:
      return static_cast<int>(gi.ulLogPixelsY);
    case ASPECTX:
      return static_cast<int>(gi.ulAspectX);
    case ASPECTY:
      return static_cast<int>(gi.ulAspectY);
    case ASPECTXY:
      return static_cast<int>(gi.ulAspectXY);
    case PHYSICALWIDTH:
      return gi.szlPhysSize.cx;
    case PHYSICALHEIGHT:
      return gi.szlPhysSize.cy;
    case PHYSICALOFFSETX:
      return gi.ptlPhysOffset.x;
    case PHYSICALOFFSETY:
      return gi.ptlPhysOffset.y;
    case SIZEPALETTE:
      return static_cast<int>(gi.ulNumPalReg);
    default:
      return 0;
  }
}

// Stores a call for the page's later replay. False means that nothing was stored because the
// handle is unknown or the DC is not recording.
bool RecordCall(HDC hdc, BandCallPtr call) {
  Dc* dc = DcAt(hdc);
  if (!dc || !Recording(*dc)) return false;
  // The call sees the DC's state of now when it is replayed, with the
  // objects selected now, even if they are deleted before the page ends.
  auto& ops = dc->printer->ops;
  std::shared_ptr<const RecordedState> state;
  // Consecutive calls under an unchanged state share one snapshot, so a long run of drawing calls
  // does not copy the clip list each time.
  if (!ops.empty() && SameState(*ops.back().state, dc->s)) state = ops.back().state;
  if (!state) {
    const DcState& s = dc->s;
    state = std::make_shared<const RecordedState>(
        RecordedState{s, {ObjectRef(s.brush), ObjectRef(s.pen), ObjectRef(s.font), ObjectRef(s.bitmap)}});
  }
  ops.push_back(RecordedOp{std::move(state), dc->s.pos, std::move(call)});
  return true;
}

// Records a blit together with a copy of its source, since the source DC may be changed or deleted
// before the page ends. The copy is kept either in the device's own pixels or in the source's
// format.
bool RecordBlt(HDC hdc, Dc& dst, int x, int y, int cx, int cy, Dc* src, int sx, int sy, int sw, int sh, DWORD rop,
               bool stretch) {
  // The source as it is now: a copy of its pixels and of its DC's colours.
  BitmapPtr copy;
  DcState srcState;
  bool dibSource = false;
  POINT srcOrigin{0, 0};
  EngSurface* dev = dst.printer && dst.printer->pdev ? dst.printer->pdev->surface.get() : nullptr;
  FLONG hooks = dev ? dev->hooks : 0;
  // True when each drawn pixel comes from a single source pixel. Enlarging 100 by 100 to 200 by
  // 200 qualifies unless the mode is HALFTONE; shrinking in the other modes merges pixels, so
  // early conversion could change the result.
  bool nearest = !stretch || dst.s.stretch == COLORONCOLOR || (dst.s.stretch != HALFTONE && sw <= cx && sh <= cy);
  // A driver that hooks the blit must be given the source's own pixels, so conversion is for blits
  // the engine draws itself.
  bool unhooked = stretch ? !(hooks & HOOK_STRETCHBLT) : !(hooks & (HOOK_BITBLT | HOOK_COPYBITS));
  if (src && src->surface && dev && dev->bpp <= 8 && !dev->colors.empty() && rop == SRCCOPY && nearest && unhooked) {
    // Copied as the device's own pixels: each source pixel would take the
    // device's nearest colour when drawn, so the page is the same, and a
    // 24-bit picture is kept in an eighth or a twenty-fourth of its size.
    Surface& s = *src->surface;
    // A one-bit bitmap that is not a DIB takes its colours from the destination: set bits the
    // background, clear bits the text colour. They are resolved now, so a later colour change does
    // not affect the copy.
    bool mono = s.BitsPerPixel() == 1 && !src->dibSource;
    copy = std::make_shared<Bitmap>();
    copy->w = s.Width();
    copy->h = s.Height();
    copy->bpp = dev->bpp;
    // Rows are padded to a multiple of 4 bytes: 100 pixels take 16 bytes at 1 bit per pixel and
    // 100 bytes at 8.
    copy->stride = (static_cast<size_t>(copy->w) * copy->bpp + 31) / 32 * 4;
    copy->dib = true;
    copy->topDown = true;
    copy->own.assign(copy->stride * static_cast<size_t>(copy->h), 0);
    copy->bits = copy->own.data();
    copy->colors = dev->colors;
    // Neighbouring pixels mostly share a colour: the last one's device pixel
    // is kept, and 24-bit rows are read in place.
    COLORREF lastColor = CLR_INVALID;
    uint32_t lastPixel = 0;
    bool rgb24 = s.BitsPerPixel() == 24 && !s.Masks();
    const std::vector<RGBQUAD>& pal = dev->colors;
    // For a two-entry palette: |p0|^2 - |p1|^2 and p0 - p1 by channel.
    auto sq = [](const RGBQUAD& q) { return q.rgbRed * q.rgbRed + q.rgbGreen * q.rgbGreen + q.rgbBlue * q.rgbBlue; };
    // The squared distance to entry 0 minus that to entry 1 is |p0|^2 - |p1|^2 - 2 c.(p0 - p1).
    // With black and white, these constants are -195075 and -255 per channel: grey 128 gives
    // 195840 - 195075 = 765, so white, while grey 127 gives -765, so black.
    const int two0 = pal.size() == 2 ? sq(pal[0]) - sq(pal[1]) : 0;
    const int twoR = pal.size() == 2 ? pal[0].rgbRed - pal[1].rgbRed : 0;
    const int twoG = pal.size() == 2 ? pal[0].rgbGreen - pal[1].rgbGreen : 0;
    const int twoB = pal.size() == 2 ? pal[0].rgbBlue - pal[1].rgbBlue : 0;
    for (int yy = 0; yy < copy->h; ++yy) {
      const uint8_t* in = s.Row(yy);
      uint8_t* out = copy->own.data() + copy->stride * static_cast<size_t>(yy);
      for (int xx = 0; xx < copy->w; ++xx) {
        COLORREF c;
        if (rgb24) {
          const uint8_t* p = in + static_cast<size_t>(xx) * 3;
          // The bytes of a 24-bit pixel are stored as blue, green, red.
          c = RGB(p[2], p[1], p[0]);
        } else {
          uint32_t v = ReadPixel(s, xx, yy);
          c = mono ? (v ? dst.s.bk : dst.s.text) : ColorOfPixel(s, v);
        }
        if (c != lastColor) {
          lastColor = c;
          // The palette's nearest entry, the first of equals (PixelOf's
          // answer, searched here without the surface interface's calls).
          int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c), bestD = 1 << 30;
          if (pal.size() == 2) {
            // Two entries: the second is nearer only when strictly so, a
            // difference of squares that is linear in the colour.
            lastPixel = two0 - 2 * (r * twoR + g * twoG + b * twoB) > 0 ? 1 : 0;
          } else {
            for (size_t k = 0; k < pal.size(); ++k) {
              int dr = pal[k].rgbRed - r, dg = pal[k].rgbGreen - g, db = pal[k].rgbBlue - b;
              int dd = dr * dr + dg * dg + db * db;
              // The largest possible distance is 3 * 255^2 = 195075, well under the starting value
              // of 2^30, so the first entry is always accepted.
              if (dd < bestD) {
                bestD = dd;
                lastPixel = static_cast<uint32_t>(k);
              }
            }
          }
        }
        // A one-bit copy starts zeroed, so only index 1 needs a write, with the leftmost pixel in
        // the highest bit: pixel 10 sets 0x20 in byte 1.
        if (copy->bpp == 8)
          out[xx] = static_cast<uint8_t>(lastPixel);
        else if (lastPixel & 1)
          out[xx >> 3] |= static_cast<uint8_t>(0x80 >> (xx & 7));
      }
    }
    srcState = src->s;
    // The colours are already resolved, so the copy is marked as a DIB to keep a one-bit copy from
    // being recoloured on replay.
    dibSource = true;
    srcOrigin = src->origin;
  } else if (src && src->surface) {
    Surface& s = *src->surface;
    copy = std::make_shared<Bitmap>();
    copy->w = s.Width();
    copy->h = s.Height();
    copy->bpp = s.BitsPerPixel();
    copy->stride = (static_cast<size_t>(copy->w) * copy->bpp + 31) / 32 * 4;
    copy->dib = true;
    copy->topDown = true;
    copy->own.resize(copy->stride * static_cast<size_t>(copy->h));
    size_t rowBytes = (static_cast<size_t>(copy->w) * copy->bpp + 7) / 8;
    // Rows are copied singly because the source's row spacing may differ from the copy's.
    for (int yy = 0; yy < copy->h; ++yy) memcpy(copy->own.data() + copy->stride * yy, s.Row(yy), rowBytes);
    copy->bits = copy->own.data();
    copy->colors = s.Colors();
    // Pixels with channel masks cannot be read without them, so the masks go along with the copy.
    if (const DWORD* m = s.Masks()) {
      copy->compression = BI_BITFIELDS;
      memcpy(copy->masks, m, sizeof copy->masks);
    }
    srcState = src->s;
    dibSource = src->dibSource;
    srcOrigin = src->origin;
  }
  bool hasSrc = src != nullptr;
  // The closure captures by value and shares the pixel copy, so it depends on neither DC. It looks
  // the target up by handle on each replay, and it may run once per band.
  return Record(hdc, [=](HDC h) {
    Dc* d = DcAt(h);
    if (!d) return false;
    // Stands in for the source DC, with the colours, origin and pixels it had when the call was
    // recorded.
    Dc sdc;
    sdc.surface = copy;
    sdc.s = srcState;
    sdc.dibSource = dibSource;
    sdc.origin = srcOrigin;
    Dc* sp = hasSrc ? &sdc : nullptr;
    BOOL r;
    // The driver gets the first chance; false from PrinterBlt means it does not take the blit, and
    // the engine draws it.
    if (PrinterBlt(*d, x, y, cx, cy, sp, sx, sy, sw, sh, rop, stretch, &r)) return r != FALSE;
    return Blt(*d, x, y, cx, cy, sp, sx, sy, sw, sh, rop, stretch);
  });
}

}  // namespace tl::gdi

using namespace tl::gdi;

extern "C" {

HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void* pdm) {
  std::u16string drv = driver ? Lower(driver) : u"", dev = device ? device : u"";
  // "display" is recognised in the driver name or, if that is null, in the device name. Otherwise
  // the driver must be null or "winspool", and an empty device is refused by CreateCore.
  if (drv == u"display" || (!driver && Lower(dev) == u"display")) return CreateDisplayDc();
  if (driver && drv != u"winspool") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateCore(dev, DevmodeBytes(static_cast<const DEVMODEW*>(pdm)), false);
}

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const void* pdm) {
  std::u16string drv = Widen(driver), dev = Widen(device);
  if (Lower(drv) == u"display" || (!driver && Lower(dev) == u"display")) return CreateDisplayDc();
  if (driver && Lower(drv) != u"winspool") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The DEVMODE must be widened as well as the names, since the driver receives a DEVMODEW.
  return CreateCore(dev, WidenDevmode(static_cast<const DEVMODEA*>(pdm)), false);
}

HDC WINAPI CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void* pdm) {
  std::u16string drv = driver ? Lower(driver) : u"", dev = device ? device : u"";
  if (drv == u"display" || (!driver && Lower(dev) == u"display")) return CreateDisplayDc();
  if (driver && drv != u"winspool") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The last argument makes this an information context: no surface is enabled, and StartDocCore
  // refuses it.
  return CreateCore(dev, DevmodeBytes(static_cast<const DEVMODEW*>(pdm)), true);
}

HDC WINAPI CreateICA(LPCSTR driver, LPCSTR device, LPCSTR, const void* pdm) {
  std::u16string drv = Widen(driver), dev = Widen(device);
  if (Lower(drv) == u"display" || (!driver && Lower(dev) == u"display")) return CreateDisplayDc();
  if (driver && Lower(drv) != u"winspool") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateCore(dev, WidenDevmode(static_cast<const DEVMODEA*>(pdm)), true);
}

namespace {

// Swaps the PDEV of a DC for one made with the new DEVMODE, also between the pages of an open
// document. The new PDEV is built before the old one goes, so a failure up to DrvResetPDEV leaves
// the DC working as before. An empty DEVMODE keeps the present settings.
HDC ResetCore(HDC hdc, std::vector<uint8_t> devmode) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = nullptr;
  PrinterDc* pd = PrinterOf(hdc, &dc);
  if (!pd || !pd->pdev) return nullptr;
  if (pd->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);  // not within a page
    return nullptr;
  }
  std::vector<uint8_t> old = pd->devmode;
  if (!devmode.empty()) pd->devmode = std::move(devmode);
  DriverPtr drv = pd->pdev->driver;
  std::unique_ptr<Pdev> fresh = MakePdev(drv, *pd, pd->info);
  if (!fresh) {
    pd->devmode = old;
    return nullptr;
  }
  if (auto reset = fresh->Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)) {
    SetLastError(0);
    // Lets the driver carry state over from the old PDEV, which is why both exist at this point.
    if (!reset(pd->pdev->dhpdev, fresh->dhpdev)) {
      DWORD e = DriverError();
      DisablePdev(fresh);
      pd->devmode = old;
      SetLastError(e);
      return nullptr;
    }
  }
  dc->surface.reset();
  DisablePdev(pd->pdev);  // the driver keeps its reference through `fresh`
  pd->pdev = std::move(fresh);
  // The old PDEV is gone by now, so there is no way back: on failure the DC has no surface, and an
  // open document is aborted.
  if (!pd->info && !EnableSurface(*pd->pdev)) {
    DWORD e = GetLastError();
    if (pd->inDoc) {
      AbortPrinter(pd->printer);
      pd->inDoc = false;
    }
    SetLastError(e);
    return nullptr;
  }
  Attach(*dc, *pd);
  if (pd->inDoc) {
    // The document goes on in the new PDEV under the same job.
    auto start = pd->pdev->Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc);
    SetLastError(0);
    if (start && !start(So(*pd), pd->document.data(), pd->job)) {
      DWORD e = DriverError();
      AbortPrinter(pd->printer);
      pd->inDoc = false;
      SetLastError(e);
      return nullptr;
    }
  }
  return hdc;
}

// Starts the spooler's job first, because the driver is given its number. `inDoc` is set only
// after both have agreed, so a failed start leaves no document open.
int StartDocCore(HDC hdc, const std::u16string& name, const std::u16string* output) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  PrinterDc* pd = PrinterOf(hdc);
  if (!pd) return SP_ERROR;
  if (pd->info || !pd->pdev || pd->inDoc) {
    SetLastError(pd->inDoc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  std::u16string doc = name, out = output ? *output : u"";
  // `output` keeps "no file given" apart from an empty name, and the spooler gets a null pointer
  // in the first case.
  DOC_INFO_1W info{doc.data(), output ? out.data() : nullptr, nullptr};
  DWORD job = StartDocPrinterW(pd->printer, 1, reinterpret_cast<LPBYTE>(&info));
  if (!job) return SP_ERROR;
  pd->job = job;
  pd->document = doc;
  auto start = pd->pdev->Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc);
  SetLastError(0);
  if (start && !start(So(*pd), pd->document.data(), job)) {
    DWORD e = DriverError();
    AbortPrinter(pd->printer);
    SetLastError(e);
    return SP_ERROR;
  }
  pd->inDoc = true;
  return static_cast<int>(job);
}

}  // namespace

HDC WINAPI ResetDCW(HDC hdc, const void* lpdm) {
  return ResetCore(hdc, DevmodeBytes(static_cast<const DEVMODEW*>(lpdm)));
}

HDC WINAPI ResetDCA(HDC hdc, const void* lpdm) {
  return ResetCore(hdc, WidenDevmode(static_cast<const DEVMODEA*>(lpdm)));
}

int WINAPI StartDocW(HDC hdc, const DOCINFOW* di) {
  if (!di) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  std::u16string name = di->lpszDocName ? di->lpszDocName : u"", out = di->lpszOutput ? di->lpszOutput : u"";
  return StartDocCore(hdc, name, di->lpszOutput ? &out : nullptr);
}

int WINAPI StartDocA(HDC hdc, const DOCINFOA* di) {
  if (!di) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Widen turns null into an empty string, so the test below looks at the caller's original
  // pointer.
  std::u16string name = Widen(di->lpszDocName), out = Widen(di->lpszOutput);
  return StartDocCore(hdc, name, di->lpszOutput ? &out : nullptr);
}

int WINAPI StartPage(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  PrinterDc* pd = PrinterOf(hdc);
  if (!pd) return SP_ERROR;
  // Pages do not nest: a document must be open and the previous page ended.
  if (!pd->inDoc || pd->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  StartPagePrinter(pd->printer);
  auto start = pd->pdev->Fn<PFN_DrvStartPage>(INDEX_DrvStartPage);
  SetLastError(0);
  if (start && !start(So(*pd))) {
    SetLastError(DriverError());
    return SP_ERROR;
  }
  pd->inPage = true;
  // On a banding surface the page's calls are recorded and drawn by EndPage, once per band.
  // Leftovers of an earlier page are cleared just below.
  pd->recording = pd->pdev->surface && pd->pdev->surface->banding;
  pd->ops.clear();
  return 1;
}

int WINAPI EndPage(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  Dc* dc = nullptr;
  PrinterDc* pd = PrinterOf(hdc, &dc);
  if (!pd) return SP_ERROR;
  if (!pd->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Cleared before the page is sent, so a page that fails is closed too and cannot be ended twice.
  pd->inPage = false;
  bool ok;
  if (pd->recording) {
    ok = PlayBands(hdc, *dc, *pd);
  } else {
    auto send = pd->pdev->Fn<PFN_DrvSendPage>(INDEX_DrvSendPage);
    SetLastError(0);
    // A driver without DrvSendPage counts as success. Fail sets the error and returns false, which
    // makes it the last step of the chain.
    ok = !send || send(So(*pd)) || Fail(DriverError());
  }
  if (!ok) {
    // The spooler's page is ended in either case, and its call could overwrite the driver's error,
    // so that is saved first.
    DWORD e = GetLastError();
    EndPagePrinter(pd->printer);
    SetLastError(e);
    return SP_ERROR;
  }
  EndPagePrinter(pd->printer);
  return 1;
}

int WINAPI EndDoc(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  PrinterDc* pd = PrinterOf(hdc);
  if (!pd) return SP_ERROR;
  if (!pd->inDoc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // A page left open is ended first; when that fails, the document still
  // ends (the pages before it are the job), but EndDoc fails with its error.
  DWORD pageError = 0;
  // EndPage takes the GDI lock again on the same thread, which works because the mutex is
  // recursive.
  if (pd->inPage && EndPage(hdc) == SP_ERROR) pageError = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  auto end = pd->pdev->Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc);
  SetLastError(0);
  bool ok = !end || end(So(*pd), 0);
  DWORD e = ok ? 0 : DriverError();
  // Reset before the outcome is looked at, so whatever the driver or the spooler answers, the DC
  // is ready for another StartDoc.
  pd->inDoc = pd->inPage = pd->recording = false;
  pd->ops.clear();
  if (!ok) {
    AbortPrinter(pd->printer);
    SetLastError(e);
    return SP_ERROR;
  }
  if (!EndDocPrinter(pd->printer)) return SP_ERROR;
  if (pageError) {
    SetLastError(pageError);
    return SP_ERROR;
  }
  return 1;
}

// An open page is dropped along with its recording and is not sent to the driver.
int WINAPI AbortDoc(HDC hdc) {
  std::lock_guard<std::recursive_mutex> g(GdiLock());
  PrinterDc* pd = PrinterOf(hdc);
  if (!pd) return SP_ERROR;
  if (!pd->inDoc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  EndDocument(*pd, true);
  return 1;
}

}  // extern "C"
