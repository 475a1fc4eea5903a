#pragma once
#include <cstdint>

// The margins that let the decoder's loops read input and write the window
// without a bounds test per bit or per byte. Each says how much must be left
// before a step starts, and why that is enough.

// Input: valid bytes left ahead of the read position (readTop is the first
// byte that is not valid; past it lie stale bytes and then zero padding).
//
// The main loop refills below this. An LZ symbol with its match takes at
// most 64 bits (main code and length bits 20, distance code, bits and low
// code 44), and the 64-bit loads of the bit buffer look at most 8 bytes past
// the bits still held (up to 8 bytes more): one symbol started inside the
// margin reads at most 19 bytes on, so the LZ run checks only between
// symbols. The PPM run checks after each byte it decodes. The same distance
// from the buffer's end is where PPM input refills (PpmInput), and the PPM
// run's direct reads stop there too, so both take the same bytes between
// refills.
constexpr int32_t InputRefillMargin = 30;
// Before a block header: the LZ form's two flag bits and its 20 code-length
// lengths of 4 bits (8 for a 15) are at most 162 bits, and a peek uses the 3
// bytes from its position, so the last one ends in the 22nd byte. The PPM
// form reads its 7 bytes through PpmInput.
constexpr int32_t HeaderRefillMargin = 25;
// Before each code length: one code of at most 15 bits (ending at most 2
// bytes on), then a peek of 3 bytes for up to 7 bits of count.
constexpr int32_t CodeLengthRefillMargin = 5;
// Before each byte of a filter record in LZ form: 8 bits at any bit offset
// span two bytes.
constexpr int32_t RecordByteRefillMargin = 2;

// Window: room left before the first byte not yet flushed.
//
// The main loop flushes at this room or less. A new LZ match is at most
// 258 + 2 bytes long, so the write position never reaches the first unwritten
// byte (which would make a full window look empty). Longer PPM matches make
// room for themselves first.
constexpr uint32_t FlushMargin = 260;
