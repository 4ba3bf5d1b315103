// The Windows Address Book library (module wab32, loaded as "WAB32.DLL"):
// the property-object, container, table and address-book interfaces of the
// address-book half of MAPI in their published slot order, the WAB object
// with its allocator, and WABOpen.
//
// Interfaces are abstract classes that hold no data and have no virtual
// destructor, their methods in the platform's order, so a table of
// operations laid out by one module is called correctly from any other.
#pragma once

#include "win/com.h"
#include "win/mapitypes.h"
#include "win/types.h"

struct IMAPIAdviseSink;
struct IMAPIProgress;
typedef IMAPIAdviseSink* LPMAPIADVISESINK;
typedef IMAPIProgress* LPMAPIPROGRESS;

struct IMAPITable : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(Advise)(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
  STDMETHOD(GetStatus)(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
  STDMETHOD(SetColumns)(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
  STDMETHOD(QueryColumns)(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
  STDMETHOD(GetRowCount)(ULONG ulFlags, ULONG* lpulCount) = 0;
  STDMETHOD(SeekRow)(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
  STDMETHOD(SeekRowApprox)(ULONG ulNumerator, ULONG ulDenominator) = 0;
  STDMETHOD(QueryPosition)(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
  STDMETHOD(FindRow)(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
  STDMETHOD(Restrict)(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
  STDMETHOD(CreateBookmark)(BOOKMARK* lpbkPosition) = 0;
  STDMETHOD(FreeBookmark)(BOOKMARK bkPosition) = 0;
  STDMETHOD(SortTable)(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
  STDMETHOD(QuerySortOrder)(LPSSortOrderSet* lppSortCriteria) = 0;
  STDMETHOD(QueryRows)(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
  STDMETHOD(Abort)() = 0;
  STDMETHOD(ExpandRow)
  (ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
   ULONG* lpulMoreRows) = 0;
  STDMETHOD(CollapseRow)(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) = 0;
  STDMETHOD(WaitForCompletion)(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
  STDMETHOD(GetCollapseState)
  (ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) = 0;
  STDMETHOD(SetCollapseState)
  (ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState, BOOKMARK* lpbkLocation) = 0;

 protected:
  ~IMAPITable() = default;
};
typedef IMAPITable* LPMAPITABLE;

struct IMAPIProp : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(SaveChanges)(ULONG ulFlags) = 0;
  STDMETHOD(GetProps)(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppPropArray) = 0;
  STDMETHOD(GetPropList)(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
  STDMETHOD(OpenProperty)
  (ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN* lppUnk) = 0;
  STDMETHOD(SetProps)(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) = 0;
  STDMETHOD(DeleteProps)(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) = 0;
  STDMETHOD(CopyTo)
  (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
   LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
   LPSPropProblemArray* lppProblems) = 0;
  STDMETHOD(CopyProps)
  (LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
   ULONG ulFlags, LPSPropProblemArray* lppProblems) = 0;
  STDMETHOD(GetNamesFromIDs)
  (LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags, ULONG* lpcPropNames,
   LPMAPINAMEID** lpppPropNames) = 0;
  STDMETHOD(GetIDsFromNames)
  (ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags, LPSPropTagArray* lppPropTags) = 0;

 protected:
  ~IMAPIProp() = default;
};
typedef IMAPIProp* LPMAPIPROP;

struct IMailUser : IMAPIProp {
 protected:
  ~IMailUser() = default;
};
typedef IMailUser* LPMAILUSER;

struct IMAPIContainer : IMAPIProp {
  STDMETHOD(GetContentsTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  STDMETHOD(GetHierarchyTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
  STDMETHOD(OpenEntry)
  (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  STDMETHOD(SetSearchCriteria)(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList, ULONG ulSearchFlags) = 0;
  STDMETHOD(GetSearchCriteria)
  (ULONG ulFlags, LPSRestriction* lppRestriction, LPENTRYLIST* lppContainerList, ULONG* lpulSearchState) = 0;

 protected:
  ~IMAPIContainer() = default;
};
typedef IMAPIContainer* LPMAPICONTAINER;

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

// A distribution list has the container's layout.
struct IDistList : IMAPIContainer {
  STDMETHOD(CreateEntry)(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags, LPMAPIPROP* lppMAPIPropEntry) = 0;
  STDMETHOD(CopyEntries)(LPENTRYLIST lpEntries, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
  STDMETHOD(DeleteEntries)(LPENTRYLIST lpEntries, ULONG ulFlags) = 0;
  STDMETHOD(ResolveNames)
  (LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList, LPFlagList lpFlagList) = 0;

 protected:
  ~IDistList() = default;
};
typedef IDistList* LPDISTLIST;

typedef void(STDMETHODCALLTYPE* LPFNDISMISS)(ULONG_PTR ulUIParam, LPVOID lpvContext);
typedef LONG(STDMETHODCALLTYPE* LPFNBUTTON)(ULONG_PTR ulUIParam, LPVOID lpvContext, ULONG cbEntryID,
                                            LPENTRYID lpSelection, ULONG ulFlags);
// The address dialog's parameters; passed through, never read, here.
typedef struct _ADRPARM ADRPARM, *LPADRPARM;

struct IAddrBook : IMAPIProp {
  STDMETHOD(OpenEntry)
  (ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  STDMETHOD(CompareEntryIDs)
  (ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2, ULONG ulFlags,
   ULONG* lpulResult) = 0;
  STDMETHOD(Advise)
  (ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
  STDMETHOD(Unadvise)(ULONG ulConnection) = 0;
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
  STDMETHOD(QueryDefaultRecipOpt)
  (LPSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppOptions) = 0;
  STDMETHOD(GetPAB)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(SetPAB)(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  STDMETHOD(GetDefaultDir)(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
  STDMETHOD(SetDefaultDir)(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
  STDMETHOD(GetSearchPath)(ULONG ulFlags, LPSRowSet* lppSearchPath) = 0;
  STDMETHOD(SetSearchPath)(ULONG ulFlags, LPSRowSet lpSearchPath) = 0;
  STDMETHOD(PrepareRecips)(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) = 0;

 protected:
  ~IAddrBook() = default;
};
typedef IAddrBook* LPADRBOOK;

// The WAB object: the library's allocator. Only these slots are used by the
// system; the platform's interface goes on after them.
struct IWABObject : IUnknown {
  STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
  STDMETHOD(AllocateBuffer)(ULONG cbSize, LPVOID* lppBuffer) = 0;
  STDMETHOD(AllocateMore)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) = 0;
  STDMETHOD(FreeBuffer)(LPVOID lpBuffer) = 0;

 protected:
  ~IWABObject() = default;
};
typedef IWABObject* LPWABOBJECT;

// ---- opening ----
#define WAB_ENABLE_PROFILES 0x00400000u
// Contents and hierarchy tables of the 5.0 and later builds: the entries of
// every folder of the file (accepted, the tables are the same here).
#define WAB_PROFILE_CONTENTS 0x00100000u

typedef struct _tagWAB_PARAM {
  ULONG cbSize;
  HWND hwnd;
  LPSTR szFileName;
  ULONG ulFlags;
  GUID guidPSExt;
} WAB_PARAM, *LPWAB_PARAM;

extern "C" {
typedef HRESULT(STDMETHODCALLTYPE* LPWABOPEN)(LPADRBOOK* lppAdrBook, LPWABOBJECT* lppWABObject, LPWAB_PARAM lpWP,
                                              DWORD Reserved2);
HRESULT STDMETHODCALLTYPE WABOpen(LPADRBOOK* lppAdrBook, LPWABOBJECT* lppWABObject, LPWAB_PARAM lpWP, DWORD Reserved2);
// Layer extra for the tests: the WAB blocks allocated and not yet freed.
ULONG STDMETHODCALLTYPE TlWabBlocksOutstanding(void);
}

// The file names of the platform's address book.
#define WAB_DLL_NAME "WAB32.DLL"
#define WAB_DLL_PATH_KEY "Software\\Microsoft\\WAB\\DLLPath"
#define WAB_FILE_NAME_KEY "Software\\Microsoft\\WAB\\WAB4\\Wab File Name"
// The list's folders: WAB's identifiers of the folders that hold an entry.
#define PR_WAB_FOLDER_PARENT PROP_TAG(PT_MV_BINARY, 0x800B)
