#pragma once
#include <cstdint>

#include "platform/charset.h"

class DiskFile;
class NameList;
class Extractor;

// DestName (and DestWideName when useWide) of the extractor from the working
// names, with MakeTargetChars applied.
void MakeTargetName(Extractor& extractor, const char* name, const WideChar* wideName, bool useWide);
// Characters 1 to 31 and colons become '_' in both names, and in the wide
// name a lone surrogate becomes U+FFFD (either name may be empty; the wide
// one null). A component that names a device (CON, NUL.txt, COM1:x, ...) or
// is made of dots and blanks with two dots or more ("...", ".. ") gets a
// leading '_'; an empty one, or one of blanks and at most one dot (".", ". "),
// is left out, so the name may become empty. Both buffers hold MaxNameLength.
void MakeTargetChars(char* name, WideChar* wideName);

// Creates `output` at name (asking before replacing an existing file), or,
// without an output file, deletes what stands at name. `name` (1024 bytes)
// may take a new name from the rename answer; `wideName` may then be emptied.
// False when nothing was created; `declined` tells that the user said no.
// Never writes through a link: a folder on the way that is a link fails the
// call (last error LinkOnPathError), and a link at the name is asked about
// like a file and replaced by a new file.
// Folders it makes on the way are added to `madeFolders` when given.
bool CreateTarget(DiskFile* output, char* name, uint32_t dosTime, uint64_t size, bool& declined,
                  WideChar* wideName, NameList* madeFolders = nullptr);

// Moves another file aside whose 8.3 alias equals `name`, so that a new file
// of that name does not overwrite it; true when such a clash was removed.
bool FreeShortName(const char* name, const WideChar* wideName);

// Removes the link at name itself (to a file or to a folder), never what it leads to.
bool RemoveLink(const char* name, const WideChar* wideName);
