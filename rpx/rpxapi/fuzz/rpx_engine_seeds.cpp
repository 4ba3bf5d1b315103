// Writes the engine fuzzer's seeds into a folder: small data sets of the
// kinds a model holds (a setting compare with its cases, a print-mode key row
// with its parts, a list answer, a group), and the levels of lists that name
// the next level's pair twice, which take 2^levels steps without the walk's
// budget. Each is laid out as FuzzedDataProvider reads it back in
// rpx_engine_fuzz.cpp: integers from the end of the input, most significant
// byte first, in as many bytes as their range needs; strings from the front,
// each ended by a backslash and another character.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rpxengine.h"

namespace {

class Input {
 public:
  // An integer of `size` bytes read in [min, max].
  Input& Int(uint64_t value, uint64_t min, uint64_t max, size_t size) {
    const uint64_t range = max - min, x = value - min;
    size_t n = 0;
    while (n < size && (range >> (8 * n)) > 0) ++n;
    for (size_t i = n; i-- > 0;) tail_.push_back(uint8_t(x >> (8 * i)));
    return *this;
  }
  Input& Byte(uint8_t v) { return Int(v, 0, 0xFF, 1); }
  Input& Bool(bool v) { return Byte(v ? 1 : 0); }
  Input& U32(uint32_t v) { return Int(v, 0, 0xFFFFFFFFu, 4); }
  Input& Text(const std::string& s) {
    front_.insert(front_.end(), s.begin(), s.end());
    front_.push_back('\\');
    front_.push_back('.');
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = front_;
    out.insert(out.end(), tail_.rbegin(), tail_.rend());
    return out;
  }

 private:
  std::vector<uint8_t> front_, tail_;
};

// A data set in the fuzzer's terms; what it leaves empty it reads as empty.
struct Seed {
  std::vector<RpxNode> nodes;
  std::vector<uint8_t> bytes;
  std::vector<int32_t> p32;
  std::vector<RpxIdEntry> ids;  // ids 0 to 16, or one of the fuzzer's five
  std::vector<RpxKeyRow> rows;
  size_t parts = 0;  // entries of each part table
  std::vector<uint16_t> listValues;
  size_t listSetting = 0;  // index into {4, 5, 7, 28}
  std::vector<uint32_t> members;
  uint32_t groupId = 4120;
  std::vector<uint32_t> settings;
  uint16_t id = 0;
  uint32_t capacity = 0;

  std::vector<uint8_t> Write() const {
    Input in;
    in.Int(nodes.size(), 0, 64, 8);
    for (const RpxNode& n : nodes) {
      in.Int(n.word0 >> 24, 0, 23, 4).Int(n.word0 & 0xFFFFFF, 0, 80, 4);
      const uint32_t tag = n.word1 >> 16, count = n.word1 & 0xFFFF;
      const bool small = tag <= 0x10 && count <= 8;
      in.Bool(small);
      if (small)
        in.Int(tag, 0, 0x10, 4).Int(count, 0, 8, 4);
      else
        in.U32(n.word1);
    }
    in.Int(bytes.size(), 0, 64, 8);
    for (uint8_t b : bytes) in.Byte(b);
    in.Int(0, 0, 16, 8).Int(0, 0, 16, 8);  // the text-case and 16-bit pools
    in.Int(p32.size(), 0, 16, 8);
    for (int32_t v : p32) in.U32(uint32_t(v) ^ 0x80000000u);  // read as min + x
    in.Int(ids.size(), 0, 12, 8);
    static const uint16_t kPicked[5] = {8, 4112, 0x5008, 0x500C, 0x5004};
    for (const RpxIdEntry& e : ids) {
      size_t pick = 5;
      for (size_t k = 0; k < 5; ++k)
        if (uint16_t(e.id) == kPicked[k]) pick = k;
      in.Int(pick < 5 ? 0 : uint16_t(e.id), 0, 0x10, 2).Bool(pick < 5);
      if (pick < 5) in.Int(pick, 0, 4, 8);
      in.Int(e.root, 0, 70, 4);
    }
    in.Int(rows.size(), 0, 3, 8);
    for (const RpxKeyRow& r : rows) {
      uint8_t raw[sizeof r];
      memcpy(raw, &r, sizeof r);
      for (uint8_t b : raw) in.Int(b, 0, 3, 1);
    }
    for (int k = 0; k < 4; ++k) in.Int(parts, 0, 2, 8);
    in.Int(listValues.size(), 0, 4, 8);
    for (uint16_t v : listValues) in.Int(v, 0, 0xFFFF, 2);
    in.Int(listSetting, 0, 3, 8);
    in.Int(members.size(), 0, 4, 8);
    for (uint32_t m : members) in.U32(m);
    in.Int(groupId, 4120, 4125, 4);
    in.Int(settings.size(), 0, 110, 8);
    for (uint32_t s : settings) in.U32(s);
    for (size_t i = 0; i < settings.size(); ++i) in.Bool(false);  // kept whole
    in.Text("t").Text("u");
    in.Bool(false).Int(3, 0, 3, 4);  // no printer, all three texts
    const bool small = id <= 0x10;
    in.Bool(small).Int(id, small ? 0 : 4108, small ? 0x10 : 4186, 2);
    in.Int(capacity, 0, 300, 4);
    return in.Bytes();
  }
};

RpxNode N(uint32_t type, uint32_t operand, uint32_t word1) { return RpxNode{RpxWord0(type, operand), word1}; }

bool Put(const std::string& folder, const std::string& name, const Seed& seed) {
  const std::vector<uint8_t> bytes = seed.Write();
  FILE* f = fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: rpx_engine_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];

  // Id 1 compares setting 3 (3): not 1, inside the range 2 to 5.
  Seed compare;
  compare.nodes = {
      N(kRpxSettingCompare, 1, RpxWord1(3, 3)), N(kRpxEqualityCase, 4, 1),          N(kRpxRangeCase, 5, 0),
      N(kRpxDefault, 6, RpxWord1(0, 1)),        N(kRpxTextLeaf, 0, RpxWord1(1, 4)), N(kRpxTextLeaf, 4, RpxWord1(1, 6)),
      N(kRpxTextLeaf, 10, RpxWord1(1, 4))};
  compare.bytes = {'o', 'n', 'e', 0, 'r', 'a', 'n', 'g', 'e', 0, 'd', 'e', 'f', 0};
  compare.p32 = {2, 5};
  compare.ids = {{1, 0}};
  compare.settings = {0, 0, 0, 3};
  compare.id = 1;
  compare.capacity = 64;

  // The print mode of settings 4, 9, 5, 8, 6, 81 = 1, 0, 1, 1, 1, 0.
  Seed mode;
  mode.rows = {RpxKeyRow{1, 0, 1, 1, 1, 0, 0, 0, 0, 0}};
  mode.parts = 1;
  mode.settings.assign(82, 0);
  mode.settings[4] = mode.settings[5] = mode.settings[8] = mode.settings[6] = 1;
  mode.id = 4126;
  mode.capacity = 192;

  // The whole value list of setting 4, with name ids; no extras, no marks.
  Seed list;
  list.listValues = {1, 2};
  list.settings.assign(8, 1);
  list.id = 4109;
  list.capacity = 40;

  // Group 4120: two bytes leaves answering the member id.
  Seed group;
  group.nodes = {N(kRpxBytesLeaf, 0, RpxWord1(0x5008, 2)), N(kRpxBytesLeaf, 2, RpxWord1(0x5008, 2))};
  group.bytes = {0x1B, 0x28, 0x70, 0x00};
  group.members = {0, 1};
  group.id = 4120;
  group.capacity = 16;

  // 31 levels of two lists over two leaves of another id: 2^32 steps.
  Seed doubling;
  doubling.nodes = {N(kRpxTextLeaf, 0, RpxWord1(7, 2)), N(kRpxTextLeaf, 0, RpxWord1(7, 2))};
  for (uint32_t level = 0; level < 31; ++level)
    for (int k = 0; k < 2; ++k) doubling.nodes.push_back(N(kRpxList, 2 * level, RpxWord1(0, 2)));
  doubling.bytes = {'a', 0};
  doubling.ids = {{1, 62}};
  doubling.id = 1;
  doubling.capacity = 8;

  const bool ok = Put(dir, "setting_compare", compare) && Put(dir, "print_mode", mode) &&
                  Put(dir, "value_list", list) && Put(dir, "group", group) && Put(dir, "doubling_levels", doubling);
  return ok ? 0 : 1;
}
