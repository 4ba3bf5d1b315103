// Dialog templates, both forms: DLGTEMPLATE (style first) and DLGTEMPLATEEX
// (version 1, signature 0xFFFF). Every read is checked against the size of
// the resource, so a damaged template is refused whole and nothing is made
// from it.
#include <cstring>

#include "internal/dialog.h"

namespace tl::ui {

namespace {

class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Word(uint16_t* w) {
    if (o_ + 2 > n_) return false;
    *w = static_cast<uint16_t>(p_[o_] | (p_[o_ + 1] << 8));
    o_ += 2;
    return true;
  }
  bool Dword(uint32_t* d) {
    uint16_t lo, hi;
    if (!Word(&lo) || !Word(&hi)) return false;
    *d = lo | (static_cast<uint32_t>(hi) << 16);
    return true;
  }
  bool Short(int16_t* s) {
    uint16_t w;
    if (!Word(&w)) return false;
    *s = static_cast<int16_t>(w);
    return true;
  }
  bool Byte(uint8_t* b) {
    if (o_ + 1 > n_) return false;
    *b = p_[o_++];
    return true;
  }
  bool Text(std::u16string* s) {
    s->clear();
    for (;;) {
      uint16_t w;
      if (!Word(&w)) return false;
      if (!w) return true;
      if (s->size() >= 32767) return false;
      s->push_back(static_cast<char16_t>(w));
    }
  }
  // 0x0000 (nothing), 0xFFFF + ordinal, or a text.
  bool Field(OrdOrText* f) {
    uint16_t first;
    if (!Word(&first)) return false;
    if (first == 0xFFFF) {
      f->isOrdinal = true;
      return Word(&f->ordinal);
    }
    f->isOrdinal = false;
    f->text.clear();
    if (!first) return true;
    o_ -= 2;
    return Text(&f->text);
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (n > n_ - o_) return false;
    out->assign(p_ + o_, p_ + o_ + n);
    o_ += n;
    return true;
  }
  bool Align4() {
    size_t a = (o_ + 3) & ~size_t{3};
    if (a > n_) return false;
    o_ = a;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t o_ = 0;
};

bool SizeOk(int16_t cx, int16_t cy) { return cx >= 0 && cy >= 0; }

}  // namespace

const char16_t* PredefinedClassName(uint16_t ordinal) {
  switch (ordinal) {
    case 0x80:
      return u"Button";
    case 0x81:
      return u"Edit";
    case 0x82:
      return u"Static";
    case 0x83:
      return u"ListBox";
    case 0x84:
      return u"ScrollBar";
    case 0x85:
      return u"ComboBox";
    default:
      return nullptr;
  }
}

bool ParseDialogTemplate(const void* data, size_t size, DlgTemplate* out) {
  if (!data || size < sizeof(DLGTEMPLATE)) return false;
  Cursor c(static_cast<const uint8_t*>(data), size);
  DlgTemplate t;
  uint16_t version, signature;
  if (!c.Word(&version) || !c.Word(&signature)) return false;
  t.extended = version == 1 && signature == 0xFFFF;
  uint16_t count;
  if (t.extended) {
    if (!c.Dword(&t.helpId) || !c.Dword(&t.exStyle) || !c.Dword(&t.style)) return false;
  } else {
    t.style = version | (static_cast<uint32_t>(signature) << 16);
    if (!c.Dword(&t.exStyle)) return false;
  }
  if (!c.Word(&count) || !c.Short(&t.x) || !c.Short(&t.y) || !c.Short(&t.cx) || !c.Short(&t.cy)) return false;
  if (!SizeOk(t.cx, t.cy)) return false;
  OrdOrText menu;
  if (!c.Field(&menu) || !c.Field(&t.cls)) return false;
  if (menu.isOrdinal || !menu.text.empty()) return false;  // no dialog of ours has a menu
  if (t.cls.isOrdinal) return false;                       // a class by atom: none is registered so
  if (!c.Text(&t.caption)) return false;
  if (t.style & DS_SETFONT) {
    t.hasFont = true;
    if (!c.Word(&t.pointSize)) return false;
    if (t.extended) {
      if (!c.Word(&t.weight) || !c.Byte(&t.italic) || !c.Byte(&t.charset)) return false;
    }
    if (!c.Text(&t.face)) return false;
  }
  // Each item takes at least its fixed part, so a count larger than the
  // bytes could hold is refused before anything is reserved.
  if (count > size / sizeof(DLGITEMTEMPLATE)) return false;
  t.items.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    DlgItem it;
    if (!c.Align4()) return false;
    if (t.extended) {
      if (!c.Dword(&it.helpId) || !c.Dword(&it.exStyle) || !c.Dword(&it.style)) return false;
    } else {
      if (!c.Dword(&it.style) || !c.Dword(&it.exStyle)) return false;
    }
    if (!c.Short(&it.x) || !c.Short(&it.y) || !c.Short(&it.cx) || !c.Short(&it.cy)) return false;
    if (!SizeOk(it.cx, it.cy)) return false;
    if (t.extended) {
      if (!c.Dword(&it.id)) return false;
    } else {
      uint16_t id;
      if (!c.Word(&id)) return false;
      it.id = id;
    }
    if (!c.Field(&it.cls) || !c.Field(&it.title)) return false;
    if (it.cls.isOrdinal ? !PredefinedClassName(it.cls.ordinal) : it.cls.text.empty()) return false;
    uint16_t extra;
    if (!c.Word(&extra)) return false;
    // The classic form counts the size word itself in its creation data.
    size_t n = extra;
    if (!t.extended && n >= 2) n -= 2;
    if (n && !c.Bytes(n, &it.data)) return false;
    t.items.push_back(std::move(it));
  }
  *out = std::move(t);
  return true;
}

}  // namespace tl::ui
