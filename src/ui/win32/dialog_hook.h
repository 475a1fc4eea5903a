#pragma once
#include <windows.h>

// Every dialog procedure of the program hands each message to this first,
// with its template name, so that all dialogs are translated, scaled and laid
// out right-to-left the same way from the message block in the program's file.
void DialogHook(HWND dialog, UINT message, const char* dialogName);

// Reads the message block from the program's own file (once, at start-up).
void LoadMessageTable(const char* moduleFileName);
