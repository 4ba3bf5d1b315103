// The address-book half of MAPI that the address book libraries speak (the
// store, its providers and the Windows Address Book stand-in wab32): property
// types and tags, result codes and flags, the records that carry values, rows,
// address lists and entry identifiers, and the interfaces in their slot order.
//
// Records in memory keep the platform's field order with native pointers, so a
// value union holding {count; pointer} is 16 bytes and an SPropValue 24; the
// sizes that do not depend on the word size are asserted below. A record that
// is stored (the store's registry form of a value) has its own serialiser.
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/types.h"

// A signed 32-bit status with the layout of HRESULT: a negative value is a failure. The allocation
// routines and SPropProblem use this type.
typedef LONG SCODE;

// ---- property types and tags ----
#define PT_UNSPECIFIED 0x0000
#define PT_NULL 0x0001
#define PT_I2 0x0002
// PT_SHORT, PT_I4, PT_FLOAT, PT_R8 and PT_LONGLONG are second names for types listed beside them,
// so a switch on the type can list just one name of each pair.
#define PT_SHORT PT_I2
#define PT_LONG 0x0003
#define PT_I4 PT_LONG
#define PT_R4 0x0004
#define PT_FLOAT PT_R4
#define PT_DOUBLE 0x0005
#define PT_R8 PT_DOUBLE
#define PT_CURRENCY 0x0006
#define PT_APPTIME 0x0007
#define PT_ERROR 0x000A
#define PT_BOOLEAN 0x000B
#define PT_OBJECT 0x000D
#define PT_I8 0x0014
#define PT_LONGLONG PT_I8
#define PT_STRING8 0x001E
// Narrow and wide strings differ in the last bit alone (0x001E and 0x001F), but they use different
// union members, lpszA and lpszW. Check the type before following the pointer.
#define PT_UNICODE 0x001F
#define PT_SYSTIME 0x0040
#define PT_CLSID 0x0048
#define PT_BINARY 0x0102

// Set in the type for a property with several values; clearing it gives the element type.
// PT_MV_LONG is 0x1000 | 0x0003 = 0x1003, and the value then lies in an array record of count and
// pointer.
#define MV_FLAG 0x1000
#define PT_MV_I2 (MV_FLAG | PT_I2)
#define PT_MV_LONG (MV_FLAG | PT_LONG)
#define PT_MV_R4 (MV_FLAG | PT_R4)
#define PT_MV_DOUBLE (MV_FLAG | PT_DOUBLE)
#define PT_MV_CURRENCY (MV_FLAG | PT_CURRENCY)
#define PT_MV_APPTIME (MV_FLAG | PT_APPTIME)
#define PT_MV_SYSTIME (MV_FLAG | PT_SYSTIME)
#define PT_MV_STRING8 (MV_FLAG | PT_STRING8)
#define PT_MV_BINARY (MV_FLAG | PT_BINARY)
#define PT_MV_UNICODE (MV_FLAG | PT_UNICODE)
#define PT_MV_CLSID (MV_FLAG | PT_CLSID)
#define PT_MV_I8 (MV_FLAG | PT_I8)

// A tag holds the property id in its high 16 bits and the type in its low 16. PR_ENTRYID is
// 0x0FFF0102, from which PROP_TYPE takes 0x0102 and PROP_ID takes 0x0FFF.
#define PROP_TYPE_MASK 0x0000FFFFu
#define PROP_TYPE(tag) ((ULONG)(tag)&PROP_TYPE_MASK)
#define PROP_ID(tag) (((ULONG)(tag)) >> 16)
// The id is cast to ULONG before the shift, since an id from 0x8000 up would otherwise move into
// the sign bit of an int: 0xE100 with PT_LONG gives 0xE1000003. The type is not masked, so it must
// fit in 16 bits or it spills into the id.
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))
// Keeps the id and replaces the type. PR_DISPLAY_NAME, 0x3001001E, becomes 0x3001001F with
// PT_UNICODE, which is PR_DISPLAY_NAME_W. The new type is not masked either, so pass a bare type
// and not a whole tag.
#define CHANGE_PROP_TYPE(tag, type) (((ULONG)0xFFFF0000 & (tag)) | (type))
#define PROP_ID_NULL 0
#define PROP_ID_INVALID 0xFFFF

// Equals 0x00000001, because PT_NULL is 1; a test against zero does not find it.
#define PR_NULL PROP_TAG(PT_NULL, PROP_ID_NULL)
#define PR_ACCESS PROP_TAG(PT_LONG, 0x0FF4)
#define PR_INSTANCE_KEY PROP_TAG(PT_BINARY, 0x0FF6)
#define PR_ACCESS_LEVEL PROP_TAG(PT_LONG, 0x0FF7)
#define PR_RECORD_KEY PROP_TAG(PT_BINARY, 0x0FF9)
#define PR_OBJECT_TYPE PROP_TAG(PT_LONG, 0x0FFE)
// Entry identifiers are opaque and vary in length. Two different byte strings may name the same
// object, so equality is a question for CompareEntryIDs and not for a byte comparison.
#define PR_ENTRYID PROP_TAG(PT_BINARY, 0x0FFF)
#define PR_RECIPIENT_TYPE PROP_TAG(PT_LONG, 0x0C15)
#define PR_DISPLAY_NAME PROP_TAG(PT_STRING8, 0x3001)
// Has the same id as PR_DISPLAY_NAME but another type, so the full tags differ. A search that
// should accept either form must compare PROP_ID.
#define PR_DISPLAY_NAME_W PROP_TAG(PT_UNICODE, 0x3001)
#define PR_ADDRTYPE PROP_TAG(PT_STRING8, 0x3002)
#define PR_EMAIL_ADDRESS PROP_TAG(PT_STRING8, 0x3003)
#define PR_COMMENT PROP_TAG(PT_STRING8, 0x3004)
#define PR_DEPTH PROP_TAG(PT_LONG, 0x3005)
#define PR_PROVIDER_DISPLAY PROP_TAG(PT_STRING8, 0x3006)
#define PR_RESOURCE_FLAGS PROP_TAG(PT_LONG, 0x3009)
#define PR_SEARCH_KEY PROP_TAG(PT_BINARY, 0x300B)
#define PR_CONTAINER_FLAGS PROP_TAG(PT_LONG, 0x3600)
#define PR_CREATE_TEMPLATES PROP_TAG(PT_OBJECT, 0x3604)
// A PT_OBJECT property has no value to carry in an SPropValue; it is opened as an interface
// through OpenProperty.
#define PR_CONTAINER_HIERARCHY PROP_TAG(PT_OBJECT, 0x360E)
#define PR_CONTAINER_CONTENTS PROP_TAG(PT_OBJECT, 0x360F)
#define PR_DEF_CREATE_DL PROP_TAG(PT_BINARY, 0x3611)
#define PR_DEF_CREATE_MAILUSER PROP_TAG(PT_BINARY, 0x3612)
#define PR_AB_PROVIDER_ID PROP_TAG(PT_BINARY, 0x3615)
#define PR_DISPLAY_TYPE PROP_TAG(PT_LONG, 0x3900)
#define PR_DEFAULT_PROFILE PROP_TAG(PT_BOOLEAN, 0x3D04)
// The tag is 0x3D051102, so the value is read from Value.MVbin: one SBinary for each container, in
// search order.
#define PR_AB_SEARCH_PATH PROP_TAG(PT_MV_BINARY, 0x3D05)
#define PR_AB_DEFAULT_DIR PROP_TAG(PT_BINARY, 0x3D06)
#define PR_AB_DEFAULT_PAB PROP_TAG(PT_BINARY, 0x3D07)
#define PR_SERVICE_NAME PROP_TAG(PT_STRING8, 0x3D09)
#define PR_SERVICE_DLL_NAME PROP_TAG(PT_STRING8, 0x3D0A)
#define PR_SERVICE_ENTRY_NAME PROP_TAG(PT_STRING8, 0x3D0B)
#define PR_SERVICE_UID PROP_TAG(PT_BINARY, 0x3D0C)
#define PR_SERVICE_SUPPORT_FILES PROP_TAG(PT_MV_STRING8, 0x3D0F)
#define PR_SERVICE_DELETE_FILES PROP_TAG(PT_MV_STRING8, 0x3D10)
#define PR_GIVEN_NAME PROP_TAG(PT_STRING8, 0x3A06)
#define PR_BUSINESS_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A08)
#define PR_HOME_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A09)
#define PR_SURNAME PROP_TAG(PT_STRING8, 0x3A11)
#define PR_COMPANY_NAME PROP_TAG(PT_STRING8, 0x3A16)
#define PR_TITLE PROP_TAG(PT_STRING8, 0x3A17)
#define PR_DEPARTMENT_NAME PROP_TAG(PT_STRING8, 0x3A18)
#define PR_MOBILE_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1C)
#define PR_BUSINESS_FAX_NUMBER PROP_TAG(PT_STRING8, 0x3A24)
#define PR_HOME_FAX_NUMBER PROP_TAG(PT_STRING8, 0x3A25)

// ---- result codes ----
#define MAPI_E_CALL_FAILED E_FAIL
// Five MAPI names, from MAPI_E_CALL_FAILED to MAPI_E_NO_ACCESS, are the ordinary COM codes. A
// switch that lists both E_OUTOFMEMORY and this name has a duplicate label.
#define MAPI_E_NOT_ENOUGH_MEMORY E_OUTOFMEMORY
#define MAPI_E_INVALID_PARAMETER E_INVALIDARG
#define MAPI_E_INTERFACE_NOT_SUPPORTED E_NOINTERFACE
#define MAPI_E_NO_ACCESS E_ACCESSDENIED
// From here the failure codes have bit 31 set and the interface facility 4 in the high half, so
// FAILED catches them. The facility is shared by COM interfaces in general, which means the same
// number can have another meaning when it comes from a non-MAPI interface.
#define MAPI_E_NO_SUPPORT ((HRESULT)0x80040102L)
#define MAPI_E_BAD_CHARWIDTH ((HRESULT)0x80040103L)
#define MAPI_E_STRING_TOO_LONG ((HRESULT)0x80040105L)
#define MAPI_E_UNKNOWN_FLAGS ((HRESULT)0x80040106L)
#define MAPI_E_INVALID_ENTRYID ((HRESULT)0x80040107L)
#define MAPI_E_INVALID_OBJECT ((HRESULT)0x80040108L)
#define MAPI_E_OBJECT_CHANGED ((HRESULT)0x80040109L)
#define MAPI_E_OBJECT_DELETED ((HRESULT)0x8004010AL)
#define MAPI_E_BUSY ((HRESULT)0x8004010BL)
#define MAPI_E_NOT_ENOUGH_DISK ((HRESULT)0x8004010DL)
#define MAPI_E_NOT_ENOUGH_RESOURCES ((HRESULT)0x8004010EL)
#define MAPI_E_NOT_FOUND ((HRESULT)0x8004010FL)
#define MAPI_E_VERSION ((HRESULT)0x80040110L)
#define MAPI_E_LOGON_FAILED ((HRESULT)0x80040111L)
#define MAPI_E_SESSION_LIMIT ((HRESULT)0x80040112L)
#define MAPI_E_USER_CANCEL ((HRESULT)0x80040113L)
#define MAPI_E_UNABLE_TO_ABORT ((HRESULT)0x80040114L)
#define MAPI_E_NETWORK_ERROR ((HRESULT)0x80040115L)
#define MAPI_E_DISK_ERROR ((HRESULT)0x80040116L)
#define MAPI_E_TOO_COMPLEX ((HRESULT)0x80040117L)
#define MAPI_E_BAD_COLUMN ((HRESULT)0x80040118L)
#define MAPI_E_EXTENDED_ERROR ((HRESULT)0x80040119L)
#define MAPI_E_COMPUTED ((HRESULT)0x8004011AL)
#define MAPI_E_CORRUPT_DATA ((HRESULT)0x8004011BL)
#define MAPI_E_UNCONFIGURED ((HRESULT)0x8004011CL)
#define MAPI_E_FAILONEPROVIDER ((HRESULT)0x8004011DL)
#define MAPI_E_END_OF_SESSION ((HRESULT)0x80040200L)
#define MAPI_E_UNKNOWN_ENTRYID ((HRESULT)0x80040201L)
#define MAPI_E_MISSING_REQUIRED_COLUMN ((HRESULT)0x80040202L)
#define MAPI_E_BAD_VALUE ((HRESULT)0x80040301L)
#define MAPI_E_INVALID_TYPE ((HRESULT)0x80040302L)
#define MAPI_E_TYPE_NO_SUPPORT ((HRESULT)0x80040303L)
#define MAPI_E_UNEXPECTED_TYPE ((HRESULT)0x80040304L)
#define MAPI_E_TOO_BIG ((HRESULT)0x80040305L)
#define MAPI_E_UNABLE_TO_COMPLETE ((HRESULT)0x80040400L)
#define MAPI_E_TABLE_EMPTY ((HRESULT)0x80040402L)
#define MAPI_E_TABLE_TOO_BIG ((HRESULT)0x80040403L)
#define MAPI_E_INVALID_BOOKMARK ((HRESULT)0x80040405L)
#define MAPI_E_COLLISION ((HRESULT)0x80040604L)
#define MAPI_E_NOT_INITIALIZED ((HRESULT)0x80040605L)
#define MAPI_E_FOLDER_CYCLE ((HRESULT)0x8004060BL)
#define MAPI_E_AMBIGUOUS_RECIP ((HRESULT)0x80040700L)
// The MAPI_W_ codes leave bit 31 clear, so SUCCEEDED accepts them. A caller that cares about
// partial results must compare with the exact code: after GetProps this one means that some
// entries of the returned array hold a PT_ERROR value in place of the property.
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380L)
#define MAPI_W_POSITION_CHANGED ((HRESULT)0x00040481L)
#define MAPI_W_APPROX_COUNT ((HRESULT)0x00040482L)
#define MAPI_W_PARTIAL_COMPLETION ((HRESULT)0x00040680L)

// ---- flags ----
#define MAPI_UNICODE 0x80000000u
#define MAPI_LOGON_UI 0x00000001u
#define MAPI_USE_DEFAULT 0x00000040u
// Flag values are reused and mean something only together with the method that takes them:
// 0x00000001 is also MAPI_LOGON_UI and MAPI_DEFAULT_SERVICES, and 0x00000008 is both
// MAPI_DEFERRED_ERRORS and MAPI_DIALOG.
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_DEFAULT_SERVICES 0x00000001u
#define MAPI_DIALOG 0x00000008u
#define MAPI_NOREPLACE 0x00000002u
// A KEEP_OPEN_ flag passed to SaveChanges lets the object be used afterwards. Without one, MAPI
// lets the caller do nothing more with it than release it.
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u

// The four flags of value 1 belong to different table methods. This one is for QueryRows and
// leaves the cursor where it was, so the next call returns the same rows again.
#define TBL_NOADVANCE 0x00000001u
#define TBL_ALL_COLUMNS 0x00000001u
#define TBL_NOWAIT 0x00000001u
#define TBL_ASYNC 0x00000001u
#define TBL_BATCH 0x00000002u
#define TBLSTAT_COMPLETE 0
#define TBLTYPE_SNAPSHOT 0
#define TBLTYPE_KEYSET 1
#define TBLTYPE_DYNAMIC 2
// Values 0, 1 and 2 are the fixed positions below. A bookmark made by CreateBookmark needs another
// value, or SeekRow and FindRow would take it for one of these.
typedef ULONG_PTR BOOKMARK;
#define BOOKMARK_BEGINNING ((BOOKMARK)0)
#define BOOKMARK_CURRENT ((BOOKMARK)1)
#define BOOKMARK_END ((BOOKMARK)2)

#define CONVENIENT_DEPTH 0x00000001u
#define AB_RECIPIENTS 0x00000001u
#define AB_SUBCONTAINERS 0x00000002u
#define AB_MODIFIABLE 0x00000004u
#define AB_UNMODIFIABLE 0x00000008u
#define AB_FIND_ON_OPEN 0x00000010u
#define AB_NOT_DEFAULT 0x00000020u

#define MAPI_STORE 1
#define MAPI_ADDRBOOK 2
#define MAPI_FOLDER 3
#define MAPI_ABCONT 4
#define MAPI_MESSAGE 5
#define MAPI_MAILUSER 6
#define MAPI_ATTACH 7
#define MAPI_DISTLIST 8
#define MAPI_PROFSECT 9

#define DT_MAILUSER 0
#define DT_DISTLIST 1
#define DT_FORUM 2
#define DT_AGENT 3
#define DT_ORGANIZATION 4
#define DT_PRIVATE_DISTLIST 5
#define DT_REMOTE_MAILUSER 6
// The low word is the kind of entry and the high word a class code, not a set of independent bits:
// DT_LOCAL (0x00030000) contains the bits of DT_MODIFIABLE and DT_GLOBAL. Mask the high word and
// compare it whole.
#define DT_MODIFIABLE 0x00010000u
#define DT_GLOBAL 0x00020000u
#define DT_LOCAL 0x00030000u
#define DT_NOT_SPECIFIC 0x00050000u

// ResolveNames flags of each entry.
#define MAPI_UNRESOLVED 0
#define MAPI_AMBIGUOUS 1
#define MAPI_RESOLVED 2

#define MAPI_ORIG 0
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3

#define SERVICE_SINGLE_COPY 0x00000002u
// Same number as SERVICE_SINGLE_COPY but for another place: this is a flag for creating or
// configuring a service, while the other describes a service in its PR_RESOURCE_FLAGS.
#define SERVICE_UI_ALWAYS 0x00000002u
#define SERVICE_UI_ALLOWED 0x00000010u
// These values arrive in the ulContext argument of a MSGSERVICEENTRY function and tell it which
// event it is being called for.
#define MSG_SERVICE_INSTALL 1
#define MSG_SERVICE_CREATE 2
#define MSG_SERVICE_CONFIGURE 3
#define MSG_SERVICE_DELETE 4

#define CREATE_CHECK_DUP_STRICT 0x00000001u
#define CREATE_CHECK_DUP_LOOSE 0x00000002u
// Replaces an entry that counts as a duplicate, so in CreateEntry it goes together with one of the
// two CHECK_DUP flags, which decide what a duplicate is.
#define CREATE_REPLACE 0x00000004u

// ---- records ----
typedef struct _MAPIUID {
  BYTE ab[16];
} MAPIUID, *LPMAPIUID;
// Sixteen plain bytes with no padding, so two identifiers can be compared with memcmp and stored
// as they are.
static_assert(sizeof(MAPIUID) == 16);

// A variable-length record: ab runs on past its declared single byte. sizeof gives 5 and says
// nothing about the real length, which is why the methods pass a separate cbEntryID with the
// pointer.
typedef struct _ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
} ENTRYID, *LPENTRYID;

// int64 overlays the two halves, with Lo as the low half on a little-endian machine. The amount is
// an integer scaled by 10,000, so 1.50 is stored as 15000.
typedef union _CURRENCY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
} CURRENCY;
static_assert(sizeof(CURRENCY) == 8);

// cb is a count of bytes and lpb points to memory held elsewhere; copying the record copies the
// pointer and leaves two records sharing one buffer. Four bytes of padding follow cb.
typedef struct _SBinary {
  ULONG cb;
  LPBYTE lpb;
} SBinary, *LPSBinary;
static_assert(sizeof(SBinary) == 16 && offsetof(SBinary, lpb) == 8);

// The multi-value arrays: a count and a pointer to the elements.
typedef struct _SShortArray {
  ULONG cValues;
  short* lpi;
} SShortArray;
typedef struct _SLongArray {
  ULONG cValues;
  LONG* lpl;
} SLongArray;
typedef struct _SRealArray {
  ULONG cValues;
  float* lpflt;
} SRealArray;
typedef struct _SDoubleArray {
  ULONG cValues;
  double* lpdbl;
} SDoubleArray;
typedef struct _SCurrencyArray {
  ULONG cValues;
  CURRENCY* lpcur;
} SCurrencyArray;
typedef struct _SAppTimeArray {
  ULONG cValues;
  double* lpat;
} SAppTimeArray;
typedef struct _SDateTimeArray {
  ULONG cValues;
  FILETIME* lpft;
} SDateTimeArray;
typedef struct _SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
} SBinaryArray;
typedef struct _SLPSTRArray {
  ULONG cValues;
  LPSTR* lppszA;
} SLPSTRArray;
typedef struct _SWStringArray {
  ULONG cValues;
  LPWSTR* lppszW;
} SWStringArray;
typedef struct _SGuidArray {
  ULONG cValues;
  GUID* lpguid;
} SGuidArray;
typedef struct _SLargeIntegerArray {
  ULONG cValues;
  LARGE_INTEGER* lpli;
} SLargeIntegerArray;
// One binary and one string array stand for the group: each record is a 4-byte count, 4 bytes of
// padding and an 8-byte pointer. This is what keeps __UPV at 16 bytes when these records are its
// members.
static_assert(sizeof(SBinaryArray) == 16 && sizeof(SLPSTRArray) == 16);

// A list of entry identifiers, one SBinary each, where cb is the length of the identifier and lpb
// its bytes. CopyEntries and DeleteEntries take their targets in this form.
typedef SBinaryArray ENTRYLIST, *LPENTRYLIST;

// Nothing in the union records which member is live; the type half of the tag beside it decides.
// PT_LONG reads l, PT_BOOLEAN the 16-bit b, PT_ERROR err and PT_MV_BINARY MVbin. Reading a string
// member for a PT_ERROR value would use an error code as an address.
typedef union _PV {
  short i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  unsigned short b;
  CURRENCY cur;
  double at;
  FILETIME ft;
  LPSTR lpszA;
  SBinary bin;
  LPWSTR lpszW;
  LPGUID lpguid;
  LARGE_INTEGER li;
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SCODE err;
  LONG x;
} __UPV;
static_assert(sizeof(__UPV) == 16);

// The pad puts Value at offset 8, where the union's pointers are aligned, and it takes a place in
// positional initialisers: tag, 0, then value. Assigning the record copies strings, binaries and
// arrays by pointer, so the copy depends on the lifetime of the original.
typedef struct _SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  __UPV Value;
} SPropValue, *LPSPropValue;
static_assert(sizeof(SPropValue) == 24 && offsetof(SPropValue, Value) == 8);

// The array runs on past its declared one element, and cValues gives the true count. sizeof covers
// one tag and no more, so allocate with the macro below.
typedef struct _SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
} SPropTagArray, *LPSPropTagArray;
static_assert(offsetof(SPropTagArray, aulPropTag) == 4);
// Computes the header plus n elements from the offset of the array: for 3 tags, 4 + 3 * 4 = 16
// bytes. Adding sizeof of the whole record instead would count the declared first element twice.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))
// A tag array of a fixed count, laid out as SPropTagArray: pass (LPSPropTagArray)&name.
#define SizedSPropTagArray(count, name) \
  struct _SPropTagArray_##name {        \
    ULONG cValues;                      \
    ULONG aulPropTag[count];            \
  } name

// One property that failed within a larger call: ulIndex is its zero-based place in the array the
// caller passed, and scode the reason.
typedef struct _SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
} SPropProblem, *LPSPropProblem;
static_assert(sizeof(SPropProblem) == 12);

typedef struct _SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
} SPropProblemArray, *LPSPropProblemArray;
static_assert(offsetof(SPropProblemArray, aProblem) == 4);
// The elements hold 4-byte fields, so they start at 4 without padding: two problems need 4 + 2 *
// 12 = 28 bytes.
#define CbNewSPropProblemArray(n) (offsetof(SPropProblemArray, aProblem) + (n) * sizeof(SPropProblem))

// Same layout as ADRENTRY: an unused word, the count at 4 and the property pointer at 8. Through
// this match MAPI code treats a row as a recipient entry, so the two records must change together.
typedef struct _SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
} SRow, *LPSRow;
static_assert(sizeof(SRow) == 16 && offsetof(SRow, lpProps) == 8);

// aRow starts at 8 and not 4, because each row holds a pointer and needs 8-byte alignment. By MAPI
// convention every row's lpProps is a separate allocation, so a row set is released through
// FreeProws, which reaches the rows, and not through a plain buffer free.
typedef struct _SRowSet {
  ULONG cRows;
  SRow aRow[1];
} SRowSet, *LPSRowSet;
static_assert(offsetof(SRowSet, aRow) == 8);
// Two rows take 8 + 2 * 16 = 40 bytes. The property arrays are not included, since lpProps only
// points to them.
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))

typedef struct _ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
} ADRENTRY, *LPADRENTRY;
static_assert(sizeof(ADRENTRY) == 16 && offsetof(ADRENTRY, rgPropVals) == 8);

// Has the shape of SRowSet, count at 0 and elements at 8. An entry's rgPropVals is an allocation
// of its own, so that one entry can get a new property array without rebuilding the list.
typedef struct _ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
} ADRLIST, *LPADRLIST;
static_assert(offsetof(ADRLIST, aEntries) == 8);
// Three entries take 8 + 3 * 16 = 56 bytes.
#define CbNewADRLIST(n) (offsetof(ADRLIST, aEntries) + (n) * sizeof(ADRENTRY))

typedef struct _SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
} SSortOrder;
// aSort holds cSorts keys, most significant first. The first cCategories of them group the rows,
// and the first cExpanded of those groups start open, so cExpanded <= cCategories <= cSorts must
// hold.
typedef struct _SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
} SSortOrderSet, *LPSSortOrderSet;
static_assert(sizeof(SSortOrder) == 8 && offsetof(SSortOrderSet, aSort) == 12);
// One key needs 12 + 8 = 20 bytes.
#define CbNewSSortOrderSet(n) (offsetof(SSortOrderSet, aSort) + (n) * sizeof(SSortOrder))
#define TABLE_SORT_ASCEND 0x00000000u
#define TABLE_SORT_DESCEND 0x00000001u

#define MNID_ID 0
#define MNID_STRING 1
// ulKind selects the union member: MNID_ID reads lID and MNID_STRING reads lpwstrName, a wide
// string. lpguid names the property set and is part of the name, so equal numbers in two sets are
// different properties.
typedef struct _MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
} MAPINAMEID, *LPMAPINAMEID;
static_assert(sizeof(MAPINAMEID) == 24 && offsetof(MAPINAMEID, Kind) == 16);

// Runs parallel to an ADRLIST in ResolveNames: ulFlag[i] is the MAPI_UNRESOLVED, MAPI_AMBIGUOUS or
// MAPI_RESOLVED state of aEntries[i]. The two counts must therefore agree.
typedef struct _FlagList {
  ULONG cFlags;
  ULONG ulFlag[1];
} FlagList, *LPFlagList;

typedef struct _MAPIERROR {
  ULONG ulVersion;
  LPSTR lpszError;
  LPSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
} MAPIERROR, *LPMAPIERROR;

// Records no operation of the store reads; only their pointers pass through.
typedef struct _SRestriction SRestriction, *LPSRestriction;
// These types are left incomplete, so their pointers can be passed on but a dereference or sizeof
// does not compile.
typedef struct _ADRPARM ADRPARM, *LPADRPARM;
typedef struct _NOTIFICATION NOTIFICATION, *LPNOTIFICATION;

// ---- memory routines ----
typedef SCODE(STDMETHODCALLTYPE ALLOCATEBUFFER)(ULONG cbSize, LPVOID* lppBuffer);
// Ties the new block to lpObject, which must come from ALLOCATEBUFFER. Freeing that first block
// frees the linked ones too, so a block from here is never freed by itself.
typedef SCODE(STDMETHODCALLTYPE ALLOCATEMORE)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
typedef HRESULT(STDMETHODCALLTYPE FREEBUFFER)(LPVOID lpBuffer);
// The names without LP are function types and these are pointers to them. A provider is handed the
// pointers so that the memory it returns can be freed by its host.
typedef ALLOCATEBUFFER* LPALLOCATEBUFFER;
typedef ALLOCATEMORE* LPALLOCATEMORE;
typedef FREEBUFFER* LPFREEBUFFER;

typedef void(STDMETHODCALLTYPE DISMISSMODELESS)(ULONG_PTR ulUIParam, LPVOID lpvContext);
typedef DISMISSMODELESS* LPFNDISMISS;
typedef SCODE(STDMETHODCALLTYPE BUTTONCALLBACK)(ULONG_PTR ulUIParam, LPVOID lpvContext, ULONG cbEntryID,
                                                LPENTRYID lpSelection, ULONG ulFlags);
typedef BUTTONCALLBACK* LPFNBUTTON;

// ---- interface identifiers ----
#define TL_DEFINE_OLEGUID(name, l) \
  inline constexpr IID name = {(l), 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}
// The macro varies just the first field; this one expands to 00020301-0000-0000-C000-000000000046.
// As inline constexpr, the identifiers can be defined in a header that several sources include
// without clashing at link time.
TL_DEFINE_OLEGUID(IID_IMAPITable, 0x00020301);
TL_DEFINE_OLEGUID(IID_IMAPIAdviseSink, 0x00020302);
TL_DEFINE_OLEGUID(IID_IMAPIProp, 0x00020303);
TL_DEFINE_OLEGUID(IID_IProfSect, 0x00020304);
TL_DEFINE_OLEGUID(IID_IAddrBook, 0x00020309);
TL_DEFINE_OLEGUID(IID_IMailUser, 0x0002030A);
TL_DEFINE_OLEGUID(IID_IMAPIContainer, 0x0002030B);
TL_DEFINE_OLEGUID(IID_IABContainer, 0x0002030D);
TL_DEFINE_OLEGUID(IID_IDistList, 0x0002030E);
// The address book store's own objects.
TL_DEFINE_OLEGUID(IID_IUabSession, 0x000203A0);
TL_DEFINE_OLEGUID(IID_IUabSupport, 0x000203A1);
TL_DEFINE_OLEGUID(IID_IUabProfAdmin, 0x000203A2);
TL_DEFINE_OLEGUID(IID_IUabMsgServiceAdmin, 0x000203A3);
#undef TL_DEFINE_OLEGUID
typedef const IID* LPCIID;

// ---- interfaces ----
struct IMAPIProgress;
typedef IMAPIProgress* LPMAPIPROGRESS;

struct IMAPIAdviseSink : IUnknown {
  STDMETHOD_(ULONG, OnNotify)(ULONG cNotif, LPNOTIFICATION lpNotifications) = 0;

 protected:
  // Protected and not virtual: deleting through an interface pointer does not compile, so lifetime
  // stays with Release, and no extra slot enters the vtable. A virtual destructor would move the
  // slots of every derived interface. The other interfaces below do the same.
  ~IMAPIAdviseSink() = default;
};
typedef IMAPIAdviseSink* LPMAPIADVISESINK;

// The 11 methods that follow the 3 of IUnknown. Their order is the binary interface, so none may
// be moved or inserted. The last one ends without a semicolon, which the place of use supplies.
// SetProps, DeleteProps and the copy methods can succeed as a whole while single properties fail;
// those are reported through lppProblems.
#define TL_IMAPIPROP_METHODS                                                                           \
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR * lppMAPIError) = 0;             \
  STDMETHOD(SaveChanges)(ULONG ulFlags) = 0;                                                           \
  STDMETHOD(GetProps)                                                                                  \
  (LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG * lpcValues, LPSPropValue * lppPropArray) = 0; \
  STDMETHOD(GetPropList)(ULONG ulFlags, LPSPropTagArray * lppPropTagArray) = 0;                        \
  STDMETHOD(OpenProperty)                                                                              \
  (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN * lppUnk) = 0;    \
  STDMETHOD(SetProps)(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray * lppProblems) = 0; \
  STDMETHOD(DeleteProps)(LPSPropTagArray lpPropTagArray, LPSPropProblemArray * lppProblems) = 0;       \
  STDMETHOD(CopyTo)                                                                                    \
  (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,        \
   LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,                     \
   LPSPropProblemArray * lppProblems) = 0;                                                             \
  STDMETHOD(CopyProps)                                                                                 \
  (LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, \
   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray * lppProblems) = 0;                            \
  STDMETHOD(GetNamesFromIDs)                                                                           \
  (LPSPropTagArray * lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG * lpcPropNames,           \
   LPMAPINAMEID * *lpppPropNames) = 0;                                                                 \
  STDMETHOD(GetIDsFromNames)                                                                           \
  (ULONG cPropNames, LPMAPINAMEID * lppPropNames, ULONG ulFlags, LPSPropTagArray * lppPropTags) = 0

// 14 slots.
struct IMAPIProp : IUnknown {
  TL_IMAPIPROP_METHODS;

 protected:
  ~IMAPIProp() = default;
};
typedef IMAPIProp* LPMAPIPROP;
// An alias and not a new type: IProfSect, IMailUser and IMAPIProp are one type to the compiler, so
// overloads cannot separate them. Their interface identifiers still differ, and QueryInterface
// sees only those.
typedef IMAPIProp IProfSect;
typedef IProfSect* LPPROFSECT;
typedef IMAPIProp IMailUser;
typedef IMailUser* LPMAILUSER;

// 26 slots.
struct IMAPITable : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(Advise)(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG_PTR* lpulConnection) = 0;
  STDMETHOD(Unadvise)(ULONG_PTR ulConnection) = 0;
  STDMETHOD(GetStatus)(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
  STDMETHOD(SetColumns)(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
  STDMETHOD(QueryColumns)(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
  STDMETHOD(GetRowCount)(ULONG ulFlags, ULONG* lpulCount) = 0;
  // lRowCount is signed and counts from bkOrigin: -1 from BOOKMARK_END goes to the last row.
  // lplRowsSought receives the distance really moved, which is shorter when the table ends first.
  STDMETHOD(SeekRow)(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
  STDMETHOD(SeekRowApprox)(ULONG ulNumerator, ULONG ulDenominator) = 0;
  STDMETHOD(QueryPosition)(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
  STDMETHOD(FindRow)(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
  STDMETHOD(Restrict)(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
  STDMETHOD(CreateBookmark)(BOOKMARK* lpbkPosition) = 0;
  STDMETHOD(FreeBookmark)(BOOKMARK bkPosition) = 0;
  STDMETHOD(SortTable)(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  STDMETHOD(QuerySortOrder)(LPSSortOrderSet* lppSortCriteria) = 0;
  // A negative lRowCount reads backwards from the cursor. The set may hold fewer rows than asked
  // for, and reaching the end is shown by a set with cRows 0, not by a failure code. The caller
  // frees the set together with its rows.
  STDMETHOD(QueryRows)(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
  STDMETHOD(Abort)() = 0;
  // Names the category row by its PR_INSTANCE_KEY value, passed as length and bytes, because a row
  // number would change as rows open and close.
  STDMETHOD(ExpandRow)
  (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
   ULONG* lpulMoreRows) = 0;
  STDMETHOD(CollapseRow)(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) = 0;
  STDMETHOD(WaitForCompletion)(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
  STDMETHOD(GetCollapseState)
  (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) = 0;
  STDMETHOD(SetCollapseState)(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK* lpbkLocation) = 0;

 protected:
  ~IMAPITable() = default;
};
typedef IMAPITable* LPMAPITABLE;

// Five more methods after the 14 of IMAPIProp, which puts GetContentsTable in slot 15 and
// OpenEntry in slot 17.
#define TL_IMAPICONTAINER_METHODS                                                                                      \
  STDMETHOD(GetContentsTable)(ULONG ulFlags, LPMAPITABLE * lppTable) = 0;                                              \
  STDMETHOD(GetHierarchyTable)(ULONG ulFlags, LPMAPITABLE * lppTable) = 0;                                             \
  STDMETHOD(OpenEntry)                                                                                                 \
  (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG * lpulObjType, LPUNKNOWN * lppUnk) = \
      0;                                                                                                               \
  STDMETHOD(SetSearchCriteria)(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList, ULONG ulSearchFlags) = 0;    \
  STDMETHOD(GetSearchCriteria)                                                                                         \
  (ULONG ulFlags, LPSRestriction * lppRestriction, LPENTRYLIST * lppContainerList, ULONG * lpulSearchState) = 0

// 19 slots.
struct IMAPIContainer : IMAPIProp {
  TL_IMAPICONTAINER_METHODS;

 protected:
  ~IMAPIContainer() = default;
};
typedef IMAPIContainer* LPMAPICONTAINER;

// 23 slots; a distribution list has the same slots.
struct IABContainer : IMAPIContainer {
  STDMETHOD(CreateEntry)(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags, LPMAPIPROP* lppMAPIPropEntry) = 0;
  STDMETHOD(CopyEntries)(LPENTRYLIST lpEntries, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  STDMETHOD(DeleteEntries)(LPENTRYLIST lpEntries, ULONG ulFlags) = 0;
  STDMETHOD(ResolveNames)
  (LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList, LPFlagList lpFlagList) = 0;

 protected:
  ~IABContainer() = default;
};
typedef IABContainer* LPABCONT;
// Also an alias, so a distribution list can be passed wherever an IABContainer is expected without
// a cast. IID_IDistList and IID_IABContainer remain separate identifiers.
typedef IABContainer IDistList;
typedef IDistList* LPDISTLIST;

// 32 slots.
struct IAddrBook : IMAPIProp {
  // Same arguments as the container's OpenEntry but in slot 15, not 17, because IAddrBook derives
  // from IMAPIProp directly. Casting between the two interfaces would call the wrong method.
  STDMETHOD(OpenEntry)
  (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  STDMETHOD(CompareEntryIDs)
  (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
   ULONG* lpulResult) = 0;
  STDMETHOD(Advise)
  (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
   ULONG_PTR* lpulConnection) = 0;
  STDMETHOD(Unadvise)(ULONG_PTR ulConnection) = 0;
  STDMETHOD(CreateOneOff)
  (LPSTR lpszName, LPSTR lpszAdrType, LPSTR lpszAddress, ULONG ulFlags, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(NewEntry)
  (ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cbEIDContainer, LPENTRYID lpEIDContainer, ULONG cbEIDNewEntryTpl,
   LPENTRYID lpEIDNewEntryTpl, ULONG* lpcbEIDNewEntry, LPENTRYID* lppEIDNewEntry) = 0;
  STDMETHOD(ResolveName)(ULONG_PTR ulUIParam, ULONG ulFlags, LPSTR lpszNewEntryTitle, LPADRLIST lpAdrList) = 0;
  STDMETHOD(Address)(ULONG_PTR* lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST* lppAdrList) = 0;
  STDMETHOD(Details)
  (ULONG_PTR* lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext, ULONG cbEntryID, LPENTRYID lpEntryID,
   LPFNBUTTON lpfButtonCallback, LPVOID lpvButtonContext, LPSTR lpszButtonText, ULONG ulFlags) = 0;
  STDMETHOD(RecipOptions)(ULONG_PTR ulUIParam, ULONG ulFlags, LPADRENTRY lpRecip) = 0;
  STDMETHOD(QueryDefaultRecipOpt)(LPSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppOptions) = 0;
  STDMETHOD(GetPAB)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(SetPAB)(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  STDMETHOD(GetDefaultDir)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(SetDefaultDir)(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  // The path comes back as a row set with one row for each container, to be freed like the result
  // of QueryRows.
  STDMETHOD(GetSearchPath)(ULONG ulFlags, LPSRowSet* lppSearchPath) = 0;
  STDMETHOD(SetSearchPath)(ULONG ulFlags, LPSRowSet lpSearchPath) = 0;
  STDMETHOD(PrepareRecips)(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) = 0;

 protected:
  ~IAddrBook() = default;
};
typedef IAddrBook* LPADRBOOK;

// The store's support object for providers and service entries: 10 slots.
struct IMAPISupport : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(GetMemAllocRoutines)
  (LPALLOCATEBUFFER* lppAllocateBuffer, LPALLOCATEMORE* lppAllocateMore, LPFREEBUFFER* lppFreeBuffer) = 0;
  STDMETHOD(SetProviderUID)(LPMAPIUID lpProviderID, ULONG ulFlags) = 0;
  // A slot of six arguments that the store does not serve.
  STDMETHOD(Unsupported7)(ULONG_PTR a1, ULONG_PTR a2, ULONG_PTR a3, ULONG_PTR a4, ULONG_PTR a5, ULONG_PTR a6) = 0;
  // Takes the arguments of IMAPIProp::CopyTo with the source interface and object put in front, 11
  // in place of 9, so a provider can forward its own CopyTo by adding itself. The slot before it
  // is declared just to keep this method in slot 8.
  STDMETHOD(DoCopyTo)
  (LPCIID lpSrcInterface, LPVOID lpSrcObj, ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
   ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface, LPVOID lpDestObj, ULONG ulFlags,
   LPSPropProblemArray* lppProblems) = 0;
  // The same arrangement for CopyProps: two source arguments followed by its seven.
  STDMETHOD(DoCopyProps)
  (LPCIID lpSrcInterface, LPVOID lpSrcObj, LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
   LPMAPIPROGRESS lpProgress, LPCIID lpDestInterface, LPVOID lpDestObj, ULONG ulFlags,
   LPSPropProblemArray* lppProblems) = 0;
  // A slot of three arguments that the store does not serve.
  STDMETHOD(Unsupported10)(ULONG_PTR a1, ULONG_PTR a2, ULONG_PTR a3) = 0;

 protected:
  ~IMAPISupport() = default;
};
typedef IMAPISupport* LPMAPISUP;

// 9 slots.
struct IMsgServiceAdmin : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(GetMsgServiceTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  STDMETHOD(CreateMsgService)
  (LPSTR lpszService, LPSTR lpszDisplayName, LPSTR lpszPath, ULONG ulResourceFlags, ULONG_PTR ulUIParam,
   ULONG ulFlags) = 0;
  // lpUID is the 16-byte identifier that the service table gives in PR_SERVICE_UID; a service has
  // no other key here, and its display name need not be unique.
  STDMETHOD(DeleteMsgService)(LPMAPIUID lpUID) = 0;
  STDMETHOD(ConfigureMsgService)
  (LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cValues, LPSPropValue lpProps,
   LPMAPIPROP* lppSection) = 0;
  STDMETHOD(OpenProfileSection)(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPMAPIPROP* lppProfSect) = 0;

 protected:
  ~IMsgServiceAdmin() = default;
};
typedef IMsgServiceAdmin* LPSERVICEADMIN;

// 12 slots.
struct IProfAdmin : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(GetProfileTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  STDMETHOD(CreateProfile)(LPSTR lpszProfileName, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
  STDMETHOD(DeleteProfile)(LPSTR lpszProfileName, ULONG ulFlags) = 0;
  STDMETHOD(EditProfile)(LPSTR lpszProfileName, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
  STDMETHOD(CopyProfile)(LPSTR lpszOldProfileName, LPSTR lpszNewProfileName, ULONG ulFlags) = 0;
  STDMETHOD(RenameProfile)(LPSTR lpszOldProfileName, LPSTR lpszNewProfileName, ULONG ulFlags) = 0;
  STDMETHOD(SetDefaultProfile)(LPSTR lpszProfileName, ULONG ulFlags) = 0;
  // Leads from a named profile to the administration of its services. The returned interface is a
  // reference of its own, which the caller releases separately from this one.
  STDMETHOD(AdminServices)(LPSTR lpszProfileName, ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;

 protected:
  ~IProfAdmin() = default;
};
typedef IProfAdmin* LPPROFADMIN;

// The store's session (13 slots).
struct IUabSession : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  // The session offers the memory routines as methods, so they take a this pointer and cannot be
  // handed over where an LPALLOCATEBUFFER is wanted, although the remaining arguments match.
  STDMETHOD(AllocateBuffer)(ULONG cbSize, LPVOID* lppBuffer) = 0;
  STDMETHOD(AllocateMore)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) = 0;
  STDMETHOD(FreeBuffer)(LPVOID lpBuffer) = 0;
  // Meant for row sets from QueryRows and the like; FreeBuffer on such a set would release the
  // outer block and leave the rows' property arrays allocated.
  STDMETHOD(FreeProws)(LPSRowSet lpRows) = 0;
  STDMETHOD(FreePadrlist)(LPADRLIST lpAdrList) = 0;
  STDMETHOD(OpenAddressBook)(ULONG ulFlags, LPADRBOOK* lppAdrBook) = 0;
  STDMETHOD(ExpandRecips)(ULONG ulFlags, LPADRLIST* lppAdrList) = 0;
  STDMETHOD(QueryIdentity)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(AdminServices)(ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;

 protected:
  ~IUabSession() = default;
};
typedef IUabSession* LPUABSESSION;

#undef TL_IMAPIPROP_METHODS
#undef TL_IMAPICONTAINER_METHODS

// ---- what a provider library and a service entry export ----
typedef HRESULT(STDAPICALLTYPE ABPROVIDEROPEN)(HINSTANCE hLibrary, LPMAPISUP lpMAPISup, LPMAPIPROP lpProfSect,
                                               ULONG_PTR ulUIParam, ULONG ulFlags, LPALLOCATEBUFFER lpAllocateBuffer,
                                               LPALLOCATEMORE lpAllocateMore, LPFREEBUFFER lpFreeBuffer,
                                               LPADRBOOK* lppProvider);
// The opener answers with an IAddrBook of the provider in lppProvider. It receives the support
// object, its profile section and the three memory routines, with which it should allocate what it
// returns.
typedef ABPROVIDEROPEN* LPABPROVIDEROPEN;
typedef HRESULT(STDAPICALLTYPE MSGSERVICEENTRY)(HINSTANCE hInstance, ULONG_PTR ulUIParam, ULONG ulFlags,
                                                ULONG ulContext, ULONG cValues, LPSPropValue lpProps,
                                                LPMAPIPROP lpProfSect, LPMAPISUP lpMAPISup);
// One function serves all service events. ulContext holds one of the MSG_SERVICE_ values, and
// cValues with lpProps carries the properties supplied for the configuration.
typedef MSGSERVICEENTRY* LPMSGSERVICEENTRY;

// ---- the store's exports ----
typedef HRESULT(STDAPICALLTYPE UABOPEN)(ULONG_PTR ulUIParam, LPSTR lpszProfileName, ULONG ulFlags, ULONG ulReserved1,
                                        ULONG ulReserved2, ULONG ulReserved3, LPADRBOOK* lppAdrBook,
                                        LPUABSESSION* lppSession);
// A successful open hands back two interfaces, the address book and the session. Each is a counted
// reference, so each needs its own Release.
typedef UABOPEN* LPUABOPEN;
typedef HRESULT(STDAPICALLTYPE UABADMINPROFILES)(ULONG ulFlags, LPPROFADMIN* lppProfAdmin);
typedef UABADMINPROFILES* LPUABADMINPROFILES;
typedef HRESULT(STDAPICALLTYPE UABFREEPROWS)(LPSRowSet lpRows);
// Exported beside the session method of the same purpose, so a row set can also be freed by a
// caller that holds no IUabSession.
typedef UABFREEPROWS* LPUABFREEPROWS;
typedef HRESULT(STDAPICALLTYPE UABFREEPADRLIST)(LPADRLIST lpAdrList);
typedef UABFREEPADRLIST* LPUABFREEPADRLIST;

// ---- the contact properties the address book client reads and writes ----
#define PR_ORIGINAL_DISPLAY_NAME PROP_TAG(PT_STRING8, 0x3A13)
#define PR_PRIMARY_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1A)
#define PR_BUSINESS2_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1B)
#define PR_RADIO_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1D)
#define PR_CAR_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1E)
#define PR_OTHER_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1F)
#define PR_PAGER_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A21)
#define PR_PRIMARY_FAX_NUMBER PROP_TAG(PT_STRING8, 0x3A23)
// The fax attributes this system keeps beside a contact's fax numbers, and
// a container's answer that new contacts keep their number as primary fax.
#define PR_BUSINESS_FAX_EXTRA1 PROP_TAG(PT_STRING8, 0x5802)
// The extras have ids of their own, 0x5802 and 0x5803 for the business fax and 0x5805 and 0x5806
// for the home fax, away from the numbers at 0x3A24 and 0x3A25. A GetProps call that names just
// the numbers does not bring them.
#define PR_BUSINESS_FAX_EXTRA2 PROP_TAG(PT_STRING8, 0x5803)
#define PR_HOME_FAX_EXTRA1 PROP_TAG(PT_STRING8, 0x5805)
#define PR_HOME_FAX_EXTRA2 PROP_TAG(PT_STRING8, 0x5806)
// The id lies in the range MAPI keeps for named properties, 0x8000 to 0xFFFE, so a name mapping on
// the same object that gave out 0xE100 would collide with it.
#define PR_CONTAINER_PRIMARY_FAX PROP_TAG(PT_LONG, 0xE100)
