// The support object: memory routines, UID registration, and property
// copying between two property objects.
#include "support.h"

#include <cstring>

#include "propobject.h"
#include "store_fixture.h"

namespace {

// Checks the support object against real property objects kept on the stack. Entry is such an
// object, holding a name and a four-byte identifier; its AddRef and Release return fixed numbers,
// so no reference count ever destroys it. One test covers registering provider UIDs through a
// support object tied to a list node, the other copies properties between entries and reads back
// Name and Id to see what changed.
class Entry final : public IMAPIProp, public uab::UabPropObject {
 public:
  Entry(BYTE id, const char* name) {
    id_[0] = id;
    SPropValue v[3] = {};
    v[0].ulPropTag = PR_ENTRYID;
    v[0].Value.bin = {4, id_};
    v[1].ulPropTag = PR_DISPLAY_NAME;
    v[1].Value.lpszA = const_cast<char*>(name);
    v[2].ulPropTag = PR_SEARCH_KEY;
    v[2].Value.bin = {4, id_};
    Init(3, v);
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (riid != IID_IUnknown && riid != IID_IMAPIProp) return E_NOINTERFACE;
    *out = static_cast<IMAPIProp*>(this);
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  UAB_FORWARD_IMAPIPROP(uab::UabPropObject)
  // Writable for the copy, as a provider's entry would be.
  HRESULT CheckWritable(ULONG) override { return S_OK; }

  // Gives an empty string when the property is absent or its pointer is null.
  std::string Name() {
    const uab::UabPropNode* n = List()->Find(PROP_ID(PR_DISPLAY_NAME));
    return n && n->value.Value.lpszA ? n->value.Value.lpszA : "";
  }
  // Relies on the constructor having set PR_ENTRYID, as the lookup result is used without a test.
  BYTE Id() { return List()->Find(PROP_ID(PR_ENTRYID))->value.Value.bin.lpb[0]; }

 private:
  BYTE id_[4] = {};
};

// Laid out like an SPropTagArray, a count followed by the tags, so get can cast it. Keep c equal
// to the length of t.
struct Tags2 {
  ULONG c = 2;
  ULONG t[2] = {PR_DISPLAY_NAME, PR_ENTRYID};
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

}  // namespace

using Support = StoreTest;

TEST_F(Support, MemoryRoutinesAndUids) {
  uab::UabSupport* entrySupport = nullptr;
  // With neither list nor node the support object still hands out memory routines, but
  // SetProviderUID answers MAPI_E_NO_SUPPORT.
  ASSERT_EQ(uab::UabSupport::Create(nullptr, nullptr, 0, &entrySupport), S_OK);
  LPALLOCATEBUFFER a;
  LPALLOCATEMORE m;
  LPFREEBUFFER f;
  ASSERT_EQ(entrySupport->GetMemAllocRoutines(&a, &m, &f), S_OK);
  EXPECT_EQ(a, &uab::AllocateBuffer);
  EXPECT_EQ(entrySupport->GetMemAllocRoutines(&a, nullptr, &f), E_INVALIDARG);
  MAPIUID uid = {{1, 2, 3}};
  EXPECT_EQ(entrySupport->SetProviderUID(&uid, 0), MAPI_E_NO_SUPPORT);
  void* p = nullptr;
  EXPECT_EQ(entrySupport->QueryInterface(IID_IUabSupport, &p), S_OK);
  // Pays back the reference QueryInterface added; the object lives on until the second Release.
  entrySupport->Release();
  EXPECT_EQ(entrySupport->QueryInterface(IID_IMAPIProp, &p), E_NOINTERFACE);
  entrySupport->Release();

  uab::UabProviderList* list = uab::UabProviderList::Create();
  uab::UabSupport* bad = nullptr;
  // A list without a node is refused, unlike passing neither.
  EXPECT_EQ(uab::UabSupport::Create(list, nullptr, 0, &bad), E_INVALIDARG);
  auto* node = static_cast<uab::UabProviderNode*>(uab::NewNode(sizeof(uab::UabProviderNode)));
  // The node is cleared before the list sees it, so no field holds leftover memory.
  memset(node, 0, sizeof *node);
  list->Push(node);
  uab::UabSupport* support = nullptr;
  ASSERT_EQ(uab::UabSupport::Create(list, node, 0, &support), S_OK);
  EXPECT_EQ(support->SetProviderUID(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(support->SetProviderUID(&uid, 0), S_OK);
  // The same UID a second time collides, while a different one is accepted for the same provider.
  EXPECT_EQ(support->SetProviderUID(&uid, 0), MAPI_E_COLLISION);
  MAPIUID other = {{9}};
  EXPECT_EQ(support->SetProviderUID(&other, 0), S_OK);
  // Starts at 9 so that the 0 expected below can only come from the lookup.
  ULONG index = 9;
  EXPECT_EQ(list->FindByUid(uid.ab, nullptr, &index), S_OK);
  EXPECT_EQ(index, 0u);
  support->Release();
  list->Release();
}

TEST_F(Support, DoCopyPropsCases) {
  uab::UabSupport* s = nullptr;
  ASSERT_EQ(uab::UabSupport::Create(nullptr, nullptr, 0, &s), S_OK);
  Entry a(1, "source"), b(2, "destination");
  Tags2 tags;
  IMAPIProp* pa = &a;
  IMAPIProp* pb = &b;
  // Source and destination are the same object here, which is refused before any question of which
  // tags to copy.
  EXPECT_EQ(s->DoCopyProps(&IID_IMAPIProp, pa, tags.get(), 0, nullptr, &IID_IMAPIProp, pa, 0, nullptr),
            MAPI_E_NO_ACCESS);
  EXPECT_EQ(s->DoCopyProps(&IID_IMAPIProp, pa, tags.get(), 0, nullptr, &IID_IMAPIContainer, pb, 0, nullptr),
            MAPI_E_NO_SUPPORT);
  EXPECT_EQ(s->DoCopyProps(&IID_IMAPIProp, pa, tags.get(), 0, nullptr, &IID_IMAPITable, pb, 0, nullptr), E_NOINTERFACE);
  EXPECT_EQ(s->DoCopyProps(&IID_IMAPIProp, pa, nullptr, 0, nullptr, &IID_IMAPIProp, pb, 0, nullptr), E_INVALIDARG);
  // With MAPI_NOREPLACE what the destination has stays.
  EXPECT_EQ(s->DoCopyProps(&IID_IMAPIProp, pa, tags.get(), 0, nullptr, &IID_IMailUser, pb, MAPI_NOREPLACE, nullptr),
            S_OK);
  // This case must come before the replacing copy, which overwrites the name it checks.
  EXPECT_EQ(b.Name(), "destination");
  // Binary values are never copied: the destination keeps its identifier.
  EXPECT_EQ(s->DoCopyProps(&IID_IMAPIProp, pa, tags.get(), 0, nullptr, &IID_IMailUser, pb, 0, nullptr), S_OK);
  EXPECT_EQ(b.Name(), "source");
  // The tag list names PR_ENTRYID too, yet the identifier stays 2 rather than becoming 1.
  EXPECT_EQ(b.Id(), 2);
  // A fresh destination is needed because b already carries the name "source" and could not show
  // that DoCopyTo worked.
  Entry c(3, "other");
  IMAPIProp* pc = &c;
  EXPECT_EQ(s->DoCopyTo(&IID_IMAPIProp, pa, 0, nullptr, nullptr, 0, nullptr, &IID_IMAPIProp, pc, 0, nullptr), S_OK);
  EXPECT_EQ(c.Name(), "source");
  EXPECT_EQ(c.Id(), 3);
  EXPECT_EQ(s->DoCopyTo(nullptr, pa, 0, nullptr, nullptr, 0, nullptr, &IID_IMAPIProp, pc, 0, nullptr), E_INVALIDARG);
  s->Release();
}
