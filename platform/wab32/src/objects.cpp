// Mail users, containers and distribution lists. An object holds the values
// of its entry as they were when it was opened, plus what the caller set;
// SaveChanges writes them in one transaction. Computed values (identifier,
// object and display type, container flags and templates, a list's folders)
// are made on every read and cannot be set.
#include "objects.h"

#include <cstring>

namespace wab {

// Entries are turned into property lists and back here: OpenObject decodes a stored row into an
// EntryState, PropObject answers property calls from it, and SaveChanges encodes it for the file.
// ComputedValues comes first in a list and the stored values follow, with stored copies of
// computed tags dropped, so the two sources don't compete for an id. EntryValues builds the same
// kind of list straight from a row, without an object, and ResolveIn and list members use it.
// AnswerProps then shapes a list into the block a caller receives. The object's mutex guards its
// EntryState, and changes stay in memory until SaveChanges.
const char* const kRootName = "Address Book";

namespace {

// Row 0 marks a template rather than an entry. OpenObject refuses both template kinds, so these
// identifiers only name what to create.
std::string TemplateId(ULONG kind) { return HandedOutId(kind, 0); }

std::string AnsiName(const PropList& props) {
  const Prop* p = FindProp(props, PR_DISPLAY_NAME);
  return p ? p->bytes : std::string();
}

// Packs the problems into one WAB block that the caller then owns. A caller that passes no pointer
// gets no report, and an empty list leaves *out null, so null means every value was accepted.
HRESULT NewProblems(const std::vector<SPropProblem>& problems, LPSPropProblemArray* out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (problems.empty()) return S_OK;
  void* block = nullptr;
  HRESULT hr = AllocBuffer(static_cast<ULONG>(CbNewSPropProblemArray(problems.size())), &block);
  if (FAILED(hr)) return hr;
  LPSPropProblemArray a = static_cast<LPSPropProblemArray>(block);
  a->cProblem = static_cast<ULONG>(problems.size());
  for (size_t i = 0; i < problems.size(); ++i) a->aProblem[i] = problems[i];
  *out = a;
  return S_OK;
}

}  // namespace

// Compares the id alone, so a computed property is recognised under any type. The instance and
// record keys are listed although ComputedValues doesn't make them: they can't be set, and stored
// copies are hidden.
bool IsComputedTag(ULONG tag) {
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_OBJECT_TYPE):
    case PROP_ID(PR_DISPLAY_TYPE):
    case PROP_ID(PR_CONTAINER_FLAGS):
    case PROP_ID(PR_DEPTH):
    case PROP_ID(PR_DEF_CREATE_DL):
    case PROP_ID(PR_DEF_CREATE_MAILUSER):
    case PROP_ID(PR_WAB_FOLDER_PARENT):
    case PROP_ID(PR_INSTANCE_KEY):
    case PROP_ID(PR_RECORD_KEY):
      return true;
    default:
      return false;
  }
}

// Appends to *out without clearing it. It fails only when a list's folders can't be read.
HRESULT ComputedValues(const EntryState& e, PropList* out) {
  // A pending list member has no values of its own; Values reads those of the target entry
  // instead.
  if (e.memberOf) return S_OK;
  ULONG kind = e.kind;
  if (kind == kRoot) {
    out->push_back(BinaryProp(PR_ENTRYID, HandedOutId(kRoot, 0)));
    out->push_back(LongProp(PR_OBJECT_TYPE, MAPI_ABCONT));
    out->push_back(StringProp(PR_DISPLAY_NAME, kRootName));
    out->push_back(LongProp(PR_CONTAINER_FLAGS, AB_SUBCONTAINERS));
    out->push_back(LongProp(PR_DEPTH, 0));
    return S_OK;
  }
  // An entry that has not been saved has row 0 and so no identifier to report yet.
  if (e.row) out->push_back(BinaryProp(PR_ENTRYID, HandedOutId(kind, e.row)));
  // The kinds left at this point have the MAPI object type as their number, so the kind is used
  // directly.
  out->push_back(LongProp(PR_OBJECT_TYPE, static_cast<LONG>(kind)));
  if (kind == kFolder) {
    out->push_back(LongProp(PR_CONTAINER_FLAGS, AB_MODIFIABLE));
    out->push_back(LongProp(PR_DEPTH, 1));
    if (!SwitchHideDefCreateMailUser())
      out->push_back(BinaryProp(PR_DEF_CREATE_MAILUSER, TemplateId(kMailUserTemplate)));
    out->push_back(BinaryProp(PR_DEF_CREATE_DL, TemplateId(kDistListTemplate)));
    return S_OK;
  }
  out->push_back(LongProp(PR_DISPLAY_TYPE, kind == kDistList ? DT_DISTLIST : DT_MAILUSER));
  if (kind == kDistList) {
    out->push_back(LongProp(PR_CONTAINER_FLAGS, AB_MODIFIABLE));
    std::vector<int64_t> folders;
    // A saved list asks the file, since it may be in several folders. An unsaved one can only
    // report the folder it is to be created in.
    if (e.row) {
      HRESULT hr = e.s->file->FoldersOf(e.row, &folders);
      if (FAILED(hr)) return hr;
    } else if (e.folder) {
      folders.push_back(e.folder);
    }
    Prop parents;
    parents.tag = PR_WAB_FOLDER_PARENT;
    // MakeEntryId is used rather than HandedOutId, so the short-identifier switch leaves these
    // parent identifiers at full length.
    for (int64_t f : folders) parents.elems.push_back(MakeEntryId(kFolder, f));
    out->push_back(std::move(parents));
  }
  return S_OK;
}

// Values of the wrong type when a test switch asks for them.
static void ApplyWrongType(PropList* props) {
  // Matching goes by id, so with the switch at 0x3001001E the display name becomes tag 0x30010003
  // with value 0. A later request for the string type then finds nothing under that tag.
  ULONG tag = SwitchWrongTypeTag();
  if (!tag) return;
  for (Prop& p : *props)
    if (PROP_ID(p.tag) == PROP_ID(tag)) p = LongProp(PROP_TAG(PT_LONG, PROP_ID(tag)), 0);
}

HRESULT EntryValues(Session& s, const EntryRow& row, PropList* out) {
  EntryState e;
  // The deleter does nothing because the session belongs to the caller. This EntryState must not
  // outlive the call, or its pointer would dangle.
  e.s = std::shared_ptr<Session>(&s, [](Session*) {});
  e.kind = row.kind;
  e.row = row.row;
  HRESULT hr = ComputedValues(e, out);
  if (FAILED(hr)) return hr;
  PropList stored;
  DecodeProps(row.blob.data(), row.blob.size(), &stored);
  for (Prop& p : stored)
    if (!IsComputedTag(p.tag)) out->push_back(std::move(p));
  // This runs last so that the switch reaches computed and stored values alike.
  ApplyWrongType(out);
  return S_OK;
}

HRESULT CheckTags(LPSPropTagArray tags) {
  if (tags && tags->cValues > 0xFFFF) return MAPI_E_INVALID_PARAMETER;
  return S_OK;
}

// With tags, the answer has one value per tag in the order asked, so callers can index it by
// position. A missing value becomes a PT_ERROR value and the result MAPI_W_ERRORS_RETURNED, which
// is a success code: FAILED() is false and the block must still be freed. *count and *out are
// written only on success.
HRESULT AnswerProps(const PropList& all, LPSPropTagArray tags, ULONG* count, LPSPropValue* out) {
  PropList answer;
  HRESULT result = S_OK;
  if (!tags) {
    answer = all;
    for (const Prop& p : answer)
      if (PROP_TYPE(p.tag) == PT_ERROR) result = MAPI_W_ERRORS_RETURNED;
  } else {
    for (ULONG i = 0; i < tags->cValues; ++i) {
      ULONG tag = tags->aulPropTag[i];
      const Prop* p = FindProp(all, tag);
      if (!p) {
        // A value that could not be decoded answers for its id whatever the type asked.
        const Prop* err = FindProp(all, PROP_TAG(PT_ERROR, PROP_ID(tag)));
        // Only the corrupt-data error stands in for another type; any other mismatch is answered
        // as not found.
        if (err && err->scalar == static_cast<uint32_t>(MAPI_E_CORRUPT_DATA)) p = err;
      }
      if (p) {
        answer.push_back(*p);
        if (PROP_TYPE(p->tag) == PT_ERROR) result = MAPI_W_ERRORS_RETURNED;
      } else {
        answer.push_back(ErrorProp(tag, MAPI_E_NOT_FOUND));
        result = MAPI_W_ERRORS_RETURNED;
      }
    }
  }
  LPSPropValue values = nullptr;
  HRESULT hr = NewValueBlock(answer, &values);
  if (FAILED(hr)) return hr;
  *count = static_cast<ULONG>(answer.size());
  *out = values;
  return result;
}

// ---- the property core ----

template <class I>
HRESULT PropObject<I>::Values(PropList* out) {
  // Callers hold mu_. A pending member loads its target on each read, so it shows the entry as the
  // file has it now, and EntryValues has already applied the wrong-type switch.
  if (st_.memberOf) {
    EntryRow row;
    HRESULT hr = st_.s->file->Load(st_.target, &row);
    return FAILED(hr) ? hr : EntryValues(*st_.s, row, out);
  }
  HRESULT hr = ComputedValues(st_, out);
  if (FAILED(hr)) return hr;
  for (const Prop& p : st_.stored) out->push_back(p);
  ApplyWrongType(out);
  return S_OK;
}

// Writes a pending membership or the entry itself, depending on memberOf. The root has nothing to
// save and succeeds before the access checks. On failure the object stays writable, so the caller
// can try again.
template <class I>
STDMETHODIMP PropObject<I>::SaveChanges(ULONG flags) {
  WAB_FAIL_POINT("SaveChanges");
  std::lock_guard<std::mutex> g(mu_);
  Journal("SaveChanges flags=0x%08X kind=%u id=%s", flags, st_.kind,
          Hex(MakeEntryId(st_.kind, st_.row).data(), kEntryIdSize).c_str());
  if (st_.kind == kRoot) return S_OK;
  if (!st_.writable) return MAPI_E_NO_ACCESS;
  if (st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
  HRESULT hr;
  if (st_.memberOf) {
    hr = st_.s->file->AddMembers(st_.memberOf, {st_.target});
    // Just one row was asked for, so a partial completion means that this row was not added, and
    // the warning becomes an error.
    if (hr == MAPI_W_PARTIAL_COMPLETION) hr = MAPI_E_NOT_FOUND;
  } else {
    PropList keep;
    // Error values stand for stored bytes that could not be decoded. They are left out of the new
    // blob, so a save drops those records from the entry.
    for (const Prop& p : st_.stored)
      if (PROP_TYPE(p.tag) != PT_ERROR) keep.push_back(p);
    std::string blob = EncodeProps(keep);
    // The row goes in by address so that a new entry can receive its number; once it is nonzero,
    // ComputedValues reports an identifier. The name is passed separately in UTF-8, while the blob
    // keeps the caller's ANSI bytes.
    hr = st_.s->file->SaveEntry(&st_.row, st_.kind, st_.folder, Utf8FromAnsi(AnsiName(keep)), blob);
  }
  if (FAILED(hr)) return hr;
  // Without KEEP_OPEN_READWRITE the object turns read-only, and later SetProps, DeleteProps and
  // SaveChanges calls return MAPI_E_NO_ACCESS.
  if (!(flags & KEEP_OPEN_READWRITE)) st_.writable = false;
  return S_OK;
}

template <class I>
STDMETHODIMP PropObject<I>::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (!count || !values) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *values = nullptr;
  // The outputs are already cleared here, so a failure from now on leaves the caller with zero and
  // null.
  WAB_FAIL_POINT("GetProps");
  HRESULT hr = CheckTags(tags);
  if (FAILED(hr)) return hr;
  (void)flags;
  std::lock_guard<std::mutex> g(mu_);
  PropList all;
  hr = Values(&all);
  if (FAILED(hr)) return hr;
  return AnswerProps(all, tags, count, values);
}

template <class I>
STDMETHODIMP PropObject<I>::GetPropList(ULONG, LPSPropTagArray* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  WAB_FAIL_POINT("GetPropList");
  std::lock_guard<std::mutex> g(mu_);
  PropList all;
  HRESULT hr = Values(&all);
  if (FAILED(hr)) return hr;
  std::vector<ULONG> tags;
  for (const Prop& p : all) tags.push_back(p.tag);
  return NewTagArray(tags, out);
}

// Each value is judged alone, and rejected ones don't stop the rest or make the call fail. With
// three values of which the second is PR_ENTRYID, the first and third are set, the problem array
// holds index 1 with MAPI_E_COMPUTED, and the result is S_OK.
template <class I>
STDMETHODIMP PropObject<I>::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (count && !values) return MAPI_E_INVALID_PARAMETER;
  WAB_FAIL_POINT("SetProps");
  std::lock_guard<std::mutex> g(mu_);
  if (st_.kind == kRoot || st_.memberOf || !st_.writable || st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> found;
  for (ULONG i = 0; i < count; ++i) {
    ULONG tag = values[i].ulPropTag;
    ULONG type = PROP_TYPE(tag);
    // These types carry no value to store, so they are passed over without a problem entry.
    if (type == PT_ERROR || type == PT_NULL) continue;
    HRESULT why = S_OK;
    Prop p;
    if (IsComputedTag(tag))
      why = MAPI_E_COMPUTED;
    else
      why = FromValue(values[i], &p);
    if (FAILED(why)) {
      found.push_back(SPropProblem{i, tag, why});
      continue;
    }
    SetProp(&st_.stored, std::move(p));
  }
  return NewProblems(found, problems);
}

// Deletes by id whatever the type, and only from memory. A tag that isn't stored is ignored
// without a problem entry.
template <class I>
STDMETHODIMP PropObject<I>::DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(mu_);
  if (st_.kind == kRoot || st_.memberOf || !st_.writable || st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
  std::vector<SPropProblem> found;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    ULONG tag = tags->aulPropTag[i];
    if (IsComputedTag(tag)) {
      found.push_back(SPropProblem{i, tag, MAPI_E_COMPUTED});
      continue;
    }
    for (size_t k = 0; k < st_.stored.size(); ++k)
      if (PROP_ID(st_.stored[k].tag) == PROP_ID(tag)) {
        st_.stored.erase(st_.stored.begin() + static_cast<ptrdiff_t>(k));
        break;
      }
  }
  return NewProblems(found, problems);
}

// Translates the ids of *tags, or of every named property when *tags is null, in which case the
// tag array is handed back too. The names come out in the order of the ids. mu_ is not taken,
// since only the file is consulted and not the object's values.
template <class I>
STDMETHODIMP PropObject<I>::GetNamesFromIDs(LPSPropTagArray* tags, LPGUID guid, ULONG, ULONG* count,
                                            LPMAPINAMEID** names) {
  if (!tags || !count || !names) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *names = nullptr;
  WAB_FAIL_POINT("GetNamesFromIDs");
  WabFile& f = *st_.s->file;
  std::vector<ULONG> ids;
  if (*tags) {
    for (ULONG i = 0; i < (*tags)->cValues; ++i) ids.push_back(PROP_ID((*tags)->aulPropTag[i]));
  } else {
    HRESULT hr = f.AllNames(&ids);
    if (FAILED(hr)) return hr;
    std::vector<ULONG> t;
    for (ULONG id : ids) t.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    hr = NewTagArray(t, tags);
    if (FAILED(hr)) return hr;
  }
  void* block = nullptr;
  // At least one slot is requested, so that a file without names still yields a block to return.
  HRESULT hr = AllocBuffer(static_cast<ULONG>((ids.empty() ? 1 : ids.size()) * sizeof(LPMAPINAMEID)), &block);
  if (FAILED(hr)) return hr;
  LPMAPINAMEID* out = static_cast<LPMAPINAMEID*>(block);
  HRESULT result = S_OK;
  for (size_t i = 0; i < ids.size(); ++i) {
    GUID g;
    ULONG kind = 0;
    LONG number = 0;
    std::u16string name;
    bool found = false;
    // Named properties have ids from 0x8000 up. Lower ids skip the lookup and count as not found.
    hr = ids[i] >= 0x8000 ? f.NameOf(ids[i], &g, &kind, &number, &name, &found) : S_OK;
    if (FAILED(hr)) {
      FreeBuffer(block);
      return hr;
    }
    // found is tested first because g has no value until a name was found. A name from another set
    // than the caller's guid counts as an error as well.
    if (!found || (guid && memcmp(guid, &g, sizeof g) != 0)) {
      result = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    void* item = nullptr;
    // One piece holds the MAPINAMEID, then its GUID, then the UTF-16 name with its ending zero; a
    // five-letter name takes 12 bytes after the GUID. AllocMore ties the piece to the block, so
    // freeing the block frees every name.
    size_t size = sizeof(MAPINAMEID) + sizeof(GUID) + (name.size() + 1) * 2;
    hr = AllocMore(static_cast<ULONG>(size), block, &item);
    if (FAILED(hr)) {
      FreeBuffer(block);
      return hr;
    }
    LPMAPINAMEID n = static_cast<LPMAPINAMEID>(item);
    GUID* gp = reinterpret_cast<GUID*>(static_cast<BYTE*>(item) + sizeof(MAPINAMEID));
    *gp = g;
    n->lpguid = gp;
    n->ulKind = kind;
    if (kind == MNID_ID) {
      n->Kind.lID = number;
    } else {
      WCHAR* w = reinterpret_cast<WCHAR*>(gp + 1);
      memcpy(w, name.data(), name.size() * 2);
      w[name.size()] = 0;
      n->Kind.lpwstrName = w;
    }
    out[i] = n;
  }
  *count = static_cast<ULONG>(ids.size());
  *names = out;
  return result;
}

// Returns one tag per name, in order. An id of 0 means the name is unknown: ids 0x8001 and 0 give
// the tags 0x80010000 and 0x0000000A, with MAPI_W_ERRORS_RETURNED.
template <class I>
STDMETHODIMP PropObject<I>::GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (!tags) return MAPI_E_INVALID_PARAMETER;
  *tags = nullptr;
  if (!count || !names) return MAPI_E_NO_SUPPORT;
  WAB_FAIL_POINT("GetIDsFromNames");
  bool create = (flags & MAPI_CREATE) != 0;
  // Refused before any lookup, so on a read-only file MAPI_CREATE fails even for names that
  // already exist.
  if (create && st_.s->file->ReadOnly()) return MAPI_E_NO_ACCESS;
  std::vector<const MAPINAMEID*> list(names, names + count);
  std::vector<ULONG> ids;
  HRESULT hr = st_.s->file->NamedIds(list, create, &ids);
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  std::vector<ULONG> out;
  for (ULONG id : ids) {
    out.push_back(id ? PROP_TAG(PT_UNSPECIFIED, id) : PROP_TAG(PT_ERROR, 0));
    if (!id) result = MAPI_W_ERRORS_RETURNED;
  }
  hr = NewTagArray(out, tags);
  return FAILED(hr) ? hr : result;
}

// The template's methods are defined in this source file, so other files can link only against the
// interfaces instantiated here. MailUser needs no line because its use below instantiates its
// base.
template class PropObject<IMAPIProp>;
template class PropObject<IABContainer>;
template class PropObject<IAddrBook>;

// ---- mail users ----

namespace {

class MailUser final : public PropObject<IMailUser> {
 public:
  using PropObject::PropObject;

 protected:
  bool Answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMAPIProp) || IsEqualIID(riid, IID_IMailUser);
  }
};

}  // namespace

// Returns null when memory runs out, which OpenObject reports as MAPI_E_NOT_ENOUGH_MEMORY.
IUnknown* NewMailUser(EntryState st) { return static_cast<IMailUser*>(new (std::nothrow) MailUser(std::move(st))); }

// ---- opening entries ----

HRESULT OpenObject(const std::shared_ptr<Session>& s, const EntryRef& ref, ULONG* type, IUnknown** out) {
  *out = nullptr;
  EntryState st;
  st.s = s;
  st.kind = ref.kind;
  st.row = ref.row;
  if (ref.kind == kMailUserTemplate || ref.kind == kDistListTemplate) return MAPI_E_NO_SUPPORT;
  if (ref.kind != kRoot) {
    EntryRow row;
    HRESULT hr = s->file->Load(ref.row, &row);
    if (FAILED(hr)) return hr;
    // An identifier carries both kind and row, and both must agree with the file; a mail user's
    // identifier pointing at a list's row is not found.
    if (row.kind != ref.kind) return MAPI_E_NOT_FOUND;
    PropList stored;
    DecodeProps(row.blob.data(), row.blob.size(), &stored);
    // Computed tags are left out here because Values adds fresh ones on every read.
    for (Prop& p : stored)
      if (!IsComputedTag(p.tag)) st.stored.push_back(std::move(p));
  }
  // Root and folder share the container class. The root's own kind is 0, so its type is reported
  // as MAPI_ABCONT.
  IUnknown* obj = ref.kind == kMailUser   ? NewMailUser(std::move(st))
                  : ref.kind == kDistList ? NewDistList(std::move(st))
                                          : NewContainer(std::move(st));
  if (!obj) return MAPI_E_NOT_ENOUGH_MEMORY;
  *type = ref.kind == kRoot ? MAPI_ABCONT : ref.kind;
  *out = obj;
  return S_OK;
}

// An empty list is accepted even without an array; a count without one is not.
bool GoodEntryList(LPENTRYLIST list) {
  if (!list) return false;
  if (list->cValues && !list->lpbin) return false;
  return true;
}

// Handles each unresolved entry by its number of matches: none leaves its flag as it was, one
// replaces its values and marks it MAPI_RESOLVED, more mark it MAPI_AMBIGUOUS. Entries with 0, 1
// and 2 matches thus give an overall MAPI_W_ERRORS_RETURNED with only the second changed to new
// values. A hard failure returns at once, and entries resolved before it keep their new values.
HRESULT ResolveIn(Session& s, ULONG kind, int64_t container, LPSPropTagArray tags, LPADRLIST list, LPFlagList flags) {
  if (!list || !flags || flags->cFlags != list->cEntries) return MAPI_E_INVALID_PARAMETER;
  HRESULT result = S_OK;
  for (ULONG i = 0; i < list->cEntries; ++i) {
    if (flags->ulFlag[i] == MAPI_RESOLVED) continue;
    ADRENTRY& entry = list->aEntries[i];
    const SPropValue* name = nullptr;
    // There is no break, so the last usable display name wins. The full tag is compared, so a name
    // of another string type is not used.
    for (ULONG k = 0; entry.rgPropVals && k < entry.cValues; ++k)
      if (entry.rgPropVals[k].ulPropTag == PR_DISPLAY_NAME && entry.rgPropVals[k].Value.lpszA)
        name = &entry.rgPropVals[k];
    if (!name) {
      result = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    std::string wanted = name->Value.lpszA;
    std::vector<EntryRow> rows;
    HRESULT hr = s.file->FindByName(kind, container, Utf8FromAnsi(wanted), &rows);
    if (FAILED(hr)) return hr;
    std::vector<PropList> matches;
    for (const EntryRow& r : rows) {
      PropList values;
      hr = EntryValues(s, r, &values);
      if (FAILED(hr)) return hr;
      // The file's candidates must also equal the caller's bytes exactly, so "ann" does not
      // resolve to "Ann".
      if (AnsiName(values) == wanted) matches.push_back(std::move(values));
    }
    if (matches.size() > 1) {
      flags->ulFlag[i] = MAPI_AMBIGUOUS;
      result = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    if (matches.empty()) {
      result = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    ULONG count = 0;
    LPSPropValue values = nullptr;
    hr = AnswerProps(matches[0], tags, &count, &values);
    if (FAILED(hr)) return hr;
    // The old values are freed only after their replacement exists, so a failed AnswerProps leaves
    // the entry intact. rgPropVals must be a WAB block of its own, because it is freed separately
    // from the list.
    FreeBuffer(entry.rgPropVals);
    entry.rgPropVals = values;
    entry.cValues = count;
    flags->ulFlag[i] = MAPI_RESOLVED;
  }
  return result;
}

}  // namespace wab
