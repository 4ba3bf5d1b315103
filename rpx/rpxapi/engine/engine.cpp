// The tree engine. An id's root node is found in the id table and walked
// recursively: lists and switches try children in order, compares compute a
// value and take the first matching case, leaves answer only the id in their
// tag. Every node index, pool read and part index is checked against the data
// set, and the walk is bounded to kRpxMaxDepth levels and to kRpxStepsPerNode
// steps per node of the data set, so damaged data (a child past the end, a
// list holding itself, root id 8 reached again through a printer-data compare
// in its own tree, two lists per level that both name the next level's pair,
// which take 2^levels steps) answers -1 instead of reading outside the data, exhausting
// the stack or running for hours.
#include <cstring>
#include <vector>

#include "rpxengine.h"

namespace {

constexpr uint16_t kRootValueNames = 8;
// Group members are walked from their own roots, not through the id table, so their leaves must
// carry this tag to answer.
constexpr uint16_t kGroupMemberId = 0x5008;

// One RpxNode unpacked: 8 bits of type and 24 of operand from word0, 16 of tag and 16 of count
// from word1. A word1 of 0x50080002 gives tag 0x5008 and count 2. The whole word1 is kept too,
// because some types use all 32 bits as a compare value, a mask or an index.
struct Node {
  uint32_t type, operand, tag, count, word1;
};

// Built anew for each call and only borrows the data set and host. An answer goes from RootOf
// through Walk to a leaf index, then LeafBytes turns the leaf into bytes and Copy hands them out.
// The step budget is shared state, so one Engine can serve only one walk at a time.
struct Engine {
  const RpxDataSet& d;
  const RpxHost& host;
  mutable uint64_t steps = 0;  // what the current walk may still do

  // A walk of the tree from `root`: each node evaluated and each case or
  // child looked at is a step.
  void StartWalk() const { steps = kRpxStepsPerNode * (uint64_t{d.nodeCount} + 1); }
  // Every Walk refills the budget, so the many small lookups of List do not use up each other's
  // steps. Nested evaluation must call Eval instead, or a loop would refill its own budget.
  int32_t Walk(uint16_t id, const RpxQueryContext& c, uint32_t root, uint32_t* leaf) const {
    StartWalk();
    return Eval(id, c, root, 0, leaf);
  }
  bool Step() const {
    if (steps == 0) return false;
    --steps;
    return true;
  }

  // Callers add a 16-bit position to a 24-bit operand, so the index cannot wrap and this bound
  // check is enough.
  bool GetNode(uint32_t index, Node* n) const {
    if (!d.nodes || index >= d.nodeCount) return false;
    const RpxNode& r = d.nodes[index];
    *n = Node{r.word0 >> 24, r.word0 & 0xFFFFFF, r.word1 >> 16, r.word1 & 0xFFFF, r.word1};
    return true;
  }

  static bool Setting(const RpxQueryContext& c, uint32_t index, uint32_t* value) {
    if (!c.settings || index >= c.settingsCount) return false;
    *value = c.settings[index];
    return true;
  }

  // Compares only the low 16 bits of the table's id; the first matching entry wins.
  int32_t RootOf(uint16_t id, uint32_t* root) const {
    for (uint32_t i = 0; d.ids && i < d.idCount; ++i)
      if (static_cast<uint16_t>(d.ids[i].id) == id) {
        *root = d.ids[i].root;
        return kRpxOk;
      }
    return kRpxUnknownId;
  }

  // Evaluates node `index` for `id`; on 0, *leaf is the answering leaf.
  int32_t Eval(uint16_t id, const RpxQueryContext& c, uint32_t index, int depth, uint32_t* leaf) const {
    // Both limits are tested before the node is read. Depth stops long chains, while the budget
    // stops wide trees that repeat the same nodes.
    if (depth > kRpxMaxDepth || !Step()) return kRpxDamaged;
    Node n;
    if (!GetNode(index, &n)) return kRpxDamaged;
    switch (n.type) {
      case kRpxBytesLeaf:
      case kRpxInt32Leaf:
      case kRpxInt8Leaf:
      case kRpxInt16Leaf:
      case kRpxUint8Leaf:
      case kRpxUint16Leaf:
      case kRpxTextLeaf:
      case kRpxComputedLeaf:
        // A leaf for another id is not an error: kRpxNoAnswer lets Children go on to the next
        // sibling, so one tree can hold the leaves of many ids.
        if (n.tag != id) return kRpxNoAnswer;
        *leaf = index;
        return kRpxOk;
      // Case nodes reached here act as plain lists. Whether a switch case matches was already
      // decided by Children in the setting switch above it.
      case kRpxList:
      case kRpxSwitchCase:
      case kRpxEqualityCase:
      case kRpxDefault:
        return Children(id, c, n.operand, n.count, depth, leaf, false, 0);
      // In setting nodes the tag is the index of the setting to read, not an id.
      case kRpxSettingSwitch: {
        uint32_t value;
        if (!Setting(c, n.tag, &value)) return kRpxNoSettings;
        return Children(id, c, n.operand, n.count, depth, leaf, true, value);
      }
      case kRpxSettingCompare: {
        uint32_t value;
        if (!Setting(c, n.tag, &value)) return kRpxNoSettings;
        return Cases(id, c, n.operand, n.count, value, depth, leaf);
      }
      // The operand leads to a mask node, whose own operand is the first case, while the case
      // count stays in the compare node. Setting 0x1234 under mask 0xFF is compared as 0x34.
      case kRpxMaskedCompare: {
        Node mask;
        if (!GetNode(n.operand, &mask) || mask.type != kRpxMask) return kRpxDamaged;
        uint32_t value;
        if (!Setting(c, n.tag, &value)) return kRpxNoSettings;
        return Cases(id, c, mask.operand, n.count, value & mask.word1, depth, leaf);
      }
      case kRpxLocaleCompare: {
        int32_t country;
        if (n.tag != 0x500F || !host.countryCode || !host.countryCode(host.self, &country)) return kRpxDamaged;
        return Cases(id, c, n.operand, n.count, static_cast<uint32_t>(country), depth, leaf);
      }
      case kRpxPrinterDataCompare:
        return PrinterDataCompare(id, c, n, depth, leaf);
      case kRpxTextSwitch:
        return TextSwitch(id, c, n, depth, leaf);
      default:  // 0, text cases, masks and range cases alone, and unknown types
        return kRpxDamaged;
    }
  }

  // Tries children in order until one gives something other than kRpxNoAnswer, so an error also
  // ends the search. With switchCases, only switch cases of another value are skipped; other child
  // types are tried regardless. For value 2 and children case 1, case 2, default, case 2 is
  // evaluated first and the default follows if case 2 has no leaf for the id.
  int32_t Children(uint16_t id, const RpxQueryContext& c, uint32_t first, uint32_t count, int depth, uint32_t* leaf,
                   bool switchCases, uint32_t value) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (switchCases) {
        if (!Step()) return kRpxDamaged;
        Node child;
        if (!GetNode(first + i, &child)) return kRpxDamaged;
        // The tag has 16 bits and the setting 32, so a setting above 65535 matches no switch case.
        if (child.type == kRpxSwitchCase && child.tag != value) continue;
      }
      int32_t r = Eval(id, c, first + i, depth + 1, leaf);
      if (r != kRpxNoAnswer) return r;
    }
    return kRpxNoAnswer;
  }

  // Unlike Children, the first case taken is final: if its subtree has no answer, later cases and
  // the default are not tried. A default placed early therefore hides the cases after it.
  int32_t Cases(uint16_t id, const RpxQueryContext& c, uint32_t first, uint32_t count, uint32_t value, int depth,
                uint32_t* leaf) const {
    for (uint32_t i = 0; i < count; ++i) {
      Node k;
      if (!Step() || !GetNode(first + i, &k)) return kRpxDamaged;
      bool taken;
      if (k.type == kRpxEqualityCase) {
        taken = k.word1 == value;
      } else if (k.type == kRpxRangeCase) {
        // A range case holds the pool index of a lower and an upper bound, both included: the pair
        // 1, 5 takes 1 and 5. The index is widened to 64 bits because it can be any 32-bit value
        // and at + 2 could wrap.
        const uint64_t at = k.word1;
        if (!d.pool32 || at + 2 > d.count32) return kRpxDamaged;
        const int32_t v = static_cast<int32_t>(value);
        taken = d.pool32[at] <= v && v <= d.pool32[at + 1];
      } else if (k.type == kRpxDefault) {
        taken = true;
      } else {
        return kRpxDamaged;
      }
      if (taken) return Eval(id, c, k.operand, depth + 1, leaf);
    }
    return kRpxNoAnswer;
  }

  // Asks the tree of id 8 for the value's name, reads that value from the printer, then picks a
  // case by it. The name lookup runs on the same step budget and one level deeper, which is what
  // ends a tree that leads back into itself. The printer is checked after the name, so a broken
  // name tree is reported even without a printer.
  int32_t PrinterDataCompare(uint16_t id, const RpxQueryContext& c, const Node& n, int depth, uint32_t* leaf) const {
    uint32_t root;
    if (RootOf(kRootValueNames, &root) != kRpxOk) return kRpxUnknownId;
    std::u16string name;
    int32_t r = ValueName(c, n.tag, root, depth + 1, &name);
    if (r != kRpxOk) return r;
    if (!c.printer) return kRpxNoContext;
    uint8_t value[4] = {};
    uint32_t size = 0;
    // A value of another size than 4 bytes counts as not read, like a failed
    // read: its bytes would be partly unwritten.
    bool read = host.printerData &&
                host.printerData(host.self, c.printer, reinterpret_cast<const WCHAR*>(name.c_str()), value,
                                 sizeof value, &size) == 0 &&
                size == sizeof value;
    if (!read) {
      Node last;
      // Without a value only a default in last place can be used; a default elsewhere is not
      // looked for. The count is tested first because count - 1 would wrap at 0.
      if (n.count && GetNode(n.operand + n.count - 1, &last) && last.type == kRpxDefault)
        return Eval(id, c, last.operand, depth + 1, leaf);
      return kRpxNoAnswer;
    }
    // The value is little-endian: bytes 01 02 00 00 give 0x0201, or 513.
    uint32_t v = static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
                 static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
    return Cases(id, c, n.operand, n.count, v, depth, leaf);
  }

  int32_t TextSwitch(uint16_t id, const RpxQueryContext& c, const Node& n, int depth, uint32_t* leaf) const {
    if (!c.texts || n.tag >= c.textCount) return kRpxNoTexts;
    // strlen needs a real string, so a null entry is replaced before its length is taken.
    const char* text = c.texts[n.tag] ? c.texts[n.tag] : "";
    const size_t length = strlen(text);
    for (uint32_t i = 0; i < n.count; ++i) {
      Node k;
      if (!Step() || !GetNode(n.operand + i, &k)) return kRpxDamaged;
      bool taken;
      if (k.type == kRpxTextCase) {
        Node t;
        // A text case points through word1 to a bytes leaf that describes its string, but the
        // characters come from textCasePool and not from bytePool. Bounds must be checked against
        // textCaseCount.
        if (!GetNode(k.word1, &t) || t.type != kRpxBytesLeaf) return kRpxDamaged;
        if (!d.textCasePool || static_cast<uint64_t>(t.operand) + t.count > d.textCaseCount) return kRpxDamaged;
        // Equal length is required before memcmp, which keeps the compare inside both strings and
        // rules out prefixes: a case "A4" does not take the text "A4R".
        taken = t.count == length && memcmp(d.textCasePool + t.operand, text, length) == 0;
      } else if (k.type == kRpxDefault) {
        taken = true;
      } else {
        return kRpxDamaged;
      }
      if (taken) return Eval(id, c, k.operand, depth + 1, leaf);
    }
    return kRpxNoAnswer;
  }

  // The printer data value name root id 8 gives for a selector: its tree
  // evaluated under a one-value context, which must end in a text leaf.
  int32_t ValueName(const RpxQueryContext& c, uint32_t selector, uint32_t root, int depth, std::u16string* name) const {
    // The copy keeps the printer and texts but shows the selector as setting 0, the only setting
    // the name tree can read. It points at this call's parameter, so it must not outlive the call.
    RpxQueryContext one = c;
    one.settingsCount = 1;
    one.settings = &selector;
    uint32_t leaf;
    int32_t r = Eval(kRootValueNames, one, root, depth, &leaf);
    Node t;
    // Any failure in the name tree becomes kRpxDamaged, including kRpxNoAnswer. Otherwise Children
    // in the outer walk would take a missing name for an ordinary miss and go on.
    if (r != kRpxOk || !GetNode(leaf, &t) || t.type != kRpxTextLeaf) return kRpxDamaged;
    if (!d.bytePool || static_cast<uint64_t>(t.operand) + t.count > d.byteCount) return kRpxDamaged;
    name->clear();
    // The name ends at the first zero byte or at the leaf's count, whichever comes first, and each
    // byte becomes one 16-bit character.
    for (uint32_t i = 0; i < t.count && d.bytePool[t.operand + i]; ++i) name->push_back(d.bytePool[t.operand + i]);
    return kRpxOk;
  }

  // Size of a leaf's answer, its pool range checked; negative when damaged.
  int64_t LeafSize(const Node& t) const {
    // Offset and count are in elements of the pool, not in bytes. The 64-bit sum keeps a large
    // offset from wrapping past the check.
    auto inside = [](uint64_t offset, uint64_t count, uint32_t poolSize, const void* pool) {
      return pool && offset + count <= poolSize;
    };
    const int64_t damaged = kRpxDamaged;
    switch (t.type) {
      case kRpxBytesLeaf:
        return inside(t.operand, t.count, d.byteCount, d.bytePool) ? int64_t{t.count} : damaged;
      case kRpxInt32Leaf:
        return inside(t.operand, t.count, d.count32, d.pool32) ? 4ll * t.count : damaged;
      // Narrow integers are answered as 32-bit values: three 8-bit elements take 3 bytes in the
      // pool but 12 in the answer.
      case kRpxInt8Leaf:
      case kRpxUint8Leaf:
        return inside(t.operand, t.count, d.byteCount, d.bytePool) ? 4ll * t.count : damaged;
      case kRpxInt16Leaf:
      case kRpxUint16Leaf:
        return inside(t.operand, t.count, d.count16, d.pool16) ? 4ll * t.count : damaged;
      case kRpxTextLeaf:
        return inside(t.operand, t.count, d.byteCount, d.bytePool) ? 2ll * t.count : damaged;
      default:
        return damaged;
    }
  }

  // Checks no bounds itself: LeafSize must have accepted the leaf, and out must have room for the
  // size it returned. The memcpy calls matter because out can start at any byte offset in a longer
  // answer.
  void LeafCopy(const Node& t, uint8_t* out) const {
    for (uint32_t i = 0; i < t.count; ++i) {
      uint32_t v = 0;
      switch (t.type) {
        case kRpxBytesLeaf:
          out[i] = d.bytePool[t.operand + i];
          // Bytes and text write their own width, so continue skips the common 4-byte store below
          // the switch.
          continue;
        case kRpxTextLeaf: {
          uint16_t w = d.bytePool[t.operand + i];
          memcpy(out + 2 * i, &w, 2);
          continue;
        }
        case kRpxInt32Leaf:
          v = static_cast<uint32_t>(d.pool32[t.operand + i]);
          break;
        case kRpxInt8Leaf:
          // The cast through int8_t extends the sign: byte 0xFF becomes 0xFFFFFFFF here but 255 in
          // the unsigned case.
          v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(d.bytePool[t.operand + i])));
          break;
        case kRpxUint8Leaf:
          v = d.bytePool[t.operand + i];
          break;
        case kRpxInt16Leaf:
          v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d.pool16[t.operand + i])));
          break;
        case kRpxUint16Leaf:
          v = d.pool16[t.operand + i];
          break;
      }
      memcpy(out + 4 * i, &v, 4);
    }
  }

  // The answer of a leaf into a growing byte string (list values, extras,
  // group members): its bytes, or a negative result.
  int32_t LeafBytes(uint32_t leaf, const RpxQueryContext& c, std::vector<uint8_t>* out) const {
    Node t;
    if (!GetNode(leaf, &t)) return kRpxDamaged;
    // In a computed leaf the count is the entry number for RpxCompute. The buffer must hold the
    // longest computed answer, now 65 bytes; a failed one appends nothing.
    if (t.type == kRpxComputedLeaf) {
      uint8_t buf[72];
      int32_t n = RpxCompute(d, host, t.count, c, buf);
      if (n < 0) return n;
      out->insert(out->end(), buf, buf + n);
      return kRpxOk;
    }
    int64_t size = LeafSize(t);
    if (size < 0) return static_cast<int32_t>(size);
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(size));
    // The pointer is taken after resize, which may move the storage. Earlier content stays in
    // front, so group members line up one after another.
    LeafCopy(t, out->data() + at);
    return kRpxOk;
  }

  // The needed size is stored before the buffer is judged, so a caller can ask with a null buffer
  // and come back with enough room. A null buffer gives kRpxBufferSmall even for an empty answer.
  int32_t Copy(const std::vector<uint8_t>& bytes, uint32_t size, void* buffer, uint32_t* needed) const {
    if (needed) *needed = static_cast<uint32_t>(bytes.size());
    if (!buffer || size < bytes.size()) return kRpxBufferSmall;
    if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
    return kRpxOk;
  }

  // The id-table answer as bytes.
  int32_t TreeBytes(uint16_t id, const RpxQueryContext& c, std::vector<uint8_t>* out) const {
    uint32_t root, leaf;
    int32_t r = RootOf(id, &root);
    if (r != kRpxOk) return r;
    r = Walk(id, c, root, &leaf);
    if (r != kRpxOk) return r;
    return LeafBytes(leaf, c, out);
  }

  // The whole answer is built before anything is handed out, so a failed walk leaves both buffer
  // and needed untouched.
  int32_t Tree(uint16_t id, const RpxQueryContext& c, uint32_t size, void* buffer, uint32_t* needed) const {
    std::vector<uint8_t> bytes;
    int32_t r = TreeBytes(id, c, &bytes);
    if (r != kRpxOk) return r;
    return Copy(bytes, size, buffer, needed);
  }

  // ---- the special drv ids ----

  int32_t PrintMode(const RpxQueryContext& c, uint32_t size, void* buffer, uint32_t* needed) const {
    for (int p = 0; p < 4; ++p)
      if (!d.parts[p]) return kRpxDamaged;
    if (!c.settings || c.settingsCount < 82) return kRpxNoSettings;
    // The size is reported before a row is searched, so a size query can succeed for settings that
    // later match no row.
    if (needed) *needed = 192;
    if (!buffer || size < 192) return kRpxBufferSmall;
    const uint32_t* s = c.settings;
    for (uint32_t i = 0; d.keyRows && i < d.keyRowCount; ++i) {
      const RpxKeyRow& k = d.keyRows[i];
      const int16_t keys[6] = {k.setting4, k.setting9, k.setting5, k.setting8, k.setting6, k.setting81};
      const uint32_t which[6] = {4, 9, 5, 8, 6, 81};
      bool match = true;
      // Keys are signed 16-bit and are sign-extended before the compare, so a key of -1 matches
      // the setting 0xFFFFFFFF and not 0xFFFF. The first row with all six equal is used.
      for (int j = 0; j < 6 && match; ++j) match = static_cast<uint32_t>(static_cast<int32_t>(keys[j])) == s[which[j]];
      if (!match) continue;
      const uint16_t index[4] = {k.partA, k.partB, k.partC, k.partD};
      // All four indexes are checked before the first write, so a damaged row leaves the buffer as
      // it was.
      for (int p = 0; p < 4; ++p)
        if (index[p] >= d.partCounts[p]) return kRpxDamaged;
      uint8_t* out = static_cast<uint8_t*>(buffer);
      memset(out, 0, 192);
      size_t at = 0;
      for (int p = 0; p < 4; ++p) {
        // Each part table is an array of fixed-size records, and the chosen records are laid end
        // to end. The four record sizes together must not exceed the 192 bytes checked above.
        memcpy(out + at, d.parts[p] + static_cast<size_t>(index[p]) * kRpxPartBytes[p], kRpxPartBytes[p]);
        at += kRpxPartBytes[p];
      }
      return kRpxOk;
    }
    return kRpxNoAnswer;
  }

  const RpxValueList* ListOf(uint32_t setting) const {
    for (uint32_t i = 0; d.lists && i < d.listCount; ++i)
      if (d.lists[i].setting == setting) return &d.lists[i];
    return nullptr;
  }

  // Values of a list id's leaf (u32 each).
  int32_t LeafValues(uint16_t id, const RpxQueryContext& c, std::vector<uint32_t>* values) const {
    uint32_t root, leaf;
    int32_t r = RootOf(id, &root);
    if (r != kRpxOk) return r;
    r = Walk(id, c, root, &leaf);
    if (r != kRpxOk) return r;
    Node t;
    // Relies on the integer leaf types being numbered without a gap from kRpxInt32Leaf to
    // kRpxUint16Leaf. These write 4 bytes per element, so the division by 4 below leaves no rest.
    if (!GetNode(leaf, &t) || t.type < kRpxInt32Leaf || t.type > kRpxUint16Leaf) return kRpxDamaged;
    std::vector<uint8_t> bytes;
    r = LeafBytes(leaf, c, &bytes);
    if (r != kRpxOk) return r;
    values->resize(bytes.size() / 4);
    if (!values->empty()) memcpy(values->data(), bytes.data(), values->size() * 4);
    return kRpxOk;
  }

  // A small answer of an internal id (at most 4 bytes); absent answers give 0.
  int32_t Extra(uint16_t id, const RpxQueryContext& c, uint32_t* value) const {
    std::vector<uint8_t> bytes;
    *value = 0;
    int32_t r = TreeBytes(id, c, &bytes);
    if (r == kRpxNoAnswer || r == kRpxUnknownId) return kRpxOk;
    if (r != kRpxOk) return r;
    if (bytes.size() > 4) return kRpxDamaged;
    // Shorter answers fill the low bytes over the zero set above: a single byte 05 gives 5.
    memcpy(value, bytes.data(), bytes.size());
    return kRpxOk;
  }

  // Builds the items in stages: values, name ids, extras, default marks. Each stage depends on the
  // id, and the ids tested here must agree with IsListId.
  int32_t List(uint16_t id, const RpxQueryContext& c, uint32_t size, void* buffer, uint32_t* needed) const {
    std::vector<uint32_t> values;
    int32_t r;
    // These three ids list every value known for setting 4, 5 or 7, straight from the value lists
    // and without a tree walk.
    if (id == 4109 || id == 4111 || id == 4115) {
      const RpxValueList* all = ListOf(id == 4109 ? 4 : id == 4111 ? 5 : 7);
      if (!all || (all->count && !all->values)) return kRpxNoAnswer;
      for (uint32_t i = 0; i < all->count; ++i) values.push_back(all->values[i]);
    } else if ((r = LeafValues(id, c, &values)) != kRpxOk) {
      return r;
    }
    // Three values need 60 bytes. The room is checked with 20 per item but the final copy uses
    // sizeof(RpxListItem), so the two must stay equal.
    const uint64_t bytes = 20ull * values.size();
    if (needed) *needed = static_cast<uint32_t>(bytes);
    if (!buffer || size < bytes) return kRpxBufferSmall;
    std::vector<RpxListItem> items(values.size());
    for (size_t i = 0; i < values.size(); ++i) items[i].value = values[i];

    // Name ids from the value list of the id's setting.
    int nameSetting = -1;
    if (id == 4108 || id == 4109) nameSetting = 4;
    if (id == 4110 || id == 4111 || id == 4177 || id == 4186) nameSetting = 5;
    if (id == 4112 || id == 4113 || id == 4180) nameSetting = 28;
    if (id == 4114 || id == 4115) nameSetting = 7;
    if (nameSetting >= 0) {
      const RpxValueList* list = ListOf(static_cast<uint32_t>(nameSetting));
      for (RpxListItem& item : items) {
        bool found = false;
        for (uint32_t k = 0; list && list->values && list->nameIds && k < list->count && !found; ++k)
          if (list->values[k] == item.value) {
            item.nameId = static_cast<uint32_t>(list->nameIds[k]);
            found = true;
          }
        // One value without a name fails the whole list; no partly named list is returned.
        if (!found) return kRpxNoAnswer;
      }
    }

    // Extras, each asked with the item's value set in a copy of the settings.
    if (id == 4108 || id == 4109) {
      // Padding with zeros to 106 entries lets these extras be asked even when the caller gave few
      // settings or none. withSetting below insists on the caller's settings instead.
      std::vector<uint32_t> settings(106, 0);
      for (uint32_t i = 0; c.settings && i < c.settingsCount && i < 106; ++i) settings[i] = c.settings[i];
      RpxQueryContext copy = c;
      copy.settings = settings.data();
      copy.settingsCount = 106;
      for (RpxListItem& item : items) {
        // The copied context points into this vector, so changing the entry is enough for the next
        // lookups to see it. The vector must not be resized in the loop.
        settings[4] = item.value;
        if ((r = Extra(0x500C, copy, &item.extra1)) != kRpxOk || (r = Extra(0x500B, copy, &item.extra2)) != kRpxOk)
          return r;
      }
    }
    // Overwrites one setting with each item's value in turn and asks one or two ids for the
    // extras; an extraId2 of 0 means there is no second one.
    auto withSetting = [&](uint32_t setting, uint16_t extraId1, uint16_t extraId2) -> int32_t {
      if (!c.settings || c.settingsCount <= setting) return kRpxNoSettings;
      std::vector<uint32_t> settings(c.settings, c.settings + c.settingsCount);
      RpxQueryContext copy = c;
      copy.settings = settings.data();
      for (RpxListItem& item : items) {
        settings[setting] = item.value;
        int32_t e = Extra(extraId1, copy, &item.extra1);
        if (e == kRpxOk && extraId2) e = Extra(extraId2, copy, &item.extra2);
        if (e != kRpxOk) return e;
      }
      return kRpxOk;
    };
    if (id == 4112 || id == 4113 || id == 4180) {
      if ((r = withSetting(28, 0x500E, 0)) != kRpxOk) return r;
    }
    if (id == 4118) {
      if ((r = withSetting(8, 0x5006, 0x5007)) != kRpxOk) return r;
    }
    if (id == 4113) {
      // Walk 4112's own list: an item equal to its current value advances it.
      std::vector<uint32_t> own;
      if ((r = LeafValues(4112, c, &own)) != kRpxOk) return r;
      // Both lists must run in the same order. Items 1, 2, 3 against an own list of 1, 3 get
      // extra2 values 0, 1, 0.
      size_t position = 0;
      for (RpxListItem& item : items) {
        if (position >= own.size()) return kRpxDamaged;
        if (item.value == own[position]) {
          item.extra2 = 0;
          ++position;
        } else {
          item.extra2 = 1;
        }
      }
    }

    // Default marks: the internal id answers {value, mark}.
    uint16_t markId = 0;
    if (id == 4108 || id == 4109) markId = 0x5003;
    if (id == 4110 || id == 4111) markId = 0x5004;
    if (id == 4114 || id == 4115) markId = 0x5002;
    if (id == 4116) markId = 0x500D;
    if (id == 4118 || id == 4119) markId = 0x5005;
    if (id == 4173 || id == 4174) markId = 0x5010;
    if (id == 4180) markId = 0x5011;
    if (markId) {
      std::vector<uint8_t> mark;
      r = TreeBytes(markId, c, &mark);
      // A missing mark is no error and leaves the items as they are. An answer must be exactly two
      // 32-bit words; items equal to the first receive the second as their mark.
      if (r == kRpxOk) {
        if (mark.size() != 8) return kRpxDamaged;
        uint32_t value, flag;
        memcpy(&value, mark.data(), 4);
        memcpy(&flag, mark.data() + 4, 4);
        for (RpxListItem& item : items)
          if (item.value == value) item.mark = flag;
      } else if (r != kRpxNoAnswer && r != kRpxUnknownId) {
        return r;
      }
    }
    // The buffer is first written here, so a failure in any stage leaves it unchanged, although
    // needed is already set.
    if (!items.empty()) memcpy(buffer, items.data(), items.size() * sizeof(RpxListItem));
    return kRpxOk;
  }

  // Joins the answers of all members in table order. A member with no answer adds nothing, while
  // any other failure drops the whole group: members of 51 bytes, none and 4 bytes give 55.
  int32_t Group(uint16_t id, const RpxQueryContext& c, uint32_t size, void* buffer, uint32_t* needed) const {
    const RpxGroup* g = nullptr;
    // The search does not stop at a match, so with duplicate ids the last entry is used.
    for (uint32_t i = 0; d.groups && i < d.groupCount; ++i)
      if (d.groups[i].id == id) g = &d.groups[i];
    if (!g || (g->count && !g->members)) return kRpxNoAnswer;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < g->count; ++i) {
      uint32_t leaf;
      int32_t r = Walk(kGroupMemberId, c, g->members[i], &leaf);
      if (r == kRpxNoAnswer) continue;
      if (r != kRpxOk) return r;
      if ((r = LeafBytes(leaf, c, &bytes)) != kRpxOk) return r;
    }
    return Copy(bytes, size, buffer, needed);
  }
};

// 4117 lies inside the range but is left out, so it is answered as a plain tree.
bool IsListId(uint16_t id) {
  return (id >= 4108 && id <= 4119 && id != 4117) || id == 4173 || id == 4174 || id == 4177 || id == 4180 || id == 4186;
}

}  // namespace

RpxResult RpxAnswerTree(const RpxDataSet& data, const RpxHost& host, uint16_t id, const RpxQueryContext& context,
                        uint32_t size, void* buffer, uint32_t* needed) {
  Engine e{data, host};
  try {
    return e.Tree(id, context, size, buffer, needed);
  } catch (...) {
    return kRpxDamaged;  // allocation failure
  }
}

// Ids handled specially here get the plain tree answer from RpxAnswerTree, so the same id can give
// a different result by each way. The catch turns a failed vector allocation into a result code
// for the caller.
RpxResult RpxAnswerDrv(const RpxDataSet& data, const RpxHost& host, uint16_t id, const RpxQueryContext& context,
                       uint32_t size, void* buffer, uint32_t* needed) {
  Engine e{data, host};
  try {
    if (id == 4126) return e.PrintMode(context, size, buffer, needed);
    if (id >= 4120 && id <= 4125) return e.Group(id, context, size, buffer, needed);
    if (IsListId(id)) return e.List(id, context, size, buffer, needed);
    return e.Tree(id, context, size, buffer, needed);
  } catch (...) {
    return kRpxDamaged;
  }
}

RpxResult RpxValueName(const RpxDataSet& data, const RpxHost& host, const RpxQueryContext& context, uint32_t selector,
                       std::u16string* name) {
  Engine e{data, host};
  uint32_t root;
  if (e.RootOf(kRootValueNames, &root) != kRpxOk) return kRpxUnknownId;
  try {
    // ValueName calls Eval directly, and a new Engine starts with 0 steps, so without this the
    // first node would already fail as damaged.
    e.StartWalk();
    return e.ValueName(context, selector, root, 0, name);
  } catch (...) {
    return kRpxDamaged;
  }
}
