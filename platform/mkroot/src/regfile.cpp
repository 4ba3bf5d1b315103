// Reads REGEDIT4 text into registry operations and applies them (see
// regfile.h). Parsing never touches the registry, so one bad line in any
// file keeps the whole import from starting.
#include "regfile.h"

#include <cstring>

#include "internal/sysinfo.h"

namespace mkroot {

namespace {

// Works in two steps: Parser turns text into a flat list of RegOp, and ApplyRegOps replays that
// list against the registry. Order matters, as a value operation goes to the key opened by the
// nearest kKey operation before it, and Parser refuses values that have no such key. ParseRegFile
// appends to the caller's list only when a file has parsed whole, so several files can be gathered
// before anything is applied. The fresh flag then decides between overwriting and deleting as the
// text says, or only adding what is absent.
constexpr size_t kMaxKeyComponent = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValueBytes = 1 << 20;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  return s.size() >= n && Lower(s.substr(0, n)) == prefix;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits, nothing else.
bool ParseHex32(const std::string& s, DWORD* out) {
  // The length cap keeps the shifts below within 32 bits. "1F" takes v from 0 to 1, then to 1 * 16
  // + 15 = 31.
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *out = v;
  return true;
}

// Lays out UTF-16 in little-endian order whatever the host: "A" (0x0041) becomes 41 00. No
// terminator is added, so it must come from the input or the caller.
std::string LeBytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

HKEY RootByName(const std::string& name) {
  std::string n = Lower(name);
  if (n == "hkey_local_machine") return HKEY_LOCAL_MACHINE;
  if (n == "hkey_current_user") return HKEY_CURRENT_USER;
  if (n == "hkey_classes_root") return HKEY_CLASSES_ROOT;
  if (n == "hkey_users") return HKEY_USERS;
  return nullptr;
}

// A quoted text starting at s[*at] == '"'; *at ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t* at, std::string* out, std::string* why) {
  out->clear();
  for (size_t i = *at + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) break;
      char e = s[++i];
      // Refusing other escapes means that a path with single backslashes, such as "C:\new", is
      // reported instead of silently losing them.
      if (e != '\\' && e != '"') {
        *why = std::string("unknown escape \\") + e + " (only \\\\ and \\\" are escapes)";
        return false;
      }
      c = e;
    }
    out->push_back(c);
  }
  *why = "a text without its closing quote";
  return false;
}

// Good for one file: Run fills lines_ and then pending_ and clears neither, so a second Run on the
// same object would mix both texts.
class Parser {
 public:
  explicit Parser(const std::string& fileName) : file_(fileName) {}

  bool Run(const std::string& text, std::string* error) {
    SplitLines(text);
    size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    if (i == lines_.size() || Trim(lines_[i]) != "REGEDIT4")
      return Fail(i < lines_.size() ? i : 0, "not a REGEDIT4 file (its first line must be \"REGEDIT4\")", error);
    for (++i; i < lines_.size(); ++i) {
      std::string line = Trim(lines_[i]);
      // Errors and op.where name the line where a value starts, even after i has moved over its
      // continuation lines.
      size_t first = i;
      if (line.empty() || line[0] == ';') continue;
      std::string why;
      bool ok;
      if (line[0] == '[') {
        ok = KeyLine(line, first, &why);
      } else if (line[0] == '"' || line[0] == '@') {
        // Hex data may go on over lines that end in a backslash.
        while (!line.empty() && line.back() == '\\') {
          // The next line is joined as data whatever it holds, so a comment cannot stand inside a
          // continued value. A blank or absent next line is an error, reported at the value's
          // first line.
          if (++i == lines_.size() || Trim(lines_[i]).empty())
            return Fail(first, "a continued line without its next line", error);
          line.pop_back();
          line += Trim(lines_[i]);
        }
        ok = ValueLine(line, first, &why);
      } else {
        why = "expected a [key], a value or a ; comment";
        ok = false;
      }
      if (!ok) return Fail(first, why, error);
    }
    return true;
  }

 private:
  void SplitLines(const std::string& text) {
    // Skips a UTF-8 byte order mark, which would otherwise keep the first line from equalling
    // "REGEDIT4".
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines_.push_back(l);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }

  bool Fail(size_t line, const std::string& why, std::string* error) {
    *error = file_ + ":" + std::to_string(line + 1) + ": " + why;
    return false;
  }

  std::string Where(size_t line) const { return file_ + ":" + std::to_string(line + 1); }

  bool KeyLine(const std::string& line, size_t at, std::string* why) {
    if (line.back() != ']') {
      *why = "a key line must end with \"]\"";
      return false;
    }
    std::string inner = line.substr(1, line.size() - 2);
    bool del = !inner.empty() && inner[0] == '-';
    if (del) inner.erase(0, 1);
    size_t slash = inner.find('\\');
    std::string rootName = inner.substr(0, slash);
    HKEY root = RootByName(rootName);
    if (!root) {
      *why = "unknown root key \"" + rootName + "\"";
      return false;
    }
    std::u16string path;
    if (slash != std::string::npos) {
      if (!tl::Utf8ToUtf16(inner.substr(slash + 1), &path, true)) {
        *why = "a key name that is not UTF-8";
        return false;
      }
      size_t begin = 0;
      // Checks the path part by part. A doubled, leading or trailing backslash shows up as an
      // empty part and is refused, so "Software\" fails on its second part. The length limit
      // counts UTF-16 units, not bytes of the text.
      while (true) {
        size_t end = path.find(u'\\', begin);
        std::u16string comp = path.substr(begin, end == std::u16string::npos ? std::u16string::npos : end - begin);
        if (comp.empty() || comp.size() > kMaxKeyComponent) {
          *why = comp.empty() ? "an empty part in the key name" : "a key name part over 255 characters";
          return false;
        }
        for (char16_t c : comp)
          if (c < 0x20) {
            *why = "a control character in the key name";
            return false;
          }
        if (end == std::u16string::npos) break;
        begin = end + 1;
      }
    }
    if (del && path.empty()) {
      *why = "a whole root key cannot be deleted";
      return false;
    }
    RegOp op;
    op.kind = del ? RegOp::kDeleteKey : RegOp::kKey;
    op.root = root;
    op.key = path;
    op.where = Where(at);
    pending_.push_back(op);
    // A delete line ends the current key, so no value may follow until a new key line. keyDeleted_
    // only picks the error message.
    haveKey_ = !del;
    keyDeleted_ = del;
    return true;
  }

  bool ValueLine(const std::string& line, size_t at, std::string* why) {
    if (!haveKey_) {
      *why = keyDeleted_ ? "a value under a key that is being deleted" : "a value before any [key]";
      return false;
    }
    RegOp op;
    op.kind = RegOp::kValue;
    const RegOp* key = nullptr;
    // Finds the latest kKey, stepping back over the value operations after it. haveKey_ ensures
    // that there is one and that no kDeleteKey lies in between, so key is not null below.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
      if (it->kind == RegOp::kKey) {
        key = &*it;
        break;
      }
    // Copied out before the push_back further down, which may move the vector's storage and leave
    // key dangling.
    op.root = key->root;
    op.key = key->key;
    op.where = Where(at);
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else {
      std::string name;
      if (!ParseQuoted(line, &pos, &name, why)) return false;
      if (name.empty()) {
        *why = "an empty value name (the default value is written @)";
        return false;
      }
      if (!tl::Utf8ToUtf16(name, &op.name, true) || op.name.size() > kMaxValueName) {
        *why = "a value name that is not UTF-8 or is too long";
        return false;
      }
    }
    std::string rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') {
      *why = "expected \"=\" after the value name";
      return false;
    }
    rest = Trim(rest.substr(1));
    if (!ValueData(rest, &op, why)) return false;
    pending_.push_back(op);
    return true;
  }

  // Chooses the form by how the data starts, and fills in the type and the bytes that ApplyRegOps
  // later hands to the registry. op comes in as kValue, and only "-" changes its kind.
  bool ValueData(const std::string& s, RegOp* op, std::string* why) {
    if (s == "-") {
      op->kind = RegOp::kDeleteValue;
      return true;
    }
    if (!s.empty() && s[0] == '"') {
      size_t pos = 0;
      std::string text;
      if (!ParseQuoted(s, &pos, &text, why)) return false;
      if (!Trim(s.substr(pos)).empty()) {
        *why = "text after the closing quote";
        return false;
      }
      std::u16string wide;
      if (!tl::Utf8ToUtf16(text, &wide, true)) {
        *why = "a text that is not UTF-8";
        return false;
      }
      op->type = REG_SZ;
      // The two zero bytes are the UTF-16 terminator, which belongs to the size of a REG_SZ: "ab"
      // becomes 61 00 62 00 00 00.
      op->data = LeBytes(wide) + std::string(2, '\0');
      return true;
    }
    if (StartsWithNoCase(s, "dword:")) {
      DWORD v;
      if (!ParseHex32(s.substr(6), &v)) {
        *why = "dword: takes one to eight hex digits";
        return false;
      }
      op->type = REG_DWORD;
      op->data.assign(reinterpret_cast<const char*>(&v), 4);
      return true;
    }
    if (StartsWithNoCase(s, "hex")) {
      size_t colon = s.find(':');
      // "hex:" leaves form empty and keeps REG_BINARY; "hex(2):" leaves "(2)", which parses to 2,
      // REG_EXPAND_SZ. The number is itself hexadecimal, so hex(10) is type 16. The size test
      // below refuses "()".
      std::string form = s.substr(3, colon == std::string::npos ? std::string::npos : colon - 3);
      DWORD type = REG_BINARY;
      if (colon == std::string::npos ||
          (!form.empty() && (form.size() < 3 || form.front() != '(' || form.back() != ')' ||
                             !ParseHex32(form.substr(1, form.size() - 2), &type)))) {
        *why = "hex data is written hex:.. or hex(type):..";
        return false;
      }
      std::string bytes;
      if (!HexBytes(s.substr(colon + 1), &bytes, why)) return false;
      op->type = type;
      // REGEDIT4 holds these text types as code page bytes, so they are widened to the UTF-16 that
      // RegSetValueExW takes: 25,41 becomes 25 00 41 00. Unlike for quoted text, no terminator is
      // added here.
      if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::u16string wide;
        if (!tl::AnsiToUtf16(bytes, &wide)) {
          *why = "hex text that is not valid in the root's code page";
          return false;
        }
        op->data = LeBytes(wide);
      } else {
        op->data = bytes;
      }
      return true;
    }
    *why = "unknown value form (expected \"text\", dword:, hex:, hex(n): or -)";
    return false;
  }

  static bool HexBytes(const std::string& s, std::string* out, std::string* why) {
    std::string list = Trim(s);
    // "hex:" with nothing after it is valid and gives an empty value.
    if (list.empty()) return true;
    if (list.back() == ',') list.pop_back();  // left by a continued line
    size_t begin = 0;
    while (true) {
      size_t comma = list.find(',', begin);
      std::string b = Trim(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
      // A single digit is accepted: "5" gives hi 0 and lo 5, while "1F" gives 1 * 16 + 15 = 31. An
      // empty item gets lo -1, so "01,,02" is refused.
      int hi = b.size() == 2 ? HexDigit(b[0]) : 0, lo = b.empty() ? -1 : HexDigit(b.back());
      if (b.empty() || b.size() > 2 || hi < 0 || lo < 0) {
        *why = "\"" + b + "\" is not a hex byte";
        return false;
      }
      out->push_back(static_cast<char>(hi * 16 + lo));
      if (out->size() > kMaxValueBytes) {
        *why = "a value over 1 MiB";
        return false;
      }
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
    return true;
  }

 public:
  std::vector<RegOp> pending_;

 private:
  std::string file_;
  std::vector<std::string> lines_;
  bool haveKey_ = false;
  bool keyDeleted_ = false;
};

std::string Error(const RegOp& op, const char* what, LONG rc) {
  return op.where + ": cannot " + what + " (error " + std::to_string(rc) + ")";
}

// Deletes a key with its subkeys, whatever the root's version does with
// RegDeleteKey.
LONG DeleteTree(HKEY parent, const std::u16string& path) {
  HKEY k;
  LONG rc = RegOpenKeyExW(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k);
  if (rc != ERROR_SUCCESS) return rc;
  // Index 0 is asked for each time, because every pass deletes the subkey found there and the rest
  // move up. The guard bounds the loop.
  for (int guard = 0; guard < 100000; ++guard) {
    // Room for a 255-character name and its terminator. n must be set again on each pass, since
    // the call overwrites it with the length.
    char16_t name[256];
    DWORD n = 256;
    rc = RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    rc = DeleteTree(k, std::u16string(name, n));
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(k);
      return rc;
    }
  }
  RegCloseKey(k);
  return RegDeleteKeyW(parent, path.c_str());
}

}  // namespace

bool ParseRegFile(const std::string& text, const std::string& fileName, std::vector<RegOp>* ops, std::string* error) {
  Parser p(fileName);
  if (!p.Run(text, error)) return false;
  ops->insert(ops->end(), p.pending_.begin(), p.pending_.end());
  return true;
}

// Operations run one by one without rollback, so after a failure the earlier ones stay in the
// registry and in counts. current is the key that value operations act on: kKey sets it and
// kDeleteKey leaves it null.
bool ApplyRegOps(const std::vector<RegOp>& ops, bool fresh, RegCounts* counts, std::string* error) {
  HKEY current = nullptr;
  auto closeCurrent = [&] {
    // The predefined roots are used directly when op.key is empty; they were not opened here, so
    // they are not closed.
    if (current && current != HKEY_LOCAL_MACHINE && current != HKEY_CURRENT_USER && current != HKEY_CLASSES_ROOT &&
        current != HKEY_USERS)
      RegCloseKey(current);
    current = nullptr;
  };
  for (const RegOp& op : ops) {
    LONG rc = ERROR_SUCCESS;
    switch (op.kind) {
      case RegOp::kKey: {
        closeCurrent();
        if (op.key.empty()) {
          current = op.root;
          break;
        }
        DWORD disp = 0;
        rc = RegCreateKeyExW(op.root, op.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current, &disp);
        if (rc != ERROR_SUCCESS) {
          current = nullptr;
          *error = Error(op, "create the key", rc);
          return false;
        }
        if (disp == REG_CREATED_NEW_KEY) ++counts->keys;
        break;
      }
      case RegOp::kDeleteKey:
        closeCurrent();
        // When fresh is false, keys are still created but nothing is deleted or overwritten.
        if (!fresh) break;
        rc = DeleteTree(op.root, op.key);
        // A key that is already absent is the wanted result, so it is neither an error nor
        // counted.
        if (rc == ERROR_SUCCESS) {
          ++counts->deleted;
        } else if (rc != ERROR_FILE_NOT_FOUND) {
          *error = Error(op, "delete the key", rc);
          return false;
        }
        break;
      case RegOp::kValue: {
        // With null outputs this only tests whether the value exists. When fresh is false, a value
        // already there wins over the text, whatever its type or data.
        if (!fresh && RegQueryValueExW(current, op.name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
          ++counts->kept;
          break;
        }
        rc = RegSetValueExW(current, op.name.c_str(), 0, op.type, reinterpret_cast<const BYTE*>(op.data.data()),
                            static_cast<DWORD>(op.data.size()));
        if (rc != ERROR_SUCCESS) {
          closeCurrent();
          *error = Error(op, "write the value", rc);
          return false;
        }
        ++counts->written;
        break;
      }
      case RegOp::kDeleteValue:
        if (!fresh) break;
        rc = RegDeleteValueW(current, op.name.c_str());
        if (rc == ERROR_SUCCESS) {
          ++counts->deleted;
        } else if (rc != ERROR_FILE_NOT_FOUND) {
          closeCurrent();
          *error = Error(op, "delete the value", rc);
          return false;
        }
        break;
    }
  }
  closeCurrent();
  return true;
}

}  // namespace mkroot
