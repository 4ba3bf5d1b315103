// Random data sets, settings, texts and ids through the engine: an answer
// always comes, and nothing is read outside the data (the sanitizers watch).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "rpxengine.h"

namespace {

// The three callbacks draw from the same FuzzedDataProvider, passed as self, so what they return
// depends on the order in which the engine calls them. The size is set before the capacity check:
// a 6-byte value offered 4 bytes reports 6 and leaves the buffer untouched.
uint32_t Data(void* self, HANDLE, const WCHAR*, uint8_t* buffer, uint32_t capacity, uint32_t* size) {
  auto* p = static_cast<FuzzedDataProvider*>(self);
  uint32_t n = p->ConsumeIntegralInRange<uint32_t>(0, 6);
  *size = n;
  if (n > capacity) return ERROR_MORE_DATA;
  for (uint32_t i = 0; i < n; ++i) buffer[i] = p->ConsumeIntegral<uint8_t>();
  // A failure can also come after size and buffer are filled, so the engine meets error codes with
  // plausible data beside them.
  return p->ConsumeBool() ? 0 : ERROR_FILE_NOT_FOUND;
}
bool Time(void* self, SYSTEMTIME* t) {
  // Braced initializers run left to right, which fixes the draws as year, hour, minute; the date
  // stays 1 January of a year from 0 to 65535.
  auto* p = static_cast<FuzzedDataProvider*>(self);
  *t = SYSTEMTIME{p->ConsumeIntegral<WORD>(),
                  1,
                  0,
                  1,
                  p->ConsumeIntegralInRange<WORD>(0, 23),
                  p->ConsumeIntegralInRange<WORD>(0, 59),
                  0,
                  0};
  return true;
}
bool Country(void* self, int32_t* c) {
  *c = static_cast<FuzzedDataProvider*>(self)->ConsumeIntegral<int32_t>();
  return true;
}

// Draws the length first, then each element. Once the input runs out, the length draw gives 0 and
// the vector is empty.
template <typename T>
std::vector<T> Many(FuzzedDataProvider& p, size_t most) {
  std::vector<T> v(p.ConsumeIntegralInRange<size_t>(0, most));
  for (T& x : v) x = p.ConsumeIntegral<T>();
  return v;
}

}  // namespace

// The order of draws here is the input format that rpx_engine_seeds.cpp writes, so adding,
// removing or moving one changes what the seeds mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  std::vector<RpxNode> nodes(p.ConsumeIntegralInRange<size_t>(0, 64));
  for (RpxNode& n : nodes) {
    // Types 0, 22 and 23 lie outside RpxNodeType, and operands up to 80 can point past the at most
    // 64 nodes.
    uint32_t type = p.ConsumeIntegralInRange<uint32_t>(0, 23);
    n.word0 = RpxWord0(type, p.ConsumeIntegralInRange<uint32_t>(0, 80));
    n.word1 = p.ConsumeBool()
                  ? RpxWord1(p.ConsumeIntegralInRange<uint32_t>(0, 0x10), p.ConsumeIntegralInRange<uint32_t>(0, 8))
                  : p.ConsumeIntegral<uint32_t>();
  }
  std::vector<uint8_t> bytes = Many<uint8_t>(p, 64), text = Many<uint8_t>(p, 16);
  std::vector<uint16_t> p16 = Many<uint16_t>(p, 16);
  std::vector<int32_t> p32 = Many<int32_t>(p, 16);
  std::vector<RpxIdEntry> ids(p.ConsumeIntegralInRange<size_t>(0, 12));
  for (RpxIdEntry& e : ids) {
    // This draw happens even when the next line replaces the id, so an entry with a picked id
    // consumes both.
    e.id = static_cast<int16_t>(p.ConsumeIntegralInRange<uint16_t>(0, 0x10));
    if (p.ConsumeBool()) e.id = static_cast<int16_t>(p.PickValueInArray<uint16_t>({8, 4112, 0x5008, 0x500C, 0x5004}));
    e.root = p.ConsumeIntegralInRange<uint32_t>(0, 70);
  }
  std::vector<RpxKeyRow> rows(p.ConsumeIntegralInRange<size_t>(0, 3));
  for (RpxKeyRow& r : rows) {
    uint8_t raw[sizeof r];
    // Bytes of 0 to 3 make each 16-bit field one of 16 values, such as 2 or 0x0302, so rows can
    // match small settings and part indexes can exceed the tables.
    for (uint8_t& b : raw) b = p.ConsumeIntegralInRange<uint8_t>(0, 3);
    memcpy(&r, raw, sizeof r);
  }
  std::vector<uint8_t> parts[4];
  for (int k = 0; k < 4; ++k) parts[k].assign(kRpxPartBytes[k] * p.ConsumeIntegralInRange<size_t>(0, 2), 0x5A);
  std::vector<uint16_t> listValues = Many<uint16_t>(p, 4);
  // One count covers both arrays of the list, so the names must be as many as the values.
  std::vector<int32_t> listNames(listValues.size(), 15000);
  RpxValueList list{p.PickValueInArray<uint32_t>({4, 5, 7, 28}), static_cast<uint32_t>(listValues.size()),
                    listValues.data(), listNames.data()};
  std::vector<uint32_t> members = Many<uint32_t>(p, 4);
  for (uint32_t& m : members) m %= 80;
  RpxGroup group{p.ConsumeIntegralInRange<uint32_t>(4120, 4125), static_cast<uint32_t>(members.size()), members.data()};

  // The set only borrows the vectors' storage; none may be resized or destroyed before the engine
  // returns.
  RpxDataSet d{};
  d.nodes = nodes.data();
  d.nodeCount = static_cast<uint32_t>(nodes.size());
  d.bytePool = bytes.data();
  d.byteCount = static_cast<uint32_t>(bytes.size());
  d.pool16 = p16.data();
  d.count16 = static_cast<uint32_t>(p16.size());
  d.pool32 = p32.data();
  d.count32 = static_cast<uint32_t>(p32.size());
  d.textCasePool = text.data();
  d.textCaseCount = static_cast<uint32_t>(text.size());
  d.ids = ids.data();
  d.idCount = static_cast<uint32_t>(ids.size());
  d.keyRows = rows.data();
  d.keyRowCount = static_cast<uint32_t>(rows.size());
  for (int k = 0; k < 4; ++k) {
    d.parts[k] = parts[k].empty() ? nullptr : parts[k].data();
    d.partCounts[k] = static_cast<uint32_t>(parts[k].size() / kRpxPartBytes[k]);
  }
  d.lists = &list;
  d.listCount = 1;
  d.groups = &group;
  d.groupCount = 1;

  std::vector<uint32_t> settings = Many<uint32_t>(p, 110);
  // About half the settings are cut to 0 to 31, where they can equal the small case values and
  // key-row fields.
  for (uint32_t& s : settings)
    if (p.ConsumeBool()) s &= 0x1F;
  std::string t0 = p.ConsumeRandomLengthString(8), t1 = p.ConsumeRandomLengthString(8);
  // The middle text is null, so a textCount of 2 or 3 includes a missing entry.
  const char* texts[3] = {t0.c_str(), nullptr, t1.c_str()};
  RpxQueryContext c{};
  // The handle is a dummy that only has to be non-null: Data ignores it.
  c.printer = p.ConsumeBool() ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(4)) : nullptr;
  c.settingsCount = static_cast<uint32_t>(settings.size());
  c.settings = settings.empty() ? nullptr : settings.data();
  c.textCount = p.ConsumeIntegralInRange<uint32_t>(0, 3);
  c.texts = texts;
  const uint16_t id =
      p.ConsumeBool() ? p.ConsumeIntegralInRange<uint16_t>(0, 0x10) : p.ConsumeIntegralInRange<uint16_t>(4108, 4186);
  const uint32_t capacity = p.ConsumeIntegralInRange<uint32_t>(0, 300);
  RpxHost host{Data, Time, Country, &p};
  std::vector<uint8_t> out(capacity + 1);
  uint32_t needed = 0;
  RpxResult r = RpxAnswerDrv(d, host, id, c, capacity, capacity ? out.data() : nullptr, &needed);
  if (r < -4 || r > 3) __builtin_trap();
  // Only success is held to this; a too-small buffer may report a larger needed size.
  if (r == 0 && needed > capacity) __builtin_trap();  // never more than the buffer holds
  return 0;
}
