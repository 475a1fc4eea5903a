#pragma once
#include <windows.h>

// Every dialog procedure of the program hands each message to this first,
// with its template name, so that all dialogs are translated, scaled and laid
// out right-to-left the same way from the message block in the program's file.
void DialogHook(HWND dialog, UINT message, const char* dialogName);

// Reads the message block from the program's own file (once, at start-up,
// before any dialog exists), decides the dialogs' layout direction and makes
// LoadText and LoadTextWide translate through the block. Of several
// translations the one for `forcedLanguage` (a code such as "de"; null or ""
// for none) is taken, else the one for the user's interface language.
void LoadMessageTable(const char* moduleFileName, const char* forcedLanguage = nullptr);

// A control that shows a path or file name reads left to right even in a
// right-to-left dialog ("C:\Program Files", not its mirror image).
void KeepLeftToRight(HWND control);

// Right-to-left when the module has a dialog resource named "RTL", else when
// the block's layout entry asks for it.
bool DetectRightToLeft(HMODULE module);

// Scales the dialog and its controls by the block's scale entry for the
// dialog and translates its title and control texts.
void LocaliseDialog(HWND dialog, const char* dialogName);
