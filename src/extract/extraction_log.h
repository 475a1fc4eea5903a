#pragma once
#include <cstdint>

#include "platform/charset.h"

// Told what an extraction run put on disk, for whoever must be able to take
// it off again (the installer's uninstall record). Names are as the run
// used them: relative to the current folder, the wide one when it was used.
class ExtractionLog {
 public:
  // A file written whole and checked; `replaced` when something stood at
  // its name before the run.
  virtual void FileWritten(const char* name, const WideChar* wideName, uint64_t size, uint32_t crc,
                           bool replaced) = 0;
  // A folder the run made, on the way to an entry or for a folder entry.
  virtual void FolderMade(const char* name, const WideChar* wideName) = 0;

 protected:
  ~ExtractionLog() = default;
};
