// The access list of the named objects that the services and every signed-in
// user's programs share (the command mutex, the feeder events): full access
// for the local system account and the administrators, the given smaller
// access for authenticated users, so that none of them can change the
// object's security. Built on the process's own identity (ImpersonateSelf),
// so that a thread that impersonates a client creates the object as the
// process. A failing step is traced with the caller's name, and the object is
// then made with default security.
#pragma once

#include "mfd_internal.h"

namespace mfd {

class SharedObjectSecurity {
 public:
  SharedObjectSecurity(const char* who, DWORD fullAccess, DWORD userAccess) {
    if (!ImpersonateSelf(SecurityImpersonation)) {
      Trace("%s...ImpersonateSelf(ERROR=%d)..\n", who, static_cast<int>(GetLastError()));
      return;
    }
    impersonating_ = true;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION)) {
      Trace("%s...InitializeSecurityDescriptor(ERROR=%d)..\n", who, static_cast<int>(GetLastError()));
      return;
    }
    bool listOk = AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_) &&
                  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                           0, &admins_) &&
                  AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users_) &&
                  InitializeAcl(Acl(), sizeof aclBuf_, ACL_REVISION) &&
                  AddAccessAllowedAce(Acl(), ACL_REVISION, fullAccess, system_) &&
                  AddAccessAllowedAce(Acl(), ACL_REVISION, fullAccess, admins_) &&
                  AddAccessAllowedAce(Acl(), ACL_REVISION, userAccess, users_);
    if (!listOk || !SetSecurityDescriptorDacl(&sd_, TRUE, Acl(), FALSE)) {
      Trace("%s...SetSecurityDescriptorDacl(ERROR=%d)..\n", who, static_cast<int>(GetLastError()));
      return;
    }
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = TRUE;
    ok_ = true;
  }
  ~SharedObjectSecurity() {
    Revert();
    if (system_) FreeSid(system_);
    if (admins_) FreeSid(admins_);
    if (users_) FreeSid(users_);
  }
  SharedObjectSecurity(const SharedObjectSecurity&) = delete;
  SharedObjectSecurity& operator=(const SharedObjectSecurity&) = delete;

  // Null (default security) when the list could not be built.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &sa_ : nullptr; }
  bool Built() const { return ok_; }
  void Revert() {
    if (impersonating_) RevertToSelf();
    impersonating_ = false;
  }

 private:
  PACL Acl() { return reinterpret_cast<PACL>(aclBuf_); }

  bool impersonating_ = false;
  bool ok_ = false;
  PSID system_ = nullptr;
  PSID admins_ = nullptr;
  PSID users_ = nullptr;
  alignas(8) BYTE aclBuf_[256] = {};
  SECURITY_DESCRIPTOR sd_ = {};
  SECURITY_ATTRIBUTES sa_ = {};
};

}  // namespace mfd
