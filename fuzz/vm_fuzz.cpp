// The filter program interpreter: the input is program text (its first byte
// the check byte, as in a record), parsed and run once over memory holding
// the rest of the input, with the standard programs run natively as well.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace {
void RunStandard(void*, uint32_t kind, FilterVm& vm) { RunStandardFilter(kind, vm.Memory, vm.Regs); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FilterVm* vm = [] {
    auto* v = new FilterVm;
    if (!v->ObtainMemory()) __builtin_trap();
    v->SetStandardFilterHandler(&RunStandard, nullptr);
    return v;
  }();
  bool recognize = (data[0] & 1) != 0;
  data++;
  size--;
  FilterProgram program;
  PrepareProgram(data, uint32_t(size), program, recognize);
  std::memset(vm->Memory, 0, FilterMemoryAllocSize);
  std::memcpy(vm->Memory, data, size < FilterMemorySize ? size : FilterMemorySize);
  for (uint32_t i = 0; i < FilterInitRegCount; i++) vm->Regs[i] = 0;
  // The block: everything the input gave, as a filter run would set it.
  vm->Regs[4] = uint32_t(size < FilterGlobalAddress ? size : FilterGlobalAddress);
  vm->Regs[7] = FilterStackTop;
  vm->Flags = 0;
  FilterStore32(vm->Memory + FilterGlobalAddress + GlobalBlockLength, uint32_t(size));
  vm->ExecuteProgram(program.Commands.data(), uint32_t(program.Commands.size()));
  return 0;
}
