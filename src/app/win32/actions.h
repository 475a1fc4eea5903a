#pragma once
#include <windows.h>

#include <cstddef>

#include "platform/charset.h"

// What the script commands do outside the archive: programs to run, the
// temporary-folder mode, shortcuts and the remembered destination.

// Remembers the destination for the next run when the script asked for it.
void SaveDestination(const char* destination);
// Removes the temporary folder of TempMode with everything in it, when it is
// the current folder; a folder made for TempMode but never entered goes too
// when it is still empty.
void RemoveTempFolder();

// Runs a Setup or Presetup program; `command` is a 4096-byte buffer that is
// changed. `window` (the start dialog, or null) is hidden while the program
// is waited for.
void RunProgram(HWND window, char* command, bool isPresetup);
// Creates the temporary folder, shows it in the window's destination box (id
// 101) and asks the TempMode question (the script's texts, UTF-8); No ends
// the window's dialog.
void StartTempMode(HWND window, const char* value, const char* firstArgument, const char* secondArgument);
// The Shortcut command with its six arguments (location, target and
// parameters, subfolder, description, link name, icon), each ScriptLineSize
// bytes. A subfolder or name that could lead out of the location, or a link
// already standing on the way, makes no shortcut and logs why.
void MakeShortcut(const char (*arguments)[4096]);
// Saves a shell link; the last three may be null.
bool CreateShortcut(const char* target, const WideChar* linkPath, const char* description, const char* parameters,
                    const char* icon);
// Replaces `path` (1024 bytes) by the destination saved for it, if any.
void LoadSavedDestination(char* path);

// Removes a folder with everything in it, asking nothing; failures are passed
// over. The wide name, when given, is the one used. A link or junction, the
// folder itself or anything inside, is removed as a link: what it leads to
// is never entered.
void DeleteTree(const char* name, const WideChar* wideName);
// Deletes the link or junction at `name` itself, never what it leads to;
// false when it cannot (then nothing at all was deleted).
bool RemoveLinkItself(const WideChar* name);
// True when a component of `path` after its first `from` units (the whole
// path included) is a link or junction, or when the path is too long to tell.
bool HasLinkBelow(const WideChar* path, size_t from);
// A REG_SZ value into `out` (1024 bytes); false when it cannot be read.
bool ReadRegistryText(HKEY root, const char* key, const char* name, char* out);

// An installer built to need administrator rights (or the highest available,
// and given them) installs for every user of the machine.
bool ForAllUsers();
// The folder of a shell folder id that a Shortcut can name; with `allUsers`
// its all-users counterpart where the system has one.
bool ShortcutFolderPath(int folderId, WideChar* path, bool allUsers);
// The saved destinations' key, under the user's or the machine's root.
extern const char SavedPathKey[];

// True only when the system says this process runs without the administrator
// rights its user could have (UAC); false before Vista.
bool ProcessNotElevated();
