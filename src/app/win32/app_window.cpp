/*
 * Defines the shared main window, icon, bitmap and two viewer pointers, all starting null.
 */
#include "app/win32/app_window.h"

HWND MainWindow = nullptr;
HICON AppIcon = nullptr;
HBITMAP AppBitmap = nullptr;
TextViewer* StartViewer = nullptr;
TextViewer* LicenseViewer = nullptr;
