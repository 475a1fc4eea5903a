#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"

// Taking names apart, making them safe, and matching them against masks.
// Both the backslash and the slash separate components; narrow names are
// walked with NextChar on a double-byte code page. Engine names always use
// backslashes; only the POSIX backend turns them into slashes.

inline bool IsPathSeparator(int c) { return c == '\\' || c == '/'; }
// The separator this system shows in names (engine names hold backslashes).
#ifdef _WIN32
constexpr char SystemPathSeparator = '\\';
#else
constexpr char SystemPathSeparator = '/';
#endif
inline bool IsDriveSeparator(int c) { return c == ':'; }

// Position after the last separator (or after "X:" when there is none).
const char* PointToName(const char* path);
char* PointToName(char* path);
const WideChar* PointToName(const WideChar* path);
WideChar* PointToName(WideChar* path);
// Start of the last character; the string itself when empty.
const char* PointToLastChar(const char* s);
char* PointToLastChar(char* s);

// The folder part including its trailing separator ("" for a bare name).
// `destSize` bounds the copy (MaxNameLength by default).
void GetFilePath(const char* path, char* dest, size_t destSize = MaxNameLength);
void GetFilePath(const WideChar* path, WideChar* dest, size_t destSize = MaxNameLength);
// Cuts the name part off in place; roots keep their separator (C:\file -> C:\).
void RemoveNameFromPath(char* path);
void RemoveNameFromPath(WideChar* path);
// The dot that starts the extension of the name part, or null.
const char* GetExt(const char* path);
char* GetExt(char* path);
const WideChar* GetExt(const WideChar* path);
// True when the extension equals `ext` (without dot), ignoring case.
bool CmpExt(const char* path, const char* ext);
// '*' or '?' in the wide name when it is non-empty, else in the narrow name.
bool IsWildcard(const char* name, const WideChar* wideName = nullptr);
bool IsDriveLetterPath(const char* path);
// "d:\" or "\\server\share\" or "".
void GetPathRoot(const char* path, char* dest);
// Slashes to backslashes; in `dest` when given (emptied when the source does
// not fit in destSize), else in place in `source`.
void SlashesToBackslashes(char* source, char* dest, size_t destSize);
void SlashesToBackslashes(WideChar* source, WideChar* dest, size_t destSize);

// Pointer into `path` where its part that cannot leave the destination folder
// begins (no drive, share, leading separators or parent references). When
// `dest` is given (it may be `path` itself) that part is copied there, at most
// 1023 characters.
const char* SafeRelativePath(const char* path, char* dest);
const WideChar* SafeRelativePath(const WideChar* path, WideChar* dest);

// True when usable as a Windows file name.
bool IsValidName(const char* name);
// Unusable characters (and colons after index 1) become '_'.
void MakeNameUsable(char* name);
void MakeNameUsable(WideChar* name);
// The ";N" file version suffix, 0 when none; with truncate the ';' is cut.
uint32_t ParseVersionSuffix(char* name, WideChar* wideName, bool truncate);

// The last digit of the volume number in a volume file name.
char* VolumeNumberPosition(char* name);
WideChar* VolumeNumberPosition(WideChar* name);

// Case-insensitive mask matching with '*' and '?' and the '*.'-rules.
bool WildcardMatch(const char* mask, const char* name);
// True when the archived name is selected by the mask; names whose name part
// begins with "__qel_" (any case) are never selected by a wildcard.
bool MatchesMask(const char* mask, const char* name);
