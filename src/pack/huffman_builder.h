#pragma once
#include <cstdint>

// Code lengths for a frequency table, limited to maxBits. Symbols with a
// frequency of 0 get length 0. Two or more used symbols always form a
// complete code; a single used symbol gets length 1.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxBits, uint8_t* lengths);

// Canonical codes in the order the decoder rebuilds them: shorter codes first,
// and within one length by increasing symbol value, counting up from zero.
void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);

// Cost in bits of coding `freqs` with `lengths`.
uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int count);
