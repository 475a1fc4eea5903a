#include "ui/win32/dialog_hook.h"

#include <cstring>

#include "core/messages.h"
#include "ui/message_table.h"

#ifndef WS_EX_LAYOUTRTL
#define WS_EX_LAYOUTRTL 0x00400000L
#endif

namespace {
constexpr int kMaxChildren = 512;

void TranslateWindowText(HWND window, const char* dialogName) {
  // The key is made from the template's English text, which the ANSI form
  // holds exactly; the translation goes back whole, as UTF-16.
  char text[DialogTextSize];
  if (GetWindowTextA(window, text, sizeof text) <= 0) return;
  WideChar wide[DialogTextSize];
  // Texts without an entry are left alone: writing an unchanged text back
  // can still change a control (an icon static reloads its image by name).
  if (Messages.TranslateWide(text, wide, DialogTextSize, dialogName, KindDialog))
    SetWindowTextW(window, reinterpret_cast<const wchar_t*>(wide));
}

// The user's interface language as a code such as "de-DE", or "".
void UserLanguage(char* out, int size) {
  out[0] = 0;
  const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  char region[12];
  if (GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, out, size - 12) <= 0) {
    out[0] = 0;
    return;
  }
  if (GetLocaleInfoA(locale, LOCALE_SISO3166CTRYNAME, region, sizeof region) > 0 && region[0]) {
    size_t n = strlen(out);
    out[n] = '-';
    memcpy(out + n + 1, region, strlen(region) + 1);
  }
}

// Strips the right-to-left styles a mirrored dialog gives its children.
void ClearRightToLeft(HWND window) {
  const LONG style = GetWindowLongA(window, GWL_EXSTYLE);
  const LONG rtl = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR;
  if (style & rtl) SetWindowLongA(window, GWL_EXSTYLE, style & ~rtl);
}
// Whether the translation holds East Asian characters (from U+2E80 on:
// ideographs, kana, Hangul, full-width forms).
bool HasEastAsianText() {
  for (const WideChar* p = Messages.WideData; p && *p; p++)
    if (*p >= 0x2E80 && (*p < 0xD800 || *p > 0xDFFF)) return true;
  return false;
}

// The templates' bitmap font has no East Asian characters outside an East
// Asian system; a translation that holds them (Japanese on a Western system)
// is drawn in the shell's dialog font instead, a TrueType one that the system
// completes from the fonts linked to it.
void UseLinkedFont(HWND dialog) {
  static HFONT linked = nullptr;
  static int needed = -1;
  if (!Messages.WideData || Messages.CodePage == 0 || static_cast<UINT>(Messages.CodePage) == GetACP()) return;
  if (needed < 0) needed = HasEastAsianText() ? 1 : 0;
  if (!needed) return;
  if (!linked) {
    LOGFONTW font;
    HFONT current = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    if (!current || GetObjectW(current, sizeof font, &font) != sizeof font) return;
    static const wchar_t kShellFont[] = L"MS Shell Dlg";
    memcpy(font.lfFaceName, kShellFont, sizeof kShellFont);
    font.lfCharSet = DEFAULT_CHARSET;
    linked = CreateFontIndirectW(&font);
    if (!linked) return;
  }
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(linked), FALSE);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(linked), FALSE);
}
}  // namespace

bool DetectRightToLeft(HMODULE module) {
  if (FindResourceA(module, "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr) return true;
  return Messages.LayoutEntryIsRightToLeft();
}

void LoadMessageTable(const char* moduleFileName, const char* forcedLanguage) {
  char language[40];
  const bool forced = forcedLanguage != nullptr && forcedLanguage[0] != 0;
  if (forced)
    lstrcpynA(language, forcedLanguage, sizeof language);
  else
    UserLanguage(language, sizeof language);
  if (Messages.LoadBlock(moduleFileName, language, forced)) {
    SetTextTranslator(TranslateStringText);
    SetWideTextTranslator(TranslateStringTextWide);
  }
  Messages.RightToLeft = DetectRightToLeft(GetModuleHandleA(nullptr));
}

void KeepLeftToRight(HWND control) {
  if (!Messages.RightToLeft || !control) return;
  ClearRightToLeft(control);
  // A combo box's edit and list are windows of their own.
  for (HWND child = GetWindow(control, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ClearRightToLeft(child);
  InvalidateRect(control, nullptr, TRUE);
}

void LocaliseDialog(HWND dialog, const char* dialogName) {
  if (!Messages.BlockData) return;
  int w = 100, h = 100;
  const bool scaled = Messages.GetDialogScale(dialogName, w, h);
  RECT wr, cr;
  GetWindowRect(dialog, &wr);
  GetClientRect(dialog, &cr);
  const int bw = (wr.right - wr.left + 1) - cr.right;
  int bh = (wr.bottom - wr.top + 1) - cr.bottom;
  const int width = cr.right * w / 100 + bw, height = cr.bottom * h / 100 + bh;
  if (scaled) SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  TranslateWindowText(dialog, dialogName);
  bh -= GetSystemMetrics(SM_CYDLGFRAME);

  // A mirrored dialog places its controls from its right edge, so their
  // offsets are measured from there; that edge has moved with the resize.
  const bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  RECT resized;
  GetWindowRect(dialog, &resized);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int i = 0; child && i < kMaxChildren; i++) {
    TranslateWindowText(child, dialogName);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      const int offset = mirrored ? resized.right - r.right : r.left - wr.left;
      SetWindowPos(child, nullptr, (offset - bw / 2) * w / 100, ((r.top - wr.top) - bh) * h / 100,
                   (r.right - r.left + 1) * w / 100, (r.bottom - r.top + 1) * h / 100,
                   SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
  // The larger dialog keeps the centre it was given and stays within the
  // screen's work area, whichever edge its layout grows from.
  if (scaled) {
    RECT area;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
      area.left = area.top = 0;
      area.right = GetSystemMetrics(SM_CXSCREEN);
      area.bottom = GetSystemMetrics(SM_CYSCREEN);
    }
    int left = (wr.left + wr.right) / 2 - width / 2, top = (wr.top + wr.bottom) / 2 - height / 2;
    if (left + width > area.right) left = area.right - width;
    if (top + height > area.bottom) top = area.bottom - height;
    if (left < area.left) left = area.left;
    if (top < area.top) top = area.top;
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
}

void DialogHook(HWND dialog, UINT message, const char* dialogName) {
  if (message == WM_SETFONT) {
    if (Messages.RightToLeft)
      SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    UseLinkedFont(dialog);
    LocaliseDialog(dialog, dialogName);
  }
}
