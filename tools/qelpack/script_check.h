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

// The script file's text as the self-extractor reads it (empty when unreadable).
std::string ReadScriptFile(const std::u16string& path);

// Setup and Shortcut lines whose program is not among `archived` (the stored
// names, ANSI, either separator): the self-extractor runs or links them in
// the destination, where they will not be. Programs named with a full path, an
// environment variable or as a bare command (`msiexec`) are the system's, and
// Delete names are left alone: they are files of an older version.
std::vector<ScriptWarning> CheckScriptTargets(const std::string& text, const std::vector<std::string>& archived);
