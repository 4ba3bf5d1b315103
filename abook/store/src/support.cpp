// The support object and the copying of properties, lists and containers.
// A contents copy keeps a record of the entries already copied (source
// identifier -> destination identifier), so a member met twice is linked
// again instead of created twice, and a list met again before it has a
// destination contains itself.
#include "support.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lock.h"
#include "memory.h"
#include "props.h"

namespace uab {
namespace {

using Bytes = std::string;

// Copies the bytes, so the result outlives the property array it came from. A zero length gives an
// empty string without reading lpb.
Bytes BytesOf(const SBinary& b) { return b.cb ? Bytes(reinterpret_cast<const char*>(b.lpb), b.cb) : Bytes(); }

// The copy record: pairs {source identifier, destination identifier or none}.
struct CopyRecord {
  // The flag tells whether a destination exists yet, which an empty identifier alone could not
  // express. Find returns a pointer into this vector, so it holds only until the next Add.
  std::vector<std::pair<Bytes, std::pair<bool, Bytes>>> pairs;
  const std::pair<bool, Bytes>* Find(const Bytes& source) const {
    for (const auto& p : pairs)
      if (p.first == source) return &p.second;
    return nullptr;
  }
  void Add(Bytes source, bool has, Bytes destination) {
    pairs.push_back({std::move(source), {has, std::move(destination)}});
  }
};

// The order of the numbers matters: DoCopyProps uses sourceKind < 5 to pick out sources that are
// neither a distribution list nor an address book container. Zero means an interface that cannot
// be copied.
int Kind(const IID& iid) {
  if (iid == IID_IMAPIProp) return 1;
  if (iid == IID_IProfSect) return 2;
  if (iid == IID_IMailUser) return 3;
  if (iid == IID_IMAPIContainer) return 4;
  if (iid == IID_IDistList) return 5;
  if (iid == IID_IABContainer) return 6;
  return 0;
}

// A count of one followed by the tag, the layout of an SPropTagArray with a single entry.
struct OneTag {
  ULONG c = 1;
  ULONG t;
  explicit OneTag(ULONG tag) : t(tag) {}
  LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

// The object's PR_ENTRYID bytes.
HRESULT EntryIdOf(IUnknown* object, Bytes* out) {
  IMAPIProp* prop = nullptr;
  HRESULT hr = object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop));
  if (hr < 0) return hr;
  OneTag tag(PR_ENTRYID);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = prop->GetProps(tag.get(), 0, &count, &values);
  prop->Release();
  if (hr < 0) return hr;
  // GetProps can succeed with a warning and leave an error value in the slot, so the tag is
  // checked as well as the result.
  if (!values || count < 1 || values[0].ulPropTag != PR_ENTRYID) {
    FreeBuffer(values);
    return MAPI_E_NOT_FOUND;
  }
  *out = BytesOf(values[0].Value.bin);
  FreeBuffer(values);
  return S_OK;
}

// SaveChanges(KEEP_OPEN_READWRITE) on a new entry and its PR_ENTRYID.
HRESULT Record(IUnknown* entry, Bytes* id) {
  IMAPIProp* prop = nullptr;
  if (entry->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)) < 0) return E_FAIL;
  // The save comes first so that the identifier read below is that of a stored entry. The object
  // is kept open for writing because CopyList goes on to fill a new list after this call.
  HRESULT hr = prop->SaveChanges(KEEP_OPEN_READWRITE);
  prop->Release();
  if (hr < 0) return E_FAIL;
  return EntryIdOf(entry, id) < 0 ? E_FAIL : S_OK;
}

bool HasTag(const SPropTagArray* tags, ULONG tag) {
  // A null array counts as holding no tags, so CopyList called with null tags never copies
  // contents.
  if (!tags) return false;
  for (ULONG i = 0; i < tags->cValues; ++i)
    if (tags->aulPropTag[i] == tag) return true;
  return false;
}

// The flags, not the lengths of the strings, decide whether CopyContents creates entries of that
// kind.
struct Templates {
  Bytes mailUser, list;
  bool hasMailUser = false, hasList = false;
};

// The destination's templates. A template that is missing stays none; a
// read that fails (no memory, a broken table) is returned, so the contents
// are not skipped as if the destination had none.
HRESULT FindTemplates(IUnknown* destination, Templates* t) {
  IMAPIProp* prop = nullptr;
  HRESULT hr = destination->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop));
  if (hr < 0) return hr;
  struct {
    ULONG c = 2;
    ULONG t[2] = {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL};
  } tags;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = prop->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (hr < 0) {
    prop->Release();
    return hr;
  }
  // Once the destination names its own mail-user template, the creation templates are not
  // consulted. The list template then comes from the second slot or stays missing, and member
  // lists are skipped.
  if (values && count == 2 && values[0].ulPropTag == PR_DEF_CREATE_MAILUSER) {
    t->mailUser = BytesOf(values[0].Value.bin);
    t->hasMailUser = true;
    if (values[1].ulPropTag == PR_DEF_CREATE_DL) {
      t->list = BytesOf(values[1].Value.bin);
      t->hasList = true;
    }
    FreeBuffer(values);
    prop->Release();
    return S_OK;
  }
  FreeBuffer(values);
  // No mail-user template of its own: both from its creation templates.
  IMAPITable* table = nullptr;
  hr = prop->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, reinterpret_cast<LPUNKNOWN*>(&table));
  // Running out of memory is the one failure passed on here; any other simply means that there is
  // no table to read.
  if (hr == E_OUTOFMEMORY) {
    prop->Release();
    return hr;
  }
  hr = S_OK;  // no table: no templates
  if (table) {
    struct {
      ULONG c = 3;
      ULONG t[3] = {PR_ADDRTYPE, PR_DISPLAY_TYPE, PR_ENTRYID};
    } columns;
    table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    if (hr >= 0) {
      // The bound ends the loop even for a table that never reports its end.
      for (int guard = 0; guard < 1000000; ++guard) {
        LPSRowSet rows = nullptr;
        hr = table->QueryRows(1, 0, &rows);
        if (hr < 0 || !rows || rows->cRows == 0) {
          FreeProws(rows);
          break;
        }
        const SRow& r = rows->aRow[0];
        if (r.cValues >= 3 && r.lpProps[1].ulPropTag == PR_DISPLAY_TYPE && r.lpProps[2].ulPropTag == PR_ENTRYID) {
          LONG type = r.lpProps[1].Value.l;
          // A later mail-user row replaces an earlier one, while for lists the first row of either
          // list type is kept.
          if (type == DT_MAILUSER) {
            t->mailUser = BytesOf(r.lpProps[2].Value.bin);
            t->hasMailUser = true;
          } else if ((type == DT_DISTLIST || type == DT_PRIVATE_DISTLIST) && !t->hasList) {
            t->list = BytesOf(r.lpProps[2].Value.bin);
            t->hasList = true;
          }
        }
        FreeProws(rows);
      }
    }
    table->Release();
  }
  prop->Release();
  return hr < 0 ? hr : S_OK;
}

// Declared ahead because the two functions call each other: CopyContents copies a nested list
// through CopyList, which comes back to CopyContents for its members.
HRESULT CopyList(LPSPropTagArray tags, IUnknown* source, IUnknown* destination, const IID& contentsIid,
                 CopyRecord* record, ULONG flags, const Bytes* parent);

// Walks the source's contents table and, for each user or list, either links a copy made earlier
// or creates a new entry from the destination's template and fills it. The shared record spans all
// nesting levels, so a user who sits in two nested lists is created once and linked the second
// time.
HRESULT CopyContents(IUnknown* sourceObject, IUnknown* destinationObject, const IID& iid, ULONG flags,
                     CopyRecord* record, const Templates& t) {
  // The interface chosen here is queried into an IABContainer pointer below, so just these two are
  // accepted.
  if (iid != IID_IDistList && iid != IID_IABContainer) return E_NOINTERFACE;
  IMAPIContainer* source = nullptr;
  HRESULT hr = sourceObject->QueryInterface(IID_IMAPIContainer, reinterpret_cast<void**>(&source));
  if (hr < 0) return hr;
  IMAPITable* table = nullptr;
  hr = source->GetContentsTable(0, &table);
  if (hr < 0 || !table) {
    source->Release();
    return hr < 0 ? hr : E_FAIL;
  }
  IABContainer* destination = nullptr;
  hr = destinationObject->QueryInterface(iid, reinterpret_cast<void**>(&destination));
  if (hr < 0) {
    table->Release();
    source->Release();
    return hr;
  }
  struct {
    ULONG c = 2;
    ULONG t[2] = {PR_OBJECT_TYPE, PR_ENTRYID};
  } columns;
  table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  while (hr >= 0) {
    LPSRowSet rows = nullptr;
    hr = table->QueryRows(1, 0, &rows);
    if (hr < 0 || !rows || rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    hr = S_OK;
    const SRow& r = rows->aRow[0];
    // A row without both its type and its identifier is skipped, and the copy goes on with the
    // next one.
    if (r.cValues < 2 || r.lpProps[0].ulPropTag != PR_OBJECT_TYPE || r.lpProps[1].ulPropTag != PR_ENTRYID) {
      FreeProws(rows);
      continue;
    }
    LONG type = r.lpProps[0].Value.l;
    SBinary id = r.lpProps[1].Value.bin;
    Bytes key = BytesOf(id);
    // Points into the record, so it is used before anything is added for this row.
    const std::pair<bool, Bytes>* done = record->Find(key);
    // A member whose kind has no template is passed over without an error, even if it was copied
    // before.
    bool isUser = type == MAPI_MAILUSER && t.hasMailUser;
    bool isList = type == MAPI_DISTLIST && t.hasList;
    if ((isUser || isList) && done && done->first) {
      // Copied before: link the copy once more.
      SBinary link{static_cast<ULONG>(done->second.size()),
                   reinterpret_cast<LPBYTE>(const_cast<char*>(done->second.data()))};
      // The link borrows the bytes held in the record. Nothing is added to the record during the
      // call, so they stay put.
      ENTRYLIST list{1, &link};
      hr = destination->CopyEntries(&list, 0, nullptr, 1);
    } else if (isList && done) {
      // A list recorded without a destination is one of the two ends of the whole copy. Copying
      // list L into list M stops here if L, or a list nested in it, has L or M as a member.
      hr = MAPI_E_FOLDER_CYCLE;
    } else if (isUser || isList) {
      ULONG objectType = 0;
      IUnknown* entry = nullptr;
      hr = source->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &objectType, &entry);
      if (hr >= 0 && entry) {
        const Bytes& tpl = isUser ? t.mailUser : t.list;
        IMAPIProp* created = nullptr;
        hr = destination->CreateEntry(static_cast<ULONG>(tpl.size()),
                                      reinterpret_cast<LPENTRYID>(const_cast<char*>(tpl.data())), 0, &created);
        if (hr >= 0 && created) {
          if (isUser) {
            // Null tags ask for all the properties of the source. CopyProperties drops binary
            // values, so the new entry does not take over the source's PR_ENTRYID.
            hr = CopyProperties(nullptr, entry, created, 0, nullptr);
            Bytes newId;
            if (hr >= 0) hr = Record(created, &newId);
            // Recorded after the save has succeeded, so a later row with the same identifier has a
            // stored copy to link to.
            if (hr >= 0) record->Add(key, true, newId);
          } else {
            IMAPIProp* sourceList = nullptr;
            LPSPropTagArray listTags = nullptr;
            hr = entry->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&sourceList));
            if (hr >= 0) {
              hr = sourceList->GetPropList(flags & MAPI_UNICODE, &listTags);
              sourceList->Release();
            }
            // Passing the key makes CopyList record the new list before reading its members. The
            // flags are 0 because the entry was just created, so MAPI_NOREPLACE has nothing to
            // protect.
            if (hr >= 0) hr = CopyList(listTags, entry, created, IID_IDistList, record, 0, &key);
            FreeBuffer(listTags);
          }
          created->Release();
        } else if (hr >= 0) {
          // Success without an object counts as a failure, so a member is not lost silently.
          hr = E_FAIL;
        }
        entry->Release();
      } else if (hr >= 0) {
        hr = E_FAIL;
      }
    }
    FreeProws(rows);
  }
  destination->Release();
  table->Release();
  source->Release();
  return hr;
}

// Copies in a fixed order: plain properties first, then the save and the record entry for a nested
// list, then the contents. The parent argument is the source identifier of a nested list, and null
// for the outermost copy.
HRESULT CopyList(LPSPropTagArray tags, IUnknown* source, IUnknown* destination, const IID& contentsIid,
                 CopyRecord* record, ULONG flags, const Bytes* parent) {
  LPSPropTagArray plain = nullptr;
  if (tags) {
    // Only an empty remainder (MAPI_E_NOT_FOUND) means nothing to copy.
    HRESULT hr = CopyWithoutObjects(tags, &plain);
    if (hr < 0 && hr != MAPI_E_NOT_FOUND) return hr;
    if (hr >= 0) {
      hr = CopyProperties(plain, source, destination, flags, nullptr);
      FreeBuffer(plain);
      if (hr < 0) return hr;
    }
  }
  // This has to precede the contents. If nested list N contains itself, its row then finds a
  // destination in the record and is linked to the copy; recorded later, N would be found missing
  // and created again without end.
  if (parent) {
    Bytes id;
    if (Record(destination, &id) < 0) return E_FAIL;
    record->Add(*parent, true, id);
  }
  if (!HasTag(tags, PR_CONTAINER_CONTENTS)) return S_OK;
  Templates t;
  HRESULT hr = FindTemplates(destination, &t);
  if (hr < 0) return hr;
  return CopyContents(source, destination, contentsIid, flags, record, t);
}

}  // namespace

// Reads the values from the source, blanks out those that must not be written and sets the rest on
// the destination. Changes are not saved here: for new entries Record does that afterwards.
HRESULT CopyProperties(LPSPropTagArray tags, IUnknown* sourceObject, IUnknown* destinationObject, ULONG flags,
                       LPSPropProblemArray* problems) {
  IMAPIProp* source = nullptr;
  IMAPIProp* destination = nullptr;
  HRESULT hr = sourceObject->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&source));
  if (hr < 0) return hr;
  hr = destinationObject->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&destination));
  if (hr < 0) {
    source->Release();
    return hr;
  }
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = source->GetProps(tags, 0, &count, &values);
  if (hr >= 0 && values) {
    for (ULONG i = 0; i < count; ++i) {
      ULONG type = PROP_TYPE(values[i].ulPropTag);
      // Blanked in place rather than removed, so that the slots keep their positions: name, entry
      // identifier, phone becomes name, PR_NULL, phone. The comparison for MAPI_NOREPLACE below
      // relies on this.
      if (type == PT_ERROR || type == PT_OBJECT || type == PT_BINARY || type == PT_MV_BINARY)
        values[i].ulPropTag = PR_NULL;
    }
    if (flags & MAPI_NOREPLACE) {
      ULONG have = 0;
      LPSPropValue existing = nullptr;
      // Asks for the same tags as the source was asked for, so that slot i means the same property
      // in both arrays.
      HRESULT hr2 = destination->GetProps(tags, 0, &have, &existing);
      if (hr2 < 0) {
        hr = hr2;  // what the destination has is unknown: nothing is replaced
      } else if (existing && have != count) {
        // With different counts the slots cannot be paired, so nothing is written.
        hr = E_FAIL;
      } else if (existing) {
        for (ULONG i = 0; i < count; ++i) {
          // Just a slot reported as not found may be filled; any other error leaves the
          // destination's property alone. If the destination has the first of two properties but
          // not the second, slot 0 is blanked and slot 1 is written.
          bool missing = PROP_TYPE(existing[i].ulPropTag) == PT_ERROR && existing[i].Value.err == MAPI_E_NOT_FOUND;
          if (!missing) values[i].ulPropTag = PR_NULL;
        }
      }
      FreeBuffer(existing);
    }
    if (hr >= 0) {
      LPSPropProblemArray got = nullptr;
      hr = destination->SetProps(count, values, problems ? &got : nullptr);
      // On success the problem array passes to the caller, who has to free it. Otherwise it is
      // freed here and *problems is left untouched.
      if (hr >= 0 && problems)
        *problems = got;
      else
        FreeBuffer(got);
    }
  }
  FreeBuffer(values);
  source->Release();
  destination->Release();
  return hr < 0 ? hr : S_OK;
}

HRESULT UabSupport::Create(UabProviderList* list, UabProviderNode* node, ULONG_PTR ui, UabSupport** out) {
  *out = nullptr;
  // A support object belongs to a provider node in a list or to neither. One without the other is
  // refused.
  if ((list == nullptr) != (node == nullptr)) return E_INVALIDARG;
  auto* s = new (std::nothrow) UabSupport();
  if (!s) return E_OUTOFMEMORY;
  s->list_ = list;
  s->node_ = node;
  s->ui_ = ui;
  // Keeps the list alive for as long as the support object exists, even if a provider holds on to
  // it. The destructor gives the reference back.
  if (list) list->AddRef();
  *out = s;
  return S_OK;
}

UabSupport::~UabSupport() {
  if (list_) list_->Release();
}

STDMETHODIMP UabSupport::QueryInterface(REFIID riid, void** out) {
  if (!Writable(out)) return E_INVALIDARG;
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_IUabSupport) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IMAPISupport*>(this);
  return S_OK;
}
STDMETHODIMP_(ULONG) UabSupport::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
STDMETHODIMP_(ULONG) UabSupport::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP UabSupport::GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return S_OK; }

STDMETHODIMP UabSupport::GetMemAllocRoutines(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* more, LPFREEBUFFER* release) {
  if (!Writable(allocate) || !Writable(more) || !Writable(release)) return E_INVALIDARG;
  *allocate = &AllocateBuffer;
  *more = &AllocateMore;
  *release = &FreeBuffer;
  return S_OK;
}

STDMETHODIMP UabSupport::SetProviderUID(LPMAPIUID uid, ULONG) {
  // Without a list there is no provider to register the identifier for.
  if (!list_) return MAPI_E_NO_SUPPORT;
  if (!uid) return E_INVALIDARG;
  return list_->RegisterUid(node_, *uid);
}

STDMETHODIMP UabSupport::Unsupported7(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
  return MAPI_E_NO_SUPPORT;
}
STDMETHODIMP UabSupport::Unsupported10(ULONG_PTR, ULONG_PTR, ULONG_PTR) { return MAPI_E_NO_SUPPORT; }

STDMETHODIMP UabSupport::DoCopyTo(LPCIID srcIid, LPVOID src, ULONG, LPCIID, LPSPropTagArray excluded, ULONG_PTR ui,
                                  LPMAPIPROGRESS progress, LPCIID dstIid, LPVOID dst, ULONG flags,
                                  LPSPropProblemArray* problems) {
  if (!srcIid || !src || !dstIid || !dst) return E_INVALIDARG;
  IMAPIProp* prop = nullptr;
  HRESULT hr = static_cast<IUnknown*>(src)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop));
  if (hr < 0) return hr;
  LPSPropTagArray tags = nullptr;
  hr = prop->GetPropList(flags & MAPI_UNICODE, &tags);
  prop->Release();
  if (hr < 0) return hr;
  // Turns a copy of everything except the excluded tags into a copy of named tags, so that both
  // entry points share the checks and the dispatch in DoCopyProps.
  RemoveTags(tags, excluded);
  hr = DoCopyProps(srcIid, src, tags, ui, progress, dstIid, dst, flags, problems);
  FreeBuffer(tags);
  return hr;
}

STDMETHODIMP UabSupport::DoCopyProps(LPCIID srcIid, LPVOID src, LPSPropTagArray tags, ULONG_PTR, LPMAPIPROGRESS,
                                     LPCIID dstIid, LPVOID dst, ULONG flags, LPSPropProblemArray* problems) {
  // Null tags are refused here, so a copy of all properties has to come through DoCopyTo.
  if (!srcIid || !src || !dstIid || !dst || !tags) return E_INVALIDARG;
  int sourceKind = Kind(*srcIid), destinationKind = Kind(*dstIid);
  if (!sourceKind || !destinationKind) return E_NOINTERFACE;
  auto* source = static_cast<IUnknown*>(src);
  auto* destination = static_cast<IUnknown*>(dst);
  try {
    Bytes sourceId, destinationId;
    // A missing identifier is MAPI_E_NOT_FOUND; a read that fails keeps
    // its own result.
    HRESULT hr = EntryIdOf(source, &sourceId);
    if (hr >= 0) hr = EntryIdOf(destination, &destinationId);
    if (hr < 0) return hr;
    // Equal identifiers mean that the object would be copied onto itself.
    if (sourceId == destinationId) return MAPI_E_NO_ACCESS;
    CopyRecord record;
    // Both ends go in without a destination, so that CopyContents reports a cycle when it meets
    // either of them as a member list.
    record.Add(sourceId, false, Bytes());
    record.Add(destinationId, false, Bytes());
    bool contents = HasTag(tags, PR_CONTAINER_CONTENTS);
    bool hierarchy = HasTag(tags, PR_CONTAINER_HIERARCHY);
    // The destination decides the route. Without contents a plain property copy is enough for a
    // list; with contents the source must itself be a list or an address book container, which the
    // test for a kind below 5 enforces.
    switch (destinationKind) {
      case 1:
      case 2:
      case 3:
        return CopyProperties(tags, source, destination, flags, problems);
      case 5:
        if (!contents) return CopyProperties(tags, source, destination, flags, problems);
        if (sourceKind < 5) return MAPI_E_NO_SUPPORT;
        return CopyList(tags, source, destination, IID_IDistList, &record, flags, nullptr);
      case 6:
        if (!contents && !hierarchy) return CopyProperties(tags, source, destination, flags, problems);
        if (sourceKind < 5) return MAPI_E_NO_SUPPORT;
        return CopyList(tags, source, destination, IID_IABContainer, &record, flags, nullptr);
      default:
        return MAPI_E_NO_SUPPORT;
    }
  } catch (...) {
    // The identifier strings and the copy record throw when memory runs out, and an exception must
    // not leave a COM method.
    return E_OUTOFMEMORY;
  }
}

}  // namespace uab
