#pragma once
#include <windows.h>

#include <cstdint>

#include "app/app_state.h"
#include "platform/charset.h"

// The start dialog "STARTDLG": the program's one main window, inside which the
// comment is read, the script runs and the extraction happens.
INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The message log of the text area.
void AppendInfoLine(bool errorStyle, const WideChar* text);
// Shows the plain lines still gathered for the log; before a question or at the end.
void FlushLog();
// An error line (counted; nothing for an empty text) and a plain one.
void LogErrorLineWide(const WideChar* text);
void LogPlainLine(const WideChar* text);

// The dialog's side of the engine callbacks.
// Dispatches at most one waiting window message.
void DispatchOneMessage();
// The same, at most once every 10 ms: for callers that come thousands of times a second.
void PumpWhenDue();
// "Extracting NAME": the Unicode name when there is one, else the ANSI one.
bool ShowStatus(const char* name, const WideChar* wideName, bool skipping);
void ShowProgress(int64_t total, int64_t done);

// The end of a run stopped by a fatal error or a break: final state, wait for
// the user, temporary folder removed.
void FinishAfterStop();

// The state of the run as the dialog sees it is in App (LogMode,
// ExtractingNow, FinalState, StoppedByError, RanAgain...).
