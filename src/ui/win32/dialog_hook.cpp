#include "ui/win32/dialog_hook.h"

#include "core/messages.h"
#include "ui/message_table.h"

#ifndef WS_EX_LAYOUTRTL
#define WS_EX_LAYOUTRTL 0x00400000L
#endif

namespace {
constexpr int kMaxChildren = 512;

void TranslateWindowText(HWND window, const char* dialogName) {
  char text[DialogTextSize];
  if (GetWindowTextA(window, text, sizeof text) <= 0) return;
  // Texts without an entry are left alone: writing an unchanged text back
  // can still change a control (an icon static reloads its image by name).
  if (Messages.Translate(text, text, sizeof text, dialogName, KindDialog)) SetWindowTextA(window, text);
}
}  // namespace

bool DetectRightToLeft(HMODULE module) {
  if (FindResourceA(module, "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr) return true;
  return Messages.LayoutEntryIsRightToLeft();
}

void LoadMessageTable(const char* moduleFileName) {
  if (Messages.LoadBlock(moduleFileName)) SetTextTranslator(TranslateStringText);
  Messages.RightToLeft = DetectRightToLeft(GetModuleHandleA(nullptr));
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
  if (scaled)
    SetWindowPos(dialog, nullptr, 0, 0, cr.right * w / 100 + bw, cr.bottom * h / 100 + bh,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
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
}

void DialogHook(HWND dialog, UINT message, const char* dialogName) {
  if (message == WM_SETFONT) {
    if (Messages.RightToLeft)
      SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    LocaliseDialog(dialog, dialogName);
  }
}
