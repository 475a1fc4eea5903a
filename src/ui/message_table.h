#pragma once
#include <cstddef>

// The block of translated texts that a self-extractor may carry between its
// code and its archive. Texts are looked up by a key made from the English
// text: the CRC-32 of a kind character ('s' for string-table texts, '$' for
// dialog texts), a prefix (the dialog name) and the text, as 8 lowercase
// hexadecimal digits. Without a block every text stays English.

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
  // there is none before the archive or anything fails.
  bool LoadBlock(const char* fileName);
  // Takes a block from memory as LoadBlock would after reading it.
  bool SetBlock(const char* data, size_t size);
  void Clear();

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

  char* BlockData = nullptr;  // zero-terminated, entries separated by form feeds
  int BlockSize = 0;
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
