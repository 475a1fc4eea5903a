#pragma once
#include <cstdint>

// SHA-1 with one twist: when `keepInput` is false every 64-byte block is
// compressed in place, so a block taken straight from the caller's data is left
// holding the last sixteen message-schedule words (W64..W79, little-endian).
// Archives of the older encryption version were keyed with that behaviour, so
// the key derivation reproduces it exactly. With `keepInput` true the caller's
// data is never touched.
struct Sha1Context {
  uint32_t HashState[5];
  uint32_t BitCount[2];  // low word, then high word
  uint8_t Buffer[64];
};

void Sha1Init(Sha1Context& context);
// `data` is not const: with keepInput false, whole blocks taken directly from
// it are overwritten (see above).
void Sha1Update(Sha1Context& context, uint8_t* data, uint32_t count, bool keepInput);
// Gives H0..H4 as numbers and wipes the context; Sha1Init before reuse.
void Sha1Final(Sha1Context& context, uint32_t digest[5], bool keepInput);
void Sha1Transform(Sha1Context& context, uint8_t block[64], bool keepInput);
