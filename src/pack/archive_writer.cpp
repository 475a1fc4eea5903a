/*
 * Writes an archive's block layout to an ArchiveOutput. Begin opens volume 0 with the optional
 * stub, the marker and the main header; AddService and AddEntry then append headed blocks, and
 * Finish closes the archive with an end block. Before each block, RoomLeft decides whether the
 * current volume must be ended with an end block and a new one started. File data is copied from a
 * PackedSource in chunks, and each part's header is written first and patched later with its CRC.
 * Failure is sticky: the first message is kept and every later call returns false.
 */
#include "pack/archive_writer.h"

#include <cstdio>
#include <cstring>

#include "core/crc32.h"
#include "crypt/key_derivation.h"
#include "crypt/secure_zero.h"
#include "platform/random_bytes.h"

// Volumes must be opened in order 0, 1, 2 and so on; any other index is refused.
bool MemoryArchiveOutput::BeginVolume(size_t index) {
  if (index != Volumes.size()) return false;
  Volumes.emplace_back();
  return true;
}

bool MemoryArchiveOutput::Write(const uint8_t* data, size_t size) {
  if (Volumes.empty()) return false;
  Volumes.back().insert(Volumes.back().end(), data, data + size);
  return true;
}

bool MemoryArchiveOutput::Patch(uint64_t offset, const uint8_t* data, size_t size) {
  // Written as a subtraction so that offset + size cannot overflow; the patch must lie wholly
  // inside the open volume.
  if (Volumes.empty() || offset > Volumes.back().size() || size > Volumes.back().size() - offset) return false;
  memcpy(Volumes.back().data() + offset, data, size);
  return true;
}

namespace {

// An entry held in memory, as a source.
class MemorySource : public PackedSource {
 public:
  MemorySource(const uint8_t* data, uint32_t crc) : data_(data), crc_(crc) {}
  bool Next(uint8_t* buffer, size_t size) override {
    if (size) memcpy(buffer, data_ + offset_, size);
    offset_ += size;
    return true;
  }
  uint32_t UnpackedCrc() override { return crc_; }

 private:
  const uint8_t* data_;
  size_t offset_ = 0;
  uint32_t crc_;
};

std::string Format(const char* format, unsigned long long a, unsigned long long b = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

// Offset of the first marker in the bytes, or -1.
long long FindMarker(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < MarkerSize) return -1;
  // Tries every start offset, so a marker is found wherever it lies in the bytes.
  for (size_t i = 0; i + MarkerSize <= bytes.size(); i++)
    if (IsArchiveMarker(&bytes[i])) return static_cast<long long>(i);
  return -1;
}

size_t EndBlockLength() { return HeadSize; }

}  // namespace

ArchiveWriter::ArchiveWriter(ArchiveOutput& output, const ArchiveSettings& settings)
    : output_(output), settings_(settings) {}

ArchiveWriter::~ArchiveWriter() {
  SecureZero(headerIv_, sizeof headerIv_);
  SecureZero(headerKeys_, sizeof headerKeys_);
  if (!settings_.HeaderPassword.empty()) SecureZero(&settings_.HeaderPassword[0], settings_.HeaderPassword.size());
}

bool ArchiveWriter::Fail(const std::string& message) {
  // Only the first failure's message is kept, and failed_ stays set so that AddService, AddEntry
  // and Finish return false at once.
  if (!failed_) error_ = message;
  failed_ = true;
  return false;
}

bool ArchiveWriter::OutputFail() {
  // The output is marked as the cause only when nothing failed before, so OutputFailed agrees with
  // Error.
  if (!failed_) outputFailed_ = true;
  return Fail(output_.LastError());
}

size_t ArchiveWriter::HeaderSpace(size_t length) const {
  if (!settings_.EncryptHeaders) return length;
  // The salt goes in front, then the header rounded up to whole 16-byte AES blocks: a 30-byte
  // header takes SaltSize + 32.
  return SaltSize + ((length + 15) & ~static_cast<size_t>(15));
}

uint64_t ArchiveWriter::RoomLeft() const {
  if (settings_.VolumeSize == 0) return ~0ull;
  // Space is kept for the end header that closes every volume: with VolumeSize 1000, 900 bytes
  // used and a 20-byte reserve, 80 bytes remain.
  uint64_t reserve = HeaderSpace(EndBlockLength());
  uint64_t used = volumeUsed_ + reserve;
  return used >= settings_.VolumeSize ? 0 : settings_.VolumeSize - used;
}

bool ArchiveWriter::WriteBytes(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  if (!output_.Write(data, size)) return OutputFail();
  // volumeUsed_ counts from the volume's start, stub included, which is also where Patch offsets
  // are counted from.
  volumeUsed_ += size;
  return true;
}

std::vector<uint8_t> ArchiveWriter::SealHeader(const std::vector<uint8_t>& header) const {
  if (!settings_.EncryptHeaders) return header;
  // The vector is zero-filled, so the padding up to the block boundary is zero bytes.
  std::vector<uint8_t> sealed(HeaderSpace(header.size()), 0);
  memcpy(sealed.data(), headerSalt_, SaltSize);
  memcpy(sealed.data() + SaltSize, header.data(), header.size());
  // Every header starts its own chain from the derived IV, as the reader
  // keys its decryptor anew for each header.
  uint8_t chain[16];
  memcpy(chain, headerIv_, 16);
  Aes128CbcEncrypt(headerKeys_, chain, sealed.data() + SaltSize, (sealed.size() - SaltSize) / 16);
  SecureZero(chain, sizeof chain);
  return sealed;
}

bool ArchiveWriter::WriteHeader(const std::vector<uint8_t>& header) {
  // An empty header is how the builder reports one that is too long.
  if (header.empty()) return Fail("header too long");
  std::vector<uint8_t> sealed = SealHeader(header);
  return WriteBytes(sealed.data(), sealed.size());
}

bool ArchiveWriter::Begin() {
  const std::vector<uint8_t>& stub = settings_.Stub;
  if (!stub.empty()) {
    // The extractor looks for the marker at offset 0 or wholly inside bytes
    // 7 .. 7 + window; a stub must place it there and must not hold one itself.
    if (stub.size() < MarkerSize) return Fail("the self-extractor stub is too small");
    if (stub.size() > MarkerSearchWindow)
      return Fail(Format("the self-extractor stub is larger than %llu bytes; the extractor would not find the archive",
                         static_cast<unsigned long long>(MarkerSearchWindow)));
    long long inStub = FindMarker(stub);
    if (inStub >= 0)
      return Fail(Format("the self-extractor stub holds the archive marker at offset %llu; the extractor would "
                         "take that for the archive",
                         static_cast<unsigned long long>(inStub)));
  }
  if (settings_.Version != 29 && settings_.Version != 36) return Fail("unsupported format version");
  if (settings_.EncryptHeaders) {
    if (settings_.HeaderPassword.empty()) return Fail("header encryption needs a password");
    if (!RandomBytes(headerSalt_, SaltSize)) return Fail("the system's random source failed");
    uint8_t key[16];
    // Keys are derived once per archive from the one salt; every header is then sealed with these
    // keys and this IV.
    DeriveKeyMaterial(settings_.HeaderPassword.c_str(), headerSalt_, settings_.Version >= 36, key, headerIv_);
    PrepareAesTables();
    Aes128ExpandEncryptKey(key, headerKeys_);
    SecureZero(key, sizeof key);
    // The password is wiped as soon as the keys exist; only the round keys and the IV stay.
    SecureZero(&settings_.HeaderPassword[0], settings_.HeaderPassword.size());
    settings_.HeaderPassword.clear();
  }
  volumeIndex_ = 0;
  return StartVolume();
}

bool ArchiveWriter::StartVolume() {
  volumeUsed_ = 0;
  volumeFresh_ = true;
  if (!output_.BeginVolume(volumeIndex_)) return OutputFail();
  if (volumeIndex_ == 0 && !WriteBytes(settings_.Stub.data(), settings_.Stub.size())) return false;
  uint16_t flags = 0;
  if (settings_.VolumeSize) flags |= MainIsVolume;
  if (settings_.VolumeSize && settings_.NumberedVolumes) flags |= MainNumberedVolumes;
  if (settings_.Solid) flags |= MainSolid;
  if (settings_.EncryptHeaders) flags |= MainEncryptedHeaders;
  bool withVersion = settings_.MarkCryptVersion || settings_.EncryptHeaders;
  std::vector<uint8_t> main = BuildMainHeader(flags, withVersion, settings_.Version);
  uint8_t marker[MarkerSize];
  CopyArchiveMarker(marker);
  if (!WriteBytes(marker, MarkerSize) || !WriteBytes(main.data(), main.size())) return false;
  // A volume must hold its marker, its main header and its closing end header, or no block could
  // ever be placed in it.
  if (settings_.VolumeSize && volumeUsed_ + HeaderSpace(EndBlockLength()) > settings_.VolumeSize)
    return Fail(Format("the volume size of %llu bytes is too small: a volume needs %llu bytes for its own headers",
                       settings_.VolumeSize, volumeUsed_ + HeaderSpace(EndBlockLength())));
  return true;
}

bool ArchiveWriter::NextVolume() {
  // The end header flagged EndNextVolume tells the reader that the archive goes on in the next
  // volume.
  if (!WriteHeader(BuildEndHeader(EndNextVolume))) return false;
  if (!output_.EndVolume()) return OutputFail();
  volumeIndex_++;
  return StartVolume();
}

bool ArchiveWriter::AddService(EntryHeaderFields fields, const uint8_t* data, size_t size) {
  if (failed_) return false;
  fields.Kind = BlockService;
  fields.PackedSize = size;
  std::vector<uint8_t> header = BuildEntryHeader(fields);
  if (header.empty()) return Fail("service header too long");
  uint64_t need = HeaderSpace(header.size()) + size;
  if (need > RoomLeft()) {
    // A block that does not fit in a fresh volume would not fit in any later one, so it is refused
    // instead of starting another volume.
    if (volumeFresh_) return Fail(Format("a service block of %llu bytes does not fit in a volume of %llu bytes", need,
                                         settings_.VolumeSize));
    if (!NextVolume()) return false;
    if (need > RoomLeft())
      return Fail(Format("a service block of %llu bytes does not fit in a volume of %llu bytes", need,
                         settings_.VolumeSize));
  }
  volumeFresh_ = false;
  return WriteHeader(header) && WriteBytes(data, size);
}

bool ArchiveWriter::AddEntry(EntryHeaderFields fields, const uint8_t* data, uint64_t size) {
  // MemorySource indexes with size_t, so the whole entry must be addressable.
  if (size > static_cast<size_t>(-1)) return Fail("entry too large for memory");
  MemorySource source(data, fields.DataCrc);
  return AddEntry(fields, source, size);
}

bool ArchiveWriter::AddEntry(EntryHeaderFields fields, PackedSource& source, uint64_t size) {
  if (failed_) return false;
  fields.Kind = BlockFile;
  fields.PackedSize = size;
  // The split flags are set anew for each part, so any the caller passed are cleared.
  const uint16_t baseFlags = fields.Flags & static_cast<uint16_t>(~(FileFromPrevious | FileToNext));
  // The header's length does not depend on how the data is split, so one
  // build tells how much room every part's header needs.
  std::vector<uint8_t> probe = BuildEntryHeader(fields);
  if (probe.empty()) return Fail("file header too long");
  const uint64_t headerSpace = HeaderSpace(probe.size());

  std::vector<uint8_t> buffer;
  uint64_t offset = 0;
  bool first = true;
  for (;;) {
    uint64_t remaining = size - offset;
    uint64_t room = RoomLeft();
    // A header is placed only where at least one data byte fits after it; a file with no data
    // needs room for its header alone.
    uint64_t need = headerSpace + (remaining ? 1 : 0);
    if (need > room) {
      if (volumeFresh_)
        return Fail(Format("a volume of %llu bytes cannot hold a file header of %llu bytes and its data",
                           settings_.VolumeSize, headerSpace));
      if (!NextVolume()) return false;
      continue;
    }
    uint64_t part = remaining;
    // For example, room 1000, headerSpace 50 and 2000 bytes remaining give a 950-byte part with
    // FileToNext set; the next volume takes the rest.
    if (part > room - headerSpace) part = room - headerSpace;
    bool toNext = part < remaining;
    fields.Flags = baseFlags | (first ? 0 : FileFromPrevious) | (toNext ? FileToNext : 0);
    fields.PackedSize = part;
    // This is a placeholder until the part's data has gone through; the header is rebuilt and
    // patched over itself below.
    fields.DataCrc = 0;
    const uint64_t headerAt = volumeUsed_;
    volumeFresh_ = false;
    if (!WriteHeader(BuildEntryHeader(fields))) return false;
    uint32_t partCrc = 0xFFFFFFFFu;
    uint64_t done = 0;
    while (done < part) {
      // Data is copied in chunks of at most 1 MiB, so the buffer stays bounded however large the
      // part is.
      size_t chunk = static_cast<size_t>(part - done > (1u << 20) ? (1u << 20) : part - done);
      buffer.resize(chunk);
      if (!source.Next(buffer.data(), chunk)) return Fail("read error");
      partCrc = Crc32Update(partCrc, buffer.data(), chunk);
      if (!WriteBytes(buffer.data(), chunk)) return false;
      done += chunk;
    }
    offset += part;
    // A part that continues in the next volume carries the CRC of its own
    // packed bytes; the last part carries the file's CRC, known only now.
    fields.DataCrc = toNext ? ~partCrc : source.UnpackedCrc();
    std::vector<uint8_t> sealed = SealHeader(BuildEntryHeader(fields));
    if (!output_.Patch(headerAt, sealed.data(), sealed.size())) return OutputFail();
    if (!toNext) return true;
    // The next volume's part is written with FileFromPrevious, because first is cleared below.
    if (!NextVolume()) return false;
    first = false;
  }
}

bool ArchiveWriter::Finish() {
  if (failed_) return false;
  // Flags 0 mark the last volume, with nothing following.
  if (!WriteHeader(BuildEndHeader(0))) return false;
  if (!output_.EndVolume()) return OutputFail();
  return true;
}
