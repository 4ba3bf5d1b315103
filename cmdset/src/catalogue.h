// The catalogue's commands as the core declares them, for the builds' own
// sources and the tests of the core. Callers of the modules bind them by
// name through the function types of orbex.h.
#pragma once

#include "orbex.h"

// Gives C++ sources typed access to the command functions, which all take the device handle first
// and return zero on success. Any other result is an ORBERR_ value from the argument and reply
// checks or the code handed up by the core. Pointers to single result values may be null when the
// value isn't wanted, while data buffers and input records are required. The functions keep no
// state between calls, so any order a sequence of commands needs is up to the caller. Signatures
// must match the definitions exactly, including arguments that are ignored.
TL_EXPORT WORD WINAPI OrbexChangeReceiveMode(ORBEX_HANDLE h, BYTE mode);
TL_EXPORT WORD WINAPI OrbexDeleteFile(ORBEX_HANDLE h, WORD file);
TL_EXPORT WORD WINAPI OrbexDeletePage(ORBEX_HANDLE h, WORD file, WORD page);
TL_EXPORT WORD WINAPI OrbexDesignateDocType(ORBEX_HANDLE h, WORD type, BYTE colour, BYTE value);
TL_EXPORT WORD WINAPI OrbexDetailedScan(ORBEX_HANDLE h, BYTE mode);
TL_EXPORT WORD WINAPI OrbexQueueOpen(ORBEX_HANDLE h, BYTE queue);
TL_EXPORT WORD WINAPI OrbexQueueClose(ORBEX_HANDLE h, BYTE queue);
TL_EXPORT WORD WINAPI OrbexQueueDelete(ORBEX_HANDLE h, BYTE queue);
TL_EXPORT WORD WINAPI OrbexQueueStart(ORBEX_HANDLE h, BYTE queue);
TL_EXPORT WORD WINAPI OrbexQueueEnd(ORBEX_HANDLE h, BYTE queue);
TL_EXPORT WORD WINAPI OrbexStop(ORBEX_HANDLE h, BYTE lun, BYTE a, WORD activity);
TL_EXPORT WORD WINAPI OrbexHangup(ORBEX_HANDLE h);
TL_EXPORT WORD WINAPI OrbexDesignatePageAttr(ORBEX_HANDLE h, BYTE lun, WORD format, WORD hres, WORD vres, WORD d,
                                             WORD height, WORD page);
// The record must hold 226 bytes when form is 1 and 225 otherwise; no length is passed, so a
// shorter one would be read past its end.
TL_EXPORT WORD WINAPI OrbexPoll(ORBEX_HANDLE h, WORD form, const BYTE* record, BYTE a, DWORD b, BYTE c);
TL_EXPORT WORD WINAPI OrbexPrintFromHost(ORBEX_HANDLE h, BYTE a, WORD b, BYTE c, BYTE d);
TL_EXPORT WORD WINAPI OrbexSendFromHost(ORBEX_HANDLE h, WORD form, const BYTE* record, WORD a, BYTE b, BYTE c);
TL_EXPORT WORD WINAPI OrbexSetMemoryPartition(ORBEX_HANDLE h, BYTE partition, DWORD size);
TL_EXPORT WORD WINAPI OrbexSetScannerUnit(ORBEX_HANDLE h, BYTE a, BYTE b, BYTE c, WORD d);
// The buffer must span 56 bytes: ten that the call overwrites with the block, then 46 list bytes.
TL_EXPORT WORD WINAPI OrbexSetScanningWindow(ORBEX_HANDLE h, BYTE* buffer);
TL_EXPORT WORD WINAPI OrbexSpecifyUploadAttr(ORBEX_HANDLE h, BYTE lun, WORD a, WORD b, WORD c, WORD d, WORD unused,
                                             WORD page);
TL_EXPORT WORD WINAPI OrbexSwitchCmdSet(ORBEX_HANDLE h, WORD set);
TL_EXPORT WORD WINAPI OrbexUploadPage(ORBEX_HANDLE h, BYTE lun, WORD a, WORD b, BYTE c, DWORD d, BYTE e, BYTE f);
TL_EXPORT WORD WINAPI OrbexWriteData(ORBEX_HANDLE h, WORD value);
// Length is the limit for the search for the terminator and must be 1 to 100.
TL_EXPORT WORD WINAPI OrbexReadData(ORBEX_HANDLE h, LPCSTR text, WORD length);
// The record is read as 131 bytes, with its 16-bit number at offset 1 in host order.
TL_EXPORT WORD WINAPI OrbexDesignateDial(ORBEX_HANDLE h, const BYTE* record);
TL_EXPORT WORD WINAPI OrbexGetActivityId(ORBEX_HANDLE h, WORD* id);
TL_EXPORT WORD WINAPI OrbexGetErrorInfo(ORBEX_HANDLE h, BYTE lun, BYTE* key, BYTE* asc, BYTE* ascq);
// Needs room for 76 bytes.
TL_EXPORT WORD WINAPI OrbexGetFaxInfoEx(ORBEX_HANDLE h, BYTE* buffer);
TL_EXPORT WORD WINAPI OrbexGetFileInfo(ORBEX_HANDLE h, WORD file, BYTE* a, WORD* b, BYTE* c, WORD* d, WORD* e, WORD* f,
                                       BYTE* g);
TL_EXPORT WORD WINAPI OrbexGetPageInfo(ORBEX_HANDLE h, WORD file, WORD page, WORD* a, WORD* b, WORD* c, WORD* d,
                                       WORD* e, DWORD* f);
TL_EXPORT WORD WINAPI OrbexGetPollInfo(ORBEX_HANDLE h, WORD id, WORD* a, BYTE* b, WORD* c, BYTE* d);
// At most eight entries of values are written, whatever count says.
TL_EXPORT WORD WINAPI OrbexGetPrinterStatus(ORBEX_HANDLE h, BYTE* a, BYTE* b, WORD* values, WORD count, BYTE* c,
                                            BYTE* d, BYTE* e, BYTE* f, BYTE* g);
TL_EXPORT WORD WINAPI OrbexGetPrintInfo(ORBEX_HANDLE h, WORD* a, BYTE* b, BYTE* c, BYTE* d, WORD* e, WORD* f);
TL_EXPORT WORD WINAPI OrbexGetReceiveInfo(ORBEX_HANDLE h, WORD* a, BYTE* b, WORD* c, BYTE* d, WORD* e);
TL_EXPORT WORD WINAPI OrbexGetScannerStatus(ORBEX_HANDLE h, BYTE* state, BYTE* feeder, WORD* pages, BYTE* unit,
                                            WORD* sheets);
TL_EXPORT WORD WINAPI OrbexGetSendInfo(ORBEX_HANDLE h, WORD activity, WORD* state, WORD* value);
// If given, pair must point to two DWORDs.
TL_EXPORT WORD WINAPI OrbexGetCommandRequest(ORBEX_HANDLE h, DWORD* pair);
TL_EXPORT WORD WINAPI OrbexInquireMemoryCondition(ORBEX_HANDLE h, BYTE lun, BYTE partition, DWORD* total, DWORD* free,
                                                  BYTE* c, WORD d, BYTE e);
// The array needs room for count ids; got tells how many were actually written and may be smaller.
TL_EXPORT WORD WINAPI OrbexGetActivityIdList(ORBEX_HANDLE h, WORD* ids, WORD count, WORD* got, BYTE* status);
// The records buffer needs count times ORBEX_ACTIVITY_RECORD_SIZE bytes.
TL_EXPORT WORD WINAPI OrbexGetActivityInfo(ORBEX_HANDLE h, WORD activity, BYTE* records, WORD count, WORD* got,
                                           BYTE* status);
TL_EXPORT WORD WINAPI OrbexGetFileId(ORBEX_HANDLE h, BYTE a, BYTE b, WORD* ids, WORD count, WORD* got, BYTE* status);
// Length must be even and not zero; a block of 0 means that none is named.
TL_EXPORT WORD WINAPI OrbexTransferImageData(ORBEX_HANDLE h, BYTE lun, BYTE flags, const BYTE* data, WORD length,
                                             WORD block);
TL_EXPORT WORD WINAPI OrbexRequestImageData(ORBEX_HANDLE h, BYTE lun, BYTE* buffer, WORD size, BYTE* status,
                                            WORD* length, WORD block);
// Size is the room for data alone, without the header. On failure the contents of buffer are
// undefined and the other results keep their old values.
TL_EXPORT WORD WINAPI OrbexQueueGet(ORBEX_HANDLE h, BYTE queue, BYTE* buffer, WORD size, WORD* length, WORD* value,
                                    BYTE* status, BYTE* attention);
TL_EXPORT WORD WINAPI OrbexQueueSet(ORBEX_HANDLE h, BYTE queue, const BYTE* data, WORD length);
// The data is copied before it is sent, so the caller's bytes are neither padded nor changed.
TL_EXPORT WORD WINAPI OrbexTransferSystemData(ORBEX_HANDLE h, const BYTE* data, WORD length, BYTE flag);
TL_EXPORT WORD WINAPI OrbexRequestSystemData(ORBEX_HANDLE h, BYTE* buffer, WORD size, WORD* length, BYTE* status);
