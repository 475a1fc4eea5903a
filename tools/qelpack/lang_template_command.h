#pragma once
#include <string>
#include <vector>

// Runs "qelpack lang-template [-sfx STUB] [FILE]" (arguments from the command
// word on); returns the exit code.
int RunLangTemplate(const std::vector<std::u16string>& args);
