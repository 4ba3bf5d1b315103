// The model database source. The tree text nests by indentation (two spaces
// a level): every node line names its type as the tree engine knows it, and
// its children follow one level deeper. The compiler lays the trees out so
// that each node's children, or cases, form one run of consecutive nodes, as
// the engine walks them, and fills the pools. Nothing is trusted because the
// layout made it: the checker runs over the finished arrays, so hand-placed
// raw nodes and labels that close a loop are caught with their line.
#include "rpxsource.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace rpxsrc {

RpxDataSet Model::View() {
  listView.clear();
  for (const ValueList& l : lists)
    listView.push_back(
        RpxValueList{l.setting, static_cast<uint32_t>(l.values.size()), l.values.data(), l.names.data()});
  groupView.clear();
  for (const Group& g : groups)
    groupView.push_back(RpxGroup{g.id, static_cast<uint32_t>(g.members.size()), g.members.data()});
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
    d.parts[p] = parts[p].empty() ? nullptr : parts[p].data();
    d.partCounts[p] = static_cast<uint32_t>(parts[p].size() / kRpxPartBytes[p]);
  }
  d.lists = listView.data();
  d.listCount = static_cast<uint32_t>(listView.size());
  d.groups = groupView.data();
  d.groupCount = static_cast<uint32_t>(groupView.size());
  return d;
}

namespace {

std::string At(int line, const std::string& rule) { return "line " + std::to_string(line) + ": " + rule; }

bool Num(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long n = strtoll(s.c_str(), &end, 0);
  if (errno || *end) return false;
  *v = n;
  return true;
}

bool Unquote(const std::string& s, std::string* out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  out->clear();
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    char e = s[++i];
    if (e == 'n')
      out->push_back('\n');
    else if (e == '\\' || e == '"')
      out->push_back(e);
    else if (e == 'x' && i + 2 < s.size()) {
      char hex[3] = {s[i + 1], s[i + 2], 0};
      char* end = nullptr;
      long v = strtol(hex, &end, 16);
      if (*end) return false;
      out->push_back(static_cast<char>(v));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Words of a line; a quoted text is one word, quotes kept.
bool Split(const std::string& s, std::vector<std::string>* w) {
  w->clear();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    size_t start = i;
    if (s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      if (i >= s.size()) return false;
      ++i;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    }
    w->push_back(s.substr(start, i - start));
  }
  return true;
}

bool Hex(const std::vector<std::string>& w, size_t from, std::vector<uint8_t>* out) {
  for (size_t i = from; i < w.size(); ++i) {
    if (w[i].size() % 2) return false;
    for (size_t k = 0; k < w[i].size(); k += 2) {
      char two[3] = {w[i][k], w[i][k + 1], 0};
      char* end = nullptr;
      long v = strtol(two, &end, 16);
      if (*end) return false;
      out->push_back(static_cast<uint8_t>(v));
    }
  }
  return true;
}

// One node of the tree text.
struct Ast {
  int line = 0;
  int indent = 0;
  std::string kind;
  std::vector<int64_t> nums;
  std::string text;
  std::vector<uint8_t> data;
  std::string label, target;
  std::vector<Ast*> kids;
  uint32_t index = UINT32_MAX;
};

bool IsLeaf(const std::string& k) {
  return k == "text" || k == "bytes" || k == "kwl" || k == "esc" || k == "int32" || k == "int8" || k == "uint8" ||
         k == "int16" || k == "uint16" || k == "computed" || k == "node" || k == "goto";
}
bool IsCase(const std::string& k) { return k == "case" || k == "default" || k == "range" || k == "textcase"; }

// The model differences, applied to model B's leaves.
void ApplyModelB(Ast* a) {
  if (a->kind == "text") {
    const std::string& t = a->text;
    size_t dot = t.rfind('.');
    bool fileName =
        dot != std::string::npos && dot > 0 && t.size() - dot == 4 && t.find_first_of(" \\/:") == std::string::npos;
    if (fileName && t[dot - 1] == 'b') a->text[dot - 1] = 'a';
    if (t == "Vorel QD210 Print Processor") a->text = "Vorel QD250 Print Processor";
  }
  if (a->kind == "textcase") {
    size_t at = a->text.find("QD210");
    if (at != std::string::npos) a->text.replace(at, 5, "QD250");
  }
  for (Ast* k : a->kids) ApplyModelB(k);
}

struct Compiler {
  Model* m;
  std::string model;
  std::string error;
  std::vector<std::unique_ptr<Ast>> all;
  std::map<std::string, Ast*> labels;
  std::vector<Ast*> gotos;

  bool Fail(int line, const std::string& rule) {
    error = At(line, rule);
    return false;
  }

  uint32_t Alloc(uint32_t n, int line) {
    uint32_t at = static_cast<uint32_t>(m->nodes.size());
    m->nodes.resize(at + n, RpxNode{0, 0});
    m->nodeLines.resize(at + n, line);
    return at;
  }

  void Set(uint32_t at, uint32_t type, uint32_t operand, uint32_t word1, int line) {
    m->nodes[at] = RpxNode{RpxWord0(type, operand), word1};
    m->nodeLines[at] = line;
  }

  // Parses one node line into an Ast (children are attached by the caller).
  bool ParseNode(int line, int indent, const std::vector<std::string>& w0, uint16_t currentId, Ast** out) {
    std::vector<std::string> w = w0;
    auto a = std::make_unique<Ast>();
    a->line = line;
    a->indent = indent;
    if (w.size() >= 3 && w[w.size() - 2] == "as") {
      a->label = w.back();
      w.resize(w.size() - 2);
    }
    a->kind = w[0];
    const std::string& k = a->kind;
    auto tag = [&](const std::string& s, int64_t* v) {
      if (s == "*") {
        *v = currentId;
        return true;
      }
      return Num(s, v) && *v >= 0 && *v <= 0xFFFF;
    };
    auto nums = [&](size_t from, int64_t lo, int64_t hi) {
      for (size_t i = from; i < w.size(); ++i) {
        int64_t v;
        if (!Num(w[i], &v) || v < lo || v > hi) return Fail(line, "value \"" + w[i] + "\" outside its type");
        a->nums.push_back(v);
      }
      return true;
    };
    auto one = [&](size_t i, int64_t lo, int64_t hi) {
      int64_t v;
      if (i >= w.size() || !Num(w[i], &v) || v < lo || v > hi) return false;
      a->nums.push_back(v);
      return true;
    };
    int64_t t = 0;
    if (k == "list" || k == "locale" || k == "default") {
      if (w.size() != 1) return Fail(line, k + " takes nothing");
    } else if (k == "switch" || k == "compare") {
      if (w.size() != 3 || w[1] != "setting" || !nums(2, 0, 0xFFFF)) return Fail(line, k + " setting N");
    } else if (k == "textswitch") {
      if (w.size() != 3 || w[1] != "index" || !nums(2, 0, 0xFFFF)) return Fail(line, "textswitch index N");
    } else if (k == "printerdata") {
      if (w.size() != 3 || w[1] != "selector" || !nums(2, 0, 0xFFFF)) return Fail(line, "printerdata selector N");
    } else if (k == "masked") {
      if (w.size() != 5 || w[1] != "setting" || w[3] != "mask" || !one(2, 0, 0xFFFF) || !one(4, 0, 0xFFFFFFFFll))
        return Fail(line, "masked setting N mask M");
    } else if (k == "when") {
      if (w.size() != 2 || !nums(1, 0, 0xFFFF)) return Fail(line, "when V (16 bits)");
    } else if (k == "case") {
      if (w.size() != 2 || !nums(1, -2147483648ll, 0xFFFFFFFFll)) return Fail(line, "case V");
    } else if (k == "range") {
      if (w.size() != 3 || !nums(1, -2147483648ll, 2147483647)) return Fail(line, "range LO HI");
    } else if (k == "textcase") {
      if (w.size() != 2 || !Unquote(w[1], &a->text)) return Fail(line, "textcase \"text\"");
    } else if (k == "text" || k == "kwl") {
      if (w.size() != 3 || !tag(w[1], &t) || !Unquote(w[2], &a->text)) return Fail(line, k + " TAG \"text\"");
      a->nums.push_back(t);
    } else if (k == "bytes") {
      if (w.size() < 2 || !tag(w[1], &t) || !Hex(w, 2, &a->data)) return Fail(line, "bytes TAG HEX...");
      a->nums.push_back(t);
    } else if (k == "esc") {
      if (w.size() < 3 || !tag(w[1], &t) || w[2].size() != 1 || !Hex(w, 3, &a->data))
        return Fail(line, "esc TAG LETTER HEX...");
      a->nums.push_back(t);
      a->text = w[2];
    } else if (k == "int32" || k == "int8" || k == "uint8" || k == "int16" || k == "uint16") {
      if (w.size() < 2 || !tag(w[1], &t)) return Fail(line, k + " TAG VALUES...");
      a->nums.push_back(t);
      int64_t lo = k == "int32" ? -2147483648ll : k == "int8" ? -128 : k == "int16" ? -32768 : 0;
      int64_t hi = k == "int32" ? 0xFFFFFFFFll : k == "int8" ? 127 : k == "uint8" ? 255 : k == "int16" ? 32767 : 65535;
      if (!nums(2, lo, hi)) return false;
    } else if (k == "computed") {
      if (w.size() != 3 || !tag(w[1], &t)) return Fail(line, "computed TAG ENTRY");
      a->nums.push_back(t);
      if (!nums(2, 1, 7)) return Fail(line, "a computed entry is 1 to 7");
    } else if (k == "node") {
      if (w.size() != 4 || !one(1, 0, 255) || !one(2, 0, 0xFFFFFF) || !one(3, 0, 0xFFFFFFFFll))
        return Fail(line, "node TYPE OPERAND WORD1");
    } else if (k == "goto") {
      if (w.size() != 2) return Fail(line, "goto LABEL");
      a->target = w[1];
    } else {
      return Fail(line, "unknown node \"" + k + "\"");
    }
    if (!a->label.empty()) {
      if (labels.count(a->label)) return Fail(line, "label \"" + a->label + "\" given twice");
      labels[a->label] = a.get();
    }
    *out = a.get();
    all.push_back(std::move(a));
    return true;
  }

  // Lays out a node whose index is allocated.
  bool Emit(Ast* a) {
    const std::string& k = a->kind;
    const int line = a->line;
    auto run = [&](const std::vector<Ast*>& kids) {
      uint32_t first = Alloc(static_cast<uint32_t>(kids.size()), line);
      for (size_t i = 0; i < kids.size(); ++i) kids[i]->index = first + static_cast<uint32_t>(i);
      return first;
    };
    auto emitKids = [&]() {
      for (Ast* kid : a->kids)
        if (!Emit(kid)) return false;
      return true;
    };
    const uint32_t count = static_cast<uint32_t>(a->kids.size());
    if (IsLeaf(k) && !a->kids.empty()) return Fail(line, k + " has no children");
    if (k == "list" || k == "when") {
      uint32_t first = run(a->kids);
      Set(a->index, k == "list" ? kRpxList : kRpxSwitchCase, first,
          RpxWord1(k == "list" ? 0 : static_cast<uint32_t>(a->nums[0]), count), line);
      return emitKids();
    }
    if (k == "switch") {
      uint32_t first = run(a->kids);
      Set(a->index, kRpxSettingSwitch, first, RpxWord1(static_cast<uint32_t>(a->nums[0]), count), line);
      return emitKids();
    }
    if (k == "compare" || k == "printerdata" || k == "locale" || k == "textswitch" || k == "masked") {
      for (Ast* kid : a->kids) {
        bool ok = k == "textswitch" ? kid->kind == "textcase" || kid->kind == "default"
                                    : kid->kind == "case" || kid->kind == "default" || kid->kind == "range";
        if (!ok) return Fail(kid->line, "\"" + kid->kind + "\" is not a case of " + k);
      }
      if (k == "masked") {
        uint32_t mask = Alloc(1, line);
        uint32_t first = run(a->kids);
        Set(a->index, kRpxMaskedCompare, mask, RpxWord1(static_cast<uint32_t>(a->nums[0]), count), line);
        Set(mask, kRpxMask, first, static_cast<uint32_t>(a->nums[1]), line);
        return emitKids();
      }
      uint32_t first = run(a->kids);
      uint32_t type = k == "compare"       ? kRpxSettingCompare
                      : k == "printerdata" ? kRpxPrinterDataCompare
                      : k == "locale"      ? kRpxLocaleCompare
                                           : kRpxTextSwitch;
      uint32_t tag = k == "locale" ? 0x500F : static_cast<uint32_t>(a->nums[0]);
      Set(a->index, type, first, RpxWord1(tag, count), line);
      return emitKids();
    }
    if (IsCase(k)) {
      if (a->kids.empty()) return Fail(line, k + " needs a target");
      // One child is the target itself; several are gathered in a list.
      uint32_t target;
      if (a->kids.size() == 1) {
        target = run(a->kids);
      } else {
        target = Alloc(1, line);
        uint32_t first = run(a->kids);
        Set(target, kRpxList, first, RpxWord1(0, count), line);
      }
      if (k == "case") {
        Set(a->index, kRpxEqualityCase, target, static_cast<uint32_t>(a->nums[0]), line);
      } else if (k == "default") {
        Set(a->index, kRpxDefault, target, RpxWord1(0, 1), line);
      } else if (k == "range") {
        uint32_t at = static_cast<uint32_t>(m->p32.size());
        m->p32.push_back(static_cast<int32_t>(a->nums[0]));
        m->p32.push_back(static_cast<int32_t>(a->nums[1]));
        Set(a->index, kRpxRangeCase, target, at, line);
      } else {
        uint32_t holder = Alloc(1, line);
        uint32_t at = static_cast<uint32_t>(m->textPool.size());
        m->textPool.insert(m->textPool.end(), a->text.begin(), a->text.end());
        Set(holder, kRpxBytesLeaf, at, RpxWord1(0, static_cast<uint32_t>(a->text.size())), line);
        Set(a->index, kRpxTextCase, target, holder, line);
      }
      return emitKids();
    }
    // Leaves.
    const uint32_t tag = a->nums.empty() ? 0 : static_cast<uint32_t>(a->nums[0]);
    auto bytesLeaf = [&](uint32_t type, const std::vector<uint8_t>& b, uint32_t n) {
      if (n > 0xFFFF) return Fail(line, "a leaf holds at most 65535 values");
      uint32_t at = static_cast<uint32_t>(m->bytes.size());
      m->bytes.insert(m->bytes.end(), b.begin(), b.end());
      Set(a->index, type, at, RpxWord1(tag, n), line);
      return true;
    };
    if (k == "text") {
      std::vector<uint8_t> b(a->text.begin(), a->text.end());
      b.push_back(0);
      return bytesLeaf(kRpxTextLeaf, b, static_cast<uint32_t>(b.size()));
    }
    if (k == "bytes") return bytesLeaf(kRpxBytesLeaf, a->data, static_cast<uint32_t>(a->data.size()));
    if (k == "kwl") {
      std::vector<uint8_t> b = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x1F};
      b.insert(b.end(), a->text.begin(), a->text.end());
      return bytesLeaf(kRpxBytesLeaf, b, static_cast<uint32_t>(b.size()));
    }
    if (k == "esc") {
      if (a->data.size() > 0xFFFF) return Fail(line, "a command's payload holds at most 65535 bytes");
      std::vector<uint8_t> b = {0x1B, 0x28, static_cast<uint8_t>(a->text[0]), static_cast<uint8_t>(a->data.size()),
                                static_cast<uint8_t>(a->data.size() >> 8)};
      b.insert(b.end(), a->data.begin(), a->data.end());
      return bytesLeaf(kRpxBytesLeaf, b, static_cast<uint32_t>(b.size()));
    }
    if (k == "int8" || k == "uint8") {
      std::vector<uint8_t> b;
      for (size_t i = 1; i < a->nums.size(); ++i) b.push_back(static_cast<uint8_t>(a->nums[i]));
      return bytesLeaf(k == "int8" ? kRpxInt8Leaf : kRpxUint8Leaf, b, static_cast<uint32_t>(b.size()));
    }
    if (k == "int16" || k == "uint16") {
      uint32_t at = static_cast<uint32_t>(m->p16.size());
      for (size_t i = 1; i < a->nums.size(); ++i) m->p16.push_back(static_cast<uint16_t>(a->nums[i]));
      Set(a->index, k == "int16" ? kRpxInt16Leaf : kRpxUint16Leaf, at,
          RpxWord1(tag, static_cast<uint32_t>(a->nums.size() - 1)), line);
      return true;
    }
    if (k == "int32") {
      uint32_t at = static_cast<uint32_t>(m->p32.size());
      for (size_t i = 1; i < a->nums.size(); ++i) m->p32.push_back(static_cast<int32_t>(a->nums[i]));
      Set(a->index, kRpxInt32Leaf, at, RpxWord1(tag, static_cast<uint32_t>(a->nums.size() - 1)), line);
      return true;
    }
    if (k == "computed") {
      Set(a->index, kRpxComputedLeaf, 0, RpxWord1(tag, static_cast<uint32_t>(a->nums[1])), line);
      return true;
    }
    if (k == "node") {
      Set(a->index, static_cast<uint32_t>(a->nums[0]), static_cast<uint32_t>(a->nums[1]),
          static_cast<uint32_t>(a->nums[2]), line);
      return true;
    }
    if (k == "goto") {
      gotos.push_back(a);
      return true;
    }
    return Fail(line, "unknown node \"" + k + "\"");
  }

  bool ResolveGotos() {
    for (Ast* g : gotos) {
      auto it = labels.find(g->target);
      if (it == labels.end()) return Fail(g->line, "no label \"" + g->target + "\"");
      Set(g->index, kRpxList, it->second->index, RpxWord1(0, 1), g->line);
    }
    return true;
  }

  bool PartLine(int line, const std::vector<std::string>& w, int part) {
    std::vector<uint8_t> entry;
    for (size_t i = 1; i < w.size(); ++i) {
      const std::string& t = w[i];
      int64_t v;
      if (t.front() == '"') {
        std::string s;
        if (!Unquote(t, &s) || s.size() > 15) return Fail(line, "a part's text holds at most 15 characters");
        s.resize(16, '\0');
        entry.insert(entry.end(), s.begin(), s.end());
      } else if (t.rfind("u32:", 0) == 0) {
        if (!Num(t.substr(4), &v) || v < 0 || v > 0xFFFFFFFFll) return Fail(line, "bad value \"" + t + "\"");
        for (int b = 0; b < 4; ++b) entry.push_back(static_cast<uint8_t>(v >> (8 * b)));
      } else {
        if (!Num(t, &v) || v < -32768 || v > 65535) return Fail(line, "bad 16-bit value \"" + t + "\"");
        entry.push_back(static_cast<uint8_t>(v));
        entry.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    if (entry.size() > kRpxPartBytes[part])
      return Fail(line, "part entry of " + std::to_string(entry.size()) + " bytes is larger than " +
                            std::to_string(kRpxPartBytes[part]));
    entry.resize(kRpxPartBytes[part], 0);
    m->parts[part].insert(m->parts[part].end(), entry.begin(), entry.end());
    return true;
  }

  bool RawLine(int line, const std::vector<std::string>& w) {
    const std::string& k = w[0];
    int64_t v;
    auto all = [&](size_t from, int64_t lo, int64_t hi, std::vector<int64_t>* out) {
      for (size_t i = from; i < w.size(); ++i) {
        if (!Num(w[i], &v) || v < lo || v > hi) return Fail(line, "bad value \"" + w[i] + "\"");
        out->push_back(v);
      }
      return true;
    };
    std::vector<int64_t> n;
    if (k == "node") {
      if (w.size() != 4 || !all(1, 0, 0xFFFFFFFFll, &n) || n[0] > 255 || n[1] > 0xFFFFFF)
        return Fail(line, "node TYPE OPERAND WORD1");
      m->nodes.push_back(
          RpxNode{RpxWord0(static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1])), static_cast<uint32_t>(n[2])});
      m->nodeLines.push_back(line);
    } else if (k == "pool8" || k == "textpool") {
      if (!Hex(w, 1, k == "pool8" ? &m->bytes : &m->textPool)) return Fail(line, "bad hex");
    } else if (k == "pool16") {
      if (!all(1, 0, 0xFFFF, &n)) return false;
      for (int64_t x : n) m->p16.push_back(static_cast<uint16_t>(x));
    } else if (k == "pool32") {
      if (!all(1, -2147483648ll, 2147483647, &n)) return false;
      for (int64_t x : n) m->p32.push_back(static_cast<int32_t>(x));
    } else if (k == "id") {
      if (w.size() != 3 || !all(1, 0, 0xFFFFFFFFll, &n) || n[0] > 0xFFFF) return Fail(line, "id ID ROOT");
      m->ids.push_back(RpxIdEntry{static_cast<int16_t>(n[0]), static_cast<uint32_t>(n[1])});
      m->idLines.push_back(line);
    } else if (k == "parta" || k == "partb" || k == "partc" || k == "partd") {
      if (!Hex(w, 1, &m->parts[k[4] - 'a'])) return Fail(line, "bad hex");
    } else if (k == "group") {
      if (w.size() < 2 || !all(1, 0, 0xFFFFFFFFll, &n)) return Fail(line, "group ID MEMBERS...");
      Group g;
      g.id = static_cast<uint32_t>(n[0]);
      for (size_t i = 1; i < n.size(); ++i) g.members.push_back(static_cast<uint32_t>(n[i]));
      m->groups.push_back(g);
      m->groupLines.push_back(line);
    } else {
      return Fail(line, "unknown raw line \"" + k + "\"");
    }
    return true;
  }

  bool RowLine(int line, const std::vector<std::string>& w) {
    std::vector<int64_t> n;
    for (size_t i = 1; i < w.size(); ++i) {
      int64_t v;
      if (!Num(w[i], &v)) return Fail(line, "bad value \"" + w[i] + "\"");
      n.push_back(v);
    }
    if (n.size() != 10) return Fail(line, "row S4 S9 S5 S8 S6 S81 A B C D");
    for (int i = 0; i < 6; ++i)
      if (n[i] < -32768 || n[i] > 32767) return Fail(line, "a row's key is 16 bits, signed");
    for (int i = 6; i < 10; ++i)
      if (n[i] < 0 || n[i] > 65535) return Fail(line, "a part index is 16 bits");
    auto s = [&](int i) { return static_cast<int16_t>(n[i]); };
    auto u = [&](int i) { return static_cast<uint16_t>(n[i]); };
    m->rows.push_back(RpxKeyRow{s(0), s(1), s(2), s(3), s(4), s(5), u(6), u(7), u(8), u(9)});
    m->rowLines.push_back(line);
    return true;
  }

  bool ValuesLine(int line, const std::vector<std::string>& w, size_t from, ValueList* list) {
    for (size_t i = from; i < w.size(); ++i) {
      size_t eq = w[i].find('=');
      int64_t v, name;
      if (eq == std::string::npos || !Num(w[i].substr(0, eq), &v) || !Num(w[i].substr(eq + 1), &name) || v < 0 ||
          v > 0xFFFF || name < -2147483648ll || name > 2147483647)
        return Fail(line, "values take VALUE=NAMEID pairs");
      list->values.push_back(static_cast<uint16_t>(v));
      list->names.push_back(static_cast<int32_t>(name));
    }
    return true;
  }

  bool Run(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    bool rawMode = false;
    // Blocks: an id's tree, a group's members, or a values continuation.
    enum class Block { None, Id, Group, Values } block = Block::None;
    uint16_t currentId = 0;
    int blockLine = 0;
    std::vector<Ast*> stack;                                                      // open nodes by depth
    std::vector<Ast*> tops;                                                       // top nodes of the current block
    std::vector<std::pair<std::vector<Ast*>, std::pair<int, uint16_t>>> idTrees;  // tops, (line, id)
    std::vector<std::pair<std::vector<Ast*>, std::pair<int, uint32_t>>> groupTrees;
    std::vector<std::pair<int, std::pair<uint16_t, uint16_t>>> sames;  // line, (id, other)
    bool libraryFound = false;
    auto closeBlock = [&]() {
      if (block == Block::Id) idTrees.push_back({tops, {blockLine, currentId}});
      if (block == Block::Group) groupTrees.push_back({tops, {blockLine, currentId}});
      tops.clear();
      stack.clear();
      block = Block::None;
    };
    while (std::getline(in, raw)) {
      ++line;
      size_t indent = 0;
      while (indent < raw.size() && raw[indent] == ' ') ++indent;
      std::string s = raw.substr(indent);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
      if (s.empty() || s[0] == '#') continue;
      std::vector<std::string> w;
      if (!Split(s, &w)) return Fail(line, "unterminated text");
      if (rawMode) {
        if (w[0] == "library") {
          if (w.size() != 2) return Fail(line, "library NAME");
          m->fileName = w[1];
          continue;
        }
        if (w[0] == "row") {
          if (!RowLine(line, w)) return false;
          continue;
        }
        if (w[0] == "values") {
          int64_t setting;
          if (w.size() < 2 || !Num(w[1], &setting) || setting < 0) return Fail(line, "values SETTING ...");
          ValueList l;
          l.setting = static_cast<uint32_t>(setting);
          if (!ValuesLine(line, w, 2, &l)) return false;
          m->lists.push_back(l);
          continue;
        }
        if (!RawLine(line, w)) return false;
        continue;
      }
      if (indent % 2) return Fail(line, "indentation is two spaces a level");
      const int depth = static_cast<int>(indent / 2);
      if (depth > 0) {
        if (block == Block::None) return Fail(line, "an indented line outside a block");
        if (block == Block::Values) {
          if (!ValuesLine(line, w, 0, &m->lists.back())) return false;
          continue;
        }
        if (depth - 1 > static_cast<int>(stack.size())) return Fail(line, "indented too deep");
        stack.resize(static_cast<size_t>(depth - 1));
        Ast* a;
        if (!ParseNode(line, depth, w, block == Block::Group ? 0x5008 : currentId, &a)) return false;
        if (stack.empty()) {
          if (block == Block::Id && !tops.empty()) return Fail(line, "an id has one tree");
          tops.push_back(a);
        } else {
          stack.back()->kids.push_back(a);
        }
        stack.push_back(a);
        continue;
      }
      closeBlock();
      const std::string& k = w[0];
      int64_t v;
      if (k == "format") {
        if (w.size() != 2 || w[1] != "raw" || line != 1) return Fail(line, "format raw comes first");
        rawMode = true;
      } else if (k == "library") {
        if (w.size() != 3) return Fail(line, "library MODEL NAME");
        if (w[1] == model) {
          m->fileName = w[2];
          libraryFound = true;
        }
      } else if (k == "id") {
        if (w.size() != 2 && w.size() != 4) return Fail(line, "id ID [same ID]");
        if (!Num(w[1], &v) || v < 0 || v > 0xFFFF) return Fail(line, "an id is 16 bits");
        currentId = static_cast<uint16_t>(v);
        if (w.size() == 4) {
          int64_t other;
          if (w[2] != "same" || !Num(w[3], &other) || other < 0 || other > 0xFFFF) return Fail(line, "id ID same ID");
          sames.push_back({line, {currentId, static_cast<uint16_t>(other)}});
        } else {
          block = Block::Id;
          blockLine = line;
        }
      } else if (k == "group") {
        if (w.size() != 2 || !Num(w[1], &v) || v < 0) return Fail(line, "group ID");
        block = Block::Group;
        blockLine = line;
        currentId = static_cast<uint16_t>(v);
      } else if (k == "values") {
        if (w.size() < 2 || !Num(w[1], &v) || v < 0) return Fail(line, "values SETTING VALUE=NAMEID ...");
        ValueList l;
        l.setting = static_cast<uint32_t>(v);
        if (!ValuesLine(line, w, 2, &l)) return false;
        m->lists.push_back(l);
        block = Block::Values;
      } else if (k == "parta" || k == "partb" || k == "partc" || k == "partd") {
        if (!PartLine(line, w, k[4] - 'a')) return false;
      } else if (k == "row") {
        if (!RowLine(line, w)) return false;
      } else {
        return Fail(line, "unknown line \"" + k + "\"");
      }
    }
    closeBlock();
    if (rawMode) return true;
    if (!libraryFound) return Fail(line, "no library line for model " + model);
    if (model == "B")
      for (auto& a : all) ApplyModelB(a.get());
    // Lay out: each id's tree, then each group's members.
    for (auto& [trees, where] : idTrees) {
      if (trees.empty()) return Fail(where.first, "id " + std::to_string(where.second) + " has no tree");
      Ast* top = trees[0];
      top->index = Alloc(1, top->line);
      if (!Emit(top)) return false;
      m->ids.push_back(RpxIdEntry{static_cast<int16_t>(where.second), top->index});
      m->idLines.push_back(where.first);
    }
    for (auto& [line2, pair] : sames) {
      bool found = false;
      for (size_t i = 0; i < m->ids.size() && !found; ++i)
        if (static_cast<uint16_t>(m->ids[i].id) == pair.second) {
          m->ids.push_back(RpxIdEntry{static_cast<int16_t>(pair.first), m->ids[i].root});
          m->idLines.push_back(line2);
          found = true;
        }
      if (!found) return Fail(line2, "no id " + std::to_string(pair.second) + " to share");
    }
    for (auto& [trees, where] : groupTrees) {
      Group g;
      g.id = where.second;
      for (Ast* top : trees) {
        top->index = Alloc(1, top->line);
        if (!Emit(top)) return false;
        g.members.push_back(top->index);
      }
      m->groups.push_back(g);
      m->groupLines.push_back(where.first);
    }
    return ResolveGotos();
  }
};

}  // namespace

bool Check(const Model& m, std::string* error) {
  const uint32_t n = static_cast<uint32_t>(m.nodes.size());
  auto lineOf = [&](uint32_t i) { return i < m.nodeLines.size() ? m.nodeLines[i] : 0; };
  auto fail = [&](int line, const std::string& rule) {
    if (error) *error = At(line, rule);
    return false;
  };
  auto inRun = [&](uint64_t first, uint64_t count) { return first + count <= n; };
  // Edges of the walk, for the loop check.
  std::vector<std::vector<uint32_t>> next(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t type = m.nodes[i].word0 >> 24, op = m.nodes[i].word0 & 0xFFFFFF, w1 = m.nodes[i].word1;
    const uint32_t tag = w1 >> 16, count = w1 & 0xFFFF;
    const int line = lineOf(i);
    auto pool = [&](uint64_t size, uint64_t take, const char* what) {
      return static_cast<uint64_t>(op) + take <= size ? true : fail(line, std::string("a read past the ") + what);
    };
    auto run = [&](uint32_t first, uint32_t c) {
      if (!inRun(first, c)) return fail(line, "a child index past the node count");
      for (uint32_t k = 0; k < c; ++k) next[i].push_back(first + k);
      return true;
    };
    switch (type) {
      case kRpxBytesLeaf:
      case kRpxTextLeaf:
      case kRpxInt8Leaf:
      case kRpxUint8Leaf:
        if (!pool(m.bytes.size(), count, "byte pool")) return false;
        if (type == kRpxTextLeaf && (count == 0 || m.bytes[op + count - 1] != 0))
          return fail(line, "a text leaf ends with its zero");
        break;
      case kRpxInt16Leaf:
      case kRpxUint16Leaf:
        if (!pool(m.p16.size(), count, "16-bit pool")) return false;
        break;
      case kRpxInt32Leaf:
        if (!pool(m.p32.size(), count, "int32 pool")) return false;
        break;
      case kRpxComputedLeaf:
        if (count < 1 || count > 7) return fail(line, "a computed entry is 1 to 7");
        break;
      case kRpxList:
      case kRpxSwitchCase:
      case kRpxSettingSwitch:
      case kRpxSettingCompare:
      case kRpxPrinterDataCompare:
      case kRpxLocaleCompare:
      case kRpxTextSwitch:
        if (!run(op, count)) return false;
        if (type == kRpxLocaleCompare && tag != 0x500F) return fail(line, "a locale compare's tag is 0x500F");
        break;
      case kRpxEqualityCase:
      case kRpxDefault:
        if (!run(op, 1)) return false;
        break;
      case kRpxRangeCase:
        if (!run(op, 1)) return false;
        if (static_cast<uint64_t>(w1) + 2 > m.p32.size()) return fail(line, "a range past the int32 pool");
        break;
      case kRpxTextCase: {
        if (!run(op, 1)) return false;
        if (w1 >= n || (m.nodes[w1].word0 >> 24) != kRpxBytesLeaf)
          return fail(line, "a text case's text is no bytes node");
        uint64_t at = m.nodes[w1].word0 & 0xFFFFFF, c = m.nodes[w1].word1 & 0xFFFF;
        if (at + c > m.textPool.size()) return fail(line, "a read past the text-case pool");
        break;
      }
      case kRpxMaskedCompare: {
        if (op >= n || (m.nodes[op].word0 >> 24) != kRpxMask) return fail(line, "a masked compare names no mask");
        if (!run(op, 1) || !run(m.nodes[op].word0 & 0xFFFFFF, count)) return false;
        break;
      }
      case kRpxMask:
        break;
      default:
        return fail(line, "node type " + std::to_string(type) + " is unknown");
    }
  }
  // A node reachable from itself would loop: depth-first with colours. The
  // text-case holders are not walked; their check is above.
  std::vector<uint8_t> colour(n, 0);
  std::vector<std::pair<uint32_t, size_t>> stack;
  for (uint32_t s = 0; s < n; ++s) {
    if (colour[s]) continue;
    stack.push_back({s, 0});
    colour[s] = 1;
    while (!stack.empty()) {
      auto& [v, k] = stack.back();
      if (k < next[v].size()) {
        uint32_t w = next[v][k++];
        if (colour[w] == 1) return fail(lineOf(v), "node " + std::to_string(w) + " is reachable from itself");
        if (colour[w] == 0) {
          colour[w] = 1;
          stack.push_back({w, 0});
        }
      } else {
        colour[v] = 2;
        stack.pop_back();
      }
    }
  }
  for (size_t i = 0; i < m.ids.size(); ++i) {
    int line = i < m.idLines.size() ? m.idLines[i] : 0;
    if (m.ids[i].root >= n) return fail(line, "an id rooted past the node count");
    for (size_t k = 0; k < i; ++k)
      if (m.ids[k].id == m.ids[i].id)
        return fail(line, "id " + std::to_string(static_cast<uint16_t>(m.ids[i].id)) + " given twice");
  }
  for (size_t i = 0; i < m.groups.size(); ++i)
    for (uint32_t member : m.groups[i].members)
      if (member >= n) return fail(i < m.groupLines.size() ? m.groupLines[i] : 0, "a group member past the node count");
  for (int p = 0; p < 4; ++p)
    if (m.parts[p].size() % kRpxPartBytes[p]) return fail(0, "a part table of a broken entry size");
  for (size_t i = 0; i < m.rows.size(); ++i) {
    const RpxKeyRow& r = m.rows[i];
    const uint16_t idx[4] = {r.partA, r.partB, r.partC, r.partD};
    for (int p = 0; p < 4; ++p)
      if (idx[p] >= m.parts[p].size() / kRpxPartBytes[p])
        return fail(i < m.rowLines.size() ? m.rowLines[i] : 0,
                    std::string("a key row's part ") + static_cast<char>('A' + p) + " index past its table");
  }
  for (const ValueList& l : m.lists)
    if (l.values.size() != l.names.size()) return fail(0, "a value list without a name for each value");
  return true;
}

bool Compile(const std::string& text, const std::string& model, Model* out, std::string* error) {
  *out = Model();
  Compiler c;
  c.m = out;
  c.model = model;
  if (!c.Run(text)) {
    if (error) *error = c.error;
    return false;
  }
  return Check(*out, error);
}

namespace {

std::string HexRun(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

template <typename T>
std::string Join(const std::vector<T>& v, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < v.size(); ++i) s += " " + std::to_string(v[i]);
  return s;
}

}  // namespace

std::string Dump(const Model& m) {
  std::string s = "format raw\n";
  if (!m.fileName.empty()) s += "library " + m.fileName + "\n";
  char line[80];
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    snprintf(line, sizeof line, "node %u 0x%06x 0x%08x\n", m.nodes[i].word0 >> 24, m.nodes[i].word0 & 0xFFFFFF,
             m.nodes[i].word1);
    s += line;
  }
  for (size_t i = 0; i < m.bytes.size(); i += 48)
    s += "pool8 " + HexRun(&m.bytes[i], std::min<size_t>(48, m.bytes.size() - i)) + "\n";
  for (size_t i = 0; i < m.p16.size(); i += 16) s += "pool16" + Join(m.p16, i, i + 16) + "\n";
  for (size_t i = 0; i < m.p32.size(); i += 16) s += "pool32" + Join(m.p32, i, i + 16) + "\n";
  for (size_t i = 0; i < m.textPool.size(); i += 48)
    s += "textpool " + HexRun(&m.textPool[i], std::min<size_t>(48, m.textPool.size() - i)) + "\n";
  for (const RpxIdEntry& e : m.ids)
    s += "id " + std::to_string(static_cast<uint16_t>(e.id)) + " " + std::to_string(e.root) + "\n";
  for (const RpxKeyRow& r : m.rows) {
    snprintf(line, sizeof line, "row %d %d %d %d %d %d %u %u %u %u\n", r.setting4, r.setting9, r.setting5, r.setting8,
             r.setting6, r.setting81, r.partA, r.partB, r.partC, r.partD);
    s += line;
  }
  const char* names[4] = {"parta", "partb", "partc", "partd"};
  for (int p = 0; p < 4; ++p)
    for (size_t i = 0; i < m.parts[p].size(); i += kRpxPartBytes[p])
      s += std::string(names[p]) + " " + HexRun(&m.parts[p][i], kRpxPartBytes[p]) + "\n";
  for (const ValueList& l : m.lists) {
    s += "values " + std::to_string(l.setting);
    for (size_t i = 0; i < l.values.size(); ++i)
      s += " " + std::to_string(l.values[i]) + "=" + std::to_string(l.names[i]);
    s += "\n";
  }
  for (const Group& g : m.groups) s += "group " + std::to_string(g.id) + Join(g.members, 0, g.members.size()) + "\n";
  return s;
}

std::string EmitCpp(const Model& m, const std::string& symbol) {
  std::ostringstream o;
  o << "// Generated by rpxgen from model.rpx; do not edit.\n#include \"rpxengine.h\"\n\nnamespace {\n\n";
  auto array = [&](const char* type, const char* name, size_t count, auto item) {
    o << "const " << type << " " << name << "[] = {";
    if (!count) o << "{}";
    for (size_t i = 0; i < count; ++i) {
      if (i % 8 == 0) o << "\n   ";
      o << " " << item(i) << ",";
    }
    o << "\n};\n";
  };
  array("RpxNode", "kNodes", m.nodes.size(), [&](size_t i) {
    char b[40];
    snprintf(b, sizeof b, "{0x%08xu, 0x%08xu}", m.nodes[i].word0, m.nodes[i].word1);
    return std::string(b);
  });
  array("uint8_t", "kBytes", m.bytes.size(), [&](size_t i) { return std::to_string(m.bytes[i]); });
  array("uint16_t", "kPool16", m.p16.size(), [&](size_t i) { return std::to_string(m.p16[i]); });
  array("int32_t", "kPool32", m.p32.size(),
        [&](size_t i) { return std::to_string(m.p32[i]) + (m.p32[i] == INT32_MIN ? "" : ""); });
  array("uint8_t", "kTextPool", m.textPool.size(), [&](size_t i) { return std::to_string(m.textPool[i]); });
  array("RpxIdEntry", "kIds", m.ids.size(),
        [&](size_t i) { return "{" + std::to_string(m.ids[i].id) + ", " + std::to_string(m.ids[i].root) + "}"; });
  array("RpxKeyRow", "kRows", m.rows.size(), [&](size_t i) {
    const RpxKeyRow& r = m.rows[i];
    char b[96];
    snprintf(b, sizeof b, "{%d, %d, %d, %d, %d, %d, %u, %u, %u, %u}", r.setting4, r.setting9, r.setting5, r.setting8,
             r.setting6, r.setting81, r.partA, r.partB, r.partC, r.partD);
    return std::string(b);
  });
  const char* partNames[4] = {"kPartA", "kPartB", "kPartC", "kPartD"};
  for (int p = 0; p < 4; ++p)
    array("uint8_t", partNames[p], m.parts[p].size(), [&](size_t i) { return std::to_string(m.parts[p][i]); });
  for (size_t l = 0; l < m.lists.size(); ++l) {
    std::string v = "kListValues" + std::to_string(l), nm = "kListNames" + std::to_string(l);
    array("uint16_t", v.c_str(), m.lists[l].values.size(),
          [&](size_t i) { return std::to_string(m.lists[l].values[i]); });
    array("int32_t", nm.c_str(), m.lists[l].names.size(),
          [&](size_t i) { return std::to_string(m.lists[l].names[i]); });
  }
  array("RpxValueList", "kLists", m.lists.size(), [&](size_t l) {
    return "{" + std::to_string(m.lists[l].setting) + ", " + std::to_string(m.lists[l].values.size()) +
           ", kListValues" + std::to_string(l) + ", kListNames" + std::to_string(l) + "}";
  });
  for (size_t g = 0; g < m.groups.size(); ++g) {
    std::string nm = "kMembers" + std::to_string(g);
    array("uint32_t", nm.c_str(), m.groups[g].members.size(),
          [&](size_t i) { return std::to_string(m.groups[g].members[i]); });
  }
  array("RpxGroup", "kGroups", m.groups.size(), [&](size_t g) {
    return "{" + std::to_string(m.groups[g].id) + ", " + std::to_string(m.groups[g].members.size()) + ", kMembers" +
           std::to_string(g) + "}";
  });
  o << "\n}  // namespace\n\nextern const RpxDataSet " << symbol << " = {\n"
    << "    kNodes, " << m.nodes.size() << ", kBytes, " << m.bytes.size() << ", kPool16, " << m.p16.size()
    << ", kPool32, " << m.p32.size() << ", kTextPool, " << m.textPool.size() << ",\n"
    << "    kIds, " << m.ids.size() << ", kRows, " << m.rows.size() << ",\n"
    << "    {kPartA, kPartB, kPartC, kPartD}, {";
  for (int p = 0; p < 4; ++p) o << (p ? ", " : "") << m.parts[p].size() / kRpxPartBytes[p];
  o << "},\n    kLists, " << m.lists.size() << ", kGroups, " << m.groups.size() << "};\n";
  o << "extern const char " << symbol << "FileName[] = \"" << m.fileName << "\";\n";
  return o.str();
}

}  // namespace rpxsrc
