#pragma once
#include <cstddef>
#include <cstdint>

// AES-128 (FIPS-197) over 16-byte blocks. Round keys are kept as 11 blocks of
// 16 bytes in the standard byte order. A decryption schedule is the encryption
// schedule with round keys 1..9 passed through InvMixColumns (the equivalent
// inverse cipher) and is applied from round key 10 down to 0.
//
// The lookup tables are computed from GF(2^8) arithmetic on first use rather than
// stored in the program file. Where the processor has AES instructions the CBC
// loops use them; the tables are the fallback and give identical results.

typedef uint8_t Aes128RoundKeys[11][16];

// Computes the S-boxes and round tables unless that was done already.
void PrepareAesTables();

void Aes128ExpandEncryptKey(const uint8_t key[16], Aes128RoundKeys roundKeys);
void Aes128ExpandDecryptKey(const uint8_t key[16], Aes128RoundKeys roundKeys);

void Aes128EncryptBlock(const Aes128RoundKeys roundKeys, const uint8_t in[16], uint8_t out[16]);
void Aes128DecryptBlock(const Aes128RoundKeys roundKeys, const uint8_t in[16], uint8_t out[16]);

// CBC over `blocks` whole blocks in place; `chain` holds the IV on entry and the
// chaining value for the next call on return.
void Aes128CbcEncrypt(const Aes128RoundKeys roundKeys, uint8_t chain[16], uint8_t* data, size_t blocks);
void Aes128CbcDecrypt(const Aes128RoundKeys roundKeys, uint8_t chain[16], uint8_t* data, size_t blocks);

// Tests and benchmarks: whether the instruction path is in use, and a switch to
// force the table path (true restores the automatic choice).
bool Aes128HardwareActive();
void Aes128AllowHardware(bool allow);
