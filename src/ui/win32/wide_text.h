#pragma once
#include <windows.h>

#include <cstring>

#include "platform/charset.h"
#include "platform/containers.h"

class TextViewer;

// The W calls take wchar_t, which on Windows is the same 16-bit unit as WideChar.
inline const wchar_t* ToWin(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }
inline wchar_t* ToWin(WideChar* p) { return reinterpret_cast<wchar_t*>(p); }

// A control's text from a UTF-16 one.
inline void SetItemText(HWND dialog, int id, const WideChar* text) { SetDlgItemTextW(dialog, id, ToWin(text)); }

// Hands a UTF-16 text (HTML or plain) to a viewer.
void ShowViewerText(TextViewer* viewer, HWND control, const WideChar* text);

// A heap copy of UTF-8 text as UTF-16 (undecodable bytes become U+FFFD), or
// null when memory is short. Released with HeapRelease.
inline WideChar* Utf8ToWideCopy(const char* text) {
  // Never more units than bytes, plus the terminator.
  const size_t units = strlen(text) + 1;
  WideChar* wide = static_cast<WideChar*>(HeapAllocate(units * sizeof(WideChar)));
  if (wide) Utf8ToWideReplacing(text, wide, static_cast<int>(units));
  return wide;
}
