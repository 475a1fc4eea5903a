#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"

// Decodes the compact Unicode form that follows the narrow name in a file
// header. `narrow` must hold at least `maxUnits` bytes (the header's 4096-byte
// name buffer does): operation 3 indexes it by destination position.
// Always terminates `dest`; returns the number of units before the terminator.
size_t DecodeCompactName(const uint8_t* narrow, const uint8_t* enc, size_t encSize, WideChar* dest,
                         size_t maxUnits);
