#pragma once
#include <cstdio>

#include "core/frontend.h"

// The terminal face of the extraction engine: status lines on stdout, error
// lines on stderr, prompts read from stdin. A prompt that cannot be answered
// (stdin closed) behaves like the dialog that could not be shown.
class ConsoleFrontend : public Frontend {
 public:
  ConsoleFrontend();
  ~ConsoleFrontend() override;

  bool assumeYes = false;   // -y: every replace question is answered with yes
  bool quiet = false;       // no status lines (listing uses its own output)

  // -p: the password of the run, given up front.
  void SetPassword(const char* password);

  bool ShowStatus(const char* name, bool skipping) override;
  void ShowProgress(int64_t total, int64_t done, int64_t unpackedSize, uint64_t written) override;
  void LogErrorLine(const char* text) override;
  void LogPlainLine(const char* text) override;
  bool AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) override;
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool AskNextVolume(char* name) override;
  bool AskRetryWrite(const char* text, const char* caption) override;
  void PumpOneMessage() override {}
  void FinishAfterStop() override;

 private:
  // One line from stdin without its line end; false at end of input.
  bool ReadLine(char* out, size_t size, bool echo);

  char globalPassword_[128] = {};
  bool replaceAll_ = false;
  bool skipAll_ = false;
};
