// The property object base through an IMAPIProp of its own.
#include "propobject.h"

#include "store_fixture.h"

namespace {

// A minimal concrete object for the tests. It lives on the stack, so AddRef and Release return a
// constant and never delete it; the property methods come from UabPropObject through the
// forwarding macro.
class TestProp final : public IMAPIProp, public uab::UabPropObject {
 public:
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  UAB_FORWARD_IMAPIPROP(uab::UabPropObject)
};

// Lays out a count followed by N tags, as SPropTagArray does, so get() can pass it as one. Tests
// may lower c to present a shorter array.
template <ULONG N>
struct Tags {
  ULONG c = N;
  ULONG t[N];
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

// Stores the caller's pointer without copying the text, so the string has to outlive the value.
SPropValue String(ULONG tag, const char* s) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(s);
  return v;
}

}  // namespace

using PropObject = StoreTest;

TEST_F(PropObject, GetPropsAnswersEachTag) {
  TestProp p;
  SPropValue init[] = {String(PR_DISPLAY_NAME, "name"), String(PR_COMMENT, "comment")};
  ASSERT_EQ(p.Init(2, init), S_OK);
  Tags<3> tags;
  tags.t[0] = PR_NULL;
  tags.t[1] = PR_ADDRTYPE;                                  // missing
  tags.t[2] = PROP_TAG(PT_LONG, PROP_ID(PR_DISPLAY_NAME));  // present, other type asked
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // One missing property turns the result into a warning, not a failure: all three slots are
  // filled, in the order asked.
  ASSERT_EQ(p.GetProps(tags.get(), 0, &count, &values), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(values[0].ulPropTag, PR_NULL);
  // The slot of a missing property keeps the identifier, but its type becomes PT_ERROR.
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_ADDRTYPE)));
  EXPECT_EQ(values[2].ulPropTag, PR_DISPLAY_NAME) << "the stored type whatever was asked";
  EXPECT_STREQ(values[2].Value.lpszA, "name");
  uab::FreeBuffer(values);

  // A null tag array asks for all properties, in stored order. An array with a count of zero is
  // not the same thing and is refused below.
  ASSERT_EQ(p.GetProps(nullptr, 0, &count, &values), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(values[1].Value.lpszA, "comment");
  uab::FreeBuffer(values);
  Tags<1> none;
  none.c = 0;
  EXPECT_EQ(p.GetProps(none.get(), 0, &count, &values), E_INVALIDARG);
  EXPECT_EQ(p.GetProps(nullptr, MAPI_UNICODE, &count, &values), MAPI_E_BAD_CHARWIDTH);
  LPSPropTagArray list = nullptr;
  ASSERT_EQ(p.GetPropList(0, &list), S_OK);
  ASSERT_EQ(list->cValues, 2u);
  EXPECT_EQ(list->aulPropTag[1], PR_COMMENT);
  uab::FreeBuffer(list);

  TestProp empty;
  ASSERT_EQ(empty.Init(0, nullptr), S_OK);
  // A marker, so the null check shows that GetProps writes the output even when there is nothing
  // to return.
  values = reinterpret_cast<LPSPropValue>(1);
  ASSERT_EQ(empty.GetProps(nullptr, 0, &count, &values), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(values, nullptr);
}

TEST_F(PropObject, SetPropsReportsProblemsAndSucceeds) {
  TestProp p;
  ASSERT_EQ(p.Init(0, nullptr), S_OK);
  static BYTE id[] = {1, 2, 3};
  SPropValue values[3] = {String(PR_DISPLAY_NAME, "x"), {}, {}};
  values[1].ulPropTag = PR_ENTRYID;
  values[1].Value.bin = {3, id};
  values[2].ulPropTag = PR_RECORD_KEY;
  values[2].Value.bin = {3, id};
  LPSPropProblemArray problems = nullptr;
  // A property that can't be set doesn't fail the call. The result is S_OK, and the problem array
  // names the refused entry by its index in the input, here 1, while the values on both sides of
  // it are stored.
  ASSERT_EQ(p.SetProps(3, values, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
  uab::FreeBuffer(problems);
  EXPECT_TRUE(p.Dirty());
  // no problems: none handed out
  ASSERT_EQ(p.SetProps(1, values, &problems), S_OK);
  // The variable still held the freed array, so null here proves that the call overwrote it.
  EXPECT_EQ(problems, nullptr);
  ASSERT_EQ(p.SetProps(3, values, nullptr), S_OK);
  // The display name and the record key. The refused entry ID was not stored, and setting the
  // other two again replaced them without adding entries.
  EXPECT_EQ(p.List()->Count(), 2u);
}

// The cases sit on the edges of the refused ranges, for instance 0x3615 refused next to 0x3616
// accepted. They share the type PT_LONG, so the differing answers come from the identifier alone.
TEST_F(PropObject, WritableIdentifiers) {
  TestProp p;
  struct Case {
    ULONG id;
    HRESULT want;
  } cases[] = {
      {0x0FF3, S_OK},
      {0x0FF4, MAPI_E_COMPUTED},
      {0x0FF5, S_OK},
      {0x0FF6, MAPI_E_COMPUTED},
      {0x0FF7, MAPI_E_COMPUTED},
      {0x0FF8, S_OK},
      {0x0FF9, S_OK},
      {0x0FFA, S_OK},
      {0x0FFB, S_OK},
      {0x0FFC, S_OK},
      {0x0FFD, S_OK},
      {0x0FFE, MAPI_E_COMPUTED},
      {0x0FFF, MAPI_E_COMPUTED},
      {0x1000, S_OK},
      {0x300A, S_OK},
      {0x300B, MAPI_E_COMPUTED},
      {0x300C, S_OK},
      {0x3600, MAPI_E_COMPUTED},
      {0x3601, S_OK},
      {0x3615, MAPI_E_COMPUTED},
      {0x3616, S_OK},
      {0x3900, MAPI_E_COMPUTED},
      {0x3901, S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(p.CheckWritable(PROP_TAG(PT_LONG, c.id)), c.want) << std::hex << c.id;
  // A container's contents are an object, refused with an error of its own instead of
  // MAPI_E_COMPUTED.
  EXPECT_EQ(p.CheckWritable(PR_CONTAINER_CONTENTS), MAPI_E_NO_ACCESS);
}

TEST_F(PropObject, DeletePropsOfAbsentTags) {
  TestProp p;
  SPropValue init[] = {String(PR_DISPLAY_NAME, "name")};
  ASSERT_EQ(p.Init(1, init), S_OK);
  Tags<2> tags;
  tags.t[0] = PR_COMMENT;
  tags.t[1] = PROP_TAG(PT_LONG, PROP_ID(PR_DISPLAY_NAME));  // by identifier
  LPSPropProblemArray problems = nullptr;
  // Deletion goes by identifier, so the PT_LONG tag removes the stored string. The absent comment
  // is reported as problem 0 while the call itself succeeds.
  ASSERT_EQ(p.DeleteProps(tags.get(), &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 0u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_NOT_FOUND);
  uab::FreeBuffer(problems);
  EXPECT_EQ(p.List()->Count(), 0u);
  // Both tags are absent by now; a caller that passes no problem pointer simply isn't told.
  EXPECT_EQ(p.DeleteProps(tags.get(), nullptr), S_OK);
  // Just the real deletion is recorded, under the tag that was stored, not the PT_LONG tag that
  // was asked for. The second, empty-handed delete adds nothing.
  std::vector<ULONG> removed = p.TakeRemoved();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], PR_DISPLAY_NAME);
}

TEST_F(PropObject, CopyAndNamesAreNotSupported) {
  TestProp p;
  ASSERT_EQ(p.Init(0, nullptr), S_OK);
  // The character width is checked before support, so the same call gives a different error with
  // and without MAPI_UNICODE.
  EXPECT_EQ(p.CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMAPIProp, nullptr, MAPI_UNICODE, nullptr),
            MAPI_E_BAD_CHARWIDTH);
  EXPECT_EQ(p.CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMAPIProp, nullptr, 0, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p.CopyProps(nullptr, 0, nullptr, &IID_IMAPIProp, nullptr, MAPI_UNICODE, nullptr), MAPI_E_BAD_CHARWIDTH);
  EXPECT_EQ(p.CopyProps(nullptr, 0, nullptr, &IID_IMAPIProp, nullptr, 0, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p.GetLastError(0, 0, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p.OpenProperty(0, nullptr, 0, 0, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p.GetNamesFromIDs(nullptr, nullptr, 0, nullptr, nullptr), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p.GetIDsFromNames(0, nullptr, 0, nullptr), MAPI_E_NO_SUPPORT);
}

TEST_F(PropObject, GetOneAndSetFlag) {
  TestProp p;
  SPropValue init[] = {String(PR_DISPLAY_NAME, "name")};
  ASSERT_EQ(p.Init(1, init), S_OK);
  LPSPropValue v = nullptr;
  ASSERT_EQ(p.GetOne(PR_DISPLAY_NAME, &v), S_OK);
  EXPECT_STREQ(v->Value.lpszA, "name");
  uab::FreeBuffer(v);
  // Asking for PR_NULL succeeds without a value. The output is reset to null, although it still
  // held the buffer freed above.
  EXPECT_EQ(p.GetOne(PR_NULL, &v), S_OK);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(p.GetOne(PR_CONTAINER_CONTENTS, &v), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(p.GetOne(PR_COMMENT, &v), MAPI_E_NOT_FOUND);
  EXPECT_EQ(p.SetFlag(PR_DISPLAY_NAME, uab::kWriteBack, false), S_OK);
  // Passing false clears the bit on the stored node; a property that isn't in the list can't be
  // flagged.
  EXPECT_EQ(p.List()->First()->flags & uab::kWriteBack, 0u);
  EXPECT_EQ(p.SetFlag(PR_COMMENT, uab::kWriteBack, false), MAPI_E_NOT_FOUND);
}
