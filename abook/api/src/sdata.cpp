// The address book as flat records, without dialogs: one data object per
// process holds the container tree of an open handle. A container
// reference is the node's index in the current object tagged with the
// object's serial number, so 0, a made-up value or a reference of an object
// since destroyed or replaced is refused rather than followed.
#include <cstring>
#include <memory>
#include <new>

#include "items.h"

namespace abookapi {

namespace {

constexpr ULONG kRowsPerQuery = 1000;
constexpr DWORD kIndexBits = 20;
constexpr DWORD kIndexMask = (1u << kIndexBits) - 1;

struct SdInstance {
  UabHandle* handle = nullptr;  // not owned
  DWORD serial = 0;
  std::vector<std::unique_ptr<AbContainerItem>> tree;
  // The nodes in tree order with their depth.
  std::vector<std::pair<AbContainerItem*, DWORD>> nodes;
};

std::unique_ptr<SdInstance>& Current() {
  static std::unique_ptr<SdInstance> current;
  return current;
}

DWORD NextSerial() {
  static DWORD serial = 0;
  serial = (serial + 1) & 0xFFF;
  if (serial == 0) serial = 1;
  return serial;
}

void Flatten(AbContainerItem* node, DWORD depth, SdInstance* sd) {
  if (sd->nodes.size() >= kIndexMask) return;
  sd->nodes.emplace_back(node, depth);
  for (auto& child : node->children) Flatten(child.get(), depth + 1, sd);
}

AbContainerItem* Resolve(const SdInstance& sd, DWORD reference) {
  if (reference >> kIndexBits != sd.serial) return nullptr;
  DWORD index = reference & kIndexMask;
  if (index == 0 || index > sd.nodes.size()) return nullptr;
  return sd.nodes[index - 1].first;
}

struct RecipEntry {
  DWORD kind;
  std::string name, businessFax, homeFax;
};

}  // namespace

}  // namespace abookapi

using namespace abookapi;

BOOL WINAPI CreateSDInstance(UABHANDLE handle) {
  if (UabHandle* h = LiveHandle(handle)) {
    auto sd = std::unique_ptr<SdInstance>(new (std::nothrow) SdInstance);
    if (sd) {
      sd->handle = h;
      sd->serial = NextSerial();
      HRESULT hr = LoadContainerTree(h, kRowsPerQuery, &sd->tree);
      if (hr < 0) {
        h->lastResult = hr;
        sd->tree.clear();
      }
      for (auto& top : sd->tree) Flatten(top.get(), 0, sd.get());
      Current() = std::move(sd);  // the one it replaces is deleted
    }
  }
  return Current() && !Current()->tree.empty();
}

void WINAPI DestroySDInstance() { Current().reset(); }

BOOL WINAPI GetABContainerList(UabContainerItem** items, DWORD* count) {
  SdInstance* sd = Current().get();
  if (!sd || sd->tree.empty() || !count) return FALSE;
  DWORD n = static_cast<DWORD>(sd->nodes.size());
  if (!items || !*items) {
    *count = n;
    return TRUE;
  }
  if (*count != n) return FALSE;
  UabContainerItem* out = *items;
  for (DWORD i = 0; i < n; ++i) {
    UabContainerItem& r = out[i];
    memset(&r, 0, sizeof r);
    AbContainerItem* node = sd->nodes[i].first;
    WriteField(r.DisplayName, sizeof r.DisplayName, node->name);
    r.Container = (sd->serial << kIndexBits) | (i + 1);
    r.Level = node->kind == kTopContainer ? 1 : 2;
    r.Depth = sd->nodes[i].second;
  }
  return TRUE;
}

BOOL WINAPI GetABRecipList(DWORD container, UabRecipItem** items, DWORD* count) {
  SdInstance* sd = Current().get();
  if (!sd || !container || !count) return FALSE;
  AbContainerItem* node = Resolve(*sd, container);
  UabHandle* h = LiveHandle(sd->handle);
  if (!node || !h) return FALSE;

  std::vector<RecipEntry> found;
  HRESULT hr = ReadHierarchy(h, node->EidSize(), node->Eid(), kRowsPerQuery, [&](const SRow& row) {
    found.push_back(RecipEntry{kSubContainer, RowText(row, 0, PR_DISPLAY_NAME), {}, {}});
  });
  if (hr < 0) {
    h->lastResult = hr;
    found.clear();
  }
  std::vector<RecipEntry> entries;
  hr = ReadContents(h, node->EidSize(), node->Eid(), 15, kRowsPerQuery, [&](const SRow& row) {
    LONG type = RowLong(row, kColObjectType, PR_OBJECT_TYPE, -1);
    if (type == MAPI_MAILUSER) {
      AbMailUserItem user;
      FillMailUser(row, &user);
      entries.push_back(RecipEntry{kMailUser, user.name, user.businessFax, user.homeFax});
    } else if (type == MAPI_DISTLIST) {
      entries.push_back(RecipEntry{kDistList, RowText(row, kColName, PR_DISPLAY_NAME), {}, {}});
    }
  });
  if (hr < 0) {
    h->lastResult = hr;
    entries.clear();
  }
  found.insert(found.end(), entries.begin(), entries.end());

  bool placeholder = found.empty();
  DWORD total = placeholder ? 1 : static_cast<DWORD>(found.size());
  if (items && *items) {
    // Never more records than the caller's count: the placeholder too.
    DWORD room = *count;
    UabRecipItem* out = *items;
    for (DWORD i = 0; i < total && i < room; ++i) {
      UabRecipItem& r = out[i];
      memset(&r, 0, sizeof r);
      if (placeholder) break;
      const RecipEntry& e = found[i];
      r.Kind = e.kind;
      r.Container = container;
      WriteField(r.DisplayName, sizeof r.DisplayName, e.name);
      if (e.kind == kMailUser) {
        WriteField(r.BusinessFax, sizeof r.BusinessFax, e.businessFax);
        WriteField(r.HomeFax, sizeof r.HomeFax, e.homeFax);
      }
    }
  }
  *count = total;
  return TRUE;
}
