// The profile tree in the user's registry: one key per profile under the
// profile store key, one subkey per service named by its UID in hex, and the
// values of each as property records.
#pragma once

#include <string>

#include "table.h"
#include "win/mapi.h"
#include "win/registry.h"

namespace uab {

inline constexpr char kProfileStoreKey[] = "Software\\Vorel\\Tessaline5\\Shared\\UAB Profiles";
inline constexpr char kDefaultProfileValue[] = "DefaultProfile";
inline constexpr size_t kMaxProfileName = 64;

// A name a profile can be created under: not empty, no "\", at most 64
// characters (the profile table reads names into 65-character buffers).
bool ValidNewProfileName(const char* name);

// Loads the profile's services, one row per service key, into the table.
HRESULT ReadProfileServices(const char* profile, UabTableData* table);
// Writes every row as a service key, each ending with exactly the row's
// values, then deletes the service keys no longer in the table. Each row is
// written whole or not at all, also when the process dies part-way.
HRESULT WriteProfileServices(UabTableData* table, const char* profile);
// Writes one row as a service key and inserts it into the table at index.
HRESULT AddProfileService(UabTableData* table, const SRow& row, ULONG index, const char* profile);
// Sets the values into the row of that service UID and writes the row.
HRESULT UpdateProfileService(UabTableData* table, const SBinary& uid, ULONG count, const SPropValue* values,
                             const char* profile);
// The profile's key, created when missing, opened for writing.
HRESULT OpenProfileKey(const char* profile, HKEY* key);
// Deletes a key's subkeys, depth first.
LONG DeleteSubkeys(HKEY key);

// The profile table: {PR_DISPLAY_NAME, PR_DEFAULT_PROFILE} per profile key.
HRESULT ReadProfileTable(UabTable** table);

}  // namespace uab
