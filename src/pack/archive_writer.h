#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypt/aes128.h"
#include "pack/header_builder.h"

// Where the writer's bytes go, one volume after the other. Volumes are
// numbered from 0; a single-file archive is volume 0 alone.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual bool BeginVolume(size_t index) = 0;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  virtual bool EndVolume() = 0;
  // Overwrites bytes already written to the open volume (offset counted from
  // the volume's start); the next Write still appends at the end.
  virtual bool Patch(uint64_t offset, const uint8_t* data, size_t size) = 0;
  // Why the last call failed (for the user).
  virtual std::string LastError() const { return "write error"; }
};

// Packed data handed to the writer piece by piece, for entries too large to
// hold in memory.
class PackedSource {
 public:
  virtual ~PackedSource() = default;
  // The next `size` bytes of the packed data; false on a read error.
  virtual bool Next(uint8_t* buffer, size_t size) = 0;
  // CRC32 of the unpacked data; asked once all packed data was taken.
  virtual uint32_t UnpackedCrc() = 0;
};

// Volumes kept in memory (tests, and callers that post-process the bytes).
class MemoryArchiveOutput : public ArchiveOutput {
 public:
  bool BeginVolume(size_t index) override;
  bool Write(const uint8_t* data, size_t size) override;
  bool EndVolume() override { return true; }
  bool Patch(uint64_t offset, const uint8_t* data, size_t size) override;
  std::vector<std::vector<uint8_t>> Volumes;
};

struct ArchiveSettings {
  bool Solid = false;
  // Version of the packed format and of the encryption (29 or 36).
  uint8_t Version = 36;
  // Stores the crypt version in the main header (wanted with any encryption).
  bool MarkCryptVersion = false;
  // Every header after the main header is encrypted with this password.
  bool EncryptHeaders = false;
  std::string HeaderPassword;
  // Volumes of at most this many bytes; 0 for one file of any size.
  uint64_t VolumeSize = 0;
  bool NumberedVolumes = true;
  // Self-extractor code in front of the first volume's archive.
  std::vector<uint8_t> Stub;
};

// Lays out the blocks of an archive: marker and main header per volume,
// service and file blocks with their data, end blocks that chain volumes.
// File data is split across volumes where a volume fills up; headers are
// never split. Headers are encrypted here when the settings ask for it; file
// data arrives already packed (and encrypted when so flagged).
class ArchiveWriter {
 public:
  ArchiveWriter(ArchiveOutput& output, const ArchiveSettings& settings);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Starts the first volume. False (with Error()) on an unusable stub, a
  // volume size too small for the archive's own overhead, or a write error.
  bool Begin();
  // A service block (such as the comment) with its data; it must fit in the
  // current volume whole. fields.PackedSize is set from `size`.
  bool AddService(EntryHeaderFields fields, const uint8_t* data, size_t size);
  // A file header with its packed data. fields.DataCrc is the CRC32 of the
  // unpacked file; fields.PackedSize is set from `size`.
  bool AddEntry(EntryHeaderFields fields, const uint8_t* data, uint64_t size);
  // The same for data that arrives from a source: `size` packed bytes are
  // taken from it. Each part's header is written first and completed with
  // its CRC once the part's data is through.
  bool AddEntry(EntryHeaderFields fields, PackedSource& source, uint64_t size);
  // Writes the closing end block.
  bool Finish();

  const std::string& Error() const { return error_; }
  // The failure came from the output (a write or create error), not from
  // what was asked of the writer.
  bool OutputFailed() const { return outputFailed_; }
  size_t VolumeCount() const { return volumeIndex_ + 1; }
  // Bytes the header takes in the archive (salt and padding included).
  size_t HeaderSpace(size_t headerLength) const;

 private:
  bool StartVolume();
  bool NextVolume();
  bool WriteBytes(const uint8_t* data, size_t size);
  bool WriteHeader(const std::vector<uint8_t>& header);
  // The header as it goes into the archive: salted and encrypted when the
  // settings ask for it.
  std::vector<uint8_t> SealHeader(const std::vector<uint8_t>& header) const;
  bool Fail(const std::string& message);
  bool OutputFail();
  uint64_t RoomLeft() const;

  ArchiveOutput& output_;
  ArchiveSettings settings_;
  std::string error_;
  size_t volumeIndex_ = 0;
  uint64_t volumeUsed_ = 0;
  bool volumeFresh_ = true;
  bool failed_ = false;
  bool outputFailed_ = false;
  // Header encryption: one salt per archive, so the extractor derives the key
  // once and finds it in its key cache for every further header.
  uint8_t headerSalt_[SaltSize] = {};
  uint8_t headerIv_[16] = {};
  Aes128RoundKeys headerKeys_ = {};
};
