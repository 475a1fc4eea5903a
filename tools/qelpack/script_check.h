#pragma once
#include <string>
#include <vector>

// Looks over an installer script before it is packed as the archive comment
// and describes what the self-extractor would read differently from what the
// maker probably meant. Nothing here stops the packing: the self-extractor's
// own reading is what counts.

struct ScriptWarning {
  int Line;          // from 1
  std::string Text;  // without the line number
};

// `text` in the ANSI code page, as the self-extractor reads it.
std::vector<ScriptWarning> CheckScript(const std::string& text);

// Reads a comment file as qelpack stores it (UTF-16 with a byte-order mark,
// UTF-8, or ANSI) and checks it; an unreadable file gives no warnings (the
// packing reports it).
std::vector<ScriptWarning> CheckScriptFile(const std::u16string& path);
