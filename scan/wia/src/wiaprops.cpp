// The WIA minidriver's item properties: the root and child tables as four
// parallel arrays (ids, names, initial values, attributes), their
// installation on an item, the validation of what an application changed
// and the size properties of the child.
#include <cstring>
#include <initializer_list>

#include "scandevice.h"
#include "win/oleauto.h"

namespace {

#ifdef WIADRV_MODEL_A
// A constant rather than further #ifdefs, so the code for both models is compiled in either build.
constexpr bool kModelA = true;
#else
constexpr bool kModelA = false;
#endif

// The attribute records store the addresses of these lists, so they need static storage; they are
// not const because pList is a plain BYTE pointer.
LONG kImageClasses[] = {0, 1, 2, 3};
LONG kPixelTypes[] = {0, 1, 2};
LONG kTypes[] = {WIA_DATA_THRESHOLD, WIA_DATA_GRAYSCALE, WIA_DATA_COLOR};
LONG kDepths[] = {1, 8, 24};
LONG kTymeds[] = {TYMED_FILE, TYMED_CALLBACK};
LONG kOffOn[] = {0, 1};
LONG kHalftones[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// Must stay ascending, as ActualResolution takes the first entry that is large enough.
// ActualResolutions passes the lengths 7 and 8 as literals, so they change together with the
// lists.
LONG kActualX[] = {50, 75, 100, 150, 300, 600, 1200};
LONG kActualY[] = {50, 75, 100, 150, 300, 600, 1200, 2400};
GUID kFormats[] = {WiaImgFmt_MEMORYBMP};

// A read-only property without a set of valid values; vt also tells Install which kind of value to
// write.
WIA_PROPERTY_INFO None(VARTYPE vt = VT_I4) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
  i.vt = vt;
  return i;
}
// The trailing 1 is the step, so any whole number from min to max is valid.
WIA_PROPERTY_INFO Range(LONG min, LONG nom, LONG max) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_RW | WIA_PROP_RANGE;
  i.vt = VT_I4;
  i.ValidVal.Range = {min, nom, max, 1};
  return i;
}
// The array is taken by reference so that its length N is deduced and cannot drift from the list.
// `nom` is the nominal value, kept apart from the row's initial value.
template <size_t N>
WIA_PROPERTY_INFO List(LONG (&values)[N], LONG nom) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
  i.vt = VT_I4;
  i.ValidVal.List.cNumList = static_cast<LONG>(N);
  i.ValidVal.List.Nom = nom;
  i.ValidVal.List.pList = reinterpret_cast<BYTE*>(values);
  return i;
}
// Access is a parameter because the document handling capabilities and status are read-only while
// the selection can be written.
WIA_PROPERTY_INFO Flag(ULONG access, LONG nom, LONG bits, VARTYPE vt) {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = access | WIA_PROP_FLAG;
  i.vt = vt;
  i.ValidVal.Flag = {nom, bits};
  return i;
}
WIA_PROPERTY_INFO FormatList() {
  WIA_PROPERTY_INFO i = {};
  i.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
  i.vt = VT_CLSID;
  i.ValidVal.ListGuid.cNumList = 1;
  i.ValidVal.ListGuid.Nom = WiaImgFmt_MEMORYBMP;
  i.ValidVal.ListGuid.pList = kFormats;
  return i;
}

// One property of a table. info.vt decides whether `value` is used at all.
struct Row {
  PROPID id;
  const char16_t* name;
  LONG value;  // a number; text and GUID rows are filled when installed
  WIA_PROPERTY_INFO info;
};

// Bed and feeder sizes are in thousandths of an inch, so 8500 is 8.5 inches. The feeder rows 3077
// and 3088 are read by drvValidateItemProperties when kModelA is false.
const Row kRootB[] = {
    {1026, u"Firmware Version", 0, None(VT_BSTR)},
    {4102, u"Access Rights", 3, None(VT_UI4)},
    {3090, u"Horizontal Optical Resolution", 1200, None()},
    {3091, u"Vertical Optical Resolution", 2400, None()},
    {3074, u"Horizontal Bed Size", 8500, None()},
    {3075, u"Vertical Bed Size", 11700, None()},
    {3076, u"Horizontal Sheet Feed Size", 8500, None()},
    {3077, u"Vertical Sheet Feed Size", 14000, None()},
    {3086, u"Document Handling Capabilities", 1, Flag(WIA_PROP_READ, 2, 0x23, VT_UI4)},
    {3087, u"Document Handling Status", 1, Flag(WIA_PROP_READ, 2, 0x23, VT_UI4)},
    {3088, u"Document Handling Select", 2, Flag(WIA_PROP_RW, 2, 0x203, VT_UI4)},
    {3078, u"Sheet Feeder Registration", 0, None()},
    {3096, u"Pages", 1, Range(1, 1, 100)},
    {3095, u"Max Scan Time", 210000, None()},
    {116747, u"Image Class", 2, List(kImageClasses, 2)},
    {116746, u"Pixel Type", 2, List(kPixelTypes, 2)},
    {116743, u"DeviceKey", 0, None(VT_BSTR)},
};

// This model has no document handling, feeder or page rows, so code that reads those must be
// guarded by kModelA. Its bed is longer: 13800 against 11700.
const Row kRootA[] = {
    {1026, u"Firmware Version", 0, None(VT_BSTR)},
    {4102, u"Access Rights", 3, None(VT_UI4)},
    {3090, u"Horizontal Optical Resolution", 1200, None()},
    {3091, u"Vertical Optical Resolution", 2400, None()},
    {3074, u"Horizontal Bed Size", 8500, None()},
    {3075, u"Vertical Bed Size", 13800, None()},
    {3095, u"Max Scan Time", 210000, None()},
    {116747, u"Image Class", 2, List(kImageClasses, 2)},
    {116746, u"Pixel Type", 2, List(kPixelTypes, 2)},
    {116743, u"DeviceKey", 0, None(VT_BSTR)},
};

// The largest start position leaves room for the minimum extent of 16: 4140 - 16 = 4124 and 3510 -
// 16 = 3494. The full extents are the bed heights at 300 dpi, for example 13800 * 300 / 1000 =
// 4140.
constexpr LONG kMaxYPos = kModelA ? 4124 : 3494;
constexpr LONG kMaxYExtent = kModelA ? 4140 : 3510;
// A third of the full extent, the same proportion as the initial width of 850 to 2550.
constexpr LONG kLines = kModelA ? 1380 : 1170;

// Bytes Per Line and Item Size start at 0 as placeholders; InstallProperties calls
// UpdateSizeProperties right after the table is installed to compute them and the minimum buffer
// size.
const Row kChild[] = {
    {6147, u"Horizontal Resolution", 300, Range(50, 300, 600)},
    {6148, u"Vertical Resolution", 300, Range(50, 300, 600)},
    {6149, u"Horizontal Start Position", 0, Range(0, 0, 2534)},
    {6150, u"Vertical Start Position", 0, Range(0, 0, kMaxYPos)},
    {6151, u"Horizontal Extent", 850, Range(16, 2550, 2550)},
    {6152, u"Vertical Extent", kLines, Range(16, kMaxYExtent, kMaxYExtent)},
    {6154, u"Brightness", 0, Range(-127, 0, 127)},
    {6155, u"Contrast", 0, Range(-127, 0, 127)},
    {6159, u"Threshold", 128, Range(0, 128, 255)},
    {4103, u"Data Type", 0, List(kTypes, 0)},
    {4104, u"Bits Per Pixel", 1, List(kDepths, 1)},
    {4109, u"Channels Per Pixel", 1, None()},
    {4110, u"Bits Per Channel", 1, None()},
    {4106, u"Format", 0, FormatList()},
    {4108, u"Media Type", TYMED_CALLBACK, List(kTymeds, TYMED_CALLBACK)},
    {6158, u"Mirror", 0, List(kOffOn, 0)},
    {6153, u"Photometric Interpretation", 0, Flag(WIA_PROP_RW, 1, 1, VT_I4)},
    {6146, u"Current Intent", 0, Flag(WIA_PROP_RW, 0, 0x30007, VT_I4)},
    {4112, u"Pixels Per Line", 850, None()},
    {4113, u"Bytes Per Line", 0, None()},
    {4114, u"Number of Lines", kLines, None()},
    {4116, u"Item Size", 0, None()},
    {4118, u"Buffer Size", 65535, None()},
    {4105, u"Preferred Format", 0, None(VT_CLSID)},
    {4102, u"Access Rights", 3, None()},
    {4111, u"Planar", 0, None()},
    {4107, u"Compression", 0, None()},
    {117009, u"Bit Depth Reduction", 0, List(kOffOn, 0)},
    {117002, u"Halftone", 0, List(kHalftones, 0)},
    {117010, u"Actual X Resolution", 300, List(kActualX, 300)},
    {117011, u"Actual Y Resolution", 300, List(kActualY, 300)},
};

// InstallProperties passes these counts as literals, and Install has room for 32 rows. A new row
// means changing the count in both places.
static_assert(sizeof kRootB / sizeof kRootB[0] == 17 && sizeof kRootA / sizeof kRootA[0] == 10 &&
              sizeof kChild / sizeof kChild[0] == 31);

PROPSPEC Spec(PROPID id) {
  PROPSPEC s;
  s.ulKind = PRSPEC_PROPID;
  s.propid = id;
  return s;
}

// The table's four arrays, and its installation: names, values, attributes.
HRESULT Install(BYTE* context, const Row* rows, size_t n, const char* version) {
  // Fixed arrays, so n must not exceed 32; the static_assert above holds the tables to 17, 10 and
  // 31 rows.
  PROPID ids[32];
  LPOLESTR names[32];
  PROPSPEC specs[32];
  PROPVARIANT values[32];
  WIA_PROPERTY_INFO infos[32];
  GUID format = WiaImgFmt_MEMORYBMP;
  BSTR text = nullptr;
  // Text rows without a value of their own share this one string, so it must outlive the write
  // below.
  BSTR empty = SysAllocString(u"");
  if (!empty) return E_OUTOFMEMORY;
  for (size_t i = 0; i < n; ++i) {
    ids[i] = rows[i].id;
    names[i] = const_cast<LPOLESTR>(rows[i].name);
    specs[i] = Spec(rows[i].id);
    PropVariantInit(&values[i]);
    values[i].vt = VT_I4;
    values[i].lVal = rows[i].value;
    infos[i] = rows[i].info;
    // GUID and text rows replace the number set above; their `value` in the table is ignored.
    if (rows[i].info.vt == VT_CLSID) {
      values[i].vt = VT_CLSID;
      // Points at the local `format`, which lives until the write is done. The variants are not
      // cleared afterwards, because they do not own what they point to.
      values[i].puuid = &format;
    } else if (rows[i].info.vt == VT_BSTR) {
      values[i].vt = VT_BSTR;
      if (rows[i].id == 1026) {
        // At most seven characters are converted, so the zeroed eighth keeps the text terminated
        // for SysAllocString.
        char16_t wide[8] = {};
        MultiByteToWideChar(CP_ACP, 0, version, -1, wide, 7);
        text = SysAllocString(wide);
        // If the version string cannot be allocated the property is still written, as empty text.
        values[i].bstrVal = text ? text : empty;
      } else {
        values[i].bstrVal = empty;
      }
    }
  }
  LONG count = static_cast<LONG>(n);
  // Names come first because they define the properties which the values and attributes then refer
  // to. A failing step skips the ones after it.
  HRESULT hr = wiasSetItemPropNames(context, count, ids, names);
  if (SUCCEEDED(hr)) hr = wiasWriteMultiple(context, count, specs, values);
  // Both strings are freed whether or not the write succeeded; SysFreeString accepts the null
  // `text` of a table without a version row. The attributes set below do not refer to them.
  SysFreeString(text);
  SysFreeString(empty);
  if (SUCCEEDED(hr)) hr = wiasSetItemPropAttribs(context, count, specs, infos);
  return hr;
}

// The smallest list entry that is at least r, else the last one.
LONG ActualResolution(const LONG* list, size_t n, LONG r) {
  // Relies on ascending order: 200 gives 300, 601 gives 1200, and a value above the whole list
  // gives its last entry.
  for (size_t i = 0; i < n; ++i)
    if (list[i] >= r) return list[i];
  return list[n - 1];
}

// A failed query counts as unchanged.
bool Changed(WIA_PROPERTY_CONTEXT* pc, PROPID id) {
  BOOL changed = FALSE;
  return SUCCEEDED(wiasIsPropChanged(id, pc, &changed)) && changed;
}

// Turns a newly set intent into data type, depth and resolutions. It runs first in validation,
// since the later steps act on the change marks it leaves.
HRESULT CurrentIntent(BYTE* context, WIA_PROPERTY_CONTEXT* pc) {
  if (!Changed(pc, WIA_IPS_CUR_INTENT)) return S_OK;
  LONG intent = 0;
  HRESULT hr = wiasReadPropLong(context, WIA_IPS_CUR_INTENT, &intent, nullptr, TRUE);
  if (FAILED(hr)) return hr;
  LONG type, depth, resolution;
  // The low four bits must name exactly one image type; 3, for instance, is rejected. The higher
  // intent bits are not looked at.
  switch (intent & 0xF) {
    case 0:
      return S_OK;
    case 1:
      type = WIA_DATA_COLOR, depth = 24, resolution = 150;
      break;
    case 2:
      type = WIA_DATA_GRAYSCALE, depth = 8, resolution = 300;
      break;
    case 4:
      type = WIA_DATA_THRESHOLD, depth = 1, resolution = 300;
      break;
    default:
      return E_INVALIDARG;
  }
  hr = wiasWritePropLong(context, WIA_IPA_DATATYPE, type);
  // The list of valid depths is narrowed to the one that fits before that depth is written.
  if (SUCCEEDED(hr)) hr = wiasSetValidListLong(context, WIA_IPA_DEPTH, 1, depth, &depth);
  if (SUCCEEDED(hr)) hr = wiasWritePropLong(context, WIA_IPA_DEPTH, depth);
  if (SUCCEEDED(hr)) hr = wiasWritePropLong(context, WIA_IPS_XRES, resolution);
  if (SUCCEEDED(hr)) hr = wiasWritePropLong(context, WIA_IPS_YRES, resolution);
  if (FAILED(hr)) return hr;
  // Values written by the driver are marked by hand so that ActualResolutions, DataTypeAndDepth
  // and the scan rectangle update treat them as changes. The depth is left unmarked, which lets
  // DataTypeAndDepth set it from the type.
  wiasSetPropChanged(WIA_IPS_XRES, pc, TRUE);
  wiasSetPropChanged(WIA_IPS_YRES, pc, TRUE);
  wiasSetPropChanged(WIA_IPA_DATATYPE, pc, TRUE);
  // Keeps Number of Lines and Pixels Per Line equal to the extents. Failures here do not change
  // the result.
  LONG extent = 0;
  if (SUCCEEDED(wiasReadPropLong(context, WIA_IPS_YEXTENT, &extent, nullptr, TRUE)))
    wiasWritePropLong(context, 4114, extent);
  if (SUCCEEDED(wiasReadPropLong(context, WIA_IPS_XEXTENT, &extent, nullptr, TRUE)))
    wiasWritePropLong(context, 4112, extent);
  return S_OK;
}

// Any resolution listed in the property context is written back with its present value and marked
// changed, even if it did not differ. It therefore has to run before ActualResolutions, which
// tests those marks.
HRESULT ResolutionsChanged(BYTE* context, WIA_PROPERTY_CONTEXT* pc) {
  for (PROPID id : {WIA_IPS_YRES, WIA_IPS_XRES}) {
    bool present = false;
    for (ULONG i = 0; i < pc->cProps; ++i) present = present || pc->pProps[i] == id;
    if (!present) continue;
    LONG v = 0;
    HRESULT hr = wiasReadPropLong(context, id, &v, nullptr, TRUE);
    if (SUCCEEDED(hr)) hr = wiasWritePropLong(context, id, v);
    if (FAILED(hr)) return hr;
    wiasSetPropChanged(id, pc, TRUE);
  }
  return S_OK;
}

// Picks the resolution the scan is really made at, the next supported one at or above the request:
// 200 dpi is scanned at 300, while 150 stays 150. The two axes are handled independently.
HRESULT ActualResolutions(BYTE* context, WIA_PROPERTY_CONTEXT* pc) {
  LONG r = 0;
  HRESULT hr = S_OK;
  if (Changed(pc, WIA_IPS_XRES) && SUCCEEDED(wiasReadPropLong(context, WIA_IPS_XRES, &r, nullptr, TRUE)))
    hr = wiasWritePropLong(context, 117010, ActualResolution(kActualX, 7, r));
  if (SUCCEEDED(hr) && Changed(pc, WIA_IPS_YRES) &&
      SUCCEEDED(wiasReadPropLong(context, WIA_IPS_YRES, &r, nullptr, TRUE)))
    hr = wiasWritePropLong(context, 117011, ActualResolution(kActualY, 8, r));
  return hr;
}

HRESULT DataTypeAndDepth(BYTE* context, WIA_PROPERTY_CONTEXT* pc) {
  bool typeChanged = Changed(pc, WIA_IPA_DATATYPE), depthChanged = Changed(pc, WIA_IPA_DEPTH);
  if (!typeChanged && !depthChanged) return S_OK;
  LONG type = 0;
  HRESULT hr = wiasReadPropLong(context, WIA_IPA_DATATYPE, &type, nullptr, TRUE);
  if (FAILED(hr)) return hr;
  if (typeChanged) {
    // Zero stands for a data type the driver does not know and is turned into an error below.
    LONG depth = type == WIA_DATA_THRESHOLD ? 1 : type == WIA_DATA_GRAYSCALE ? 8 : type == WIA_DATA_COLOR ? 24 : 0;
    if (!depth) return E_INVALIDARG;
    hr = wiasSetValidListLong(context, WIA_IPA_DEPTH, 1, depth, &depth);
    // A depth the application set itself is not overwritten; the final wiasValidateItemProperties
    // checks it against the one-entry list just set.
    if (SUCCEEDED(hr) && !depthChanged) hr = wiasWritePropLong(context, WIA_IPA_DEPTH, depth);
    if (FAILED(hr)) return hr;
  }
  // Channels times bits gives the depth of the type: 3 * 8 = 24, 1 * 8 = 8, 1 * 1 = 1.
  LONG channels = type == WIA_DATA_COLOR ? 3 : 1, bits = type == WIA_DATA_THRESHOLD ? 1 : 8;
  hr = wiasWritePropLong(context, 4109, channels);
  if (SUCCEEDED(hr)) hr = wiasWritePropLong(context, 4110, bits);
  return hr;
}

}  // namespace

// The child's size properties are derived from values the table supplies, so they can be computed
// only once it is installed.
HRESULT SCANDRV_DEVICE::InstallProperties(BYTE* context, bool root) {
  if (root) {
    return kModelA ? Install(context, kRootA, 10, versionText_) : Install(context, kRootB, 17, versionText_);
  }
  HRESULT hr = Install(context, kChild, 31, versionText_);
  if (SUCCEEDED(hr)) hr = UpdateSizeProperties(context);
  return hr;
}

// Recomputes item size, bytes per line and minimum buffer size from the item's current properties.
// Call it after those have settled, as the ends of InstallProperties and drvValidateItemProperties
// do.
HRESULT SCANDRV_DEVICE::UpdateSizeProperties(BYTE* context) {
  MINIDRV_TRANSFER_CONTEXT t;
  memset(&t, 0, sizeof t);
  LONG tymed = 0;
  // Format and medium have to be in the transfer context before wiasGetImageInformation works out
  // the sizes from it.
  HRESULT hr = wiasReadPropGuid(context, WIA_IPA_FORMAT, &t.guidFormatID, nullptr, TRUE);
  if (SUCCEEDED(hr)) hr = wiasReadPropLong(context, WIA_IPA_TYMED, &tymed, nullptr, TRUE);
  if (FAILED(hr)) return hr;
  t.tymed = tymed;
  hr = wiasGetImageInformation(context, WIA_INIT_CONTEXT, &t);
  if (FAILED(hr)) return hr;
  hr = wiasWritePropLong(context, 4116, t.lItemSize);
  if (SUCCEEDED(hr)) hr = wiasWritePropLong(context, 4113, t.cbWidthInBytes);
  if (FAILED(hr)) return hr;
  LONG buffer;
  if (tymed == TYMED_FILE) {
    // A file transfer needs room for the header and the whole image at once.
    buffer = t.lHeaderSize + t.lImageSize;
  } else if (tymed == TYMED_CALLBACK) {
    // The row length in DWORDs times 300, which is 75 rows in bytes, with a floor of 65535. A
    // 24-bit row of 2550 pixels gives 1913 * 300 = 573900; a 1-bit row of 850 gives 27 * 300 =
    // 8100 and so takes the floor. The 64-bit product avoids overflow before the comparison.
    long long row = (static_cast<long long>(t.lDepth) * t.lWidthInPixels + 31) / 32 * 300;
    buffer = static_cast<LONG>(row > 65535 ? row : 65535);
  } else {
    return E_INVALIDARG;
  }
  return wiasWritePropLong(context, WIA_IPA_MIN_BUFFER_SIZE, buffer);
}

// A root item just has its page count and document selection checked. For a child, the dependent
// properties are first brought in line with what changed, then the sizes are recomputed, and the
// service's own validation comes last so that it sees the adjusted values and lists.
STDMETHODIMP SCANDRV_DEVICE::drvValidateItemProperties(BYTE* context, LONG, ULONG count, const PROPSPEC* specs,
                                                       LONG* error) {
  if (error) *error = 0;
  LONG type = 0;
  HRESULT hr = wiasGetItemType(context, &type);
  if (FAILED(hr)) return hr;
  if (count && !specs) return E_INVALIDARG;
  if (type & WiaItemTypeRoot) {
    if (kModelA) return S_OK;
    for (ULONG i = 0; i < count; ++i) {
      // The specification is a union, and propid is meaningful only for this kind.
      if (specs[i].ulKind != PRSPEC_PROPID) continue;
      PROPID id = specs[i].propid;
      if (id != 3096 && id != WIA_DPS_DOCUMENT_HANDLING_SELECT) continue;
      LONG v = 0;
      if (FAILED(wiasReadPropLong(context, id, &v, nullptr, TRUE))) return E_FAIL;
      if (id == 3096) return v == 0 || v == 1 ? S_OK : E_INVALIDARG;
      return v == 1 || v == 2 || v == 0x201 || v == -1 || v == -2 || v == -3 ? S_OK : E_INVALIDARG;
    }
    return S_OK;
  }

  // From here to wiasFreePropContext errors travel in hr instead of returning early, so the
  // context is freed on every path.
  WIA_PROPERTY_CONTEXT pc;
  hr = wiasCreatePropContext(count, const_cast<PROPSPEC*>(specs), 0, nullptr, &pc);
  if (FAILED(hr)) return hr;
  hr = CurrentIntent(context, &pc);
  if (SUCCEEDED(hr)) hr = ResolutionsChanged(context, &pc);
  if (SUCCEEDED(hr)) hr = ActualResolutions(context, &pc);
  if (SUCCEEDED(hr)) hr = DataTypeAndDepth(context, &pc);
  if (SUCCEEDED(hr)) {
    BYTE* root = nullptr;
    // The default of 2 selects the bed height below if the root's selection cannot be read.
    LONG select = 2, width = 0, height = 0;
    if (SUCCEEDED(wiasGetRootItem(context, &root))) {
      if (!kModelA) {
        // The selection is also stored in the device object, with an atomic exchange.
        if (SUCCEEDED(wiasReadPropLong(root, WIA_DPS_DOCUMENT_HANDLING_SELECT, &select, nullptr, FALSE)))
          InterlockedExchange(&documentHandling_, select);
      }
      if (FAILED(wiasReadPropLong(root, 3074, &width, nullptr, FALSE))) width = 0;
      // Selection 2 limits the scan rectangle to the bed height; other selections use the feeder's
      // 14000.
      PROPID vertical = kModelA || select == 2 ? 3075 : 3077;
      if (FAILED(wiasReadPropLong(root, vertical, &height, nullptr, FALSE))) height = 0;
    }
    hr = wiasUpdateScanRect(context, &pc, width, height);
  }
  // `this` is passed because the service asks the minidriver itself for its supported formats.
  if (SUCCEEDED(hr)) hr = wiasUpdateValidFormat(context, &pc, this);
  if (SUCCEEDED(hr)) {
    // The preferred format follows the current one; if that cannot be read, the property is left
    // as it is and validation goes on.
    GUID format;
    if (SUCCEEDED(wiasReadPropGuid(context, WIA_IPA_FORMAT, &format, nullptr, TRUE)))
      hr = wiasWritePropGuid(context, WIA_IPA_PREFERRED_FORMAT, format);
  }
  wiasFreePropContext(&pc);
  if (FAILED(hr)) return hr;
  hr = UpdateSizeProperties(context);
  if (FAILED(hr)) return hr;
  return wiasValidateItemProperties(context, count, specs);
}
