#pragma once
#include <cstdint>
#include <cstring>

// The block layout of an archive: the marker, the block kinds, their flags
// and the fixed sizes. The reader and the writer both take these numbers from
// here; fixtures written byte by byte in the tests keep them honest.

// The marker that begins an archive. The self-extractor searches its own file
// for it, so no program may hold the seven bytes in a row, not even in its
// debug information: they are kept in two pieces, and a writer puts them
// together only at run time.
constexpr int MarkerSize = 7;
constexpr char ArchiveMarkerHead[] = "Qe";
constexpr char ArchiveMarkerTail[] = "l!\x1A\x07";  // its terminator is the marker's last byte

inline bool IsArchiveMarker(const uint8_t* b) {
  return b[0] == uint8_t(ArchiveMarkerHead[0]) && b[1] == uint8_t(ArchiveMarkerHead[1]) &&
         std::memcmp(b + 2, ArchiveMarkerTail, MarkerSize - 2) == 0;
}

inline void CopyArchiveMarker(uint8_t* out) {
  std::memcpy(out, ArchiveMarkerHead, 2);
  std::memcpy(out + 2, ArchiveMarkerTail, MarkerSize - 2);
}

// A marker not at offset 0 must lie wholly within this many bytes after
// offset 7 (a stub larger than that cannot carry an archive).
constexpr uint32_t MarkerSearchWindow = 0x80000 - 16;

// Block kinds.
constexpr uint8_t BlockMain = 0x73;
constexpr uint8_t BlockFile = 0x74;
constexpr uint8_t BlockOldComment = 0x75;
constexpr uint8_t BlockClosing1 = 0x76;
constexpr uint8_t BlockClosing2 = 0x79;
constexpr uint8_t BlockService = 0x7A;
constexpr uint8_t BlockEndArchive = 0x7B;

// Blocks of other kinds: a 32-bit data size follows the head.
constexpr uint16_t BlockHasData = 0x8000;

// Main header flags.
constexpr uint16_t MainIsVolume = 0x0001;
constexpr uint16_t MainOldComment = 0x0002;
constexpr uint16_t MainSolid = 0x0008;
constexpr uint16_t MainNumberedVolumes = 0x0010;
constexpr uint16_t MainEncryptedHeaders = 0x0080;
constexpr uint16_t MainHasCryptVersion = 0x0200;

// File and service header flags.
constexpr uint16_t FileFromPrevious = 0x0001;
constexpr uint16_t FileToNext = 0x0002;
constexpr uint16_t FileEncrypted = 0x0004;
constexpr uint16_t FileOldComment = 0x0008;
constexpr uint16_t FileSolid = 0x0010;
constexpr uint16_t FileDirectoryBits = 0x00E0;  // all three set: a directory
constexpr uint16_t FileLargeSizes = 0x0100;
constexpr uint16_t FileUnicodeName = 0x0200;
constexpr uint16_t FileHasSalt = 0x0400;
constexpr uint16_t FileVersioned = 0x0800;
constexpr uint16_t FileExtendedTime = 0x1000;

// End of archive flags.
constexpr uint16_t EndNextVolume = 0x0001;
constexpr uint16_t EndHasCheck = 0x0002;
constexpr uint16_t EndZeroTail = 0x0004;
constexpr uint16_t EndHasVolumeNumber = 0x0008;

// Sizes. A file or service header's name starts after its fixed fields, or
// 8 bytes later with FileLargeSizes.
constexpr int HeadSize = 7;
constexpr int MainHeaderSize = 13;
constexpr int FileHeaderFixedSize = 32;
constexpr int SaltSize = 8;
// With MainEncryptedHeaders every block from here on (counted from the
// marker) is stored encrypted: the marker and a main header without
// CryptVersion stay plain.
constexpr int EncryptedHeadersOffset = MarkerSize + MainHeaderSize;

// Longest name field the reader takes in full, and longest name it keeps
// (in bytes of the narrow name or units of the wide one).
constexpr uint32_t MaxNameField = 4095;
constexpr uint32_t MaxNameUnits = 1023;

// Hosts up to this one store Windows attribute bits.
constexpr uint8_t HostWin32 = 2;

// Compression methods: stored, and the range service data may use.
constexpr uint8_t MethodStored = 0x30;
constexpr uint8_t MethodBest = 0x35;
