#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/block_layout.h"
#include "format/lz_codes.h"
#include "platform/charset.h"
#include "platform/file_system.h"

// Fields of one file or service header as the writer fills them in. Flags that
// follow from the data (large sizes, Unicode name, salt, extended times) are
// added by BuildEntryHeader; the caller gives only the others.
struct EntryHeaderFields {
  uint8_t Kind = BlockFile;
  uint16_t Flags = 0;
  uint64_t PackedSize = 0;
  uint64_t UnpackedSize = 0;
  uint8_t HostSystem = HostWin32;
  uint32_t DataCrc = 0;
  uint32_t DosTime = 0;
  uint8_t UnpackVersion = PackVersion36;
  uint8_t Method = MethodStored;
  uint32_t Attributes = 0;
  std::vector<uint8_t> NameField;
  bool UnicodeName = false;
  std::vector<uint8_t> ServiceData;
  bool HasSalt = false;
  uint8_t Salt[SaltSize] = {};
  std::vector<uint8_t> ExtendedTimes;  // encoded, empty for none
};

void StoreLe16(uint8_t* p, uint16_t v);
void StoreLe32(uint8_t* p, uint32_t v);

// Low 16 bits of the CRC32 of the header after its check field.
uint16_t HeaderCheckValue(const uint8_t* header, size_t length);

// Complete headers with their check values. An empty result means the
// header would exceed the 16-bit length field.
std::vector<uint8_t> BuildMainHeader(uint16_t flags, bool withCryptVersion, uint8_t cryptVersion);
std::vector<uint8_t> BuildEntryHeader(const EntryHeaderFields& fields);
std::vector<uint8_t> BuildEndHeader(uint16_t flags);

// MS-DOS date-time of a local time; years outside 1980..2107 are clamped.
uint32_t DosTimeOf(const TimeStamp& time);
// The extended-time record (flag word and data) for the given times; null or
// unset times are left out. The modification time must be set.
std::vector<uint8_t> EncodeExtendedTimes(const TimeStamp& modified, const TimeStamp* created,
                                         const TimeStamp* accessed);

// How names that are not plain ASCII carry their Unicode form.
enum class NameEncoding { Compact, Utf8 };

// The name field for an archived name given in UTF-16 with backslashes.
// `unicode` tells whether the field holds a Unicode form. False when the
// name is empty or too long for the reader's buffers.
bool EncodeNameField(const std::u16string& wideName, NameEncoding encoding,
                     std::vector<uint8_t>& field, bool& unicode);
// The OEM code page form of a UTF-16 name, one byte per unit; units that the
// OEM page cannot hold become '_'.
std::string WideToOemName(const std::u16string& wideName);
// The compact encoding of `wide` against its narrow twin `narrow`.
std::vector<uint8_t> EncodeCompactName(const std::string& narrow, const std::u16string& wide);
