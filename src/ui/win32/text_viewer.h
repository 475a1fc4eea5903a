#pragma once
#include <windows.h>

#include "platform/charset.h"

struct IWebBrowser2;
class BrowserSite;

// Shows a text, which may be HTML, in the place of a dialog control: through
// the system's HTML control where it can be had, else as plain text put into
// the control itself. One viewer for the start dialog, one for the licence.
class TextViewer {
 public:
  TextViewer() = default;
  ~TextViewer();
  TextViewer(const TextViewer&) = delete;
  TextViewer& operator=(const TextViewer&) = delete;

  // The text is owned by the caller; the viewer keeps no pointer to it once
  // this returns.
  void ShowText(HINSTANCE module, HWND control, const WideChar* text);
  // Removes the HTML window (when the text area becomes the message log).
  void CloseViewerWindow();

  // Whether the last ShowText put its text into the HTML control (false when
  // it went into the control as plain text).
  bool ShowsDocument() const { return DocumentLoaded; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate(HWND window);
  void OnDestroy();
  void LoadDocument(const WideChar* text);

  HINSTANCE ViewerModule = nullptr;
  HWND ViewerWindow = nullptr;
  BrowserSite* ViewerSite = nullptr;
  IWebBrowser2* WebBrowser = nullptr;
  const WideChar* ShownText = nullptr;
  bool OleReady = false;
  bool DocumentLoaded = false;
};

// Loads the rich-edit modules (the "RichEdit" window class) and initialises
// the common controls for the life of the object.
class RichEditModules {
 public:
  RichEditModules();
  ~RichEditModules();
  RichEditModules(const RichEditModules&) = delete;
  RichEditModules& operator=(const RichEditModules&) = delete;

 private:
  HMODULE richEd32_ = nullptr;
  HMODULE richEd20_ = nullptr;
};
