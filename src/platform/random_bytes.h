#pragma once
#include <cstddef>
#include <cstdint>

// Fills `out` from the operating system's random source; false on failure.
bool RandomBytes(uint8_t* out, size_t count);
