// The conversions between WAB's blocks and the store's over two counting
// allocators: every value kind in both directions, the identifier prefix
// rules, and each conversion with an allocation failing at every block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_alloc.h"

using namespace abwab;
using namespace abwabtest;

namespace {

// Fixture for two allocators with different lifetimes: wab_ is new for each test, while
// StoreSide() is shared and keeps its state from one test to the next. A test may end only when
// both sides have got back every block they handed out.
class Convert : public ::testing::Test {
 public:
  // The shared store side is disarmed and must start with no blocks out. Otherwise a block left by
  // an earlier test would be blamed on this one.
  void SetUp() override {
    s_ = MakeSides(&wab_);
    StoreSide().FailAt(0);
    ASSERT_EQ(StoreSide().Outstanding(), 0u);
  }
  // Disarming comes first, so that an injected failure cannot reach the next test. Only the
  // store's refused count is set back by hand, since wab_ goes away with the fixture.
  void TearDown() override {
    StoreSide().FailAt(0);
    EXPECT_EQ(StoreSide().Outstanding(), 0u) << "store blocks left";
    EXPECT_EQ(wab_.side.Outstanding(), 0u) << "WAB blocks left";
    EXPECT_EQ(StoreSide().refused, 0);
    EXPECT_EQ(wab_.side.refused, 0);
    StoreSide().refused = 0;
  }
  // A block of values made on WAB's side, as WAB's GetProps answers.
  LPSPropValue WabValues(const std::vector<SPropValue>& values) {
    // One block holds the array and CopyValue hangs strings and binaries on it, so freeing the
    // array releases everything. The copy goes toward WAB, which means an identifier passed in
    // with the prefix would come out without it.
    void* block = nullptr;
    EXPECT_EQ(wab_.AllocateBuffer(static_cast<ULONG>(values.size() * sizeof(SPropValue)), &block), S_OK);
    auto* v = static_cast<LPSPropValue>(block);
    for (size_t i = 0; i < values.size(); ++i) CopyValue(s_, Side::kWab, values[i], &v[i], block);
    return v;
  }
  static std::string Bytes(const SBinary& b) { return std::string(reinterpret_cast<const char*>(b.lpb), b.cb); }
  // The prefix is 20 bytes: 4 of flags, then the 16 of kUid. A 5-byte WAB identifier thus becomes
  // 25 bytes. The flags are taken with an explicit length of 4, as their zero bytes would
  // otherwise end the string at once.
  static std::string Prefixed(const std::string& wabId, const char flags[4] = "\0\0\0") {
    return std::string(flags, 4) + std::string(reinterpret_cast<const char*>(kUid), 16) + wabId;
  }

  FakeWab wab_;
  Sides s_;
  // The number of the block that fails in the current run. Cases that switch the injection off
  // while building their source read it to switch it on again.
  int failAt = 0;
};

// The value points into the caller's string and copies nothing, so the string must outlive the
// value. The const_cast is there only because the field's type is not const.
SPropValue Bin(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  return v;
}

SPropValue Long(ULONG tag, LONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

// Every value kind, copied toward each side: the copy's blocks are the
// target's, chained to the array, and equal to the source.
TEST_F(Convert, EveryValueKindReachesEitherSideWhole) {
  // The data is static so that the lambdas below can name it without capturing it, and so that the
  // values in the list can point to it for the whole test.
  static char a[] = "张三", b[] = "li";
  static WCHAR w[] = u"宽字符";
  static char* strs[] = {a, nullptr, b};
  static WCHAR* wstrs[] = {w};
  static GUID g = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static GUID gs[2] = {g, g};
  static short is[] = {1, -2};
  static LONG ls[] = {7, 8, 9};
  static double ds[] = {1.5, 2.5};
  static LONGLONG i8s[] = {1LL << 40};
  static BYTE raw[] = {1, 2, 3};
  // The middle item is empty with a null pointer, which must come out as null and not as a pointer
  // to zero bytes.
  static SBinary bins[] = {{3, raw}, {0, nullptr}, {2, raw}};
  std::vector<SPropValue> in;
  auto add = [&](ULONG tag, auto fill) {
    SPropValue v{};
    v.ulPropTag = tag;
    fill(v.Value);
    in.push_back(v);
  };
  add(PROP_TAG(PT_I2, 0x6001), [](__UPV& u) { u.i = -3; });
  add(PROP_TAG(PT_LONG, 0x6002), [](__UPV& u) { u.l = 123456; });
  add(PROP_TAG(PT_R4, 0x6003), [](__UPV& u) { u.flt = 1.25f; });
  add(PROP_TAG(PT_DOUBLE, 0x6004), [](__UPV& u) { u.dbl = 3.5; });
  add(PROP_TAG(PT_CURRENCY, 0x6005), [](__UPV& u) { u.cur.int64 = 99; });
  add(PROP_TAG(PT_APPTIME, 0x6006), [](__UPV& u) { u.at = 4.5; });
  add(PROP_TAG(PT_ERROR, 0x6007), [](__UPV& u) { u.err = MAPI_E_NOT_FOUND; });
  add(PROP_TAG(PT_BOOLEAN, 0x6008), [](__UPV& u) { u.b = 1; });
  add(PROP_TAG(PT_I8, 0x6009), [](__UPV& u) { u.li.QuadPart = 1LL << 50; });
  add(PROP_TAG(PT_STRING8, 0x600A), [](__UPV& u) { u.lpszA = a; });
  add(PROP_TAG(PT_UNICODE, 0x600B), [](__UPV& u) { u.lpszW = w; });
  add(PROP_TAG(PT_SYSTIME, 0x600C), [](__UPV& u) { u.ft = {5, 6}; });
  add(PROP_TAG(PT_CLSID, 0x600D), [](__UPV& u) { u.lpguid = &g; });
  add(PROP_TAG(PT_BINARY, 0x600E), [](__UPV& u) { u.bin = {3, raw}; });
  add(PROP_TAG(PT_STRING8, 0x600F), [](__UPV& u) { u.lpszA = nullptr; });
  add(PROP_TAG(PT_MV_I2, 0x6010), [](__UPV& u) { u.MVi = {2, is}; });
  add(PROP_TAG(PT_MV_LONG, 0x6011), [](__UPV& u) { u.MVl = {3, ls}; });
  add(PROP_TAG(PT_MV_DOUBLE, 0x6012), [](__UPV& u) { u.MVdbl = {2, ds}; });
  add(PROP_TAG(PT_MV_I8, 0x6013), [](__UPV& u) { u.MVli = {1, reinterpret_cast<LARGE_INTEGER*>(i8s)}; });
  add(PROP_TAG(PT_MV_CLSID, 0x6014), [](__UPV& u) { u.MVguid = {2, gs}; });
  add(PROP_TAG(PT_MV_STRING8, 0x6015), [](__UPV& u) { u.MVszA = {3, strs}; });
  add(PROP_TAG(PT_MV_UNICODE, 0x6016), [](__UPV& u) { u.MVszW = {1, wstrs}; });
  add(PROP_TAG(PT_MV_BINARY, 0x6017), [](__UPV& u) { u.MVbin = {3, bins}; });
  add(PROP_TAG(PT_MV_BINARY, 0x6018), [](__UPV& u) { u.MVbin = {0, nullptr}; });

  // A row of the same values, whose copy is carved from one block.
  void* rowsBlock = nullptr;
  // The set and the row's values are separate blocks on WAB's side, as FreeRows expects when it
  // releases them.
  wab_.AllocateBuffer(static_cast<ULONG>(CbNewSRowSet(1)), &rowsBlock);
  auto* rowSet = static_cast<LPSRowSet>(rowsBlock);
  rowSet->cRows = 1;
  rowSet->aRow[0] = {0, static_cast<ULONG>(in.size()), WabValues(in)};
  LPSRowSet carved = nullptr;
  // RowsTo leaves its source alone, so the WAB rows are freed here by the test. ValuesToStore
  // further down works the other way and frees the source itself.
  ASSERT_EQ(RowsTo(s_, Side::kStore, rowSet, &carved), S_OK);
  FreeRows(s_, Side::kWab, rowSet);
  EXPECT_EQ(StoreSide().Outstanding(), 2u) << "one block for the set, one for the row";

  // A second WAB copy is needed because the first one was freed with the row set.
  LPSPropValue source = WabValues(in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(source[i].ulPropTag, in[i].ulPropTag) << i;
  LPSPropValue chained = nullptr;
  ASSERT_EQ(ValuesToStore(s_, static_cast<ULONG>(in.size()), source, &chained), S_OK);
  EXPECT_EQ(wab_.side.Outstanding(), 0u) << "WAB's source is freed";
  ASSERT_TRUE(chained);
  // Both ways of copying, the chained array and the carved row, must give the same values, so they
  // run through the same checks.
  for (LPSPropValue out : {chained, carved->aRow[0].lpProps})
    for (size_t i = 0; i < in.size(); ++i) {
      const SPropValue& v = out[i];
      ASSERT_EQ(v.ulPropTag, in[i].ulPropTag) << i;
      ULONG type = PROP_TYPE(v.ulPropTag);
      if (type == PT_STRING8) {
        if (in[i].Value.lpszA)
          EXPECT_STREQ(v.Value.lpszA, a);
        else
          EXPECT_EQ(v.Value.lpszA, nullptr) << "a null string stays null";
      } else if (type == PT_UNICODE) {
        EXPECT_EQ(std::u16string(v.Value.lpszW), std::u16string(w));
      } else if (type == PT_CLSID) {
        EXPECT_EQ(memcmp(v.Value.lpguid, &g, 16), 0);
      } else if (type == PT_BINARY) {
        EXPECT_EQ(Bytes(v.Value.bin), "\x01\x02\x03");
      } else if (type == PT_MV_STRING8) {
        // The null in the middle must keep its place: dropping it would shift the last string and
        // make the count 2.
        ASSERT_EQ(v.Value.MVszA.cValues, 3u);
        EXPECT_STREQ(v.Value.MVszA.lppszA[0], a);
        EXPECT_EQ(v.Value.MVszA.lppszA[1], nullptr);
        EXPECT_STREQ(v.Value.MVszA.lppszA[2], b);
      } else if (type == PT_MV_UNICODE) {
        EXPECT_EQ(std::u16string(v.Value.MVszW.lppszW[0]), std::u16string(w));
      } else if (type == PT_MV_BINARY) {
        ASSERT_EQ(v.Value.MVbin.cValues, in[i].Value.MVbin.cValues);
        // The list of zero items has no first element, so the items are looked at only when the
        // count is not zero.
        if (v.Value.MVbin.cValues) {
          EXPECT_EQ(Bytes(v.Value.MVbin.lpbin[0]), "\x01\x02\x03");
          EXPECT_EQ(v.Value.MVbin.lpbin[1].lpb, nullptr);
          EXPECT_EQ(Bytes(v.Value.MVbin.lpbin[2]), "\x01\x02");
        }
      } else if (type & MV_FLAG) {
        // The size of one element by type, with 8 for the doubles and 64-bit integers. The three
        // longs, for example, are compared over 4 * 3 = 12 bytes.
        size_t each = type == PT_MV_I2 ? 2 : type == PT_MV_LONG ? 4 : type == PT_MV_CLSID ? 16 : 8;
        // The count is read through MVbin whatever the type, which works because each multi-valued
        // struct starts with its count.
        ASSERT_EQ(v.Value.MVbin.cValues, in[i].Value.MVbin.cValues);
        EXPECT_EQ(memcmp(v.Value.MVl.lpl, in[i].Value.MVl.lpl, each * v.Value.MVbin.cValues), 0) << i;
      } else {
        // What is left are the kinds stored inside the union itself, with no pointer to follow, so
        // comparing its 8 bytes is enough.
        EXPECT_EQ(memcmp(&v.Value, &in[i].Value, 8), 0) << i;
      }
    }
  // The carved copy still holds 2 blocks and the chained array itself is 1. A count above 3
  // therefore shows that the strings and binaries have blocks of their own.
  EXPECT_GT(StoreSide().Outstanding(), 3u) << "the array's strings are chained blocks";
  // Freeing the array takes its chained blocks along, which TearDown confirms by finding no store
  // blocks left.
  StoreFree(chained);
  FreeRows(s_, Side::kStore, carved);
}

// The prefix: put on toward the store, taken off toward WAB, never doubled
// or stripped twice; only the three single identifier properties.
TEST_F(Convert, IdentifiersGainAndLoseThePrefixOnce) {
  // This identifier is exactly as long as the prefix, so a length test alone could not tell the
  // two apart.
  const std::string wabId = "ABCDEFGHIJKLMNOPQRST";  // 20 bytes, WAB's own form
  // These 20 bytes have the UID where a prefix would have it, but nothing follows. They count as a
  // plain identifier and grow to 40 bytes.
  const std::string uidAt4 = std::string(4, 'x') + std::string(reinterpret_cast<const char*>(kUid), 16);
  // An identifier counts as prefixed when it is longer than 20 bytes and holds kUid at bytes 4 to
  // 19. The first 4 bytes may be anything, and on a copy that stays prefixed they are kept as they
  // are.
  struct Case {
    const char* why;
    ULONG tag;
    std::string in;
    Side target;
    std::string want;
  } cases[] = {
      {"WAB's identifier gets the prefix", PR_ENTRYID, wabId, Side::kStore, Prefixed(wabId)},
      {"an identifier already prefixed stays", PR_ENTRYID, Prefixed(wabId), Side::kStore, Prefixed(wabId)},
      {"flags are not compared", PR_DEF_CREATE_DL, Prefixed("z", "\1\2\3"), Side::kStore, Prefixed("z", "\1\2\3")},
      {"20 bytes with the UID at 4 is not prefixed", PR_DEF_CREATE_MAILUSER, uidAt4, Side::kStore, Prefixed(uidAt4)},
      {"toward WAB the prefix goes", PR_ENTRYID, Prefixed(wabId), Side::kWab, wabId},
      {"toward WAB a foreign one stays", PR_ENTRYID, wabId, Side::kWab, wabId},
      {"another binary is never touched", PROP_TAG(PT_BINARY, 0x6001), wabId, Side::kStore, wabId},
      {"prefix only, no WAB bytes", PR_ENTRYID, Prefixed(""), Side::kStore, Prefixed(Prefixed(""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SPropValue in = Bin(c.tag, c.in), out{};
    FakeSide& side = c.target == Side::kStore ? StoreSide() : wab_.side;
    // The copied bytes are chained to a parent block, which must come from the target's allocator.
    // Freeing that parent then releases the copy too.
    void* parent = nullptr;
    ASSERT_EQ(side.Alloc(8, &parent), S_OK);
    ASSERT_EQ(CopyValue(s_, c.target, in, &out, parent), S_OK);
    EXPECT_EQ(Bytes(out.Value.bin), c.want);
    side.Free(parent);
  }
  // A multi-valued identifier list is never prefixed.
  std::string one = wabId;
  // The single item is the same 20 bytes that would gain the prefix under PR_ENTRYID, so an
  // unchanged result shows that the property decides and not the content.
  SBinary items[1] = {{20, reinterpret_cast<LPBYTE>(one.data())}};
  SPropValue mv{};
  mv.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x800B);
  mv.Value.MVbin = {1, items};
  LPSPropValue src = WabValues({mv});
  LPSPropValue out = nullptr;
  ASSERT_EQ(ValuesToStore(s_, 1, src, &out), S_OK);
  EXPECT_EQ(Bytes(out[0].Value.MVbin.lpbin[0]), wabId);
  StoreFree(out);
  // The boundary of the rule: 21 bytes leave one byte of WAB's own and pass, while 20 leave none
  // and fail. A null pointer answers false even with a length that would do.
  EXPECT_TRUE(HasPrefix(s_, 21, Prefixed("a").data()));
  EXPECT_FALSE(HasPrefix(s_, 20, Prefixed("").data()));
  EXPECT_FALSE(HasPrefix(s_, 30, nullptr));
}

// AB_RECIPIENTS is added only when the container is modifiable and the copy goes to the store. An
// unmodifiable one keeps its flags, and nothing is added on the way to WAB.
TEST_F(Convert, ContainerFlagsGainRecipientsTowardTheStoreOnly) {
  struct Case {
    LONG in;
    Side target;
    LONG want;
  } cases[] = {{AB_MODIFIABLE, Side::kStore, AB_MODIFIABLE | AB_RECIPIENTS},
               {AB_UNMODIFIABLE, Side::kStore, AB_UNMODIFIABLE},
               {AB_MODIFIABLE, Side::kWab, AB_MODIFIABLE}};
  for (const Case& c : cases) {
    SPropValue in = Long(PR_CONTAINER_FLAGS, c.in), out{};
    // A null parent is enough here, since a long is stored in the value and needs no block.
    ASSERT_EQ(CopyValue(s_, c.target, in, &out, nullptr), S_OK);
    EXPECT_EQ(out.Value.l, c.want);
  }
}

// One conversion run with the allocation failing at block n of one side.
struct FaultCase {
  const char* name;
  // Picks the allocator that the loop arms, and whose Made() count it reads to learn whether the
  // failure was reached.
  bool storeFails;  // else WAB's side fails
  // Runs the conversion; answers its result. Frees what it made itself.
  std::function<HRESULT(Convert*, const Sides&)> run;
};

// Gives the case lambdas short names for the fixture's helpers. They cast the Convert they receive
// down to this class, which holds because the loop passes its own fixture.
class ConvertFaults : public Convert {
 public:
  static std::string Id(const std::string& wab) { return Prefixed(wab); }
  LPSPropValue Source(const std::vector<SPropValue>& v) { return WabValues(v); }
  FakeWab& Wab() { return wab_; }
};

TEST_F(ConvertFaults, EveryConversionFailingAtEachBlockLeavesNothingBehind) {
  static char name[] = "王五";
  static char fax[] = "010-1234";
  // Static because Bin stores a pointer into the string, and the values are used after the lambda
  // that builds them has returned.
  static const std::string wabId = "0123456789abcdefghij";
  std::string id = Id("0123456789abcdefghij");
  // All three values carry data outside the union, so each one can be the value whose allocation
  // fails. The identifier sits in the middle, with a neighbour on both sides that must survive.
  auto values = [&] {
    SPropValue v[3] = {};
    v[0].ulPropTag = PR_DISPLAY_NAME;
    v[0].Value.lpszA = name;
    v[1] = Bin(PR_ENTRYID, wabId);
    v[2].ulPropTag = PR_BUSINESS_FAX_NUMBER;
    v[2].Value.lpszA = fax;
    return std::vector<SPropValue>(v, v + 3);
  };
  // A list of two entries on the given side, each with the three values.
  auto makeList = [&](ConvertFaults* t, Side side) {
    // The list and each entry's values are separate blocks, all from the given side, so that
    // FreeList can return them to the allocator they came from. On the store's side CopyValue also
    // prefixes the identifier, turning 20 bytes into 40.
    Sides s = t->s_;
    LPADRLIST list = nullptr;
    void* block = nullptr;
    if (side == Side::kStore)
      StoreAlloc(static_cast<ULONG>(CbNewADRLIST(2)), &block);
    else
      t->Wab().AllocateBuffer(static_cast<ULONG>(CbNewADRLIST(2)), &block);
    list = static_cast<LPADRLIST>(block);
    list->cEntries = 2;
    for (int e = 0; e < 2; ++e) {
      void* vb = nullptr;
      if (side == Side::kStore)
        StoreAlloc(3 * sizeof(SPropValue), &vb);
      else
        t->Wab().AllocateBuffer(3 * sizeof(SPropValue), &vb);
      auto vv = values();
      for (int i = 0; i < 3; ++i) CopyValue(s, side, vv[i], &static_cast<LPSPropValue>(vb)[i], vb);
      list->aEntries[e] = {0, 3, static_cast<LPSPropValue>(vb)};
    }
    return list;
  };
  FaultCase cases[] = {
      {"values toward the store", true,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         // The source is built with the injection off and the failure is armed just before the
         // conversion, so only the conversion can meet it.
         StoreSide().FailAt(0);
         LPSPropValue src = t->Source(values());
         StoreSide().FailAt(t->failAt);
         LPSPropValue out = nullptr;
         HRESULT hr = ValuesToStore(s, 3, src, &out);
         EXPECT_EQ(t->Wab().side.Outstanding(), 0u) << "WAB's source freed on every path";
         if (SUCCEEDED(hr)) {
           // Success does not mean that every value arrived. If a string or binary gets no block,
           // its value turns into an error value and the call still succeeds. With one injected
           // failure at most one value can be lost.
           int errors = 0;
           for (int i = 0; i < 3; ++i)
             if (PROP_TYPE(out[i].ulPropTag) == PT_ERROR) {
               ++errors;
               EXPECT_EQ(out[i].Value.err, MAPI_E_NOT_ENOUGH_MEMORY);
             }
           EXPECT_LE(errors, 1) << "one failed value, the others intact";
           StoreFree(out);
         }
         return hr;
       }},
      {"tags toward the store", true,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         void* b = nullptr;
         t->Wab().AllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(2)), &b);
         auto* tags = static_cast<LPSPropTagArray>(b);
         tags->cValues = 2;
         tags->aulPropTag[0] = PR_DISPLAY_NAME;
         tags->aulPropTag[1] = PR_ENTRYID;
         LPSPropTagArray out = nullptr;
         // TagsTo toward the store takes WAB's array over and frees it whether or not the copy
         // succeeds, hence the check before the result is looked at.
         HRESULT hr = TagsTo(s, Side::kStore, tags, &out);
         EXPECT_EQ(t->Wab().side.Outstanding(), 0u);
         if (SUCCEEDED(hr)) {
           EXPECT_EQ(out->aulPropTag[1], PR_ENTRYID);
           StoreFree(out);
         }
         return hr;
       }},
      {"tags toward WAB keep the caller's on failure", false,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         void* b = nullptr;
         StoreAlloc(static_cast<ULONG>(CbNewSPropTagArray(1)), &b);
         auto* tags = static_cast<LPSPropTagArray>(b);
         tags->cValues = 1;
         tags->aulPropTag[0] = PR_DISPLAY_NAME;
         LPSPropTagArray out = nullptr;
         HRESULT hr = TagsTo(s, Side::kWab, tags, &out);
         // Ownership depends on the result here. After a failure the store's array still belongs
         // to the caller, who frees it; after a success the conversion has already freed it and
         // only the new array is left.
         if (FAILED(hr)) {
           EXPECT_TRUE(StoreSide().Owns(tags));
           StoreFree(tags);
         } else {
           EXPECT_FALSE(StoreSide().Owns(tags));
           t->Wab().FreeBuffer(out);
         }
         return hr;
       }},
      {"problems toward the store", true,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         void* b = nullptr;
         t->Wab().AllocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(1)), &b);
         auto* p = static_cast<LPSPropProblemArray>(b);
         p->cProblem = 1;
         p->aProblem[0] = {0, PR_DISPLAY_NAME, MAPI_E_NO_ACCESS};
         LPSPropProblemArray out = nullptr;
         // The WAB array is given up to the call on both paths, and the result is a single store
         // block to free.
         HRESULT hr = ProblemsToStore(s, p, &out);
         EXPECT_EQ(t->Wab().side.Outstanding(), 0u);
         if (SUCCEEDED(hr)) {
           EXPECT_EQ(out->aProblem[0].scode, MAPI_E_NO_ACCESS);
           StoreFree(out);
         }
         return hr;
       }},
      {"names toward the store", true,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         static GUID g = {9, 9, 9, {9}};
         static WCHAR text[] = u"Fax";
         void* b = nullptr;
         // The names are chained to the pointer array, so one free releases them all. The GUID and
         // the text are static and do not count among WAB's blocks.
         t->Wab().AllocateBuffer(2 * sizeof(LPMAPINAMEID), &b);
         auto** names = static_cast<LPMAPINAMEID*>(b);
         for (int i = 0; i < 2; ++i) {
           void* n = nullptr;
           t->Wab().AllocateMore(sizeof(MAPINAMEID), b, &n);
           names[i] = static_cast<LPMAPINAMEID>(n);
           names[i]->lpguid = &g;
           // The first name is a number and the second a string, so both members of the Kind union
           // are converted.
           names[i]->ulKind = i ? MNID_STRING : MNID_ID;
           if (i)
             names[i]->Kind.lpwstrName = text;
           else
             names[i]->Kind.lID = 0x8001;
         }
         LPMAPINAMEID* out = nullptr;
         HRESULT hr = NamesToStore(s, 2, names, &out);
         EXPECT_EQ(t->Wab().side.Outstanding(), 0u);
         if (SUCCEEDED(hr)) {
           EXPECT_EQ(out[0]->Kind.lID, 0x8001);
           EXPECT_EQ(std::u16string(out[1]->Kind.lpwstrName), u"Fax");
           EXPECT_EQ(out[1]->lpguid->Data1, 9u);
           StoreFree(out);
         } else {
           EXPECT_EQ(out, nullptr);
         }
         return hr;
       }},
      {"row set toward the store", true,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         StoreSide().FailAt(0);
         LPADRLIST src = makeList(t, Side::kWab);
         StoreSide().FailAt(t->failAt);
         LPSRowSet out = nullptr;
         // An address list and a row set have the same memory layout, which allows the list to be
         // passed as rows. The source stays with the caller and is freed next, on success and
         // failure alike.
         HRESULT hr = RowsTo(s, Side::kStore, reinterpret_cast<LPSRowSet>(src), &out);
         FreeList(s, Side::kWab, src);
         if (SUCCEEDED(hr)) {
           // The last row's middle value is looked at. It either holds the prefixed identifier or
           // keeps its property number under the type PT_ERROR; a partly copied value is not
           // accepted.
           const SPropValue& v = out->aRow[1].lpProps[1];
           if (v.ulPropTag == PR_ENTRYID) {
             EXPECT_EQ(Bytes(v.Value.bin), Id("0123456789abcdefghij"));
           } else {
             EXPECT_EQ(v.ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_ENTRYID))) << "a failed value is an error value";
           }
           FreeRows(s, Side::kStore, out);
         } else {
           EXPECT_EQ(out, nullptr);
         }
         return hr;
       }},
      {"address list toward WAB", false,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         t->Wab().side.FailAt(0);
         LPADRLIST src = makeList(t, Side::kStore);
         t->Wab().side.FailAt(t->failAt);
         LPADRLIST out = nullptr;
         HRESULT hr = ListTo(s, Side::kWab, src, &out);
         FreeList(s, Side::kStore, src);
         if (SUCCEEDED(hr)) {
           const SPropValue& v = out->aEntries[0].rgPropVals[1];
           // If the identifier was the value that failed, its tag is no longer PR_ENTRYID and bin
           // must not be read.
           if (v.ulPropTag == PR_ENTRYID) {
             EXPECT_EQ(v.Value.bin.cb, 20u) << "the prefix taken off";
           }
           FreeList(s, Side::kWab, out);
         }
         return hr;
       }},
      {"entry list toward WAB", false,
       [&](Convert* c, const Sides& s) {
         // The list and its bytes live on the stack, so EntryListToWab may only read them. Taking
         // off the 20-byte prefix brings the items from 40 and 26 bytes down to 20 and 6, and one
         // free releases the whole result.
         std::string a = Id("first-identifier-aaa"), b = Id("second");
         SBinary items[2] = {{static_cast<ULONG>(a.size()), reinterpret_cast<LPBYTE>(a.data())},
                             {static_cast<ULONG>(b.size()), reinterpret_cast<LPBYTE>(b.data())}};
         ENTRYLIST list{2, items};
         LPENTRYLIST out = nullptr;
         HRESULT hr = EntryListToWab(s, &list, &out);
         if (SUCCEEDED(hr)) {
           EXPECT_EQ(Bytes(out->lpbin[0]), "first-identifier-aaa");
           EXPECT_EQ(Bytes(out->lpbin[1]), "second");
           static_cast<ConvertFaults*>(c)->Wab().FreeBuffer(out);
         }
         return hr;
       }},
      {"single identifier toward the store", true,
       [&](Convert* c, const Sides& s) {
         auto* t = static_cast<ConvertFaults*>(c);
         void* b = nullptr;
         t->Wab().AllocateBuffer(5, &b);
         memcpy(b, "abcde", 5);
         // Starts at a value no outcome gives, so the zero expected after a failure must have been
         // written by the call. On success it becomes 20 + 5 = 25.
         ULONG cb = 99;
         LPENTRYID out = nullptr;
         HRESULT hr = IdToStore(s, 5, static_cast<LPENTRYID>(b), &cb, &out);
         EXPECT_EQ(t->Wab().side.Outstanding(), 0u);
         if (SUCCEEDED(hr)) {
           EXPECT_EQ(cb, 25u);
           EXPECT_EQ(std::string(reinterpret_cast<char*>(out), cb), Id("abcde"));
           StoreFree(out);
         } else {
           EXPECT_EQ(cb, 0u);
         }
         return hr;
       }},
  };
  for (FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fails block 1, then block 2 and so on, until a run finishes without reaching block n. A
    // conversion that makes 3 blocks is run 4 times: three with a failure, and a last one that
    // must succeed.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      failAt = n;
      FakeSide& side = c.storeFails ? StoreSide() : wab_.side;
      side.FailAt(n);
      HRESULT hr = c.run(this, s_);
      // Tells whether the conversion got as far as the failing block. The result cannot tell this,
      // since a lost value can still leave it a success.
      bool hit = side.Made() >= n;
      side.FailAt(0);
      EXPECT_EQ(StoreSide().Outstanding(), 0u);
      EXPECT_EQ(wab_.side.Outstanding(), 0u);
      if (!hit) {
        EXPECT_EQ(hr, S_OK) << "no failure met: the conversion succeeds";
        // Ending at n = 1 would mean that the conversion allocated nothing on this side, and so
        // that no failure was tried.
        EXPECT_GT(n, 1);
        break;
      }
      // Keeps the loop from running forever if each run goes on reaching its failing block.
      ASSERT_LT(n, 50);
    }
  }
}

// Copying WAB's answer back into the caller's list replaces an entry only
// once its copy succeeded: a failure keeps that entry and the next ones.
TEST_F(Convert, CopyBackKeepsTheCallersEntryWhenItsCopyFails) {
  static char mine[] = "mine";
  static char theirs[] = "resolved";
  // Makes one entry with a single display name, its values in a block of their own on the given
  // side. The text is chained to that block, so replacing an entry means freeing just one block.
  auto entry = [&](Side side, char* text) {
    void* vb = nullptr;
    (side == Side::kStore ? StoreSide() : wab_.side).Alloc(sizeof(SPropValue), &vb);
    auto* v = static_cast<LPSPropValue>(vb);
    SPropValue src{};
    src.ulPropTag = PR_DISPLAY_NAME;
    src.Value.lpszA = text;
    CopyValue(s_, side, src, v, vb);
    return ADRENTRY{0, 1, v};
  };
  void* cb = nullptr;
  StoreAlloc(static_cast<ULONG>(CbNewADRLIST(3)), &cb);
  auto* caller = static_cast<LPADRLIST>(cb);
  caller->cEntries = 3;
  void* wb = nullptr;
  wab_.AllocateBuffer(static_cast<ULONG>(CbNewADRLIST(3)), &wb);
  auto* converted = static_cast<LPADRLIST>(wb);
  converted->cEntries = 3;
  // The two lists run in parallel, with entry i of one answering entry i of the other. The texts
  // differ, so each entry shows afterwards whether it was replaced.
  for (int i = 0; i < 3; ++i) {
    caller->aEntries[i] = entry(Side::kStore, mine);
    converted->aEntries[i] = entry(Side::kWab, theirs);
  }
  // The second entry's block fails (each entry's values are one block).
  StoreSide().FailAt(2);
  // Entry 0 takes the first block and is replaced. Entry 1 asks for the second, fails and ends the
  // copying, so entry 2 is not tried although its allocation could have worked.
  EXPECT_EQ(CopyBack(s_, converted, caller), MAPI_E_NOT_ENOUGH_MEMORY);
  StoreSide().FailAt(0);
  EXPECT_STREQ(caller->aEntries[0].rgPropVals[0].Value.lpszA, "resolved");
  EXPECT_STREQ(caller->aEntries[1].rgPropVals[0].Value.lpszA, "mine") << "not lost";
  EXPECT_STREQ(caller->aEntries[2].rgPropVals[0].Value.lpszA, "mine");
  // Both lists are freed in full after the failure: the caller's with its mix of new and old
  // entries, and WAB's, which CopyBack only reads.
  FreeList(s_, Side::kStore, caller);
  FreeList(s_, Side::kWab, converted);
}

}  // namespace
