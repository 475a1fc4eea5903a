#pragma once
#include <cstdint>

// Key and IV of the format's AES encryption from a password and an optional
// 8-byte salt: 262,144 rounds of SHA-1 over the password's UTF-16 bytes, the
// salt and a 3-byte round counter. Shared by the extractor's decryptor and the
// archiver's encryptor so that both sides derive alike.

struct KeyCacheSlot {
  uint8_t Key[16];
  uint8_t Iv[16];
  char Password[128];
  bool HasSalt;
  uint8_t Salt[8];
  bool KeepInput;
};

// The last four derivations, replaced in turn. Lives for the whole process;
// ClearKeyCache wipes it when the program is done with passwords. Fuzzing
// builds keep many more: their inputs come back with the same few hundred
// salts, and a derivation costs more than a whole run of the rest.
#ifdef QEL_FUZZING
constexpr int KeyCacheSlotCount = 4096;
#else
constexpr int KeyCacheSlotCount = 4;
#endif
static_assert((KeyCacheSlotCount & (KeyCacheSlotCount - 1)) == 0, "slots are replaced in turn by a mask");
struct KeyCacheRecord {
  KeyCacheSlot Slots[KeyCacheSlotCount];
  int NextSlot;
};
extern KeyCacheRecord KeyCache;

// Derives key and IV, taking them from the cache when password, salt and
// keepInput were derived before, and storing a fresh result in the cache. False,
// with nothing written, when the password is null or empty. Passwords longer than
// 127 bytes are cut to their first 127 bytes.
bool LookupOrDeriveKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16],
                       uint8_t iv[16]);

// The derivation itself, without the cache (benchmarks; the cached form above is
// what callers use).
void DeriveKeyMaterial(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16],
                       uint8_t iv[16]);

void ClearKeyCache();
