// tlrc: the build-time resource compiler. It reads a resource script (UTF-8,
// a subset of the platform's syntax: DIALOG and DIALOGEX with their control
// statements, STRINGTABLE, BITMAP and ICON from BMP or ICO files, #define and
// #include of id headers) and writes a C++ source that hands the module's
// resources to the loader through the tables of win/exports.h.
//
// Dialog templates are written in their binary form (DLGTEMPLATE or
// DLGTEMPLATEEX, UTF-16 texts), bitmaps as packed DIBs, icons as one
// RT_ICON per image and an RT_GROUP_ICON directory, exactly as the loaders
// of the window layer read them. Anything the compiler does not know (a
// name, a number, a file) stops it with "file:line: reason" and exit code 1,
// so a bad script never yields a half module.
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows.h"

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- style and constant names ----
#define N(x) \
  { #x, static_cast < uint32_t>(x) }
const std::map<std::string, uint32_t>& Names() {
  static const std::map<std::string, uint32_t> names = {N(WS_OVERLAPPED),
                                                        N(WS_POPUP),
                                                        N(WS_CHILD),
                                                        N(WS_MINIMIZE),
                                                        N(WS_VISIBLE),
                                                        N(WS_DISABLED),
                                                        N(WS_CLIPSIBLINGS),
                                                        N(WS_CLIPCHILDREN),
                                                        N(WS_MAXIMIZE),
                                                        N(WS_CAPTION),
                                                        N(WS_BORDER),
                                                        N(WS_DLGFRAME),
                                                        N(WS_VSCROLL),
                                                        N(WS_HSCROLL),
                                                        N(WS_SYSMENU),
                                                        N(WS_THICKFRAME),
                                                        N(WS_GROUP),
                                                        N(WS_TABSTOP),
                                                        N(WS_MINIMIZEBOX),
                                                        N(WS_MAXIMIZEBOX),
                                                        N(WS_SIZEBOX),
                                                        N(WS_OVERLAPPEDWINDOW),
                                                        N(WS_POPUPWINDOW),
                                                        N(WS_CHILDWINDOW),
                                                        N(WS_EX_DLGMODALFRAME),
                                                        N(WS_EX_NOPARENTNOTIFY),
                                                        N(WS_EX_TOPMOST),
                                                        N(WS_EX_ACCEPTFILES),
                                                        N(WS_EX_TRANSPARENT),
                                                        N(WS_EX_TOOLWINDOW),
                                                        N(WS_EX_WINDOWEDGE),
                                                        N(WS_EX_CLIENTEDGE),
                                                        N(WS_EX_CONTEXTHELP),
                                                        N(WS_EX_RIGHT),
                                                        N(WS_EX_LEFT),
                                                        N(WS_EX_CONTROLPARENT),
                                                        N(WS_EX_STATICEDGE),
                                                        N(WS_EX_APPWINDOW),
                                                        N(DS_ABSALIGN),
                                                        N(DS_SYSMODAL),
                                                        N(DS_LOCALEDIT),
                                                        N(DS_SETFONT),
                                                        N(DS_MODALFRAME),
                                                        N(DS_NOIDLEMSG),
                                                        N(DS_SETFOREGROUND),
                                                        N(DS_3DLOOK),
                                                        N(DS_FIXEDSYS),
                                                        N(DS_NOFAILCREATE),
                                                        N(DS_CONTROL),
                                                        N(DS_CENTER),
                                                        N(DS_CENTERMOUSE),
                                                        N(DS_CONTEXTHELP),
                                                        N(DS_SHELLFONT),
                                                        N(BS_PUSHBUTTON),
                                                        N(BS_DEFPUSHBUTTON),
                                                        N(BS_CHECKBOX),
                                                        N(BS_AUTOCHECKBOX),
                                                        N(BS_RADIOBUTTON),
                                                        N(BS_3STATE),
                                                        N(BS_AUTO3STATE),
                                                        N(BS_GROUPBOX),
                                                        N(BS_AUTORADIOBUTTON),
                                                        N(BS_OWNERDRAW),
                                                        N(BS_LEFTTEXT),
                                                        N(BS_TEXT),
                                                        N(BS_ICON),
                                                        N(BS_BITMAP),
                                                        N(BS_LEFT),
                                                        N(BS_RIGHT),
                                                        N(BS_CENTER),
                                                        N(BS_TOP),
                                                        N(BS_BOTTOM),
                                                        N(BS_VCENTER),
                                                        N(BS_PUSHLIKE),
                                                        N(BS_MULTILINE),
                                                        N(BS_NOTIFY),
                                                        N(BS_FLAT),
                                                        N(SS_LEFT),
                                                        N(SS_CENTER),
                                                        N(SS_RIGHT),
                                                        N(SS_ICON),
                                                        N(SS_BLACKRECT),
                                                        N(SS_GRAYRECT),
                                                        N(SS_WHITERECT),
                                                        N(SS_BLACKFRAME),
                                                        N(SS_GRAYFRAME),
                                                        N(SS_WHITEFRAME),
                                                        N(SS_SIMPLE),
                                                        N(SS_LEFTNOWORDWRAP),
                                                        N(SS_OWNERDRAW),
                                                        N(SS_BITMAP),
                                                        N(SS_ETCHEDHORZ),
                                                        N(SS_ETCHEDVERT),
                                                        N(SS_ETCHEDFRAME),
                                                        N(SS_NOPREFIX),
                                                        N(SS_NOTIFY),
                                                        N(SS_CENTERIMAGE),
                                                        N(SS_RIGHTJUST),
                                                        N(SS_SUNKEN),
                                                        N(ES_LEFT),
                                                        N(ES_CENTER),
                                                        N(ES_RIGHT),
                                                        N(ES_MULTILINE),
                                                        N(ES_UPPERCASE),
                                                        N(ES_LOWERCASE),
                                                        N(ES_PASSWORD),
                                                        N(ES_AUTOVSCROLL),
                                                        N(ES_AUTOHSCROLL),
                                                        N(ES_NOHIDESEL),
                                                        N(ES_OEMCONVERT),
                                                        N(ES_READONLY),
                                                        N(ES_WANTRETURN),
                                                        N(ES_NUMBER),
                                                        N(LBS_NOTIFY),
                                                        N(LBS_SORT),
                                                        N(LBS_NOREDRAW),
                                                        N(LBS_MULTIPLESEL),
                                                        N(LBS_OWNERDRAWFIXED),
                                                        N(LBS_OWNERDRAWVARIABLE),
                                                        N(LBS_HASSTRINGS),
                                                        N(LBS_USETABSTOPS),
                                                        N(LBS_NOINTEGRALHEIGHT),
                                                        N(LBS_MULTICOLUMN),
                                                        N(LBS_WANTKEYBOARDINPUT),
                                                        N(LBS_EXTENDEDSEL),
                                                        N(LBS_DISABLENOSCROLL),
                                                        N(LBS_NOSEL),
                                                        N(LBS_STANDARD),
                                                        N(CBS_SIMPLE),
                                                        N(CBS_DROPDOWN),
                                                        N(CBS_DROPDOWNLIST),
                                                        N(CBS_OWNERDRAWFIXED),
                                                        N(CBS_OWNERDRAWVARIABLE),
                                                        N(CBS_AUTOHSCROLL),
                                                        N(CBS_OEMCONVERT),
                                                        N(CBS_SORT),
                                                        N(CBS_HASSTRINGS),
                                                        N(CBS_NOINTEGRALHEIGHT),
                                                        N(CBS_DISABLENOSCROLL),
                                                        N(IDOK),
                                                        N(IDCANCEL),
                                                        N(IDABORT),
                                                        N(IDRETRY),
                                                        N(IDIGNORE),
                                                        N(IDYES),
                                                        N(IDNO),
                                                        N(IDCLOSE),
                                                        N(IDHELP),
                                                        // Common-control styles the dialogs of the system use (their
                                                        // values are the platform's).
                                                        {"LVS_ICON", 0x0000},
                                                        {"LVS_REPORT", 0x0001},
                                                        {"LVS_SMALLICON", 0x0002},
                                                        {"LVS_LIST", 0x0003},
                                                        {"LVS_SINGLESEL", 0x0004},
                                                        {"LVS_SHOWSELALWAYS", 0x0008},
                                                        {"LVS_SORTASCENDING", 0x0010},
                                                        {"LVS_SORTDESCENDING", 0x0020},
                                                        {"LVS_SHAREIMAGELISTS", 0x0040},
                                                        {"LVS_NOLABELWRAP", 0x0080},
                                                        {"LVS_AUTOARRANGE", 0x0100},
                                                        {"LVS_EDITLABELS", 0x0200},
                                                        {"LVS_OWNERDRAWFIXED", 0x0400},
                                                        {"LVS_NOSCROLL", 0x2000},
                                                        {"LVS_NOCOLUMNHEADER", 0x4000},
                                                        {"LVS_NOSORTHEADER", 0x8000},
                                                        {"TVS_HASBUTTONS", 0x0001},
                                                        {"TVS_HASLINES", 0x0002},
                                                        {"TVS_LINESATROOT", 0x0004},
                                                        {"TVS_EDITLABELS", 0x0008},
                                                        {"TVS_DISABLEDRAGDROP", 0x0010},
                                                        {"TVS_SHOWSELALWAYS", 0x0020},
                                                        {"PBS_SMOOTH", 0x01},
                                                        {"PBS_VERTICAL", 0x04},
                                                        {"TCS_TABS", 0x0000}};
  return names;
}
#undef N

// Classes the templates name by ordinal (0xFFFF + atom).
const std::map<std::string, uint16_t>& PredefinedClasses() {
  static const std::map<std::string, uint16_t> classes = {{"BUTTON", 0x80},  {"EDIT", 0x81},      {"STATIC", 0x82},
                                                          {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
  return classes;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- UTF-8 to UTF-16 ----
std::u16string Utf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      throw Failure(where + ": text is not UTF-8");
    }
    if (i + static_cast<size_t>(extra) >= s.size() + (extra ? 0 : 1)) throw Failure(where + ": text is not UTF-8");
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) throw Failure(where + ": text is not UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// ---- tokens ----
enum class Tok { End, Name, Number, String, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // name (as written), string contents (UTF-8) or punctuation
  uint32_t number = 0;
  int line = 0;
};

class Lexer {
 public:
  Lexer(std::string text, std::string file) : s_(std::move(text)), file_(std::move(file)) {}

  std::vector<Token> All(std::map<std::string, uint32_t>* defines, const std::string& dir, int depth) {
    std::vector<Token> out;
    for (;;) {
      Token t = Next(defines, dir, depth);
      if (t.kind == Tok::End) break;
      out.push_back(t);
    }
    return out;
  }

  std::string Where(int line) const { return file_ + ":" + std::to_string(line); }

 private:
  Token Next(std::map<std::string, uint32_t>* defines, const std::string& dir, int depth) {
    for (;;) {
      SkipBlank();
      if (i_ >= s_.size()) return Token{Tok::End, "", 0, line_};
      if (s_[i_] == '#' && AtLineStart()) {
        Directive(defines, dir, depth);
        continue;
      }
      break;
    }
    Token t;
    t.line = line_;
    char c = s_[i_];
    if (c == '"') {
      t.kind = Tok::String;
      ++i_;
      for (;;) {
        if (i_ >= s_.size() || s_[i_] == '\n') throw Failure(Where(t.line) + ": a text without its closing quote");
        char d = s_[i_++];
        if (d == '"') {
          if (i_ < s_.size() && s_[i_] == '"') {  // "" stands for one quote
            t.text += '"';
            ++i_;
            continue;
          }
          break;
        }
        if (d == '\\' && i_ < s_.size()) {
          char e = s_[i_++];
          switch (e) {
            case 'n':
              t.text += '\n';
              break;
            case 'r':
              t.text += '\r';
              break;
            case 't':
              t.text += '\t';
              break;
            case '\\':
              t.text += '\\';
              break;
            case '"':
              t.text += '"';
              break;
            case '0':
              t.text += '\0';
              break;
            default:
              throw Failure(Where(t.line) + ": unknown escape \\" + std::string(1, e));
          }
          continue;
        }
        t.text += d;
      }
      Utf16(t.text, Where(t.line));  // every text must be UTF-8
      return t;
    }
    if (IsDigit(c)) {
      t.kind = Tok::Number;
      size_t start = i_;
      while (i_ < s_.size() && (IsAlnum(s_[i_]))) ++i_;
      std::string num = s_.substr(start, i_ - start);
      t.text = num;
      t.number = ParseNumber(num, t.line);
      return t;
    }
    if (IsAlpha(c) || c == '_') {
      t.kind = Tok::Name;
      size_t start = i_;
      while (i_ < s_.size() && (IsAlnum(s_[i_]) || s_[i_] == '_')) ++i_;
      t.text = s_.substr(start, i_ - start);
      return t;
    }
    if (strchr(",|(){}-+", c)) {
      t.kind = Tok::Punct;
      t.text = std::string(1, c);
      ++i_;
      return t;
    }
    throw Failure(Where(line_) + ": unexpected character '" + std::string(1, c) + "'");
  }

  uint32_t ParseNumber(std::string num, int line) const {
    if (!num.empty() && (num.back() == 'L' || num.back() == 'l' || num.back() == 'U' || num.back() == 'u'))
      num.pop_back();
    if (num.empty()) throw Failure(Where(line) + ": bad number");
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(num.c_str(), &end, 0);
    if (errno || !end || *end || v > 0xFFFFFFFFull) throw Failure(Where(line) + ": bad number " + num);
    return static_cast<uint32_t>(v);
  }

  void Directive(std::map<std::string, uint32_t>* defines, const std::string& dir, int depth) {
    size_t eol = s_.find('\n', i_);
    if (eol == std::string::npos) eol = s_.size();
    std::string line = s_.substr(i_, eol - i_);
    int at = line_;
    i_ = eol;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "#define") {
      std::string name, value;
      in >> name;
      std::getline(in, value);
      size_t c = value.find("//");
      if (c != std::string::npos) value.resize(c);
      // A define's value may be an expression of numbers and known names.
      Lexer sub(value, file_);
      sub.line_ = at;
      std::vector<Token> toks = sub.All(defines, dir, depth);
      uint32_t v = 0;
      bool any = false;
      for (const Token& t : toks) {
        if (t.kind == Tok::Number) {
          v |= t.number;
          any = true;
        } else if (t.kind == Tok::Name) {
          auto d = defines->find(t.text);
          if (d == defines->end()) {
            auto n = Names().find(t.text);
            if (n == Names().end()) throw Failure(Where(at) + ": unknown name " + t.text);
            v |= n->second;
          } else {
            v |= d->second;
          }
          any = true;
        } else if (t.kind == Tok::Punct && (t.text == "(" || t.text == ")" || t.text == "|")) {
          continue;
        } else {
          throw Failure(Where(at) + ": a define this compiler cannot read");
        }
      }
      if (name.empty() || !any) throw Failure(Where(at) + ": a define without a value");
      (*defines)[name] = v;
      return;
    }
    if (word == "#include") {
      std::string rest;
      std::getline(in, rest);
      size_t a = rest.find('"'), b = rest.rfind('"');
      if (a == std::string::npos || b == a) {
        // <windows.h> and friends: their names are built in.
        if (rest.find('<') != std::string::npos) return;
        throw Failure(Where(at) + ": bad include");
      }
      if (depth > 8) throw Failure(Where(at) + ": includes nested too deep");
      std::string path = dir + "/" + rest.substr(a + 1, b - a - 1);
      std::ifstream f(path, std::ios::binary);
      if (!f) throw Failure(Where(at) + ": cannot open " + path);
      std::stringstream ss;
      ss << f.rdbuf();
      Lexer sub(ss.str(), path);
      std::vector<Token> toks = sub.All(defines, dir, depth + 1);
      if (!toks.empty()) throw Failure(sub.Where(toks.front().line) + ": an included file may hold defines only");
      return;
    }
    if (word == "#pragma" || word == "#if" || word == "#ifdef" || word == "#ifndef" || word == "#endif" ||
        word == "#else" || word == "#undef")
      return;  // guards and pragmas of id headers: nothing to do
    throw Failure(Where(at) + ": unknown directive " + word);
  }

  bool AtLineStart() const {
    for (size_t k = i_; k > 0; --k) {
      char c = s_[k - 1];
      if (c == '\n') return true;
      if (c != ' ' && c != '\t') return false;
    }
    return true;
  }

  void SkipBlank() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        i_ += 2;
        while (i_ + 1 < s_.size() && !(s_[i_] == '*' && s_[i_ + 1] == '/')) {
          if (s_[i_] == '\n') ++line_;
          ++i_;
        }
        i_ = std::min(s_.size(), i_ + 2);
      } else if (static_cast<unsigned char>(c) == 0xEF && s_.compare(i_, 3, "\xEF\xBB\xBF") == 0) {
        i_ += 3;  // a byte-order mark
      } else {
        break;
      }
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }

  std::string s_;
  std::string file_;
  size_t i_ = 0;
  int line_ = 1;
};

// ---- binary output ----
class Bytes {
 public:
  void Byte(uint8_t b) { d_.push_back(b); }
  void Word(uint32_t w) {
    Byte(static_cast<uint8_t>(w));
    Byte(static_cast<uint8_t>(w >> 8));
  }
  void Dword(uint32_t v) {
    Word(v & 0xFFFF);
    Word(v >> 16);
  }
  void Text(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  void Align4() {
    while (d_.size() % 4) Byte(0);
  }
  void Append(const std::vector<uint8_t>& v) { d_.insert(d_.end(), v.begin(), v.end()); }
  const std::vector<uint8_t>& Data() const { return d_; }

 private:
  std::vector<uint8_t> d_;
};

// A resource name or a template field that is a number or a text.
struct NameOrId {
  bool isId = true;
  uint32_t id = 0;
  std::string text;  // UTF-8
};

struct Resource {
  std::string type;  // "RT_DIALOG" and so on
  NameOrId name;
  std::vector<uint8_t> data;
};

struct Item {
  NameOrId title;
  uint32_t id = 0;
  NameOrId cls;  // id: a predefined ordinal
  uint32_t style = 0, exStyle = 0, helpId = 0;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
};

class Parser {
 public:
  Parser(std::vector<Token> toks, const Lexer& lex, std::string dir, std::map<std::string, uint32_t> defines)
      : t_(std::move(toks)), lex_(lex), dir_(std::move(dir)), defines_(std::move(defines)) {}

  void Run() {
    while (!AtEnd()) Statement();
  }

  std::vector<Resource> resources;
  std::map<uint32_t, std::string> strings;

 private:
  // -- token helpers --
  bool AtEnd() const { return p_ >= t_.size(); }
  const Token& Peek() const {
    static const Token end;
    return AtEnd() ? end : t_[p_];
  }
  int Line() const { return AtEnd() ? (t_.empty() ? 1 : t_.back().line) : t_[p_].line; }
  // The line of the token last taken: where a fault found after reading
  // something (a text, a repeated id) is.
  int LastLine() const { return p_ ? t_[p_ - 1].line : Line(); }
  [[noreturn]] void Fail(const std::string& why) const { throw Failure(lex_.Where(Line()) + ": " + why); }
  // A token is wanted here: a script that has none left ends too early.
  void Need() const {
    if (AtEnd()) Fail("the script ends too early");
  }
  [[noreturn]] void FailAt(int line, const std::string& why) const { throw Failure(lex_.Where(line) + ": " + why); }
  Token Take() {
    Need();
    return t_[p_++];
  }
  bool IsPunct(const char* p) const { return Peek().kind == Tok::Punct && Peek().text == p; }
  bool IsWord(const char* w) const { return Peek().kind == Tok::Name && Upper(Peek().text) == w; }
  bool Accept(const char* p) {
    if (!IsPunct(p)) return false;
    ++p_;
    return true;
  }
  void Expect(const char* p) {
    Need();
    if (!Accept(p)) Fail(std::string("expected '") + p + "'");
  }
  void Comma() { Expect(","); }
  bool IsBegin() const { return IsWord("BEGIN") || IsPunct("{"); }
  bool IsEnd() const { return IsWord("END") || IsPunct("}"); }
  void Begin() {
    Need();
    if (!IsBegin()) Fail("expected BEGIN");
    ++p_;
  }
  std::string String() {
    Need();
    if (Peek().kind != Tok::String) Fail("expected a text in quotes");
    return Take().text;
  }

  // A name that is a define or a known constant.
  std::optional<uint32_t> Known(const std::string& n) const {
    auto d = defines_.find(n);
    if (d != defines_.end()) return d->second;
    auto k = Names().find(n);
    if (k != Names().end()) return k->second;
    return std::nullopt;
  }

  // An expression of numbers and names with |, + and -, NOT and brackets;
  // `clear` collects the bits NOT removes from the statement's default.
  uint32_t Primary(uint32_t* clear) {
    Need();
    if (IsWord("NOT")) {
      ++p_;
      uint32_t dummy = 0;
      uint32_t v = Primary(&dummy);
      if (!clear) Fail("NOT where no style is given");
      *clear |= v;
      return 0;
    }
    if (Accept("(")) {
      uint32_t v = Expression(clear);
      Expect(")");
      return v;
    }
    if (Accept("-")) return static_cast<uint32_t>(-static_cast<int64_t>(Primary(nullptr)));
    const Token& t = Peek();
    if (t.kind == Tok::Number) return Take().number;
    if (t.kind == Tok::Name) {
      std::optional<uint32_t> v = Known(t.text);
      if (!v) Fail("unknown name " + t.text);
      ++p_;
      return *v;
    }
    Fail("expected a number");
  }
  uint32_t Expression(uint32_t* clear = nullptr) {
    uint32_t v = Primary(clear);
    for (;;) {
      if (Accept("|")) {
        v |= Primary(clear);
      } else if (Accept("+")) {
        v += Primary(clear);
      } else if (IsPunct("-") && p_ + 1 < t_.size()) {
        ++p_;
        v -= Primary(clear);
      } else {
        return v;
      }
    }
  }
  int32_t Coord() {
    int64_t v = static_cast<int32_t>(Expression());
    if (v < -32768 || v > 32767) Fail("a coordinate out of range");
    return static_cast<int32_t>(v);
  }
  // A style given to a statement: ORed with the default, less what NOT names.
  // `typeMask`: bits of a kind of control (the combo box's type) that a
  // given style replaces rather than adds to.
  uint32_t Style(uint32_t def, uint32_t typeMask = 0) {
    uint32_t clear = 0;
    uint32_t v = Expression(&clear);
    if (v & typeMask) def &= ~typeMask;
    return (def | v) & ~clear;
  }

  NameOrId ResourceName(const Token& t) {
    NameOrId n;
    if (t.kind == Tok::Number) {
      if (t.number > 0xFFFF) Fail("a resource id above 65535");
      n.id = t.number;
      return n;
    }
    if (t.kind == Tok::Name) {
      if (std::optional<uint32_t> v = Known(t.text)) {
        if (*v > 0xFFFF) Fail("a resource id above 65535");
        n.id = *v;
        return n;
      }
      n.isId = false;
      n.text = Upper(t.text);
      return n;
    }
    if (t.kind == Tok::String) {
      n.isId = false;
      n.text = Upper(t.text);
      return n;
    }
    Fail("expected a resource name");
  }

  // -- statements --
  void Statement() {
    if (IsWord("STRINGTABLE")) {
      ++p_;
      StringTable();
      return;
    }
    if (IsWord("LANGUAGE")) {  // LANGUAGE a, b: one language only
      ++p_;
      Expression();
      Comma();
      Expression();
      return;
    }
    Token nameTok = Take();
    NameOrId name = ResourceName(nameTok);
    if (Peek().kind != Tok::Name) Fail("expected a resource type");
    std::string type = Upper(Take().text);
    if (type == "DIALOG" || type == "DIALOGEX") {
      Dialog(name, type == "DIALOGEX");
    } else if (type == "BITMAP") {
      Bitmap(name);
    } else if (type == "ICON") {
      Icon(name);
    } else {
      p_--;
      Fail("unknown resource type " + Peek().text);
    }
  }

  void StringTable() {
    while (!IsBegin()) {
      if (AtEnd()) Fail("expected BEGIN");
      ++p_;  // memory options and the like
    }
    Begin();
    while (!IsEnd()) {
      uint32_t id = Expression();
      if (id > 0xFFFF) Fail("a string id above 65535");
      Accept(",");
      std::string s = String();
      if (strings.count(id)) FailAt(LastLine(), "string " + std::to_string(id) + " given twice");
      strings[id] = s;
    }
    ++p_;
  }

  std::vector<uint8_t> ReadFile(const std::string& rel) {
    std::string path = rel.size() && rel[0] == '/' ? rel : dir_ + "/" + rel;
    std::ifstream f(path, std::ios::binary);
    if (!f) FailAt(LastLine(), "cannot open " + path);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return d;
  }

  static uint32_t Le32(const std::vector<uint8_t>& d, size_t o) {
    return d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (static_cast<uint32_t>(d[o + 3]) << 24);
  }
  static uint16_t Le16(const std::vector<uint8_t>& d, size_t o) {
    return static_cast<uint16_t>(d[o] | (d[o + 1] << 8));
  }

  static bool IsPng(const std::vector<uint8_t>& d) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && memcmp(d.data(), kSig, 8) == 0;
  }

  // A PNG file as rows of blue, green, red, alpha, the top row first.
  std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& d, uint32_t* w, uint32_t* h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, d.data(), d.size()))
      FailAt(LastLine(), std::string("a PNG file that cannot be read: ") + img.message);
    if (img.width == 0 || img.height == 0 || img.width > 32767 || img.height > 32767 ||
        static_cast<uint64_t>(img.width) * img.height > (64u << 20)) {
      png_image_free(&img);
      FailAt(LastLine(), "a PNG image too large for a resource");
    }
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
      std::string why = img.message;
      png_image_free(&img);
      FailAt(LastLine(), "a PNG file that cannot be read: " + why);
    }
    *w = img.width;
    *h = img.height;
    return px;
  }

  static void Header(Bytes* b, uint32_t w, int32_t h, uint16_t bits, uint32_t imageSize) {
    b->Dword(40);
    b->Dword(w);
    b->Dword(static_cast<uint32_t>(h));
    b->Word(1);
    b->Word(bits);
    b->Dword(0);  // BI_RGB
    b->Dword(imageSize);
    b->Dword(0);
    b->Dword(0);
    b->Dword(0);
    b->Dword(0);
  }

  // A PNG as a 24-bit bottom-up packed DIB (its alpha is dropped).
  std::vector<uint8_t> PngDib(const std::vector<uint8_t>& d) {
    uint32_t w, h;
    std::vector<uint8_t> px = DecodePng(d, &w, &h);
    uint32_t stride = (w * 3 + 3) & ~3u;
    Bytes b;
    Header(&b, w, static_cast<int32_t>(h), 24, stride * h);
    for (uint32_t y = h; y-- > 0;) {
      const uint8_t* row = px.data() + static_cast<size_t>(y) * w * 4;
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) b.Byte(row[x * 4 + static_cast<uint32_t>(c)]);
      for (uint32_t pad = w * 3; pad < stride; ++pad) b.Byte(0);
    }
    return b.Data();
  }

  // A PNG as one 32-bit icon image: colour rows, then the AND mask (1 where
  // the picture is fully transparent), both bottom-up.
  std::vector<uint8_t> PngIconImage(const std::vector<uint8_t>& d, uint32_t* w, uint32_t* h) {
    std::vector<uint8_t> px = DecodePng(d, w, h);
    if (*w > 256 || *h > 256) FailAt(LastLine(), "an icon larger than 256 x 256");
    uint32_t maskStride = ((*w + 31) / 32) * 4;
    Bytes b;
    Header(&b, *w, static_cast<int32_t>(*h * 2), 32, (*w * 4 + maskStride) * *h);
    for (uint32_t y = *h; y-- > 0;)
      for (uint32_t i = 0; i < *w * 4; ++i) b.Byte(px[static_cast<size_t>(y) * *w * 4 + i]);
    for (uint32_t y = *h; y-- > 0;) {
      for (uint32_t x0 = 0; x0 < maskStride * 8; x0 += 8) {
        uint8_t bits = 0;
        for (uint32_t k = 0; k < 8; ++k) {
          uint32_t x = x0 + k;
          if (x < *w && px[(static_cast<size_t>(y) * *w + x) * 4 + 3] == 0) bits |= static_cast<uint8_t>(0x80 >> k);
        }
        b.Byte(bits);
      }
    }
    return b.Data();
  }

  void Bitmap(const NameOrId& name) {
    std::vector<uint8_t> d = ReadFile(String());
    if (IsPng(d)) {
      resources.push_back(Resource{"RT_BITMAP", name, PngDib(d)});
      return;
    }
    // A BMP file is a 14-byte file header and the packed DIB the resource holds.
    if (d.size() < 14 + 40 || d[0] != 'B' || d[1] != 'M') FailAt(LastLine(), "not a BMP file");
    uint32_t hdr = Le32(d, 14);
    if (hdr < 12 || 14 + static_cast<size_t>(hdr) > d.size()) FailAt(LastLine(), "a BMP file with a bad header");
    resources.push_back(Resource{"RT_BITMAP", name, std::vector<uint8_t>(d.begin() + 14, d.end())});
  }

  void Icon(const NameOrId& name) {
    std::vector<uint8_t> d = ReadFile(String());
    if (IsPng(d)) {
      uint32_t w, h;
      std::vector<uint8_t> img = PngIconImage(d, &w, &h);
      uint32_t iconId = ++iconIds_;
      if (iconId > 0xFFFF) Fail("too many icon images");
      NameOrId imgName;
      imgName.id = iconId;
      Bytes group;
      group.Word(0);
      group.Word(1);
      group.Word(1);
      group.Byte(static_cast<uint8_t>(w == 256 ? 0 : w));
      group.Byte(static_cast<uint8_t>(h == 256 ? 0 : h));
      group.Byte(0);  // colours: more than 256
      group.Byte(0);
      group.Word(1);
      group.Word(32);
      group.Dword(static_cast<uint32_t>(img.size()));
      group.Word(static_cast<uint16_t>(iconId));
      resources.push_back(Resource{"RT_ICON", imgName, std::move(img)});
      resources.push_back(Resource{"RT_GROUP_ICON", name, group.Data()});
      return;
    }
    if (d.size() < 6 || Le16(d, 0) != 0 || Le16(d, 2) != 1) FailAt(LastLine(), "not an ICO file");
    uint16_t count = Le16(d, 4);
    if (count == 0 || 6 + 16u * count > d.size()) FailAt(LastLine(), "an ICO file with a bad directory");
    Bytes group;
    group.Word(0);
    group.Word(1);
    group.Word(count);
    for (uint16_t i = 0; i < count; ++i) {
      size_t e = 6 + 16u * i;
      uint32_t size = Le32(d, e + 8), offset = Le32(d, e + 12);
      if (offset > d.size() || size > d.size() - offset || size < 40)
        FailAt(LastLine(), "an ICO image outside its file");
      uint32_t iconId = ++iconIds_;
      if (iconId > 0xFFFF) Fail("too many icon images");
      NameOrId img;
      img.id = iconId;
      resources.push_back(
          Resource{"RT_ICON", img, std::vector<uint8_t>(d.begin() + offset, d.begin() + offset + size)});
      for (int k = 0; k < 8; ++k) group.Byte(d[e + static_cast<size_t>(k)]);  // width .. bit count
      group.Dword(size);
      group.Word(iconId);
    }
    resources.push_back(Resource{"RT_GROUP_ICON", name, group.Data()});
  }

  // The title of a control statement: a text or a resource number.
  NameOrId Title() {
    NameOrId n;
    if (Peek().kind == Tok::String) {
      n.isId = false;
      n.text = Take().text;
    } else {
      n.id = Expression();
      if (n.id > 0xFFFF) Fail("a title id above 65535");
    }
    return n;
  }

  void Rect(Item* it, bool sizeOptional = false) {
    it->x = Coord();
    Comma();
    it->y = Coord();
    if (sizeOptional && !IsPunct(",")) return;
    Comma();
    it->cx = Coord();
    Comma();
    it->cy = Coord();
  }

  // The optional tail of a control statement: style, extended style, help id.
  void Tail(Item* it, bool ex, uint32_t typeMask = 0) {
    if (Accept(",")) {
      it->style = Style(it->style, typeMask);
      if (Accept(",")) {
        it->exStyle = Expression();
        if (ex && Accept(",")) it->helpId = Expression();
      }
    }
  }

  NameOrId Predefined(const char* cls) {
    NameOrId n;
    n.id = PredefinedClasses().at(cls);
    return n;
  }

  Item Control(bool ex) {
    Item it;
    std::string kw = Upper(Take().text);
    constexpr uint32_t base = WS_CHILD | WS_VISIBLE;
    struct Short {
      const char* word;
      const char* cls;
      uint32_t style;
      bool titled;
    };
    static const Short kShort[] = {
        {"LTEXT", "STATIC", base | WS_GROUP | SS_LEFT, true},
        {"CTEXT", "STATIC", base | WS_GROUP | SS_CENTER, true},
        {"RTEXT", "STATIC", base | WS_GROUP | SS_RIGHT, true},
        {"PUSHBUTTON", "BUTTON", base | WS_TABSTOP | BS_PUSHBUTTON, true},
        {"DEFPUSHBUTTON", "BUTTON", base | WS_TABSTOP | BS_DEFPUSHBUTTON, true},
        {"GROUPBOX", "BUTTON", base | BS_GROUPBOX, true},
        {"CHECKBOX", "BUTTON", base | WS_TABSTOP | BS_CHECKBOX, true},
        {"AUTOCHECKBOX", "BUTTON", base | WS_TABSTOP | BS_AUTOCHECKBOX, true},
        {"RADIOBUTTON", "BUTTON", base | BS_RADIOBUTTON, true},
        {"AUTORADIOBUTTON", "BUTTON", base | BS_AUTORADIOBUTTON, true},
        {"EDITTEXT", "EDIT", base | WS_TABSTOP | WS_BORDER | ES_LEFT, false},
        {"LISTBOX", "LISTBOX", base | WS_TABSTOP | WS_BORDER | LBS_NOTIFY, false},
        {"COMBOBOX", "COMBOBOX", base | WS_TABSTOP | CBS_SIMPLE, false},
    };
    if (kw == "CONTROL") {
      it.title = Title();
      Comma();
      it.id = Expression();
      Comma();
      if (Peek().kind == Tok::String) {
        std::string c = Take().text;
        auto p = PredefinedClasses().find(Upper(c));
        if (p != PredefinedClasses().end()) {
          it.cls.id = p->second;
        } else {
          it.cls.isId = false;
          it.cls.text = c;
        }
      } else if (Peek().kind == Tok::Name && PredefinedClasses().count(Upper(Peek().text))) {
        it.cls.id = PredefinedClasses().at(Upper(Take().text));
      } else {
        Fail("expected a control class");
      }
      Comma();
      it.style = Style(base);
      Comma();
      Rect(&it);
      if (Accept(",")) {
        it.exStyle = Expression();
        if (ex && Accept(",")) it.helpId = Expression();
      }
      return it;
    }
    if (kw == "ICON") {
      it.title = Title();
      Comma();
      it.id = Expression();
      Comma();
      it.cls = Predefined("STATIC");
      it.style = base | SS_ICON;
      Rect(&it, true);
      Tail(&it, ex);
      return it;
    }
    for (const Short& s : kShort) {
      if (kw != s.word) continue;
      if (s.titled) {
        it.title = Title();
        Comma();
      } else {
        it.title.isId = false;
      }
      it.id = Expression();
      Comma();
      it.cls = Predefined(s.cls);
      it.style = s.style;
      Rect(&it);
      // A combo box's given type (drop-down, drop-down list) replaces the
      // default simple one.
      Tail(&it, ex, strcmp(s.word, "COMBOBOX") == 0 ? 0x3u : 0u);
      return it;
    }
    p_--;
    Fail("unknown control statement " + kw);
  }

  void Dialog(const NameOrId& name, bool ex) {
    Item dlg;
    Rect(&dlg);
    uint32_t helpId = 0;
    if (ex && Accept(",")) helpId = Expression();
    bool styleGiven = false;
    uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    uint32_t exStyle = 0;
    std::string caption;
    bool hasCaption = false;
    NameOrId cls;
    bool hasClass = false;
    bool hasFont = false;
    uint32_t pointSize = 0, weight = 0, italic = 0, charset = 1;
    std::string face;
    while (!IsBegin()) {
      if (AtEnd()) Fail("expected BEGIN");
      if (Peek().kind != Tok::Name) Fail("expected a dialog option");
      std::string opt = Upper(Take().text);
      if (opt == "STYLE") {
        uint32_t clear = 0;
        style = Expression(&clear) & ~clear;
        styleGiven = true;
      } else if (opt == "EXSTYLE") {
        exStyle = Expression();
      } else if (opt == "CAPTION") {
        caption = String();
        hasCaption = true;
      } else if (opt == "CLASS") {
        hasClass = true;
        if (Peek().kind == Tok::String) {
          cls.isId = false;
          cls.text = Take().text;
        } else {
          cls.id = Expression();
        }
      } else if (opt == "FONT") {
        hasFont = true;
        pointSize = Expression();
        Comma();
        face = String();
        if (ex && Accept(",")) {
          weight = Expression();
          if (Accept(",")) {
            italic = Expression();
            if (Accept(",")) charset = Expression();
          }
        }
      } else if (opt == "LANGUAGE" || opt == "CHARACTERISTICS" || opt == "VERSION") {
        Expression();
        if (opt == "LANGUAGE") {
          Comma();
          Expression();
        }
      } else if (opt == "MENU") {
        Fail("dialogs with menus are not supported");
      } else {
        Fail("unknown dialog option " + opt);
      }
    }
    (void)styleGiven;
    if (hasCaption) style |= WS_CAPTION;
    if (hasFont) style |= DS_SETFONT;
    Begin();
    std::vector<Item> items;
    while (!IsEnd()) {
      if (Peek().kind != Tok::Name) Fail("expected a control statement");
      items.push_back(Control(ex));
    }
    ++p_;
    if (items.size() > 0xFFFF) Fail("too many controls");
    std::string where = lex_.Where(Line());

    Bytes b;
    if (ex) {
      b.Word(1);
      b.Word(0xFFFF);
      b.Dword(helpId);
      b.Dword(exStyle);
      b.Dword(style);
    } else {
      b.Dword(style);
      b.Dword(exStyle);
    }
    b.Word(static_cast<uint32_t>(items.size()));
    b.Word(static_cast<uint16_t>(dlg.x));
    b.Word(static_cast<uint16_t>(dlg.y));
    b.Word(static_cast<uint16_t>(dlg.cx));
    b.Word(static_cast<uint16_t>(dlg.cy));
    b.Word(0);  // no menu
    if (!hasClass) {
      b.Word(0);
    } else if (cls.isId) {
      b.Word(0xFFFF);
      b.Word(cls.id);
    } else {
      b.Text(Utf16(cls.text, where));
    }
    b.Text(Utf16(caption, where));
    if (hasFont) {
      b.Word(pointSize);
      if (ex) {
        b.Word(weight);
        b.Byte(static_cast<uint8_t>(italic));
        b.Byte(static_cast<uint8_t>(charset));
      }
      b.Text(Utf16(face, where));
    }
    for (const Item& it : items) {
      b.Align4();
      if (ex) {
        b.Dword(it.helpId);
        b.Dword(it.exStyle);
        b.Dword(it.style);
      } else {
        b.Dword(it.style);
        b.Dword(it.exStyle);
      }
      b.Word(static_cast<uint16_t>(it.x));
      b.Word(static_cast<uint16_t>(it.y));
      b.Word(static_cast<uint16_t>(it.cx));
      b.Word(static_cast<uint16_t>(it.cy));
      if (ex) {
        b.Dword(it.id);
      } else {
        b.Word(it.id & 0xFFFF);
      }
      if (it.cls.isId) {
        b.Word(0xFFFF);
        b.Word(it.cls.id);
      } else {
        b.Text(Utf16(it.cls.text, where));
      }
      if (it.title.isId) {
        b.Word(0xFFFF);
        b.Word(it.title.id);
      } else {
        b.Text(Utf16(it.title.text, where));
      }
      b.Word(0);  // no creation data
    }
    resources.push_back(Resource{"RT_DIALOG", name, b.Data()});
  }

  std::vector<Token> t_;
  const Lexer& lex_;
  std::string dir_;
  std::map<std::string, uint32_t> defines_;
  size_t p_ = 0;
  uint32_t iconIds_ = 0;
};

// A C++ string literal of UTF-8 bytes (octal escapes never run into the
// next character).
std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string Generate(const std::string& script, const Parser& p) {
  std::ostringstream o;
  o << "// Made by tlrc from " << script << "; do not edit.\n";
  o << "#include \"windows.h\"\n#include \"win/exports.h\"\n\nnamespace {\n";
  for (size_t i = 0; i < p.resources.size(); ++i) {
    const std::vector<uint8_t>& d = p.resources[i].data;
    o << "alignas(4) const unsigned char kTlrcRes" << i << "[] = {";
    for (size_t k = 0; k < d.size(); ++k) {
      if (k % 16 == 0) o << "\n   ";
      o << " " << static_cast<unsigned>(d[k]) << ",";
    }
    if (d.empty()) o << "0";
    o << "};\n";
  }
  o << "}  // namespace\n\n";
  if (!p.strings.empty()) {
    o << "TL_STRING_TABLE(kTlrcStrings) = {\n";
    for (const auto& [id, text] : p.strings) o << "    {" << id << ", " << Literal(text) << "},\n";
    o << "};\n";
  }
  if (!p.resources.empty()) {
    o << "TL_DATA_TABLE(kTlrcData) = {\n";
    for (size_t i = 0; i < p.resources.size(); ++i) {
      const Resource& r = p.resources[i];
      std::string name = r.name.isId ? "MAKEINTRESOURCEA(" + std::to_string(r.name.id) + ")" : Literal(r.name.text);
      o << "    {" << r.type << ", " << name << ", kTlrcRes" << i << ", sizeof kTlrcRes" << i << "},\n";
    }
    o << "};\n";
  }
  o << "TL_RESOURCES(" << (p.strings.empty() ? "nullptr" : "kTlrcStrings") << ", "
    << (p.resources.empty() ? "nullptr" : "kTlrcData") << ", nullptr);\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tlrc <script.rc> <out.cpp>\n");
    return 2;
  }
  std::string script = argv[1], out = argv[2];
  try {
    std::ifstream f(script, std::ios::binary);
    if (!f) throw Failure(script + ": cannot open");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string dir = script.find('/') == std::string::npos ? "." : script.substr(0, script.rfind('/'));
    std::map<std::string, uint32_t> defines;
    Lexer lex(ss.str(), script);
    std::vector<Token> toks = lex.All(&defines, dir, 0);
    Parser p(std::move(toks), lex, dir, defines);
    p.Run();
    std::string text = Generate(script, p);
    std::string tmp = out + ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      if (!o || !(o << text) || !o.flush()) throw Failure(out + ": cannot write");
    }
    if (rename(tmp.c_str(), out.c_str()) != 0) throw Failure(out + ": cannot write");
  } catch (const Failure& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
