// CRC-32 throughput on 64 KiB blocks, the size stored extraction hands over:
// the dispatching entry (carry-less multiply where the CPU has it, 512 bits
// wide with AVX-512) against the 128-bit folding, the slicing tables alone
// and libdeflate's CRC-32.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <libdeflate.h>

#include "core/crc32.h"

namespace {

std::vector<uint8_t> Block(size_t size) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(size);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

template <uint32_t (*Update)(uint32_t, const void*, size_t)>
void BM_Crc32(benchmark::State& state) {
  const std::vector<uint8_t> data = Block(static_cast<size_t>(state.range(0)));
  uint32_t crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = Update(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// libdeflate complements at both ends; ours leaves that to the caller.
uint32_t Libdeflate(uint32_t crc, const void* data, size_t count) { return ~libdeflate_crc32(~crc, data, count); }

BENCHMARK_TEMPLATE(BM_Crc32, Crc32Update)->Arg(64 << 10)->Arg(4 << 10)->Arg(512)->Arg(64)->Arg(128)->Arg(200);
BENCHMARK_TEMPLATE(BM_Crc32, Crc32UpdateNarrowOnly)->Arg(64 << 10)->Arg(4 << 10)->Arg(512);
BENCHMARK_TEMPLATE(BM_Crc32, Crc32UpdateTableOnly)->Arg(64 << 10)->Arg(4 << 10)->Arg(512)->Arg(64)->Arg(128)->Arg(200);

BENCHMARK_TEMPLATE(BM_Crc32, Libdeflate)->Arg(64 << 10);

}  // namespace
