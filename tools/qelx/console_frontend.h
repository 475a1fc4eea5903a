#pragma once
#include <cstdint>
#include <string>

#include "core/frontend.h"

// The terminal face of the extraction engine: status lines on standard
// output, error lines on standard error (each naming the tool, the archive
// and, where the system gave one, its reason), and questions asked only when
// standard input is a terminal. Without one nothing is read: an existing file
// is kept with a warning, a missing password or volume is reported, and the
// run goes on or ends as the engine decides.
class ConsoleFrontend : public Frontend {
 public:
  enum class ReplacePolicy { Ask, All, None };  // -y and -n

  ConsoleFrontend();
  ~ConsoleFrontend() override;

  ReplacePolicy Replace = ReplacePolicy::Ask;
  bool Quiet = false;        // no status lines (the listing has its own output)
  bool Interactive = false;  // standard input is a terminal

  // The archive as the engine names it and as the user gave it.
  void SetArchive(const char* engineName, const std::u16string& shown);
  // -p: the password of the run, given up front.
  void SetPassword(const char* password);
  // A line about the archive as a whole, worded by the tool.
  void ReportArchiveProblem(const std::u16string& text);
  // "Extracted 12 entries, 3456 bytes (3.4 KB) in 0.25 s" on standard output.
  void PrintSummary(bool tested) const;
  // How a name from the engine is shown (the current entry in full Unicode).
  std::u16string Shown(const char* name) const;

  bool ShowStatus(const char* name, bool skipping) override;
  bool ShowStatusWide(const char* name, const char16_t* wideName, bool skipping) override;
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
  void PrintError(const std::u16string& text, bool aboutArchive);
  // Reads the new name of a Rename answer into `name`; false to ask again.
  bool ReadNewName(char* name);

  char password_[128] = {};
  bool passwordMissing_ = false;
  bool replaceAll_ = false;
  bool skipAll_ = false;
  std::string archiveNarrow_;
  std::u16string archiveShown_;
  // The current entry's names as the engine gave them. What is shown of
  // them, and of the name the entry is written under, is made when first
  // asked for: a quiet run of many small files spent a tenth of its time
  // making names that nothing printed.
  std::string entryNarrow_;
  std::u16string entryWide_;
  mutable bool shownMade_ = true;
  mutable std::string targetNarrow_;
  mutable std::u16string entryShown_, targetShown_;
  void MakeShown() const;
  std::u16string lastError_;
  // For the progress line and the summary: entries met, the sizes of the
  // entries before the current one, the current one's size and what of it
  // is written so far (a decoder may read all its input before it writes).
  uint32_t entries_ = 0;
  uint64_t bytesBefore_ = 0, currentSize_ = 0, bytesCurrent_ = 0;
};
