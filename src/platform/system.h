#pragma once
#include <cstddef>
#include <cstdint>

// Process-level services of the operating system.
uint32_t TickCount();                 // milliseconds, wraps like GetTickCount
int NtMajorVersion();                 // major version on the NT family, else 0
[[noreturn]] void ExitProcessNow(int code);
uint32_t LastSystemError();
void SetLastSystemError(uint32_t value);
void SleepMs(uint32_t ms);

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
