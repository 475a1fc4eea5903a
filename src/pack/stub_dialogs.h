#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The texts a dialog resource of a Windows program shows: its title and the
// texts of its controls, as written in the template (UTF-16), in order and
// without repeats or empty texts.
struct StubDialog {
  std::string Name;  // the resource name ("STARTDLG"); numbered resources are skipped
  std::vector<std::u16string> Texts;
};

// Reads every named dialog resource of a program image (PE, 32 or 64 bit).
// False with `error` set when the image is not a program or its resources
// are damaged; a program without dialogs gives an empty list.
bool ReadStubDialogs(const std::vector<uint8_t>& image, std::vector<StubDialog>& dialogs, std::string& error);
