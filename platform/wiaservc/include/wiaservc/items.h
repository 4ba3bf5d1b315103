// The WIA service's application items, for the service itself and for tests:
// an application item tree mirrors a driver item tree and carries each
// item's property storage; its items are the WIA contexts that the wias*
// functions take.
#pragma once

#include "win/wia.h"

namespace tl::wia {

// Builds the application tree of a driver item tree (each application item
// holds a reference to its driver item); null for a null or foreign item.
BYTE* CreateAppTree(IWiaDrvItem* driverRoot);
void DestroyAppTree(BYTE* rootContext);

// A root application item without its driver item yet (the context handed to
// drvInitializeWia), and the driver tree attached to it afterwards.
BYTE* CreateAppRoot();
HRESULT AttachDriverTree(BYTE* rootContext, IWiaDrvItem* driverRoot);

// Application items below a root, depth first, the root first.
void ListAppItems(BYTE* rootContext, BYTE** items, size_t* count, size_t max);

// The application item of a driver item's full name below `context`'s root
// (case-insensitive), or null.
BYTE* FindAppItem(BYTE* context, const char16_t* fullName);

// While a scope lives on a thread, property contexts made on the thread
// belong to that item's validation, and writes to the item's properties
// through wiasWriteProp* mark them changed in those contexts; reads of the
// old value give the value from before the scope began.
class ValidationScope {
 public:
  explicit ValidationScope(BYTE* context);
  ~ValidationScope();
  ValidationScope(const ValidationScope&) = delete;
  ValidationScope& operator=(const ValidationScope&) = delete;

  // Gives every property of the item back the value it had when the scope began.
  void Restore();

 private:
  void* previous_;  // the scope this one replaced on the thread
};

// Item creation counts, for tests that show nothing is left behind.
long LiveDriverItems();

}  // namespace tl::wia
