// The records, property types and tags, flags and result codes of the
// address-book half of MAPI, shared by the address book store, its providers
// and the Windows Address Book stand-in (wab32). Names and values are those
// the address book's interfaces publish; records keep their field order, a
// pointer field keeping its native width.
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/types.h"

// ---- property types and tags ----
#define PT_UNSPECIFIED 0x0000
#define PT_NULL 0x0001
#define PT_I2 0x0002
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
// The two string types differ only in the lowest bit, 0x001E against 0x001F, yet the value sits
// behind a different pointer: lpszA for PT_STRING8, lpszW for PT_UNICODE. Relabelling a tag
// converts no text.
#define PT_UNICODE 0x001F
#define PT_SYSTIME 0x0040
#define PT_CLSID 0x0048
#define PT_BINARY 0x0102
// Marks a type as multi-valued by adding one bit to the single-valued type: PT_MV_LONG is 0x1000 |
// 0x0003 = 0x1003. The bit lies inside PROP_TYPE_MASK, so PROP_TYPE keeps it, and a switch on the
// type needs separate cases for the single and multiple forms.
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

#define PROP_TYPE_MASK 0x0000FFFFu
#define PROP_TYPE(tag) ((ULONG)(tag)&PROP_TYPE_MASK)
// A tag carries its identifier in the high 16 bits and its type in the low 16. PR_DISPLAY_NAME is
// 0x3001001E, which splits into identifier 0x3001 and type 0x001E.
#define PROP_ID(tag) (((ULONG)(tag)) >> 16)
// The type is not masked, so it must fit in 16 bits or it would alter the identifier.
// PROP_TAG(PT_LONG, 0x0FFE) gives 0x0FFE0003.
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))
// Clears the old type before setting the new one, which a plain OR would not do. PR_DISPLAY_NAME,
// 0x3001001E, changed to PT_UNICODE becomes 0x3001001F, the same as PR_DISPLAY_NAME_W.
#define CHANGE_PROP_TYPE(tag, type) (((ULONG)0xFFFF0000 & (ULONG)(tag)) | (ULONG)(type))
#define PROP_ID_NULL 0
#define PROP_ID_INVALID 0xFFFF

// Works out as 0x00000001, because PT_NULL is 1; a test for a zero tag does not recognise it.
#define PR_NULL PROP_TAG(PT_NULL, PROP_ID_NULL)
#define PR_ENTRYID PROP_TAG(PT_BINARY, 0x0FFF)
#define PR_OBJECT_TYPE PROP_TAG(PT_LONG, 0x0FFE)
#define PR_INSTANCE_KEY PROP_TAG(PT_BINARY, 0x0FF6)
#define PR_RECORD_KEY PROP_TAG(PT_BINARY, 0x0FF9)
#define PR_RECIPIENT_TYPE PROP_TAG(PT_LONG, 0x0C15)
#define PR_DISPLAY_NAME PROP_TAG(PT_STRING8, 0x3001)
// Same identifier as PR_DISPLAY_NAME with the wide type. Comparing whole tags treats the two as
// different properties; compare PROP_ID to match either.
#define PR_DISPLAY_NAME_W PROP_TAG(PT_UNICODE, 0x3001)
#define PR_ADDRTYPE PROP_TAG(PT_STRING8, 0x3002)
#define PR_EMAIL_ADDRESS PROP_TAG(PT_STRING8, 0x3003)
#define PR_COMMENT PROP_TAG(PT_STRING8, 0x3004)
#define PR_DEPTH PROP_TAG(PT_LONG, 0x3005)
#define PR_SEARCH_KEY PROP_TAG(PT_BINARY, 0x300B)
#define PR_DISPLAY_TYPE PROP_TAG(PT_LONG, 0x3900)
#define PR_CONTAINER_FLAGS PROP_TAG(PT_LONG, 0x3600)
// A PT_OBJECT property has no value that fits in an SPropValue; its contents are reached by
// opening the property as an interface.
#define PR_CONTAINER_HIERARCHY PROP_TAG(PT_OBJECT, 0x360E)
#define PR_CONTAINER_CONTENTS PROP_TAG(PT_OBJECT, 0x360F)
#define PR_DEF_CREATE_DL PROP_TAG(PT_BINARY, 0x3611)
#define PR_DEF_CREATE_MAILUSER PROP_TAG(PT_BINARY, 0x3612)
#define PR_CREATE_TEMPLATES PROP_TAG(PT_OBJECT, 0x3604)
// The only multi-valued tag in this list: its type is 0x1102, so the value is read from MVbin, an
// array of counted binaries, and not from bin.
#define PR_AB_SEARCH_PATH PROP_TAG(PT_MV_BINARY, 0x3D05)
#define PR_COMPANY_NAME PROP_TAG(PT_STRING8, 0x3A16)
#define PR_DEPARTMENT_NAME PROP_TAG(PT_STRING8, 0x3A18)
#define PR_BUSINESS_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A08)
#define PR_HOME_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A09)
#define PR_BUSINESS_FAX_NUMBER PROP_TAG(PT_STRING8, 0x3A24)
#define PR_HOME_FAX_NUMBER PROP_TAG(PT_STRING8, 0x3A25)
#define PR_MOBILE_TELEPHONE_NUMBER PROP_TAG(PT_STRING8, 0x3A1C)
#define PR_GIVEN_NAME PROP_TAG(PT_STRING8, 0x3A06)
#define PR_SURNAME PROP_TAG(PT_STRING8, 0x3A11)
#define PR_TITLE PROP_TAG(PT_STRING8, 0x3A17)

// ---- records ----
typedef ULONG BOOKMARK;
#define BOOKMARK_BEGINNING ((BOOKMARK)0)
#define BOOKMARK_CURRENT ((BOOKMARK)1)
#define BOOKMARK_END ((BOOKMARK)2)

// The identifier runs on past the one declared byte of its tail, and the record holds no length of
// its own. The length has to travel beside the pointer, as it does in an SBinary, since sizeof
// covers just the first five bytes.
typedef struct _ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
} ENTRYID, *LPENTRYID;

// A fixed-point amount scaled by 10,000, so 1.5 is held as 15000. The split view lines up with
// int64 only where the low half is stored first.
typedef union tagCY {
  struct {
    ULONG Lo;
    LONG Hi;
  } s;
  LONGLONG int64;
} CY, CURRENCY;

// The data may contain zero bytes, so its extent comes from the count and not from a terminator.
// Copying the record copies the pointer, leaving both copies on the same bytes.
typedef struct _SBinary {
  ULONG cb;
  LPBYTE lpb;
} SBinary, *LPSBinary;

// The array records from here to SLargeIntegerArray share one shape, a count of elements (not
// bytes) followed by a pointer. That keeps each of them the size of an SBinary, which the size
// check on SPropValue relies on.
typedef struct _SShortArray {
  ULONG cValues;
  SHORT* lpi;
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

// Being the same type as the MVbin member, a multi-valued binary property can serve as an entry
// list without conversion.
typedef SBinaryArray ENTRYLIST, *LPENTRYLIST;

// Nothing in the union records which member is live; PROP_TYPE of the tag beside it decides.
// Reading a pointer member under a PT_ERROR tag would treat a result code as an address, so check
// the type first.
typedef union _PV {
  SHORT i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  USHORT b;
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
  // Used when the type in the tag is PT_ERROR: the property could not be supplied and this holds
  // the reason, while the other properties of the same call can still be good.
  LONG err;
  LONG x;
} __UPV;

typedef struct _SPropValue {
  ULONG ulPropTag;
  // Puts the union at offset 8 on 32-bit builds as well, where doubles and 64-bit integers want
  // that alignment. It carries no data.
  ULONG dwAlignPad;
  union _PV Value;
} SPropValue, *LPSPropValue;

// The tail is declared with one element but extends to cValues. Allocate with CbNewSPropTagArray,
// and do not copy by assignment, which would take just the first tag.
typedef struct _SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
} SPropTagArray, *LPSPropTagArray;
// Measures from the start of the tail, so the one declared element is not counted twice: three
// tags need 4 + 3 * 4 = 16 bytes. For zero tags only the count is covered, and aulPropTag[0] must
// not be touched.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))
// A tag array of a fixed count, laid out as SPropTagArray: pass (LPSPropTagArray)&name.
#define SizedSPropTagArray(count, name) \
  struct _SPropTagArray_##name {        \
    ULONG cValues;                      \
    ULONG aulPropTag[count];            \
  } name

typedef struct _SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  LONG scode;
} SPropProblem;
typedef struct _SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
} SPropProblemArray, *LPSPropProblemArray;
#define CbNewSPropProblemArray(n) (offsetof(SPropProblemArray, aProblem) + (n) * sizeof(SPropProblem))

// Matches ADRENTRY field for field, the first field being there for that purpose, which lets a row
// set be handed over as an address list. Change the two records together.
typedef struct _SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
} SRow, *LPSRow;
typedef struct _SRowSet {
  ULONG cRows;
  SRow aRow[1];
} SRowSet, *LPSRowSet;
// Using offsetof takes in the padding before the first row. Two rows need 8 + 2 * 16 = 40 bytes
// with 64-bit pointers and 4 + 2 * 12 = 28 with 32-bit ones. The property arrays the rows point to
// are not included.
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))

typedef struct _ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
} ADRENTRY, *LPADRENTRY;
typedef struct _ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
} ADRLIST, *LPADRLIST;
#define CbNewADRLIST(n) (offsetof(ADRLIST, aEntries) + (n) * sizeof(ADRENTRY))

// Runs parallel to an ADRLIST in name resolution: ulFlag[i] describes aEntries[i], so both counts
// must agree.
typedef struct _FlagList {
  ULONG cFlags;
  ULONG ulFlag[1];
} FlagList, *LPFlagList;

#define MNID_ID 0
#define MNID_STRING 1
// ulKind chooses the union member: lID for MNID_ID, lpwstrName for MNID_STRING. As MNID_ID is 0, a
// zero-filled record reads as numeric name 0. String names are wide whatever flags a call uses.
typedef struct _MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
} MAPINAMEID, *LPMAPINAMEID;

typedef struct _SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
} SSortOrder;
// The leading cCategories keys group the rows and the rest order them within a group, so cExpanded
// <= cCategories <= cSorts. A plain sort leaves both category counts at zero.
typedef struct _SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
} SSortOrderSet, *LPSSortOrderSet;
#define CbNewSSortOrderSet(n) (offsetof(SSortOrderSet, aSort) + (n) * sizeof(SSortOrder))
#define TABLE_SORT_ASCEND 0x00000000
#define TABLE_SORT_DESCEND 0x00000001

typedef struct _MAPIERROR {
  ULONG ulVersion;
  LPSTR lpszError;
  LPSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
} MAPIERROR, *LPMAPIERROR;

// Restrictions are passed through, never read, by the code of this system.
typedef struct _SRestriction SRestriction, *LPSRestriction;

typedef const IID* LPCIID;

// Records whose layout crosses the address book's interfaces.
// On a 64-bit build a value is 24 bytes (its union holds a count and a
// pointer); the 32-bit form is 16.
static_assert(sizeof(SPropValue) == 8 + sizeof(SBinary));
static_assert(offsetof(SPropValue, Value) == 8);
static_assert(sizeof(SPropProblem) == 12);
// CbNewSSortOrderSet depends on these figures: three keys take 12 + 3 * 8 = 36 bytes.
static_assert(offsetof(SSortOrderSet, aSort) == 12 && sizeof(SSortOrder) == 8);

// ---- result codes ----
#define MAPI_E_CALL_FAILED E_FAIL
// The aliases here equal the general COM codes, so a switch listing both names for one value does
// not compile.
#define MAPI_E_NOT_ENOUGH_MEMORY E_OUTOFMEMORY
#define MAPI_E_INVALID_PARAMETER E_INVALIDARG
#define MAPI_E_INTERFACE_NOT_SUPPORTED E_NOINTERFACE
#define MAPI_E_NO_ACCESS E_ACCESSDENIED
// The cast matters where long is 64 bits: the bare literal is then a positive number and would not
// equal the negative 32-bit HRESULT.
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
#define MAPI_E_NOT_INITIALIZED ((HRESULT)0x80040605L)
#define MAPI_E_COLLISION ((HRESULT)0x80040604L)
#define MAPI_E_FOLDER_CYCLE ((HRESULT)0x8004060BL)
#define MAPI_E_AMBIGUOUS_RECIP ((HRESULT)0x80040700L)
#define MAPI_E_END_OF_SESSION ((HRESULT)0x80040200L)
// The warnings have the top bit clear, so SUCCEEDED accepts them. A caller that cares about
// partial results must compare with the code itself, and one that accepts only S_OK will take a
// warning for a failure.
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380L)
#define MAPI_W_PARTIAL_COMPLETION ((HRESULT)0x00040680L)
#define MAPI_W_POSITION_CHANGED ((HRESULT)0x00040481L)
#define MAPI_W_APPROX_COUNT ((HRESULT)0x00040482L)

// ---- flags ----
#define MAPI_UNICODE 0x80000000u
// Flag bits are reused from one method to another: 0x1 is also MAPI_LOGON_UI, KEEP_OPEN_READONLY
// and TBL_NOWAIT, and 0x8 is both MAPI_DIALOG and MAPI_DEFERRED_ERRORS. A bit has meaning only for
// the call that receives it, so do not forward flags unchanged to a different method.
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_NOREPLACE 0x00000002u
#define MAPI_DIALOG 0x00000008u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_LOGON_UI 0x00000001u
#define MAPI_USE_DEFAULT 0x00000040u
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u
#define CONVENIENT_DEPTH 0x00000001u
#define TBL_NOWAIT 0x00000001u
#define TBL_BATCH 0x00000002u
#define TBL_ASYNC 0x00000001u
#define TBL_ALL_COLUMNS 0x00000001u
#define TBL_NOADVANCE 0x00000001u
#define TBLSTAT_COMPLETE 0u
#define TBLTYPE_SNAPSHOT 0u
// The table types are successive values, not bits, and TBLTYPE_SNAPSHOT is 0; compare for
// equality.
#define TBLTYPE_KEYSET 1u
#define TBLTYPE_DYNAMIC 2u
#define CREATE_CHECK_DUP_STRICT 0x00000001u
#define CREATE_CHECK_DUP_LOOSE 0x00000002u
#define CREATE_REPLACE 0x00000004u

// Object and display types.
#define MAPI_STORE 0x00000001u
// Object types, held in PR_OBJECT_TYPE, are numbers and not bits: MAPI_MAILUSER, 6, contains the
// bits of both MAPI_ADDRBOOK and MAPI_ABCONT.
#define MAPI_ADDRBOOK 0x00000002u
#define MAPI_FOLDER 0x00000003u
#define MAPI_ABCONT 0x00000004u
#define MAPI_MESSAGE 0x00000005u
#define MAPI_MAILUSER 0x00000006u
#define MAPI_ATTACH 0x00000007u
#define MAPI_DISTLIST 0x00000008u
#define DT_MAILUSER 0x00000000u
#define DT_DISTLIST 0x00000001u
#define DT_FORUM 0x00000002u
#define DT_AGENT 0x00000003u
#define DT_ORGANIZATION 0x00000004u
#define DT_PRIVATE_DISTLIST 0x00000005u
#define DT_REMOTE_MAILUSER 0x00000006u
// These larger display types are whole values too. DT_LOCAL, 0x30000, equals DT_MODIFIABLE |
// DT_GLOBAL, so a bit test would confuse them.
#define DT_MODIFIABLE 0x00010000u
#define DT_GLOBAL 0x00020000u
#define DT_LOCAL 0x00030000u
#define DT_NOT_SPECIFIC 0x00050000u

// Container flags.
#define AB_RECIPIENTS 0x00000001u
// Unlike the types above, these are independent bits combined in PR_CONTAINER_FLAGS: a modifiable
// container of recipients has 0x1 | 0x4 = 0x5.
#define AB_SUBCONTAINERS 0x00000002u
#define AB_MODIFIABLE 0x00000004u
#define AB_UNMODIFIABLE 0x00000008u
#define AB_FIND_ON_OPEN 0x00000010u
#define AB_NOT_DEFAULT 0x00000020u

// ResolveNames flags of each entry.
#define MAPI_UNRESOLVED 0x00000000u
// An entry holds exactly one of the three states. Unresolved is 0, so a zero-filled FlagList
// starts with each name still to be resolved.
#define MAPI_AMBIGUOUS 0x00000001u
#define MAPI_RESOLVED 0x00000002u

// ---- interface identifiers ----
inline constexpr IID IID_IMAPITable = {0x00020301, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The identifiers in this group differ only in their first field. Being inline, each has a single
// definition however many sources include the header.
inline constexpr IID IID_IMAPIAdviseSink = {
    0x00020302, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IProfSect = {0x00020304, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAddrBook = {0x00020309, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMailUser = {0x0002030A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMAPIContainer = {
    0x0002030B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IABContainer = {0x0002030D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDistList = {0x0002030E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
