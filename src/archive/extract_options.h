#pragma once
#include <cstddef>

#include "core/frontend.h"
#include "platform/containers.h"

class ExtractionLog;

// The settings of one extraction run. Lives in the archive layer because the
// reader takes the header password from it and the volume switch its command
// letter; the extraction engine owns what it means.
struct ExtractOptions {
  ExtractOptions();
  ~ExtractOptions();
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;

  // 'X' extracts with full paths; 'T' decodes and checks without writing.
  char CommandLetter = 'X';
  NameList FileMasks;
  NameList ArchiveNames;
  // First password of each archive; filled by the header password prompt.
  char Password[128] = {};
  // The password given in this run, asked once and reused for every file and
  // for the headers of every archive; wiped with the options.
  char GlobalPassword[128] = {};
  bool RestoreSecurity = true;
  bool ShareArchive = false;
  // Told of every file and folder the run created, when given.
  ExtractionLog* Log = nullptr;
};

// Fills `out` (128 bytes) with the run's password, asking the user only when
// none was given yet. False when no non-empty password was obtained (the
// prompt was cancelled or answered with nothing).
bool AskRunPassword(ExtractOptions& options, PasswordKind kind, const char* name, char* out);
// Overwrites a password buffer so that the optimiser cannot drop the stores.
void WipePassword(char* buffer, size_t size);
