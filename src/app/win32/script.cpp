#include "app/win32/script.h"

// Placeholder until the script commands land: every phase does nothing.
void RunScript(HWND, const char*, int) {}
