// Per-device settings of the scanner drivers: the values of one registry key
// under "Software\Vorel\Tessaline5\Lumatrix\7.0\Devices\<device>", copied into
// memory in one pass, read and changed by name or position, and written back
// in one pass that replaces the key's values. Every library that uses it
// compiles its own copy; nothing of it crosses a library border.
#pragma once

#include <windows.h>

#include <cstdint>

// One named value. Its data block is always length + 1 bytes with the last
// byte 0, so text data is terminated; a value may also hold no data at all.
class DeviceValue {
 public:
  enum Kind : int32_t { kNone = 0, kNumber = 1, kText = 2, kBytes = 3 };

  DeviceValue(const char* name, const char* text, int32_t type);
  DeviceValue(const char* name, const void* data, int32_t length, int32_t type);
  virtual ~DeviceValue();
  DeviceValue(const DeviceValue&) = delete;
  DeviceValue& operator=(const DeviceValue&) = delete;

  // The operations keep this order: callers of the original layout call
  // through the table.
  virtual const char* Name() const;
  virtual void SetName(const char* name);
  virtual const uint8_t* Data() const;
  virtual int32_t Length() const;
  // Replaces the data with a copy of `length` bytes (a negative length counts
  // as 0); no data leaves none. Answers the length kept.
  virtual int32_t SetBytes(const void* data, int32_t length, int32_t type);
  // Replaces the data with a terminated copy of the text; no text leaves no
  // data and length 0. Answers the length kept.
  virtual int32_t SetText(const char* text, int32_t type);
  virtual int32_t Type() const;
  // Compares a raw key with this value by this value's type: the key's first
  // 16-bit word or 32-bit number minus this value's, or the sign of a byte-wise
  // text comparison; bytes compare equal. Negated when `reverse`. The key must
  // hold as many bytes as the type compares (a text key is terminated).
  virtual int32_t CompareKey(int32_t reverse, const void* key) const;
  // Compares two values: the type difference (other minus this) when they
  // differ, else this one's word, number, text or length against the other's.
  virtual int32_t Compare(int32_t reverse, const DeviceValue* other) const;

  // The data's first 32 bits as a little-endian number; data shorter than 4
  // bytes is zero-extended from the bytes present.
  uint32_t Number() const;

  // The registry type the value is written with. A load sets the type it read
  // (REG_EXPAND_SZ, REG_QWORD, ... keep theirs); a change of the value's kind
  // replaces it with that kind's own type.
  DWORD RegistryType() const { return regType_; }
  void SetRegistryType(DWORD regType) { regType_ = regType; }

 private:
  uint16_t Word() const;
  void SetKind(int32_t type);

  char* name_ = nullptr;
  uint8_t* data_ = nullptr;
  int32_t length_ = 0;
  int32_t type_ = kNone;
  DWORD regType_ = REG_NONE;
};

// The in-memory copy of one device key. It owns its values.
class DeviceValueStore {
 public:
  // Step codes of a save whose delete or write failed.
  static constexpr int32_t kWriteFailed = -8;
  // The size of the name buffer a caller hands Read.
  static constexpr size_t kNameBytes = MAX_PATH;

  DeviceValueStore();
  virtual ~DeviceValueStore();
  DeviceValueStore(const DeviceValueStore&) = delete;
  DeviceValueStore& operator=(const DeviceValueStore&) = delete;

  virtual DeviceValue* Find(const char* name) const;
  // The value of that name; a missing one is first added as the text "empty".
  virtual DeviceValue* Get(const char* name);
  // The value at that position, or null outside the count.
  virtual DeviceValue* At(int32_t index) const;
  // Copies out the value at a position: the name as text of at most
  // kNameBytes bytes with its terminator (a longer name is cut), the data as
  // `length` bytes. Each out pointer may be null. 0, or -1 outside the count.
  virtual int32_t Read(int32_t index, char* name, void* data, int32_t* length, int32_t* type) const;
  virtual int32_t SetBytes(const char* name, const void* data, int32_t length, int32_t type);
  virtual int32_t SetText(const char* name, const char* text, int32_t type);
  virtual const uint8_t* Data(const char* name) const;
  virtual int32_t Length(const char* name) const;
  virtual int32_t RemoveAt(int32_t index);
  // Answers the removed value's former position, or -1.
  virtual int32_t Remove(const char* name);
  virtual void Clear();
  // Loads "Software\<k1>\...\<k5>" under the root: 0, or the negative step code
  // of the key level that could not be opened.
  virtual int32_t Load(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5, HKEY root);
  virtual int32_t Load(const char* k1, const char* k2, const char* k3, HKEY root);
  // Replaces the key's values with the store's: 0 or a negative step code.
  virtual int32_t Save(const char* k1, const char* k2, const char* k3, const char* k4, const char* k5, HKEY root);
  virtual int32_t Save(const char* k1, const char* k2, const char* k3, HKEY root);
  virtual int32_t LoadMachineValues(const char* device);
  virtual int32_t SaveMachineValues(const char* device);
  virtual int32_t LoadUserValues(const char* device);
  virtual int32_t SaveUserValues(const char* device);

  int32_t Count() const { return count_; }
  // The Win32 code of the last registry step of a load or save.
  LONG LastResult() const { return lastResult_; }

 private:
  int32_t IndexOf(const char* name) const;
  bool Append(DeviceValue* value);
  int32_t LoadPath(const char* const* names, int n, const int32_t* steps, HKEY root);
  int32_t SavePath(const char* const* names, int n, const int32_t* steps, int32_t lastStep, bool flush, HKEY root);

  DeviceValue** list_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  LONG lastResult_ = ERROR_SUCCESS;
};
