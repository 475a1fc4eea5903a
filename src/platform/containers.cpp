/*
 * Packs each string added to NameList into Strings, the narrow forms end to end, and keeps each
 * non-empty wide twin in WideStrings. WideIndex records the narrow offset of every string that has
 * a twin. Reading moves three cursors forward together: CurPos through Strings, WideCurPos through
 * WideStrings and WideIndexPos through WideIndex. Strings are therefore read back only in the
 * order they were added, starting after Rewind or Reset.
 */
#include "platform/containers.h"

#include "platform/platform_errors.h"
#include "platform/system.h"

void ContainerMemoryError() {
  ReportPlatformError(PlatformError::OutOfMemory, nullptr);
  ExitProcessNow(OutOfMemoryExitCode);  // when the handler has not ended the process
}

void NameList::Reset() {
  Rewind();
  Strings.Clean();
  WideStrings.Clean();
  WideIndex.Clean();
  StringCount = 0;
}

uint32_t NameList::AddString(const char* narrow, const WideChar* wide) {
  uint32_t offset = static_cast<uint32_t>(Strings.Count);
  size_t len = strlen(narrow) + 1;
  Strings.Add(len);
  memcpy(Strings.Data + offset, narrow, len);
  // An empty wide twin is not stored, so reading gives null for it, the same as for no twin.
  // WideIndex stays ascending because offsets only grow.
  if (wide && *wide) {
    WideIndex.Push(offset);
    size_t wlen = WideLength(wide) + 1;
    size_t at = WideStrings.Size();
    WideStrings.Add(wlen);
    memcpy(WideStrings.Data + at, wide, wlen * sizeof(WideChar));
  }
  StringCount++;
  return offset;
}

void NameList::Rewind() {
  CurPos = 0;
  WideCurPos = 0;
  WideIndexPos = 0;
}

bool NameList::GetString(const char** narrow, const WideChar** wide) {
  if (CurPos >= static_cast<uint32_t>(Strings.Count)) {
    if (narrow) *narrow = nullptr;
    if (wide) *wide = nullptr;
    return false;
  }
  const char* s = Strings.Data + CurPos;
  const WideChar* w = nullptr;
  // A twin belongs to this string only when the next recorded offset equals CurPos, which keeps
  // the wide cursor in step without searching.
  if (WideIndexPos < static_cast<uint32_t>(WideIndex.Count) && WideIndex[WideIndexPos] == CurPos) {
    WideIndexPos++;
    w = WideStrings.Data + WideCurPos;
    WideCurPos += static_cast<uint32_t>(WideLength(w) + 1);
  }
  if (narrow) *narrow = s;
  if (wide) *wide = w;
  CurPos += static_cast<uint32_t>(strlen(s) + 1);
  return true;
}

bool NameList::GetString(char* narrow, WideChar* wide, size_t maxLength) {
  if (!narrow) return false;
  const char* s;
  const WideChar* w;
  if (!GetString(&s, &w)) return false;
  StrCopyN(narrow, s, maxLength);
  if (wide) {
    // A missing twin is copied as an empty string, so the caller's wide buffer is always
    // overwritten.
    static const WideChar empty[1] = {0};
    WideCopyN(wide, w ? w : empty, maxLength);
  }
  return true;
}

const char* NameList::GetStringPtr() {
  const char* s;
  return GetString(&s, nullptr) ? s : nullptr;
}
