#pragma once
#include <cstddef>

#include "platform/charset.h"

// Where the Delete and Shortcut commands may act. Their names come from the
// script, their folders from the user, the system and whatever lies on disk;
// every check here is made on the wide form of a name, the one the system is
// then given. app/win32/script and app/win32/actions carry the commands out.

// True when the system's name matching would read a character of `text` as a
// wildcard: besides "*" and "?" the DOS forms "<", ">" and a double quote.
bool HasSystemWildcard(const WideChar* text);

// False for a relative name that could lead anywhere but below the folder it
// is appended to: one that starts at a root or a drive, holds a colon (a
// drive, or a stream of the folder itself) or has a component of dots and
// blanks only with two dots or more (which the system reads as a parent).
bool StaysBelow(const WideChar* relative);

// True for the root of a drive or share ("C:\", "\\server\share", also in
// their "\\?\" forms), and for anything that is not a full folder name at all.
bool IsRootFolder(const WideChar* folder);

// True when `folder` is `other` or one of the folders that hold it (letters
// compared without case, trailing separators ignored).
bool IsFolderOrAbove(const WideChar* folder, const WideChar* other);

// Why a Delete line deletes nothing.
enum class DeleteRefusal : int {
  None = 0,
  LeavesDestination,  // the value could name something outside the destination
  RootFolder,         // the destination is the root of a drive or share
  ProtectedFolder,    // the destination is, or holds, a folder of the system or the user
};

// The decision for one Delete line: `destination` is the full name of the
// folder it acts in, `protectedFolders` the full names of the system's and
// the user's own folders (Windows, Program Files, the profile, Documents...).
DeleteRefusal CheckDelete(const WideChar* destination, const WideChar* value, const WideChar* const* protectedFolders,
                          size_t protectedCount);

// True when `name` is a usable name for a shortcut file: no folder part, no
// colon, no wildcard, not dots and blanks only and not a device (CON, NUL,
// COM1...), which the system would open instead of a file.
bool IsPlainLinkName(const WideChar* name);
