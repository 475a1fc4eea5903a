#pragma once

// What the program takes from its start: its own path and the switches after it.
extern char ModuleFileName[1024];
// The command line from the first blank or slash after the program path.
extern char SwitchTail[1024];
// 0 interactive, 1 fully silent, 2 unattended.
extern int SilentMode;
// SilentMode 1 came from the command line.
extern bool SilentFromCommandLine;

// Switches for deployment tools, beyond the silent one. Each is a word of its
// own outside double quotes, starting with "/" or "-", in either case; all of
// them stay in SwitchTail for the programs the script runs.
// /quiet: silent, and no window at any time, not even for errors or questions.
extern bool QuietRun;
// /D=PATH, the last thing on the line (blanks included, no quotes): the
// destination, whatever Path and SavePath say. An empty or overlong value is
// kept as given-but-empty, so that it fails as a destination, never falls back.
extern bool DestinationGiven;
extern char DestinationSwitch[1024];
// /log=FILE (FILE may be in double quotes): the log lines go to this file too.
// Given-but-empty as above when empty or overlong.
extern bool LogFileGiven;
extern char LogFileSwitch[1024];
// /lang=CODE: the translation to show ("de", "pt-BR"; "en" for English),
// whatever the user's interface language. Empty when not given or when the
// value is no language code.
extern char LanguageSwitch[24];

// Fills SwitchTail from the command line and switches silent mode on for a
// -s or /s switch (either case) outside double quotes; reads the switches
// above. The silent switch is not looked for inside the value of /D=.
void ScanCommandLine(const char* commandLine);
// Fills ModuleFileName from the system and publishes it as "sfxname" for the
// programs started later.
void InitModuleFileName();
