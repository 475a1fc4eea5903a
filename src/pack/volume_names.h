#pragma once
#include <string>

// Volume file names, narrow or UTF-16 alike (the rules look at ASCII only). The extractor finds volume n+1 by rewriting the name of
// volume n; the writer produces every name through that same rule, so a set
// it writes can always be followed.

// The name of the volume after `name` in the numbered style ("a.part9.qel" ->
// "a.part10.qel") or the extension style ("a.qel" -> "a.q00", "a.q99" -> "a.r00").
std::string NextVolumeName(const std::string& name, bool numbered);
std::u16string NextVolumeName(const std::u16string& name, bool numbered);

// Index of the last digit of the volume number in a numbered-style name (the
// start of the name when it has no digit).
size_t VolumeDigitPosition(const std::string& name);
size_t VolumeDigitPosition(const std::u16string& name);

// The name of the first volume. `archiveName` is what the user gave: a name
// without extension gets ".qel" (".exe" for a self-extractor). In the numbered
// style of a multi-volume set ".partN" goes before the extension, and an
// extension other than qel/exe/sfx becomes part of the stem, since the
// extractor would count in its digits.
std::string FirstVolumeName(const std::string& archiveName, bool multiVolume, bool numbered, bool sfx);
std::u16string FirstVolumeName(const std::u16string& archiveName, bool multiVolume, bool numbered, bool sfx);
