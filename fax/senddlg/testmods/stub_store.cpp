// A document store: the 36 names of the store table. The four that the send
// dialog calls keep one object's send state (attribute 1203); the others
// answer 7000 + their place. A test sets the state and makes the open or the
// read fail (StoreStubSet) and reads the state, the writes and the closes
// (StoreStubState, StoreStubCounts). A name is left out by renaming it at
// compile time.
#include "win/exports.h"
#include "windows.h"

namespace {
DWORD g_state = 0;
DWORD g_openResult = 0, g_readResult = 0;
LONG g_writes = 0, g_closes = 0;
int g_object = 0;
}  // namespace

TL_EXPORT void WINAPI StoreStubSet(DWORD state, DWORD openResult, DWORD readResult) {
  g_state = state;
  g_openResult = openResult;
  g_readResult = readResult;
  g_writes = g_closes = 0;
}
TL_EXPORT DWORD WINAPI StoreStubState() { return g_state; }
TL_EXPORT void WINAPI StoreStubCounts(LONG* writes, LONG* closes) {
  *writes = g_writes;
  *closes = g_closes;
}

#define FXT_STUB(name, n) \
  TL_EXPORT DWORD WINAPI name() { return 7000 + (n); }

FXT_STUB(ZYDBInitialize, 0)
FXT_STUB(ZYDBShutdown, 1)
FXT_STUB(ZYDBCreateObject, 2)
TL_EXPORT DWORD WINAPI ZYDBOpenObject(DWORD id, void** object, DWORD mode, DWORD) {
  if (!object || mode != 3 || id == 0) return 87;
  if (g_openResult) return g_openResult;
  *object = &g_object;
  return 0;
}
TL_EXPORT DWORD WINAPI ZYDBCloseObject(void* object) {
  if (object != &g_object) return 6;
  ++g_closes;
  return 0;
}
FXT_STUB(ZYDBDeleteObject, 5)
FXT_STUB(ZYDBMoveObject, 6)
FXT_STUB(ZYDBCopyObject, 7)
FXT_STUB(ZYDBReadAttribute, 8)
FXT_STUB(ZYDBWriteAttribute, 9)
FXT_STUB(ZYDBReadAttrByte, 10)
FXT_STUB(ZYDBWriteAttrByte, 11)
FXT_STUB(ZYDBReadAttrWord, 12)
FXT_STUB(ZYDBWriteAttrWord, 13)
TL_EXPORT DWORD WINAPI ZYDBReadAttrDword(void* object, DWORD attribute, DWORD index, DWORD* value) {
  if (object != &g_object || attribute != 1203 || index != 0 || !value) return 87;
  if (g_readResult) return g_readResult;
  *value = g_state;
  return 0;
}
TL_EXPORT DWORD WINAPI ZYDBWriteAttrDword(void* object, DWORD attribute, DWORD index, DWORD value) {
  if (object != &g_object || attribute != 1203 || index != 0) return 87;
  ++g_writes;
  g_state = value;
  return 0;
}
FXT_STUB(ZYDBReadAttrString, 16)
FXT_STUB(ZYDBWriteAttrString, 17)
FXT_STUB(ZYDBReadAttrStruct, 18)
FXT_STUB(ZYDBWriteAttrStruct, 19)
FXT_STUB(ZYDBGetObjectType, 20)
FXT_STUB(ZYDBGetObjectName, 21)
FXT_STUB(ZYDBGetParent, 22)
FXT_STUB(ZYDBGetPathName, 23)
FXT_STUB(ZYDBCheckNameExistance, 24)
FXT_STUB(ZYDBGetWellKnownId, 25)
FXT_STUB(ZYDBGetFolderDepth, 26)
FXT_STUB(ZYDBScanDatabase, 27)
FXT_STUB(ZYDBEstablishEnum, 28)
FXT_STUB(ZYDBReleaseEnum, 29)
FXT_STUB(ZYDBGetEnumMember, 30)
FXT_STUB(ZYDBEstablishAttributeEnum, 31)
FXT_STUB(ZYDBReleaseAttributeEnum, 32)
FXT_STUB(ZYDBGetEnumAttribute, 33)
FXT_STUB(ZYDBRenameObject, 34)
FXT_STUB(ZYDBEnableNotify, 35)
