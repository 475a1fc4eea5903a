#include "ui/win32/wide_text.h"

#include "platform/containers.h"
#include "ui/win32/text_viewer.h"

void ShowViewerText(TextViewer* viewer, HWND control, const WideChar* text) {
  if (!viewer) return;
  // The viewer still reads ANSI text: what the code page cannot hold is lost
  // here, and only here.
  const size_t size = WideLength(text) * 2 + 1;
  char* narrow = static_cast<char*>(HeapAllocate(size));
  if (!narrow) return;
  WideToChar(text, narrow, static_cast<int>(size));
  viewer->ShowText(GetModuleHandleA(nullptr), control, narrow);
  HeapRelease(narrow);
}
