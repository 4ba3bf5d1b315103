// The send dialog library's exports and the two records it takes and fills:
// the caller's parameters (TndSendParam) and the job block of a later send
// (TndSendJob). Both live in memory between our own images, so their pointer
// and module-handle fields are native; the other fields keep their order and
// widths at their natural alignment.
#pragma once

#include <cstddef>

#include "windows.h"
#include "zysif.h"

typedef struct _TndSendParam {
  BYTE Reserved[8];
  LPCSTR pszDocument;  // the image job file to send; may be null or empty
  LPCSTR pszName;      // texts of the job, kept with the sheet
  LPCSTR pszOrigin;
  LPCSTR pszThirdText;
  DWORD dwColor;        // nonzero: colour fax
  DWORD dwStoreObject;  // document-store object of the job, kept
  LPCSTR pszDevice;     // device name; null or empty: DefaultFaxDevice
  DWORD dwResolution;   // PAGE_RESOLUTION of the device's job record
  DWORD dwReserved;
  DWORD dwPageHeight;    // PAGE_HIGHT_PIXCEL of the device's job record
  HMODULE hStoreModule;  // the caller's document store, or 0
  HMODULE hFaxifModule;  // the caller's loaded faxif, or 0
} TndSendParam;

static_assert(offsetof(TndSendParam, pszDocument) == 8 && offsetof(TndSendParam, dwColor) == 40 &&
              offsetof(TndSendParam, dwStoreObject) == 44 && offsetof(TndSendParam, pszDevice) == 48 &&
              offsetof(TndSendParam, dwResolution) == 56 && offsetof(TndSendParam, dwPageHeight) == 64 &&
              offsetof(TndSendParam, hStoreModule) == 72 && offsetof(TndSendParam, hFaxifModule) == 80 &&
              sizeof(TndSendParam) == 88);

#define TNDSEND_PATH_FIELD 261  // 260 characters and the terminator

typedef struct _TndSendJob {
  CHAR szPort[TNDSEND_PATH_FIELD];
  CHAR szDocument[TNDSEND_PATH_FIELD];
  CHAR szTempFile[TNDSEND_PATH_FIELD];  // whoever sends the job deletes it, when not empty
  CHAR szModel[TNDSEND_PATH_FIELD];
  DWORD dwColor;
  ZYSIF_FAXTX_JOB* pJob;  // the device's job record, the caller's
} TndSendJob;

static_assert(offsetof(TndSendJob, szDocument) == 261 && offsetof(TndSendJob, szTempFile) == 522 &&
              offsetof(TndSendJob, szModel) == 783 && offsetof(TndSendJob, dwColor) == 1044 &&
              offsetof(TndSendJob, pJob) == 1048 && sizeof(TndSendJob) == 1056);

extern "C" {
// Shows the send sheet; fills the job block, or sends at once without one.
// 0; 87 for a null sheet-out, object identifier or parameter record; 14 when
// the sheet cannot be made; 1223 when the user cancels; else the send's.
DWORD TndSendDoSend(void** sheet, DWORD* storeObject, WORD mode, const TndSendParam* param, TndSendJob* job);
// 87 unless `sheet` is a live sheet TndSendDoSend returned; else destroys it.
DWORD TndSendFreeSendInfo(void* sheet);
DWORD DoSend(void);
void* TndSendBeginWaitMessage(LPCSTR text);
// 87 unless `wait` is the library's wait window object.
DWORD TndSendEndWaitMessage(void* wait);

typedef DWORD (*PFN_TndSendDoSend)(void**, DWORD*, WORD, const TndSendParam*, TndSendJob*);
typedef DWORD (*PFN_TndSendFreeSendInfo)(void*);
typedef void* (*PFN_TndSendBeginWaitMessage)(LPCSTR);
typedef DWORD (*PFN_TndSendEndWaitMessage)(void*);
}
