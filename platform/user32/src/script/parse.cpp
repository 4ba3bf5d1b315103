// The UI script's reader. A line is words and double-quoted texts (with
// \" \\ \n \t); `#` outside a text starts a comment. Each step is checked
// whole here, so a script with any unreadable line runs nothing.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/sysinfo.h"
#include "internal/uiscript.h"

namespace tl::ui::script {

namespace {

// A quoted text stays joined to the word right before it, so text~="Save" is one token with word
// text~= and str Save. A text standing alone has an empty word. hasStr tells an empty text "" from
// no text at all.
struct Tok {
  std::string word;  // before the text, e.g. "text~=" (or the whole word)
  bool hasStr = false;
  std::u16string str;
};

// Thrown from any depth of the line parsing and caught in Parse, which adds the line number, so
// the helpers need not know which line they are on.
struct Bad {
  std::string reason;
};

// Returns no tokens for a blank or comment line, and throws Bad when a quoted text is malformed.
std::vector<Tok> Tokenize(const std::string& line) {
  std::vector<Tok> out;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // A # is looked for only where a token would begin, so a#b stays one word.
    if (i >= n || line[i] == '#') break;
    Tok t;
    while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"') t.word += line[i++];
    if (i < n && line[i] == '"') {
      ++i;
      std::string s;
      bool closed = false;
      while (i < n) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash as the last character leaves closed false, so the line is reported as
          // missing its closing quote.
          if (i >= n) break;
          char e = line[i++];
          switch (e) {
            case '"':
            case '\\':
              s += e;
              break;
            case 'n':
              s += '\n';
              break;
            case 't':
              s += '\t';
              break;
            default:
              throw Bad{std::string("unknown escape \\") + e};
          }
          continue;
        }
        s += c;
      }
      if (!closed) throw Bad{"a text without its closing quote"};
      // A blank or the line's end must follow the closing quote. Both "a""b" and "a"# therefore
      // fail instead of being split into two tokens.
      if (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') throw Bad{"text run into what follows it"};
      // Escapes are resolved on the bytes before conversion. This works because no byte of a
      // multi-byte UTF-8 character equals a quote or a backslash.
      if (!Utf8ToUtf16(s, &t.str, true)) throw Bad{"a text that is not UTF-8"};
      t.hasStr = true;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Takes plain decimal digits, with one leading minus if allowed. The limit of 12 characters, sign
// included, keeps strtoll from overflowing. On failure *v is left unset, so callers must test the
// result before using it.
bool Number(const std::string& s, long long* v, bool allowNegative = false) {
  if (s.empty() || s.size() > 12) return false;
  size_t i = (allowNegative && s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  *v = strtoll(s.c_str(), nullptr, 10);
  return true;
}

// Negative numbers are refused too, because Number is called without allowNegative and the minus
// then counts as a bad character.
long long NeedNumber(const std::string& s, const char* what) {
  long long v;
  if (!Number(s, &v)) throw Bad{std::string("a bad number for ") + what + ": " + s};
  return v;
}

// "X,Y" (each may be negative).
void Pair(const Tok& t, long* a, long* b) {
  // The split is at the first comma, and a second one fails as a non-digit in the Y part. 10,-5
  // gives 10 and -5, while 1,2,3 throws. The outputs are written only after both halves have
  // parsed.
  size_t comma = t.word.find(',');
  long long x, y;
  if (t.hasStr || comma == std::string::npos || !Number(t.word.substr(0, comma), &x, true) ||
      !Number(t.word.substr(comma + 1), &y, true))
    throw Bad{"a point must be X,Y: " + t.word};
  *a = static_cast<long>(x);
  *b = static_cast<long>(y);
}

// A selector clause, or false when the token is not one of `keys`.
bool ClauseOf(const Tok& t, const std::vector<const char*>& keys, Clause* c) {
  // focus is matched as a bare word because it has no = for the code below to split at.
  if (!t.hasStr && t.word == "focus") {
    for (const char* k : keys)
      if (!strcmp(k, "focus")) {
        c->key = "focus";
        return true;
      }
    return false;
  }
  size_t eq = t.word.find('=');
  // A text belongs to a clause only if it starts directly after the =, so a token like id=5"x" is
  // not a clause.
  if (eq == std::string::npos || (eq + 1 != t.word.size() && t.hasStr)) return false;
  std::string key = t.word.substr(0, eq);
  // Cutting text~= at the = leaves text~ as the key. The ~ is moved into part, so both forms
  // compare equal to the same key name.
  bool part = !key.empty() && key.back() == '~';
  if (part) key.pop_back();
  bool known = false;
  for (const char* k : keys) known = known || key == k;
  // An unknown key returns false so the caller can decide what the token is. Once the key is
  // known, a bad value throws.
  if (!known) return false;
  c->key = key;
  c->part = part;
  bool numeric = key == "id" || key == "template";
  // A number is read from the word itself, so id=5 is accepted while id="5" and id~=5 throw.
  if (numeric) {
    if (part || t.hasStr) throw Bad{key + " takes a number"};
    c->num = NeedNumber(t.word.substr(eq + 1), key.c_str());
    return true;
  }
  if (!t.hasStr) throw Bad{key + " takes a quoted text"};
  if (part && key != "caption" && key != "text") throw Bad{key + " has no ~= form"};
  c->text = t.str;
  return true;
}

// Each list limits which clauses one kind of selector accepts: windows for the window step,
// controls for most other steps, and message boxes for answer.
const std::vector<const char*> kTopKeys = {"caption", "class", "template", "process"};
const std::vector<const char*> kCtlKeys = {"id", "text", "class", "focus"};
const std::vector<const char*> kBoxKeys = {"text", "caption"};

// The control selector at the front of `t` (from `*at`); throws on a
// selector-like word with an unknown key.
std::vector<Clause> Selector(const std::vector<Tok>& t, size_t* at, size_t end, const std::vector<const char*>& keys) {
  // Stops at the first token that is no clause and leaves *at there for the caller to read on. An
  // empty result is no error here, since some steps work without a control; those that need one
  // test for it.
  std::vector<Clause> out;
  while (*at < end) {
    Clause c;
    if (!ClauseOf(t[*at], keys, &c)) {
      const std::string& w = t[*at].word;
      std::string key = w.substr(0, w.find('='));
      // row= is let through because select reads row=N right after its control. Other words with
      // an unknown key before the = are reported here by that key.
      if (w.find('=') != std::string::npos && key != "row") throw Bad{"unknown selector " + key};
      break;
    }
    out.push_back(std::move(c));
    ++*at;
  }
  return out;
}

// Consumes the rest of the line and throws on anything but the two modifiers, so callers need no
// NoMore afterwards. Order does not matter and a repeat changes nothing.
void Modifiers(const std::vector<Tok>& t, size_t* at, Step* s) {
  for (; *at < t.size(); ++*at) {
    if (t[*at].word == "+Ctrl" && !t[*at].hasStr) {
      s->ctrl = true;
    } else if (t[*at].word == "+Shift" && !t[*at].hasStr) {
      s->shift = true;
    } else {
      throw Bad{"unexpected " + (t[*at].hasStr ? std::string("text") : t[*at].word)};
    }
  }
}

void NoMore(const std::vector<Tok>& t, size_t at) {
  if (at < t.size()) throw Bad{"unexpected " + (t[at].hasStr && t[at].word.empty() ? "text" : t[at].word)};
}

// Splits at each +; the last part is the key and those before it are modifiers, kept in written
// order. Ctrl+Shift+a gives mods VK_CONTROL, VK_SHIFT and vk 'A'.
Combo ComboOf(const std::string& w) {
  Combo c;
  size_t start = 0;
  std::vector<std::string> parts;
  while (true) {
    size_t plus = w.find('+', start);
    parts.push_back(w.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Shift") {
      c.mods.push_back(VK_SHIFT);
    } else if (parts[i] == "Ctrl") {
      c.mods.push_back(VK_CONTROL);
    } else if (parts[i] == "Alt") {
      c.mods.push_back(VK_MENU);
    } else {
      throw Bad{"unknown modifier " + parts[i]};
    }
  }
  // A trailing plus, as in Ctrl+, leaves an empty last part, for which KeyByName returns 0, so it
  // is rejected here.
  c.vk = KeyByName(parts.back());
  if (!c.vk) throw Bad{"unknown key " + w};
  return c;
}

// Fills one Step from a line's tokens, of which there must be at least one. The cursor at is
// shared with the lambdas below, which move it past what they accept. Every branch must account
// for all tokens, through NoMore, Modifiers or its own check, or trailing words would be silently
// ignored.
void ParseLine(const std::vector<Tok>& t, Step* s) {
  const std::string& verb = t[0].word;
  if (t[0].hasStr) throw Bad{"a step starts with its name"};
  s->verb = verb;
  size_t at = 1;
  const size_t n = t.size();
  // The word must be empty, so a clause such as text="x" is not mistaken for the step's own text.
  // The returned reference points into t.
  auto needText = [&](const char* what) -> const std::u16string& {
    if (at >= n || !t[at].hasStr || !t[at].word.empty()) throw Bad{std::string(what) + " needs a quoted text"};
    return t[at++].str;
  };
  auto needWord = [&](const char* what) -> const std::string& {
    if (at >= n || t[at].hasStr) throw Bad{std::string(what) + " is missing"};
    return t[at++].word;
  };
  auto needCtl = [&](size_t end) {
    s->sel = Selector(t, &at, end, kCtlKeys);
    if (s->sel.empty()) throw Bad{verb + " needs a control (id=, text=, class= or focus)"};
  };
  if (verb == "timeout" || verb == "wait") {
    s->n = NeedNumber(needWord("the time"), verb.c_str());
    NoMore(t, at);
  } else if (verb == "window") {
    s->sel = Selector(t, &at, n, kTopKeys);
    if (s->sel.empty()) throw Bad{"window needs caption=, class=, template= or process="};
    NoMore(t, at);
  } else if (verb == "type" || verb == "paste") {
    needCtl(n);
    s->text = needText(verb.c_str());
    NoMore(t, at);
  } else if (verb == "key") {
    // The control is optional for this step. key Ctrl+S Enter leaves sel empty and puts two
    // entries in keys.
    s->sel = Selector(t, &at, n, kCtlKeys);
    if (at >= n) throw Bad{"key needs the keys to press"};
    for (; at < n; ++at) {
      if (t[at].hasStr) throw Bad{"key takes key names, not texts"};
      s->keys.push_back(ComboOf(t[at].word));
    }
  } else if (verb == "click" || verb == "dblclick" || verb == "rclick") {
    // The bare word at selects the point form, in which sel stays empty and s->at marks x and y as
    // set.
    if (at < n && !t[at].hasStr && t[at].word == "at") {
      if (verb == "dblclick") throw Bad{"dblclick takes a control"};
      ++at;
      if (at >= n) throw Bad{"at needs X,Y"};
      Pair(t[at++], &s->x, &s->y);
      s->at = true;
    } else {
      needCtl(n);
    }
    Modifiers(t, &at, s);
  } else if (verb == "select") {
    needCtl(n);
    // The item's text must stand alone, as in select id=4 "Blue". With a word before it, it would
    // have been read as a clause of the control.
    if (at < n && t[at].hasStr && t[at].word.empty()) {
      s->text = t[at++].str;
    } else if (at < n && !t[at].hasStr && t[at].word.rfind("row=", 0) == 0) {
      s->byRow = true;
      s->n = NeedNumber(t[at++].word.substr(4), "row");
    } else {
      throw Bad{"select needs \"text\" or row=N"};
    }
    Modifiers(t, &at, s);
  } else if (verb == "check") {
    needCtl(n);
    s->word = needWord("on or off");
    if (s->word != "on" && s->word != "off") throw Bad{"check takes on or off"};
    NoMore(t, at);
  } else if (verb == "column") {
    needCtl(n);
    s->n = NeedNumber(needWord("the column"), "column");
    NoMore(t, at);
  } else if (verb == "help" || verb == "whatsthis" || verb == "read") {
    needCtl(n);
    NoMore(t, at);
  } else if (verb == "close" || verb == "minimize" || verb == "restore" || verb == "end") {
    NoMore(t, at);
  } else if (verb == "move" || verb == "resize") {
    if (at >= n) throw Bad{verb + " needs two numbers"};
    Pair(t[at++], &s->x, &s->y);
    // move may go to negative coordinates, but a size must be above zero in both directions.
    if (verb == "resize" && (s->x <= 0 || s->y <= 0)) throw Bad{"resize needs a positive size"};
    NoMore(t, at);
  } else if (verb == "answer") {
    // The last token is always the button, so the selector ends at n - 1. Three tokens are the
    // least that hold the step name, one clause and the button.
    if (n < 3) throw Bad{"answer needs a box (text=) and a button"};
    s->sel = Selector(t, &at, n - 1, kBoxKeys);
    bool hasText = false;
    // caption= alone is not enough to name the box; it can only narrow a text clause.
    for (const Clause& c : s->sel) hasText = hasText || c.key == "text";
    if (!hasText) throw Bad{"answer needs the box's text= or text~="};
    if (at != n - 1) throw Bad{"unexpected " + t[at].word};
    if (t[at].hasStr) {
      if (!t[at].word.empty()) throw Bad{"a button is a name or a quoted text"};
      s->text = t[at].str;
    } else {
      static const char* kButtons[] = {"OK", "Cancel", "Yes", "No", "Retry", "Abort", "Ignore"};
      bool known = false;
      for (const char* b : kButtons) known = known || t[at].word == b;
      if (!known) throw Bad{"unknown button " + t[at].word};
      s->word = t[at].word;
    }
  } else if (verb == "file") {
    if (at < n && !t[at].hasStr && t[at].word == "cancel") {
      s->word = "cancel";
      ++at;
    } else {
      s->text = needText("file");
    }
    NoMore(t, at);
  } else if (verb == "expect") {
    // The property is the last word ("row N=" with its text the last two).
    if (n < 2) throw Bad{"expect needs a property"};
    // The property is set apart before the selector is read, because text= is valid as both. In
    // expect id=5 text="Done" the selector must stop after id=5, or it would swallow the property
    // too.
    size_t propAt = n - 1;
    if (n >= 3 && !t[n - 2].hasStr && t[n - 2].word == "row") propAt = n - 2;
    s->sel = Selector(t, &at, propAt, kCtlKeys);
    if (at != propAt) throw Bad{"unexpected " + t[at].word};
    const Tok& p = t[propAt];
    // True only for the row form, as propAt is n - 1 otherwise. In expect id=7 row 2="Ready" the
    // last token has word 2= and str Ready, giving n = 2 once the = is dropped.
    if (propAt == n - 2) {
      const Tok& v = t[n - 1];
      if (!v.hasStr || v.word.size() < 2 || v.word.back() != '=') throw Bad{"row takes N=\"text\""};
      s->word = "row";
      s->n = NeedNumber(v.word.substr(0, v.word.size() - 1), "row");
      s->text = v.str;
      s->hasText = true;
      return;
    }
    static const char* kFlags[] = {"enabled", "disabled", "visible", "hidden", "checked", "unchecked", "focused"};
    for (const char* f : kFlags)
      if (!p.hasStr && p.word == f) {
        s->word = f;
        return;
      }
    if (p.word == "text=" || p.word == "text~=") {
      if (!p.hasStr) throw Bad{"text takes a quoted text"};
      s->word = "text";
      s->part = p.word == "text~=";
      s->hasText = true;
      s->text = p.str;
      return;
    }
    // With no = in the word, eq is npos and key is the whole word; the check below throws before
    // eq + 1 is used.
    size_t eq = p.word.find('=');
    std::string key = p.word.substr(0, eq);
    if (p.hasStr || eq == std::string::npos) throw Bad{"unknown property " + p.word};
    std::string val = p.word.substr(eq + 1);
    if (key == "rows" || key == "count") {
      s->word = key;
      s->n = NeedNumber(val, key.c_str());
    } else if (key == "selected") {
      // selected=1,3 puts 1 and 3 in list. An empty item, as in selected= or selected=1, fails in
      // NeedNumber.
      s->word = key;
      size_t start = 0;
      while (true) {
        size_t comma = val.find(',', start);
        s->list.push_back(
            NeedNumber(val.substr(start, comma == std::string::npos ? std::string::npos : comma - start), "selected"));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      throw Bad{"unknown property " + key};
    }
  } else if (verb == "snapshot") {
    // Here the text comes first and the optional control after it, the reverse of type and select.
    s->text = needText("snapshot");
    std::string name;
    Utf16ToUtf8(s->text, &name);
    // The picture goes into the journal's folder under this name only.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      throw Bad{"a snapshot is a file name without a folder"};
    s->sel = Selector(t, &at, n, kCtlKeys);
    NoMore(t, at);
  } else if (verb == "session") {
    s->word = needWord("the event");
    if (s->word != "logoff" && s->word != "suspend" && s->word != "console-disconnect" && s->word != "console-connect")
      throw Bad{"unknown session event " + s->word};
    NoMore(t, at);
  } else {
    throw Bad{"unknown step " + verb};
  }
}

}  // namespace

// Returns 0 for an unknown name, which ComboOf turns into an error. Named keys are case-sensitive:
// Enter is known, enter is not.
UINT KeyByName(const std::string& k) {
  struct Named {
    const char* name;
    UINT vk;
  };
  static const Named kNames[] = {{"Enter", VK_RETURN},   {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},   {"Space", VK_SPACE},
                                 {"Backspace", VK_BACK}, {"Delete", VK_DELETE}, {"Home", VK_HOME}, {"End", VK_END},
                                 {"Left", VK_LEFT},      {"Right", VK_RIGHT},   {"Up", VK_UP},     {"Down", VK_DOWN},
                                 {"PageUp", VK_PRIOR},   {"PageDown", VK_NEXT}, {"Apps", VK_APPS}};
  for (const Named& n : kNames)
    if (k == n.name) return n.vk;
  // Virtual-key codes for letters and digits equal their uppercase ASCII codes, so a and A give
  // the same key and no Shift is implied.
  if (k.size() == 1) {
    char c = k[0];
    if (c >= 'a' && c <= 'z') return static_cast<UINT>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<UINT>(c);
    return 0;
  }
  // F12 gives VK_F1 + 11, while F0 and F13 fall through to 0. A lone F never gets here, having
  // been returned above as the letter.
  if (k.size() <= 3 && k[0] == 'F') {
    long long f;
    if (Number(k.substr(1), &f) && f >= 1 && f <= 12) return static_cast<UINT>(VK_F1 + f - 1);
  }
  return 0;
}

// On failure steps is empty, errLine holds the 1-based line and reason the message. On success
// errLine is 0 and reason is empty. Both of these pointers may be null.
bool Parse(const std::string& utf8, std::vector<Step>* steps, int* errLine, std::string* reason) {
  steps->clear();
  int line = 0;
  size_t pos = 0;
  try {
    // The <= lets empty input, or the end after a final newline, run once as an empty line; find
    // then returns npos and the loop ends.
    while (pos <= utf8.size()) {
      size_t nl = utf8.find('\n', pos);
      std::string text = utf8.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      ++line;
      if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a byte-order mark
      if (text.find('\0') != std::string::npos) throw Bad{"a NUL byte"};
      std::vector<Tok> toks = Tokenize(text);
      // Blank and comment lines add no step but have already been counted, so line numbers match
      // the script as its author sees it.
      if (!toks.empty()) {
        Step s;
        s.line = line;
        s.source = text;
        while (!s.source.empty() && (s.source.back() == '\r' || s.source.back() == ' ')) s.source.pop_back();
        ParseLine(toks, &s);
        steps->push_back(std::move(s));
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  } catch (const Bad& b) {
    // Steps from the good lines before the bad one are dropped, so a caller cannot run part of a
    // script.
    steps->clear();
    if (errLine) *errLine = line;
    if (reason) *reason = b.reason;
    return false;
  }
  if (errLine) *errLine = 0;
  if (reason) reason->clear();
  return true;
}

}  // namespace tl::ui::script
