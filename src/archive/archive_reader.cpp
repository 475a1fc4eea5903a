#include "archive/archive_reader.h"

#include <cstring>

#include "archive/header_bytes.h"
#include "archive/name_decoder.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {
constexpr size_t NameBufferSize = 4096;

void CopyName(char* dest, const char* source) {
  size_t n = strlen(source);
  if (n > MaxNameLength - 1) n = MaxNameLength - 1;
  memcpy(dest, source, n);
  dest[n] = 0;
}
}  // namespace

ArchiveReader::ArchiveReader(ExtractOptions* options) : Options(options ? options : &ownOptions_) {
  ShareWrite = Options->ShareArchive;
  ReadAhead();
  Channel.Reset();
}

ArchiveReader::~ArchiveReader() {
  FileHead.ServiceData.Clean();
  ServiceHead.ServiceData.Clean();
}

void ArchiveReader::ReportDamaged(const char* name) {
  ReportMessage(FileName, MsgHeaderCorrupt, name);
}

// The check over all bytes of the header, as the end of ReadBlock computes it
// (the fields are only read from the held bytes, so it is the same value). An
// end block that fails it is still taken when the 7 bytes before the current
// position are zero.
bool ArchiveReader::EncryptedCheckHolds(const HeaderBytes& bytes) {
  if (Block.CheckValue == bytes.HeaderCheck(false)) return true;
  if (Block.Kind != BlockEndArchive || !(Block.BlockFlags & EndZeroTail)) return false;
  int64_t here = Tell();
  bool accepted = false;
  if (here >= HeadSize) {
    Seek(here - HeadSize, FileBegin);
    accepted = true;
    for (int i = 0; i < HeadSize; i++)
      if (ReadByte() != 0) accepted = false;
  }
  Seek(here, FileBegin);
  return accepted;
}

size_t ArchiveReader::ReadBlock() {
  // A failed encrypted header closes the file; nothing more can be read then.
  if (!IsOpened()) return 0;
  BlockStart = Tell();
  const int64_t previousEnd = BlockEnd;
  bool encrypted = HeadersEncrypted && BlockStart >= static_cast<int64_t>(ArchiveStart) + 20;
  if (encrypted) {
    if (Read(HeaderSalt, SaltSize) != SaltSize) return 0;
    if (Options->Password[0] == 0) {
      if (!AskRunPassword(*Options, PasswordKind::Headers, FileName, Options->Password)) {
        Close();
        Stop(ExitCancelled);
        return 0;  // reached only while a user break does not stop the process
      }
    }
    DeriveKey(HeaderDecryptor, Options->Password, HeaderSalt, Main.CryptVersion >= 36, false);
  }
  HeaderBytes bytes(*this, encrypted ? &HeaderDecryptor : nullptr, headerBuffer_);

  bytes.Fill(HeadSize);
  if (bytes.Filled == 0) {
    int64_t length = FileLength();
    if (BlockStart > length || previousEnd > length) {
      ReportMessage(FileName, MsgUnexpectedEnd);
      SetErrorCode(ExitWarning);
    }
    return 0;
  }
  Block.CheckValue = bytes.GetWord();
  Block.Kind = bytes.GetByte();
  Block.BlockFlags = bytes.GetWord();
  Block.HeaderLength = bytes.GetWord();
  // A head cut short by the end of the file counts as a damaged header.
  const bool shortHead = Block.HeaderLength < HeadSize || bytes.Overrun;
  if (!shortHead) {
    if (Block.Kind == BlockOldComment || (Block.Kind == BlockMain && (Block.BlockFlags & MainOldComment)))
      bytes.Fill(6);
    else
      bytes.Fill(Block.HeaderLength - HeadSize);
  }
  // A wrong password turns the whole header into noise: its check is
  // verified before any field is believed, so that noise never passes for a
  // damaged header or an entry with a strange name.
  if (encrypted && !EncryptedCheckHolds(bytes)) {
    ReportMessage(FileName, MsgCrcEncrypted, FileName);
    Close();
    HeaderDamaged = true;
    SetErrorCode(ExitDataError);
    return 0;
  }
  if (shortHead) {
    ReportDamaged("???");
    HeaderDamaged = true;
    SetErrorCode(ExitDataError);
    return 0;
  }

  BlockEnd = BlockStart + Block.HeaderLength;

  switch (Block.Kind) {
    case BlockMain:
      static_cast<BlockHeader&>(Main) = Block;
      Main.Reserved1 = bytes.GetWord();
      Main.Reserved2 = bytes.GetLong();
      Main.CryptVersion = (Block.BlockFlags & MainHasCryptVersion) ? bytes.GetByte() : 0;
      break;
    case BlockFile:
    case BlockService:
      ReadFileHeader(bytes, Block.Kind == BlockFile ? FileHead : ServiceHead, Block.Kind == BlockService);
      if (bytes.Overrun) {
        // The header ends before its own fields: nothing in it can be trusted.
        ReportDamaged("???");
        HeaderDamaged = true;
        SetErrorCode(ExitDataError);
        return 0;
      }
      break;
    case BlockEndArchive:
      static_cast<BlockHeader&>(End) = Block;
      End.CheckData = (Block.BlockFlags & EndHasCheck) ? bytes.GetLong() : 0;
      End.VolumeNumber = (Block.BlockFlags & EndHasVolumeNumber) ? bytes.GetWord() : 0;
      break;
    default:
      if (Block.BlockFlags & BlockHasData) BlockEnd += static_cast<int64_t>(bytes.GetLong());
      break;
  }

  ComputedCheck = bytes.HeaderCheck(false);
  LastKind = Block.Kind;

  if (encrypted)
    BlockEnd = static_cast<int64_t>(static_cast<uint64_t>(BlockEnd) + (bytes.Bytes.Size() - bytes.Filled) + SaltSize);

  if (BlockEnd <= BlockStart) {
    ReportDamaged("???");
    HeaderDamaged = true;
    SetErrorCode(ExitDataError);
    return 0;
  }
  return bytes.Filled;
}

void ArchiveReader::ReadFileHeader(HeaderBytes& bytes, FileHeader& h, bool service) {
  static_cast<BlockHeader&>(h) = Block;
  h.PackedSizeLow = bytes.GetLong();
  h.UnpackedSizeLow = bytes.GetLong();
  h.HostSystem = bytes.GetByte();
  h.DataCrc = bytes.GetLong();
  h.DosTime = bytes.GetLong();
  h.UnpackVersion = bytes.GetByte();
  h.CompressionMethod = bytes.GetByte();
  h.NameLength = bytes.GetWord();
  h.Attributes = bytes.GetLong();
  if (h.BlockFlags & FileLargeSizes) {
    h.PackedSizeHigh = bytes.GetLong();
    h.UnpackedSizeHigh = bytes.GetLong();
  } else {
    h.PackedSizeHigh = h.UnpackedSizeHigh = 0;
    if (h.UnpackedSizeLow == 0xFFFFFFFFu) {
      h.UnpackedSizeLow = 0;
      h.UnpackedSizeHigh = 0x7FFFFFFF;
    }
  }
  h.PackedSize = (static_cast<uint64_t>(h.PackedSizeHigh) << 32) | h.PackedSizeLow;
  h.UnpackedSize = (static_cast<uint64_t>(h.UnpackedSizeHigh) << 32) | h.UnpackedSizeLow;

  uint8_t nameBuffer[NameBufferSize] = {};
  size_t taken = h.NameLength < NameBufferSize - 1 ? h.NameLength : NameBufferSize - 1;
  bytes.GetBytes(nameBuffer, taken);
  nameBuffer[taken] = 0;
  CopyName(h.Name, reinterpret_cast<const char*>(nameBuffer));

  if (service) {
    int64_t count = static_cast<int64_t>(h.HeaderLength) - h.NameLength - 32;
    if (h.BlockFlags & FileHasSalt) count -= SaltSize;
    if (count > 0) {
      h.ServiceData.SetSize(static_cast<size_t>(count));
      bytes.GetBytes(h.ServiceData.Data, static_cast<size_t>(count));
    } else {
      h.ServiceData.SetSize(0);
    }
    h.WideName[0] = 0;
  } else {
    h.WideName[0] = 0;
    if (h.BlockFlags & FileUnicodeName) {
      size_t z = strlen(reinterpret_cast<const char*>(nameBuffer));
      if (z == taken) {
        // Undecodable bytes become U+FFFD instead of ending the name: a cut
        // name could fall together with another entry's.
        Utf8ToWideReplacing(reinterpret_cast<const char*>(nameBuffer), h.WideName, MaxNameLength - 1);
        char ansi[MaxNameLength];
        // A character the code page lacks stays '?': a look-alike (a full-width
        // dot or backslash made a real one) would be another name.
        WideToCharExact(h.WideName, ansi, MaxNameLength - 1);
        ansi[MaxNameLength - 1] = 0;
        // Cut short by the buffer it would be another name.
        if (strlen(ansi) >= MaxNameLength - 2) ansi[0] = 0;
        ConvertAnsiToOem(ansi, h.Name);
      } else {
        // The encoded part may only use the bytes actually taken from the field.
        DecodeCompactName(nameBuffer, nameBuffer + z + 1, taken - z - 1, h.WideName, MaxNameLength);
      }
      if (h.WideName[0] == 0) h.BlockFlags &= static_cast<uint16_t>(~FileUnicodeName);
    }
    if (h.UnpackVersion < 20 && (h.Attributes & 0x10)) h.BlockFlags |= FileDirectoryBits;
    if (h.HostSystem >= 6) h.Attributes = h.IsDirectory() ? 0x10 : 0x20;
    for (char* p = h.Name; *p; p = NextChar(p))
      if (*p == '/') *p = '\\';
    for (WideChar* p = h.WideName; *p; p++)
      if (*p == '/') *p = '\\';
  }

  if (h.BlockFlags & FileHasSalt) bytes.GetBytes(h.Salt, SaltSize);

  h.ModifiedTime.SetFromDos(h.DosTime);
  h.CreatedTime.Clear();
  h.AccessedTime.Clear();
  h.ArchivedTime.Clear();
  if (h.BlockFlags & FileExtendedTime) {
    uint32_t flags = bytes.GetWord();
    TimeStamp* times[4] = {&h.ModifiedTime, &h.CreatedTime, &h.AccessedTime, &h.ArchivedTime};
    for (int i = 0; i < 4; i++) {
      uint32_t bits = (flags >> ((3 - i) * 4)) & 0xF;
      if (!(bits & 8)) continue;
      TimeStamp& t = *times[i];
      if (i != 0) t.SetFromDos(bytes.GetLong());
      if (bits & 4) t.Second++;
      int k = static_cast<int>(bits & 3);
      uint32_t sub = 0;
      for (int j = 0; j < k; j++) sub |= static_cast<uint32_t>(bytes.GetByte()) << (8 * (j + 3 - k));
      t.SubSecond = sub;
    }
  }

  // Sizes from a damaged header may be anything: add without signed overflow;
  // a result at or before BlockStart is refused below.
  BlockEnd = static_cast<int64_t>(static_cast<uint64_t>(BlockEnd) + h.PackedSize);

  if (bytes.Overrun) return;  // reported by the caller as a damaged header
  uint16_t check = bytes.HeaderCheck((h.BlockFlags & FileOldComment) != 0);
  ComputedCheck = check;
  if (check != h.CheckValue) {
    if (service) {
      size_t n = strlen(h.Name);
      const char* mark = "- ???";
      for (size_t i = 0; mark[i] && n < MaxNameLength - 1; i++) h.Name[n++] = mark[i];
      h.Name[n] = 0;
    }
    HeaderDamaged = true;
    SetErrorCode(ExitWarning);
    ReportDamaged(OemToCharStatic(h.Name));
  }
}

void ArchiveReader::SkipBlock() {
  // A block claiming more data than the file holds: stop at the end of the
  // file (the next ReadBlock reports the unexpected end) rather than ask the
  // system for a position it may refuse, which would end the run.
  int64_t length = FileLength();
  Seek(BlockEnd > length ? length : BlockEnd, FileBegin);
}

size_t ArchiveReader::FindBlock(uint8_t kind) {
  for (;;) {
    size_t n = ReadBlock();
    if (n == 0) return 0;
    if ((++blocksVisited_ & 127) == 0) CheckBreak();
    if (LastKind == BlockEndArchive && kind != BlockEndArchive) return 0;
    if (LastKind == kind) return n;
    SkipBlock();
  }
}

size_t ArchiveReader::FindService(const char* name) {
  for (;;) {
    size_t n = ReadBlock();
    if (n == 0 || LastKind == BlockEndArchive) return 0;
    if (LastKind == BlockService && strcmp(ServiceHead.Name, name) == 0) return n;
    SkipBlock();
  }
}
