// The model database source: rpxgen's compiler from the readable tree text
// (model.rpx) to a data set, the checker every data set must pass, the C++
// emitter and the raw text dump, which compiles back to the same arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpxengine.h"

namespace rpxsrc {

struct ValueList {
  uint32_t setting = 0;
  std::vector<uint16_t> values;
  std::vector<int32_t> names;
};

struct Group {
  uint32_t id = 0;
  std::vector<uint32_t> members;
};

// A data set held in vectors; View() gives the engine's form.
struct Model {
  std::vector<RpxNode> nodes;
  std::vector<int> nodeLines;  // source line of each node (0: none)
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> p16;
  std::vector<int32_t> p32;
  std::vector<uint8_t> textPool;
  std::vector<RpxIdEntry> ids;
  std::vector<int> idLines;
  std::vector<RpxKeyRow> rows;
  std::vector<int> rowLines;
  std::vector<uint8_t> parts[4];
  std::vector<ValueList> lists;
  std::vector<Group> groups;
  std::vector<int> groupLines;
  std::string fileName;  // the library's own file name (version information)

  // Engine view; the vectors below keep the list and group arrays alive.
  RpxDataSet View();
  std::vector<RpxValueList> listView;
  std::vector<RpxGroup> groupView;
};

// Compiles the tree source for a model ("A" or "B": model B applies the
// model differences). False with "line N: rule" on a bad source.
bool Compile(const std::string& text, const std::string& model, Model* out, std::string* error);
// The checks of a data set: child and case runs inside the nodes, pool reads
// inside their pools, no node reachable from itself, ids rooted, group
// members and key-row parts in range, leaf contents against their types.
bool Check(const Model& m, std::string* error);
// C++ source defining `const RpxDataSet <symbol>` over const arrays.
std::string EmitCpp(const Model& m, const std::string& symbol);
// Raw text of every array ("format raw"), which Compile reads back.
std::string Dump(const Model& m);

}  // namespace rpxsrc
