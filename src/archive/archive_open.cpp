/*
 * Opens an archive, finds where it starts, takes its main-header flags, and reads the comment or
 * other service data into memory or a file. OpenArchive runs DetectArchive, which leaves the file
 * positioned just after the main header. ReadComment keeps the file position with a guard and
 * finds the comment's service block with FindService. ReadServiceData relies on ServiceHead and
 * ComputedCheck from the last ReadBlock and drives Channel through a decoder for packed data or a
 * plain copy for stored data.
 */
#include <cstring>

#include "archive/archive_reader.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "unpack/decoder.h"

bool ArchiveReader::IsMarker(const uint8_t* b) { return IsArchiveMarker(b); }

bool ArchiveReader::OpenArchive(const char* name, const WideChar* wideName) {
  if (!OpenOrReport(name, wideName)) return false;
  if (!DetectArchive(false)) {
    ReportMessage(FileName, MsgUnknownFormat, FileName);
    Close();
    return false;
  }
  return true;
}

bool ArchiveReader::DetectArchive(bool acceptDamagedMain) {
  HeadersEncrypted = false;
  uint8_t marker[MarkerSize];
  // A file shorter than the marker is not an archive.
  if (Read(marker, MarkerSize) != MarkerSize) return false;
  ArchiveStart = 0;
  // The marker is searched for in the next MarkerSearchWindow bytes. A match i bytes into the
  // buffer read from position p gives ArchiveStart = p + i.
  if (!IsMarker(marker)) {
    uint8_t* buffer = static_cast<uint8_t*>(HeapAllocate(MarkerSearchBuffer));
    if (buffer == nullptr) ReportMemoryError();
    int64_t p = Tell();
    int got = Read(buffer, static_cast<int32_t>(MarkerSearchWindow));
    if (got > 0) {
      size_t n = static_cast<size_t>(got);
      for (size_t i = 0; i + MarkerSize <= n; i++) {
        // The first-byte test spares the full marker comparison at most offsets.
        if (buffer[i] != uint8_t(ArchiveMarkerHead[0]) || !IsMarker(buffer + i)) continue;
        ArchiveStart = static_cast<uint32_t>(p + static_cast<int64_t>(i));
        Seek(ArchiveStart, FileBegin);
        Read(marker, MarkerSize);
        break;
      }
    }
    HeapRelease(buffer);
    // The search starts after the first marker read, so any start found is above 0, and 0 here
    // means no marker.
    if (ArchiveStart == 0) return false;
  }

  // Without a readable main header the stale records would pass the check
  // below and the block walk would start from the wrong place.
  if (ReadBlock() == 0) return false;
  SkipBlock();
  // A mismatch is always reported. A caller that passes acceptDamagedMain goes on with the flags
  // as read.
  if (ComputedCheck != Main.CheckValue) {
    ReportMessage(FileName, MsgArchiveHeaderCorrupt, FileName);
    if (!acceptDamagedMain) return false;
  }
  IsVolume = (Main.BlockFlags & MainIsVolume) != 0;
  IsSolid = (Main.BlockFlags & MainSolid) != 0;
  HasComment = (Main.BlockFlags & MainOldComment) != 0;
  HeadersEncrypted = (Main.BlockFlags & MainEncryptedHeaders) != 0;
  // Encryption versions above 36 are refused with a warning code.
  if (Main.CryptVersion > 36) {
    SetErrorCode(ExitWarning);
    return false;
  }

  // The service blocks right after the main header are read only to note a CMT comment block.
  // BlockStart, BlockEnd and the file position are then put back, so the caller sees the state the
  // main header left.
  int64_t position = Tell();
  int64_t savedStart = BlockStart, savedEnd = BlockEnd;
  while (IsOpened() && ReadBlock() != 0 && LastKind == BlockService) {
    if (strcmp(ServiceHead.Name, "CMT") == 0) HasComment = true;
    SkipBlock();
  }
  BlockStart = savedStart;
  BlockEnd = savedEnd;
  // A failed encrypted header closes the file; there is nothing to go back to.
  if (IsOpened()) Seek(position, FileBegin);
  return true;
}

bool ArchiveReader::ReadComment(GrowArray<char>* text, GrowArray<WideChar>* wideText) {
  // Returns false with the arrays untouched when there is no comment, no narrow array, or the file
  // is closed.
  if (!HasComment || text == nullptr || !IsOpened()) return false;
  FilePositionGuard guard(*this);
  // For the old style, the head at a fixed offset past ArchiveStart is read again. Whatever text
  // already holds is converted from OEM to ANSI through a terminated copy, and widened when
  // wideText is given.
  if (Main.BlockFlags & MainOldComment) {
    // Old-style comments are not decoded: only the head of the block is read.
    Seek(static_cast<int64_t>(ArchiveStart) + 20, FileBegin);
    ReadBlock();
    if (text->Size() != 0) {
      GrowArray<char> copy(text->Size() + 1);
      memcpy(copy.Data, text->Data, text->Size());
      copy[text->Size()] = 0;
      ConvertOemToAnsi(copy.Data, copy.Data);
      memcpy(text->Data, copy.Data, text->Size());
      if (wideText) {
        wideText->SetSize(text->Size() + 1);
        CharToWide(copy.Data, wideText->Data, static_cast<int>(text->Size() + 1));
        wideText->SetSize(WideLength(wideText->Data));
      }
    }
    return text->Size() != 0;
  }

  // New-style comments are a CMT service block, searched for from just past the marker and the
  // main header.
  Seek(static_cast<int64_t>(ArchiveStart) + Main.HeaderLength + MarkerSize, FileBegin);
  if (FindService("CMT") == 0) return false;

  // Attribute bit 0 marks UTF-16 little-endian text. Each byte pair makes one unit, so bytes 0x41
  // 0x00 give 'A'; an odd last byte is dropped.
  bool unicode = (ServiceHead.Attributes & 0x01) != 0;
  GrowArray<uint8_t> raw;
  if (!ReadServiceData(&raw, nullptr)) raw.SetSize(0);
  size_t n = raw.Size();
  if (unicode) {
    size_t units = n / 2;
    GrowArray<WideChar> wide(units + 1);
    for (size_t i = 0; i < units; i++)
      wide[i] = static_cast<WideChar>(raw[2 * i] | (raw[2 * i + 1] << 8));
    wide[units] = 0;
    // Up to 4 narrow bytes per unit are allowed. An empty or failed conversion leaves an empty
    // string, and the size is then cut to the string's length.
    text->SetSize(4 * units + 1);
    if (units == 0 || !WideToChar(wide.Data, text->Data, static_cast<int>(4 * units))) text->Data[0] = 0;
    text->Data[4 * units] = 0;
    text->SetSize(strlen(text->Data));
    if (wideText) {
      wideText->SetSize(units + 1);
      memcpy(wideText->Data, wide.Data, (units + 1) * sizeof(WideChar));
      wideText->SetSize(WideLength(wideText->Data));
    }
  } else {
    // Other comments are copied as they are. The wide text is converted from a terminated copy,
    // and a failed conversion leaves it empty.
    text->SetSize(n);
    if (n) memcpy(text->Data, raw.Data, n);
    if (wideText) {
      GrowArray<char> copy(n + 1);
      if (n) memcpy(copy.Data, raw.Data, n);
      copy[n] = 0;
      wideText->SetSize(n + 1);
      if (!CharToWide(copy.Data, wideText->Data, static_cast<int>(n + 1))) wideText->Data[0] = 0;
      wideText->SetSize(WideLength(wideText->Data));
    }
  }
  return text->Size() != 0;
}

bool ArchiveReader::ReadServiceData(GrowArray<uint8_t>* bytes, DiskFile* output) {
  FileHeader& h = ServiceHead;
  // ComputedCheck must be ServiceHead's check from the preceding ReadBlock; a mismatch is a data
  // error.
  if (ComputedCheck != h.CheckValue) {
    SetErrorCode(ExitDataError);
    return false;
  }
  // Only methods 0x30 to 0x35 and unpack versions up to 36 are handled. Others return false
  // without an error code.
  if (h.CompressionMethod < 0x30 || h.CompressionMethod > 0x35 || h.UnpackVersion > 36) return false;
  // An empty block that does not continue in the next volume succeeds with nothing read, and bytes
  // is left as it was.
  if (h.PackedSizeLow == 0 && !(h.BlockFlags & FileToNext)) return true;
  if (bytes == nullptr && output == nullptr) return false;
  if (output == nullptr) {
    // Memory is given by what the archive can hold, never by the claim alone:
    // the cap, and for stored data in this volume the bytes that are there.
    bool fits = h.UnpackedSizeLow <= MaxServiceDataInMemory;
    // For example, stored data claiming 1000 unpacked bytes, with only 600 bytes left in the file,
    // fails here before any allocation.
    if (fits && h.CompressionMethod == 0x30 && !(h.BlockFlags & FileToNext)) {
      int64_t left = FileLength() - Tell();
      fits = h.UnpackedSizeLow <= h.PackedSizeLow && static_cast<int64_t>(h.PackedSizeLow) <= left;
    }
    if (!fits) {
      SetErrorCode(ExitDataError);
      bytes->Clean();
      return false;
    }
  }

  Channel.Reset();
  Decoder* decoder = nullptr;
  if (h.CompressionMethod != 0x30) {
    // Stored data needs no window; only packed service data gets a decoder.
    decoder = CreateObject<Decoder>(Channel);
    if (decoder == nullptr) ReportMemoryError();
    decoder->InitWindow();
  }
  if (output == nullptr) {
    // In memory mode the array is sized to the claim and filled by the channel. With an output
    // file, the channel writes through Destination.
    bytes->SetSize(h.UnpackedSizeLow);
    Channel.SetMemoryOutput(bytes->Data, h.UnpackedSizeLow);
  }
  if (h.BlockFlags & FileEncrypted) {
    // Encrypted data without a password fails without setting an error code.
    if (Options->Password[0] == 0) {
      DestroyObject(decoder);
      if (bytes) bytes->Clean();
      return false;
    }
    Channel.SetDecryption(h.UnpackVersion, Options->Password, (h.BlockFlags & FileHasSalt) ? h.Salt : nullptr,
                          h.UnpackVersion >= 36);
  }
  // PackedLeft keeps reads inside this block. ContinuesInNext lets the channel go on into the next
  // volume when PackedLeft runs out.
  Channel.PackedLeft = h.PackedSizeLow;
  Channel.ReportProgress = false;
  Channel.SetEnds(this, output);
  Channel.ContinuesInNext = (h.BlockFlags & FileToNext) != 0;
  Channel.ServiceHeader = &h;
  if (decoder) {
    decoder->SetDestSize(h.UnpackedSizeLow);
    decoder->Decode(h.UnpackVersion, false);
  } else {
    Channel.CopyStored(h.UnpackedSizeLow);
  }
  DestroyObject(decoder);
  // Data that ends short of its claim would leave the rest of the array as
  // it was allocated; data beyond it never reached the array.
  bool ok = ~Channel.UnpackedCrc == h.DataCrc && (output != nullptr || Channel.UnpackedWritten == h.UnpackedSizeLow);
  Channel.ServiceHeader = nullptr;
  if (!ok) {
    SetErrorCode(ExitDataError);
    if (bytes) bytes->Clean();
    return false;
  }
  return true;
}
