// What the files of the fax printer's spooler-side library share: one
// document from DrvSplStartDoc to DrvSplEndDoc, and its hand-over to the
// dispatcher.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "faximage.h"
#include "faxpage.h"
#include "windows.h"

namespace faxspool {

// Bounds of one document: a page's rows and the pages of a job.
constexpr DWORD kMaxRows = 32767;
constexpr DWORD kMaxPages = 256;
constexpr DWORD kMaxWidth = 4864;

struct Document {
  std::mutex mu;
  std::string driverName, docName;
  DWORD directFlag = 0;
  std::string path;  // the image job file
  HIMJOB job = nullptr;
  HANDLE blocking = nullptr;  // ZY5_FAX_BLOCKING_OBJ
  bool headerSeen = false;
  uk_data header{};
  DWORD rowBytes = 0;  // width / 8
  std::vector<BYTE> page;
  DWORD rows = 0;
  DWORD pages = 0;
  DWORD firstPageRows = 0;
  bool closed = false;
  DWORD broken = 0;  // the error that broke the document; 0 while sound
};

// Starts the dispatcher for a closed, sound document with pages; FALSE with
// the last error when it could not be handed over. The job file is deleted
// unless a dispatcher took it.
BOOL Dispatch(Document& doc);

// The job record for a document (its path must fit: checked by Dispatch).
void FillJob(const Document& doc, FaxDispatchJob* job);

// The name of the device whose fax printer driver is `driver`: the key
// under Software\Vorel\Tessaline5\Devices whose FaxDriver names it, ignoring
// case; empty when none is or its name takes more than 11 bytes.
std::string DeviceOfDriver(const std::string& driver);

}  // namespace faxspool
