#pragma once
#include <cstddef>
#include <cstdint>

// What the engine may hear back from a replace question.
enum class ReplaceAnswer : char {
  Replace = 'Y',  // overwrite the existing file
  Keep = 'N',     // leave it and skip the archived one
  Rename = 'R',   // the name buffer now holds the name to write to
  Cancel = 'C',   // the user broke off the run (RunState is CancelRequested)
};

// What a password is asked for.
enum class PasswordKind : int {
  File = 1,     // the data of an encrypted file
  Headers = 2,  // the encrypted block headers of a whole archive
};

// The one seam between the engine and whatever user interface runs it: the
// Win32 start dialog, the qelx console, or a scripted fake in the tests. The
// engine never includes a UI header; it calls these through CurrentFrontend().
//
// Everything runs on one thread. The engine calls in from deep places: from
// inside decoding and inside a file write (progress, message pumping, the
// write-retry question) and from the middle of opening an archive (password,
// next volume). An implementation may dispatch window messages in any call;
// through them the user's Cancel runs re-entrantly, and all it may do there is
// set RunState to CancelRequested. The engine notices at its next ShowStatus
// or CheckBreak and ends the run through Stop(ExitCancelled), which does not
// return to the caller. No call here may itself end the process, except
// FinishAfterStop's caller.
class Frontend {
 public:
  virtual ~Frontend() = default;

  // Before each entry, from the extraction loop (not inside decoding). Shows
  // "Extracting %s" or "Skipping %s" for `name` (at most 1023 characters).
  // False when the user has cancelled: the engine then stops the run.
  virtual bool ShowStatus(const char* name, bool skipping) = 0;
  // What the engine calls: the same with the entry's Unicode name when it has
  // one (null otherwise), for front ends that can show more than the ANSI
  // code page holds.
  virtual bool ShowStatusWide(const char* name, const char16_t* wideName, bool skipping) {
    (void)wideName;
    return ShowStatus(name, skipping);
  }
  // From inside the data channel's reads and writes, so from inside decoding:
  // must be cheap and must not re-enter the engine.
  virtual void ShowProgress(int64_t total, int64_t done, int64_t unpackedSize, uint64_t written) = 0;
  // A line of the information window, already formatted and at most 1023
  // characters; error lines are the bold ones. Called from anywhere, even
  // during a Stop.
  virtual void LogErrorLine(const char* text) = 0;
  virtual void LogPlainLine(const char* text) = 0;
  // What the engine calls for its own messages: the same line also formatted
  // from the UTF-16 form of the text (LoadTextWide), for front ends that show
  // translations the ANSI code page cannot hold.
  virtual void LogErrorLineWide(const char* text, const char16_t* wideText) {
    (void)wideText;
    LogErrorLine(text);
  }
  virtual void LogPlainLineWide(const char* text, const char16_t* wideText) {
    (void)wideText;
    LogPlainLine(text);
  }

  // When an encrypted file or header set is met and the run has no password
  // yet; `name` is what to show (the file, or the archive for Headers).
  // True when a non-empty password is in `out` (`outSize` bytes, 128 in the
  // engine). Cancelling sets RunState to CancelRequested and returns false.
  virtual bool AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) = 0;
  // Before a file is created over an existing one. `name` is a 1024-byte
  // buffer holding the existing file's name; on Rename it holds the new one.
  // Returns `answer` unchanged when nothing can be asked.
  virtual ReplaceAnswer AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) = 0;
  // When the next volume of a set cannot be opened; `name` (1024 bytes, in
  // and out) is the volume expected. True when the user gave a name to try.
  virtual bool AskNextVolume(char* name) = 0;
  // From inside a file write that failed (so possibly inside decoding); true
  // for Retry. `text` and `caption` are already formatted.
  virtual bool AskRetryWrite(const char* text, const char* caption) = 0;
  // What the engine calls: the same with UTF-16 forms of both.
  virtual bool AskRetryWriteWide(const char* text, const char* caption, const char16_t* wideText,
                                 const char16_t* wideCaption) {
    (void)wideText;
    (void)wideCaption;
    return AskRetryWrite(text, caption);
  }

  // From CheckBreak and the progress path: dispatches at most one waiting
  // window message (this is where Cancel gets its chance to run).
  virtual void PumpOneMessage() = 0;
  // From Stop, after all files are closed and unfinished ones deleted: shows
  // the final state and returns when the user is done; the process then ends.
  virtual void FinishAfterStop() = 0;
};

// A frontend that asks nothing and shows nothing (the default until one is set).
Frontend& NullFrontend();
void SetFrontend(Frontend* frontend);
Frontend& CurrentFrontend();
