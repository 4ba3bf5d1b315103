// The scripted faxif test module (faxif_script.cpp) and the test that drives
// it share this record: the behaviours the test installs and the calls the
// module saw. Without a script every call succeeds, every byte is taken and
// the job is complete at the first poll.
#pragma once

#include <functional>
#include <vector>

#include "windows.h"
#include "zysif.h"

struct FaxifCall {
  char what;  // I init, S shutdown, O open, C close, B job start, W write, E job end, A abort, T status, D data
  DWORD result = 0;
  DWORD tick = 0;    // GetTickCount at the call
  DWORD length = 0;  // a device-data read: its item id
  WORD kind = 0;     // an open: the client type
  DWORD accepted = 0;
  ZYSIF_JOB_STATUS status = {};  // what a status poll answered
  ZYSIF_FAXTX_JOB job = {};      // what a job start was given
};

struct FaxifScript {
  DWORD initResult = 0, openResult = 0, dataResult = 0;
  BYTE successSend = 1;
  // Job start: the result; may fill the status.
  std::function<DWORD(ZYSIF_FAXTX_JOB* job, ZYSIF_JOB_STATUS* status)> start;
  // One offer: the result and the count taken (the call `index` counts from 0).
  std::function<DWORD(int index, DWORD length, WORD kind, DWORD* accepted)> write;
  // One poll (counted from 0).
  std::function<DWORD(int index, ZYSIF_JOB_STATUS* status)> status;

  // A device-data read other than the send information (the management
  // client's country code): the result; fills the buffer. Unset: 87.
  std::function<DWORD(WORD id, BYTE kind, DWORD size, LPVOID buffer)> data;

  std::vector<FaxifCall> calls;
  // The bytes taken, page by page (the pad byte of an odd piece left out).
  std::vector<std::vector<BYTE>> pages;
};

// Exported by the module: installs the script (nullptr: none).
typedef void(WINAPI* PFN_FaxifScriptInstall)(FaxifScript* script);
