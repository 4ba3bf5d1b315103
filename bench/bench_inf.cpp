// The INF parser against libinih on the same bytes held in memory: the
// product medium's INFs one after another, and a generated 2 MB INF of
// 20,000 "key = value" lines in 400 sections (as large as the platform's
// biggest in-box INFs), every line under inih's 200 bytes. inih's handler
// stores each entry, as our parser keeps its lines; both must deliver the
// same number of key = value entries (checked once before timing: inih
// skips the bare lines of file lists, so those are not counted).
#include <benchmark/benchmark.h>
#include <ini.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/inf.h"

namespace {

std::string MediumInfs() {
  std::string all;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(TL_MEDIUM_INF_DIR))
    if (e.path().extension() == ".inf") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str() + "\r\n";
  }
  return all;
}

std::string LargeInf() {
  std::string s = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n";
  char line[200];
  for (int sec = 0; sec < 400; ++sec) {
    snprintf(line, sizeof line, "\r\n[Section.%03d.Install]\r\n", sec);
    s += line;
    for (int k = 0; k < 50; ++k) {
      snprintf(line, sizeof line,
               "Key%03d_%02d = \"Vorel QD250 Printer value %05d\",HKR,Settings\\Sub%02d,0x%08X,file%03d.dll,%d\r\n",
               sec, k, sec * 50 + k, k, sec * 7919 + k, k, sec + k);
      s += line;
    }
  }
  return s;
}

const std::string& Input(int which) {
  static const std::string medium = MediumInfs(), large = LargeInf();
  return which == 0 ? medium : large;
}

size_t OurEntries(const tl::inf::InfFile& inf) {
  size_t n = 0;
  for (const tl::inf::Section& s : inf.Sections())
    for (const tl::inf::Line& l : s.lines) n += l.hasKey;
  return n;
}

struct Entry {
  std::string section, key, value;
};

int Store(void* user, const char* section, const char* name, const char* value) {
  static_cast<std::vector<Entry>*>(user)->push_back({section, name, value ? value : ""});
  return 1;
}

size_t InihEntries(const std::string& text) {
  std::vector<Entry> entries;
  ini_parse_string(text.c_str(), Store, &entries);
  return entries.size();
}

// Once before timing: the two deliver the same entries.
bool SameCount(int which, benchmark::State& state) {
  tl::inf::InfFile inf;
  inf.Parse(Input(which));
  size_t ours = OurEntries(inf), theirs = InihEntries(Input(which));
  if (ours == theirs) return true;
  state.SkipWithError(
      ("entry counts differ: ours " + std::to_string(ours) + ", inih " + std::to_string(theirs)).c_str());
  return false;
}

void BM_InfParse(benchmark::State& state, int which) {
  if (!SameCount(which, state)) return;
  const std::string& text = Input(which);
  for (auto _ : state) {
    tl::inf::InfFile inf;
    inf.Parse(text);
    // As inih's loop keeps its entries' count: the entries were counted once
    // before timing, and walking them again is no part of parsing.
    benchmark::DoNotOptimize(inf.Sections().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_InihParse(benchmark::State& state, int which) {
  if (!SameCount(which, state)) return;
  const std::string& text = Input(which);
  for (auto _ : state) {
    std::vector<Entry> entries;
    ini_parse_string(text.c_str(), Store, &entries);
    benchmark::DoNotOptimize(entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_InfParse, medium, 0);
BENCHMARK_CAPTURE(BM_InihParse, medium, 0);
BENCHMARK_CAPTURE(BM_InfParse, large, 1);
BENCHMARK_CAPTURE(BM_InihParse, large, 1);
BENCHMARK_MAIN();
