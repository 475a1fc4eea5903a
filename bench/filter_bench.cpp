// Filter speed: the archiver's forward x86 transform, the extractor's native
// x86 filter on the same block, and the interpreter running the x86 program
// text over it (what a stream with an unknown program would cost).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "pack/filter_programs.h"
#include "pack/filter_transforms.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace {

// 0x3B000 is 241,664 bytes.
constexpr uint32_t BlockSize = 0x3B000;  // just below the x86 filter's limit

std::vector<uint8_t> CodeLikeBlock() {
  std::mt19937 rng(42);
  std::vector<uint8_t> d(BlockSize);
  for (size_t i = 0; i < d.size(); i++) {
    uint32_t r = rng();
    // About one byte in 23 is 0xE8, the call opcode the x86 filter rewrites. The rest are
    // pseudo-random.
    d[i] = (r % 23 == 0) ? 0xE8 : uint8_t(r >> 8);
  }
  return d;
}

void BM_ForwardX86(benchmark::State& state) {
  std::vector<uint8_t> original = CodeLikeBlock(), work;
  for (auto _ : state) {
    // The transform works in place, so a fresh copy is taken each iteration, and the copy is timed
    // too.
    work = original;
    ForwardX86(work.data(), BlockSize, 0x1000, state.range(0) != 0);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BlockSize);
}
BENCHMARK(BM_ForwardX86)->Arg(0)->Arg(1);

void LoadBlock(FilterVm& vm, const std::vector<uint8_t>& block) {
  std::copy(block.begin(), block.end(), vm.Memory);
  // Register 3 points to the global area, register 4 holds the block length, and register 6 holds
  // the same 0x1000 passed to ForwardX86. All seven are also mirrored into the global area's first
  // words.
  uint32_t regs[7] = {0, 0, 0, FilterGlobalAddress, BlockSize, 0, 0x1000};
  for (int i = 0; i < 7; i++) {
    vm.Regs[i] = regs[i];
    FilterStore32(vm.Memory + FilterGlobalAddress + 4 * i, regs[i]);
  }
  FilterStore32(vm.Memory + FilterGlobalAddress + GlobalBlockLength, BlockSize);
  FilterStore32(vm.Memory + FilterGlobalAddress + GlobalOutputPos, 0);
  // The stack pointer and flags are reset so every run starts from the same state.
  vm.Regs[7] = FilterStackTop;
  vm.Flags = 0;
}

void BM_NativeX86(benchmark::State& state) {
  std::vector<uint8_t> block = CodeLikeBlock();
  // Both decoding benchmarks take the forward-transformed block, so they reverse the transform the
  // archiver applied.
  ForwardX86(block.data(), BlockSize, 0x1000, false);
  FilterVm vm;
  vm.ObtainMemory();
  for (auto _ : state) {
    LoadBlock(vm, block);
    RunStandardFilter(1, vm.Memory, vm.Regs);
    benchmark::DoNotOptimize(vm.Memory);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BlockSize);
}
BENCHMARK(BM_NativeX86);

void BM_InterpretedX86(benchmark::State& state) {
  std::vector<uint8_t> block = CodeLikeBlock();
  ForwardX86(block.data(), BlockSize, 0x1000, false);
  const std::vector<uint8_t>& text = StandardFilterProgram(StandardFilter::E8);
  FilterProgram program;
  // The program is prepared once, outside the loop, so only its execution is timed.
  PrepareProgram(text.data(), uint32_t(text.size()), program, false);
  FilterVm vm;
  vm.ObtainMemory();
  for (auto _ : state) {
    LoadBlock(vm, block);
    vm.ExecuteProgram(program.Commands.data(), uint32_t(program.Commands.size()));
    benchmark::DoNotOptimize(vm.Memory);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BlockSize);
}
BENCHMARK(BM_InterpretedX86);

}  // namespace

BENCHMARK_MAIN();
