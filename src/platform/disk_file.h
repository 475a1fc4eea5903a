#pragma once
// Placeholder until the file object lands: CloseAllFiles closes and deletes
// unfinished output files.
void CloseAllFiles();
