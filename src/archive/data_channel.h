#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/block_decryptor.h"
#include "unpack/unpack_io.h"

class ArchiveReader;
class DiskFile;
struct FileHeader;

// Stands between the archive, the decoder and the output: limits reads to the
// entry's packed data, follows split entries into the next volume, decrypts in
// place, and writes unpacked data to a file or memory while keeping the CRCs.
// It buffers nothing: reads land in the caller's buffer, writes go straight out.
class DataChannel : public UnpackIo {
 public:
  DataChannel();
  ~DataChannel() override;
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  void Reset();
  // A null link leaves the stored one as it was.
  void SetEnds(ArchiveReader* source, DiskFile* destination);
  void SetDecryption(uint32_t version, const char* password, const uint8_t* salt, bool version36);
  void SetMemoryOutput(uint8_t* buffer, uint32_t size);
  // Per-entry counters and CRC registers back to their start values.
  void ResetCounters();

  // `buffer` must have room for `count` rounded up to 16 (decryption works on
  // whole blocks).
  int ReadPacked(uint8_t* buffer, uint32_t count) override;
  void WriteUnpacked(const uint8_t* data, size_t count) override;
  void CopyStored(uint64_t size);

  bool MemoryOutput = false;
  uint8_t* MemoryPointer = nullptr;
  uint32_t MemoryRoom = 0;
  int64_t PackedLeft = 0;
  bool ReportProgress = true;
  bool TestMode = false;
  bool SkipCrc = false;
  ArchiveReader* Source = nullptr;
  DiskFile* Destination = nullptr;
  FileHeader* ServiceHeader = nullptr;
  BlockDecryptor Decryptor;
  uint32_t DecryptVersion = 0;
  char CommandLetter = 0;
  bool ContinuesInNext = false;
  bool VolumeMissing = false;
  int64_t ProgressTotal = 0;
  int64_t PackedRead = 0;
  uint64_t UnpackedWritten = 0;
  uint32_t UnpackedCrc = 0xFFFFFFFFu;
  uint32_t PackedCrc = 0xFFFFFFFFu;
};
