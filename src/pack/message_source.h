#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pack/stub_dialogs.h"

// Translations for a self-extractor. A translator edits a message source: a
// UTF-8 text file with one line per English text, "English" = "translated",
// in sections [strings] (the string table) and one per dialog ([STARTDLG]),
// plus the settings codepage = N (65001 for UTF-8), language = CODE,
// layout = LTR|RTL and, in a dialog's section, scale = WIDTH*HEIGHT (per
// cent). The archiver turns it into the message block that the
// self-extractor finds in its own file; several sources make several blocks,
// one after another, of which the self-extractor shows the one for its
// user's language.

// Every English text a self-extractor can show: the string table and the
// titles and control texts of the dialogs in its stub.
struct MessageCatalogue {
  std::vector<std::u16string> Strings;
  std::vector<StubDialog> Dialogs;
};

// Builds the catalogue from a stub (its dialog resources) and the program's
// string table. False with `error` set when the stub cannot be read.
bool BuildCatalogue(const std::vector<uint8_t>& stub, MessageCatalogue& catalogue, std::string& error);

// The message source a translator starts from: every text, translated as
// itself, with the default settings (UTF-8).
std::string MessageTemplate(const MessageCatalogue& catalogue);

// What a block holds beside its translations.
struct MessageBlockInfo {
  std::string Language;  // "" when the source names none
  size_t Translated = 0;  // entries that differ from the English text
};

// Turns a message source into a message block (marker, escaped entries and
// the terminating zero). False with `error` naming the line on bad input.
bool BuildMessageBlock(const MessageCatalogue& catalogue, const std::string& source, std::vector<uint8_t>& block,
                       std::string& error, MessageBlockInfo* info = nullptr);

// One "-lang" file: its bytes and the name errors call it by.
struct MessageSourceFile {
  std::vector<uint8_t> Data;
  std::string ShownName;
};

// What "-lang" does: the blocks made from the sources are appended to the
// stub, so that they stand between the program and the archive. Of several,
// each must name its language, each a different one.
bool AppendMessageBlocks(std::vector<uint8_t>& stub, const std::vector<MessageSourceFile>& sources,
                         std::string& error);
// The same for one source.
bool AppendMessageBlock(std::vector<uint8_t>& stub, const std::vector<uint8_t>& source, const std::string& shownName,
                        std::string& error);
