#pragma once
#include <cstddef>

class ArchiveReader;
class DataChannel;

// Turns `name` into the name of the next volume, in place. The buffer needs
// room for four more characters than the name (".qel" may be appended, or a
// digit inserted).
void MakeVolumeName(char* name, bool extensionStyle);

// Closes the current volume and opens the next one, positioned at the entry
// that continues there. False when the user gave up on a missing volume (the
// previous volume is then open again at its old position).
bool AdvanceVolume(ArchiveReader& reader, DataChannel* channel, char commandLetter);
