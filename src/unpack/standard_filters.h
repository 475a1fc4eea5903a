#pragma once
#include <cstdint>

// Native versions of the seven filter programs that streams carry most
// often (x86 E8, E8/E9, IA-64, RGB, audio, delta, escaped bytes). They work
// on the filter memory exactly as the programs would: the block at address
// 0, the results in the global area's output position and size.
// `memory` holds FilterMemoryAllocSize bytes; `regs` are R0 to R7.
void RunStandardFilter(uint32_t kind, uint8_t* memory, const uint32_t* regs);
