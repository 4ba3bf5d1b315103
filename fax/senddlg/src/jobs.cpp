// The device's job record and the job block from the first recipient of the
// sheet's list, the immediate send, and the document-store mark.
#include <cstring>
#include <string>
#include <vector>

#include "fxengine.h"
#include "sendcore.h"
#include "winver.h"

namespace senddlg {

namespace {

bool Fits(const std::string& s) { return s.size() < TNDSEND_PATH_FIELD && s.find('\0') == std::string::npos; }

void CopyField(char* field, size_t width, const std::string& s) {
  memset(field, 0, width);
  memcpy(field, s.data(), std::min(s.size(), width));
}

}  // namespace

void FillJobRecord(ZYSIF_FAXTX_JOB* job, const FaxRecipientItem& to, LONG countryCode, DWORD resolution,
                   DWORD pageHeight, DWORD colour) {
  memset(job, 0, sizeof *job);
  // The number is normalised (at most 120 characters); the name fills the
  // connection id at most, the zero sub-address ending it, so no byte of a
  // longer name reaches the sub-address or the password.
  CopyField(job->FAX_PHONE_NO, sizeof job->FAX_PHONE_NO - 1, to.number);
  CopyField(job->FAX_CONN_ID, sizeof job->FAX_CONN_ID, to.name);
  job->FAX_COUNTRYCODE = static_cast<DWORD>(countryCode);
  job->FAX_USE_PREFIX = 0;
  job->PAGE_RESOLUTION = resolution;
  job->PAGE_HIGHT_PIXCEL = pageHeight;
  job->DATA_FMT = colour ? 4 : 1;
  job->FIXEDPAGES = 0;
}

DWORD FillJobBlock(TndSendJob* block, const std::vector<FaxRecipientItem>& list, const SendValues& v,
                   const std::string& model, LONG countryCode) {
  if (list.empty()) return 0;
  const FaxRecipientItem& to = list.front();
  // A cut path would name another file, which the sender then sends or
  // deletes: a value that does not fit fills nothing.
  if (!block->pJob || !Fits(model) || !Fits(v.port) || !Fits(v.document) || !Fits(to.tempFile))
    return ERROR_INVALID_PARAMETER;
  FillJobRecord(block->pJob, to, countryCode, v.resolution, v.pageHeight, v.colour);
  CopyField(block->szModel, TNDSEND_PATH_FIELD, model);
  CopyField(block->szPort, TNDSEND_PATH_FIELD, v.port);
  CopyField(block->szDocument, TNDSEND_PATH_FIELD, v.document);
  CopyField(block->szTempFile, TNDSEND_PATH_FIELD, to.tempFile);
  block->dwColor = v.colour;
  return 0;
}

DWORD SendNow(std::vector<FaxRecipientItem>* list, SendValues* v, const std::string& model, LONG countryCode) {
  if (list->empty()) return 0;
  FaxRecipientItem& to = list->front();
  ZYSIF_FAXTX_JOB job;
  FillJobRecord(&job, to, countryCode, v->resolution, v->pageHeight, v->colour);
  if (v->document.empty()) return ERROR_NOT_SUPPORTED;
  DWORD result = 0;
  HANDLE sending = nullptr;
  bool blocked = false;
  if (IsWinXPOrNewer()) {
    sending = CreateMutexA(nullptr, TRUE, "Global\\FaxSendingBlockObj_WN5");
    blocked = sending == nullptr;
  }
  if (blocked) {
    result = static_cast<DWORD>(-2);
  } else {
    DWORD deviceError = 0;
    result = FxSendFax(model.c_str(), v->port.c_str(), v->document.c_str(), v->colour, &job, &deviceError);
  }
  if (sending) {
    ReleaseMutex(sending);
    CloseHandle(sending);
  }
  DeleteFileA(v->document.c_str());
  v->document.clear();
  if (!to.tempFile.empty()) {
    DeleteFileA(to.tempFile.c_str());
    to.tempFile.clear();
  }
  return result;
}

DWORD MarkStoreObject(DWORD objectId) {
  ZYDBOBJECT object = nullptr;
  DWORD rc = FxZYDBOpenObject(objectId, &object, 3, 0);
  if (rc) return rc;
  DWORD value = 0;
  rc = FxZYDBReadAttrDword(object, 1203, 0, &value);
  if (rc) {
    FxZYDBCloseObject(object);
    return rc;
  }
  if (value != 6) rc = FxZYDBWriteAttrDword(object, 1203, 0, 6);
  FxZYDBCloseObject(object);
  return rc;
}

}  // namespace senddlg
