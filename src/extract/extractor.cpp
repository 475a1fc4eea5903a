#include "extract/extractor.h"

#include <cstring>

#include "archive/volumes.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "crypt/secure_zero.h"
#include "extract/extraction_log.h"
#include "extract/service_restore.h"
#include "extract/target_name.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "unpack/decoder.h"

Extractor::Extractor(char commandLetter) {
  Channel.Reset();
  Unpacker = CreateObject<Decoder>(Channel);
  if (Unpacker == nullptr) ReportMemoryError();
  Unpacker->InitWindow();
  Channel.CommandLetter = commandLetter;
}

Extractor::~Extractor() {
  DestroyObject(Unpacker);
  SecureZero(Password, sizeof Password);
}

namespace {
// A folder's time is set after everything inside it was written (or the
// writing would change it again), so once per archive, at its end.
void SetFolderTimes(Extractor& ex) {
  ex.FolderNames.Rewind();
  const char* name = nullptr;
  const WideChar* wide = nullptr;
  for (size_t i = 0; ex.FolderNames.GetString(&name, &wide) && i < ex.FolderTimes.Size(); i++)
    SetTimesByName(name, &ex.FolderTimes[i], nullptr, nullptr, wide && wide[0] ? wide : nullptr);
  ex.FolderNames.Reset();
  ex.FolderTimes.SetSize(0);
}
}  // namespace

void RunExtraction(ExtractOptions& options) {
  if (options.FileMasks.ItemsCount() == 0) options.FileMasks.AddString("*");
  Extractor extractor(options.CommandLetter);
  options.ArchiveNames.Rewind();
  const char* name = nullptr;
  const WideChar* wide = nullptr;
  while (options.ArchiveNames.GetString(&name, &wide)) {
    StrCopyBounded(extractor.ArchiveName, name ? name : "", MaxNameLength);
    WideCopyBounded(extractor.ArchiveWideName, EmptyWide(wide), MaxNameLength);
    char saved[sizeof options.Password];
    memcpy(saved, options.Password, sizeof saved);
    ExtractArchive(extractor, options);
    memcpy(options.Password, saved, sizeof saved);
    SecureZero(saved, sizeof saved);
  }
  if (options.Log) {
    extractor.MadeFolders.Rewind();
    while (extractor.MadeFolders.GetString(&name, &wide)) options.Log->FolderMade(name, wide);
  }
  if (extractor.ExtractedCount == 0) SetErrorCode(ExitWarning);
  SecureZero(options.GlobalPassword, sizeof options.GlobalPassword);
}

void ExtractArchive(Extractor& extractor, ExtractOptions& options) {
  ArchiveReader archive(&options);
  const WideChar* wide = extractor.ArchiveWideName[0] ? extractor.ArchiveWideName : nullptr;
  if (!archive.OpenOrReport(extractor.ArchiveName, wide)) {
    SetErrorCode(ExitOpenError);
    return;
  }
  if (!archive.DetectArchive(true)) {
    if (CmpExt(extractor.ArchiveName, "qel")) SetErrorCode(ExitWarning);
    return;
  }
  if (!archive.IsOpened()) return;

  extractor.Channel.ProgressTotal = archive.FileLength();
  extractor.MatchedCount = 0;
  if (options.Password[0]) memcpy(extractor.Password, options.Password, sizeof extractor.Password);
  extractor.Channel.ContinuesInNext = false;
  extractor.PreviousExtracted = false;
  extractor.PreviousExisted = false;
  extractor.ClosingSeen = false;
  extractor.AllMatchesExact = true;
  extractor.FolderNames.Reset();
  extractor.FolderTimes.SetSize(0);
  for (;;) {
    size_t n = archive.ReadBlock();
    if (!ExtractEntry(extractor, options, archive, n)) break;
  }
  SetFolderTimes(extractor);
}

namespace {
bool HasReservedPrefix(const char* name) { return CompareNoCaseN(PointToName(name), "__qel_", 6) == 0; }

// Directory entries end here; the file position stays after the header.
void ExtractDirectory(Extractor& ex, ArchiveReader& archive, FileHeader& h) {
  WideChar* wide = ex.DestWideName[0] ? ex.DestWideName : nullptr;
  // "." and the like name the folder they stand in: the destination itself
  // or a folder that was there before. They are no entry of their own.
  if (ex.DestName[0] == 0 && !wide) return;
  ex.ExtractedCount++;
  // A link below the destination, on the way or at the name itself, is
  // never followed: the folder would be made or touched elsewhere.
  if (PathHasLink(ex.DestName, wide, true)) {
    ReportMessage(archive.FileName, MsgCannotCreateFolder, ex.DestName);
    SetErrorCode(ExitCreateError);
    return;
  }
  bool made = CreateDir(ex.DestName, wide, h.Attributes) == Success;
  bool existingFolder = false;
  if (!made) {
    if (FileExists(ex.DestName, wide)) {
      if (IsDirAttribute(GetAttributes(ex.DestName, wide))) {
        existingFolder = true;
      } else {
        bool declined = false;
        CreateTarget(nullptr, ex.DestName, h.DosTime, h.UnpackedSize, declined, ex.DestWideName, &ex.MadeFolders);
        wide = ex.DestWideName[0] ? ex.DestWideName : nullptr;
      }
    }
    CreatePath(ex.DestName, wide, true, &ex.MadeFolders);
    made = CreateDir(ex.DestName, wide, h.Attributes) == Success;
  }
  if (made) {
    ex.PreviousExtracted = true;
    ex.MadeFolders.AddString(ex.DestName, wide);
  } else if (existingFolder) {
    SetAttributesByName(ex.DestName, wide, h.Attributes);
    ex.PreviousExtracted = true;
    ex.PreviousExisted = true;
  } else {
    ReportMessage(archive.FileName, MsgCannotCreateFolder, ex.DestName);
    SetErrorCode(ExitCreateError);
  }
  if (ex.PreviousExtracted) {
    ex.FolderNames.AddString(ex.DestName, wide);
    ex.FolderTimes.Push(h.ModifiedTime);
  }
}

// Whether the folder of the last entry, found standing when it came, was made
// earlier in this run (its files may come before it).
bool MadeThisRun(Extractor& ex) {
  const char* narrow = nullptr;
  const WideChar* wide = nullptr;
  ex.MadeFolders.Rewind();
  while (ex.MadeFolders.GetString(&narrow, &wide)) {
    if (ex.DestWideName[0] && wide && wide[0] ? CompareNoCaseWide(wide, ex.DestWideName) == 0
                                              : CompareNoCase(narrow, ex.DestName) == 0)
      return true;
  }
  return false;
}
}  // namespace

bool ExtractEntry(Extractor& ex, ExtractOptions& options, ArchiveReader& archive, size_t headerBytes) {
  DataChannel& channel = ex.Channel;
  if (headerBytes == 0) {
    if (!channel.ContinuesInNext) return false;
    if (!AdvanceVolume(archive, nullptr, options.CommandLetter)) {
      SetErrorCode(ExitWarning);
      return false;
    }
    ex.ClosingSeen = false;
  }

  switch (archive.LastKind) {
    case BlockFile:
      break;
    case BlockClosing1:
    case BlockClosing2:
      ex.ClosingSeen = true;
      archive.SkipBlock();
      return true;
    case BlockService:
      if (strcmp(archive.ServiceHead.Name, "AV") == 0) ex.ClosingSeen = true;
      // Security and streams go only to what this run made: never to a
      // folder that stood there before (the destination among them).
      if (ex.PreviousExtracted && (!ex.PreviousExisted || MadeThisRun(ex))) {
        FileHeader& s = archive.ServiceHead;
        archive.Seek(static_cast<int64_t>(static_cast<uint64_t>(archive.BlockEnd) - s.PackedSize), FileBegin);
        // Service data is read with the run's first password; a password
        // asked for the files applies to their streams as well.
        char saved[sizeof options.Password];
        memcpy(saved, options.Password, sizeof saved);
        if (saved[0] == 0) memcpy(options.Password, ex.Password, sizeof saved);
        RestoreService(options, archive, ex.DestName, ex.DestWideName[0] ? ex.DestWideName : nullptr);
        memcpy(options.Password, saved, sizeof saved);
        SecureZero(saved, sizeof saved);
      }
      archive.SkipBlock();
      return true;
    case BlockEndArchive:
      if (!(archive.End.BlockFlags & EndNextVolume)) return false;
      if (!AdvanceVolume(archive, nullptr, options.CommandLetter)) {
        SetErrorCode(ExitWarning);
        return false;
      }
      ex.ClosingSeen = false;
      archive.Seek(archive.BlockStart, FileBegin);
      return true;
    default:
      archive.SkipBlock();
      return true;
  }

  FileHeader& h = archive.FileHead;
  ex.PreviousExtracted = false;
  ex.PreviousExisted = false;
  if (ex.ClosingSeen) return false;
  if (ex.MatchedCount >= static_cast<uint32_t>(options.FileMasks.ItemsCount()) && ex.AllMatchesExact) return false;

  ConvertOemToAnsi(h.Name, h.Name);
  char name[MaxNameLength];
  StrCopyBounded(name, h.Name, sizeof name);

  bool matched = false;
  bool exact = false;
  if (!HasReservedPrefix(h.Name)) {
    options.FileMasks.Rewind();
    const char* mask = nullptr;
    while (options.FileMasks.GetString(&mask) && mask) {
      if (MatchesMask(mask, h.Name)) {
        matched = true;
        exact = CompareNoCase(mask, h.Name) == 0;
        break;
      }
    }
  }
  if (matched && !exact) ex.AllMatchesExact = false;

  const bool useWide = (h.BlockFlags & FileUnicodeName) != 0;
  WideChar wideName[MaxNameLength];
  wideName[0] = 0;
  if (useWide) {
    SafeRelativePath(h.WideName, wideName);
    // The narrow name stands for the wide one in what is shown and in every
    // fallback: it is made from it without the system's best fit, so a
    // character the code page lacks shows as '?' and a full-width dot or
    // backslash never becomes a real one.
    char converted[MaxNameLength];
    WideToCharExact(wideName, converted, MaxNameLength);
    converted[MaxNameLength - 1] = 0;
    // A conversion cut short by the buffer would be a different name.
    if (converted[0] && strlen(converted) < MaxNameLength - 2) StrCopyBounded(name, converted, sizeof name);
  }
  SafeRelativePath(name, name);

  if (h.IsVolumeLabel()) return true;
  if ((h.BlockFlags & FileVersioned) && !exact) matched = false;
  h.NormaliseAttributes();
  channel.ContinuesInNext = (h.BlockFlags & FileToNext) != 0;
  channel.VolumeMissing = false;
  archive.Seek(static_cast<int64_t>(static_cast<uint64_t>(archive.BlockEnd) - h.PackedSize), FileBegin);

  const bool testRun = options.CommandLetter == 'T';
  const bool encrypted = (h.BlockFlags & FileEncrypted) != 0;
  bool extract = false, skipSolid = false, testOnly = false, crcFailed = false;
  bool replacing = false, narrowOnly = false;
  DiskFile output;

  if (matched || archive.IsSolid) {
    skipSolid = !matched;
    if (!CurrentFrontend().ShowStatusWide(name, useWide && wideName[0] ? wideName : nullptr, skipSolid)) return false;

    if (encrypted && ex.Password[0] == 0) {
      if (!AskRunPassword(options, PasswordKind::File, name, ex.Password)) {
        LoggedErrorCount++;  // the line without text that marks the failure
        LogMessageLine(true, MsgWrongPassword, name);
        return false;
      }
    }

    MakeTargetName(ex, name, wideName, useWide);
    const bool noName = ex.DestName[0] == 0 && ex.DestWideName[0] == 0;
    extract = !skipSolid && !(h.BlockFlags & FileFromPrevious);
    if (h.UnpackVersion != 29 && h.UnpackVersion != 36 && h.CompressionMethod != 0x30) {
      ReportMessage(archive.FileName, MsgUnknownMethod, name);
      extract = false;
      SetErrorCode(ExitWarning);
    }

    if (h.IsDirectory()) {
      if (!extract || skipSolid) return true;
      if (testRun) {
        if (!noName) ex.ExtractedCount++;
        return true;
      }
      ExtractDirectory(ex, archive, h);
      return true;
    }

    if (extract && testRun) {
      testOnly = true;
    } else if (extract) {
      bool declined = false;
      // Whoever keeps the list of what the run made must know what it replaced.
      replacing = options.Log && !noName && !NothingAtName(ex.DestName, ex.DestWideName[0] ? ex.DestWideName : nullptr);
      if (noName) {
        // Nothing is left of the name to create; the message shows it as archived.
        extract = false;
        ReportCreateError(archive.FileName, h.Name);
        SetErrorCode(ExitCreateError);
      } else if (!CreateTarget(&output, ex.DestName, h.DosTime, h.UnpackedSize, declined, ex.DestWideName,
                               &ex.MadeFolders)) {
        extract = false;
        if (!declined) {
          ReportCreateError(archive.FileName, ex.DestName);
          SetErrorCode(ExitCreateError);
          if (!IsValidName(ex.DestName)) {
            MakeNameUsable(ex.DestName);
            if (!PathHasLink(ex.DestName, nullptr, false)) CreatePath(ex.DestName, nullptr, true, &ex.MadeFolders);
            if (CreateTarget(&output, ex.DestName, h.DosTime, h.UnpackedSize, declined, nullptr)) {
              extract = true;
              narrowOnly = true;
            }
            else
              ReportCreateError(archive.FileName, ex.DestName);
          }
        }
      }
    }

    if (!extract && archive.IsSolid) skipSolid = testOnly = extract = true;

    if (extract) {
      if (!skipSolid) {
        // A name such as CON opens a device; writing the file's data there
        // would hang or scribble on the console.
        if (output.IsDevice()) ReportWriteError(archive.FileName, ex.DestName);
        ex.ExtractedCount++;
      }
      channel.ResetCounters();
      channel.MemoryOutput = false;
      channel.ServiceHeader = nullptr;
      channel.ReportProgress = true;
      channel.DecryptVersion = 0;
      if (encrypted)
        channel.SetDecryption(h.UnpackVersion, ex.Password, (h.BlockFlags & FileHasSalt) ? h.Salt : nullptr,
                              h.UnpackVersion >= 36);
      channel.PackedLeft = static_cast<int64_t>(h.PackedSize);
      channel.Source = &archive;
      channel.Destination = &output;
      channel.TestMode = testOnly;
      channel.SkipCrc = skipSolid;

      // Being told the size first lets the system lay out a large file in
      // one piece; a small one goes out in one write, and the call would
      // change nothing but cost a system call or three per file.
      if (!testOnly && !archive.HeaderDamaged && h.UnpackedSize > 0x10000 && h.PackedSize * 2048 > h.UnpackedSize &&
          (h.UnpackedSize < 100000000 || archive.FileLength() > static_cast<int64_t>(h.PackedSize)))
        output.Preallocate(static_cast<int64_t>(h.UnpackedSize));

      if (!(h.BlockFlags & FileFromPrevious)) {
        if (h.CompressionMethod == 0x30) {
          channel.CopyStored(h.UnpackedSize);
        } else {
          ex.Unpacker->SetDestSize(h.UnpackedSize);
          // Damaged, short or overlong data all end in the check-value
          // message below; the reason is not reported separately.
          ex.Unpacker->Decode(h.UnpackVersion, (h.BlockFlags & FileSolid) != 0);
        }
      }
      if (archive.IsOpened()) archive.SkipBlock();

      // After a volume switch the record is that of the last part, whose
      // check value covers the whole file.
      FileHeader& last = archive.FileHead;
      if (!skipSolid && ~channel.UnpackedCrc != last.DataCrc) {
        ReportMessage(archive.FileName, encrypted ? MsgCrcEncrypted : MsgCrcFailed, name);
        crcFailed = true;
        SetErrorCode(ExitDataError);
      }
      if (!testOnly && !crcFailed) {
        output.SetTimes(&last.ModifiedTime, nullptr, nullptr);
        output.Close();
        output.SetAttributes(last.Attributes);
        ex.PreviousExtracted = true;
        if (options.Log && !skipSolid)
          options.Log->FileWritten(ex.DestName, narrowOnly || !ex.DestWideName[0] ? nullptr : ex.DestWideName,
                                   channel.UnpackedWritten, ~channel.UnpackedCrc, replacing);
      }
    }
  }

  // An output file left open here failed its check and is deleted with it.
  if (output.IsOpened()) output.Delete();
  channel.Destination = nullptr;

  if (matched) ex.MatchedCount++;
  if (channel.VolumeMissing || !archive.IsOpened()) return false;
  if (!extract) archive.SkipBlock();
  return true;
}
