// What the files of wiaservc share: driver items, application items with
// their property storage, and the validation scope of a thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ole32/bstr.h"
#include "win/wia.h"

namespace tl::wia {

// ---- properties ----

enum class ValidKind { None, Range, List, Flag };

struct Property {
  PROPID id = 0;
  std::u16string name;
  PROPVARIANT value{};  // VT_EMPTY until written; owns what it holds
  ULONG access = WIA_PROP_RW | WIA_PROP_NONE;
  VARTYPE declared = VT_EMPTY;  // the type the attributes declare
  ValidKind kind = ValidKind::None;
  LONG min = 0, nom = 0, max = 0, inc = 0;  // range; nom also for list and flag of longs
  LONG validBits = 0;
  std::vector<LONG> longs;  // list of longs
  std::vector<GUID> guids;  // list of GUIDs
  GUID guidNom = GUID_NULL;

  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() { PropVariantClear(&value); }
};

// The classes of value a property holds: 32-bit numbers (either sign),
// text, GUIDs.
enum class ValueClass { Empty, Long, Text, Guid, Other };
ValueClass ClassOf(VARTYPE vt);

struct AppItem;

// ---- driver items ----

class DrvItem;
bool IsLiveDrvItem(IWiaDrvItem* item);
DrvItem* AsDrvItem(IWiaDrvItem* item);  // null when not one of ours

// ---- application items ----

struct AppItem {
  DWORD magic = 0x57494121;  // "WIA!"
  IWiaDrvItem* drv = nullptr;
  AppItem* parent = nullptr;
  std::vector<std::unique_ptr<AppItem>> children;
  std::map<PROPID, std::unique_ptr<Property>> props;
  // Values before the running validation began (only while one runs).
  std::map<PROPID, PROPVARIANT> before;
  bool hasBefore = false;
};

// The one lock of the property storage: items are small and the service
// changes them one application call at a time.
std::recursive_mutex& StoreLock();

// The item of a context, or null when it is null or not a live item.
AppItem* ItemOf(BYTE* context);

Property* Find(AppItem* item, const PROPSPEC& spec);
Property* Find(AppItem* item, PROPID id);

// Marks `id` changed in every property context of the running validation of
// `item` on this thread.
void NoteWrite(AppItem* item, PROPID id);

// The running validation on this thread, if any.
AppItem* ScopeItem();
void RegisterContext(WIA_PROPERTY_CONTEXT* ctx);
void UnregisterContext(WIA_PROPERTY_CONTEXT* ctx);

// Value helpers; each answers E_INVALIDARG on a type it does not take.
HRESULT ReadLong(Property* p, LONG* v);
HRESULT StoreLong(AppItem* item, Property* p, LONG v);
HRESULT StoreGuid(AppItem* item, Property* p, const GUID& g);
HRESULT StoreValue(AppItem* item, Property* p, const PROPVARIANT& v);
// Whether a property takes a value of that class (its declared one, or the one it holds).
bool Accepts(const Property* p, ValueClass c);
// Checks a value against the property's valid values.
bool IsValid(const Property& p, const PROPVARIANT& v);

}  // namespace tl::wia
