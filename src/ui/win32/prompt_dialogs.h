#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/charset.h"

class TextViewer;

// The modal questions of a run. Each shows its dialog and reports what the
// user chose; what the answer means for the run (remembered answers, the end
// of the run, the script) is for the caller to decide.

// False when the user cancelled. On OK the typed text is in `out` (`size`
// bytes); when no dialog could be shown `out` is left as it was.
bool AskPasswordDialog(HWND owner, const char* name, char* out, size_t size);

// The buttons of the replace dialog; None when no dialog could run.
enum class ReplaceChoice : int { None = 0, Yes, No, YesToAll, Rename, Cancel, NoToAll };
// Existing file `name` against a new one of the given size and MS-DOS time.
ReplaceChoice AskReplaceDialog(HWND owner, const char* name, uint32_t newSize, uint32_t newDosTime);
// True when the user gave a new name for `name` (1024 bytes, in and out).
bool AskRenameDialog(HWND owner, char* name);
// True when the user gave a volume name to try (in `name`, 1024 bytes).
bool AskNextVolumeDialog(HWND owner, char* name);

// What the licence dialog shows beside and in its text area.
struct LicensePage {
  HBITMAP Bitmap;      // beside the text, or null
  TextViewer* Viewer;  // shows the text; null shows nothing
  // Called once the dialog's window exists, which the caller may retitle:
  // the licence as UTF-8, or null when there is none (the dialog then ends
  // as accepted without showing itself).
  const char* (*Prepare)(HWND dialog);
  // Called once the text is in the window: the caller may free it now.
  void (*Shown)();
};
// True for Accept.
bool RunLicenseDialog(HWND owner, const LicensePage& page);

// The shell's pickers.
bool BrowseForFolder(HWND owner, const WideChar* title, char* out);
bool OpenFileDialog(HWND owner, const WideChar* title, char* path, const char* filterName);
// A 32-bit value with the user's thousands separator (out: at least 20 bytes).
void FormatNumber(int32_t value, char* out);
