/*
 * Turns a password and an optional 8-byte salt into a 16-byte key and IV, keeping recent results
 * in the global KeyCache. LookupOrDeriveKey copies the password into a fixed 128-byte field and
 * searches the slots for the same password, salt and keepInput. On a miss it derives the key and
 * IV and overwrites the slot at NextSlot, which then advances round-robin. DeriveKeyMaterial runs
 * the same derivation without the cache. Local buffers that held password or digest bytes are
 * wiped with SecureZero before returning.
 */
#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt/secure_zero.h"
#include "crypt/sha1.h"
#include "platform/charset.h"

KeyCacheRecord KeyCache;

namespace {

// The IV loop in DeriveFromField takes one byte every HashRounds/16 = 16384 rounds, so the 262,144
// rounds give exactly 16 IV bytes.
constexpr uint32_t HashRounds = 0x40000;
constexpr int PasswordField = 128;

// The 128-byte form under which a password is hashed and cached.
void CopyPassword(const char* password, char out[PasswordField]) {
  size_t length = std::strlen(password);
  // Cuts the password to 127 bytes and zero-fills the rest, so all 128 bytes are set when the
  // field is copied whole into a slot.
  if (length > PasswordField - 1) length = PasswordField - 1;
  std::memcpy(out, password, length);
  std::memset(out + length, 0, PasswordField - length);
}

bool SlotMatches(const KeyCacheSlot& slot, const char* password, const uint8_t* salt, bool keepInput) {
  // An all-zero slot counts as empty, and ClearKeyCache leaves every slot that way; empty
  // passwords never get a slot because LookupOrDeriveKey rejects them.
  if (slot.Password[0] == 0 || slot.KeepInput != keepInput) return false;
  if (std::strcmp(slot.Password, password) != 0) return false;
  // A lookup without a salt matches only a slot stored without one.
  if (salt == nullptr) return !slot.HasSalt;
  return slot.HasSalt && std::memcmp(slot.Salt, salt, 8) == 0;
}

void DeriveFromField(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16],
                     uint8_t iv[16]) {
  WideChar wide[PasswordField];
  if (!CharToWide(password, wide, PasswordField)) wide[0] = 0;
  // Guarantees a terminator for the unit count below, even after a conversion that filled the
  // whole buffer.
  wide[PasswordField - 1] = 0;
  int units = 0;
  while (wide[units] != 0) ++units;

  // P: password bytes then salt. With keepInput false the hashing overwrites
  // parts of it and the next round hashes what it left, which is the point.
  uint8_t input[2 * (PasswordField - 1) + 8];
  WideToRawBytes(wide, input, units);
  uint32_t length = uint32_t(2 * units);
  if (salt != nullptr) {
    std::memcpy(input + length, salt, 8);
    length += 8;
  }

  Sha1Context context;
  Sha1Init(context);
  uint32_t digest[5];
  for (uint32_t i = 0; i < HashRounds; ++i) {
    Sha1Update(context, input, length, keepInput);
    // The round number as three little-endian bytes, e.g. i = 0x010203 feeds 03 02 01.
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    Sha1Update(context, counter, 3, keepInput);
    // Finalises a copy so that the main context keeps hashing; at i = 16384·j the low byte of H4
    // becomes iv[j].
    if (i % (HashRounds / 16) == 0) {
      Sha1Context copy = context;
      Sha1Final(copy, digest, keepInput);
      iv[i / (HashRounds / 16)] = uint8_t(digest[4]);
    }
  }
  Sha1Final(context, digest, keepInput);
  // The key is H0..H3, each stored low byte first; H4 goes only into the IV.
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) key[4 * k + m] = uint8_t(digest[k] >> (8 * m));

  SecureZero(wide, sizeof(wide));
  SecureZero(input, sizeof(input));
  SecureZero(digest, sizeof(digest));
}

}  // namespace

void DeriveKeyMaterial(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16],
                       uint8_t iv[16]) {
  char field[PasswordField];
  CopyPassword(password != nullptr ? password : "", field);
  DeriveFromField(field, salt, keepInput, key, iv);
  SecureZero(field, sizeof(field));
}

bool LookupOrDeriveKey(const char* password, const uint8_t* salt, bool keepInput, uint8_t key[16],
                       uint8_t iv[16]) {
  if (password == nullptr || password[0] == 0) return false;
  char field[PasswordField];
  CopyPassword(password, field);
  for (const KeyCacheSlot& slot : KeyCache.Slots) {
    if (SlotMatches(slot, field, salt, keepInput)) {
      std::memcpy(key, slot.Key, 16);
      std::memcpy(iv, slot.Iv, 16);
      SecureZero(field, sizeof(field));
      return true;
    }
  }
  DeriveFromField(field, salt, keepInput, key, iv);

  // The mask is valid only because the header asserts that KeyCacheSlotCount is a power of two.
  KeyCacheSlot& slot = KeyCache.Slots[KeyCache.NextSlot & (KeyCacheSlotCount - 1)];
  std::memcpy(slot.Password, field, PasswordField);
  slot.HasSalt = salt != nullptr;
  if (salt != nullptr)
    std::memcpy(slot.Salt, salt, 8);
  else
    std::memset(slot.Salt, 0, 8);
  slot.KeepInput = keepInput;
  std::memcpy(slot.Key, key, 16);
  std::memcpy(slot.Iv, iv, 16);
  KeyCache.NextSlot = (KeyCache.NextSlot + 1) & (KeyCacheSlotCount - 1);
  SecureZero(field, sizeof(field));
  return true;
}

void ClearKeyCache() { SecureZero(&KeyCache, sizeof(KeyCache)); }
