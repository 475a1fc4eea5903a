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

MessageTable::~MessageTable() { Clear(); }

void MessageTable::Clear() {
  HeapRelease(BlockData);
  BlockData = nullptr;
  BlockSize = 0;
  RightToLeft = false;
}

bool MessageTable::SetBlock(const char* data, size_t size) {
  Clear();
  if (size > MessageBlockLimit) size = MessageBlockLimit;
  char* block = static_cast<char*>(HeapAllocate(MessageBlockLimit + kBlockSlack));
  if (!block) return false;
  memcpy(block, data, size);
  BlockData = block;
  BlockSize = static_cast<int>(UnescapeBlock(block, size));
  return true;
}

bool MessageTable::LoadBlock(const char* fileName) {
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
  if (blockStart < 0 || !file.Seek(blockStart, FileBegin)) return false;

  Clear();
  char* block = static_cast<char*>(HeapAllocate(MessageBlockLimit + kBlockSlack));
  if (!block) return false;
  int got = file.Read(block, static_cast<int32_t>(MessageBlockLimit));
  if (got < 0) {
    HeapRelease(block);
    return false;
  }
  BlockData = block;
  BlockSize = static_cast<int>(UnescapeBlock(block, static_cast<size_t>(got)));
  return true;
}

const char* MessageTable::FindEntry(const char* digits) const {
  if (!BlockData) return nullptr;
  const char* p = BlockData;
  while (*p) {
    if (strncmp(p, digits, 8) == 0 && p[8] == '=' && p[9] == '"') return p;
    while (*p && *p != '\f') p++;
    while (*p == '\f') p++;
  }
  return nullptr;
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
  const char* text = entry + 10;
  // The text runs through its closing quote and the form feed after it; the
  // last entry of a block has no form feed and is taken to 255 characters.
  size_t limit = outSize - 1;
  if (strchr(text, '\f') == nullptr && limit > 255) limit = 255;
  size_t n = 0;
  while (n < limit && text[n] != 0) {
    out[n] = text[n];
    if (text[n++] == '\f') break;
  }
  out[n] = 0;
  char* quote = strrchr(out, '"');
  if (quote) *quote = 0;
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
