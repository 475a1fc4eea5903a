#pragma once

#include "app/app_state.h"

// Reading the program's start into App: its own path and the switches after
// it (the fields are described there).

// Fills SwitchTail from the command line and switches silent mode on for a
// -s or /s switch (either case) outside double quotes; reads the switches
// above. The silent switch is not looked for inside the value of /D=.
void ScanCommandLine(const char* commandLine);
// Fills ModuleFileName from the system and publishes it as "sfxname" for the
// programs started later.
void InitModuleFileName();
