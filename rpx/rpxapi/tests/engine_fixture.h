// Hand-made data sets for the engine tests: leaves and compares are made as
// node values (their pool data appended), then placed in contiguous runs so
// that lists and case walks can name a first node and a count.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "rpxengine.h"

namespace rpxtest {

// Builds a data set from the leaves up. The makers append data to a pool and return a node by
// value; Place copies nodes into the table and gives the index that a parent then names. Root and
// Id tie ids to nodes, and View comes last.
struct Set {
  std::vector<RpxNode> nodes;
  // Shared by text, bytes and 8-bit leaves. 16-bit leaves use p16, while p32 holds both int32
  // leaves and the bounds of range cases.
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> p16;
  std::vector<int32_t> p32;
  // The texts of text cases have a pool of their own, so an offset into it means nothing in bytes.
  std::vector<uint8_t> textPool;
  std::vector<RpxIdEntry> ids;
  std::vector<RpxKeyRow> rows;
  // Raw records of the four parts, one after another; part p has kRpxPartBytes[p] bytes to a
  // record.
  std::vector<uint8_t> parts[4];
  std::vector<RpxValueList> lists;
  std::vector<RpxGroup> groups;
  // RpxValueList and RpxGroup keep bare pointers into these vectors. A deque leaves its elements
  // where they are on push_back, so earlier pointers stay good as more lists are added.
  std::deque<std::vector<uint16_t>> listValues;
  std::deque<std::vector<int32_t>> listNames;
  std::deque<std::vector<uint32_t>> members;

  static RpxNode N(uint32_t type, uint32_t operand, uint32_t word1) { return RpxNode{RpxWord0(type, operand), word1}; }

  // Returns the index of the run's first node. Nodes that one parent names by first index and
  // count must go in with a single call, or others could land between them.
  uint32_t Place(const std::vector<RpxNode>& run) {
    uint32_t first = static_cast<uint32_t>(nodes.size());
    nodes.insert(nodes.end(), run.begin(), run.end());
    return first;
  }
  // The table stores ids as int16_t, so code that compares one must cast it back to uint16_t.
  uint32_t Root(uint16_t id, const RpxNode& n) {
    uint32_t at = Place({n});
    ids.push_back(RpxIdEntry{static_cast<int16_t>(id), at});
    return at;
  }
  // Registers a node without placing one. Two ids can share a list this way, and a test can name
  // an index past the table.
  void Id(uint16_t id, uint32_t node) { ids.push_back(RpxIdEntry{static_cast<int16_t>(id), node}); }

  // The count includes the closing zero: "ab" takes 3 bytes.
  RpxNode Text(uint16_t tag, const std::string& s) {
    uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return N(kRpxTextLeaf, at, RpxWord1(tag, static_cast<uint32_t>(s.size() + 1)));
  }
  RpxNode Bytes(uint16_t tag, const std::vector<uint8_t>& b) {
    uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
    return N(kRpxBytesLeaf, at, RpxWord1(tag, static_cast<uint32_t>(b.size())));
  }
  // Offset and count are in elements, not bytes, so two values answer with 8 bytes.
  RpxNode Ints(uint16_t tag, const std::vector<int32_t>& v) {
    uint32_t at = static_cast<uint32_t>(p32.size());
    p32.insert(p32.end(), v.begin(), v.end());
    return N(kRpxInt32Leaf, at, RpxWord1(tag, static_cast<uint32_t>(v.size())));
  }
  // Only the low bits are stored: -2 becomes 0xFE in the 8-bit case. The node type decides whether
  // a read extends it with its sign or with zeros.
  RpxNode Small(uint32_t type, uint16_t tag, const std::vector<int32_t>& v) {  // int8/uint8/int16/uint16 leaves
    uint32_t at;
    if (type == kRpxInt8Leaf || type == kRpxUint8Leaf) {
      at = static_cast<uint32_t>(bytes.size());
      for (int32_t x : v) bytes.push_back(static_cast<uint8_t>(x));
    } else {
      at = static_cast<uint32_t>(p16.size());
      for (int32_t x : v) p16.push_back(static_cast<uint16_t>(x));
    }
    return N(type, at, RpxWord1(tag, static_cast<uint32_t>(v.size())));
  }
  // There is no pool data, so the operand is 0 and the entry number sits where other leaves keep
  // their count.
  RpxNode Computed(uint16_t tag, uint32_t entry) { return N(kRpxComputedLeaf, 0, RpxWord1(tag, entry)); }
  static RpxNode List(uint32_t first, uint32_t count) { return N(kRpxList, first, RpxWord1(0, count)); }
  static RpxNode Switch(uint16_t setting, uint32_t first, uint32_t count) {
    return N(kRpxSettingSwitch, first, RpxWord1(setting, count));
  }
  // The value takes the tag's place, which leaves room for a count, so this case can name several
  // children.
  static RpxNode Case10(uint16_t value, uint32_t first, uint32_t count) {
    return N(kRpxSwitchCase, first, RpxWord1(value, count));
  }
  static RpxNode Compare(uint16_t setting, uint32_t first, uint32_t count) {
    return N(kRpxSettingCompare, first, RpxWord1(setting, count));
  }
  // The 32-bit value fills the whole second word, so there is no count and the case has a single
  // target node.
  static RpxNode Eq(uint32_t value, uint32_t target) { return N(kRpxEqualityCase, target, value); }
  static RpxNode Default(uint32_t target) { return N(kRpxDefault, target, RpxWord1(0, 1)); }
  // The second word is the index of the pair in p32, low bound first; the operand is the target.
  RpxNode Range(int32_t lo, int32_t hi, uint32_t target) {
    uint32_t at = static_cast<uint32_t>(p32.size());
    p32.push_back(lo);
    p32.push_back(hi);
    return N(kRpxRangeCase, target, at);
  }
  // Places a holder node for the text at once, so it must run before the case run it belongs to is
  // placed. The length is in the holder, and the text gets no closing zero.
  RpxNode TextCase(const std::string& s, uint32_t target) {
    uint32_t at = static_cast<uint32_t>(textPool.size());
    textPool.insert(textPool.end(), s.begin(), s.end());
    uint32_t holder = Place({N(kRpxBytesLeaf, at, RpxWord1(0, static_cast<uint32_t>(s.size())))});
    return N(kRpxTextCase, target, holder);
  }

  // The count is taken from values alone, so names must be at least as long. Both are moved into
  // the deques before their addresses are taken.
  void ValueList(uint32_t setting, std::vector<uint16_t> values, std::vector<int32_t> names) {
    listValues.push_back(std::move(values));
    listNames.push_back(std::move(names));
    lists.push_back(RpxValueList{setting, static_cast<uint32_t>(listValues.back().size()), listValues.back().data(),
                                 listNames.back().data()});
  }
  void Group(uint32_t id, std::vector<uint32_t> m) {
    members.push_back(std::move(m));
    groups.push_back(RpxGroup{id, static_cast<uint32_t>(members.back().size()), members.back().data()});
  }

  // The result only points into this Set. Take it after the last change and take it again after
  // another one, because a grown vector may move its data and the counts are fixed here.
  RpxDataSet View() const {
    RpxDataSet d{};
    d.nodes = nodes.data();
    d.nodeCount = static_cast<uint32_t>(nodes.size());
    d.bytePool = bytes.data();
    d.byteCount = static_cast<uint32_t>(bytes.size());
    d.pool16 = p16.data();
    d.count16 = static_cast<uint32_t>(p16.size());
    d.pool32 = p32.data();
    d.count32 = static_cast<uint32_t>(p32.size());
    d.textCasePool = textPool.data();
    d.textCaseCount = static_cast<uint32_t>(textPool.size());
    d.ids = ids.data();
    d.idCount = static_cast<uint32_t>(ids.size());
    d.keyRows = rows.data();
    d.keyRowCount = static_cast<uint32_t>(rows.size());
    for (int p = 0; p < 4; ++p) {
      // An empty part is passed as null with count 0; the print-mode test relies on this for a
      // data set without part tables.
      d.parts[p] = parts[p].empty() ? nullptr : parts[p].data();
      d.partCounts[p] = static_cast<uint32_t>(parts[p].size() / kRpxPartBytes[p]);
    }
    d.lists = lists.data();
    d.listCount = static_cast<uint32_t>(lists.size());
    d.groups = groups.data();
    d.groupCount = static_cast<uint32_t>(groups.size());
    return d;
  }
};

// A host with printer data values by name, a set time and a country code.
struct FakeHost {
  std::map<std::u16string, std::vector<uint8_t>> values;
  // SYSTEMTIME has the weekday third, so the 2 is the weekday and the 15 the day. The clock answer
  // expects 20261215130509 from this.
  SYSTEMTIME time{2026, 12, 2, 15, 13, 5, 9, 0};
  int32_t country = 86;
  bool countryOk = true;
  int reads = 0;

  static uint32_t Read(void* self, HANDLE, const WCHAR* name, uint8_t* buffer, uint32_t capacity, uint32_t* size) {
    FakeHost* h = static_cast<FakeHost*>(self);
    ++h->reads;
    auto it = h->values.find(reinterpret_cast<const char16_t*>(name));
    // A name that was never set leaves size and buffer untouched.
    if (it == h->values.end()) return ERROR_FILE_NOT_FOUND;
    *size = static_cast<uint32_t>(it->second.size());
    // The size is already stored at this point, so a caller with a short buffer learns how much is
    // needed while its buffer stays as it was.
    if (capacity < it->second.size()) return ERROR_MORE_DATA;
    memcpy(buffer, it->second.data(), it->second.size());
    return 0;
  }
  static bool Time(void* self, SYSTEMTIME* t) {
    *t = static_cast<FakeHost*>(self)->time;
    return true;
  }
  static bool Country(void* self, int32_t* c) {
    FakeHost* h = static_cast<FakeHost*>(self);
    *c = h->country;
    // The country is written even when the call reports failure, so a caller must go by the
    // result.
    return h->countryOk;
  }
  // The host carries this object's address, so the FakeHost must outlive it and later changes to
  // values or time take effect.
  RpxHost Host() { return RpxHost{Read, Time, Country, this}; }
  void Set(const std::u16string& name, std::vector<uint8_t> v) { values[name] = std::move(v); }
  void SetU32(const std::u16string& name, uint32_t v) {
    values[name] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
  }
};

// A context over a settings vector and texts.
struct Ctx {
  std::vector<uint32_t> settings;
  std::vector<const char*> texts;
  RpxQueryContext c{};
  explicit Ctx(std::vector<uint32_t> s = {}, std::vector<const char*> t = {}, HANDLE printer = nullptr)
      : settings(std::move(s)), texts(std::move(t)) {
    c.printer = printer;
    c.settingsCount = static_cast<uint32_t>(settings.size());
    // An empty vector becomes a null pointer with count 0, which is how the tests express a
    // context without settings.
    c.settings = settings.empty() ? nullptr : settings.data();
    c.textCount = static_cast<uint32_t>(texts.size());
    c.texts = texts.empty() ? nullptr : texts.data();
  }
  // A copy's context would still point into the vectors of the object it came from.
  Ctx(const Ctx&) = delete;
};

// Settings vector of n zeros with some set.
inline std::vector<uint32_t> Settings(size_t n, std::initializer_list<std::pair<size_t, uint32_t>> set = {}) {
  std::vector<uint32_t> s(n, 0);
  // Each index must be below n: with n = 81 the last setting is number 80.
  for (auto [i, v] : set) s[i] = v;
  return s;
}

// Any value but null will do, since the fake host ignores the handle.
inline HANDLE kPrinter = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x44));

}  // namespace rpxtest
