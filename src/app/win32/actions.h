#pragma once

// After-extraction actions the start dialog and the main routine call.
// Remembers the destination for the next run when the script asked for it.
void SaveDestination(const char* destination);
// Removes the temporary folder of TempMode with everything in it.
void RemoveTempFolder();
