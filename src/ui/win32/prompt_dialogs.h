#pragma once
#include <windows.h>

#include <cstdint>

#include "core/frontend.h"
#include "platform/charset.h"

// The modal questions of a run, each owned by the start dialog.

// True when a non-empty password is in `out` (128 bytes). Asked once per run,
// then the same password is given back; Cancel requests the end of the run.
bool AskPasswordDialog(PasswordKind kind, const char* name, char* out);
// Existing file `name` (1024 bytes, in and out) against a new one of the
// given size and MS-DOS time; `answer` is returned when no dialog could run.
ReplaceAnswer AskReplaceDialog(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime);
// True when the user gave a volume name to try (in `name`, 1024 bytes).
bool AskNextVolumeDialog(char* name);
// Runs the licence dialog (which runs the script's licence phase); true for
// Accept, and when there is no licence to show.
bool RunLicenseDialog(HWND owner);

// The shell's pickers.
bool BrowseForFolder(HWND owner, const WideChar* title, char* out);
bool OpenFileDialog(HWND owner, const WideChar* title, char* path, const char* filterName);
// A 32-bit value with the user's thousands separator (out: at least 20 bytes).
void FormatNumber(int32_t value, char* out);
