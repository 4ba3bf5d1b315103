// Resets the access list of the whole machine-wide settings tree.
#include <windows.h>

#include <string>

#include "zysrvc.h"

namespace {

// Builds one access list for administrators, the system account and authenticated users, and
// writes it to the settings root in the machine hive and to the keys below it. TreeAcl owns the
// SIDs and the list, so it has to outlive the ApplyTree walk that uses its descriptor.
constexpr int kMaxDepth = 512;  // deeper than any registry allows

// The three trustees of the settings tree and the access list naming them.
class TreeAcl {
 public:
  TreeAcl() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // The && chain stops at the first failure and leaves ok_ false. SIDs not yet allocated stay
    // null, so the destructor frees only what exists.
    ok_ = AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                   &admins_) &&
          AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_) &&
          AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users_) &&
          InitializeAcl(acl(), sizeof(aclBuf_), ACL_REVISION) &&
          AddAccessAllowedAceEx(acl(), ACL_REVISION, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, admins_) &&
          AddAccessAllowedAceEx(acl(), ACL_REVISION, CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, system_) &&
          AddAccessAllowedAceEx(acl(), ACL_REVISION, CONTAINER_INHERIT_ACE, KEY_READ | KEY_WRITE, users_) &&
          InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&sd_, TRUE, acl(), FALSE);
  }
  ~TreeAcl() {
    if (admins_) FreeSid(admins_);
    if (system_) FreeSid(system_);
    if (users_) FreeSid(users_);
  }
  // A copy would free the same SIDs twice, and its descriptor would still point into the other
  // object's aclBuf_.
  TreeAcl(const TreeAcl&) = delete;
  TreeAcl& operator=(const TreeAcl&) = delete;

  bool Ok() const { return ok_; }
  PSECURITY_DESCRIPTOR Descriptor() { return &sd_; }

 private:
  PACL acl() { return reinterpret_cast<PACL>(aclBuf_); }

  PSID admins_ = nullptr;
  PSID system_ = nullptr;
  PSID users_ = nullptr;
  // The list needs 72 bytes: an 8-byte header and entries of 24, 20 and 20.
  alignas(8) BYTE aclBuf_[512] = {};
  SECURITY_DESCRIPTOR sd_ = {};
  bool ok_ = false;
};

// Applies the access list to key and, depth first, to every subkey that opens.
void ApplyTree(HKEY key, PSECURITY_DESCRIPTOR sd, int depth) {
  RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
  if (depth >= kMaxDepth) return;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Reset on each round, because RegEnumKeyExA overwrites it with the length of the name found.
    DWORD len = sizeof(name);
    LONG rc = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS) continue;
    ApplyTree(sub, sd, depth + 1);
    RegCloseKey(sub);
  }
}

}  // namespace

TL_EXPORT DWORD WINAPI ZySrvcZyFixAllRegKeys(void) {
  if (!ZySrvcIsNT()) return 0;
  char base[256];
  ZySrvcGetRegBasePath(base);
  const std::string root = std::string("Software\\") + base;
  TreeAcl acl;
  if (!acl.Ok()) return 0xFFFF;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_ALL_ACCESS, &key);
  // The low 16 bits are set on failure, so the result is never 0: access denied, 5, comes back as
  // 0xFFFF.
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc) | 0xFFFFu;
  ApplyTree(key, acl.Descriptor(), 0);
  RegCloseKey(key);
  return 0;
}
