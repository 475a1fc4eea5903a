#pragma once
#include <windows.h>

#include "ui/resource_ids.h"

// What the windows of the self-extractor share with its main routine.
extern HWND MainWindow;     // the start dialog while it exists
extern HICON AppIcon;       // icon 100
extern HBITMAP AppBitmap;   // bitmap 101, or null

class TextViewer;
// The viewers of the start and the licence dialog; null outside the dialog's life.
extern TextViewer* StartViewer;
extern TextViewer* LicenseViewer;
