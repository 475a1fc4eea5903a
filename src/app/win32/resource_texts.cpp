#include <windows.h>

#include "core/messages.h"

// The program's texts come from its string-table resource (made from the same
// list as the engine's), so they are not carried a second time in its code.
const char* EnglishText(int id) {
  static char text[256];
  if (LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), text, sizeof text) <= 0) text[0] = 0;
  return text;
}
