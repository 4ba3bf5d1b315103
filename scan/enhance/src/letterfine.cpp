// Text enhancement: KS_Letterfine loads the text-enhancement library by name,
// picks the parameter record for the device (its stored "Letterfine" value,
// else the table row of its product id, else the default row) and runs a
// binarisation job. The process shares one machine-wide store and
// sParameters, so starts and the enable test run under one process lock.
// Objects of other devices share the store too: every start loads it for its
// own device key, and the store is saved only under the key it was loaded for.
#include <cstring>
#include <mutex>
#include <string>

#include "devvalue.h"
#include "imgenhance.h"
#include "trace.h"

using imgenh::Trace;

namespace {

// A row of the parameter table: the product key (blank-padded), 0, the
// record, and two values that are not read.
struct LetterfineRow {
  char key[16];
  int32_t zero;
  S_CLetterfineParam32 parameters;
  int32_t unread[2];
};
static_assert(sizeof(LetterfineRow) == 80);

constexpr S_CLetterfineParam32 kDefaultParameters = {{8, 1, 1, 1, 1, 0}, {0.1f, 3.0f, 18.0f}, {120, 32, 64, 64}};

// Only the default row: the product rows are not known.
const LetterfineRow kTable[] = {
    {{'D', 'e', 'f', 'a', 'u', 'l', 't', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0, kDefaultParameters, {80, 16}},
};
constexpr int kRows = sizeof kTable / sizeof kTable[0];

// The stored "Letterfine" value: a row's record, its two values and 20 zero
// bytes.
struct StoredLetterfine {
  S_CLetterfineParam32 parameters;
  int32_t unread[2];
  uint8_t zero[20];
};
static_assert(sizeof(StoredLetterfine) == 80);

std::mutex& ProcessLock() {
  static std::mutex m;  // freed with the library when it unloads
  return m;
}

// The process-wide machine store, made when the library loads and destroyed
// when it unloads, and the device key it holds the values of (empty after a
// load that failed).
struct SharedStore {
  DeviceValueStore store;
  std::string key;
  bool loaded = false;

  // Loads the values of `deviceKey`; false when they cannot be read.
  bool Load(const char* deviceKey) {
    loaded = store.LoadMachineValues(deviceKey) == 0;
    key = loaded ? deviceKey : "";
    return loaded;
  }
  // Saves the values under `deviceKey` when they are that key's: values loaded
  // for another device never replace this one's.
  void Save(const char* deviceKey) {
    if (loaded && key == deviceKey) store.SaveMachineValues(deviceKey);
  }
} gShared;

StoredLetterfine Stored(const LetterfineRow& row) {
  StoredLetterfine s;
  memset(&s, 0, sizeof s);
  s.parameters = row.parameters;
  s.unread[0] = row.unread[0];
  s.unread[1] = row.unread[1];
  return s;
}

// The text of a value, or null when it has none.
const char* Text(const DeviceValue* v) {
  if (!v || v->Type() != DeviceValue::kText || !v->Data()) return nullptr;
  return reinterpret_cast<const char*>(v->Data());
}

// A value read as a switch: the text "empty" is 0, anything else its first
// 32 bits.
uint32_t SwitchValue(const DeviceValue* v) {
  const char* t = Text(v);
  if (t && strcmp(t, "empty") == 0) return 0;
  return v->Number();
}

// The product id blank-padded to the 16 characters of a key equals it; an id
// longer than a key equals none.
bool KeyEquals(const char* key, const char* id) {
  size_t n = strnlen(id, 17);
  if (n > 16) return false;
  for (size_t i = 0; i < 16; ++i)
    if (key[i] != (i < n ? id[i] : ' ')) return false;
  return true;
}

// The key begins with the product id (compared within the 16 characters).
bool KeyBeginsWith(const char* key, const char* id) {
  size_t n = strnlen(id, 17);
  return n > 0 && n <= 16 && memcmp(key, id, n) == 0;
}

}  // namespace

S_CLetterfineParam32 KS_Letterfine::sParameters = kDefaultParameters;

KS_Letterfine::KS_Letterfine() : table_(kTable) {}

KS_Letterfine::KS_Letterfine(const KS_Letterfine& other) : KSLetterfine(other), table_(other.table_) {
  memcpy(key_, other.key_, sizeof key_);
}

KS_Letterfine& KS_Letterfine::operator=(const KS_Letterfine& other) {
  if (this != &other) {
    table_ = other.table_;
    memcpy(key_, other.key_, sizeof key_);
  }
  return *this;
}

KS_Letterfine::~KS_Letterfine() { EndLetterfine(); }

void KS_Letterfine::Unload() {
  if (library_) FreeLibrary(library_);
  library_ = nullptr;
  start_ = nullptr;
  end_ = nullptr;
  setParameter_ = nullptr;
  binarize_ = nullptr;
}

int32_t KS_Letterfine::LoadLetterfine(const char* deviceKey) {
  // With the library loaded already (a second start of this object) only the
  // settings are loaded again: another object may have loaded the shared store
  // for its own device since.
  const bool loadedHere = !library_;
  bool all = true;
  if (loadedHere) {
    library_ = LoadLibraryA("LFLIB32.DLL");
    if (!library_) {
      Trace("KS_Letterfine::LoadLetterfine - failed to load LFLIB32.DLL.");
      return 1;
    }
    all = (start_ = reinterpret_cast<StartFn>(GetProcAddress(library_, "StartLTFNJOB32"))) &&
          (end_ = reinterpret_cast<EndFn>(GetProcAddress(library_, "EndLTFNJOB32"))) &&
          (setParameter_ = reinterpret_cast<SetFn>(GetProcAddress(library_, "SetLTFNParameter32"))) &&
          (binarize_ = reinterpret_cast<BinarizeFn>(GetProcAddress(library_, "LTFNBinarize32")));
  }
  DeviceValueStore& store = gShared.store;
  if (!gShared.Load(deviceKey)) {
    Trace("KS_Letterfine::LoadLetterfine - failed to read registry <%s>.", deviceKey);
    if (loadedHere) Unload();
    return 1;
  }
  if (!store.Find("Letterfine")) {
    const char* product = Text(store.Find("ProductId"));
    const LetterfineRow* rows = static_cast<const LetterfineRow*>(table_);
    bool chosen = false;
    for (int i = 0; product && i < kRows; ++i)
      if (KeyEquals(rows[i].key, product)) {
        StoredLetterfine s = Stored(rows[i]);
        store.SetBytes("Letterfine", &s, sizeof s, DeviceValue::kBytes);
        chosen = true;
      }
    if (chosen) gShared.Save(deviceKey);
  }
  if (!all) {
    Trace("KS_Letterfine::LoadLetterfine - missing function in LFLIB32.DLL.");
    Unload();
    return 1;
  }
  return 0;
}

void KS_Letterfine::GetLetterfineParameters(const char* productId, const char* deviceKey) {
  const LetterfineRow* rows = static_cast<const LetterfineRow*>(table_);
  S_CLetterfineParam32 chosen = rows[0].parameters;
  DeviceValueStore& store = gShared.store;
  const DeviceValue* stored = store.Find("Letterfine");
  if (!productId || !productId[0]) {
    // The default row.
  } else if (stored && stored->Data() && stored->Length() >= int32_t(sizeof chosen)) {
    memcpy(&chosen, stored->Data(), sizeof chosen);
  } else {
    for (int i = 0; i < kRows; ++i)
      if (KeyBeginsWith(rows[i].key, productId)) {
        chosen = rows[i].parameters;
        StoredLetterfine s = Stored(rows[i]);
        store.SetBytes("Letterfine", &s, sizeof s, DeviceValue::kBytes);
        gShared.Save(deviceKey);
        break;
      }
  }
  sParameters = chosen;
}

int32_t KS_Letterfine::StartLetterfine(char* productId, char* deviceKey) {
  std::lock_guard<std::mutex> lock(ProcessLock());
  if (deviceKey) {
    strncpy(key_, deviceKey, sizeof key_ - 1);
    key_[sizeof key_ - 1] = 0;
  } else {
    key_[0] = 0;
  }
  if (LoadLetterfine(key_) != 0) {
    Trace("KS_Letterfine::StartLetterfine - failed to load Letterfine.");
    return 1;
  }
  if (job_) {
    end_(job_);  // a second start replaces the running job
    job_ = nullptr;
  }
  job_ = start_();
  if (!job_) {
    Trace("KS_Letterfine::StartLetterfine - failed to start a job.");
    EndLetterfine();
    return 1;
  }
  GetLetterfineParameters(productId, key_);
  if (setParameter_(job_, &sParameters) != 0) return 0;
  Trace("KS_Letterfine::StartLetterfine - parameters refused.");
  return 1;
}

int32_t KS_Letterfine::EndLetterfine() {
  if (job_ && end_) end_(job_);
  job_ = nullptr;
  Unload();
  return 0;
}

int32_t KS_Letterfine::Process(unsigned char* grey, unsigned char* bits, int32_t bytesPerLine, int32_t lines) {
  if (!job_ || !binarize_) {
    Trace("KS_Letterfine::Process - failed to process data.");
    return 1;
  }
  struct {
    const unsigned char* grey;
    unsigned char* bits;
    int32_t bytesPerLine;
    int32_t lines;
  } work = {grey, bits, bytesPerLine, lines};
  if (binarize_(job_, &work) != 0) return 0;
  Trace("KS_Letterfine::Process - failed to process data.");
  return 1;
}

int KS_Letterfine::IsLetterfineEnabled() {
  std::lock_guard<std::mutex> lock(ProcessLock());
  DeviceValueStore& store = gShared.store;
  if (!gShared.Load(key_)) {
    Trace("VorelLetterfine::IsLetterfineEnabled - unable to read from HKLM");
    return 0;
  }
  const DeviceValue* machine = store.Find("TextEnhance");
  uint32_t value = machine ? SwitchValue(machine) : 0;
  DeviceValueStore user;
  if (user.LoadUserValues(key_) == 0)
    if (const DeviceValue* v = user.Find("TextEnhance")) value = SwitchValue(v);
  return value == 1 ? 1 : 0;
}
