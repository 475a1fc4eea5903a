#pragma once
#include <cstddef>

#include "platform/charset.h"

// The block of translated texts that a self-extractor may carry between its
// code and its archive. Texts are looked up by a key made from the English
// text: the CRC-32 of a kind character ('s' for string-table texts, '$' for
// dialog texts), a prefix (the dialog name) and the text, as 8 lowercase
// hexadecimal digits. Without a block every text stays English.
//
// Two entries describe the block itself; a program that does not know them
// never looks them up, so blocks with them still read there:
// - the code page of its texts: kind '$', prefix "CODEPAGE", text "CODEPAGE",
//   the number as decimal digits (65001 for UTF-8). Without it the texts are
//   in the ANSI code page of the system that shows them.
// - its language: kind '$', prefix "LANGUAGE", text "LANGUAGE", a language
//   code such as "de" or "pt-BR".
// Several blocks may follow one another (each with its marker, each ended by
// a zero byte); the one for the user's language is taken.

constexpr char KindString = 's';
constexpr char KindDialog = '$';
constexpr size_t MessageBlockLimit = 65536;  // bytes taken from the file at most
constexpr size_t StringTextSize = 256;       // LoadText's buffers
constexpr size_t DialogTextSize = 1024;      // dialog titles and control texts

class MessageTable {
 public:
  MessageTable() = default;
  ~MessageTable();
  MessageTable(const MessageTable&) = delete;
  MessageTable& operator=(const MessageTable&) = delete;

  // Finds the block in a file (a name without a backslash is taken from the
  // program's own folder) and keeps it unescaped. False, with no block, when
  // there is none before the archive or anything fails. Of several blocks,
  // the one that suits `language` best (LanguageScore) is kept; without a
  // language ("" or null) or when none suits, the first, if it is the only
  // one or names no language. `forced` (a language the user asked for) keeps
  // no block that does not suit it: English is shown instead.
  bool LoadBlock(const char* fileName, const char* language = nullptr, bool forced = false);
  // Takes a block from memory as LoadBlock would after reading it.
  bool SetBlock(const char* data, size_t size);
  void Clear();

  // The texts of a translation as UTF-16: the same as Translate, converted
  // from the block's code page once, when the block was loaded.
  bool TranslateWide(const char* keyText, WideChar* out, size_t outSize, const char* prefix, char kind) const;
  const WideChar* FindEntryWide(const char* digits) const;
  // The block's code page (0: none named, the system's ANSI one) and language
  // code ("" when it names none).
  int CodePage = 0;
  char Language[24] = {};

  // Writes the translation of `keyText` into `out` (`outSize` bytes), or the
  // key text itself when there is no entry; true when an entry was found.
  // `out` may be the key text's own buffer.
  bool Translate(const char* keyText, char* out, size_t outSize, const char* prefix, char kind) const;
  // The entry whose key is these 8 digits, or null.
  const char* FindEntry(const char* digits) const;
  // The per-cent scale of a dialog; true unless it is 100 by 100.
  bool GetDialogScale(const char* dialogName, int& widthPercent, int& heightPercent) const;
  // Whether the layout entry asks for right-to-left dialogs.
  bool LayoutEntryIsRightToLeft() const;

  // Takes over an unescaped block (allocated with the block slack) and reads
  // its own entries and UTF-16 form.
  bool Adopt(char* block, size_t size);

  char* BlockData = nullptr;  // zero-terminated, entries separated by form feeds
  int BlockSize = 0;
  WideChar* WideData = nullptr;  // BlockData in UTF-16
  bool RightToLeft = false;
};

// The process-wide table, read once at start-up.
extern MessageTable Messages;

// The key of a text as 8 digits and a terminator.
void MessageKey(char kind, const char* prefix, const char* text, char digits[9]);

// Resolves the escapes of a raw block in place and turns its line breaks into
// form feeds; stops at a zero byte. Returns the new length (the result is
// zero-terminated: the buffer needs one byte more than `size`).
size_t UnescapeBlock(char* data, size_t size);

// Whether the bytes at `p` (16 readable) start the message block, or start
// the archive (the first six bytes of its marker).
bool IsMessageBlockMarker(const unsigned char* p);
bool IsArchiveMarkerStart(const unsigned char* p);
constexpr size_t MessageBlockMarkerSize = 13;

// LoadText's hook: translates a string-table text in its 256-byte buffer.
void TranslateStringText(char* text);
// LoadTextWide's hook.
bool TranslateStringTextWide(const char* english, char16_t* out, unsigned outSize);

// How well a block's language suits the wanted one (codes such as "pt-BR",
// compared ignoring case): 3 the same, 2 the block is the wanted one's
// primary language alone ("pt"), 1 the same primary language in another
// region, 0 another language or either one empty.
int LanguageScore(const char* blockLanguage, const char* wanted);
