#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/data_channel.h"
#include "archive/extract_options.h"
#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/file_system.h"

class Decoder;

// One extraction run: owns the data channel for file data and the decoder
// with its window, reused for every file of every archive.
class Extractor {
 public:
  Extractor(char commandLetter);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  DataChannel Channel;
  Decoder* Unpacker = nullptr;
  uint32_t ExtractedCount = 0;
  uint32_t MatchedCount = 0;
  bool AllMatchesExact = true;
  char ArchiveName[MaxNameLength] = {};
  WideChar ArchiveWideName[MaxNameLength] = {};
  char Password[128] = {};
  bool PreviousExtracted = false;
  // The last entry was a folder that stood there already when it came.
  bool PreviousExisted = false;
  // Folders this run made, on the way to an entry or for a folder entry:
  // only those (and the files it wrote) take security descriptors and streams.
  NameList MadeFolders;
  bool ClosingSeen = false;
  char DestName[MaxNameLength] = {};
  WideChar DestWideName[MaxNameLength] = {};
  // Folders made or met in this archive, whose times are set once the
  // archive is done: writing their contents would change them again.
  NameList FolderNames;
  GrowArray<TimeStamp> FolderTimes;
};

// The whole run over options.ArchiveNames.
void RunExtraction(ExtractOptions& options);
void ExtractArchive(Extractor& extractor, ExtractOptions& options);
// Handles the block ReadBlock has just read (headerBytes is its result);
// false ends the archive.
bool ExtractEntry(Extractor& extractor, ExtractOptions& options, ArchiveReader& archive, size_t headerBytes);
