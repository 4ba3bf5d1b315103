/*
 * Exercises SIDs, access lists, security descriptors on registry keys, self-impersonation and the
 * user name through the Windows API. The first three tests share a helper that allocates three
 * well-known SIDs; these go into access entries, the entries into a list, and the list into a
 * descriptor that is stored on a key and read back. The user name test works through the registry
 * instead: it expects the default name first, so no DefaultUserName may be set when it starts, and
 * then changes that value between calls.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

// Owns its three SIDs until the end of the test, so pointers to them in entry arrays stay good
// that long. The constructor uses EXPECT because gtest's fatal assertions can't be used in one.
struct Sids {
  PSID admins = nullptr, system = nullptr, users = nullptr;
  Sids() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // The count says how many of the eight subauthority arguments are used: two here, giving
    // S-1-5-32-544, and the zeros after them are ignored.
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                         &admins));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users));
  }
  ~Sids() {
    FreeSid(admins);
    FreeSid(system);
    FreeSid(users);
  }
};

TEST(Security, SidsHaveThePlatformLayout) {
  Sids s;
  ASSERT_TRUE(IsValidSid(s.admins));
  // A SID takes 8 bytes plus 4 for each subauthority: 8 + 2 * 4 = 16 here, and 8 + 4 = 12 for the
  // system.
  EXPECT_EQ(GetLengthSid(s.admins), 16u);
  EXPECT_EQ(GetLengthSid(s.system), 12u);
  // S-1-5-32-544 as bytes.
  const BYTE want[16] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};
  EXPECT_EQ(memcmp(s.admins, want, 16), 0);
  EXPECT_TRUE(EqualSid(s.system, s.system));
  EXPECT_FALSE(EqualSid(s.system, s.users));
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // Starts as a non-null value so that the null seen afterwards can only come from the failed
  // call. Nine subauthorities is one more than a SID made this way may have.
  PSID bad = reinterpret_cast<PSID>(1);
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &bad));
  EXPECT_EQ(bad, nullptr);
  EXPECT_FALSE(IsValidSid(nullptr));
}

// The descriptor the services build to open their settings tree to every
// signed-in user: full control to administrators and the system, values and
// subkeys to authenticated users.
TEST(Security, DescriptorAppliedToAKeyComesBack) {
  Sids s;
  const DWORD userRights = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY |
                           READ_CONTROL | DELETE;
  // SidStart, the last DWORD of an entry, is already the start of its SID, so it is subtracted to
  // avoid counting it twice. That gives 8 + 3 * (12 - 4) + 16 + 12 + 12 = 72 bytes, an exact fit
  // for three entries.
  DWORD size = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(s.admins) +
               GetLengthSid(s.system) + GetLengthSid(s.users);
  std::vector<BYTE> buf(size);
  PACL acl = reinterpret_cast<PACL>(buf.data());
  ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, s.admins));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, s.system));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, userRights, s.users));
  EXPECT_EQ(acl->AceCount, 3);
  ASSERT_TRUE(IsValidAcl(acl));
  // Full: one more entry does not fit.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, s.users));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALLOTTED_SPACE_EXCEEDED);
  LPVOID ace;
  // Indexes start at 0, so 2 is the last of three entries and 3 is out of range.
  ASSERT_TRUE(GetAce(acl, 2, &ace));
  EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, userRights);
  EXPECT_FALSE(GetAce(acl, 3, &ace));

  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  // The refused revision must leave the descriptor as the first call set it up, since the same one
  // is used from here on.
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  // The descriptor keeps a pointer to the list, not a copy, so buf must outlive it and later edits
  // through acl show in sd.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_TRUE(IsValidSecurityDescriptor(&sd));

  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline4", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  DWORD need = 0;
  // Asking with a size of 0 yields the size needed: 20 bytes of self-relative header plus the 72
  // of the list, 92 in all.
  EXPECT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, nullptr, &need), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(need, sizeof(SECURITY_DESCRIPTOR_RELATIVE) + acl->AclSize);
  std::vector<BYTE> rel(need);
  ASSERT_EQ(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, rel.data(), &need), ERROR_SUCCESS);
  BOOL present = FALSE, defaulted = TRUE;
  PACL got = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(rel.data(), &present, &got, &defaulted));
  EXPECT_TRUE(present);
  ASSERT_NE(got, nullptr);
  // The list found lies inside rel. Comparing all its bytes checks the order, masks and SIDs at
  // once.
  EXPECT_EQ(memcmp(got, acl, acl->AclSize), 0);
  RegCloseKey(k);

  // Setting security needs WRITE_DAC; a corrupt list is refused.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorel\\Tessaline4", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  // The header now claims nine entries where 72 bytes hold three, and sd sees this through its
  // pointer.
  acl->AceCount = 9;
  EXPECT_EQ(RegSetKeySecurity(HKEY_LOCAL_MACHINE, DACL_SECURITY_INFORMATION, &sd), ERROR_INVALID_PARAMETER);
  // The list is still corrupt here, yet the answer names the handle, so a bad handle takes
  // precedence over a bad list.
  EXPECT_EQ(RegSetKeySecurity(reinterpret_cast<HKEY>(8), DACL_SECURITY_INFORMATION, &sd), ERROR_INVALID_HANDLE);
}

TEST(Security, SetEntriesInAclGrantsSetsAndRevokes) {
  Sids s;
  EXPLICIT_ACCESS_A ea[3] = {};
  PSID who[3] = {s.system, s.admins, s.users};
  DWORD rights[3] = {GENERIC_ALL, KEY_READ, KEY_WRITE};
  for (int i = 0; i < 3; ++i) {
    ea[i].grfAccessPermissions = rights[i];
    ea[i].grfAccessMode = GRANT_ACCESS;
    ea[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    ea[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID this field carries a SID pointer despite its string type, hence the
    // cast.
    ea[i].Trustee.ptstrName = static_cast<LPSTR>(who[i]);
  }
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclA(3, ea, nullptr, &acl), (DWORD)ERROR_SUCCESS);
  ASSERT_TRUE(IsValidAcl(acl));
  EXPECT_EQ(acl->AceCount, 3);
  // Revoke the users, deny the administrators a right: denials come first.
  EXPLICIT_ACCESS_A more[2] = {ea[2], ea[1]};
  more[0].grfAccessMode = REVOKE_ACCESS;
  more[1].grfAccessMode = DENY_ACCESS;
  more[1].grfAccessPermissions = WRITE_DAC;
  PACL acl2 = nullptr;
  ASSERT_EQ(SetEntriesInAclA(2, more, acl, &acl2), (DWORD)ERROR_SUCCESS);
  // The three old entries lose the users' one and gain a denial: 3 - 1 + 1 = 3. The administrators
  // keep their grant beside the denial.
  ASSERT_EQ(acl2->AceCount, 3);
  LPVOID ace;
  ASSERT_TRUE(GetAce(acl2, 0, &ace));
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_DENIED_ACE_TYPE);
  // The single inheritance setting from the request turns into two flags on the entry.
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceFlags, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE);
  for (DWORD i = 0; i < acl2->AceCount; ++i) {
    ASSERT_TRUE(GetAce(acl2, i, &ace));
    // Denied and allowed entries have the same layout, so this cast also reads the SID of the
    // denial at index 0.
    EXPECT_FALSE(EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, s.users));
  }
  // Each call allocates a new list that the caller releases with LocalFree, which returns null on
  // success; the merge did not take over the old one.
  EXPECT_EQ(LocalFree(acl), nullptr);
  EXPECT_EQ(LocalFree(acl2), nullptr);
  // Trustees by name are not mapped; arguments are checked.
  ea[0].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  ea[0].Trustee.ptstrName = const_cast<LPSTR>("Everyone");
  EXPECT_EQ(SetEntriesInAclA(1, ea, nullptr, &acl), (DWORD)ERROR_NONE_MAPPED);
  // The trustee is still an unmapped name, so this answer shows that the missing output pointer is
  // reported first.
  EXPECT_EQ(SetEntriesInAclA(1, ea, nullptr, nullptr), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(Security, ImpersonationOfSelfSucceeds) {
  EXPECT_TRUE(ImpersonateSelf(SecurityImpersonation));
  EXPECT_TRUE(RevertToSelf());
}

TEST(UserName, DefaultAndRootSettingWithPlatformSizeRules) {
  char buf[64];
  DWORD cb = sizeof(buf);
  ASSERT_TRUE(GetUserNameA(buf, &cb));
  EXPECT_STREQ(buf, "User");
  // The size counts the terminating null: four letters and one more.
  EXPECT_EQ(cb, 5u);
  // Room for the letters but not for the null, so the call fails and writes the needed 5 back into
  // cb.
  cb = 4;
  EXPECT_FALSE(GetUserNameA(buf, &cb));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(cb, 5u);
  EXPECT_FALSE(GetUserNameA(buf, nullptr));

  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", &k),
            ERROR_SUCCESS);
  // The 9 bytes are the eight letters and the null. The next call must return the new name, so the
  // setting is read anew and not kept from the first call.
  ASSERT_EQ(RegSetValueExA(k, "DefaultUserName", 0, REG_SZ, reinterpret_cast<const BYTE*>("Operator"), 9),
            ERROR_SUCCESS);
  cb = sizeof(buf);
  ASSERT_TRUE(GetUserNameA(buf, &cb));
  EXPECT_STREQ(buf, "Operator");
  // A name that would make a path is not taken.
  ASSERT_EQ(RegSetValueExA(k, "DefaultUserName", 0, REG_SZ, reinterpret_cast<const BYTE*>("..\\x"), 5), ERROR_SUCCESS);
  // The call before replaced cb with the length of the name, so the full capacity is restored. The
  // rejected setting gives the default name, not an error.
  cb = sizeof(buf);
  ASSERT_TRUE(GetUserNameA(buf, &cb));
  EXPECT_STREQ(buf, "User");
  RegCloseKey(k);
}

}  // namespace
