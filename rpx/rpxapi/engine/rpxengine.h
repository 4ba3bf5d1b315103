// The model database tree engine: evaluates a data set (nodes, pools, id
// table, print-mode tables, value lists, groups) for an id under a query
// context. The data set is passed by pointer, so the same engine serves both
// models' compiled-in data and the small, damaged sets of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rpxapi.h"

struct RpxNode {
  uint32_t word0;  // type (bits 24 to 31), operand (0 to 23)
  uint32_t word1;  // tag (16 to 31), count (0 to 15); or one 32-bit value
};
static_assert(sizeof(RpxNode) == 8);

constexpr uint32_t RpxWord0(uint32_t type, uint32_t operand) { return type << 24 | (operand & 0xFFFFFF); }
constexpr uint32_t RpxWord1(uint32_t tag, uint32_t count) { return tag << 16 | (count & 0xFFFF); }

enum RpxNodeType : uint32_t {
  kRpxBytesLeaf = 1,
  kRpxInt32Leaf = 2,
  kRpxInt8Leaf = 3,
  kRpxInt16Leaf = 4,
  kRpxUint8Leaf = 5,
  kRpxUint16Leaf = 6,
  kRpxTextLeaf = 7,
  kRpxList = 8,
  kRpxSettingSwitch = 9,
  kRpxSwitchCase = 10,
  kRpxSettingCompare = 11,
  kRpxTextSwitch = 12,
  kRpxPrinterDataCompare = 13,
  kRpxLocaleCompare = 14,
  kRpxEqualityCase = 15,
  kRpxTextCase = 16,
  kRpxDefault = 17,
  kRpxComputedLeaf = 18,
  kRpxMaskedCompare = 19,
  kRpxMask = 20,
  kRpxRangeCase = 21,
};

struct RpxIdEntry {
  int16_t id;
  uint32_t root;
};
static_assert(sizeof(RpxIdEntry) == 8);
static_assert(offsetof(RpxIdEntry, root) == 4);

// A print-mode key row: settings 4, 9, 5, 8, 6 and 81, then the part indexes.
struct RpxKeyRow {
  int16_t setting4, setting9, setting5, setting8, setting6, setting81;
  uint16_t partA, partB, partC, partD;
};
static_assert(sizeof(RpxKeyRow) == 20);
static_assert(offsetof(RpxKeyRow, partA) == 12);

constexpr uint32_t kRpxPartBytes[4] = {48, 40, 36, 48};

struct RpxValueList {
  uint32_t setting;
  uint32_t count;
  const uint16_t* values;
  const int32_t* nameIds;
};

struct RpxGroup {
  uint32_t id;
  uint32_t count;
  const uint32_t* members;  // node indexes
};

struct RpxDataSet {
  const RpxNode* nodes;
  uint32_t nodeCount;
  const uint8_t* bytePool;
  uint32_t byteCount;
  const uint16_t* pool16;
  uint32_t count16;
  const int32_t* pool32;
  uint32_t count32;
  const uint8_t* textCasePool;
  uint32_t textCaseCount;
  const RpxIdEntry* ids;
  uint32_t idCount;
  const RpxKeyRow* keyRows;
  uint32_t keyRowCount;
  const uint8_t* parts[4];  // part tables A to D, kRpxPartBytes per entry
  uint32_t partCounts[4];
  const RpxValueList* lists;
  uint32_t listCount;
  const RpxGroup* groups;
  uint32_t groupCount;
};

// What the engine asks of the platform; tests give their own.
struct RpxHost {
  // Reads the printer data value `name` into buffer (capacity bytes): 0 with
  // the value's size in *size, or a Win32 error.
  uint32_t (*printerData)(void* self, HANDLE printer, const WCHAR* name, uint8_t* buffer, uint32_t capacity,
                          uint32_t* size);
  bool (*localTime)(void* self, SYSTEMTIME* time);
  bool (*countryCode)(void* self, int32_t* code);
  void* self;
};

// The platform's host: GetPrinterDataW, GetLocalTime, GetLocaleInfoA.
const RpxHost& RpxPlatformHost();

constexpr int kRpxMaxDepth = 64;
// A walk of the tree looks at most this many nodes per node of the data set
// (a sound tree looks at each node about once; a printer-data compare walks
// root id 8's tree besides).
constexpr uint64_t kRpxStepsPerNode = 16;

// The id-table answer of an id (leaf copy included); the special drv ids are
// not looked at.
RpxResult RpxAnswerTree(const RpxDataSet& data, const RpxHost& host, uint16_t id, const RpxQueryContext& context,
                        uint32_t size, void* buffer, uint32_t* needed);
// What RPX_AccessDrvDataBase answers: the special ids 4108 to 4126, else the
// tree.
RpxResult RpxAnswerDrv(const RpxDataSet& data, const RpxHost& host, uint16_t id, const RpxQueryContext& context,
                       uint32_t size, void* buffer, uint32_t* needed);

// The printer data value name that root id 8 gives for a selector.
RpxResult RpxValueName(const RpxDataSet& data, const RpxHost& host, const RpxQueryContext& context, uint32_t selector,
                       std::u16string* name);

// The computed answers of type-18 leaves: entry 1 to 7 into out (at least 65
// bytes); the answer's size, or a negative result.
int32_t RpxCompute(const RpxDataSet& data, const RpxHost& host, uint32_t entry, const RpxQueryContext& context,
                   uint8_t* out);
// Size of a computed entry's answer, 0 for an unknown entry.
uint32_t RpxComputedSize(uint32_t entry);

// One export: range check, context copy, printer opened for the call when
// only its name is given, then the answer. `drv` selects the special ids.
RpxResult RpxAccess(const RpxDataSet& data, const RpxHost& host, uint32_t id, uint16_t low, uint16_t high, bool drv,
                    const RpxQueryContext* context, uint32_t size, void* buffer, uint32_t* needed);
