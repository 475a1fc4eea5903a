#pragma once
// What qelx and qelpack share: start-up, arguments, names as the system shows
// them, console lines and answers read from a terminal.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/exit_codes.h"
#include "platform/charset.h"

// A command line the tool cannot take (unknown switch, missing argument).
// The engine's codes have none of their own for it; 2 is also what a shell
// script expects of a misused command.
constexpr int ExitCommandLine = ExitFatal;

// Start-up: the standard streams made sure of, the lead-byte table and the
// engine's state prepared, Ctrl-C cleanup installed. A failed allocation
// anywhere in the tool ends it like the self-extractor: message 107 "Not
// enough memory" and exit code 8.
void StartTool(const char* toolName);
const char* ToolName();

// The arguments after the program name: on Windows as the system passes them
// (UTF-16), on POSIX decoded from UTF-8 with every undecodable byte kept
// (Utf8ToWideEscaped), so that any name the system accepts can be given.
std::vector<std::u16string> ToolArguments(int argc, char** argv);

// An argument as a file name in engine form (backslash-separated; on POSIX a
// backslash inside a name is EscapedBackslash), made absolute against the
// current folder when `absolute` is set.
std::u16string EnginePath(const std::u16string& argument, bool absolute);

// The twins the platform calls take: the narrow name in the ANSI code page
// and the UTF-16 one, left empty when the narrow one says it all.
struct NamePair {
  char Narrow[MaxNameLength] = {};
  WideChar WideName[MaxNameLength] = {};
  const WideChar* Wide() const { return WideName[0] ? WideName : nullptr; }
};
// False when the name is too long for the engine.
bool MakeNamePair(const std::u16string& name, NamePair& out);

// Text in the ANSI code page (passwords); false when a character of it has no
// place there, so that the password is never silently another one.
bool ToAnsi(const std::u16string& text, std::string& out);
std::u16string FromAnsi(const char* text);
std::u16string FromAscii(const char* text);

// A name as the system shows it: the wide name when there is one, else the
// narrow one; on POSIX with "/" separators and a real backslash where a name
// holds one; control characters escaped as PrintLine does.
std::u16string DisplayName(const char* narrow, const WideChar* wide);
// The same name without the escapes, for output that has its own quoting
// (JSON); a byte of a POSIX name that is no text stays a lone surrogate.
std::u16string PlainName(const char* narrow, const WideChar* wide);
// Text (an argument) with control characters escaped as PrintLine does.
std::u16string EscapedText(const std::u16string& text);
// The same for a whole line in the ANSI code page (engine messages).
std::u16string DisplayLine(const char* text);

// Writes text and a line end. Control characters (and bytes of a POSIX name
// that are no text) are shown escaped as \xHH, so that no name can move the
// cursor, forge a line or ring the bell; half characters become U+FFFD.
void PrintLine(FILE* stream, const std::u16string& text);
// A question on the error stream, without a line end; its own line ends are
// kept (names in it come from DisplayName, already escaped).
void PrintPrompt(const std::u16string& text);

// True when standard input is a terminal: only then is anything asked.
bool InputIsTerminal();
// Shows `prompt` on the error stream and reads one line from the terminal
// without its line end; false at its end. Without echo for passwords (the
// echo is off before the prompt shows, so nothing typed early is shown).
bool ReadTerminalLine(const std::u16string& prompt, std::u16string& out, bool echo);
// Overwrites a string's characters (passwords) before it goes away.
void WipeText(std::u16string& text);
void WipeText(std::string& text);

// The progress line: percentage, bytes, speed and the current file on one
// line of standard error, rewritten with \r a few times a second. Shown only
// when standard error is a terminal and the tool was not asked to be quiet,
// so that output going to a pipe or a file never holds it. Every line the
// tool prints (PrintLine, PrintPrompt, questions) clears it first.
bool ErrorIsTerminal();
// Turns the line on (when standard error is a terminal) and starts the clock.
void StartProgress(bool wanted);
// True when StartProgress turned the line on.
bool ProgressWanted();
// `total` 0: no percentage. Draws at once the first time, then at most every
// quarter second, unless `force`.
void ShowProgressLine(uint64_t done, uint64_t total, uint64_t bytes, const std::u16string& current,
                      bool force = false);
// Removes the line from the screen (it comes back with the next update).
void ClearProgressLine();
// Seconds since StartProgress.
double ProgressSeconds();
// "12.3 MB" style.
std::u16string SizeText(uint64_t bytes);
