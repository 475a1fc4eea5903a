/*
 * Carries an entry's packed bytes from the archive reader to a decoder or a straight copy. It
 * carries the unpacked bytes to memory, to a file, or nowhere in test mode, keeping CRCs and byte
 * counts on the way. A user sets it up with Reset, SetMemoryOutput, SetDecryption and SetEnds
 * before decoding. ReadPacked moves on to the next volume when PackedLeft reaches zero and the
 * entry continues there.
 */
#include "archive/data_channel.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "core/crc32.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "platform/containers.h"
#include "platform/disk_file.h"

namespace {
// Stored data passes through here twice (read in, written out) and is
// checksummed in between: pieces of 256 KB halve the system's cost of the
// calls against 64 KB and still stay in the processor's second-level cache
// between the three (measured: stored extraction at cp's speed, against
// 0.8 of it with 64 KB).
constexpr uint32_t StoredBufferSize = 0x40000;
}

DataChannel::DataChannel() { Reset(); }

DataChannel::~DataChannel() = default;

void DataChannel::Reset() {
  MemoryOutput = false;
  MemoryPointer = nullptr;
  MemoryRoom = 0;
  PackedLeft = 0;
  ReportProgress = true;
  TestMode = false;
  SkipCrc = false;
  Source = nullptr;
  Destination = nullptr;
  ServiceHeader = nullptr;
  DecryptVersion = 0;
  CommandLetter = 0;
  ContinuesInNext = false;
  VolumeMissing = false;
  ProgressTotal = 0;
  ResetCounters();
}

void DataChannel::ResetCounters() {
  PackedRead = 0;
  UnpackedWritten = 0;
  UnpackedCrc = 0xFFFFFFFFu;
  PackedCrc = 0xFFFFFFFFu;
}

void DataChannel::SetEnds(ArchiveReader* source, DiskFile* destination) {
  // A null argument keeps the current end, so one side can be set alone.
  if (source) Source = source;
  if (destination) Destination = destination;
}

void DataChannel::SetDecryption(uint32_t version, const char* password, const uint8_t* salt, bool version36) {
  // Without a password DecryptVersion is 0 and ReadPacked decrypts nothing, though a key is still
  // derived.
  DecryptVersion = (password && password[0]) ? version : 0;
  DeriveKey(Decryptor, password ? password : "", salt, version36, version < 29);
}

void DataChannel::SetMemoryOutput(uint8_t* buffer, uint32_t size) {
  MemoryOutput = true;
  MemoryPointer = buffer;
  MemoryRoom = size;
}

int DataChannel::ReadPacked(uint8_t* buffer, uint32_t count) {
  int64_t total = 0;
  uint8_t* p = buffer;
  int last = 0;
  while (count > 0) {
    int64_t n = count;
    // Reads never go past PackedLeft. With PackedLeft at 0 and no continuation, the loop ends
    // having read 0 bytes.
    if (PackedLeft < n) n = PackedLeft;
    if (Source == nullptr || !Source->IsOpened()) return -1;
    if (n > 0) {
      if (n > 0x7FFFFFF0) n = 0x7FFFFFF0;
      last = Source->Read(p, static_cast<int32_t>(n));
    } else {
      last = 0;
    }
    if (last < 0) break;
    const FileHeader& head = ServiceHeader ? *ServiceHeader : Source->FileHead;
    // The packed CRC is kept only for entries split over volumes.
    if (head.BlockFlags & FileToNext) PackedCrc = Crc32Update(PackedCrc, p, static_cast<size_t>(last));
    PackedRead += last;
    p += last;
    total += last;
    count -= static_cast<uint32_t>(last);
    PackedLeft -= last;
    // For example, a request for 100 bytes with 40 left reads those 40, moves to the next volume,
    // and goes on there with the remaining 60.
    if (PackedLeft == 0 && ContinuesInNext) {
      if (!AdvanceVolume(*Source, this, CommandLetter)) {
        VolumeMissing = true;
        return -1;
      }
      continue;  // the rest of the request comes from the new volume
    }
    break;
  }
  if (Source && ReportProgress)
    CurrentFrontend().ShowProgress(ProgressTotal, Source->BlockStart + PackedRead,
                                   static_cast<int64_t>(Source->FileHead.UnpackedSize), UnpackedWritten);
  if (last != -1 && DecryptVersion != 0 && total > 0) {
    // Decryption works on whole 16-byte blocks, so 37 bytes read decrypt 48. The buffer must hold
    // the rounded-up size.
    int32_t blocks = static_cast<int32_t>((total + 15) & ~static_cast<int64_t>(15));
    DecryptBlocks(Decryptor, buffer, blocks);
  }
  CheckBreak();
  return last == -1 ? -1 : static_cast<int>(total);
}

void DataChannel::WriteUnpacked(const uint8_t* data, size_t count) {
  if (MemoryOutput) {
    // A write larger than the room left is not stored but is still counted, so UnpackedWritten no
    // longer matches the claim.
    if (count <= MemoryRoom) {
      if (count) memcpy(MemoryPointer, data, count);
      MemoryPointer += count;
      MemoryRoom -= static_cast<uint32_t>(count);
    }
  } else if (!TestMode && Destination != nullptr) {
    Destination->WriteLarge(data, count);
  }
  UnpackedWritten += count;
  if (!SkipCrc) UnpackedCrc = Crc32Update(UnpackedCrc, data, count);
  CheckBreak();
}

void DataChannel::CopyStored(uint64_t size) {
  uint8_t* buffer = static_cast<uint8_t*>(HeapAllocate(StoredBufferSize));
  if (buffer == nullptr) ReportMemoryError();
  for (;;) {
    int n = ReadPacked(buffer, StoredBufferSize);
    if (n <= 0) break;
    // A piece read past the size still left is cut to that size before it is written.
    uint64_t part = static_cast<uint64_t>(n) < size ? static_cast<uint64_t>(n) : size;
    WriteUnpacked(buffer, static_cast<size_t>(part));
    size -= part;
  }
  HeapRelease(buffer);
}
