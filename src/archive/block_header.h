/*
 * Holds the in-memory records of archive block headers. A common head (check, kind, flags, length)
 * is extended for the main header, for file and service entries, and for the archive end.
 * ArchiveReader fills them field by field. FileHeader also keeps the combined 64-bit sizes, the
 * decoded names and four timestamps.
 */
#pragma once
#include <cstdint>

#include "format/block_layout.h"
#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/file_system.h"

static_assert(MaxNameUnits + 1 == MaxNameLength, "a name buffer holds the longest name and its terminator");

struct BlockHeader {
  uint16_t CheckValue = 0;
  uint8_t Kind = 0;
  uint16_t BlockFlags = 0;
  uint16_t HeaderLength = 0;
};

struct MainHeader : BlockHeader {
  MainHeader() {
    Kind = BlockMain;
    HeaderLength = MainHeaderSize;
  }
  uint16_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  uint8_t CryptVersion = 0;
};

struct FileHeader : BlockHeader {
  uint32_t PackedSizeLow = 0;
  uint32_t UnpackedSizeLow = 0;
  uint8_t HostSystem = 0;
  uint32_t DataCrc = 0;
  uint32_t DosTime = 0;
  uint8_t UnpackVersion = 0;
  uint8_t CompressionMethod = 0;
  uint16_t NameLength = 0;
  uint32_t Attributes = 0;
  uint32_t PackedSizeHigh = 0;
  uint32_t UnpackedSizeHigh = 0;
  char Name[MaxNameLength] = {};          // OEM code page
  WideChar WideName[MaxNameLength] = {};  // empty without a Unicode name
  GrowArray<uint8_t> ServiceData;
  uint8_t Salt[SaltSize] = {};
  TimeStamp ModifiedTime;
  TimeStamp CreatedTime;
  TimeStamp AccessedTime;
  TimeStamp ArchivedTime;
  uint64_t PackedSize = 0;
  uint64_t UnpackedSize = 0;

  // Every bit of FileDirectoryBits must be set; one bit alone is not a directory.
  bool IsDirectory() const { return (BlockFlags & FileDirectoryBits) == FileDirectoryBits; }
  bool IsVolumeLabel() const { return HostSystem <= HostWin32 && (Attributes & 0x08) != 0; }
  // Hosts without Windows attribute bits get plain folder/file attributes.
  void NormaliseAttributes() {
    // For example, a host above HostWin32 gets 0x10 for a directory and 0x20 for anything else.
    if (HostSystem > HostWin32) Attributes = IsDirectory() ? 0x10 : 0x20;
  }
};

struct EndHeader : BlockHeader {
  uint32_t CheckData = 0;
  uint16_t VolumeNumber = 0;
};
