#pragma once
#include <cstddef>
#include <cstdint>

// The one seam between the engine and whatever user interface runs it: the
// Win32 start dialog, the qelx console, or a scripted fake in the tests. The
// engine never includes a UI header; it calls these through CurrentFrontend().
class Frontend {
 public:
  virtual ~Frontend() = default;

  // Logs "Extracting %s" / "Skipping %s"; false when the user has cancelled.
  virtual bool ShowStatus(const char* name, bool skipping) = 0;
  virtual void ShowProgress(int64_t total, int64_t done, int64_t unpackedSize, uint64_t written) = 0;
  // A bold error line of the information window (already formatted).
  virtual void LogErrorLine(const char* text) = 0;
  virtual void LogPlainLine(const char* text) = 0;

  // kind 1: an encrypted file, 2: the encrypted headers. True when a non-empty
  // password is in `out` (128 bytes).
  virtual bool AskPassword(int kind, const char* name, char* out, size_t outSize) = 0;
  // Returns 'Y' replace, 'N' keep, 'R' rename (name holds the new name, 1024
  // bytes), 'C' cancel; `answer` is returned unchanged when nothing can be asked.
  virtual char AskReplace(char answer, char* name, uint32_t newSize, uint32_t newDosTime) = 0;
  // True when the user gave a name to try (in `name`, 1024 bytes).
  virtual bool AskNextVolume(char* name) = 0;
  // The Retry/Cancel question after a failed write; true for Retry.
  virtual bool AskRetryWrite(const char* text, const char* caption) = 0;

  // Dispatches at most one waiting window message.
  virtual void PumpOneMessage() = 0;
  // Shows the final state after a fatal stop and returns when the user is done.
  virtual void FinishAfterStop() = 0;
};

// A frontend that asks nothing and shows nothing (the default until one is set).
Frontend& NullFrontend();
void SetFrontend(Frontend* frontend);
Frontend& CurrentFrontend();
