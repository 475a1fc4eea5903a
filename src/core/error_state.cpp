/*
 * Keeps the run's exit code and cancel state and routes error messages to the front end. Messages
 * come as format strings or text ids and are dropped once the run has left Running; memory
 * failures are the exception. Read, write, close and seek failures end the process through Stop,
 * which closes all files and lets the front end finish. Platform failures reach the same reporters
 * through a handler installed during static initialisation.
 */
#include "core/error_state.h"

#include <cstdio>

#include "core/crc32.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/format_string.h"
#include "platform/platform_errors.h"
#include "platform/system.h"

ErrorStateRecord ErrorState;
volatile RunStateValue RunState = Running;
int LoggedErrorCount = 0;

namespace {
bool gBreakTickTaken = false;
uint32_t gBreakTick = 0;

// Formats into 4096 characters, then hands the front end a line of at most 1024.
void LogFormatted(const char* format, va_list args) {
  char text[4096];
  FormatStringV(text, sizeof text, format, args);
  char line[1024];
  FormatString(line, sizeof line, "%s", text);
  CurrentFrontend().LogErrorLine(line);
  LoggedErrorCount++;
}

// An id without text logs nothing. The argument list is copied because it is consumed twice, once
// for the narrow text and once for the wide text.
void LogMessageLineV(bool error, int id, va_list args) {
  const char* format = LoadText(id);
  if (format[0] == 0) return;
  va_list copy;
  va_copy(copy, args);
  char text[1024];
  FormatStringV(text, sizeof text, format, args);
  WideChar wide[1024];
  FormatStringV(wide, 1024, LoadTextWide(id), copy);
  va_end(copy);
  if (error) {
    CurrentFrontend().LogErrorLineWide(text, wide);
    LoggedErrorCount++;
  } else {
    CurrentFrontend().LogPlainLineWide(text, wide);
  }
}

void ReportWithName(int id, const char* fileName) { ReportMessage(nullptr, id, fileName ? fileName : ""); }

static_assert(OutOfMemoryExitCode == ExitNoMemory, "the platform ends on memory failure with our code");

// Returns true only when the user wants a failed write retried; every other failure is reported,
// possibly stopping the run, and yields false.
bool HandlePlatformError(PlatformError error, const char* fileName) {
  switch (error) {
    case PlatformError::OpenFailed:
      ReportOpenError(nullptr, fileName);
      return false;
    case PlatformError::CreateFailed:
      SetErrorCode(ExitCreateError);
      ReportCreateError(nullptr, fileName);
      return false;
    case PlatformError::ReadFailed:
      AskRetryRead(fileName);
      ReportReadError(nullptr, fileName);
      return false;
    case PlatformError::WriteFailed:
      if (AskRetryWrite(fileName)) return true;
      ReportWriteError(nullptr, fileName);
      return false;
    case PlatformError::CloseFailed:
      ReportCloseError(nullptr, fileName);
      return false;
    case PlatformError::SeekFailed:
      ReportSeekError(nullptr, fileName);
      return false;
    case PlatformError::OutOfMemory:
      ReportMemoryError();
      return false;
  }
  return false;
}

// Installed before main runs, so that a platform failure is reported and
// ends the run the engine's way from the first moment on.
const PlatformErrorHandler gPreviousPlatformHandler = SetPlatformErrorHandler(&HandlePlatformError);
}  // namespace

// A warning or a cancel only fills an empty code, a fatal error only replaces a warning, and any
// other code overwrites. Warning then fatal gives fatal; fatal then warning stays fatal.
void SetErrorCode(int code) {
  switch (code) {
    case ExitWarning:
      if (ErrorState.ErrorCode == 0) ErrorState.ErrorCode = code;
      break;
    case ExitFatal:
      if (ErrorState.ErrorCode == 0 || ErrorState.ErrorCode == ExitWarning) ErrorState.ErrorCode = code;
      break;
    case ExitCancelled:
      if (ErrorState.ErrorCode == 0) ErrorState.ErrorCode = code;
      break;
    default:
      ErrorState.ErrorCode = code;
      break;
  }
}

int StopExitCode = -1;

// A cancel is ignored while BreakStops is off. Otherwise the code is ranked in, kept in
// StopExitCode, files are closed and the process exits.
void Stop(int code) {
  if (code == ExitCancelled && !ErrorState.BreakStops) return;
  SetErrorCode(code);
  StopExitCode = code;
  CloseAllFiles();
  CurrentFrontend().FinishAfterStop();
  ExitProcessNow(code);
}

// Builds the CRC table up front and resets the code and prompt flags for a new run.
void PrepareEngine() {
  BuildCrc32Table();
  ErrorState.ErrorCode = 0;
  ErrorState.BreakStops = true;
  ErrorState.NoRetryPrompt = false;
}

void ReportMessageV(const char* format, va_list args) {
  // The system error code is restored after logging, so a caller reading it afterwards still sees
  // the original failure.
  if (RunState != Running || format == nullptr || format[0] == 0) return;
  uint32_t saved = LastSystemError();
  LogFormatted(format, args);
  if (saved != 0) SetLastSystemError(saved);
}

void ReportMessage(const char*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportMessageV(format, args);
  va_end(args);
}

void ReportMessage(const char*, int id, ...) {
  if (RunState != Running) return;
  uint32_t saved = LastSystemError();
  va_list args;
  va_start(args, id);
  LogMessageLineV(true, id, args);
  va_end(args);
  if (saved != 0) SetLastSystemError(saved);
}

void LogMessageLine(bool error, int id, ...) {
  va_list args;
  va_start(args, id);
  LogMessageLineV(error, id, args);
  va_end(args);
}

void ReportMemoryError() {
  // Logged even after a cancel: memory failures bypass the RunState test.
  LogMessageLine(true, MsgNoMemory);
  Stop(ExitNoMemory);
}

// Open and create failures are only logged; the caller decides how to go on.
void ReportOpenError(const char*, const char* fileName) { ReportWithName(MsgCannotOpen, fileName); }
void ReportCreateError(const char*, const char* fileName) { ReportWithName(MsgCannotCreate, fileName); }

void ReportReadError(const char*, const char* fileName) {
  ReportWithName(MsgReadError, fileName);
  Stop(ExitFatal);
}

void ReportWriteError(const char*, const char* fileName) {
  ReportWithName(MsgWriteError, fileName);
  Stop(ExitWriteError);
}

void ReportCloseError(const char*, const char* fileName) {
  ReportWithName(MsgCloseError, fileName);
  Stop(ExitFatal);
}

void ReportSeekError(const char*, const char* fileName) {
  ReportWithName(MsgSeekError, fileName);
  Stop(ExitFatal);
}

// Never asks while NoRetryPrompt is set; the system error code survives the dialog.
bool AskRetryWrite(const char* fileName) {
  if (ErrorState.NoRetryPrompt) return false;
  char text[1024];
  FormatString(text, sizeof text, LoadText(MsgWriteError), fileName ? fileName : "");
  WideChar wide[1024];
  FormatString(wide, 1024, LoadTextWide(MsgWriteError), fileName ? fileName : "");
  uint32_t saved = LastSystemError();
  bool retry = CurrentFrontend().AskRetryWriteWide(text, LoadText(MsgError), wide, LoadTextWide(MsgError));
  SetLastSystemError(saved);
  return retry;
}

bool AskRetryRead(const char*) { return false; }

// Does nothing until more than 100 ticks have passed since the first call. After that, each call
// stops the run as cancelled once RunState has left Running, and otherwise pumps one front-end
// message.
void CheckBreak() {
  uint32_t now = TickCount();
  if (!gBreakTickTaken) {
    gBreakTickTaken = true;
    gBreakTick = now;
  }
  if (now - gBreakTick <= 100) return;
  if (RunState != Running) {
    SetErrorCode(ExitCancelled);
    Stop(ExitCancelled);
  }
  PumpOneMessage();
}

void PumpOneMessage() { CurrentFrontend().PumpOneMessage(); }

// Puts the globals back to their start values so that tests can run the engine again.
void ResetEngineGlobalsForTest() {
  gBreakTickTaken = false;
  gBreakTick = 0;
  ErrorState = ErrorStateRecord();
  RunState = Running;
  LoggedErrorCount = 0;
}
