// The recipient dialog's sorting by the name and the fax column: 25,000
// mail-user items made from rows of the contents columns by the base
// dialog's loader ("Contact 000000" to "Contact 024999" shuffled, fax numbers
// written with blanks, brackets and dashes, of business, home and primary
// kind), sorted by std::sort with the compare routine the dialog hands to
// LVM_SORTITEMS. Peers: std::sort of the same records held as std::string,
// names compared bytewise (as CompareStringA does) and fax numbers by their
// digits then names, keys prepared once. Items are entries sorted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_root.h"
#include "items.h"

namespace {

constexpr int kCount = 25000;

struct Data {
  std::vector<std::unique_ptr<abookapi::AbItem>> items;
  std::vector<abookapi::AbItem*> order;  // as loaded
  struct Plain {
    std::string name, digits;
  };
  std::vector<Plain> plain;
};

Data& TheData() {
  static Data d = [] {
    Data r;
    std::vector<int> ids(kCount);
    for (int i = 0; i < kCount; ++i) ids[static_cast<size_t>(i)] = i;
    std::mt19937 rng(35);
    std::shuffle(ids.begin(), ids.end(), rng);
    const ULONG faxColumns[3] = {abookapi::kColBusinessFax, abookapi::kColHomeFax, abookapi::kColPrimaryFax};
    for (int id : ids) {
      char name[32], fax[40];
      snprintf(name, sizeof name, "Contact %06d", id);
      unsigned n = rng() % 100000000u;
      snprintf(fax, sizeof fax, "(0%02u) %04u-%04u", n % 97, (n / 100) % 10000, n % 10000);
      SPropValue v[24] = {};
      for (int c = 0; c < 24; ++c) v[c].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(abookapi::kContentsTags[c]));
      v[0] = SPropValue{PR_DISPLAY_NAME, 0, {}};
      v[0].Value.lpszA = name;
      v[2].ulPropTag = PR_OBJECT_TYPE;
      v[2].Value.l = MAPI_MAILUSER;
      ULONG col = faxColumns[id % 3];
      v[col].ulPropTag = abookapi::kContentsTags[col];
      v[col].Value.lpszA = fax;
      SRow row{0, 24, v};
      abookapi::AddEntryItems(row, true, &r.items);
      std::string digits;
      for (char ch : std::string(fax))
        if (ch >= '0' && ch <= '9') digits += ch;
      r.plain.push_back({name, digits});
    }
    for (auto& i : r.items) r.order.push_back(i.get());
    return r;
  }();
  return d;
}

void SortItems(benchmark::State& state, int column) {
  Data& d = TheData();
  for (auto _ : state) {
    std::vector<abookapi::AbItem*> v = d.order;
    std::sort(v.begin(), v.end(), [column](const abookapi::AbItem* a, const abookapi::AbItem* b) {
      return abookapi::CompareRecipEntries(a, b, column) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_RecipSortName(benchmark::State& state) { SortItems(state, 0); }
void BM_RecipSortFax(benchmark::State& state) { SortItems(state, 1); }

void BM_StdSortName(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    std::vector<Data::Plain> v = d.plain;
    std::sort(v.begin(), v.end(), [](const Data::Plain& a, const Data::Plain& b) { return a.name < b.name; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdSortFax(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    std::vector<Data::Plain> v = d.plain;
    std::sort(v.begin(), v.end(), [](const Data::Plain& a, const Data::Plain& b) {
      int c = a.digits.compare(b.digits);
      return c != 0 ? c < 0 : a.name < b.name;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_RecipSortName)->Arg(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortName)->Arg(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecipSortFax)->Arg(kCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortFax)->Arg(kCount)->Unit(benchmark::kMillisecond);

// Both ways give one order, by name and by fax number.
bool OrdersAgree() {
  Data& d = TheData();
  for (int column : {0, 1}) {
    std::vector<abookapi::AbItem*> v = d.order;
    std::sort(v.begin(), v.end(), [column](const abookapi::AbItem* a, const abookapi::AbItem* b) {
      return abookapi::CompareRecipEntries(a, b, column) < 0;
    });
    std::vector<Data::Plain> p = d.plain;
    std::sort(p.begin(), p.end(), [column](const Data::Plain& a, const Data::Plain& b) {
      int c = column == 1 ? a.digits.compare(b.digits) : 0;
      return c != 0 ? c < 0 : a.name < b.name;
    });
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i]->name != p[i].name) {
        fprintf(stderr, "column %d, entry %zu: %s against %s\n", column, i, v[i]->name.c_str(), p[i].name.c_str());
        return false;
      }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!MakeBenchRoot(TL_BIN_DIR)) return 2;
  if (!OrdersAgree()) {
    fprintf(stderr, "bench_abook_sort: the two orders differ\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
