// The base of the store's objects that own properties (the address book and
// a service's profile section): a property list behind the IMAPIProp
// operations. The base has its own table of operations; the derived object's
// public interface forwards its property slots to it, and the derived class
// changes behaviour by overriding operations of that table.
#pragma once

#include <vector>

#include "props.h"
#include "win/kernel.h"
#include "win/mapi.h"

namespace uab {

// Holds the state and default behaviour but declares no AddRef or Release: the derived class
// supplies them over refs_. The Do prefix keeps these operations apart from the interface methods
// of the same purpose, so a class that inherits both has no clash between the two tables.
class UabPropObject {
 public:
  UabPropObject();
  // A copy would share the raw list_ pointer with its source and duplicate the bytes of an
  // initialized critical section, which Windows does not allow.
  UabPropObject(const UabPropObject&) = delete;
  UabPropObject& operator=(const UabPropObject&) = delete;

  // The operation table, in its slot order.
  virtual ~UabPropObject();
  virtual HRESULT DoGetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error);
  virtual HRESULT DoSaveChanges(ULONG flags);
  // The array handed out follows the store's block rule: strings and binaries are children chained
  // to the array's root block, so the receiver frees the whole result with one UABFreeBuffer and
  // must not free a member alone.
  virtual HRESULT DoGetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values);
  virtual HRESULT DoGetPropList(ULONG flags, LPSPropTagArray* tags);
  virtual HRESULT DoOpenProperty(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* out);
  virtual HRESULT DoSetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems);
  // Removed tags are also noted in removed_, because a value gone from the list leaves no node
  // behind to tell a later save that its stored form has to go too.
  virtual HRESULT DoDeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems);
  // Selects by exclusion: the caller lists the interfaces and tags to leave out, where DoCopyProps
  // lists the tags to take.
  virtual HRESULT DoCopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray excluded, ULONG_PTR ui,
                           LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination, ULONG flags,
                           LPSPropProblemArray* problems);
  virtual HRESULT DoCopyProps(LPSPropTagArray tags, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID iid,
                              LPVOID destination, ULONG flags, LPSPropProblemArray* problems);
  virtual HRESULT DoGetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG flags, ULONG* count,
                                    LPMAPINAMEID** names);
  virtual HRESULT DoGetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags);
  // A derived class can narrow the accepted values by overriding this; it sees the tag and the
  // data together.
  virtual HRESULT ValidateValue(const SPropValue& value);
  // Gets the tag alone, so unlike ValidateValue its answer cannot depend on the data.
  virtual HRESULT CheckWritable(ULONG tag);

  // For the derived classes.
  HRESULT Init(ULONG count, const SPropValue* values);
  HRESULT GetOne(ULONG tag, LPSPropValue* value);
  HRESULT SetOne(const SPropValue& value);
  HRESULT SetFlag(ULONG tag, ULONG flag, bool on);
  // Gives the list itself, without taking the lock. Find on it expects the 16-bit identifier: a
  // full tag such as 0x3001001E is above 0xFFFF and finds nothing, while 0x3001 finds the value.
  // Start and Next share one cursor kept in the list, so two walks at once disturb each other.
  UabPropList* List() { return list_; }
  // Meant to be held through Guard around work on the list, the flags and the removed tags, since
  // the inline accessors here do no locking of their own.
  CRITICAL_SECTION* Lock() { return &lock_; }
  bool Dirty() const { return dirty_; }
  // Moves the vector out and leaves removed_ empty: after removals of A and B the first call
  // returns both and a second returns none. A caller whose save then fails holds the only record
  // of those tags. dirty_ is not touched.
  std::vector<ULONG> TakeRemoved() { return std::move(removed_); }

 protected:
  // Values are kept one per identifier, whatever their type: 0x3001001E and 0x3001001F share the
  // identifier 0x3001, so setting the second replaces the first in its place in the list.
  UabPropList* list_ = nullptr;
  // The tags DeleteProps removed since the last TakeRemoved (the profile
  // section deletes them from its service key when it saves).
  std::vector<ULONG> removed_;
  // One flag for the whole object; which values changed is told by the kWriteBack flag on each
  // node, and removals by removed_.
  bool dirty_ = false;
  // Starts at 0, so a new object has no owner until the derived class adds a reference. Being
  // volatile does not make an increment atomic: change it with the Interlocked functions.
  volatile LONG refs_ = 0;
  // The owning thread may enter it again, so an operation that holds it can call another that
  // takes it, provided each entry is matched by a leave.
  CRITICAL_SECTION lock_;
};

// The IMAPIProp slots of a derived object's interface, forwarded to the
// base's operation table.
#define UAB_FORWARD_IMAPIPROP(base)                                                                                 \
  STDMETHOD(GetLastError)(HRESULT hr, ULONG flags, LPMAPIERROR * error) override {                                  \
    return base::DoGetLastError(hr, flags, error);                                                                  \
  }                                                                                                                 \
  STDMETHOD(SaveChanges)(ULONG flags) override { return base::DoSaveChanges(flags); }                               \
  STDMETHOD(GetProps)(LPSPropTagArray tags, ULONG flags, ULONG * count, LPSPropValue * values) override {           \
    return base::DoGetProps(tags, flags, count, values);                                                            \
  }                                                                                                                 \
  STDMETHOD(GetPropList)(ULONG flags, LPSPropTagArray * tags) override { return base::DoGetPropList(flags, tags); } \
  STDMETHOD(OpenProperty)(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN * out) override {            \
    return base::DoOpenProperty(tag, iid, options, flags, out);                                                     \
  }                                                                                                                 \
  STDMETHOD(SetProps)(ULONG count, LPSPropValue values, LPSPropProblemArray * problems) override {                  \
    return base::DoSetProps(count, values, problems);                                                               \
  }                                                                                                                 \
  STDMETHOD(DeleteProps)(LPSPropTagArray tags, LPSPropProblemArray * problems) override {                           \
    return base::DoDeleteProps(tags, problems);                                                                     \
  }                                                                                                                 \
  STDMETHOD(CopyTo)                                                                                                 \
  (ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray excluded, ULONG_PTR ui, LPMAPIPROGRESS progress,         \
   LPCIID iid, LPVOID destination, ULONG flags, LPSPropProblemArray * problems) override {                          \
    return base::DoCopyTo(ciidExclude, rgiidExclude, excluded, ui, progress, iid, destination, flags, problems);    \
  }                                                                                                                 \
  STDMETHOD(CopyProps)                                                                                              \
  (LPSPropTagArray tags, ULONG_PTR ui, LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination, ULONG flags,        \
   LPSPropProblemArray * problems) override {                                                                       \
    return base::DoCopyProps(tags, ui, progress, iid, destination, flags, problems);                                \
  }                                                                                                                 \
  STDMETHOD(GetNamesFromIDs)                                                                                        \
  (LPSPropTagArray * tags, LPGUID guid, ULONG flags, ULONG * count, LPMAPINAMEID * *names) override {               \
    return base::DoGetNamesFromIDs(tags, guid, flags, count, names);                                                \
  }                                                                                                                 \
  STDMETHOD(GetIDsFromNames)(ULONG count, LPMAPINAMEID * names, ULONG flags, LPSPropTagArray * tags) override {     \
    return base::DoGetIDsFromNames(count, names, flags, tags);                                                      \
  }

}  // namespace uab
