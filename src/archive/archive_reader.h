#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/block_header.h"
#include "archive/data_channel.h"
#include "archive/extract_options.h"
#include "crypt/block_decryptor.h"
#include "platform/containers.h"
#include "platform/disk_file.h"

// Holds the MarkerSearchWindow bytes searched for the marker, with room to spare.
constexpr uint32_t MarkerSearchBuffer = 0x80000;

// The most a comment, or any other service data read whole into memory, may
// hold (4 MB): a larger claim is refused as damage, not believed.
constexpr uint32_t MaxServiceDataInMemory = 4u << 20;

// Reads the block structure of an archive file (and of its further volumes).
class ArchiveReader : public DiskFile {
 public:
  explicit ArchiveReader(ExtractOptions* options = nullptr);
  ~ArchiveReader() override;

  // Opening and comments.
  bool OpenArchive(const char* name, const WideChar* wideName);
  bool DetectArchive(bool acceptDamagedMain);
  static bool IsMarker(const uint8_t* bytes);
  // Either array may be null; the narrow one receives ANSI text without terminator.
  bool ReadComment(GrowArray<char>* text, GrowArray<WideChar>* wideText);
  // Data of the service block last read, into `bytes` or `output`.
  bool ReadServiceData(GrowArray<uint8_t>* bytes, DiskFile* output);

  // Header reading.
  size_t ReadBlock();
  void SkipBlock();
  size_t FindBlock(uint8_t kind);
  size_t FindService(const char* name);

  // The header of the entry last read: the service record for a service
  // block, the file record otherwise.
  FileHeader& CurrentEntry() { return LastKind == BlockService ? ServiceHead : FileHead; }

  ExtractOptions* Options;
  int64_t BlockStart = 0;
  int64_t BlockEnd = 0;
  uint8_t LastKind = 0;
  uint16_t ComputedCheck = 0;
  bool HeaderDamaged = false;
  uint8_t HeaderSalt[SaltSize] = {};
  BlockDecryptor HeaderDecryptor;
  uint32_t ArchiveStart = 0;
  bool IsVolume = false;
  bool IsSolid = false;
  bool HasComment = false;
  bool HeadersEncrypted = false;

  BlockHeader Block;
  MainHeader Main;
  FileHeader FileHead;     // kind 0x74
  FileHeader ServiceHead;  // kind 0x7A
  EndHeader End;

  DataChannel Channel;  // for comment and service data

 private:
  void ReadFileHeader(class HeaderBytes& bytes, FileHeader& h, bool service);
  void ReportDamaged(const char* name);
  bool EncryptedCheckHolds(const HeaderBytes& bytes);
  ExtractOptions ownOptions_;
  uint32_t blocksVisited_ = 0;
  // The bytes of the header being read, kept from block to block: a small
  // file's extraction was mostly allocations here.
  GrowArray<uint8_t> headerBuffer_;
};
