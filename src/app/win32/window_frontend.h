/*
 * Declares the front end the engine calls in the windowed self-extractor. Status and progress go
 * to the start dialog, and log lines go to its info box, with narrow lines widened first.
 * Questions open prompt dialogs. Under a quiet run, each question returns the answer that asks
 * nothing.
 */
#pragma once
#include "core/frontend.h"

// The engine's face in the self-extractor: the start dialog's log, status
// and progress, and the prompt dialogs.
class WindowFrontend final : public Frontend {
 public:
  bool ShowStatus(const char* name, bool skipping) override;
  bool ShowStatusWide(const char* name, const char16_t* wideName, bool skipping) override;
  void ShowProgress(int64_t total, int64_t done, int64_t, uint64_t) override;
  void LogErrorLine(const char* text) override;
  void LogPlainLine(const char* text) override;
  void LogErrorLineWide(const char* text, const char16_t* wideText) override;
  void LogPlainLineWide(const char* text, const char16_t* wideText) override;
  // Under a quiet run this returns false with an empty password and requests a cancel.
  bool AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) override;
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool AskNextVolume(char* name) override;
  bool AskRetryWrite(const char* text, const char* caption) override;
  bool AskRetryWriteWide(const char* text, const char* caption, const char16_t* wideText,
                         const char16_t* wideCaption) override;
  void PumpOneMessage() override;
  void FinishAfterStop() override;
};
