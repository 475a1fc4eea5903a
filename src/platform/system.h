#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"

// Process-level services of the operating system.
uint32_t TickCount();                 // milliseconds, wraps like GetTickCount
int NtMajorVersion();                 // major version on the NT family, else 0
[[noreturn]] void ExitProcessNow(int code);
uint32_t LastSystemError();
void SetLastSystemError(uint32_t value);
void SleepMs(uint32_t ms);

// Zeroed memory for a large buffer that is filled from start to end (the
// decoder's window). On Linux it comes in huge pages where the system grants
// them: filling 4 MB of small pages took a thousand page faults, a good part
// of extracting a solid archive of small files. nullptr when there is none.
void* AllocateZeroedBlock(size_t size);
void FreeZeroedBlock(void* block, size_t size);

// The raw command line of the process (GetCommandLineA; on POSIX the
// arguments joined by blanks, those with blanks in double quotes).
const char* ProcessCommandLine();
// The full path of the program's own file in the ANSI code page.
bool QueryModuleFileName(char* dest, size_t size);
bool SetEnvironmentVar(const char* name, const char* value);
// False when the variable is not set; otherwise its value (truncated to size).
bool GetEnvironmentVar(const char* name, char* dest, size_t size);
// Replaces every %NAME% of a set variable by its value (names of unset
// variables stay as written). Always terminates within `size`; a result that
// would not fit leaves the text unexpanded (cut to fit).
void ExpandEnvironmentText(const char* source, char* dest, size_t size);

// The system's own text for an error code (strerror / FormatMessage), in the
// ANSI code page, without a final period or line end; "error N" when the
// system has none.
void SystemErrorText(uint32_t code, char* dest, size_t size);

// Makes sure the standard input, output and error streams are open. On POSIX
// a program started with one closed would otherwise get it back as the next
// file it opens, and read an archive as a user's answers or write messages
// into an output file.
void EnsureStandardStreams();

// Ctrl-C, a closed terminal or a request to terminate end the process after
// unfinished output is removed: every file created and still open (as Stop
// removes it) and every name added here. The process then ends as the signal
// would have ended it (POSIX, so that a calling shell sees the interrupt) or
// with exit code 255 (Windows).
void InstallInterruptCleanup();
void AddInterruptCleanup(const char* name, const WideChar* wideName);
void RemoveInterruptCleanup(const char* name, const WideChar* wideName);
// Deletes every name added above at once (a fatal stop ends the run).
void DeleteInterruptCleanupFiles();
// Set while standard error holds a line without its end (a progress line):
// an interrupt then ends that line first, so the shell's prompt starts on a
// line of its own.
void SetInterruptEndsLine(bool open);
