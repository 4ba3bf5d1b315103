// The document context of the dump module and the internal calls its parts
// share: the database queries, the output module binding and the line
// producer. The band stages of 8- and 24-bit documents plug in through the
// Stage* calls (stages.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "rasterpost.h"
#include "rpxapi.h"

enum : uint32_t {
  kFlagSmoothing = 0x1,
  kFlagPageOpen = 0x2,
  kFlagDepthChange = 0x4,
  kFlagHalftoneReady = 0x10,
  kFlagBothKinds = 0x100,
  kFlagKind1Only = 0x200,
  kFlagSeparateSecond = 0x1000,
  kFlagAllPlanes = 0x2000,
  kFlagTwoRecords = 0x10000,
  kFlagNoRegions = 0x100000,
  kFlagRoot9 = 0x1000000,
  kFlagSlmMid = 0x2000000,
  kFlagCalibration = 0x4000000,
  kFlagTableFile = 0x10000000,
  kFlagInitOne = 0x20000000,
  kTwoObjectKinds = kFlagBothKinds | kFlagTwoRecords,
};

struct OutputModuleTable {
  OutputOpenFn open;
  OutputInitFn init;
  OutputInitPartFn initPart;
  OutputProduceFn produce;
  OutputCompleteFn complete;
  OutputFlushFn flush;
  OutputFormFeedFn formFeed;
  OutputCloseFn close;
  OutputInitTwoFn initTwo;
};

struct StageSet;  // the band stages of 8- and 24-bit documents

struct DumpContext {
  uint32_t flags;
  uint16_t orientation;
  uint32_t direction;
  uint32_t colour;
  uint16_t declaredDepth;
  uint16_t currentDepth;
  uint16_t inputFormat;
  int32_t pageWidth;
  int32_t pageHeight;

  // The 1-bit path's line: the first halftone output line of one plane.
  BYTE* lineBuffer;
  uint32_t lineBytes;
  uint16_t layoutBits;
  uint16_t layoutPlanes;
  uint16_t pixelsPerByte;
  StageSet* stages;
  uint32_t matchingStep;

  void* outputSlot;
  OutputModuleTable* output;
  HMODULE outputModule;

  HMODULE database;
  uint32_t settingsCount;
  uint32_t* settings;
  uint32_t rootSelector;
  uint16_t objectMode;
  uint16_t kind1SubSetting;
  uint16_t kind2SubSetting;
  PrintModeRecord* record1;
  PrintModeRecord* record2;
  uint16_t outputInitValue;
  WCHAR* componentPath;
  WCHAR* printerName;

  DumpWriteProc writeProc;
  DumpRegionCountProc regionCountProc;
  DumpRegionListProc regionListProc;
  void* userData;
  int32_t topOffset;
  int32_t leftOffset;
  PageCommandBlock* pageIdNode;
  HANDLE printer;

  // Owned blocks behind the records' 32-bit slots 152 and 172.
  HGLOBAL folderBlock;
  HGLOBAL commandCell;
  PageCommandBlock* commandList;
};

// Database (database.cpp).
bool DbFeatureFlags(DumpContext* c);
bool DbFetchRecords(DumpContext* c);
bool DbCompleteRecords(DumpContext* c);
// A generic two-call query; false when the database gives no value.
bool DbQuery(DumpContext* c, bool drv, uint32_t id, std::vector<uint8_t>* out);
// The folder of the component path followed by name; empty without a folder.
std::vector<WCHAR> ComponentPath(const DumpContext* c, const WCHAR* name);
void DbReleaseCommandList(DumpContext* c);
bool ReadPrinterDataValue(HANDLE printer, const WCHAR* name, std::vector<uint8_t>* value);

// Calibration (dump/calib): switches the print mode to the calibrated copy
// of its table file; true when it did.
bool CalApply(DumpContext* c, const char* valueText);

// Output module and lines (document.cpp, band1.cpp).
bool WriteChunkList(DumpContext* c, const OutputChunkList* list);
enum class LineResult { kDone, kStopBand, kFailed };
// Hands a line whose slots are filled to the output module and writes what
// it returns; a line at or beyond the page height stops the band.
LineResult ProduceLine(DumpContext* c, int32_t pageLine, OutputRasterLine* line);
BOOL DumpOneBitBand(DumpContext* c, BYTE* bits, DumpBand* band);
bool AllocateBandBuffers(DumpContext* c);
void ReleaseBandBuffers(DumpContext* c);

// Band stages of 8- and 24-bit documents (dump/band).
bool OpenBandStages(DumpContext* c);
bool StartBandStagesPage(DumpContext* c);
void CloseBandStages(DumpContext* c);
BOOL DumpBandStages(DumpContext* c, BYTE* bits, DumpBand* band);
// The band buffers of the stages' layout.
bool AllocateStageBuffers(DumpContext* c);
// Produces the lines smoothing still holds; false when one fails.
bool FlushSmoothing(DumpContext* c);
