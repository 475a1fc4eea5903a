#pragma once

#include "platform/charset.h"

// The /log=FILE of a run: every line of the information window, error lines
// marked, the summary of the run and its exit code, for whoever runs the
// installer without looking at it.

// Makes the log file. The name may be chosen where others can write (a
// shared folder), and whatever stands under it may be a link planted there:
// the log is written to a new file of its own beside it ("NAME.<process
// id>.log", created only when no such name exists, link or not) and renamed
// to NAME at the end, which replaces a link or one name of a hard-linked file
// rather than writing through it. False when the new file cannot be made.
bool OpenLogFile(const char* name);
// One line, written as UTF-8 (translations need not fit the ANSI code page);
// nothing when no log is open.
void WriteLogLine(bool errorStyle, const WideChar* text);
// The last line, "Exit code N"; the file is closed and takes its name. When
// that fails (NAME is a folder, or in use) it keeps its own name.
void CloseLogFile(int exitCode);
// Closes and removes the log without renaming it: another process of the same
// run writes the file under NAME.
void DiscardLogFile();
