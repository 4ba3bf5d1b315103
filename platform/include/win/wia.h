// The WIA minidriver interfaces and the service functions a minidriver calls
// (module wiaservc): driver items, the item property storage reached through
// a WIA context, property contexts of a validation, scan-rectangle and format
// helpers and the image information of a transfer.
//
// A WIA context (BYTE*) is the service's handle of one application item; the
// functions refuse a null or foreign one with E_INVALIDARG.
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/oleauto.h"
#include "win/propvariant.h"

// Joins an imaging service and a device driver through COM interfaces, shared records and flat
// functions. Control goes both ways: the service calls IWiaMiniDrv with an item's context, and the
// driver hands that context back to the wias functions to read or write the item's properties. A
// property's value and its limits are set separately, the limits through WIA_PROPERTY_INFO. During
// a validation, one WIA_PROPERTY_CONTEXT is created, passed through the change and update helpers,
// then freed. During a transfer, MINIDRV_TRANSFER_CONTEXT carries format, buffers and callback to
// the driver, which passes the same record on to MiniDrvCallback.
inline constexpr IID IID_IWiaMiniDrv = {0xD8CDEE14, 0x3C6C, 0x11D2, {0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
inline constexpr IID IID_IWiaDrvItem = {0x1F02B5C5, 0xB00C, 0x11D2, {0xA0, 0x94, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline constexpr IID IID_IWiaMiniDrvCallBack = {
    0x33A57D5A, 0x3DE8, 0x11D2, {0x9A, 0x36, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};

// Differs from WiaImgFmt_BMP only in the last digit of the first field. The memory form is a
// bitmap without the file header that a BMP file starts with, so the two are not interchangeable.
inline constexpr GUID WiaImgFmt_MEMORYBMP = {
    0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr GUID WiaImgFmt_BMP = {0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

inline constexpr GUID WIA_EVENT_DEVICE_CONNECTED = {
    0x143E4E83, 0x6497, 0x11D2, {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}};
inline constexpr GUID WIA_EVENT_POWER_SUSPEND = {
    0xA0922FF9, 0xC3B4, 0x411C, {0x9E, 0x29, 0x03, 0xA6, 0x69, 0x93, 0xD2, 0xBE}};
inline constexpr GUID WIA_EVENT_POWER_RESUME = {
    0x618F153E, 0xF686, 0x4350, {0x96, 0x34, 0x41, 0x15, 0xA3, 0x04, 0x83, 0x0C}};
inline constexpr GUID WIA_CMD_SYNCHRONIZE = {
    0x9B26B7B2, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline constexpr GUID WIA_CMD_DELETE_ALL_ITEMS = {
    0xE208C170, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline constexpr GUID WIA_CMD_DELETE_DEVICE_TREE = {
    0x73815942, 0xDBEA, 0x11D2, {0x84, 0x16, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
inline constexpr GUID WIA_CMD_BUILD_DEVICE_TREE = {
    0x9CBA5CE0, 0xDBEA, 0x11D2, {0x84, 0x16, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};

// ---- item flags ----
#define WiaItemTypeFree 0x00000000
// The nonzero types are separate bits and combine: the root folder of a device is 0x04 | 0x08 |
// 0x40 = 0x4C. Test them with a mask, not with equality.
#define WiaItemTypeImage 0x00000001
#define WiaItemTypeFile 0x00000002
#define WiaItemTypeFolder 0x00000004
#define WiaItemTypeRoot 0x00000008
#define WiaItemTypeDevice 0x00000040
#define WiaItemTypeDisconnected 0x00000100

// ---- property access and valid values ----
#define WIA_PROP_READ 0x01
#define WIA_PROP_WRITE 0x02
#define WIA_PROP_RW (WIA_PROP_READ | WIA_PROP_WRITE)
#define WIA_PROP_SYNC_REQUIRED 0x04
// A bit of its own, not zero. Access and kind of limit share one mask, so a read-only property
// without limits is 0x01 | 0x08 = 0x09 and a writable range is 0x03 | 0x10 = 0x13.
#define WIA_PROP_NONE 0x08
#define WIA_PROP_RANGE 0x10
#define WIA_PROP_LIST 0x20
#define WIA_PROP_FLAG 0x40
#define WIA_PROP_CACHEABLE 0x10000

// ---- capability, transfer and callback codes ----
#define WIA_DEVICE_COMMANDS 1
// Commands and events are separate bits, so a drvGetCapabilities request for both has lFlags 3.
#define WIA_DEVICE_EVENTS 2
#define WIA_NOTIFICATION_EVENT 0x01
#define WIA_ACTION_EVENT 0x02

#define TYMED_HGLOBAL 1
#define TYMED_FILE 2
// Lies beyond the OLE TYMED values, which end at 64, so it cannot be mistaken for one of them.
#define TYMED_CALLBACK 128

#define IT_MSG_DATA 2
#define IT_MSG_STATUS 3
#define IT_STATUS_TRANSFER_TO_CLIENT 4

#define WIA_INIT_CONTEXT 1

#define WIA_DATA_THRESHOLD 0
#define WIA_DATA_GRAYSCALE 2
#define WIA_DATA_COLOR 3
#define WIA_PHOTO_WHITE_1 0
#define WIA_PHOTO_WHITE_0 1

// ---- the property ids the service reads and writes ----
#define WIA_DIP_DEV_ID 2
#define WIA_IPA_ITEM_NAME 4098
#define WIA_IPA_FULL_ITEM_NAME 4099
#define WIA_IPA_ITEM_FLAGS 4101
#define WIA_IPA_DATATYPE 4103
#define WIA_IPA_DEPTH 4104
#define WIA_IPA_PREFERRED_FORMAT 4105
#define WIA_IPA_FORMAT 4106
#define WIA_IPA_COMPRESSION 4107
#define WIA_IPA_TYMED 4108
#define WIA_IPA_MIN_BUFFER_SIZE 4118
#define WIA_IPS_CUR_INTENT 6146
#define WIA_IPS_XRES 6147
#define WIA_IPS_YRES 6148
#define WIA_IPS_XPOS 6149
#define WIA_IPS_YPOS 6150
// Positions and extents are pixels at the current resolution, so a resolution change alters the
// area they cover: 8.5 inches is 1275 pixels at 150 dpi and 2550 at 300.
#define WIA_IPS_XEXTENT 6151
#define WIA_IPS_YEXTENT 6152
#define WIA_IPS_PHOTOMETRIC_INTERP 6153
#define WIA_DPS_DOCUMENT_HANDLING_SELECT 3088

typedef struct _WIA_FORMAT_INFO {
  GUID guidFormatID;
  LONG lTymed;
} WIA_FORMAT_INFO, *PWIA_FORMAT_INFO;
// A 16-byte GUID and a 4-byte LONG, with no pointer, so an array of these has the same stride in
// 32-bit and 64-bit builds.
static_assert(sizeof(WIA_FORMAT_INFO) == 20);

typedef struct _WIA_DEV_CAP_DRV {
  GUID* guid;
  ULONG ulFlags;
  LPOLESTR wszName;
  LPOLESTR wszDescription;
  LPOLESTR wszIcon;
} WIA_DEV_CAP_DRV, *PWIA_DEV_CAP_DRV;

// The properties one validation deals with and whether each changed.
typedef struct _WIA_PROPERTY_CONTEXT {
  // The length of both arrays, which run in parallel: pChanged[i] belongs to pProps[i].
  ULONG cProps;
  PROPID* pProps;
  BOOL* pChanged;
} WIA_PROPERTY_CONTEXT, *PWIA_PROPERTY_CONTEXT;

typedef struct _WIAS_CHANGED_VALUE_INFO {
  BOOL bChanged;
  // Selects the member in both unions, so Old and Current have the same type: VT_I4 means lVal,
  // VT_BSTR bstrVal, VT_CLSID guidVal. Reading another member reinterprets the bytes.
  LONG vt;
  union {
    LONG lVal;
    FLOAT fltVal;
    BSTR bstrVal;
    GUID guidVal;
  } Old;
  union {
    LONG lVal;
    FLOAT fltVal;
    BSTR bstrVal;
    GUID guidVal;
  } Current;
} WIAS_CHANGED_VALUE_INFO, *PWIAS_CHANGED_VALUE_INFO;

typedef struct _WIA_PROPERTY_INFO {
  ULONG lAccessFlags;
  VARTYPE vt;
  // The kind bit in lAccessFlags says which member is in use; for WIA_PROP_LIST, vt then separates
  // List from ListGuid. Set flags, vt and member together.
  union {
    struct {
      LONG Min;
      LONG Nom;
      LONG Max;
      // Steps count from Min: with Min 75, Max 600 and Inc 75, 150 is allowed but 200 is not, as
      // 125 is no multiple of 75.
      LONG Inc;
    } Range;
    struct {
      LONG cNumList;
      LONG Nom;
      // Untyped bytes, so that one member serves several element types. vt gives the element width
      // and cNumList counts elements, not bytes: four VT_I4 values take 16 bytes.
      BYTE* pList;
    } List;
    struct {
      LONG cNumList;
      GUID Nom;
      GUID* pList;
    } ListGuid;
    struct {
      LONG Nom;
      // The mask of permitted bits: with 0x7 a value of 0x5 fits, while 0x8 does not.
      LONG ValidBits;
    } Flag;
    struct {
      LONG Dummy;
    } None;
  } ValidVal;
} WIA_PROPERTY_INFO, *PWIA_PROPERTY_INFO;
// Four bytes of flags and two of vt end at 6, which rounds up to 8 whether the union is aligned to
// 4 or, with 64-bit pointers, to 8.
static_assert(offsetof(WIA_PROPERTY_INFO, ValidVal) == 8);

// Declared ahead because the record below points to the interface and the interface's method takes
// the record.
struct IWiaMiniDrvCallBack;

// The 27 fields of a transfer, in the platform's order. lSize is this
// record's size in the build (120 in the 32-bit layout).
typedef struct _MINIDRV_TRANSFER_CONTEXT {
  LONG lSize;
  LONG lWidthInPixels;
  LONG lLines;
  LONG lDepth;
  LONG lXRes;
  LONG lYRes;
  LONG lCompression;
  GUID guidFormatID;
  LONG tymed;
  // Starts at offset 48 in both pointer widths, but is the first field whose size depends on the
  // width; the offsets after it differ between builds.
  LONG_PTR hFile;
  LONG cbOffset;
  LONG lBufferSize;
  LONG lActiveBuffer;
  LONG lNumBuffers;
  BYTE* pBaseBuffer;
  BYTE* pTransferBuffer;
  BOOL bTransferDataCB;
  // TRUE when the service has already allocated the transfer buffer; when FALSE that is left to
  // the driver.
  BOOL bClassDrvAllocBuf;
  LONG_PTR lClientAddress;
  IWiaMiniDrvCallBack* pIWiaMiniDrvCallBack;
  LONG lImageSize;
  LONG lHeaderSize;
  LONG lItemSize;
  // Bitmap rows are padded to four bytes, so this can exceed pixels times depth: 1275 pixels at 24
  // bits are 3825 bytes, stored as 3828.
  LONG cbWidthInBytes;
  LONG lPage;
  LONG lCurIfdOffset;
  LONG lPrevIfdOffset;
} MINIDRV_TRANSFER_CONTEXT, *PMINIDRV_TRANSFER_CONTEXT;
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, guidFormatID) == 28);
static_assert(offsetof(MINIDRV_TRANSFER_CONTEXT, tymed) == 44);

struct IWiaMiniDrvCallBack : IUnknown {
  // The application cancels by having this return S_FALSE, which SUCCEEDED accepts, so a driver
  // must compare the result with S_OK to notice it.
  STDMETHOD(MiniDrvCallback)
  (LONG lReason, LONG lStatus, LONG lPercentComplete, LONG lOffset, LONG lLength, PMINIDRV_TRANSFER_CONTEXT pTranCtx,
   LONG lReserved) = 0;

 protected:
  // Protected and not virtual: an interface pointer cannot be deleted, only released, and no
  // destructor slot enters the method table.
  ~IWiaMiniDrvCallBack() = default;
};

// Callers reach these methods by slot, so their order and signatures are a binary contract;
// inserting or moving one breaks drivers already built.
struct IWiaDrvItem : IUnknown {
  STDMETHOD(GetItemFlags)(LONG* plFlags) = 0;
  STDMETHOD(GetDeviceSpecContext)(BYTE** ppSpecContext) = 0;
  STDMETHOD(GetFullItemName)(BSTR* pbstrFullItemName) = 0;
  STDMETHOD(GetItemName)(BSTR* pbstrItemName) = 0;
  // Called on the child, with the folder as argument, not the other way round.
  STDMETHOD(AddItemToFolder)(IWiaDrvItem* pIFolder) = 0;
  STDMETHOD(UnlinkItemTree)(LONG lReason) = 0;
  STDMETHOD(RemoveItemFromFolder)(LONG lReason) = 0;
  STDMETHOD(FindItemByName)(LONG lFlags, BSTR bstrFullItemName, IWiaDrvItem** ppItem) = 0;
  STDMETHOD(FindChildItemByName)(BSTR bstrItemName, IWiaDrvItem** ppIChildItem) = 0;
  STDMETHOD(GetParentItem)(IWiaDrvItem** ppIParentItem) = 0;
  STDMETHOD(GetFirstChildItem)(IWiaDrvItem** ppIFirstChildItem) = 0;
  STDMETHOD(GetNextSiblingItem)(IWiaDrvItem** ppINextSiblingItem) = 0;
  STDMETHOD(DumpItemData)(BSTR* bstrDrvItemData) = 0;

 protected:
  ~IWiaDrvItem() = default;
};

// drvInitializeWia comes first, as it delivers the root of the item tree, and drvUnInitializeWia
// ends the session. A device's own error code travels out through plDevErrVal beside the HRESULT,
// and drvGetDeviceErrorStr turns such a code into text.
struct IWiaMiniDrv : IUnknown {
  STDMETHOD(drvInitializeWia)
  (BYTE* pWiasContext, LONG lFlags, BSTR bstrDeviceID, BSTR bstrRootFullItemName, IUnknown* pStiDevice,
   IUnknown* pIUnknownOuter, IWiaDrvItem** ppIDrvItemRoot, IUnknown** ppIUnknownInner, LONG* plDevErrVal) = 0;
  STDMETHOD(drvAcquireItemData)
  (BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc, LONG* plDevErrVal) = 0;
  STDMETHOD(drvInitItemProperties)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) = 0;
  STDMETHOD(drvValidateItemProperties)
  (BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec, const PROPSPEC* pPropSpec, LONG* plDevErrVal) = 0;
  // Takes the transfer record rather than a property list: it is the step that sends the settings
  // to the device before drvAcquireItemData.
  STDMETHOD(drvWriteItemProperties)
  (BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc, LONG* plDevErrVal) = 0;
  STDMETHOD(drvReadItemProperties)
  (BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec, const PROPSPEC* pPropSpec, LONG* plDevErrVal) = 0;
  STDMETHOD(drvLockWiaDevice)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) = 0;
  STDMETHOD(drvUnLockWiaDevice)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) = 0;
  STDMETHOD(drvAnalyzeItem)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) = 0;
  STDMETHOD(drvGetDeviceErrorStr)(LONG lFlags, LONG lDevErrVal, LPOLESTR* ppszDevErrStr, LONG* plDevErr) = 0;
  STDMETHOD(drvDeviceCommand)
  (BYTE* pWiasContext, LONG lFlags, const GUID* pGUIDCommand, IWiaDrvItem** ppWiaDrvItem, LONG* plDevErrVal) = 0;
  STDMETHOD(drvGetCapabilities)
  (BYTE* pWiasContext, LONG lFlags, LONG* pcelt, WIA_DEV_CAP_DRV** ppCapabilities, LONG* plDevErrVal) = 0;
  STDMETHOD(drvDeleteItem)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) = 0;
  STDMETHOD(drvFreeDrvItemContext)(LONG lFlags, BYTE* pSpecContext, LONG* plDevErrVal) = 0;
  STDMETHOD(drvGetWiaFormatInfo)
  (BYTE* pWiasContext, LONG lFlags, LONG* pcelt, WIA_FORMAT_INFO** ppwfi, LONG* plDevErrVal) = 0;
  STDMETHOD(drvNotifyPnpEvent)(const GUID* pEventGUID, BSTR bstrDeviceID, ULONG ulReserved) = 0;
  STDMETHOD(drvUnInitializeWia)(BYTE* pWiasContext) = 0;

 protected:
  ~IWiaMiniDrv() = default;
};

extern "C" {
HRESULT WINAPI wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName, IWiaMiniDrv* pIMiniDrv,
                                 LONG cbDevSpecContext, BYTE** ppDevSpecContext, IWiaDrvItem** ppIWiaDrvItem);
HRESULT WINAPI wiasGetItemType(BYTE* pWiasContext, LONG* plType);
// The driver item of a context, without a reference of its own: the application item holds it.
HRESULT WINAPI wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem);
HRESULT WINAPI wiasGetRootItem(BYTE* pWiasContext, BYTE** ppWiasContext);

// bMustExist decides whether an absent property counts as a failure, so with FALSE check for S_OK
// before using the value.
HRESULT WINAPI wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal, LONG* plValOld, BOOL bMustExist);
HRESULT WINAPI wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld, BOOL bMustExist);
HRESULT WINAPI wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal, GUID* pguidValOld, BOOL bMustExist);
HRESULT WINAPI wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal);
HRESULT WINAPI wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr);
HRESULT WINAPI wiasWritePropGuid(BYTE* pWiasContext, PROPID propid, GUID guidVal);

HRESULT WINAPI wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId, LPOLESTR* ppszNames);
HRESULT WINAPI wiasWriteMultiple(BYTE* pWiasContext, LONG ulCount, const PROPSPEC* ps, const PROPVARIANT* pv);
HRESULT WINAPI wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec, PWIA_PROPERTY_INFO pwpi);
HRESULT WINAPI wiasSetValidListLong(BYTE* pWiasContext, PROPID propid, ULONG ulCount, LONG lDefault, LONG* plValues);

// Pair it with wiasFreePropContext on every path, error returns included, since the context holds
// arrays.
HRESULT WINAPI wiasCreatePropContext(ULONG cPropSpec, PROPSPEC* pPropSpec, ULONG cProps, PROPID* pProps,
                                     WIA_PROPERTY_CONTEXT* pContext);
HRESULT WINAPI wiasFreePropContext(WIA_PROPERTY_CONTEXT* pContext);
HRESULT WINAPI wiasIsPropChanged(PROPID propid, WIA_PROPERTY_CONTEXT* pContext, BOOL* pbChanged);
HRESULT WINAPI wiasSetPropChanged(PROPID propid, WIA_PROPERTY_CONTEXT* pContext, BOOL bChanged);
HRESULT WINAPI wiasGetChangedValueLong(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, BOOL bNoValidation,
                                       PROPID propID, WIAS_CHANGED_VALUE_INFO* pInfo);

// The width and height are the largest scan area in thousandths of an inch, not pixels: 8500 at
// 300 dpi allows 2550 pixels.
HRESULT WINAPI wiasUpdateScanRect(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, LONG lWidth, LONG lHeight);
// Takes the driver's interface because the valid formats come from its drvGetWiaFormatInfo, which
// is therefore re-entered during a validation.
HRESULT WINAPI wiasUpdateValidFormat(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, IWiaMiniDrv* pIMiniDriver);
// Belongs after the driver's own adjustments, since it checks values against the limits set by
// then.
HRESULT WINAPI wiasValidateItemProperties(BYTE* pWiasContext, ULONG nPropSpec, const PROPSPEC* pPropSpec);
HRESULT WINAPI wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc);
}
