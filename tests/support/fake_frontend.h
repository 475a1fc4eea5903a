#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/frontend.h"

// A frontend for tests: records every line and answers prompts from scripts.
class FakeFrontend : public Frontend {
 public:
  struct Line {
    bool error;
    std::string text;
  };
  std::vector<Line> lines;
  std::vector<std::string> passwords;   // answers to AskPassword, in order (then "")
  std::vector<std::string> replaces;    // "Y", "N", "C", or "R:newname"; default 'Y'
  std::vector<std::string> nextVolumes; // names given to AskNextVolume (then cancel)
  bool retryWrite = false;
  int passwordAsks = 0, replaceAsks = 0, volumeAsks = 0, finishCalls = 0;

  bool ShowStatus(const char* name, bool skipping) override;
  void ShowProgress(int64_t, int64_t, int64_t, uint64_t) override {}
  void LogErrorLine(const char* text) override { lines.push_back({true, text}); }
  void LogPlainLine(const char* text) override { lines.push_back({false, text}); }
  bool AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) override;
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool AskNextVolume(char* name) override;
  bool AskRetryWrite(const char*, const char*) override { return retryWrite; }
  void PumpOneMessage() override {}
  void FinishAfterStop() override { finishCalls++; }

  std::vector<std::string> ErrorLines() const;
  std::string AllText() const;
};

// Installs a FakeFrontend for the lifetime of the object and resets the
// engine's process-wide state.
class ScopedFakeFrontend {
 public:
  ScopedFakeFrontend();
  ~ScopedFakeFrontend();
  FakeFrontend* operator->() { return &fake_; }
  FakeFrontend& get() { return fake_; }

 private:
  FakeFrontend fake_;
};
