#pragma once
#include <string>
#include <vector>

// Runs "qelpack lang-template [-sfx STUB | -sfx:32 | -sfx:64] [FILE]"
// (arguments from the command word on); returns the exit code.
int RunLangTemplate(const std::vector<std::u16string>& args);

// The path of the stub NAME (qelsfx.exe, qelsfx64.exe) in the folder qelpack
// runs from, in engine form; empty when that folder cannot be found.
std::string ShippedStub(const char* name);
