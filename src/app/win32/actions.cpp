#include "app/win32/actions.h"

// Placeholders until the script's actions land.
void SaveDestination(const char*) {}
void RemoveTempFolder() {}
