// NameCrc over a million 35-character names: the table-driven checksum must
// stay far below a second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cvtzua/namecrc.h"

namespace {

std::vector<std::string> MakeNames(size_t n) {
  std::vector<std::string> names(n, std::string(35, ' '));
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (auto& s : names)
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(0x20 + x % 0xDF);
    }
  return names;
}

void BM_NameCrcMillion(benchmark::State& state) {
  static const std::vector<std::string> names = MakeNames(1000000);
  for (auto _ : state) {
    uint32_t acc = 0;
    for (const auto& n : names) acc ^= cvtzua::NameCrc(n);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_NameCrcMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
