// The store's property lists against the two hash maps a reader would reach
// for. Find: 32 values (24 strings of 20 to 40 bytes, 4 longs, 4 binaries of
// 16 bytes), each iteration finding the 32 identifiers in a shuffled order
// and 32 absent ones; items are finds. GetProps: the same values read out of
// a property object in one root block and freed; items are values. The peers
// map the identifier to the value's bytes and copy and destroy the map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory.h"
#include "propobject.h"
#include "props.h"
// After the platform's headers: GLib defines TRUE and FALSE only when they
// are not defined yet.
#include <glib.h>

namespace {

// The entries of values point into strings and binaries, so those two must live as long and stay
// unchanged.
struct Values {
  std::vector<std::string> strings;
  std::vector<std::vector<BYTE>> binaries;
  std::vector<SPropValue> values;
  std::vector<ULONG> present, absent;  // identifiers, shuffled
};

// Built once from a fixed seed, so every benchmark sees the same values and the same lookup order.
// Returning r keeps the pointers in values good: even a move hands over the vectors' heap buffers
// without moving their elements.
const Values& TheValues() {
  static Values v = [] {
    Values r;
    std::mt19937 rng(5);
    // Room for all 24 strings up front: growth would move them, and values already holds pointers
    // to their characters.
    r.strings.reserve(24);
    r.binaries.reserve(4);
    for (int i = 0; i < 32; ++i) {
      SPropValue p{};
      // Identifiers run from 0x6000 in steps of 7 up to 0x60D9 for i = 31.
      ULONG id = 0x6000 + static_cast<ULONG>(i) * 7;
      if (i < 24) {
        r.strings.emplace_back(20 + rng() % 21, static_cast<char>('a' + i % 26));
        p.ulPropTag = PROP_TAG(PT_STRING8, id);
        p.Value.lpszA = r.strings.back().data();
      } else if (i < 28) {
        p.ulPropTag = PROP_TAG(PT_LONG, id);
        p.Value.l = i;
      } else {
        r.binaries.emplace_back(16, static_cast<BYTE>(i));
        p.ulPropTag = PROP_TAG(PT_BINARY, id);
        p.Value.bin = {16, r.binaries.back().data()};
      }
      r.values.push_back(p);
      r.present.push_back(id);
      // An absent identifier can't meet a present one: 3 is no multiple of the step 7, so 0x6003
      // falls between 0x6000 and 0x6007.
      r.absent.push_back(id + 3);
    }
    std::shuffle(r.present.begin(), r.present.end(), rng);
    std::shuffle(r.absent.begin(), r.absent.end(), rng);
    return r;
  }();
  return v;
}

// Gives the peers the same payload as the list holds: a string with its terminating zero, a binary
// by its count, and the four bytes of a long for the remaining type.
std::string BytesOf(const SPropValue& p) {
  switch (PROP_TYPE(p.ulPropTag)) {
    case PT_STRING8:
      return std::string(p.Value.lpszA) + '\0';
    case PT_BINARY:
      return std::string(reinterpret_cast<const char*>(p.Value.bin.lpb), p.Value.bin.cb);
    default:
      return std::string(reinterpret_cast<const char*>(&p.Value.l), 4);
  }
}

// Lives on the stack of the benchmark, so the reference count is a constant and Release deletes
// nothing.
class BenchProp final : public IMAPIProp, public uab::UabPropObject {
 public:
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  UAB_FORWARD_IMAPIPROP(uab::UabPropObject)
};

void BM_PropListFind(benchmark::State& state) {
  const Values& v = TheValues();
  uab::UabPropList list;
  for (const SPropValue& p : v.values) list.Set(p);
  for (auto _ : state) {
    size_t found = 0;
    // Find takes the bare identifier, not the tag with its type. Adding up the hits gives
    // DoNotOptimize a result that depends on every lookup.
    for (ULONG id : v.present) found += list.Find(id) != nullptr;
    for (ULONG id : v.absent) found += list.Find(id) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  // 32 present and 32 absent identifiers make 64 finds an iteration.
  state.SetItemsProcessed(state.iterations() * 64);
}
// The argument only labels the result with the number of values; the function doesn't read it.
BENCHMARK(BM_PropListFind)->Arg(32);

void BM_UnorderedMapFind(benchmark::State& state) {
  const Values& v = TheValues();
  std::unordered_map<ULONG, std::string> map;
  for (const SPropValue& p : v.values) map.emplace(PROP_ID(p.ulPropTag), BytesOf(p));
  for (auto _ : state) {
    size_t found = 0;
    for (ULONG id : v.present) found += map.find(id) != map.end();
    for (ULONG id : v.absent) found += map.find(id) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_UnorderedMapFind)->Arg(32);

// A GHashTable value: its byte count, then the bytes.
gpointer NewGValue(const std::string& b) {
  guint32 n = static_cast<guint32>(b.size());
  // A binary of 16 bytes takes a block of 20, the count in the first 4.
  auto* p = static_cast<char*>(g_malloc(4 + n));
  memcpy(p, &n, 4);
  memcpy(p + 4, b.data(), n);
  return p;
}

// The count at the front is the only record of the block's size, so it is read first: with n = 16
// the copy takes 20 bytes.
gpointer CopyGValue(gconstpointer value) {
  guint32 n;
  memcpy(&n, value, 4);
  return g_memdup2(value, 4 + n);
}

GHashTable* NewGHash(const Values& v) {
  // Keys are numbers stored in the pointer itself and need no destructor; values are g_malloc
  // blocks that the table owns and frees with g_free.
  GHashTable* t = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free);
  for (const SPropValue& p : v.values)
    g_hash_table_insert(t, GUINT_TO_POINTER(PROP_ID(p.ulPropTag)), NewGValue(BytesOf(p)));
  return t;
}

void BM_GHashTableFind(benchmark::State& state) {
  const Values& v = TheValues();
  GHashTable* t = NewGHash(v);
  for (auto _ : state) {
    size_t found = 0;
    for (ULONG id : v.present) found += g_hash_table_lookup(t, GUINT_TO_POINTER(id)) != nullptr;
    for (ULONG id : v.absent) found += g_hash_table_lookup(t, GUINT_TO_POINTER(id)) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  g_hash_table_destroy(t);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_GHashTableFind)->Arg(32);

void BM_PropListGetProps(benchmark::State& state) {
  const Values& v = TheValues();
  // The values are allocated through the attached allocator, so the run is skipped when attaching
  // fails.
  if (!uab::MemAttach()) {
    state.SkipWithError("no task allocator");
    return;
  }
  BenchProp section;
  section.Init(static_cast<ULONG>(v.values.size()), v.values.data());
  for (auto _ : state) {
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // A null tag array asks for all properties, hence the 32 items counted for each iteration.
    section.GetProps(nullptr, 0, &count, &values);
    benchmark::DoNotOptimize(values);
    uab::FreeBuffer(values);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_PropListGetProps)->Arg(32);

void BM_UnorderedMapCopy(benchmark::State& state) {
  const Values& v = TheValues();
  std::unordered_map<ULONG, std::string> map;
  for (const SPropValue& p : v.values) map.emplace(PROP_ID(p.ulPropTag), BytesOf(p));
  for (auto _ : state) {
    // The copy dies at the end of the loop body, so its destruction is timed too, like the free in
    // the GetProps run.
    std::unordered_map<ULONG, std::string> copy(map);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_UnorderedMapCopy)->Arg(32);

void BM_GHashTableCopy(benchmark::State& state) {
  const Values& v = TheValues();
  GHashTable* t = NewGHash(v);
  for (auto _ : state) {
    GHashTable* copy = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free);
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, t);
    while (g_hash_table_iter_next(&it, &key, &value)) g_hash_table_insert(copy, key, CopyGValue(value));
    g_hash_table_destroy(copy);
  }
  g_hash_table_destroy(t);
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_GHashTableCopy)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
