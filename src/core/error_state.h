#pragma once
#include <cstdarg>

#include "core/exit_codes.h"

// The process-wide error record whose code becomes the exit code.
struct ErrorStateRecord {
  int ErrorCode = 0;
  bool BreakStops = false;     // a Stop(255) takes effect
  bool NoRetryPrompt = false;  // AskRetryWrite answers false without asking
};
extern ErrorStateRecord ErrorState;

// Set by the user interface (Cancel, a declined licence, ...), read by the
// engine at its next status call or break check. Never goes back to Running.
enum RunStateValue : int { Running = 0, CancelRequested = 1, Closing = 2 };
extern volatile RunStateValue RunState;
extern int LoggedErrorCount;

void SetErrorCode(int code);
// Ends the process; returns only for 255 while BreakStops is false.
void Stop(int code);
// The code a Stop under way ends the process with (-1 before any): it can
// differ from ErrorCode, which keeps an earlier worse code.
extern int StopExitCode;
// Builds the CRC table and resets the error state.
void PrepareEngine();

// Logs one formatted error line (dropped unless RunState is Running).
void ReportMessage(const char* archiveName, const char* format, ...);
void ReportMessageV(const char* format, va_list args);
// The same for the string-table text `id` (translated), which the front end
// also gets in its UTF-16 form.
void ReportMessage(const char* archiveName, int id, ...);
// A line of the message `id` formatted with the arguments, both ways, to the
// front end's error (counted) or plain log.
void LogMessageLine(bool error, int id, ...);
void ReportMemoryError();
void ReportOpenError(const char* archiveName, const char* fileName);
void ReportCreateError(const char* archiveName, const char* fileName);
void ReportReadError(const char* archiveName, const char* fileName);
void ReportWriteError(const char* archiveName, const char* fileName);
void ReportCloseError(const char* archiveName, const char* fileName);
void ReportSeekError(const char* archiveName, const char* fileName);
bool AskRetryWrite(const char* fileName);
bool AskRetryRead(const char* fileName);

void CheckBreak();
void PumpOneMessage();

// Tests: forget the CheckBreak start tick and reset the globals.
void ResetEngineGlobalsForTest();
