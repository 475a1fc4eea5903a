#include "ui/win32/dialog_hook.h"

// Without a message block every text stays English; the block reader and the
// dialog localisation plug in here.
void DialogHook(HWND, UINT, const char*) {}
void LoadMessageTable(const char*) {}
