// The transmit engine: sends the pages of one image job file through the
// device interface, each page coded by the image job library and handed
// over in pieces of at most 4096 bytes. It reaches both libraries only
// through the bindings (fxbind.h); every device-interface call holds the
// process mutex.
#pragma once

#include "windows.h"
#include "zysif.h"

// Piece size and the engine's waits (scaled milliseconds).
constexpr DWORD kFxPieceBytes = 4096;
constexpr DWORD kFxRefusedWaitMs = 500;     // after an offer of which the device took nothing
constexpr DWORD kFxPollWaitMs = 3000;       // between status polls after the last page
constexpr DWORD kFxOfferLimitMs = 120000;   // offers without a byte taken
constexpr DWORD kFxPollBaseMs = 180000;     // polls at "running": this much
constexpr DWORD kFxPollPerPageMs = 120000;  //   plus this much per page of the job

// Opens the device (client type 4, the model as device name, the port),
// sends the document, reads the send information and closes the device
// again. `job` is the caller's record: FIXEDPAGES is written once, and
// PAGE_HIGHT_PIXCEL for each page. *deviceError (set to 0 by the caller)
// becomes the last JobError read, or after a clean send the record's
// FAX_SUCCESS_SEND byte. A Win32 code, 0 on success.
DWORD FxSendFax(LPCSTR model, LPCSTR port, LPCSTR document, DWORD colour, ZYSIF_FAXTX_JOB* job, DWORD* deviceError);

// Sends every page of one job file through an open device; the file is the
// whole job, so its last page is the job's last.
DWORD FxSendFile(ZysifHandle device, ZYSIF_FAXTX_JOB* job, LPCSTR path, DWORD colour, DWORD* deviceError, HANDLE mutex);
