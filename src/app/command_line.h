#pragma once

// What the program takes from its start: its own path and the switches after it.
extern char ModuleFileName[1024];
// The command line from the first blank or slash after the program path.
extern char SwitchTail[1024];
// 0 interactive, 1 fully silent, 2 unattended.
extern int SilentMode;
// SilentMode 1 came from the command line.
extern bool SilentFromCommandLine;

// Fills SwitchTail from the command line and switches silent mode on for a
// -s or /s switch (either case) outside double quotes.
void ScanCommandLine(const char* commandLine);
// Fills ModuleFileName from the system and publishes it as "sfxname" for the
// programs started later.
void InitModuleFileName();
