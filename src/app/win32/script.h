#pragma once
#include <windows.h>

#include "app/script_parser.h"

// Interprets the archive comment for one phase of the run; `window` is the
// dialog the phase belongs to, or null for the phase that runs after the
// start dialog has closed.
void RunScript(HWND window, const char* text, ScriptPhase phase);
