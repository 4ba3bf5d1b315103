// Colour matching through the colour engine. Open binds the engine (and, in
// ICM mode, the colour system and the display enumeration); CreateTransform
// finds the destination profile by kind, then the source, and has the engine
// join them; MatchPixels converts rows in place, 48-bit rows on the high
// byte of each sample. Every profile path is checked against the 352-byte
// record before it is written, and Close and DisposeTransform call only what
// Open bound, on what exists, so both are safe after a failed Open.
#include "huevector.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "trace.h"
#include "win/exports.h"

using imgenh::Trace;

namespace {

// Model codes use the layout that FourCharacters builds: the characters Z, 0, 0, 4 give 0x5A,
// 0x30, 0x30, 0x34 from the high byte down, hence 0x5A303034.
constexpr uint32_t kModelZ004 = 0x5A303034;
constexpr uint32_t kModelZ005 = 0x5A303035;
constexpr uint32_t kModelSrgb = 0x73524742;
constexpr uint32_t kScannerModel = 0x53343042;
constexpr char kStandardProfile[] = "sRGB Color Space Profile.icm";

// The display model a settings lookup falls back to; the scanner profile's
// last fallback changes it for the rest of the process.
std::atomic<uint32_t> gDefaultDisplayModel{kModelZ004};

// A four-character text as a code, the first character highest; false
// unless exactly four characters.
bool FourCharacters(const DeviceValue* v, uint32_t* code) {
  // On false, *code keeps its value, so a caller can preset a default and ignore the result, as
  // ScannerProfile does.
  if (!v || v->Type() != DeviceValue::kText || !v->Data() || v->Length() < 4) return false;
  const uint8_t* d = v->Data();
  // The length may include a terminator: "VORL" passes with a length of 4 or 5 and gives
  // 0x564F524C, while "VORLX" counts five characters and fails.
  if (strnlen(reinterpret_cast<const char*>(d), static_cast<size_t>(v->Length())) != 4) return false;
  *code = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | uint32_t(d[3]);
  return true;
}

// The text "empty" marks a setting as not set. The value must not be null, and its text must be
// terminated because strcmp has no length limit.
bool IsEmptyText(const DeviceValue* v) {
  return v->Type() == DeviceValue::kText && v->Data() && strcmp(reinterpret_cast<const char*>(v->Data()), "empty") == 0;
}

// Copies a value's text (at most size - 1 characters), "" without one.
void CopyText(const DeviceValue* v, char* out, size_t size) {
  out[0] = 0;
  if (!v || !v->Data()) return;
  // The stored length bounds the scan, so the data needs no terminator. size must be at least 1:
  // with 20, a text of 25 characters is cut to 19 plus the terminator.
  size_t n = strnlen(reinterpret_cast<const char*>(v->Data()), static_cast<size_t>(v->Length()));
  if (n > size - 1) n = size - 1;
  memcpy(out, v->Data(), n);
  out[n] = 0;
}

// The colour engine stays loaded while this library is, so that the
// transforms it keeps outlive each page's matcher: every Open and Close after
// the first then only counts references. Freed when this library unloads.
// No lock of this library is held across a loader call: the loader calls
// the entry point under its own lock.
std::atomic<HMODULE> gEngineHold{nullptr};

// Takes one extra reference on the engine, on top of the one each BindEngine keeps in engine_.
// UnloadAll drops only the latter, so the engine stays mapped between matchers.
void HoldEngine() {
  if (gEngineHold.load()) return;
  HMODULE h = LoadLibraryA("HVC32P.DLL");
  HMODULE none = nullptr;
  // If two threads load at once, one exchange succeeds; the loser gives back its own reference, so
  // exactly one is held for EnhanceEntry to free.
  if (h && !gEngineHold.compare_exchange_strong(none, h)) FreeLibrary(h);  // another thread holds it already
}

BOOL WINAPI EnhanceEntry(HINSTANCE, DWORD reason, LPVOID) {
  // The exchange takes the handle and clears it in one step, so the held reference is freed at
  // most once.
  if (reason == DLL_PROCESS_DETACH)
    if (HMODULE h = gEngineHold.exchange(nullptr)) FreeLibrary(h);
  return TRUE;
}
TL_DLL_ENTRY(EnhanceEntry);

// Accepts platform version 4.10 and later 4.x of the Windows 9x line (Windows 98, Me) and 5.0 and
// later of the NT line (Windows 2000 on). Windows 95 (4.0) and NT 4 are refused, and so is a
// failed version query.
bool SupportedWindows() {
  OSVERSIONINFOA v;
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return false;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return v.dwMajorVersion == 4 && v.dwMinorVersion >= 10;
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion >= 5;
}

}  // namespace

KS_Huevector::KS_Huevector() = default;

// The caller closes the engine first; only the settings go here.
KS_Huevector::~KS_Huevector() = default;

// ICM mode needs a supported Windows, readable device settings and a registry value, named after
// the product id, that equals 1. Any failure on the way answers false, which selects the engine's
// own folder and the settings instead.
bool KS_Huevector::IcmModeApplies(const char* deviceKey) {
  if (!SupportedWindows() || settings_.LoadMachineValues(deviceKey) != 0) return false;
  char product[20];
  CopyText(settings_.Get("ProductId"), product, sizeof product);
  // The product id may be padded with blanks, but the registry value's name is looked up exactly,
  // so "AB  " must become "AB".
  for (size_t n = strlen(product); n > 0 && product[n - 1] == ' ';) product[--n] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline5\\Lumatrix\\STI", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  uint8_t data[64] = {};
  DWORD size = sizeof data, type = 0;
  // A value longer than 64 bytes makes the query fail and so counts as not set.
  LONG rc = RegQueryValueExA(key, product, nullptr, &type, data, &size);
  RegCloseKey(key);
  // The first 32 bits, zero-extended from a shorter value.
  if (rc != ERROR_SUCCESS) return false;
  uint32_t value = 0;
  // The registry type is not looked at, only the bytes, lowest first: 01 00 00 00 gives 1, and so
  // does the single byte 01. The text "1" gives 0x31, which is not 1, so it does not switch the
  // mode on.
  for (DWORD i = 0; i < 4 && i < size; ++i) value |= uint32_t(data[i]) << (8 * i);
  return value == 1;
}

bool KS_Huevector::BindEngine() {
  engine_ = LoadLibraryA("HVC32P.DLL");
  if (!engine_) return false;
  HoldEngine();
  // Pairs each export name with its member of Engine. A function added to Engine needs a row here
  // too, or its pointer stays null and Open does not notice.
  struct Binding {
    const char* name;
    void** slot;
  } const bindings[] = {
      {"HVCInitialize", reinterpret_cast<void**>(&fn_.Initialize)},
      {"HVCTerminate", reinterpret_cast<void**>(&fn_.Terminate)},
      {"HVCCreateColorMatchingXform", reinterpret_cast<void**>(&fn_.CreateColorMatchingXform)},
      {"HVCEnableCache", reinterpret_cast<void**>(&fn_.EnableCache)},
      {"HVCDisableCache", reinterpret_cast<void**>(&fn_.DisableCache)},
      {"HVCDisposeXform", reinterpret_cast<void**>(&fn_.DisposeXform)},
      {"HVCMatchPixmap", reinterpret_cast<void**>(&fn_.MatchPixmap)},
      {"HVCGetGenericMonitorProfileDescriptor", reinterpret_cast<void**>(&fn_.GetGenericMonitorProfileDescriptor)},
      {"HVCGetSysProfilePath", reinterpret_cast<void**>(&fn_.GetSysProfilePath)},
      {"HVCGetProfileEnumerator", reinterpret_cast<void**>(&fn_.GetProfileEnumerator)},
      {"HVCGetProfileSpecificDescriptor", reinterpret_cast<void**>(&fn_.GetProfileSpecificDescriptor)},
      {"HVCDisposeProfileEnumerator", reinterpret_cast<void**>(&fn_.DisposeProfileEnumerator)},
      {"HVCOpenProfile", reinterpret_cast<void**>(&fn_.OpenProfile)},
      {"HVCCloseProfile", reinterpret_cast<void**>(&fn_.CloseProfile)},
      {"HVCGetTagText", reinterpret_cast<void**>(&fn_.GetTagText)},
  };
  bool all = true;
  for (const Binding& b : bindings) {
    *b.slot = reinterpret_cast<void*>(GetProcAddress(engine_, b.name));
    // A missing export does not stop the loop: the remaining slots are still filled, and Open
    // refuses to initialise the engine when the result is false.
    if (!*b.slot) all = false;
  }
  return all;
}

// Returns 0 when the engine is ready and 1 on any failure. A failed Open keeps the libraries it
// has loaded so far; Close releases them.
int32_t KS_Huevector::Open(char* deviceKey, char* deviceId, int32_t flag) {
  if (engine_) Close();  // a second Open starts afresh
  deviceId_[0] = 0;
  productId_[0] = 0;
  icmMode_ = IcmModeApplies(deviceKey) ? 1 : 0;
  const bool allBound = BindEngine();
  // IcmModeApplies may return before it loads anything, on an unsupported Windows for instance, so
  // the values are loaded here in either case.
  if (settings_.LoadMachineValues(deviceKey) != 0) return 1;
  CopyText(settings_.Get("ProductId"), productId_, sizeof productId_);
  for (size_t n = strlen(productId_); n > 0 && productId_[n - 1] == ' ';) productId_[--n] = 0;
  // The device id is needed only to look up the scanner's associated profile in Windows, so
  // outside ICM mode it stays "". Longer ids are cut to 127 characters.
  if (icmMode_ && deviceId) {
    strncpy(deviceId_, deviceId, sizeof deviceId_ - 1);
    deviceId_[sizeof deviceId_ - 1] = 0;
  }
  if (icmMode_) {
    user32_ = LoadLibraryA("USER32.DLL");
    mscms_ = LoadLibraryA("MSCMS.DLL");
    if (!user32_ || !mscms_) {
      Trace("OpenHuevector(): failed to load ICM DLLs.\n");
      return 1;
    }
    getColorDirectory_ = reinterpret_cast<PFN_GetColorDirectoryA>(GetProcAddress(mscms_, "GetColorDirectoryA"));
    enumColorProfiles_ = reinterpret_cast<PFN_EnumColorProfilesA>(GetProcAddress(mscms_, "EnumColorProfilesA"));
    enumDisplayDevices_ = reinterpret_cast<PFN_EnumDisplayDevicesA>(GetProcAddress(user32_, "EnumDisplayDevicesA"));
    // In ICM mode the three functions are required: Open fails rather than falling back to the
    // settings.
    if (!getColorDirectory_ || !enumColorProfiles_ || !enumDisplayDevices_) {
      Trace("OpenHuevector(): could not locate ICM functions in system DLLs.\n");
      return 1;
    }
  }
  // Initialize is reached only with every engine function bound. initialised_ therefore also
  // vouches for the pointers that CreateTransform calls without a null test.
  if (!allBound) return 1;
  HVCINIT init = {};
  if (fn_.Initialize(&init) != 0) return 1;
  // Set only after Initialize answered 0, so that Close calls Terminate exactly when it is owed.
  initialised_ = true;
  monitorFlag_ = flag;
  return 0;
}

bool KS_Huevector::ColourDirectory(std::string* out) {
  if (!getColorDirectory_) return false;
  char dir[MAX_PATH];
  DWORD size = sizeof dir;
  if (!getColorDirectory_(nullptr, dir, &size)) return false;
  dir[sizeof dir - 1] = 0;
  *out = dir;
  return true;
}

// Fills a file record with folder, "\" and name; false when the path does
// not fit the record.
bool KS_Huevector::FitPath(const std::string& folder, const char* name, HVCPROFILEREC* out) {
  std::string path = folder;
  // A folder that already ends in a backslash gets no second one.
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  // The 1 is for the terminator. The test comes before the first write, so a path that does not
  // fit leaves the record as it was.
  if (path.size() + 1 > sizeof out->path) return false;
  memset(out, 0, sizeof *out);
  out->kind = HVC_PROFILE_FILE;
  out->access = 1;
  memcpy(out->path, path.c_str(), path.size() + 1);
  return true;
}

// Walks the engine's enumeration of one folder and takes the first profile whose description text
// equals the given one, or simply the first profile when no description is given. out is written
// only on success, so callers can chain searches with ||.
bool KS_Huevector::EngineSearch(uint32_t profileClass, uint32_t manufacturer, uint32_t model, const char* description,
                                HVCPROFILEREC* out) {
  if (!engine_ || !fn_.GetProfileEnumerator || !fn_.GetProfileSpecificDescriptor || !fn_.DisposeProfileEnumerator)
    return false;
  HVCSEARCHREC search;
  memset(&search, 0, sizeof search);
  search.length = sizeof search;
  search.version = 1;
  search.profileClass = profileClass;
  search.manufacturer = manufacturer;
  search.model = model;
  search.colourSpace = search.connectionSpace = search.attributes = HVC_ANY;
  std::string folder;
  // ICM mode searches the Windows colour directory, which gets a closing backslash here; otherwise
  // the engine's own profile folder is used as the engine returns it.
  if (icmMode_) {
    if (!ColourDirectory(&folder)) return false;
    folder += '\\';
  } else {
    char path[256];
    if (!fn_.GetSysProfilePath || fn_.GetSysProfilePath(path, sizeof path) != 0) return false;
    path[sizeof path - 1] = 0;
    folder = path;
  }
  if (folder.size() + 1 > sizeof search.folder) return false;
  memcpy(search.folder, folder.c_str(), folder.size() + 1);

  // Once the enumerator exists it must be disposed of, so the loop below leaves by break and never
  // by return.
  HVCENUM e = nullptr;
  if (fn_.GetProfileEnumerator(&e, &search) != 0) return false;
  bool found = false;
  HVCPROFILEREC record;
  // The engine ends the list by answering non-zero for an index. found is tested before the next
  // call, which would otherwise overwrite the record that matched.
  for (uint32_t index = 0; !found && fn_.GetProfileSpecificDescriptor(e, index, 1, &record) == 0; ++index) {
    if (!description || !description[0]) {
      found = true;
      break;
    }
    if (!fn_.OpenProfile || !fn_.GetTagText || !fn_.CloseProfile) break;
    HVCPROFILE profile = nullptr;
    // A profile that cannot be opened is passed over and the search goes on with the next index.
    if (fn_.OpenProfile(&record, &profile, 1) != 0) continue;
    char text[512];
    uint32_t length = sizeof text;
    int32_t rc = fn_.GetTagText(profile, HVC_TAG_DESCRIPTION, 1, &length, 0, text);
    fn_.CloseProfile(profile);
    text[sizeof text - 1] = 0;
    // rc is tested first because text holds nothing usable when the tag could not be read. The
    // comparison ignores case.
    if (rc == 0 && CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, text, -1, description, -1) == CSTR_EQUAL)
      found = true;
  }
  fn_.DisposeProfileEnumerator(e);
  if (found) *out = record;
  return found;
}

bool KS_Huevector::EngineDisplayProfile(uint32_t model, const char* description, HVCPROFILEREC* out) {
  return EngineSearch(HVC_CLASS_MONITOR, HVC_ANY, model, description, out);
}

// Uses the user's stored model code and description. If the user values cannot be read, or the
// code is the text "empty", it searches for gDefaultDisplayModel with no description, so the first
// profile of that model wins.
bool KS_Huevector::SettingsDisplayProfile(HVCPROFILEREC* out) {
  uint32_t model = 0;
  bool haveCode = false;
  char description[256] = {};
  // A separate store keeps the user's values out of settings_, which ScannerProfile still reads
  // for the device.
  DeviceValueStore user;
  if (user.LoadUserValues("") == 0) {
    const DeviceValue* code = user.Get("MonitorProfile");
    if (!IsEmptyText(code)) {
      model = code->Number();
      haveCode = true;
      CopyText(user.Get("MonitorProfileDesc"), description, 255);
    }
  }
  if (!haveCode) {
    model = gDefaultDisplayModel.load();
    description[0] = 0;
  }
  return EngineDisplayProfile(model, description, out);
}

// Asks Windows for the profiles associated with a device and fills the record with the path of the
// first one. False when there is none or the path does not fit.
bool KS_Huevector::AssociatedProfile(const char* device, uint32_t deviceClass, HVCPROFILEREC* out) {
  if (!enumColorProfiles_) return false;
  ENUMTYPEA type;
  memset(&type, 0, sizeof type);
  type.dwSize = sizeof type;
  type.dwVersion = ENUM_TYPE_VERSION;
  type.dwFields = ET_DEVICENAME | ET_DEVICECLASS;
  type.pDeviceName = device;
  type.dwDeviceClass = deviceClass;
  DWORD size = 0, count = 0;
  // The first call has no buffer and only asks for the size needed. Its result is ignored, since
  // failing for lack of a buffer is expected; size and count decide, with sizes above 1 MiB
  // refused.
  enumColorProfiles_(nullptr, &type, nullptr, &size, &count);
  if (count == 0 || size == 0 || size > (1u << 20)) return false;
  // The two extra zero bytes are not included in the size given to Windows, so the first name ends
  // within the buffer even if the list came back without a terminator.
  std::vector<BYTE> names(size + 2, 0);
  if (!enumColorProfiles_(nullptr, &type, names.data(), &size, &count) || count == 0) return false;
  std::string folder;
  return ColourDirectory(&folder) && FitPath(folder, reinterpret_cast<const char*>(names.data()), out);
}

// Opens the profile and closes it again just to prove that the engine can read it. Without this
// test a missing file would be returned as found and the callers' further fallbacks would never
// run.
bool KS_Huevector::StandardProfile(HVCPROFILEREC* out) {
  std::string folder;
  HVCPROFILEREC record;
  if (!ColourDirectory(&folder) || !FitPath(folder, kStandardProfile, &record)) return false;
  HVCPROFILE profile = nullptr;
  if (!fn_.OpenProfile || fn_.OpenProfile(&record, &profile, 1) != 0) return false;
  if (fn_.CloseProfile) fn_.CloseProfile(profile);
  *out = record;
  return true;
}

// Tries the profile associated with the first monitor of the first display adapter, then the
// standard profile, then an engine search. Other adapters and monitors are not consulted.
bool KS_Huevector::WindowsDisplayProfile(HVCPROFILEREC* out) {
  if (enumDisplayDevices_) {
    DISPLAY_DEVICEA adapter, monitor;
    memset(&adapter, 0, sizeof adapter);
    adapter.cb = sizeof adapter;
    memset(&monitor, 0, sizeof monitor);
    monitor.cb = sizeof monitor;
    // The first call names the adapter; the second, given that name, describes its monitor, whose
    // DeviceID is the key for the association.
    if (enumDisplayDevices_(nullptr, 0, &adapter, 0) && enumDisplayDevices_(adapter.DeviceName, 0, &monitor, 0)) {
      monitor.DeviceID[sizeof monitor.DeviceID - 1] = 0;
      if (AssociatedProfile(monitor.DeviceID, HVC_CLASS_MONITOR, out)) return true;
    }
  }
  return StandardProfile(out) || EngineDisplayProfile(kModelZ005, description_, out);
}

bool KS_Huevector::WindowsScannerProfile(HVCPROFILEREC* out) {
  if (AssociatedProfile(deviceId_, HVC_CLASS_SCANNER, out) || StandardProfile(out)) return true;
  // Stored before the search and kept even if the search fails. It affects later calls of
  // SettingsDisplayProfile in any matcher of the process, which are made outside ICM mode.
  gDefaultDisplayModel.store(kModelZ005);
  return EngineDisplayProfile(kModelZ005, description_, out);
}

bool KS_Huevector::ScannerProfile(HVCPROFILEREC* out) {
  // The presets stand unless the device's settings hold a text of exactly four characters. Model
  // and maker are overridden independently of each other.
  uint32_t model = kScannerModel, maker = HvcSignature("VORL");
  FourCharacters(settings_.Find("Huevector"), &model);
  FourCharacters(settings_.Find("HuevectorMaker"), &maker);
  return EngineSearch(HVC_CLASS_SCANNER, maker, model, nullptr, out);
}

// Destination kinds 0 and 1 mean the display; 3 depends on the flag given to Open and on the mode.
// Returns 0 on success, 2 when the engine cannot join the profiles, 3 for a kind out of range, 4
// when the engine is not open or a profile is not found.
int32_t KS_Huevector::CreateTransform(int32_t destinationKind, int32_t sourceKind, int32_t) {
  const int32_t d = destinationKind, s = sourceKind;
  if (d < 0 || d == 2 || d > 3) return 3;
  if (!engine_ || !initialised_) return 4;
  HVCPROFILEREC destination, source;
  bool found;
  if (d == 0 || d == 1) {
    found = icmMode_ ? WindowsDisplayProfile(&destination) : SettingsDisplayProfile(&destination);
  } else if (monitorFlag_) {
    found = EngineDisplayProfile(kModelZ005, description_, &destination);
  } else if (icmMode_) {
    found = WindowsScannerProfile(&destination) || EngineDisplayProfile(kModelSrgb, nullptr, &destination) ||
            EngineDisplayProfile(kModelZ004, nullptr, &destination);
  } else {
    found = SettingsDisplayProfile(&destination);
  }
  if (!found) return 4;

  // Tested after the destination search, so the order shows in the result: kinds 3 and 7 give 4 if
  // no destination is found, and 3 otherwise.
  if (s < 0 || s > 2) return 3;
  if (s == 2) {
    if (!ScannerProfile(&source)) return 4;
  } else if (fn_.GetGenericMonitorProfileDescriptor(&source) != 0) {
    return 4;
  }
  Trace("KS_Huevector: input profile is <%s>.\n", source.path);
  Trace("KS_Huevector: output profile is <%s>.\n", destination.path);

  // Done only once both profiles are known: a failed search leaves the earlier transform in use,
  // whereas a failed creation below leaves none and MatchPixels then answers 5.
  DisposeTransform();  // a second transform replaces the first
  HVCXFORM transform = nullptr;
  if (fn_.CreateColorMatchingXform(&source, &destination, nullptr, &transform, 0, 0, 0, 1) != 0 || !transform) return 2;
  transform_ = transform;
  fn_.EnableCache(transform_, 2);
  return 0;
}

// Describes interleaved 8-bit samples as three planes over one buffer: with a stride of 3, pixel 2
// has its samples at row[6], row[7] and row[8]. The same map serves as input and output, which
// makes the conversion happen in place.
int32_t KS_Huevector::MatchRow(unsigned char* row, int32_t width, int32_t bytesPerRow) {
  HVCPIXMAP map;
  memset(&map, 0, sizeof map);
  map.version = 1;
  map.components = 3;
  map.planes[0] = row;
  map.planes[1] = row + 1;
  map.planes[2] = row + 2;
  map.width = static_cast<uint32_t>(width);
  map.bitsPerComponent[0] = map.bitsPerComponent[1] = map.bitsPerComponent[2] = 8;
  map.pixelStride = 3;
  map.bytesPerRow = static_cast<uint32_t>(bytesPerRow);
  return fn_.MatchPixmap(transform_, &map, &map, nullptr, nullptr) == 0 ? 0 : 5;
}

int32_t KS_Huevector::MatchPixels(unsigned char* pixels, int32_t width, int32_t bytesPerRow, int32_t bitsPerPixel) {
  if (!transform_ || !fn_.MatchPixmap || !pixels || width < 0 || bytesPerRow < 0) return 5;
  if (width == 0) return 0;
  if (bitsPerPixel == 24) {
    // Computed in 64 bits because a large width would overflow: 800,000,000 * 3 does not fit an
    // int32_t.
    if (int64_t{bytesPerRow} < int64_t{width} * 3) return 5;
    return MatchRow(pixels, width, bytesPerRow);
  }
  // 48 bits: the high byte of each little-endian sample, matched as a
  // 24-bit row; the low bytes stay as they were.
  if (int64_t{bytesPerRow} < int64_t{width} * 6) return 5;
  std::vector<unsigned char> high;
  // Running out of memory becomes the result 5, so no exception leaves through the interface.
  try {
    high.resize(static_cast<size_t>(bytesPerRow / 2));
  } catch (...) {
    return 5;
  }
  const size_t samples = static_cast<size_t>(width) * 3;
  // A sample 0x1234 is stored as 34 12, so byte 2 * i + 1 holds 0x12. If matching turns that into
  // 0x20, the sample ends as 0x2034.
  for (size_t i = 0; i < samples; ++i) high[i] = pixels[2 * i + 1];
  if (MatchRow(high.data(), width, bytesPerRow / 2) != 0) return 5;
  // Copied back only after a successful match, so a 48-bit row is unchanged on failure.
  for (size_t i = 0; i < samples; ++i) pixels[2 * i + 1] = high[i];
  return 0;
}

int32_t KS_Huevector::DisposeTransform() {
  if (transform_) {
    // The cache belongs to the transform's handle, so it is switched off while the handle is still
    // valid.
    if (fn_.DisableCache) fn_.DisableCache(transform_);
    if (fn_.DisposeXform) fn_.DisposeXform(transform_);
  }
  transform_ = nullptr;
  return 0;
}

void KS_Huevector::UnloadAll() {
  if (engine_) FreeLibrary(engine_);
  if (user32_) FreeLibrary(user32_);
  if (mscms_) FreeLibrary(mscms_);
  engine_ = user32_ = mscms_ = nullptr;
  // The pointers lead into libraries this object no longer holds. Clearing them makes the null
  // tests elsewhere in the class refuse the call instead of jumping there.
  fn_ = Engine{};
  getColorDirectory_ = nullptr;
  enumColorProfiles_ = nullptr;
  enumDisplayDevices_ = nullptr;
}

// The order matters: the transform needs a running engine, Terminate needs its code still loaded,
// and unloading clears the pointers both use. Calling it again does nothing more.
int32_t KS_Huevector::Close() {
  DisposeTransform();
  if (initialised_ && fn_.Terminate) fn_.Terminate();
  initialised_ = false;
  UnloadAll();
  return 0;
}
