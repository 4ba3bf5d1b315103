// A sorted list view places each new row before the first row whose text
// sorts after it (case ignored), in the order the rows stand: sorted by its
// own insertions, reordered by LVM_SORTITEMS or by a changed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "win/commctrl.h"
#include "windows.h"

namespace {

using Model = std::vector<std::pair<std::string, LPARAM>>;

// The rule itself, one row after another.
void ModelInsert(Model* m, const std::string& text, LPARAM param, bool down) {
  size_t at = 0;
  for (; at < m->size(); ++at) {
    int c = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, (*m)[at].first.c_str(), -1, text.c_str(), -1);
    if (down ? c == CSTR_LESS_THAN : c == CSTR_GREATER_THAN) break;
  }
  m->insert(m->begin() + static_cast<long>(at), {text, param});
}

int CALLBACK ByParamDown(LPARAM a, LPARAM b, LPARAM) { return a > b ? -1 : a < b ? 1 : 0; }

class SortedListView : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    parent_ =
        CreateWindowExA(0, "STATIC", "p", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }

  HWND Make(DWORD sort) {
    HWND lv = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | sort, 0, 0, 300, 200, parent_,
                              reinterpret_cast<HMENU>(7), nullptr, nullptr);
    EXPECT_NE(lv, nullptr);
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 100;
    c.pszText = const_cast<LPSTR>("Name");
    SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c));
    return lv;
  }
  static void Insert(HWND lv, Model* m, const std::string& text, LPARAM param, bool down) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = 0;
    it.pszText = const_cast<LPSTR>(text.c_str());
    it.lParam = param;
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    ModelInsert(m, text, param, down);
  }
  static Model Rows(HWND lv) {
    Model out;
    int n = static_cast<int>(SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      char text[64] = {};
      LVITEMA it{};
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.iItem = i;
      it.pszText = text;
      it.cchTextMax = sizeof text;
      SendMessageA(lv, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
      out.emplace_back(text, it.lParam);
    }
    return out;
  }
  HWND parent_ = nullptr;
};

TEST_F(SortedListView, InsertionFollowsTheRowsAsTheyStand) {
  // Texts with equal ones differing only in case, so that the place among
  // equals shows (after them, in order of insertion).
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string t = "n" + std::to_string(i % 97);
    if (i % 3 == 0) t[0] = 'N';
    texts.push_back(t);
  }
  std::mt19937 rng(7);
  std::shuffle(texts.begin(), texts.end(), rng);
  for (bool down : {false, true}) {
    SCOPED_TRACE(down ? "descending" : "ascending");
    HWND lv = Make(down ? LVS_SORTDESCENDING : LVS_SORTASCENDING);
    Model m;
    LPARAM param = 0;
    for (size_t i = 0; i < 200; ++i) Insert(lv, &m, texts[i], ++param, down);
    EXPECT_EQ(Rows(lv), m) << "sorted by its own insertions";

    // Reordered by another key: the new rows go before the first greater row.
    ASSERT_TRUE(SendMessageA(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&ByParamDown)));
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    EXPECT_EQ(Rows(lv), m);
    for (size_t i = 200; i < 250; ++i) Insert(lv, &m, texts[i], ++param, down);
    EXPECT_EQ(Rows(lv), m) << "after LVM_SORTITEMS";

    // Emptied, it sorts by its insertions again; a changed text breaks that.
    SendMessageA(lv, LVM_DELETEALLITEMS, 0, 0);
    m.clear();
    for (size_t i = 0; i < 40; ++i) Insert(lv, &m, texts[i], ++param, down);
    LVITEMA sub{};
    sub.iSubItem = 0;
    sub.pszText = const_cast<LPSTR>(down ? "a" : "zzz");
    SendMessageA(lv, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&sub));
    m[0].first = sub.pszText;
    for (size_t i = 250; i < 300; ++i) Insert(lv, &m, texts[i], ++param, down);
    EXPECT_EQ(Rows(lv), m) << "after a changed text";
    DestroyWindow(lv);
  }
}

}  // namespace
