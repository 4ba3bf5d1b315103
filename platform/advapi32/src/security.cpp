// Security identifiers, access lists and descriptors as byte records with the
// platform's layout, the key security calls and the user name. Nothing here
// enforces access between processes of one root: the lists are built, checked
// and kept so that callers which set up security work as written.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "registry_internal.h"
#include "version.h"
#include "win/errors.h"
#include "win/registry.h"

namespace {

constexpr BYTE kMaxSubAuthorities = 8;  // what AllocateAndInitializeSid can fill

// Lets a BOOL entry point set the last error and return FALSE in one statement. The calls that
// return a DWORD or LONG code hand the error back directly and do not use it.
BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// Eight fixed bytes (revision, count, six-byte authority) and four for each sub-authority, so a
// SID with two of them takes 8 + 4 * 2 = 16 bytes. The count is trusted as it stands, so callers
// run SidOk first.
DWORD SidLength(const SID* s) { return 8 + 4u * s->SubAuthorityCount; }

// Null is refused before any field is read. The limit on the count also bounds what SidLength can
// return, and so how much later copies and compares read.
bool SidOk(PSID p) {
  auto* s = static_cast<const SID*>(p);
  return s && s->Revision == SID_REVISION && s->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

// Walks the entries of an access list; false when one does not fit its size.
bool AclOk(const ACL* a) {
  // The header must pass before the walk, because AclSize is the bound for every read below.
  if (!a || a->AclRevision < ACL_REVISION || a->AclRevision > ACL_REVISION_DS || a->AclSize < sizeof(ACL)) return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(a);
  size_t off = sizeof(ACL);
  for (WORD i = 0; i < a->AceCount; ++i) {
    // The header has to lie inside the list before it is copied out; only then can its AceSize be
    // believed.
    if (off + sizeof(ACE_HEADER) > a->AclSize) return false;
    ACE_HEADER h;
    memcpy(&h, base + off, sizeof(h));
    // An entry must cover at least its own header, so the offset moves forward on each step, and
    // it must end within AclSize. With an 8-byte list header and AclSize 32, one 24-byte entry
    // fits exactly and a second is refused.
    if (h.AceSize < sizeof(ACE_HEADER) || off + h.AceSize > a->AclSize) return false;
    off += h.AceSize;
  }
  return true;
}

// Offset of the first free byte after the entries.
size_t AclEnd(const ACL* a) {
  // Has no bounds checks of its own: it relies on the caller having passed the same list through
  // AclOk.
  const BYTE* base = reinterpret_cast<const BYTE*>(a);
  size_t off = sizeof(ACL);
  for (WORD i = 0; i < a->AceCount; ++i) {
    ACE_HEADER h;
    memcpy(&h, base + off, sizeof(h));
    off += h.AceSize;
  }
  return off;
}

// Appends one entry behind the existing ones, so the order of calls is the order in the list;
// nothing is sorted here. Every check comes before the first write, so a refused call leaves the
// list unchanged.
BOOL AddAce(PACL pAcl, DWORD rev, BYTE type, DWORD flags, DWORD mask, PSID pSid) {
  if (!AclOk(pAcl) || (rev != ACL_REVISION && rev != ACL_REVISION_DS) || (flags & ~VALID_INHERIT_FLAGS))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!SidOk(pSid)) return Fail(ERROR_INVALID_SID);
  DWORD sidLen = SidLength(static_cast<SID*>(pSid));
  size_t end = AclEnd(pAcl);
  // Four bytes of header, four of mask, then the SID. A 16-byte SID gives a 24-byte entry.
  size_t size = 8 + sidLen;
  // AclSize is the capacity fixed by InitializeAcl, not the bytes in use; the list never grows to
  // make room.
  if (end + size > pAcl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  BYTE* p = reinterpret_cast<BYTE*>(pAcl) + end;
  ACE_HEADER h{type, static_cast<BYTE>(flags), static_cast<WORD>(size)};
  memcpy(p, &h, sizeof(h));
  memcpy(p + 4, &mask, 4);
  memcpy(p + 8, pSid, sidLen);
  // The count goes up only once the entry is complete, since AclOk and AclEnd find the used part
  // of the list through it.
  pAcl->AceCount++;
  // The revision is only ever raised: adding an ACL_REVISION entry to an ACL_REVISION_DS list
  // keeps the higher one.
  if (rev > pAcl->AclRevision) pAcl->AclRevision = static_cast<BYTE>(rev);
  return TRUE;
}

// An entry taken out of its list, with the SID as raw bytes, so SetEntriesInAclA can merge and
// remove entries before the size of the new list is known.
struct AceRec {
  BYTE type;
  BYTE flags;
  DWORD mask;
  std::string sid;
};

// The lengths are compared first, so memcmp never reads past the shorter of the two. The SID
// passed in must already have passed SidOk.
bool SameSid(const AceRec& a, PSID s) {
  return a.sid.size() == SidLength(static_cast<SID*>(s)) && memcmp(a.sid.data(), s, a.sid.size()) == 0;
}

// The DACL of a descriptor in either form; *acl is null for a null list.
bool DaclOf(PSECURITY_DESCRIPTOR sd, bool* present, const ACL** acl) {
  // Revision and Control sit at the same place in both forms, so the absolute type can be used to
  // read them before the form is known.
  auto* abs = static_cast<const SECURITY_DESCRIPTOR*>(sd);
  if (!sd || abs->Revision != SECURITY_DESCRIPTOR_REVISION) return false;
  *present = (abs->Control & SE_DACL_PRESENT) != 0;
  *acl = nullptr;
  // A true result with *present false means a sound descriptor without a list. Callers must tell
  // that apart from a present but null list, as *acl is null in both cases.
  if (!*present) return true;
  if (abs->Control & SE_SELF_RELATIVE) {
    // The self-relative form holds a byte offset from the start of the descriptor instead of a
    // pointer; offset 0 stands for a null list.
    auto* rel = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd);
    if (rel->Dacl) *acl = reinterpret_cast<const ACL*>(static_cast<const BYTE*>(sd) + rel->Dacl);
  } else {
    *acl = abs->Dacl;
  }
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (!pSecurityDescriptor) return Fail(ERROR_INVALID_PARAMETER);
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  // Zeroing leaves the descriptor in absolute form with no list present, which is the state
  // SetSecurityDescriptorDacl expects.
  memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  bool present;
  const ACL* acl;
  if (!DaclOf(pSecurityDescriptor, &present, &acl)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // A missing or null list is valid; only a list that exists has its entries walked.
  if (acl && !AclOk(acl)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!sd) return Fail(ERROR_INVALID_PARAMETER);
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_UNKNOWN_REVISION);
  // A self-relative descriptor has an offset where this call would store a pointer, so only the
  // absolute form is accepted.
  if (sd->Control & SE_SELF_RELATIVE) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // The old state is cleared first, so a call with bDaclPresent FALSE removes the list and its
  // defaulted flag.
  sd->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  sd->Dacl = nullptr;
  if (bDaclPresent) {
    sd->Control |= SE_DACL_PRESENT;
    // Only the pointer is stored. The caller's list must outlive the descriptor, and a null pDacl
    // here gives a present null list.
    sd->Dacl = pDacl;
    if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                                      LPBOOL lpbDaclDefaulted) {
  bool present;
  const ACL* acl;
  if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted) return Fail(ERROR_INVALID_PARAMETER);
  // The list handed back points into the descriptor or at the list it refers to; it is no copy and
  // is not to be freed separately.
  if (!DaclOf(pSecurityDescriptor, &present, &acl)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  *lpbDaclPresent = present;
  *pDacl = const_cast<PACL>(acl);
  *lpbDaclDefaulted = (static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Control & SE_DACL_DEFAULTED) != 0;
  return TRUE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                                     DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) {
  if (!pSid || !pIdentifierAuthority) return Fail(ERROR_INVALID_PARAMETER);
  *pSid = nullptr;
  if (nSubAuthorityCount > kMaxSubAuthorities) return Fail(ERROR_INVALID_SID);
  size_t len = 8 + 4u * nSubAuthorityCount;
  // The SID type already includes one sub-authority, so a count of 0 would need fewer bytes than
  // the type; the larger size is taken so that the whole struct can be addressed.
  auto* s = static_cast<SID*>(calloc(1, len < sizeof(SID) ? sizeof(SID) : len));
  if (!s) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  s->Revision = SID_REVISION;
  s->SubAuthorityCount = nSubAuthorityCount;
  s->IdentifierAuthority = *pIdentifierAuthority;
  const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                         nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
  memcpy(reinterpret_cast<BYTE*>(s) + 8, subs, 4u * nSubAuthorityCount);
  *pSid = s;
  return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
  // Pairs with the calloc in AllocateAndInitializeSid; free accepts null.
  free(pSid);
  return nullptr;
}

BOOL WINAPI IsValidSid(PSID pSid) { return SidOk(pSid) ? TRUE : FALSE; }

DWORD WINAPI GetLengthSid(PSID pSid) { return SidOk(pSid) ? SidLength(static_cast<SID*>(pSid)) : 0; }

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  if (!SidOk(pSid1) || !SidOk(pSid2)) return Fail(ERROR_INVALID_SID);
  DWORD n = SidLength(static_cast<SID*>(pSid1));
  // Clears the last error so that a FALSE for two different SIDs can be told from a FALSE for an
  // invalid one.
  SetLastError(ERROR_SUCCESS);
  return n == SidLength(static_cast<SID*>(pSid2)) && memcmp(pSid1, pSid2, n) == 0;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (!pAcl) return Fail(ERROR_INVALID_PARAMETER);
  if (nAclLength < sizeof(ACL)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // AclSize is a 16-bit field, so a longer buffer cannot be described.
  if (nAclLength > 0xFFFF || (dwAclRevision != ACL_REVISION && dwAclRevision != ACL_REVISION_DS))
    return Fail(ERROR_INVALID_PARAMETER);
  pAcl->AclRevision = static_cast<BYTE>(dwAclRevision);
  pAcl->Sbz1 = 0;
  // Rounds down to a multiple of four: a 30-byte buffer becomes a list of 28, and the last two
  // bytes stay unused.
  pAcl->AclSize = static_cast<WORD>(nAclLength & ~3u);
  pAcl->AceCount = 0;
  pAcl->Sbz2 = 0;
  return TRUE;
}

BOOL WINAPI IsValidAcl(PACL pAcl) { return AclOk(pAcl) ? TRUE : FALSE; }

BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
  return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

BOOL WINAPI AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  return AddAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  // The full AclOk walk comes first because the loop below follows the entry sizes without
  // checking them. The result points into the caller's list.
  if (!AclOk(pAcl) || !pAce || dwAceIndex >= pAcl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  BYTE* base = reinterpret_cast<BYTE*>(pAcl);
  size_t off = sizeof(ACL);
  for (DWORD i = 0; i < dwAceIndex; ++i) {
    ACE_HEADER h;
    memcpy(&h, base + off, sizeof(h));
    off += h.AceSize;
  }
  *pAce = base + off;
  return TRUE;
}

// Builds a new list in three steps: unpack the old entries into records, apply the requests to
// them in order, then pack the result into one allocation. OldAcl is only read. Errors are
// returned as codes, and *NewAcl stays null on failure once it has been cleared.
DWORD WINAPI SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries, PACL OldAcl,
                              PACL* NewAcl) {
  if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
  *NewAcl = nullptr;
  if (OldAcl && !AclOk(OldAcl)) return ERROR_INVALID_ACL;
  std::vector<AceRec> aces;
  if (OldAcl) {
    const BYTE* base = reinterpret_cast<const BYTE*>(OldAcl);
    size_t off = sizeof(ACL);
    for (WORD i = 0; i < OldAcl->AceCount; ++i) {
      ACE_HEADER h;
      memcpy(&h, base + off, sizeof(h));
      // 16 bytes is the smallest entry that can hold header, mask and the fixed part of a SID.
      // Entries of other types or smaller size are not carried into the new list.
      if ((h.AceType == ACCESS_ALLOWED_ACE_TYPE || h.AceType == ACCESS_DENIED_ACE_TYPE) && h.AceSize >= 16) {
        AceRec r{h.AceType, h.AceFlags, 0, {}};
        memcpy(&r.mask, base + off + 4, 4);
        r.sid.assign(reinterpret_cast<const char*>(base + off + 8), h.AceSize - 8);
        aces.push_back(std::move(r));
      }
      off += h.AceSize;
    }
  }
  // Each request sees the outcome of the earlier ones, so a grant followed by a revoke for the
  // same SID leaves no entry for it.
  for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
    const EXPLICIT_ACCESS_A& e = pListOfExplicitEntries[i];
    if (e.grfAccessMode == NOT_USED_ACCESS || e.grfAccessMode == SET_AUDIT_SUCCESS ||
        e.grfAccessMode == SET_AUDIT_FAILURE)
      continue;
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID) return ERROR_NONE_MAPPED;  // no account names here
    // With the SID form, the name field of the trustee carries a pointer to a SID, not text.
    PSID sid = reinterpret_cast<PSID>(e.Trustee.ptstrName);
    if (!SidOk(sid)) return ERROR_INVALID_SID;
    BYTE flags = static_cast<BYTE>(e.grfInheritance & VALID_INHERIT_FLAGS);
    std::string sidBytes(static_cast<const char*>(sid), SidLength(static_cast<SID*>(sid)));
    switch (e.grfAccessMode) {
      case GRANT_ACCESS: {
        bool merged = false;
        for (AceRec& a : aces)
          if (a.type == ACCESS_ALLOWED_ACE_TYPE && a.flags == flags && SameSid(a, sid)) {
            // A grant widens an existing allowed entry with the same flags and SID: mask 1 granted
            // 2 becomes 3. With different inheritance flags it gets an entry of its own.
            a.mask |= e.grfAccessPermissions;
            merged = true;
          }
        if (!merged) aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sidBytes});
        break;
      }
      case SET_ACCESS:
      case REVOKE_ACCESS:
        // Removes every record of this SID, denied as well as allowed and whatever its flags.
        // SET_ACCESS then adds the one replacement; REVOKE_ACCESS stops here.
        std::erase_if(aces, [&](const AceRec& a) { return SameSid(a, sid); });
        if (e.grfAccessMode == SET_ACCESS)
          aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sidBytes});
        break;
      case DENY_ACCESS:
        aces.push_back({ACCESS_DENIED_ACE_TYPE, flags, e.grfAccessPermissions, sidBytes});
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
  }
  size_t size = sizeof(ACL);
  // The same layout as in AddAce: one entry with a 16-byte SID gives 8 + 24 = 32 bytes.
  for (const AceRec& a : aces) size += 8 + a.sid.size();
  if (size > 0xFFFF) return ERROR_INVALID_PARAMETER;
  auto* acl = static_cast<PACL>(tl::reg::AllocLocal(size));
  if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
  InitializeAcl(acl, static_cast<DWORD>(size), ACL_REVISION);
  // Denials first, as the platform orders them.
  for (BYTE pass : {BYTE{ACCESS_DENIED_ACE_TYPE}, BYTE{ACCESS_ALLOWED_ACE_TYPE}})
    for (const AceRec& a : aces)
      if (a.type == pass) AddAce(acl, ACL_REVISION, a.type, a.flags, a.mask, const_cast<char*>(a.sid.data()));
  *NewAcl = acl;
  return ERROR_SUCCESS;
}

BOOL WINAPI ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
  // Only the range of the level is checked; no state is kept, which is why RevertToSelf has
  // nothing to undo.
  if (ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation)
    return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;  // a process of the layer has one identity: itself
}

BOOL WINAPI RevertToSelf(void) { return TRUE; }

LONG WINAPI RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                              PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  tl::reg::Ref r;
  // Resolved only to check the handle, so a bad key is reported before a bad descriptor.
  LONG rc = tl::reg::ResolveKey(hKey, &r);
  if (rc != ERROR_SUCCESS) return rc;
  bool present;
  const ACL* acl;
  if (!DaclOf(pSecurityDescriptor, &present, &acl) || (acl && !AclOk(acl))) return ERROR_INVALID_PARAMETER;
  if (!(SecurityInformation & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;  // owner, group, audit: not kept
  std::string bytes;
  // Copies the whole AclSize, unused tail included. A list without entries still has its header
  // bytes and so stays distinct from a null list, which leaves the string empty.
  if (acl) bytes.assign(reinterpret_cast<const char*>(acl), acl->AclSize);
  // A null list is passed on as not present, the same as a descriptor without a list.
  return tl::reg::SetKeyDacl(hKey, present && acl, bytes);
}

LONG WINAPI RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                              PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor) {
  if (!lpcbSecurityDescriptor) return ERROR_INVALID_PARAMETER;
  bool present = false;
  std::string acl;
  LONG rc = tl::reg::GetKeyDacl(hKey, &present, &acl);
  if (rc != ERROR_SUCCESS) return rc;
  bool dacl = (SecurityInformation & DACL_SECURITY_INFORMATION) != 0;
  // Without DACL_SECURITY_INFORMATION the caller gets a bare descriptor, with neither the list nor
  // the present flag.
  if (!dacl) acl.clear();
  DWORD need = static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + acl.size());
  // A null buffer serves as a size query: the needed size goes out with ERROR_INSUFFICIENT_BUFFER.
  if (!pSecurityDescriptor || *lpcbSecurityDescriptor < need) {
    *lpcbSecurityDescriptor = need;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  SECURITY_DESCRIPTOR_RELATIVE rel{};
  rel.Revision = SECURITY_DESCRIPTOR_REVISION;
  // No stored list reads as a null list: full access to everyone.
  rel.Control = SE_SELF_RELATIVE | (dacl ? SE_DACL_PRESENT : 0);
  // The list follows directly after the fixed part, so its offset is the size of that part. With
  // the 20-byte header, a 32-byte list starts at 20 and needs 52 bytes in all.
  rel.Dacl = acl.empty() ? 0 : static_cast<DWORD>(sizeof(rel));
  memcpy(pSecurityDescriptor, &rel, sizeof(rel));
  memcpy(static_cast<BYTE*>(pSecurityDescriptor) + sizeof(rel), acl.data(), acl.size());
  *lpcbSecurityDescriptor = need;
  return ERROR_SUCCESS;
}

// The logon name is the root's setting "DefaultUserName" of
// HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon; "User" when
// it is not set.
BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) return Fail(ERROR_INVALID_PARAMETER);
  std::string name = "User";
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0, KEY_QUERY_VALUE,
                    &k) == ERROR_SUCCESS) {
    // One byte larger than the size given to the query, so a value that fills it without a
    // terminator can still be ended.
    char buf[UNLEN + 2] = {};
    DWORD cb = UNLEN + 1, type = 0;
    if (RegQueryValueExA(k, "DefaultUserName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) == ERROR_SUCCESS &&
        type == REG_SZ) {
      buf[cb < sizeof(buf) ? cb : sizeof(buf) - 1] = '\0';
      std::string v(buf);
      // An empty name, or one with a control character or a slash of either kind, is passed over
      // and "User" stays. Reading the bytes as unsigned keeps those from 0x80 up from counting as
      // control characters.
      bool ok = !v.empty();
      for (unsigned char c : v)
        if (c < 0x20 || c == '\\' || c == '/') ok = false;
      if (ok) name = v;
    }
    RegCloseKey(k);
  }
  // Counts the terminator, both when the buffer is too small and on success: "User" gives 5.
  DWORD need = static_cast<DWORD>(name.size() + 1);
  if (!lpBuffer || *pcbBuffer < need) {
    *pcbBuffer = need;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  memcpy(lpBuffer, name.c_str(), need);
  *pcbBuffer = need;
  return TRUE;
}

}  // extern "C"
