// The uninstaller's routines below its dialogs: the model records and the
// registry records they name, the spooler removals, the in-use checks, the
// default printer repair and the 98/Me storage node removal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "setupcommon.h"
#include "windows.h"

// ---- Device and registry records ----

constexpr UINT kFirstModelBlock = 10000;
constexpr UINT kModelBlockStep = 100;

enum DeviceRecordType : int {
  kRecordNone = 0,
  kRecordPrinter = 1,
  kRecordScanner = 2,
  kRecordStorage = 3,
  kRecordFax = 4,
  kRecordInterface = 5,
  kRecordComposite = 6,
};

// One record of a model block, split into its first six fields.
struct DeviceRecord {
  std::string field[6];
  bool isHwid = false;
  int type = kRecordNone;
  const std::string& guid() const { return field[2]; }
};
DeviceRecord ParseDeviceRecord(const std::string& text);

// A model block of the string table.
struct ModelBlock {
  UINT id = 0;
  std::string name;
  bool enabled = true;  // a name beginning with ";" disables the block
};
// The blocks from 10000 up to the first missing id. module none: the program.
std::vector<ModelBlock> ListModelBlocks(HINSTANCE module);

// A function record with the identity and printer name the walk gives it.
struct WalkedRecord {
  UINT id = 0;
  DeviceRecord record;
  std::string identity;
  std::string printerName;
};
// The function records of a block (its name and the "HWID" records act only
// on the walk), up to "__NONE__" or the first missing id.
std::vector<WalkedRecord> WalkModelBlock(HINSTANCE module, UINT blockId);

// A string of the table, false when it is missing.
bool LoadTableString(HINSTANCE module, UINT id, std::string* text);

// 1 when the record has four fields, a known root and a sound subkey
// (whether or not the action succeeded); 0 with last error 87 otherwise.
int ApplyRegistryRecord(const char* record);
// Applies the run of registry records that starts at id; the count applied.
int ApplyRegistryRun(HINSTANCE module, UINT firstId);
// The record's flags; false when the text is no number of 32 bits.
bool ParseRecordFlags(const std::string& text, DWORD* flags);
int RepointDefaultFaxDevice(const char* subkey, const char* value);

// ---- Spooler removals ----

int DeletePrintersOfDriver(const char* driver);
int DeletePrinterDriverAndMonitor(const char* driver);
void DeletePrintComponents(const char* list);
void DeleteDevicePort(const char* monitor, const char* printer);
int DeletePortKeysOfDevice(const char* identity);
int IsMonitorUsedByOtherDriver(const char* monitor, const char* excludedDriver);
int IsMonitorUsedByPort(const char* monitor);
int IsPrintProcessorUsed(const char* name);
void DeleteLanManSharesOfPrinter(const char* printer);
int DeleteNetShare(const char* share);

// ---- In-use checks ----

int PrinterHasJobs(const char* driver);
int PrinterDriverInUse(const char* driver);
int FaxDriverInUse(const char* faxDriver);
int ScannerFolderInUse(const char* folder);
int FolderHasLockedFile(const char* folder);
int IsFileLocked(const char* path);

// ---- Default printer repair ----

int RepairDefaultPrinter();
int GetDefaultPrinterName(char* name, DWORD* size);
int SetDefaultPrinterByName(const char* name);
// A tracked copy of the first local printer's name (TrackedFree it), or none.
char* GetFirstLocalPrinter();

// ---- Windows 98/Me storage nodes ----

using DeviceRemover = DWORD(WINAPI*)(DWORD property, LPCSTR identity, DWORD presentOnly, DWORD collectInf,
                                     LPCSTR option);
int RemoveStorageInstance9x(const char* identity, const char* instance, DWORD collectInf, DeviceRemover remover,
                            const char* option);
int RemoveStorageDiskNode9x(const char* key, DeviceRemover remover);
int RemoveScsiDiskNode9x(const char* diskKey, DeviceRemover remover);
int BackslashToAmpersand(char* out, const char* in, size_t bytes);
