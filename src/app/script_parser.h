#pragma once
#include <cstddef>

// Reading the script of the archive comment: lines, arguments, text blocks and
// the command table, plus the pure parts of what the commands compute. The
// interpreter that acts on windows, files and the registry is app/win32/script.

// Every line, value and argument buffer of the interpreter.
constexpr size_t ScriptLineSize = 4096;
constexpr int ScriptArgumentCount = 6;
// A text block (Text, License) never grows beyond this, terminator included.
constexpr size_t TextBlockSize = 65536;

// Positions in the command table; the first name that matches wins.
enum ScriptCommand : int {
  NoCommand = -1,
  CommandDelete = 0,
  CommandText,
  CommandTitle,
  CommandPath,
  CommandSilent,
  CommandOverwrite,
  CommandSetup,
  CommandTempMode,
  CommandLicense,
  CommandPresetup,
  CommandExtSign,
  CommandShortcut,
  CommandSavePath,
  CommandUninstall,
  ScriptCommandCount
};

// The moments of a run at which the script is read, in the order in which
// they come; each command acts at its own (docs/scripting.md has the table).
// The values are the phase numbers the script's documentation uses.
enum class ScriptPhase : int {
  CommentRead = 7,       // start dialog, the comment just read: SavePath, TempMode's flag
  DialogReady = 0,       // start dialog, default text prepared: Title, Text, Path
  LicenseDialog = 3,     // the licence dialog's window: License
  LicenseAccepted = 1,   // start dialog, after the licence: TempMode's folder and question
  InstallPressed = 5,    // destination entered: Presetup
  BeforeExtraction = 2,  // right after: Delete
  AfterExtraction = 6,   // Shortcut
  AfterDialog = 4,       // start dialog closed, nothing failed: Setup
};
constexpr int ScriptPhaseCount = 8;

// Reads one line into `line` (size bytes). With a value buffer, the text after
// the first "=" goes there with %NAME% replaced from the environment, and the
// line keeps only the name. A line over size-1 characters sets `truncated` and
// its rest is read as the next line. Returns the position after the line, or
// null at the end of the text.
const char* ReadScriptLine(const char* source, char* line, char* value, size_t size, bool* truncated,
                           bool* hasValue);

// Copies the next comma-separated argument (double quotes group, "" is a
// literal quote). Returns where the next argument starts, or null when there
// is none.
const char* NextArgument(const char* source, char* out, size_t outSize = ScriptLineSize);

// Collects the lines of a text block from `source` up to a line starting with
// "}" (an opening "{" line is skipped). The result is a malloc'ed text of
// CR LF ended lines; a failed allocation ends the process as out of memory.
char* ReadTextBlock(const char* source);

// The command whose name equals `name` ignoring case, or NoCommand.
int FindScriptCommand(const char* name);
const char* ScriptCommandName(int command);
// Silent and Overwrite act in every phase, ExtSign in none.
bool CommandActsInPhase(int command, ScriptPhase phase);

// "\\" becomes "\" and "\n" a line feed, in place.
void UnescapeQuestion(char* text);

// The silent mode after a Silent command with this value.
int SilentModeFromValue(int current, const char* value);
// The answers for existing files after an Overwrite command with this value.
void ApplyOverwriteValue(const char* value, bool* replaceAll, bool* skipAll);
// The largest text the start dialog is given. A bare Text line takes every
// line after it (up to a block's size) as its text, so a comment of a few
// kilobytes of such lines would otherwise build gigabytes of text; a script
// of value lines within the largest comment stays below it.
constexpr size_t MaxScriptTextSize = 8u << 20;

// Adds the text of a Text command to ScriptText, joined by "<br>". A text
// that would take it past MaxScriptTextSize is dropped, and so is every later
// one, until ScriptText is freed and a new text starts.
void AppendScriptText(const char* text);
// True once AppendScriptText drops texts: a caller need not read any more.
bool ScriptTextIsFull();

// The destination a Path value names, relative ones under the program-files
// folder (empty when unknown). False when the value is too long to use.
bool ComposeDestination(const char* value, const char* programFiles, char* out, size_t outSize);
// The registry value name that remembers a destination: every colon, slash and
// backslash of the default destination becomes "%".
void MakeSavedValueName(const char* defaultDestination, char* out, size_t outSize);

// Shell folder ids (CSIDL) of the shortcut locations.
constexpr int FolderPrograms = 2;
constexpr int FolderStartup = 7;
constexpr int FolderStartMenu = 11;
constexpr int FolderDesktop = 16;
// The folder id chosen by the first letter of a Shortcut's first argument.
int ShortcutLocation(const char* argument);

// The question and title of TempMode: "question@title" in a value without
// commas, otherwise the first two arguments.
void SplitTempQuestion(const char* value, const char* firstArgument, const char* secondArgument, char* question,
                       char* title, size_t size);
