#pragma once

// The /log=FILE of a run: every line of the information window, error lines
// marked, the summary of the run and its exit code, for whoever runs the
// installer without looking at it.

// Makes the log file. The name may be chosen by someone else (a folder many
// can write to): an existing file of that name is deleted first, which
// removes a link rather than following it, and the file is then created new;
// anything that appears in its place meanwhile, or is not a plain disk file,
// is refused. False when no log could be made that way.
bool OpenLogFile(const char* name);
// One line (ANSI code page); nothing when no log is open.
void WriteLogLine(bool errorStyle, const char* text);
// The last line, "Exit code N", then the file is closed.
void CloseLogFile(int exitCode);
