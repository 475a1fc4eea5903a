#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 (reflected, polynomial 0xEDB88320) without complement at either end:
// callers start with 0xFFFFFFFF and complement the final value.
uint32_t Crc32Update(uint32_t value, const void* data, size_t count);
// The same value from the slicing tables alone, never the carry-less multiply
// path; for tests and benchmarks that compare the paths.
uint32_t Crc32UpdateTableOnly(uint32_t value, const void* data, size_t count);
// The same value without the 512-bit folding (what processors without
// AVX-512 run): 128-bit carry-less multiply where there is one, else tables.
uint32_t Crc32UpdateNarrowOnly(uint32_t value, const void* data, size_t count);
// Builds the table now; Crc32Update also builds it on first use.
void BuildCrc32Table();
// The 256-entry table (built on demand); the header check and the filter
// recognition use the plain form.
const uint32_t* Crc32Table();
