#pragma once

// Message ids of the string table; the English texts live in messages.cpp and
// nowhere else.
enum MessageId : int {
  MsgSelectFolder = 100,
  MsgExtracting = 101,
  MsgSkipping = 102,
  MsgUnexpectedEnd = 103,
  MsgHeaderCorrupt = 104,
  MsgNoMemory = 107,
  MsgUnknownMethod = 108,
  MsgCannotOpen = 109,
  MsgCannotCreate = 110,
  MsgCannotCreateFolder = 111,
  MsgCrcEncrypted = 112,
  MsgCrcFailed = 113,
  MsgPackedCrcFailed = 114,
  MsgWrongPassword = 115,
  MsgWriteError = 116,
  MsgReadError = 117,
  MsgCloseError = 118,
  MsgVolumeAbsent = 119,
  MsgUnknownFormat = 120,
  MsgExtractingFrom = 121,
  MsgNextVolume = 123,
  MsgArchiveHeaderCorrupt = 124,
  MsgClose = 125,
  MsgError = 126,
  MsgErrorsEncountered = 127,
  MsgBytes = 128,
  MsgModifiedOn = 129,
  MsgFolderNotAccessible = 130,
  MsgSomeNotCreated = 131,
  MsgSomeCorrupt = 132,
  MsgAllFiles = 133,
  MsgNoFreeSpace = 134,
  MsgNeedsAdministrator = 135,
  MsgAskRunAsAdministrator = 136,
  MsgUninstallQuestion = 137,
  MsgUninstallDone = 138,
  MsgUninstallKeptChanged = 139,
  MsgDeleteLeavesDestination = 140,
  MsgDeleteInRoot = 141,
  MsgDeleteInProtectedFolder = 142,
  MsgShortcutOutsideLocation = 143,
  MsgUninstallScheduled = 144,
  MsgUninstallRestart = 145,
  MsgUninstallCannotRemove = 146,
  MsgUninstallRecordDamaged = 147,
  MsgUninstallSomeKept = 148,
  MsgSeekError = 516,  // not in the table: the text is empty and nothing is logged
};

// The English string-table text of an id, or "" for an id the table lacks.
const char* EnglishText(int id);

// The text of an id after the translation hook, in one of a ring of 8 buffers
// of 256 bytes (valid for the next seven calls).
const char* LoadText(int id);

// Translates a text in place (buffer of 256 bytes); installed by the Win32
// application once it has read its message block.
using TextTranslator = void (*)(char* text);
void SetTextTranslator(TextTranslator translator);

// The text of an id as UTF-16, translated, in one of a ring of 8 buffers of
// 256 units (valid for the next seven calls). This is the form every text
// the user sees goes through: a translation need not fit the ANSI code page.
const char16_t* LoadTextWide(int id);

// Writes the translation of an English text into `out` (`outSize` units);
// false, leaving `out` unspecified, when there is none.
using WideTextTranslator = bool (*)(const char* english, char16_t* out, unsigned outSize);
void SetWideTextTranslator(WideTextTranslator translator);
