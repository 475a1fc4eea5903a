#pragma once

// Failures that this layer meets but cannot handle itself. Reporting them,
// asking the user and ending the run belong to the engine's core, which
// installs the handler; this layer only says what failed on which file.
enum class PlatformError {
  OpenFailed,    // OpenOrReport could not open the file
  CreateFailed,  // CreateOrReport could not create it
  ReadFailed,
  WriteFailed,   // the handler says whether to write the block again
  CloseFailed,
  SeekFailed,
  OutOfMemory,   // a container could not grow (no file name)
};

// Returns true only to have a failed write tried again. For the failures
// the engine cannot go on from (read, write, close, seek, memory) the core's
// handler does not return.
using PlatformErrorHandler = bool (*)(PlatformError error, const char* fileName);

// Installs `handler` (null: failures go unreported and writes are not
// tried again) and returns the one it replaces.
PlatformErrorHandler SetPlatformErrorHandler(PlatformErrorHandler handler);
bool ReportPlatformError(PlatformError error, const char* fileName);

// The exit code after OutOfMemory when no handler ended the process first;
// the engine's own code for it has the same value.
constexpr int OutOfMemoryExitCode = 8;
