#pragma once
#include <cstdint>

#include "platform/charset.h"

class DiskFile;
class Extractor;

// DestName (and DestWideName when useWide) of the extractor from the working names.
void MakeTargetName(Extractor& extractor, const char* name, const WideChar* wideName, bool useWide);

// Creates `output` at name (asking before replacing an existing file), or,
// without an output file, deletes what stands at name. `name` (1024 bytes)
// may take a new name from the rename answer; `wideName` may then be emptied.
// False when nothing was created; `declined` tells that the user said no.
bool CreateTarget(DiskFile* output, char* name, uint32_t dosTime, uint64_t size, bool& declined,
                  WideChar* wideName);

// Moves another file aside whose 8.3 alias equals `name`, so that a new file
// of that name does not overwrite it; true when such a clash was removed.
bool FreeShortName(const char* name, const WideChar* wideName);
