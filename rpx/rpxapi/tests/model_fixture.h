// Both models compiled from model.rpx in the test, and helpers to ask them.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rpxsource.h"

namespace modeltest {

inline std::string SourceText() {
  std::ifstream f(TL_RPX_SOURCE);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Compiled {
  rpxsrc::Model model;
  RpxDataSet data;
  explicit Compiled(const std::string& letter) {
    std::string error;
    ok = rpxsrc::Compile(SourceText(), letter, &model, &error);
    this->error = error;
    data = model.View();
  }
  bool ok;
  std::string error;
};

inline Compiled& ModelA() {
  static Compiled* m = new Compiled("A");
  return *m;
}
inline Compiled& ModelB() {
  static Compiled* m = new Compiled("B");
  return *m;
}

// No printer data, a fixed time and country.
inline uint32_t NoData(void*, HANDLE, const WCHAR*, uint8_t*, uint32_t, uint32_t*) { return ERROR_FILE_NOT_FOUND; }
inline bool FixedTime(void*, SYSTEMTIME* t) {
  *t = SYSTEMTIME{2026, 3, 0, 1, 2, 30, 0, 0};
  return true;
}
inline bool China(void*, int32_t* c) {
  *c = 86;
  return true;
}
inline const RpxHost kHost = {NoData, FixedTime, China, nullptr};

struct Answer {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Answer& o) const { return result == o.result && bytes == o.bytes; }
};

// Asks as the exports do: drv ids through the special answers.
inline Answer Ask(const RpxDataSet& d, uint16_t id, const RpxQueryContext& c) {
  const bool drv = id >= 0x1001 && id <= 0x1FFF;
  auto fn = drv ? RpxAnswerDrv : RpxAnswerTree;
  Answer a;
  uint32_t needed = 0;
  a.result = fn(d, kHost, id, c, 0, nullptr, &needed);
  if (a.result == kRpxBufferSmall) {
    a.bytes.assign(needed ? needed : 1, 0);
    a.result = fn(d, kHost, id, c, needed, a.bytes.data(), &needed);
    a.bytes.resize(needed);
  }
  return a;
}

inline std::string Narrow(const std::vector<uint8_t>& wide) {
  std::string s;
  for (size_t i = 0; i + 1 < wide.size(); i += 2)
    if (wide[i] || wide[i + 1]) s.push_back(static_cast<char>(wide[i]));
  return s;
}

// A settings vector of 106 values with the given ones set.
struct Settings {
  std::vector<uint32_t> v = std::vector<uint32_t>(106, 0);
  RpxQueryContext c{};
  Settings() { Bind(); }
  void Bind() {
    c.settings = v.data();
    c.settingsCount = static_cast<uint32_t>(v.size());
  }
};

}  // namespace modeltest
