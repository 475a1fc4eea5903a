#pragma once
#include <windows.h>

// What the windows of the self-extractor share with its main routine.
extern HWND MainWindow;     // the start dialog while it exists
extern HICON AppIcon;       // icon 100
extern HBITMAP AppBitmap;   // bitmap 101, or null

class TextViewer;
// The viewers of the start and the licence dialog; null outside the dialog's life.
extern TextViewer* StartViewer;
extern TextViewer* LicenseViewer;

// Ids of the program's own resources and controls, fixed by the templates.
enum : int {
  IdAppIcon = 100,
  IdAppBitmap = 101,
  IdDestination = 101,  // STARTDLG combo box
  IdBrowse = 102,
  IdTextArea = 103,
  IdProgress = 104,
  IdStartBitmap = 105,
};
