#include "ui/message_table.h"

#include <cstdint>
#include <cstring>

#include "core/crc32.h"
#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/system.h"

MessageTable Messages;

namespace {
// The program searches its own file for both markers, so neither may stand
// whole in the program: the first two bytes of each are kept apart.
const char kBlockHead0 = '*';
const char kBlockHead1 = '*';
const char kBlockTail[] = "*messages**";
const char kArchiveHead0 = 'Q';
const char kArchiveHead1 = 'e';
const char kArchiveTail[] = "l!\x1A\x07";

constexpr int kSearchRounds = 64;
constexpr int kSearchRead = 8192;
constexpr int kSearchOverlap = 16;
// Room after the block for the terminator and for readers that look ahead.
constexpr size_t kBlockSlack = 1024;

// Digits only; a number past any sensible size stops growing, so that the
// dialog arithmetic cannot overflow.
int ParsePercent(const char* p) {
  int value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > 100000) value = 100000;
  }
  return value;
}

// Blocks one after another: more than any installer carries, few enough
// that a file full of markers costs little to look through.
constexpr int kMaxBlocks = 64;
const char kCodePageKey[] = "CODEPAGE";
const char kLanguageKey[] = "LANGUAGE";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t PrimaryLength(const char* code) {
  size_t n = 0;
  while (code[n] && code[n] != '-' && code[n] != '_') n++;
  return n;
}

bool SameCode(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (LowerAscii(a[i]) != LowerAscii(b[i]) || a[i] == 0) return false;
  return true;
}

// Where a translation's text starts and how far it runs (LoadText's rule):
// through the next form feed, or 255 characters when there is none, never
// more than `limit`; the last double quote then ends it.
template <class C>
size_t CopyEntryText(const C* text, C* out, size_t outSize) {
  size_t limit = outSize - 1;
  bool hasFeed = false;
  for (const C* p = text; *p; p++)
    if (*p == '\f') {
      hasFeed = true;
      break;
    }
  if (!hasFeed && limit > 255) limit = 255;
  size_t n = 0;
  while (n < limit && text[n] != 0) {
    out[n] = text[n];
    if (text[n++] == '\f') break;
  }
  out[n] = 0;
  for (size_t i = n; i > 0; i--)
    if (out[i - 1] == '"') {
      out[i - 1] = 0;
      break;
    }
  return n;
}

template <class C>
const C* FindEntryIn(const C* p, const char* digits) {
  if (!p) return nullptr;
  while (*p) {
    int i = 0;
    while (i < 8 && p[i] == static_cast<unsigned char>(digits[i])) i++;
    if (i == 8 && p[8] == '=' && p[9] == '"') return p;
    while (*p && *p != '\f') p++;
    while (*p == '\f') p++;
  }
  return nullptr;
}

void CopyBounded(char* out, const char* text, size_t outSize) {
  if (out == text || outSize == 0) return;
  size_t n = strlen(text);
  if (n >= outSize) n = outSize - 1;
  memmove(out, text, n);
  out[n] = 0;
}
}  // namespace

bool IsMessageBlockMarker(const unsigned char* p) {
  return p[0] == static_cast<unsigned char>(kBlockHead0) && p[1] == static_cast<unsigned char>(kBlockHead1) &&
         memcmp(p + 2, kBlockTail, MessageBlockMarkerSize - 2) == 0;
}

bool IsArchiveMarkerStart(const unsigned char* p) {
  return p[0] == static_cast<unsigned char>(kArchiveHead0) && p[1] == static_cast<unsigned char>(kArchiveHead1) &&
         memcmp(p + 2, kArchiveTail, 4) == 0;
}

void MessageKey(char kind, const char* prefix, const char* text, char digits[9]) {
  uint32_t crc = Crc32Update(0xFFFFFFFFu, &kind, 1);
  if (prefix) crc = Crc32Update(crc, prefix, strlen(prefix));
  crc = ~Crc32Update(crc, text, strlen(text));
  static const char kHex[] = "0123456789abcdef";
  for (int i = 7; i >= 0; i--, crc >>= 4) digits[i] = kHex[crc & 15];
  digits[8] = 0;
}

size_t UnescapeBlock(char* data, size_t size) {
  size_t out = 0;
  for (size_t i = 0; i < size && data[i] != 0; i++) {
    char c = data[i];
    if (c == '\\' && i + 1 < size) {
      char e = 0;
      switch (data[i + 1]) {
        case 'n': e = '\n'; break;
        case 'r': e = '\r'; break;
        case 't': e = '\t'; break;
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        default: break;
      }
      if (e != 0) {
        data[out++] = e;
        i++;
        continue;
      }
    } else if (c == '\r' || c == '\n') {
      c = '\f';
    }
    data[out++] = c;
  }
  data[out] = 0;
  return out;
}

void TranslateStringText(char* text) { Messages.Translate(text, text, StringTextSize, nullptr, KindString); }

bool TranslateStringTextWide(const char* english, char16_t* out, unsigned outSize) {
  return Messages.TranslateWide(english, out, outSize, nullptr, KindString);
}

int LanguageScore(const char* blockLanguage, const char* wanted) {
  if (!blockLanguage || !wanted || !*blockLanguage || !*wanted) return 0;
  const size_t a = strlen(blockLanguage), b = strlen(wanted);
  if (a == b && SameCode(blockLanguage, wanted, a)) return 3;
  const size_t pa = PrimaryLength(blockLanguage), pb = PrimaryLength(wanted);
  if (pa != pb || !SameCode(blockLanguage, wanted, pa)) return 0;
  return pa == a ? 2 : 1;
}

MessageTable::~MessageTable() { Clear(); }

void MessageTable::Clear() {
  HeapRelease(BlockData);
  HeapRelease(WideData);
  BlockData = nullptr;
  WideData = nullptr;
  BlockSize = 0;
  RightToLeft = false;
  CodePage = 0;
  Language[0] = 0;
}

namespace {
// The text of a block's own entry (code page, language), narrow and bounded:
// these are ASCII whatever the block's code page.
void BlockSetting(const char* block, const char* name, char* out, size_t size) {
  char digits[9];
  MessageKey(KindDialog, name, name, digits);
  const char* entry = FindEntryIn(block, digits);
  out[0] = 0;
  if (entry) CopyEntryText(entry + 10, out, size);
}
}  // namespace

bool MessageTable::Adopt(char* block, size_t size) {
  Clear();
  BlockData = block;
  BlockSize = static_cast<int>(size);
  BlockSetting(block, kLanguageKey, Language, sizeof Language);
  char number[16];
  BlockSetting(block, kCodePageKey, number, sizeof number);
  const uint32_t codePage = ParseDecimal(number);
  CodePage = codePage <= 65535 ? static_cast<int>(codePage) : 0;
  WideData = static_cast<WideChar*>(HeapAllocate((MessageBlockLimit + 1) * sizeof(WideChar)));
  if (!WideData) return true;
  // A code page this system does not know reads as its own, as a block
  // without the entry does.
  if (CodePageToWide(CodePage, block, size, WideData, static_cast<int>(MessageBlockLimit + 1)) < 0) {
    CodePage = 0;
    if (CodePageToWide(0, block, size, WideData, static_cast<int>(MessageBlockLimit + 1)) < 0) WideData[0] = 0;
  }
  return true;
}

bool MessageTable::SetBlock(const char* data, size_t size) {
  Clear();
  if (size > MessageBlockLimit) size = MessageBlockLimit;
  char* block = static_cast<char*>(HeapAllocate(MessageBlockLimit + kBlockSlack));
  if (!block) return false;
  memcpy(block, data, size);
  return Adopt(block, UnescapeBlock(block, size));
}

bool MessageTable::LoadBlock(const char* fileName, const char* language, bool forced) {
  char path[MaxNameLength];
  if (FindNameChar(fileName, '\\') == nullptr) {
    char module[MaxNameLength];
    if (!QueryModuleFileName(module, sizeof module)) return false;
    const char* slash = FindLastNameChar(module, '\\');
    if (!slash) return false;
    size_t folder = static_cast<size_t>(slash + 1 - module);
    if (folder + strlen(fileName) >= sizeof path) return false;
    memcpy(path, module, folder);
    strcpy(path + folder, fileName);
  } else {
    StrCopyBounded(path, fileName, sizeof path);
  }

  DiskFile file;
  file.ReportErrors = false;
  if (!file.Open(path, nullptr, false, true)) return false;
  unsigned char buffer[kSearchRead];
  int64_t blockStart = -1;
  for (int round = 0; round < kSearchRounds && blockStart < 0; round++) {
    int64_t position = file.Tell();
    int count = file.Read(buffer, kSearchRead);
    if (count < kSearchOverlap) return false;
    for (int i = 0; i <= count - kSearchOverlap; i++) {
      if (IsMessageBlockMarker(buffer + i)) {
        blockStart = position + i;
        break;
      }
      if (IsArchiveMarkerStart(buffer + i)) return false;
    }
    // The next read starts 16 bytes back so that a marker across the
    // boundary is seen whole.
    if (blockStart < 0 && !file.Seek(position + count - kSearchOverlap, FileBegin)) return false;
  }
  if (blockStart < 0) return false;

  Clear();
  // Every block is read and unescaped into `block`; the best so far stays in
  // `best`. A block that names no language suits anyone a little: it is the
  // form of a self-extractor that speaks one language only.
  char* block = static_cast<char*>(HeapAllocate(MessageBlockLimit + kBlockSlack));
  char* best = nullptr;
  size_t bestSize = 0;
  int bestScore = -1;
  int blocks = 0;
  while (block && blocks < kMaxBlocks && file.Seek(blockStart, FileBegin)) {
    int got = file.Read(block, static_cast<int32_t>(MessageBlockLimit));
    if (got < static_cast<int>(MessageBlockMarkerSize) || !IsMessageBlockMarker(reinterpret_cast<unsigned char*>(block)))
      break;
    const void* zero = memchr(block, 0, static_cast<size_t>(got));
    const size_t rawLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - block) : static_cast<size_t>(got);
    const size_t size = UnescapeBlock(block, rawLength);
    blocks++;
    char code[sizeof Language];
    BlockSetting(block, kLanguageKey, code, sizeof code);
    const int score = code[0] ? LanguageScore(code, language) : (forced ? 0 : 1);
    if (score > bestScore) {
      char* swap = best;
      best = block;
      bestSize = size;
      bestScore = score;
      block = swap ? swap : static_cast<char*>(HeapAllocate(MessageBlockLimit + kBlockSlack));
    }
    // Only a block ended by its zero byte can have another after it.
    if (!zero) break;
    blockStart += static_cast<int64_t>(rawLength) + 1;
  }
  HeapRelease(block);
  if (!best) return false;
  // A self-extractor with one translation speaks it to everyone; of several,
  // none suits this user, or the user asked for a language it is not:
  // English.
  if (bestScore == 0 && (blocks > 1 || forced)) {
    HeapRelease(best);
    return false;
  }
  return Adopt(best, bestSize);
}

const char* MessageTable::FindEntry(const char* digits) const { return FindEntryIn(BlockData, digits); }
const WideChar* MessageTable::FindEntryWide(const char* digits) const { return FindEntryIn(WideData, digits); }

bool MessageTable::TranslateWide(const char* keyText, WideChar* out, size_t outSize, const char* prefix,
                                 char kind) const {
  const WideChar* entry = nullptr;
  if (WideData) {
    char digits[9];
    MessageKey(kind, prefix, keyText, digits);
    entry = FindEntryWide(digits);
  }
  if (outSize == 0) return entry != nullptr;
  if (!entry) {
    CharToWide(keyText, out, static_cast<int>(outSize));
    return false;
  }
  CopyEntryText(entry + 10, out, outSize);
  return true;
}

bool MessageTable::Translate(const char* keyText, char* out, size_t outSize, const char* prefix, char kind) const {
  const char* entry = nullptr;
  if (BlockData) {
    char digits[9];
    MessageKey(kind, prefix, keyText, digits);
    entry = FindEntry(digits);
  }
  if (!entry) {
    CopyBounded(out, keyText, outSize);
    return false;
  }
  if (outSize == 0) return true;
  // The text runs through its closing quote and the form feed after it; the
  // last entry of a block has no form feed and is taken to 255 characters.
  // A block in a named code page reaches narrow callers through UTF-16, so
  // that they get the system's ANSI form of it, not the block's bytes.
  if (CodePage != 0 && WideData) {
    WideChar wide[DialogTextSize];
    TranslateWide(keyText, wide, outSize < DialogTextSize ? outSize : DialogTextSize, prefix, kind);
    WideToChar(wide, out, static_cast<int>(outSize));
    return true;
  }
  CopyEntryText(entry + 10, out, outSize);
  return true;
}

bool MessageTable::GetDialogScale(const char* dialogName, int& widthPercent, int& heightPercent) const {
  char text[512];
  Translate("", text, sizeof text, dialogName, KindDialog);
  const char* star = strchr(text, '*');
  if (star) {
    widthPercent = ParsePercent(text);
    heightPercent = ParsePercent(star + 1);
  } else {
    widthPercent = heightPercent = 100;
  }
  return widthPercent != 100 || heightPercent != 100;
}

bool MessageTable::LayoutEntryIsRightToLeft() const {
  char text[DialogTextSize];
  Translate("LTR", text, sizeof text, "LTR", KindDialog);
  return strcmp(text, "RTL") == 0;
}
