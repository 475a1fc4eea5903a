#include "ui/win32/text_viewer.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>

#include "ui/html_text.h"

TextViewer::~TextViewer() { CloseViewerWindow(); }

void TextViewer::CloseViewerWindow() {
  if (viewerWindow_) DestroyWindow(viewerWindow_);
  viewerWindow_ = nullptr;
}

void TextViewer::ShowText(HINSTANCE, HWND control, const char* text) {
  CloseViewerWindow();
  ShowWindow(control, SW_SHOW);
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(HtmlBufferSize(n)));
  if (!copy) return;
  memcpy(copy, text, n + 1);
  if (!HasClosingTag(copy)) PlainToHtml(copy);
  char* plain = HtmlToPlain(copy);
  if (plain) SetWindowTextA(control, plain);
  free(plain);
  free(copy);
}

RichEditModules::RichEditModules() {
  richEd32_ = LoadLibraryA("riched32.dll");
  richEd20_ = LoadLibraryA("riched20.dll");
  InitCommonControls();
  HMODULE comctl = LoadLibraryA("COMCTL32.DLL");
  if (comctl) {
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitEx>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (init) {
      INITCOMMONCONTROLSEX icc = {sizeof icc, 0x7FF};
      init(&icc);
    }
    FreeLibrary(comctl);
  }
}

RichEditModules::~RichEditModules() {
  if (richEd32_) FreeLibrary(richEd32_);
  if (richEd20_) FreeLibrary(richEd20_);
}
