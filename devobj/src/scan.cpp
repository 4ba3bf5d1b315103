// The scanner device object: scans one page at a time into the scan client's
// ring. A page starts on the device with three commands (detailed scan,
// scanner unit, scanning window); the image comes in blocks of image-data
// requests, each block put into the ring as it arrives; then the object polls
// until the page has left the scanner. Every wait has a bound: eleven busy
// answers to the start, 30 s without data, 30 s without the page leaving.
//
// The object opens on one of two paths: the event path (the WIA and
// still-image services' scan clients) shares the port's event thread; the
// scan-job path (every other process, and the WIA service's scan jobs) has
// none. Both keep their command-set session until the close.
#include "scan.h"

#include <cstdio>
#include <cstring>

#include "mfd_internal.h"
#include "zysrvc.h"

namespace mfd {

namespace {

constexpr DWORD kNoDataLimitMs = 30000;
constexpr DWORD kPageOutLimitMs = 30000;
constexpr int kBusyRetries = 10;
constexpr DWORD kBusyWaitMs = 1000;
constexpr WORD kDefaultBlock = 0xC000;

void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
void Put32(BYTE* p, DWORD v) {
  Put16(p, v >> 16);
  Put16(p + 2, v & 0xFFFF);
}

// A duration as the timing traces write it.
const char* Duration(DWORD ms, char* buf, size_t size) {
  if (ms == 0)
    snprintf(buf, size, "0s");
  else if (ms < 5000)
    snprintf(buf, size, "%ld.%03lds", static_cast<long>(ms / 1000), static_cast<long>(ms % 1000));
  else if (ms < 60000)
    snprintf(buf, size, "%lds", static_cast<long>(ms / 1000));
  else
    snprintf(buf, size, "%ldm%02lds", static_cast<long>(ms / 60000), static_cast<long>(ms / 1000 % 60));
  return buf;
}

bool RingAborted(PZC ring) { return (__atomic_load_n(&ring->Flags, __ATOMIC_ACQUIRE) & ZC_FLAG_ABORTED) != 0; }

}  // namespace

ScanSettings ReadScanSettings() {
  ScanSettings s;
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir - 16) return s;
  char path[MAX_PATH + 16];
  snprintf(path, sizeof path, "%s\\devlist50.ini", dir);
  s.detailedScanMs = GetPrivateProfileIntA("WaitTime", "DB", 0, path);
  s.scannerUnitMs = GetPrivateProfileIntA("WaitTime", "DD", 0, path);
  s.scanningWindowMs = GetPrivateProfileIntA("WaitTime", "DE", 0, path);
  s.requestImageMs = GetPrivateProfileIntA("WaitTime", "D4", 0, path);
  // The block is a 16-bit byte count and never 0: 1 to 63 KB.
  UINT kb = GetPrivateProfileIntA("Scan", "ReadSize", 48, path);
  s.block = kb >= 1 && kb <= 63 ? static_cast<WORD>(kb * 1024) : kDefaultBlock;
  return s;
}

void FillScanningWindow(BYTE* block, const ScanWindowValues& v) {
  memset(block, 0, ORBEX_WINDOW_BUFFER_SIZE);
  BYTE* l = block + ORBEX_CDB_SIZE;
  Put16(l + 4, 0x1000 | (v.xres & 0x0FFF));
  Put16(l + 6, 0x1000 | (v.yres & 0x0FFF));
  Put32(l + 8, v.left);
  Put32(l + 12, v.top);
  Put32(l + 16, v.width);
  Put32(l + 20, v.height);
  switch (v.colorType) {
    case SCAN_COLOR_BW:
      l[24] = v.halftone ? 2 : 1;
      l[25] = 1;
      l[30] = static_cast<BYTE>(v.brightness);
      l[31] = static_cast<BYTE>(v.contrast);
      l[32] = 1;
      break;
    case SCAN_COLOR_GREY:
      l[24] = 4;
      l[25] = 8;
      l[31] = 0x7F;
      l[32] = 0xFF;
      break;
    case SCAN_COLOR_RGB:
      l[24] = 8;
      l[25] = 24;
      l[31] = 0x7F;
      l[32] = 0xFF;
      break;
    default:
      l[24] = 1;
      l[25] = 1;
      l[31] = 0x7F;
      break;
  }
  if (v.colorType >= SCAN_COLOR_BW && v.colorType <= SCAN_COLOR_RGB) {
    l[35] = 0x81;
    l[36] = 0x00;
  }
}

WORD MfdScan::OpenDev(const char* port, WORD* deviceType, char* modelName, DWORD* flag, WORD devFunction) {
  Trace("************** ScanOpen *************\n");
  g_XpFlag.store(IsWinXP());
  if (ATTRInitialize(port) != 0) {
    Trace("ATTRInitialize...ERROR!\n");
    return MFDERR_OUT_OF_MEMORY;
  }
  if (WRPInitialize(port) != 0) {
    Trace("WRPInitialize...ERROR!\n");
    ATTRShutdown();
    return MFDERR_OUT_OF_MEMORY;
  }
  scanJob_ = g_ScanJobPath.load() || devFunction == DEVFUNC_SCAN_JOB;
  if (!scanJob_) {
    WORD r = OpenDevice(port, deviceType, modelName, flag, devFunction);
    if (r != 0) return r;
  } else {
    CopyNames(port, modelName);
    Trace("-------------------- OpenDevice Phase --------------------\n");
    Trace("PortName = %s, ModelName = %s.\n", portName_, modelName_);
    char reported[kNameSize];
    CopyName(reported, modelName_);
    deviceTypeIo_ = deviceType ? *deviceType : 0;
    WORD r = Wrp()->WrpOrbexOpen(portName_, &deviceTypeIo_, reported, flag);
    if (r != 0) {
      Trace("Failed to OrbexOpen!\n");
      SetOffline("OrbexOpen failed.");
      WRPShutdown();
      ATTRShutdown();
      return OrbErrToMfdErr(r, "OrbexOpen");
    }
    Trace("-------------------- Memory Initialize Phase --------------------\n");
    ImageMemoryFree(1);
    closing_.store(false);
    deviceType_.store(deviceTypeIo_);
    deviceTypeAtOpen_.store(deviceTypeIo_);
    Trace("-------------------- QueryScannerStatus Phase --------------------\n");
    QueryScannerStatus();
    Trace("OrbexOpen( DeviceType=%d ) Success!\n", static_cast<int>(deviceTypeIo_));
    SetStatusBits(0, 1);
    Wrp()->SetStatusWord(status_.load());
    WORD w = status_.load();
    WriteAttribute(ZYAID_ONLINE_STATUS, 2, &w);
    WriteAttribute(ZYAID_MODEL_NAME, kNameSize, modelName_);
    DWORD t = deviceTypeIo_;
    WriteAttribute(ZYAID_DEVICE_TYPE, 2, &t);
    WriteAttribute(ZYAID_PORT_NAME, kNameSize, portName_);
  }
  WORD w = 0;
  ReadAttribute(ZYAID_ONLINE_STATUS, 2, &w);
  DWORD t = 0;
  ReadAttribute(ZYAID_DEVICE_TYPE, 4, &t);
  char model[kNameSize] = {}, portBack[kNameSize] = {};
  ReadAttribute(ZYAID_MODEL_NAME, kNameSize, model);
  ReadAttribute(ZYAID_PORT_NAME, kNameSize, portBack);
  model[kNameSize - 1] = 0;
  if (deviceType) *deviceType = static_cast<WORD>(t);
  if (modelName) CopyName(modelName, model);
  if (flag) *flag = 0;
  if (Online() && t != DEVICE_NONE && t != DEVICE_UNKNOWN) {
    Trace("- PortName=%s, DeviceType=%d, ModelName=%s.\n", portName_, static_cast<int>(t), model);
    return 0;
  }
  // The failed check closes what the open made: the session, and on the
  // event path the registration, the event object and the count.
  if (scanJob_) {
    Wrp()->WrpOrbexClose();
    WRPShutdown();
    ATTRShutdown();
  } else {
    CloseDevice(0);
  }
  Trace("MfdScan::OpenDev() -> MFDERR_NO_DEVICE !\n");
  return MFDERR_NO_DEVICE;
}

WORD MfdScan::CloseDev(WORD closeArgument) {
  SetDeviceFlags(0x20, false);
  UpdateAttribute(ZYAID_SCAN_PAGE_COUNT, 0);
  // An object closes the way it was opened: an event-path object always
  // gives its event service back.
  if (!scanJob_) {
    Trace("************** ScanEvent Close **************\n");
    if (closeArgument == 3) g_ScanJobPath.store(false);
    return CloseDevice(closeArgument);
  }
  Trace("************** ScanJob Close **************\n");
  closing_.store(true);
  g_ScanJobPath.store(false);
  WORD r = Wrp() ? Wrp()->WrpOrbexClose() : kNoSession;
  if (r != 0) {
    Trace("Failed to OrbexClose!\n");
    ATTRShutdown();
    WRPShutdown();
    return OrbErrToMfdErr(r, "OrbexClose\n");
  }
  WRPShutdown();
  ATTRShutdown();
  return 0;
}

WORD MfdScan::SetParam(WORD id, void* value, DWORD) {
  struct Row {
    WORD id;
    std::atomic<DWORD> MfdScan::*field;
    const char* trace;
  };
  static const Row kRows[] = {
      {ZYARMID_DATA_FMT, &MfdScan::colorType_, "ScanSetParam..ZYARMID_DATA_FMT = 0x%lx.\n"},
      {ZYARMID_SCAN_CONTRAST, &MfdScan::contrast_, "ScanSetParam..ZYARMID_SCAN_CONTRAST = 0x%lx.\n"},
      {ZYARMID_SCAN_INITIAL_X, &MfdScan::left_, "ScanSetParam..ZYARMID_SCAN_INITIAL_X = 0x%lx.\n"},
      {ZYARMID_SCAN_INITIAL_Y, &MfdScan::top_, "ScanSetParam..ZYARMID_SCAN_INITIAL_Y = 0x%lx.\n"},
      {ZYARMID_SCAN_UNIT_TYPE, &MfdScan::unitType_, "ScanSetParam..ZYARMID_SCAN_UNIT_TYPE = 0x%lx.\n"},
      {ZYARMID_DEVSCAN_PAGE_RESOLUTION_H, &MfdScan::xres_,
       "ScanSetParam..ZYARMID_DEVSCAN_PAGE_RESOLUTION_H = Horizontal = 0x%lx.\n"},
      {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_WIDTH, &MfdScan::width_,
       "ScanSetParam..ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE = Width = 0x%lx.\n"},
      {ZYARMID_DEVSCAN_BRIGHTNESS, &MfdScan::brightness_, "ScanSetParam..ZYARMID_DEVSCAN_BRIGHTNESS = 0x%lx.\n"},
      {ZYARMID_DEVSCAN_AUTO_ADJUST, &MfdScan::halftone_, "ScanSetParam..ZYARMID_DEVSCAN_AUTO_ADJUST = 0x%lx.\n"},
      {ZYARMID_DEVSCAN_PAGE_RESOLUTION_V, &MfdScan::yres_,
       "ScanSetParam..ZYARMID_DEVSCAN_PAGE_RESOLUTION_V = Vertical = 0x%lx.\n"},
      {ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE_HEIGHT, &MfdScan::height_,
       "ScanSetParam..ZYARMID_DEVSCAN_PAGE_PIXEL_TYPE = Height = 0x%lx.\n"},
  };
  for (const Row& r : kRows)
    if (r.id == id) {
      if (!value) return MFDERR_INVALID_PARAMETER;
      DWORD v;
      memcpy(&v, value, 4);
      (this->*r.field).store(v);
      Trace(r.trace, static_cast<unsigned long>(v));
      return 0;
    }
  Trace("SetParam ... Param not recognized.\n");
  return MFDERR_PARAM_NOT_RECOGNIZED;
}

WORD MfdScan::GetParam(WORD id, DWORD* value1, DWORD* value2) {
  Trace("MfdScan::GetParam...ENTRY\n");
  DWORD l1 = 0, l2 = 0;
  if (!value1) value1 = &l1;
  if (!value2) value2 = &l2;
  *value1 = *value2 = 0;
  switch (id) {
    case ZYARMID_DATA_FMT:
      *value1 = colorType_.load();
      Trace("ZYARMID_DATA_FMT  Value1 == 0x%lx  Value2 == 0x%lx.\n", static_cast<unsigned long>(*value1),
            static_cast<unsigned long>(*value2));
      return 0;
    case ZYARMID_DEVICE_TYPE:
      ReadAttribute(ZYAID_DEVICE_TYPE, 4, value1);
      Trace("ZYARMID_DEVICE_TYPE  Value1 == 0x%lx  Value2 == 0x%lx.\n", static_cast<unsigned long>(*value1),
            static_cast<unsigned long>(*value2));
      return 0;
    case ZYARMID_SCAN_ADF_STATUS:
    case ZYAID_ADF_STATUS:
      ReadAttribute(ZYAID_ADF_STATUS, 4, value1);
      Trace("ZYAID_ADF_STATUS  Value1 == 0x%lx  Value2 == 0x%lx.\n", static_cast<unsigned long>(*value1),
            static_cast<unsigned long>(*value2));
      return 0;
    default:
      Trace("MfdScan::GetParam...ENTRY\n");
      Trace("Param not recognized.\n");
      return MFDERR_PARAM_NOT_RECOGNIZED;
  }
}

WORD MfdScan::StartPage() {
  abort_.store(false);
  pageDone_.store(false);
  Trace("++++++++++ ScanStartPage ++++++++++.\n");
  const BYTE partitions[1] = {1};
  if (MemoryInit(partitions, 1) != 0) Trace("MemoryInit failed, proceeding anyway... \n");
  if (ImageMemoryAlloc(1) == 0) {
    Trace("ImageMemoryAlloc() failed.\n");
    QueryScannerStatus();
    return MFDERR_OUT_OF_MEMORY;
  }
  CountAttribute(ZYAID_SCAN_PAGE_COUNT);
  SetDeviceFlags(0x20, true);
  return 0;
}

WORD MfdScan::EndPage() {
  ImageMemoryFree(1);
  SetDeviceFlags(0x20, false);
  if (unitType_.load() == SCAN_UNIT_ADF) {
    DWORD adf = 0;
    if (ReadAttribute(ZYAID_ADF_STATUS, 4, &adf) == 0) {
      if (adf == ADF_DOCUMENT_READY) {
        Trace("--- OrbexStop ---.\n");
        WORD r = Wrp() ? Wrp()->WrpOrbexStop(0x20, 0, 0) : kNoSession;
        if (r != 0) {
          QueryScannerStatus();
          return OrbErrToMfdErr(r, "OrbexStop");
        }
      } else {
        UpdateAttribute(ZYAID_SCAN_PAGE_COUNT, 0);
      }
    }
  } else {
    UpdateAttribute(ZYAID_SCAN_PAGE_COUNT, 0);
  }
  Trace("++++++++++ ScanEndPage ++++++++++.\n");
  return 0;
}

WORD MfdScan::TransferData(PZC ring) {
  Trace("++++++++++ ScanTransferData Start ++++++++++.\n");
  pageDone_.store(false);
  if (!ring) return MFDERR_INVALID_PARAMETER;
  const ScanSettings set = ReadScanSettings();
  Trace("DetailedScanSleep = %d msec\n", static_cast<int>(set.detailedScanMs));
  Trace("SetScannerUnitSleep = %d msec\n", static_cast<int>(set.scannerUnitMs));
  Trace("SetScanningWindowSleep = %d msec\n", static_cast<int>(set.scanningWindowMs));
  Trace("RequestImageDataSleep = %d msec\n", static_cast<int>(set.requestImageMs));
  MfdWRP* wrp = Wrp();
  if (!wrp) return MFDERR_INVALID_HANDLE;

  ScanWindowValues v;
  v.xres = xres_.load();
  v.yres = yres_.load();
  v.left = left_.load();
  v.top = top_.load();
  v.width = width_.load();
  v.height = height_.load();
  v.colorType = colorType_.load();
  v.halftone = halftone_.load();
  v.brightness = brightness_.load();
  v.contrast = contrast_.load();
  const DWORD unit = unitType_.load();
  // A resolution that does not fit beside bit 0x1000 of the window's field
  // would name another resolution: refused before anything is sent.
  if (v.xres < 1 || v.xres > 4095 || v.yres < 1 || v.yres > 4095) return MFDERR_PARAM_RANGE_ERROR;

  const DWORD start = ZySrvcGetTime();
  const WORD type = DeviceType();
  const DWORD idle = (type == DEVICE_QD250 || type == DEVICE_QD210) ? 100 : 200;
  char mode[40];
  if (v.colorType == SCAN_COLOR_BW)
    snprintf(mode, sizeof mode, "%s", v.halftone ? "B&W-Halftone" : "B&W-Threshold");
  else if (v.colorType == SCAN_COLOR_GREY)
    snprintf(mode, sizeof mode, "Grayscale");
  else if (v.colorType == SCAN_COLOR_RGB)
    snprintf(mode, sizeof mode, "Color");
  else
    snprintf(mode, sizeof mode, "Unknown ColorType(%d)", static_cast<int>(v.colorType));
  Trace("  %s Scan  R:%ldx%ld I:%ldx%ld W:%ldx%ld B:%ld C:%ld D:%ldms.\n", mode, (long)v.xres, (long)v.yres,
        (long)v.left, (long)v.top, (long)v.width, (long)v.height, (long)v.brightness, (long)v.contrast, (long)idle);

  // Start the scan; any failure of the detailed scan counts as busy.
  for (int attempt = 0;; ++attempt) {
    if (abort_.load()) return MFDERR_ABORT;
    WORD r = wrp->WrpOrbexDetailedScan(0);
    if (r == 0) break;
    if (attempt == kBusyRetries) {
      QueryScannerStatus();
      OrbErrToMfdErr(r, "OrbexDetailedScan");
      return MFDERR_BUSY;
    }
    Trace(">> WrpOrbexDetailedScan return < Device Busy >. Try again!\n");
    Sleep(kBusyWaitMs);
  }
  if (set.detailedScanMs > 0) {
    Trace("DetailedScanSleep = %d msec\n", static_cast<int>(set.detailedScanMs));
    Sleep(set.detailedScanMs);
  }
  if (WORD r = wrp->WrpOrbexSetScannerUnit(static_cast<BYTE>(unit), 0, 0, 0); r != 0) {
    QueryScannerStatus();
    return OrbErrToMfdErr(r, "OrbexSetScannerUnit");
  }
  if (set.scannerUnitMs > 0) {
    Trace("SetScannerUnitSleep = %d msec\n", static_cast<int>(set.scannerUnitMs));
    Sleep(set.scannerUnitMs);
  }
  BYTE window[ORBEX_WINDOW_BUFFER_SIZE];
  FillScanningWindow(window, v);
  Trace("BitsPerPixel = %d\n", static_cast<int>(window[ORBEX_CDB_SIZE + 25]));
  if (v.colorType == SCAN_COLOR_BW) {
    Trace("m_Brightness = %d\n", static_cast<int>(v.brightness));
    Trace("m_Contrast = %d\n", static_cast<int>(v.contrast));
  } else if (v.colorType != SCAN_COLOR_GREY && v.colorType != SCAN_COLOR_RGB) {
    Trace("DensityCurve (m_ColorType = 0x%lx).  Unknown ImageMode. inclusive.\n", (unsigned long)v.colorType);
    Trace("ColorType 0x%lx cannot be converted to a device format.\n", (unsigned long)v.colorType);
  }
  if (WORD r = wrp->WrpOrbexSetScanningWindow(window); r != 0) {
    QueryScannerStatus();
    return OrbErrToMfdErr(r, "OrbexSetScanningWindow");
  }
  if (set.scanningWindowMs > 0) {
    Trace("SetScanningWindowSleep = %d msec\n", static_cast<int>(set.scanningWindowMs));
    Sleep(set.scanningWindowMs);
  }

  transferStarted_.store(true);
  // A transfer that the host ends (no buffer, a ring that takes no more)
  // stops the device's scan, so that the next page's start does not find the
  // scanner still busy with this one.
  auto stopScan = [&] {
    WORD st = wrp->WrpOrbexStop(0x20, 0, 0);
    if (st != 0)
      OrbErrToMfdErr(st, "OrbexStop");
    else
      transferStarted_.store(false);
    QueryScannerStatus();
  };
  const WORD block = set.block;
  // A request whose whole block fits in the ring's free space before its
  // end is read straight into the ring; only one that would wrap goes
  // through a buffer of the transfer (twice the block, made once) and is
  // copied in.
  struct Buffer {
    BYTE* p = nullptr;
    ~Buffer() {
      if (p) ZySrvcMemFree(p);
    }
  } held;
  BYTE deByte = 0;
  DWORD firstData = 0, dataEnd = 0, noDataSince = 0;
  DWORD uploadMs = 0, noDataMs = 0, emptyAnswers = 0, bytesTotal = 0;
  bool anyData = false, noDataClock = false;
  for (;;) {
    if (abort_.load()) return MFDERR_ABORT;
    // Waits, as a put of the block would, for room for the whole block. A
    // ring that refuses the extent refuses the put after the request too,
    // which ends the transfer as for any refused block.
    LPBYTE space = nullptr;
    DWORD room = 0;
    const bool direct = ZySrvcZCPutExtent(ring, &space, &room, block, INFINITE) == ZYSRVC_OK && space && room >= block;
    if (!direct && !held.p) held.p = static_cast<BYTE*>(ZySrvcMemAlloc(0, 2u * block));
    BYTE* const buffer = direct ? space : held.p;
    if (!buffer) {
      Trace("--------> ZysUtilMemAlloc ERROR!. Transfer Scan Break!.\n");
      stopScan();
      return MFDERR_OUT_OF_MEMORY;
    }
    WORD got = 0;
    DWORD before = ZySrvcGetTime();
    WORD r = wrp->WrpOrbexRequestImageData(0x20, buffer, block, &deByte, &got, 0);
    DWORD took = ZySrvcGetTime() - before;
    if (r != 0) {
      Trace("OrbexRequestImageData()...ExtLen=%d\n", static_cast<int>(block));
      QueryScannerStatus();
      WORD mapped = OrbErrToMfdErr(r, "OrbexRequestImageData");
      // An abort stops the device's scan, so the request that was on its way
      // may fail: that failure is the abort's. Any other failure ends the
      // page here, so the device's scan is stopped as well.
      if (abort_.load()) return MFDERR_ABORT;
      stopScan();
      return mapped;
    }
    if (set.requestImageMs > 0) {
      Trace("RequestImageDataSleep = %d msec\n", static_cast<int>(set.requestImageMs));
      Sleep(set.requestImageMs);
    }
    Trace("OrbexRequestImageData( BuffLen=%d, ActDataLen=%d, DeByte=%d.)\n", static_cast<int>(block),
          static_cast<int>(got), static_cast<int>(deByte));
    const bool last = (deByte & 0x20) != 0;
    if (got > 0) {
      if (!anyData) {
        anyData = true;
        firstData = before;
        uploadMs = noDataMs = emptyAnswers = 0;
      }
      uploadMs += took;
      bytesTotal += got;
      noDataClock = false;
      WORD st = direct ? ZySrvcZCPutCommit(ring, got, last ? 1 : 0) : ZySrvcZCPut(ring, buffer, got, last ? 1 : 0);
      if (st != ZYSRVC_OK) {
        Trace("ZysUtilZCPut() Error.\n");
        stopScan();
        return RingAborted(ring) ? MFDERR_ABORT : MFDERR_DATA_FAULT;
      }
    } else {
      if (anyData) noDataMs += took;
      ++emptyAnswers;
      Trace("OrbexRequestImageData( BuffLen=%d, ActDataLen=0, SleepCount=%d)\n", static_cast<int>(block),
            static_cast<int>(emptyAnswers));
      if (last) {
        // An empty last block still ends the page's data.
        if (ZySrvcZCPutCommit(ring, 0, 1) != ZYSRVC_OK) {
          stopScan();
          return RingAborted(ring) ? MFDERR_ABORT : MFDERR_DATA_FAULT;
        }
        break;
      }
      if (!noDataClock) {
        noDataClock = true;
        noDataSince = ZySrvcGetTime();
      }
      if (ZySrvcGetTime() - noDataSince > kNoDataLimitMs) {
        Trace("NoDataTime >>>> 30msec. Transfer Scan Break!.\n");
        // The host gives the page up: the device's scan is stopped, so that
        // the next page does not find the scanner busy with this one.
        stopScan();
        return abort_.load() ? MFDERR_ABORT : MFDERR_DEVICE_ERROR;
      }
      ZySrvcThreadRelinquish(idle);
    }
    if (last) break;
  }
  dataEnd = ZySrvcGetTime();

  // Wait for the page to leave the scanner.
  Trace("---------- Waiting for page eject ----------.\n");
  QueryScannerStatus();
  const DWORD ejectStart = ZySrvcGetTime();
  if (unit == SCAN_UNIT_ADF || unit == SCAN_UNIT_FLATBED) {
    BYTE pageOut = 0x10;
    if (unit == SCAN_UNIT_ADF) {
      DWORD adf = 0;
      ReadAttribute(ZYAID_ADF_STATUS, 4, &adf);
      // The device shows 0x08 when the sheet is out and another waits, 0x10
      // when none is left; the feeder status read before the wait may be one
      // sheet behind, so either ends the wait.
      pageOut = adf == ADF_NO_DOCUMENT ? 0x10 : 0x08;
      pageOut |= 0x18;
      Trace("---------- UnitType ADF ----------.\n");
    } else {
      Trace("---------- UnitType FlatBed ----------.\n");
    }
    // The first poll goes out at once (a page that has already left costs
    // no idle interval); later ones wait the idle interval between them.
    for (bool first = true; !(deByte & pageOut); first = false) {
      if (abort_.load()) {
        Trace("Abort Break!.\n");
        break;
      }
      if (ZySrvcGetTime() - ejectStart > kPageOutLimitMs) {
        QueryScannerStatus();
        return MFDERR_PAPER_JAM;
      }
      if (!first) ZySrvcThreadRelinquish(idle);
      BYTE small[32];
      WORD got = 0;
      WORD r = wrp->WrpOrbexRequestImageData(0x20, small, 32, &deByte, &got, 0);
      Trace("OrbexRequestImageData( BuffLen=%d, ActDataLen=%d, DeByte=%d.)\n", 32, static_cast<int>(got),
            static_cast<int>(deByte));
      if (r != 0) {
        if (unit == SCAN_UNIT_FLATBED) {
          OrbErrToMfdErr(r, "OrbexRequestImageData");
          break;
        }
        QueryScannerStatus();
        return OrbErrToMfdErr(r, "OrbexRequestImageData");
      }
    }
    Trace("---------- page ejected. ----------.\n");
  }
  pageDone_.store(!abort_.load());
  const DWORD end = ZySrvcGetTime();

  char a[24], b[24], c[24], d[24];
  DWORD dataMs = anyData ? dataEnd - firstData : 0;
  Trace("*** Scan Time:%s. Start %s. Xfer %s. Eject %s.\n", Duration(end - start, a, sizeof a),
        Duration(anyData ? firstData - start : 0, b, sizeof b), Duration(dataMs, c, sizeof c),
        Duration(end - ejectStart, d, sizeof d));
  if (dataMs) {
    DWORD sleeping = dataMs > uploadMs + noDataMs ? dataMs - uploadMs - noDataMs : 0;
    char e[24], f[24], g[24], h[24];
    Trace("*** Xfer:Upload %s (%ld%%). NoData %s (%ld%%). Blocked %s (%ld%%). Sleeping %s (%ld%%). [%ld times].\n",
          Duration(uploadMs, e, sizeof e), (long)(uploadMs * 100 / dataMs), Duration(noDataMs, f, sizeof f),
          (long)(noDataMs * 100 / dataMs), Duration(0, g, sizeof g), 0L, Duration(sleeping, h, sizeof h),
          (long)(sleeping * 100 / dataMs), (long)emptyAnswers);
    Trace("*** Upload Rate:  %ld kb/s. transfer  %ld kb/s effective.\n", (long)(bytesTotal / (uploadMs + 1)),
          (long)(bytesTotal / (dataMs + 1)));
  }
  Trace("++++++++++ ScanTransferData End ++++++++++.\n");
  return 0;
}

WORD MfdScan::QueryStatus(WORD id, void* buffer, WORD size, WORD* length) {
  if (id != MFD_STATUS_JOB) return MFDERR_STAT_NOT_RECOGNIZED;
  MfdJobStatus rec = {MFD_JOB_FAILURE, MFDERR_DEVICE_ERROR, 0};
  if (QueryScannerStatus()) {
    DWORD adf = 0;
    ReadAttribute(ZYAID_ADF_STATUS, 4, &adf);
    struct Row {
      WORD status, error;
      const char* trace;
    };
    Row row = {MFD_JOB_FAILURE, 0, "ScanJobStatus: ADF Uninitilaized. Job Failure. \n"};
    switch (adf) {
      case ADF_NO_DOCUMENT:
        // A flatbed page whose transfer ended with the page out is complete:
        // the job status after the page is its final one.
        if (unitType_.load() == SCAN_UNIT_ADF)
          row = {MFD_JOB_COMPLETE, MFDERR_NO_PAPER, "ScanJobStatus: ADF No Document. Job Completed. \n"};
        else if (pageDone_.load())
          row = {MFD_JOB_COMPLETE, 0, "ScanJobStatus: FlatBed Page Done. Job Completed. \n"};
        else
          row = {MFD_JOB_PENDING, 0, "ScanJobStatus: ADF No Document. Job Pending. \n"};
        break;
      case ADF_DOCUMENT_READY:
        row = {MFD_JOB_PENDING, 0, "ScanJobStatus: ADF Document Ready. Job Pending. \n"};
        break;
      case ADF_IN_USE:
        row = {MFD_JOB_PENDING, 0, "ScanJobStatus: ADF In Use. Job Pending. \n"};
        break;
      case ADF_PAPER_JAM:
        row = {MFD_JOB_FAILURE, MFDERR_PAPER_JAM, "ScanJobStatus: ADF Paper Jam. Job Failure. \n"};
        break;
      case ADF_DOOR_OPEN:
        row = {MFD_JOB_PENDING, MFDERR_DEVICE_ERROR, "ScanJobStatus: ADF Door Open. Job Pending. \n"};
        break;
      case ADF_TOO_LONG:
        row = {MFD_JOB_FAILURE, MFDERR_PAGE_TOO_LONG, "ScanJobStatus: ADF Doc Too long. Job Failure. \n"};
        break;
      case ADF_GENERAL_ERROR:
        row = {MFD_JOB_COMPLETE, MFDERR_DEVICE_ERROR, "ScanJobStatus: ADF General Error. Job Complete. \n"};
        break;
      default:
        break;
    }
    Trace("%s", row.trace);
    rec.JobStatus = row.status;
    rec.JobError = row.error;
  }
  return CopyResult(buffer, size, length, &rec, sizeof rec);
}

WORD MfdScan::AbortJob() {
  abort_.store(true);
  if (transferStarted_.load()) {
    WORD r = Wrp() ? Wrp()->WrpOrbexStop(0x20, 0, 0) : kNoSession;
    QueryScannerStatus();
    if (r != 0) {
      Trace("MfdScan::AbortJob ... WrpOrbexStop  ENTER!\n");
      return OrbErrToMfdErr(r, "OrbexStop");
    }
    transferStarted_.store(false);
  }
  Trace(" AbortJob Just returns MFD_OK.\n");
  return 0;
}

WORD MfdScan::EventFunc(WORD function, MFD_EVENT_CALLBACK callback, void* context) {
  Trace("MfdScan::EventFunc...ENTRY\n");
  MfdEVENT* ev = Event();
  // The scan-job path has no event object: nothing to record there.
  if (!ev) return MFDERR_FNC_NOT_SUPPORTED;
  WORD r = 0;
  if (function == 1) {
    if (!callback) return MFDERR_INVALID_PARAMETER;
    r = ev->AddEventCallback(MAILSLOT_EVENT_SCAN_BUTTON, callback, context);
  } else if (function == 0) {
    ev->ClearEventCallbacks(MAILSLOT_EVENT_SCAN_BUTTON);
  }
  Trace("MfdScan::EventFunc...RETURN\n");
  return r;
}

bool BuildServes(WORD devFunction) { return devFunction == DEVFUNC_SCAN || devFunction == DEVFUNC_SCAN_JOB; }

MfdBase* CreateDeviceObject(WORD devFunction) {
  if (!BuildServes(devFunction)) return nullptr;
  return new (std::nothrow) MfdScan();
}

}  // namespace mfd
