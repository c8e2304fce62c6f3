// The owner lists when another program changes a ZMUSER.ZUA of millions of
// one owner's records (a file grown with zero records, owner 0's): the cost
// of taking up 1,000 changed records must not grow with the list.
//   Grown:  1,000 records appended behind the owner's last one, 16 times
//   Middle: 1,000 records spread over the list given to another owner, then
//           given back (each a Remove and an Insert, twice)
//   Head:   the same for the first 1,000 records of the list
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "cvtzua/owner_index.h"

namespace {

constexpr uint32_t kZeros = 0;  // the owner of a zero record
constexpr uint32_t kOther = 0x1234ABCD;
constexpr uint32_t kChanged = 1000;
constexpr uint32_t kPiece = 65536;  // the engine indexes 1 MB pieces

// Each round of the grown case: one hold's take-up of the file a writer
// keeps extending.
constexpr uint32_t kRounds = 16;

// n records of owner 0, built as the engine builds them.
void Build(cvtzua::OwnerIndex& index, uint32_t n) {
  index.Reset(n, 64, n + kChanged * kRounds);
  for (uint32_t at = 0; at < n; at += kPiece) index.PushBack(kZeros, at, std::min(n, at + kPiece));
}

void BM_GrownBehindTail(benchmark::State& state) {
  auto n = static_cast<uint32_t>(state.range(0));
  cvtzua::OwnerIndex index;
  Build(index, n);
  for (auto _ : state) {
    index.Grow(n + kChanged);
    for (uint32_t r = n; r < n + kChanged; ++r) index.Insert(kZeros, r);
    n += kChanged;
  }
  if (index.ListOf(kZeros).count != n) state.SkipWithError("lists lost records");
  state.SetItemsProcessed(state.iterations() * kChanged);
  state.counters["index_bytes_a_record"] = static_cast<double>(index.Bytes()) / n;
}

void ChangeAndBack(benchmark::State& state, uint32_t first, uint32_t step) {
  const auto n = static_cast<uint32_t>(state.range(0));
  cvtzua::OwnerIndex index;
  Build(index, n);
  for (auto _ : state) {
    for (uint32_t k = 0; k < kChanged; ++k) {
      const uint32_t r = first + k * step;
      index.Remove(kZeros, r);
      index.Insert(kOther, r);
    }
    for (uint32_t k = 0; k < kChanged; ++k) {
      const uint32_t r = first + k * step;
      index.Remove(kOther, r);
      index.Insert(kZeros, r);
    }
  }
  if (index.ListOf(kZeros).count != n) state.SkipWithError("lists lost records");
  state.SetItemsProcessed(state.iterations() * kChanged * 2);
}

void BM_MiddleChangedAndBack(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  ChangeAndBack(state, n / 4, n / 2 / kChanged);
}

void BM_HeadChangedAndBack(benchmark::State& state) { ChangeAndBack(state, 0, 1); }

BENCHMARK(BM_GrownBehindTail)->Arg(1 << 21)->Arg(1 << 23)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MiddleChangedAndBack)->Arg(1 << 21)->Arg(1 << 23)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadChangedAndBack)->Arg(1 << 21)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
