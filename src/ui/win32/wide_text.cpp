/*
 * Hands UTF-16 text to a viewer along with the executable's module handle; a null viewer is
 * skipped.
 */
#include "ui/win32/wide_text.h"

#include "platform/containers.h"
#include "ui/win32/text_viewer.h"

void ShowViewerText(TextViewer* viewer, HWND control, const WideChar* text) {
  if (viewer) viewer->ShowText(GetModuleHandleA(nullptr), control, text);
}
