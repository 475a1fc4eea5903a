#pragma once
#include <windows.h>

#include "platform/charset.h"

class ExtractionLog;

// The uninstaller: what an installer whose script has an Uninstall= line
// leaves beside its files, and the program's other life as that uninstaller.

// The names beside the installed files.
#define UNINSTALL_PROGRAM L"uninstall.exe"
#define UNINSTALL_RECORD L"uninstall.dat"

// Exit code of an uninstall that scheduled files in use for the next start:
// the value deployment tools take for "restart needed".
constexpr int ExitRestartNeeded = 3010;

// The script's Uninstall= value; the last line wins. A value without a name
// turns the uninstaller off again.
void NoteUninstallValue(const char* value);
// Before the destination is created: how much of it this run makes. Returns
// the log the extraction reports to, or null when no uninstaller is wanted.
ExtractionLog* BeginInstallRecord(const char* destination);
// For the extraction, which writes into the current folder: the log that
// fills the record, or null.
ExtractionLog* InstallRecordLog();
// A shortcut made by this run: its folder id and its name below that folder.
void NoteShortcut(int folderId, const WideChar* relativeLink);
// The SavePath value written by this run.
void NoteSavedValue(const char* valueName);
// After a run that extracted everything without an error (the current folder
// is the destination): writes the uninstaller and its record beside the
// files and registers the program with the system.
void FinishInstallRecord();

// True when this program is an uninstaller: its file carries no archive at
// all and a record lies beside it. An installer, even a damaged one, never is.
bool IsUninstaller();
// Asks (unless /s or /quiet), removes what the record lists and ends the
// process with its exit code.
[[noreturn]] void RunUninstaller();
