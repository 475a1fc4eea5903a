/*
 * Derives next-volume names and moves the reader onto the next volume. It tries both naming
 * styles, asks the user when neither opens, and resets the data channel for the continuing entry.
 * The current volume is closed first, so a failure has to reopen the previous one.
 */
#include "archive/volumes.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "core/error_state.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "platform/format_string.h"
#include "platform/paths.h"

void MakeVolumeName(char* name, bool extensionStyle) {
  char* ext = GetExt(name);
  if (ext == nullptr) {
    strcat(name, ".qel");
    ext = GetExt(name);
  } else if (ext[1] == 0 || CompareNoCase(ext + 1, "exe") == 0 || CompareNoCase(ext + 1, "sfx") == 0) {
    strcpy(ext + 1, "qel");
  }

  if (extensionStyle) {
    // Counts in the extension's last characters: .q07 becomes .q08, .q99 becomes .r00, and .999
    // becomes .A00.
    if (ext[1] && IsDigit(ext[2]) && IsDigit(ext[3])) {
      char* p = ext + strlen(ext) - 1;
      for (;;) {
        if (*p != '9') {
          (*p)++;
          break;
        }
        if (p == ext + 1) {  // the carry ran into the first character
          *p = 'A';
          break;
        }
        *p = '0';
        p--;
      }
    } else if (ext[1]) {
      strcpy(ext + 2, "00");
    } else {
      strcpy(ext + 1, "q00");
    }
    return;
  }

  // Increments the digits that VolumeNumberPosition points at, carrying leftward; from the 9 of
  // part9 the result is part10.
  char* p = VolumeNumberPosition(name);
  for (;;) {
    if (!IsDigit(*p)) {
      // The carry ran onto a non-digit: a new leading '1' goes after it.
      memmove(p + 2, p + 1, strlen(p + 1) + 1);
      p[1] = '1';
      break;
    }
    if (*p != '9') {
      (*p)++;
      break;
    }
    *p = '0';
    if (p == name) {
      memmove(name + 1, name, strlen(name) + 1);
      name[0] = '1';
      break;
    }
    p--;
  }
}

bool AdvanceVolume(ArchiveReader& reader, DataChannel* channel, char commandLetter) {
  const uint8_t oldKind = reader.LastKind;
  FileHeader& head = reader.CurrentEntry();
  // Only a file or service entry flagged to continue is split; otherwise the next volume is read
  // from its first block.
  bool split = (oldKind == BlockFile || oldKind == BlockService) && (head.BlockFlags & FileToNext);

  // The packed CRC of the part just read is checked before the channel's registers are reset
  // below.
  if (channel && split && head.UnpackVersion >= 20 && head.DataCrc != 0xFFFFFFFFu &&
      ~channel->PackedCrc != head.DataCrc)
    ReportMessage(reader.FileName, MsgPackedCrcFailed, head.Name);

  int64_t position = reader.Tell();
  reader.Close();

  char name[MaxNameLength + 8];
  StrCopyBounded(name, reader.FileName, MaxNameLength);
  // The main header's flag picks the naming style; after the first failure the extension style is
  // also tried, then the user is asked until a name opens or they give up.
  MakeVolumeName(name, (reader.Main.BlockFlags & MainNumberedVolumes) == 0);
  name[MaxNameLength - 1] = 0;

  bool opened = false;
  bool firstFailure = true;
  for (;;) {
    if (reader.Open(name, nullptr, false, false)) {
      opened = true;
      break;
    }
    if (firstFailure) {
      firstFailure = false;
      char other[MaxNameLength + 8];
      StrCopyBounded(other, reader.FileName, MaxNameLength);
      MakeVolumeName(other, true);
      other[MaxNameLength - 1] = 0;
      if (reader.Open(other, nullptr, false, false)) {
        opened = true;
        break;
      }
    }
    char asked[MaxNameLength];
    StrCopyBounded(asked, name, sizeof asked);
    if (!CurrentFrontend().AskNextVolume(asked)) break;
    asked[MaxNameLength - 1] = 0;
    StrCopyBounded(name, asked, MaxNameLength);
  }

  if (!opened) {
    ReportMessage(reader.FileName, MsgVolumeAbsent);
    // The stored names are still those of the previous volume: a failed Open
    // leaves them alone.
    char previous[MaxNameLength];
    WideChar previousWide[MaxNameLength];
    StrCopyBounded(previous, reader.FileName, sizeof previous);
    WideCopyBounded(previousWide, reader.WideFileName, MaxNameLength);
    // Back on the old volume at its saved offset, so the caller can carry on there.
    if (reader.Open(previous, previousWide[0] ? previousWide : nullptr, false, false))
      reader.Seek(position, FileBegin);
    return false;
  }

  if (!reader.DetectArchive(true)) {
    ReportMessage(reader.FileName, MsgUnknownFormat, reader.FileName);
    reader.Close();
    Stop(ExitFatal);
    return false;
  }

  (void)commandLetter;  // every command of this program shows the same line
  LogMessageLine(false, MsgExtractingFrom, PointToName(reader.FileName));

  // A split entry resumes at the next block of the same kind.
  size_t found = split ? reader.FindBlock(oldKind) : reader.ReadBlock();

  if (found != 0 && reader.LastKind == BlockFile) {
    reader.FileHead.NormaliseAttributes();
    // Moves to the start of the packed data, PackedSize bytes before the block end.
    reader.Seek(static_cast<int64_t>(static_cast<uint64_t>(reader.BlockEnd) - reader.FileHead.PackedSize), FileBegin);
  }

  // The new volume's header supplies PackedLeft and ContinuesInNext, and the progress and CRC
  // counters restart.
  if (channel) {
    if (oldKind == BlockEndArchive) {
      channel->ContinuesInNext = false;
    } else if (found == 0) {
      // No continuation in the new volume: the entry's data ends here.
      channel->ContinuesInNext = false;
      channel->PackedLeft = 0;
    } else {
      FileHeader& now = reader.CurrentEntry();
      channel->ContinuesInNext = (now.BlockFlags & FileToNext) != 0;
      channel->PackedLeft = static_cast<int64_t>(now.PackedSize);
    }
    channel->ProgressTotal = reader.FileLength();
    channel->PackedRead = 0;
    channel->PackedCrc = 0xFFFFFFFFu;
  }
  return true;
}
