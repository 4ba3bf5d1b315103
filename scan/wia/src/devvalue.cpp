// Device value store. A load walks "Software" and the key names one level at a
// time, so a missing level is reported by its own step code, then copies every
// value of the last key; a save deletes the key's values and writes the
// store's in list order, each with the registry type it was read with (types
// the store has no kind for are kept as bytes). Value names are as long as the registry holds them:
// the name buffer is sized from the key and grown when a value outgrows it, so
// no long name ends a load early (a save after it would drop what followed).
#include "devvalue.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int32_t kGrowth = 64;
constexpr char kEmpty[] = "empty";

char* CopyText(const char* s) {
  if (!s) s = "";
  size_t n = strlen(s);
  char* c = new (std::nothrow) char[n + 1];
  if (c) memcpy(c, s, n + 1);
  return c;
}

int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The registry type a value of this kind is written with when it was not read
// with one of its own.
DWORD KindRegistryType(int32_t type) {
  switch (type) {
    case DeviceValue::kNone:
      return REG_NONE;
    case DeviceValue::kNumber:
      return REG_DWORD;
    case DeviceValue::kText:
      return REG_SZ;
    default:
      return REG_BINARY;
  }
}

// The kind callers see for a registry type: unknown types are bytes.
int32_t KindOf(DWORD regType) {
  switch (regType) {
    case REG_NONE:
      return DeviceValue::kNone;
    case REG_SZ:
      return DeviceValue::kText;
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
      return DeviceValue::kNumber;
    default:
      return DeviceValue::kBytes;
  }
}

// Keys opened along a path, closed in reverse order when it goes.
class KeyPath {
 public:
  ~KeyPath() {
    for (size_t i = keys_.size(); i-- > 0;) RegCloseKey(keys_[i]);
  }
  void Push(HKEY k) { keys_.push_back(k); }
  HKEY Last(HKEY root) const { return keys_.empty() ? root : keys_.back(); }

 private:
  std::vector<HKEY> keys_;
};

constexpr REGSAM kWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

LONG CreateKey(HKEY parent, const char* name, HKEY* out) {
  char cls[] = "option";
  return RegCreateKeyExA(parent, name, 0, cls, REG_OPTION_NON_VOLATILE, kWriteAccess, nullptr, out, nullptr);
}

// Length of the key's longest value name, so one buffer holds every name.
DWORD LongestValueName(HKEY key) {
  DWORD longest = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS)
    return MAX_PATH;
  return longest < MAX_PATH ? MAX_PATH : longest;
}

// Enumerates the value name at `index` into `name`, growing it when the name
// does not fit. Asks the data size and type too when the pointers are given.
LONG EnumName(HKEY key, DWORD index, std::vector<char>* name, DWORD* type, DWORD* size) {
  for (int attempt = 0;; ++attempt) {
    DWORD cch = static_cast<DWORD>(name->size());
    LONG rc = RegEnumValueA(key, index, name->data(), &cch, nullptr, type, nullptr, size);
    // A name that outgrew the buffer (the key changed meanwhile): grow and ask again.
    if (rc != ERROR_MORE_DATA || attempt >= 4) return rc;
    DWORD longest = LongestValueName(key);
    size_t want = (longest + 1 > name->size()) ? longest + 1 : name->size() * 2;
    name->resize(want);
  }
}

}  // namespace

// ---- DeviceValue ----

DeviceValue::DeviceValue(const char* name, const char* text, int32_t type) : name_(CopyText(name)) {
  SetText(text, type);
}

DeviceValue::DeviceValue(const char* name, const void* data, int32_t length, int32_t type) : name_(CopyText(name)) {
  SetBytes(data, length, type);
}

DeviceValue::~DeviceValue() {
  delete[] data_;
  delete[] name_;
}

const char* DeviceValue::Name() const { return name_ ? name_ : ""; }

void DeviceValue::SetName(const char* name) {
  char* copy = CopyText(name);
  if (!copy) return;  // out of memory: the old name stays
  delete[] name_;
  name_ = copy;
}

const uint8_t* DeviceValue::Data() const { return data_; }

int32_t DeviceValue::Length() const { return length_; }

void DeviceValue::SetKind(int32_t type) {
  if (type != type_ || KindOf(regType_) != type) regType_ = KindRegistryType(type);
  type_ = type;
}

int32_t DeviceValue::SetBytes(const void* data, int32_t length, int32_t type) {
  SetKind(type);
  delete[] data_;
  data_ = nullptr;
  length_ = 0;
  if (!data) return 0;
  if (length < 0) length = 0;
  uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]();
  if (!block) return 0;
  memcpy(block, data, static_cast<size_t>(length));
  data_ = block;
  length_ = length;
  return length_;
}

int32_t DeviceValue::SetText(const char* text, int32_t type) {
  SetKind(type);
  delete[] data_;
  data_ = nullptr;
  // No text: no data and no length, so a later read copies nothing.
  length_ = 0;
  if (!text) return 0;
  size_t n = strlen(text);
  if (n > INT32_MAX - 1) return 0;
  uint8_t* block = new (std::nothrow) uint8_t[n + 1];
  if (!block) return 0;
  memcpy(block, text, n + 1);
  data_ = block;
  length_ = static_cast<int32_t>(n);
  return length_;
}

int32_t DeviceValue::Type() const { return type_; }

uint32_t DeviceValue::Number() const {
  uint32_t v = 0;
  int32_t n = data_ ? (length_ < 4 ? length_ : 4) : 0;
  for (int32_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(data_[i]) << (8 * i);
  return v;
}

uint16_t DeviceValue::Word() const { return static_cast<uint16_t>(Number() & 0xFFFF); }

int32_t DeviceValue::CompareKey(int32_t reverse, const void* key) const {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  int32_t r = 0;
  switch (type_) {
    case kNone: {
      uint16_t kw = k ? static_cast<uint16_t>(k[0] | (k[1] << 8)) : 0;
      r = static_cast<int32_t>(kw) - static_cast<int32_t>(Word());
      break;
    }
    case kNumber: {
      uint32_t kn = 0;
      if (k) memcpy(&kn, k, 4);
      r = static_cast<int32_t>(kn - Number());
      break;
    }
    case kText: {
      const char* kt = k ? reinterpret_cast<const char*>(k) : "";
      const char* vt = data_ ? reinterpret_cast<const char*>(data_) : "";
      r = Sign(strcmp(kt, vt));
      break;
    }
    default:
      r = 0;
  }
  return reverse ? -r : r;
}

int32_t DeviceValue::Compare(int32_t reverse, const DeviceValue* other) const {
  if (!other) return 0;
  if (other->type_ != type_) return reverse ? type_ - other->type_ : other->type_ - type_;
  int32_t r = 0;
  switch (type_) {
    case kNone:
      r = static_cast<int32_t>(Word()) - static_cast<int32_t>(other->Word());
      break;
    case kNumber:
      r = static_cast<int32_t>(Number() - other->Number());
      break;
    case kText: {
      const char* a = data_ ? reinterpret_cast<const char*>(data_) : "";
      const char* b = other->data_ ? reinterpret_cast<const char*>(other->data_) : "";
      r = Sign(strcmp(a, b));
      break;
    }
    default:
      r = static_cast<int32_t>(static_cast<uint32_t>(length_) - static_cast<uint32_t>(other->length_));
  }
  return reverse ? -r : r;
}

// ---- DeviceValueStore ----

DeviceValueStore::DeviceValueStore() {
  list_ = new (std::nothrow) DeviceValue*[kGrowth];
  capacity_ = list_ ? kGrowth : 0;
}

DeviceValueStore::~DeviceValueStore() {
  Clear();
  delete[] list_;
}

int32_t DeviceValueStore::IndexOf(const char* name) const {
  if (!name) return -1;
  for (int32_t i = 0; i < count_; ++i)
    if (strcmp(list_[i]->Name(), name) == 0) return i;
  return -1;
}

bool DeviceValueStore::Append(DeviceValue* value) {
  if (count_ == capacity_) {
    if (capacity_ > INT32_MAX - kGrowth) return false;
    DeviceValue** grown = new (std::nothrow) DeviceValue*[static_cast<size_t>(capacity_) + kGrowth];
    if (!grown) return false;
    if (count_) memcpy(grown, list_, sizeof(DeviceValue*) * static_cast<size_t>(count_));
    delete[] list_;
    list_ = grown;
    capacity_ += kGrowth;
  }
  list_[count_++] = value;
  return true;
}

DeviceValue* DeviceValueStore::Find(const char* name) const {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : list_[i];
}

DeviceValue* DeviceValueStore::Get(const char* name) {
  if (DeviceValue* v = Find(name)) return v;
  SetText(name, kEmpty, DeviceValue::kText);
  return Find(name);
}

DeviceValue* DeviceValueStore::At(int32_t index) const {
  return (index < 0 || index >= count_) ? nullptr : list_[index];
}

int32_t DeviceValueStore::Read(int32_t index, char* name, void* data, int32_t* length, int32_t* type) const {
  const DeviceValue* v = At(index);
  if (!v) return -1;
  if (name) {
    size_t n = strnlen(v->Name(), kNameBytes - 1);
    memcpy(name, v->Name(), n);
    name[n] = 0;
  }
  if (data && v->Data()) memcpy(data, v->Data(), static_cast<size_t>(v->Length()));
  if (length) *length = v->Length();
  if (type) *type = v->Type();
  return 0;
}

int32_t DeviceValueStore::SetBytes(const char* name, const void* data, int32_t length, int32_t type) {
  if (DeviceValue* v = Find(name)) {
    v->SetBytes(data, length, type);
    return 0;
  }
  DeviceValue* v = new (std::nothrow) DeviceValue(name, data, length, type);
  if (!v || !Append(v)) {
    delete v;
    return -1;
  }
  return 0;
}

int32_t DeviceValueStore::SetText(const char* name, const char* text, int32_t type) {
  if (DeviceValue* v = Find(name)) {
    v->SetText(text, type);
    return 0;
  }
  DeviceValue* v = new (std::nothrow) DeviceValue(name, text, type);
  if (!v || !Append(v)) {
    delete v;
    return -1;
  }
  return 0;
}

const uint8_t* DeviceValueStore::Data(const char* name) const {
  const DeviceValue* v = Find(name);
  return v ? v->Data() : nullptr;
}

int32_t DeviceValueStore::Length(const char* name) const {
  const DeviceValue* v = Find(name);
  return v ? v->Length() : -1;
}

int32_t DeviceValueStore::RemoveAt(int32_t index) {
  if (index < 0 || index >= count_) return -1;
  DeviceValue* v = list_[index];
  for (int32_t i = index + 1; i < count_; ++i) list_[i - 1] = list_[i];
  --count_;
  delete v;
  return 0;
}

int32_t DeviceValueStore::Remove(const char* name) {
  int32_t i = IndexOf(name);
  if (i >= 0) RemoveAt(i);
  return i;
}

void DeviceValueStore::Clear() {
  for (int32_t i = 0; i < count_; ++i) delete list_[i];
  count_ = 0;
}

int32_t DeviceValueStore::LoadPath(const char* const* names, int n, const int32_t* steps, HKEY root) {
  Clear();
  KeyPath path;
  for (int level = 0; level <= n; ++level) {
    HKEY k = nullptr;
    const char* name = level == 0 ? "Software" : names[level - 1];
    LONG rc = RegOpenKeyExA(path.Last(root), name ? name : "", 0, KEY_READ, &k);
    if (rc != ERROR_SUCCESS) {
      lastResult_ = rc;
      return steps[level];
    }
    path.Push(k);
  }
  HKEY key = path.Last(root);
  std::vector<char> name(LongestValueName(key) + 1);
  LONG rc = ERROR_SUCCESS;
  for (DWORD index = 0;; ++index) {
    DWORD regType = 0, size = 0;
    rc = EnumName(key, index, &name, &regType, &size);
    if (rc != ERROR_SUCCESS) break;
    if (size > INT32_MAX) continue;
    std::vector<uint8_t> data;
    try {
      data.resize(size ? size : 1);
    } catch (const std::bad_alloc&) {
      continue;
    }
    DWORD cch = static_cast<DWORD>(name.size());
    DWORD got = size;
    if (RegEnumValueA(key, index, name.data(), &cch, nullptr, &regType, data.data(), &got) != ERROR_SUCCESS) continue;
    // Types the store has no kind for are kept as bytes with their own type,
    // so a save writes back what the key held.
    if (SetBytes(name.data(), data.data(), static_cast<int32_t>(got), KindOf(regType)) != 0) continue;
    if (DeviceValue* v = Find(name.data())) v->SetRegistryType(regType);
  }
  lastResult_ = rc;
  return 0;
}

int32_t DeviceValueStore::SavePath(const char* const* names, int n, const int32_t* steps, int32_t lastStep, bool flush,
                                   HKEY root) {
  const bool user = root == HKEY_CURRENT_USER;
  if (user) {
    // Make the path down to the last key's parent.
    KeyPath made;
    HKEY k = nullptr;
    if (CreateKey(root, "Software", &k) == ERROR_SUCCESS) {
      made.Push(k);
      for (int level = 0; level < n - 1; ++level) {
        if (CreateKey(made.Last(root), names[level] ? names[level] : "", &k) != ERROR_SUCCESS) break;
        made.Push(k);
      }
    }
  }
  // Per user the last key's parent may have to create it.
  const REGSAM parentAccess = user ? KEY_READ | KEY_CREATE_SUB_KEY : KEY_READ;
  KeyPath path;
  for (int level = 0; level < n; ++level) {
    HKEY k = nullptr;
    const char* name = level == 0 ? "Software" : names[level - 1];
    LONG rc = RegOpenKeyExA(path.Last(root), name ? name : "", 0, parentAccess, &k);
    if (rc != ERROR_SUCCESS) {
      lastResult_ = rc;
      return steps[level];
    }
    path.Push(k);
  }
  const char* lastName = names[n - 1] ? names[n - 1] : "";
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(path.Last(root), lastName, 0, kWriteAccess, &key);
  if (rc == ERROR_FILE_NOT_FOUND && user) rc = CreateKey(path.Last(root), lastName, &key);
  if (rc != ERROR_SUCCESS) {
    lastResult_ = rc;
    return lastStep;
  }
  path.Push(key);

  // Delete the key's values: always the one at index 0, until none is left. A
  // value that cannot be deleted ends the save rather than looping on it.
  std::vector<char> name(LongestValueName(key) + 1);
  for (;;) {
    rc = EnumName(key, 0, &name, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) rc = RegDeleteValueA(key, name.data());
    if (rc != ERROR_SUCCESS) {
      lastResult_ = rc;
      return kWriteFailed;
    }
  }
  if (flush) RegFlushKey(key);

  for (int32_t i = 0; i < count_; ++i) {
    const DeviceValue* v = list_[i];
    const DWORD regType = v->RegistryType();
    const uint8_t* data = v->Data();
    DWORD size = data ? static_cast<DWORD>(v->Length()) : 0;
    rc = RegSetValueExA(key, v->Name(), 0, regType, data, size);
    if (rc != ERROR_SUCCESS) {
      lastResult_ = rc;
      return kWriteFailed;
    }
  }
  lastResult_ = ERROR_SUCCESS;
  return 0;
}

int32_t DeviceValueStore::Load(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5,
                               HKEY root) {
  const char* names[] = {k1, k2, k3, k4, k5};
  static const int32_t steps[] = {-2, -3, -4, -5, -6, -7};
  return LoadPath(names, 5, steps, root);
}

int32_t DeviceValueStore::Load(const char* k1, const char* k2, const char* k3, HKEY root) {
  const char* names[] = {k1, k2, k3};
  static const int32_t steps[] = {-6, -5, -4, -3};
  return LoadPath(names, 3, steps, root);
}

int32_t DeviceValueStore::Save(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5,
                               HKEY root) {
  const char* names[] = {k1, k2, k3, k4, k5};
  static const int32_t steps[] = {-2, -3, -4, -5, -6};
  return SavePath(names, 5, steps, -7, false, root);
}

int32_t DeviceValueStore::Save(const char* k1, const char* k2, const char* k3, HKEY root) {
  const char* names[] = {k1, k2, k3};
  static const int32_t steps[] = {-4, -3, -2};
  return SavePath(names, 3, steps, -1, true, root);
}

int32_t DeviceValueStore::LoadMachineValues(const char* device) {
  return Load("Vorel\\Tessaline5", "Lumatrix", "7.0", "Devices", device, HKEY_LOCAL_MACHINE);
}

int32_t DeviceValueStore::SaveMachineValues(const char* device) {
  return Save("Vorel\\Tessaline5", "Lumatrix", "7.0", "Devices", device, HKEY_LOCAL_MACHINE);
}

int32_t DeviceValueStore::LoadUserValues(const char* device) {
  return Load("Vorel\\Tessaline5", "Lumatrix", "7.0", "Devices", device, HKEY_CURRENT_USER);
}

int32_t DeviceValueStore::SaveUserValues(const char* device) {
  return Save("Vorel\\Tessaline5", "Lumatrix", "7.0", "Devices", device, HKEY_CURRENT_USER);
}
