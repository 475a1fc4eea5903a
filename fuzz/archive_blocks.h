#pragma once
// A lenient view of an archive as blocks, for the structure-aware mutator:
// whatever parses is split into headers (decrypted) and their data, whatever
// does not is kept as raw bytes. Writing it back recomputes what a random
// change would otherwise break first (header checks, data sizes, the CRC of
// stored data, the encryption of headers), so that mutations reach the code
// behind those checks.
#include <cstddef>
#include <cstdint>
#include <vector>

using FuzzBytes = std::vector<uint8_t>;

struct FuzzBlock {
  FuzzBytes Header;  // plain, from the check field on
  FuzzBytes Data;
  uint8_t Salt[8] = {};  // headers of archives with encrypted headers
  bool HasSalt = false;
  bool Touched = false;  // changed by the mutator: its data CRC is renewed
};

// One archive from its marker on: its main header, its blocks and what
// follows them up to the next archive (the next volume when one input
// carries several).
struct FuzzVolume {
  FuzzBytes Main;
  std::vector<FuzzBlock> Blocks;
  FuzzBytes Tail;

  bool HeadersEncrypted() const;
  bool CryptVersion36() const;
};

struct FuzzArchive {
  FuzzBytes Lead;  // input without any marker, or before the first one
  std::vector<FuzzVolume> Volumes;
};

// The fixed password of the archive-level targets.
extern const char* const kFuzzBlocksPassword;

uint16_t FuzzLe16(const FuzzBytes& b, size_t at);
uint32_t FuzzLe32(const FuzzBytes& b, size_t at);
void FuzzPut16(FuzzBytes& b, size_t at, uint16_t v);
void FuzzPut32(FuzzBytes& b, size_t at, uint32_t v);

// False when the input holds no marker (nothing to work on).
bool ParseFuzzArchive(const uint8_t* data, size_t size, FuzzArchive& archive);
// With every length, size field, check and stored-data CRC made consistent,
// and headers encrypted where the main header says so.
FuzzBytes WriteFuzzArchive(const FuzzArchive& archive);
