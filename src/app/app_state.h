#pragma once
#include <cstddef>
#include <cstdint>

#include "app/uninstall_record.h"
#include "platform/charset.h"

// The self-extractor itself: its start and end, the start dialog, the
// script and what its commands do, the uninstaller, and the answers the
// engine's questions get. It owns the state of the run below (one instance
// for the process) and decides what the users' answers mean. It may call
// everything beneath it: ui (the windows it shows, which report answers and
// never call back up here), extract, archive, core, platform; nothing calls it.

class TextViewer;
// The window handles under the system's own type names (HWND is HWND__*),
// so that this header stays free of the system's headers.
struct HWND__;
struct HICON__;
struct HBITMAP__;

// What the start, the script, the dialogs and the after-extraction actions
// share for one run. All of it lives for the whole process and is zero at
// its start; nothing here is touched by the extraction engine.
struct AppState {
  // ---- what the program takes from its start: its own path and the switches after it
  char ModuleFileName[1024];
  // The command line from the first blank or slash after the program path.
  char SwitchTail[1024];
  // 0 interactive, 1 fully silent, 2 unattended.
  int SilentMode;
  // SilentMode 1 came from the command line.
  bool SilentFromCommandLine;
  // Switches for deployment tools, beyond the silent one. Each is a word of
  // its own outside double quotes, starting with "/" or "-", in either case;
  // all of them stay in SwitchTail for the programs the script runs.
  // /quiet: silent, and no window at any time, not even for errors or questions.
  bool QuietRun;
  // /D=PATH, the last thing on the line (blanks included, no quotes): the
  // destination, whatever Path and SavePath say. An empty or overlong value
  // is kept as given-but-empty, so that it fails as a destination, never
  // falls back.
  bool DestinationGiven;
  char DestinationSwitch[1024];
  // /log=FILE (FILE may be in double quotes): the log lines go to this file
  // too. Given-but-empty as above when empty or overlong.
  bool LogFileGiven;
  char LogFileSwitch[1024];
  // /lang=CODE: the translation to show ("de", "pt-BR"; "en" for English),
  // whatever the user's interface language. Empty when not given or when the
  // value is no language code.
  char LanguageSwitch[24];

  // ---- the archive comment, zero-terminated; length 0 when there is none
  char* CommentText;
  int CommentLength;
  // The same comment as written, as UTF-8 (from its Unicode form where the
  // archive has one): where the script's Title, Text and License come from.
  char* CommentShown;

  // ---- results of the script commands
  char* ScriptText;               // Text: for the start dialog's text area (heap, or null)
  char* LicenseText;              // License: for the licence dialog (heap, or null)
  char DefaultDestination[1024];  // Path: the default destination; names the saved value
  bool TempModeOn;                // TempMode: extract into a fresh temporary folder
  bool TempQuestionDeclined;      // the TempMode question was answered No
  bool SavePathOn;                // SavePath: remember the destination
  // What AppendScriptText knows of the ScriptText it built last (see there).
  const char* ScriptTextBuilt;
  size_t ScriptTextLength;
  size_t ScriptTextRoom;
  bool ScriptTextFull;

  // ---- answers for existing files, shared by the Overwrite command and the
  // replace dialog's "Yes to All" / "No to All"
  bool ReplaceAll;
  bool SkipAll;

  // ---- the windows
  HWND__* MainWindow;     // the start dialog while it exists
  HICON__* AppIcon;       // the program's icon
  HBITMAP__* AppBitmap;   // the program's bitmap, or null
  // The viewers of the start and the licence dialog; null outside the dialog's life.
  TextViewer* StartViewer;
  TextViewer* LicenseViewer;

  // ---- the run as the start dialog sees it
  bool LogMode;
  bool ExtractingNow;
  bool FinalState;
  bool StoppedByError;
  // The run was handed to a copy of the program started with administrator
  // rights; its exit code is this run's.
  bool RanAgainAsAdministrator;
  unsigned long RanAgainExitCode;
  // A Setup or Presetup program could not be started (an error line was
  // logged); the run then ends with ExitFatal.
  bool ProgramStartFailed;
  // A run that ends while the dialog is being created (a silent run, a
  // declined licence) ended it before it was ever shown.
  bool DialogEnded;
  // The folder the program started in, as the system names it and as the
  // destination box shows it; unnameable when the two differ.
  WideChar StartFolder[1024];
  char StartFolderShown[1024];
  bool StartFolderUnnameable;

  // ---- the start dialog's log and progress bar
  // Plain lines gathered for the log, inserted together a few times a second.
  WideChar PendingLog[4096];
  size_t PendingLength;
  uint32_t LastLogFlush;  // tick counts
  uint32_t LastPump;
  // The percent the progress bar shows, plus one; 0 before the first.
  uint32_t PercentShown;

  // ---- the /log file: open (or null), its own name while written and the
  // name it takes at the end
  void* LogFile;
  char LogOwnName[1024];
  char LogFinalName[1024];

  // ---- the folder TempMode created for this run; only this one is ever removed
  char TempFolder[MaxNameLength];

  // ---- the uninstaller this run leaves, when the script asks for one
  bool UninstallWanted;
  UninstallProduct Product;     // from the Uninstall= line
  UninstallRecord* Record;      // the record being filled, or null
  uint32_t MadeFolderLevels;    // how many folders of the destination the run made
  WideChar InstallFolder[MaxNameLength];
};

// The one run of this process.
extern AppState App;

// The password entered in this run: asked once, reused, wiped at exit.
extern char GlobalPassword[128];

// Frees the script's heap texts (ScriptText, LicenseText) and sets them null.
void FreeScriptTexts();
