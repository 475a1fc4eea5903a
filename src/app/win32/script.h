#pragma once
#include <windows.h>

// Interprets the archive comment for one phase of the run (see the phase
// table in docs/scripting.md); `window` is the dialog the phase belongs to, or
// null for the phase that runs after the start dialog has closed.
void RunScript(HWND window, const char* text, int phase);
