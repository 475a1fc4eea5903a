#pragma once
#include <cstdint>

#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/file_system.h"

// Block kinds.
constexpr uint8_t BlockMain = 0x73;
constexpr uint8_t BlockFile = 0x74;
constexpr uint8_t BlockOldComment = 0x75;
constexpr uint8_t BlockClosing1 = 0x76;
constexpr uint8_t BlockClosing2 = 0x79;
constexpr uint8_t BlockService = 0x7A;
constexpr uint8_t BlockEndArchive = 0x7B;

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
constexpr uint16_t FileDirectoryBits = 0x00E0;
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

constexpr int HeadSize = 7;
constexpr int SaltSize = 8;

struct BlockHeader {
  uint16_t CheckValue = 0;
  uint8_t Kind = 0;
  uint16_t BlockFlags = 0;
  uint16_t HeaderLength = 0;
};

struct MainHeader : BlockHeader {
  MainHeader() {
    Kind = BlockMain;
    HeaderLength = 13;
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

  bool IsDirectory() const { return (BlockFlags & FileDirectoryBits) == FileDirectoryBits; }
  bool IsVolumeLabel() const { return HostSystem <= 2 && (Attributes & 0x08) != 0; }
  // Hosts without Windows attribute bits get plain folder/file attributes.
  void NormaliseAttributes() {
    if (HostSystem >= 3) Attributes = IsDirectory() ? 0x10 : 0x20;
  }
};

struct EndHeader : BlockHeader {
  uint32_t CheckData = 0;
  uint16_t VolumeNumber = 0;
};
