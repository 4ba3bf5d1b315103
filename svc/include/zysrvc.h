// The device stack's services (devsvc, and the same table in faxutil and
// scanutil): status codes, records, the ordinal numbers of the exports and
// the function types a caller binds them by.
#pragma once

#include "win/types.h"

// Status codes of every service that reports success or failure.
enum : WORD {
  // Zero means success for these codes, but not every WORD result is one of them: ZySrvcNormPhone
  // and ZySrvcValidChar answer 1 for yes and 0 for no.
  ZYSRVC_OK = 0,
  ZYSRVC_ERR_NULL_OBJECT = 1,
  ZYSRVC_ERR_ARGUMENT = 2,
  ZYSRVC_ERR_NO_MEMORY = 3,
  ZYSRVC_ERR_KERNEL_OBJECT = 4,
  ZYSRVC_ERR_END_OF_DATA = 5,
  // A wait that neither obtains the object nor times out. A mutex abandoned by its owner counts as
  // obtained and gives ZYSRVC_OK.
  ZYSRVC_ERR_WAIT = 6,
  ZYSRVC_ERR_CLOSE = 7,
  ZYSRVC_ERR_QUEUE_FULL = 8,
  ZYSRVC_ERR_QUEUE_EMPTY = 9,
  ZYSRVC_ERR_TIMEOUT = 10,
};

// One queue item: the three values are the caller's.
typedef struct _ZYQITEM {
  // ZySrvcQueuePut takes its three values in this order and with these widths, so a number above
  // 65535 fits only in Third.
  WORD First;
  WORD Second;
  DWORD Third;
} ZYQITEM, *PZYQITEM;
// Two WORDs and a DWORD fill 8 bytes without padding. Callers that bind by ordinal may be built
// separately, so both sides must agree on this layout.
static_assert(sizeof(ZYQITEM) == 8);
static_assert(offsetof(ZYQITEM, Second) == 2 && offsetof(ZYQITEM, Third) == 4);

// A fixed-capacity queue of items.
typedef struct _ZYQUEUE {
  ZYQITEM* Items;
  // A WORD, as are the indices and the count, so a queue can hold at most 65535 items.
  WORD Capacity;
  WORD PutIndex;
  WORD GetIndex;
  // Equal put and get indices fit an empty queue as well as a full one; the count tells the two
  // apart.
  WORD Count;
  HANDLE Semaphore;  // counts the items a get may take
  HANDLE Mutex;      // guards the indices and the count
} ZYQUEUE, *PZYQUEUE;

// Ring buffer flags.
enum : WORD {
  // Each flag is a bit of its own, so the ring's Flags can hold several at once; test with a mask,
  // not for equality.
  ZC_FLAG_OWN_BUFFER = 0x0001,
  ZC_FLAG_END_OF_DATA = 0x0002,
  ZC_FLAG_ABORTED = 0x0004,
};

// Zero-copy ring buffer between one writer and one reader.
typedef struct _ZC {
  WORD Flags;
  BYTE* Buffer;
  DWORD Size;
  // As in the queue, equal indices alone cannot tell an empty ring from a full one.
  DWORD Count;
  DWORD PutIndex;
  DWORD GetIndex;
  HANDLE Mutex;         // guards every field
  HANDLE DataSem;       // data the reader waits for, end of data, abort
  HANDLE SpaceSem;      // space the writer waits for, abort
  DWORD ReaderWanted;   // what the reader's last extent request asked for
  DWORD WriterWanted;   // the same for the writer
  DWORD PutExtent;      // bytes of the writer's last extent not yet committed
  DWORD GetExtent;      // bytes of the reader's last extent not yet committed
  WORD DataSignalled;   // the data semaphore may hold its signal
  WORD SpaceSignalled;  // the space semaphore may hold its signal
  WORD ReaderWaiting;   // the reader has left the mutex to wait on the data semaphore
  WORD WriterWaiting;   // the writer has left the mutex to wait on the space semaphore
  WORD ReaderSpin;      // pause rounds the reader watches the ring for before it sleeps
  WORD WriterSpin;      // the same for the writer
} ZC, *PZC;
// Both checks measure from Size and not from the start of the record, so they hold whatever the
// width of the pointer in front of it.
static_assert(offsetof(ZC, Count) == offsetof(ZC, Size) + 4);
// Together with the line above this keeps Size, Count, PutIndex and GetIndex as four adjacent
// DWORDs: 12 bytes leave room for exactly three of them before GetIndex. A new field must not go
// between them.
static_assert(offsetof(ZC, GetIndex) == offsetof(ZC, Size) + 12);

// Link fields at the start of any record kept in a services list.
typedef struct _ZYLINK {
  // Must stay first, and the link at offset 0 of its record: the list functions cast the record's
  // address straight to PZYLINK. Null marks the end of the list.
  struct _ZYLINK* Next;
  // For the first entry this is the head link itself, which is how an unlink can update the head
  // without being given it.
  struct _ZYLINK* Prev;
} ZYLINK, *PZYLINK;

// Thread procedure of ZySrvcThreadCreate.
typedef DWORD(WINAPI* ZYSRVC_THREAD_PROC)(LPVOID param);

// Ordinals of the exports.
enum : WORD {
  // Callers that bind by ordinal know an export only by its number, so a number once in use must
  // keep its function. WORD is the right width, since GetProcAddress takes an ordinal in the low
  // word of its name argument.
  ZYORD_MemAlloc = 110,
  ZYORD_MemFree = 120,
  ZYORD_DebugSetModuleName = 130,
  ZYORD_DebugTrace = 140,
  ZYORD_ThreadCreate = 150,
  ZYORD_ThreadCreateEx = 160,
  ZYORD_ThreadDestroy = 170,
  ZYORD_ThreadRelinquish = 180,
  ZYORD_QueueCreate = 190,
  ZYORD_QueueDestroy = 200,
  ZYORD_QueuePut = 210,
  ZYORD_QueueGet = 220,
  ZYORD_SemCreate = 230,
  ZYORD_SemDestroy = 240,
  ZYORD_SemSignal = 250,
  ZYORD_SemTake = 260,
  ZYORD_MutexCreate = 270,
  ZYORD_MutexDestroy = 280,
  ZYORD_MutexTake = 290,
  ZYORD_MutexRelease = 300,
  ZYORD_ZCCreate = 310,
  ZYORD_ZCDestroy = 320,
  ZYORD_ZCReset = 330,
  ZYORD_ZCGet = 340,
  ZYORD_ZCGetExtent = 350,
  ZYORD_ZCGetCommit = 360,
  ZYORD_ZCPut = 370,
  ZYORD_ZCPutExtent = 380,
  ZYORD_ZCPutCommit = 390,
  ZYORD_ZCAbort = 400,
  ZYORD_ZCSize = 410,
  ZYORD_ZCCount = 420,
  ZYORD_GetTime = 430,
  ZYORD_ReadProfileStr = 440,
  ZYORD_WrtProfileString = 450,
  ZYORD_ReadProfileInt = 460,
  ZYORD_WrtProfileInt = 470,
  ZYORD_DeleteProfileKey = 480,
  ZYORD_ProfileKeyExist = 490,
  ZYORD_GetRegBasePath = 500,
  ZYORD_ReadLocalProfileString = 510,
  ZYORD_ReadLocalProfileInt = 520,
  // The steps of ten are a habit, not a rule to compute with: 530 and 540 are skipped here.
  ZYORD_IsNT = 550,
  ZYORD_ZyFixAllRegKeys = 560,
  ZYORD_LinkToList = 570,
  ZYORD_UnlinkFromList = 580,
  ZYORD_IsEntryInList = 590,
  ZYORD_InitializeHandleFuncs = 600,
  ZYORD_ShutdownHandleFuncs = 610,
  ZYORD_NewHandle = 620,
  ZYORD_CheckHandle = 630,
  ZYORD_DeleteHandle = 640,
  ZYORD_GetHandleByParam = 650,
  ZYORD_Int2Str = 660,
  ZYORD_Int2StrPad = 670,
  ZYORD_Int2Hex = 680,
  ZYORD_StripStr = 690,
  ZYORD_RmBlanks = 700,
  ZYORD_NormPhone = 710,
  ZYORD_ValidChar = 720,
};

// Function types, for callers that bind the exports by ordinal.
typedef LPVOID(WINAPI* PFN_ZySrvcMemAlloc)(DWORD flags, DWORD bytes);
// Gives 1 when the block was freed. Null, an address the allocator did not hand out and a block
// already freed all give 0 and leave the heap alone.
typedef BOOL(WINAPI* PFN_ZySrvcMemFree)(LPVOID block);
typedef void(WINAPI* PFN_ZySrvcDebugSetModuleName)(DWORD mask, LPCSTR name);
// CDECL, unlike the other types here, because only the caller of a variadic function knows how
// many arguments to take off the stack. The services library drops the line unformatted, so the
// arguments are never read.
typedef void(CDECL* PFN_ZySrvcDebugTrace)(DWORD mask, WORD level, LPCSTR format, ...);
typedef HANDLE(WINAPI* PFN_ZySrvcThreadCreate)(ZYSRVC_THREAD_PROC proc, LPVOID param);
typedef HANDLE(WINAPI* PFN_ZySrvcThreadCreateEx)(ZYSRVC_THREAD_PROC proc, LPVOID param, DWORD reserved);
typedef WORD(WINAPI* PFN_ZySrvcThreadDestroy)(HANDLE thread);
typedef WORD(WINAPI* PFN_ZySrvcThreadRelinquish)(DWORD ms);
// Returns the record itself, whereas the ring's create function returns a status and delivers the
// ring through its first argument.
typedef PZYQUEUE(WINAPI* PFN_ZySrvcQueueCreate)(WORD capacity);
typedef WORD(WINAPI* PFN_ZySrvcQueueDestroy)(PZYQUEUE q);
typedef WORD(WINAPI* PFN_ZySrvcQueuePut)(PZYQUEUE q, WORD first, WORD second, DWORD third);
// Takes a time-out, which the put does not have: the semaphore in the record counts items for a
// get to wait on, and there is none for free places.
typedef WORD(WINAPI* PFN_ZySrvcQueueGet)(PZYQUEUE q, PZYQITEM item, DWORD timeout);
typedef HANDLE(WINAPI* PFN_ZySrvcSemCreate)(DWORD maxCount);
typedef WORD(WINAPI* PFN_ZySrvcSemDestroy)(HANDLE sem);
typedef WORD(WINAPI* PFN_ZySrvcSemSignal)(HANDLE sem);
typedef WORD(WINAPI* PFN_ZySrvcSemTake)(HANDLE sem, DWORD timeout);
typedef HANDLE(WINAPI* PFN_ZySrvcMutexCreate)(void);
typedef WORD(WINAPI* PFN_ZySrvcMutexDestroy)(HANDLE mutex);
typedef WORD(WINAPI* PFN_ZySrvcMutexTake)(HANDLE mutex, DWORD timeout);
typedef WORD(WINAPI* PFN_ZySrvcMutexRelease)(HANDLE mutex);
typedef WORD(WINAPI* PFN_ZySrvcZCCreate)(PZC* ring, DWORD size, LPVOID buffer);
typedef WORD(WINAPI* PFN_ZySrvcZCDestroy)(PZC ring);
typedef WORD(WINAPI* PFN_ZySrvcZCReset)(PZC ring);
typedef WORD(WINAPI* PFN_ZySrvcZCGet)(PZC ring, LPVOID dest, DWORD length, LPDWORD countRead, LPWORD endFlag);
// Hands out a pointer and a length instead of copying; the bytes stay outstanding in the ring's
// GetExtent until the matching commit accounts for them.
typedef WORD(WINAPI* PFN_ZySrvcZCGetExtent)(PZC ring, LPBYTE* data, LPDWORD length, DWORD wanted, DWORD timeout,
                                            LPWORD endFlag);
typedef WORD(WINAPI* PFN_ZySrvcZCGetCommit)(PZC ring, DWORD length);
typedef WORD(WINAPI* PFN_ZySrvcZCPut)(PZC ring, LPCVOID source, DWORD length, WORD flags);
// The writer's counterpart, tracked in PutExtent: ask for space, fill it in place, then commit the
// bytes written.
typedef WORD(WINAPI* PFN_ZySrvcZCPutExtent)(PZC ring, LPBYTE* space, LPDWORD length, DWORD wanted, DWORD timeout);
typedef WORD(WINAPI* PFN_ZySrvcZCPutCommit)(PZC ring, DWORD length, WORD last);
typedef WORD(WINAPI* PFN_ZySrvcZCAbort)(PZC ring);
typedef DWORD(WINAPI* PFN_ZySrvcZCSize)(PZC ring);
typedef DWORD(WINAPI* PFN_ZySrvcZCCount)(PZC ring);
typedef DWORD(WINAPI* PFN_ZySrvcGetTime)(void);
typedef WORD(WINAPI* PFN_ZySrvcReadProfileStr)(LPCSTR section, LPCSTR key, LPSTR buffer, WORD length, LPCSTR def);
typedef WORD(WINAPI* PFN_ZySrvcWrtProfileString)(LPCSTR section, LPCSTR key, LPCSTR value);
// The default is a WORD though the result is a DWORD, so a default above 65535 cannot be passed.
typedef DWORD(WINAPI* PFN_ZySrvcReadProfileInt)(LPCSTR section, LPCSTR key, WORD def);
typedef WORD(WINAPI* PFN_ZySrvcWrtProfileInt)(LPCSTR section, LPCSTR key, WORD value);
typedef WORD(WINAPI* PFN_ZySrvcDeleteProfileKey)(LPCSTR section, LPCSTR key);
typedef WORD(WINAPI* PFN_ZySrvcProfileKeyExist)(LPCSTR section, LPCSTR key);
typedef DWORD(WINAPI* PFN_ZySrvcGetRegBasePath)(LPSTR buffer);
typedef DWORD(WINAPI* PFN_ZySrvcReadLocalProfileString)(LPCSTR section, LPCSTR key, LPSTR buffer, WORD length,
                                                        LPCSTR def);
typedef DWORD(WINAPI* PFN_ZySrvcReadLocalProfileInt)(LPCSTR section, LPCSTR key, WORD def);
typedef WORD(WINAPI* PFN_ZySrvcIsNT)(void);
typedef DWORD(WINAPI* PFN_ZySrvcZyFixAllRegKeys)(void);
// The head is a link too, not a pointer to the first entry. With atEnd 0 the entry goes directly
// behind the head, otherwise behind the last link. The result is 0 in every case, even when a null
// argument or head == entry leaves the list unchanged.
typedef WORD(WINAPI* PFN_ZySrvcLinkToList)(LPVOID head, LPVOID entry, WORD atEnd);
typedef WORD(WINAPI* PFN_ZySrvcUnlinkFromList)(LPVOID entry);
// The search begins with the given link itself and answers 1 when it meets the entry. Only an
// unlink value of exactly 1 also takes the entry out.
typedef WORD(WINAPI* PFN_ZySrvcIsEntryInList)(LPVOID first, LPVOID entry, WORD unlink);
// Calls are counted, and only the first builds the table. Either kind of flag ends at 4096 slots:
// a non-zero one starts from 65536 / 8 = 8192, whose 65536 bytes are not below the limit, and is
// halved once.
typedef WORD(WINAPI* PFN_ZySrvcInitializeHandleFuncs)(WORD flag);
// Undoes one initialize call. The table and its handles go with the last one, so each user must
// pair its calls.
typedef void(WINAPI* PFN_ZySrvcShutdownHandleFuncs)(void);
// Gives the next number after the last one whose slot, (handle - 1) % 4096, is free, or 0 when the
// table is full or absent. With 1 to 4096 given out and 1 deleted, the next is 4097 in slot 0, and
// the stale 1 no longer matches there.
typedef DWORD(WINAPI* PFN_ZySrvcNewHandle)(DWORD param);
// Answers the stored parameter, or 0 for an unknown handle. A parameter of 0 therefore looks the
// same as a failed lookup.
typedef DWORD(WINAPI* PFN_ZySrvcCheckHandle)(DWORD handle);
// Returns the parameter the handle stood for, so the caller can release what it refers to; 0 when
// the handle is unknown.
typedef DWORD(WINAPI* PFN_ZySrvcDeleteHandle)(DWORD handle);
// Walks the slots from the first, so when several handles share a parameter the lowest slot wins,
// not the oldest handle.
typedef DWORD(WINAPI* PFN_ZySrvcGetHandleByParam)(DWORD param);
typedef void(WINAPI* PFN_ZySrvcInt2Str)(DWORD value, LPSTR buffer);
typedef void(WINAPI* PFN_ZySrvcInt2StrPad)(DWORD value, LPSTR buffer, WORD width);
typedef void(WINAPI* PFN_ZySrvcInt2Hex)(DWORD value, LPSTR buffer, WORD width);
typedef void(WINAPI* PFN_ZySrvcStripStr)(LPSTR text);
typedef void(WINAPI* PFN_ZySrvcRmBlanks)(LPSTR text);
// Rewrites number in place, and the prefix can make it longer: the buffer needs room for 120
// characters and the terminator, whatever the length of the input.
typedef WORD(WINAPI* PFN_ZySrvcNormPhone)(LPCSTR prefix, LPSTR number, DWORD countryClass);
typedef WORD(WINAPI* PFN_ZySrvcValidChar)(CHAR ch, DWORD codePage, DWORD countryClass);

// The same functions, for callers that link devsvc directly.
#define ZYSRVC_API __attribute__((visibility("default")))
extern "C" {
// A block arrives zero-filled, and a request for 0 bytes still gives a block of its own; failure
// gives null. Release it with ZySrvcMemFree only, as the allocator keeps a record of its address.
// The signatures below repeat the PFN_ types, and a pointer cast from an ordinal is not checked by
// the compiler, so change both together.
ZYSRVC_API LPVOID WINAPI ZySrvcMemAlloc(DWORD flags, DWORD bytes);
ZYSRVC_API BOOL WINAPI ZySrvcMemFree(LPVOID block);
ZYSRVC_API void WINAPI ZySrvcDebugSetModuleName(DWORD mask, LPCSTR name);
ZYSRVC_API void CDECL ZySrvcDebugTrace(DWORD mask, WORD level, LPCSTR format, ...);
ZYSRVC_API HANDLE WINAPI ZySrvcThreadCreate(ZYSRVC_THREAD_PROC proc, LPVOID param);
ZYSRVC_API HANDLE WINAPI ZySrvcThreadCreateEx(ZYSRVC_THREAD_PROC proc, LPVOID param, DWORD reserved);
ZYSRVC_API WORD WINAPI ZySrvcThreadDestroy(HANDLE thread);
ZYSRVC_API WORD WINAPI ZySrvcThreadRelinquish(DWORD ms);
ZYSRVC_API PZYQUEUE WINAPI ZySrvcQueueCreate(WORD capacity);
ZYSRVC_API WORD WINAPI ZySrvcQueueDestroy(PZYQUEUE q);
ZYSRVC_API WORD WINAPI ZySrvcQueuePut(PZYQUEUE q, WORD first, WORD second, DWORD third);
ZYSRVC_API WORD WINAPI ZySrvcQueueGet(PZYQUEUE q, PZYQITEM item, DWORD timeout);
ZYSRVC_API HANDLE WINAPI ZySrvcSemCreate(DWORD maxCount);
ZYSRVC_API WORD WINAPI ZySrvcSemDestroy(HANDLE sem);
ZYSRVC_API WORD WINAPI ZySrvcSemSignal(HANDLE sem);
ZYSRVC_API WORD WINAPI ZySrvcSemTake(HANDLE sem, DWORD timeout);
ZYSRVC_API HANDLE WINAPI ZySrvcMutexCreate(void);
ZYSRVC_API WORD WINAPI ZySrvcMutexDestroy(HANDLE mutex);
ZYSRVC_API WORD WINAPI ZySrvcMutexTake(HANDLE mutex, DWORD timeout);
ZYSRVC_API WORD WINAPI ZySrvcMutexRelease(HANDLE mutex);
ZYSRVC_API WORD WINAPI ZySrvcZCCreate(PZC* ring, DWORD size, LPVOID buffer);
ZYSRVC_API WORD WINAPI ZySrvcZCDestroy(PZC ring);
ZYSRVC_API WORD WINAPI ZySrvcZCReset(PZC ring);
ZYSRVC_API WORD WINAPI ZySrvcZCGet(PZC ring, LPVOID dest, DWORD length, LPDWORD countRead, LPWORD endFlag);
ZYSRVC_API WORD WINAPI ZySrvcZCGetExtent(PZC ring, LPBYTE* data, LPDWORD length, DWORD wanted, DWORD timeout,
                                         LPWORD endFlag);
ZYSRVC_API WORD WINAPI ZySrvcZCGetCommit(PZC ring, DWORD length);
ZYSRVC_API WORD WINAPI ZySrvcZCPut(PZC ring, LPCVOID source, DWORD length, WORD flags);
ZYSRVC_API WORD WINAPI ZySrvcZCPutExtent(PZC ring, LPBYTE* space, LPDWORD length, DWORD wanted, DWORD timeout);
ZYSRVC_API WORD WINAPI ZySrvcZCPutCommit(PZC ring, DWORD length, WORD last);
ZYSRVC_API WORD WINAPI ZySrvcZCAbort(PZC ring);
ZYSRVC_API DWORD WINAPI ZySrvcZCSize(PZC ring);
ZYSRVC_API DWORD WINAPI ZySrvcZCCount(PZC ring);
ZYSRVC_API DWORD WINAPI ZySrvcGetTime(void);
ZYSRVC_API WORD WINAPI ZySrvcReadProfileStr(LPCSTR section, LPCSTR key, LPSTR buffer, WORD length, LPCSTR def);
ZYSRVC_API WORD WINAPI ZySrvcWrtProfileString(LPCSTR section, LPCSTR key, LPCSTR value);
ZYSRVC_API DWORD WINAPI ZySrvcReadProfileInt(LPCSTR section, LPCSTR key, WORD def);
ZYSRVC_API WORD WINAPI ZySrvcWrtProfileInt(LPCSTR section, LPCSTR key, WORD value);
ZYSRVC_API WORD WINAPI ZySrvcDeleteProfileKey(LPCSTR section, LPCSTR key);
ZYSRVC_API WORD WINAPI ZySrvcProfileKeyExist(LPCSTR section, LPCSTR key);
ZYSRVC_API DWORD WINAPI ZySrvcGetRegBasePath(LPSTR buffer);
ZYSRVC_API DWORD WINAPI ZySrvcReadLocalProfileString(LPCSTR section, LPCSTR key, LPSTR buffer, WORD length, LPCSTR def);
ZYSRVC_API DWORD WINAPI ZySrvcReadLocalProfileInt(LPCSTR section, LPCSTR key, WORD def);
ZYSRVC_API WORD WINAPI ZySrvcIsNT(void);
ZYSRVC_API DWORD WINAPI ZySrvcZyFixAllRegKeys(void);
ZYSRVC_API WORD WINAPI ZySrvcLinkToList(LPVOID head, LPVOID entry, WORD atEnd);
ZYSRVC_API WORD WINAPI ZySrvcUnlinkFromList(LPVOID entry);
ZYSRVC_API WORD WINAPI ZySrvcIsEntryInList(LPVOID first, LPVOID entry, WORD unlink);
ZYSRVC_API WORD WINAPI ZySrvcInitializeHandleFuncs(WORD flag);
ZYSRVC_API void WINAPI ZySrvcShutdownHandleFuncs(void);
ZYSRVC_API DWORD WINAPI ZySrvcNewHandle(DWORD param);
ZYSRVC_API DWORD WINAPI ZySrvcCheckHandle(DWORD handle);
ZYSRVC_API DWORD WINAPI ZySrvcDeleteHandle(DWORD handle);
ZYSRVC_API DWORD WINAPI ZySrvcGetHandleByParam(DWORD param);
ZYSRVC_API void WINAPI ZySrvcInt2Str(DWORD value, LPSTR buffer);
ZYSRVC_API void WINAPI ZySrvcInt2StrPad(DWORD value, LPSTR buffer, WORD width);
ZYSRVC_API void WINAPI ZySrvcInt2Hex(DWORD value, LPSTR buffer, WORD width);
ZYSRVC_API void WINAPI ZySrvcStripStr(LPSTR text);
ZYSRVC_API void WINAPI ZySrvcRmBlanks(LPSTR text);
ZYSRVC_API WORD WINAPI ZySrvcNormPhone(LPCSTR prefix, LPSTR number, DWORD countryClass);
ZYSRVC_API WORD WINAPI ZySrvcValidChar(CHAR ch, DWORD codePage, DWORD countryClass);
}
