#pragma once
#include "core/frontend.h"

// The self-extractor's front until the start dialog exists: every line goes to
// the standard output handle (when the starter gave one), existing files are
// replaced, and nothing that needs a dialog is asked.
class MinimalFrontend final : public Frontend {
 public:
  bool ShowStatus(const char* name, bool skipping) override;
  void ShowProgress(int64_t, int64_t, int64_t, uint64_t) override {}
  void LogErrorLine(const char* text) override;
  void LogPlainLine(const char* text) override;
  bool AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) override;
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool AskNextVolume(char* name) override;
  bool AskRetryWrite(const char* text, const char* caption) override;
  void PumpOneMessage() override;
  void FinishAfterStop() override {}
};
