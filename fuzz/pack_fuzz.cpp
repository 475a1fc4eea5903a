// qelpack's own parsers on hostile input; the first byte chooses which:
// 0 the installer script check (from a file, as qelpack reads the comment),
// 1 a translator's message source turned into a message block (and that
// block read back by the self-extractor's table), 2 a command line (arguments
// separated by zero bytes or line breaks).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tools/qelpack/script_check.h"
#include "core/messages.h"
#include "fuzz_engine.h"
#include "pack/input_scanner.h"
#include "pack/message_source.h"
#include "pack/pack_job.h"
#include "ui/message_table.h"

namespace {
const MessageCatalogue& Catalogue() {
  static MessageCatalogue* c = [] {
    auto* m = new MessageCatalogue;
    for (int id = 100; id < 200; id++)
      if (*EnglishText(id)) m->Strings.push_back(Utf8ToWideString(EnglishText(id)));
    m->Dialogs.push_back({"STARTDLG", {u"Extract", u"Cancel", u"Destination folder", u"&Browse..."}});
    m->Dialogs.push_back({"LICENSEDLG", {u"License", u"I &accept", u"I do &not accept"}});
    return m;
  }();
  return *c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0] % 3;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 0) {
    std::string path = FuzzWriteFile("script.txt", data + 1, size - 1);
    std::string script = ReadScriptFile(Utf8ToWideString(path));
    CheckScript(script);
    CheckScriptTargets(script, {"setup.exe", "sub\\readme.txt", "app/run.exe"});
  } else if (mode == 1) {
    std::vector<uint8_t> block;
    std::string error;
    if (BuildMessageBlock(Catalogue(), text, block, error)) {
      // The block the archiver made must read back in the program.
      static MessageTable* table = new MessageTable;
      table->SetBlock(reinterpret_cast<const char*>(block.data()), block.size());
      char out[DialogTextSize];
      std::snprintf(out, sizeof out, "%s", "Extract");
      table->Translate(out, out, sizeof out, "STARTDLG", KindDialog);
      int w = 0, h = 0;
      table->GetDialogScale("STARTDLG", w, h);
      table->Clear();
    }
  } else {
    std::vector<std::u16string> args;
    size_t start = 0;
    for (size_t i = 0; i <= text.size() && args.size() < 256; i++) {
      if (i == text.size() || text[i] == 0 || text[i] == '\n') {
        args.push_back(Utf8ToWideString(text.substr(start, i - start)));
        start = i + 1;
      }
    }
    PackOptions options;
    bool askPassword = false;
    std::string error;
    ParsePackCommandLine(args, options, askPassword, error);
    uint64_t volume = 0;
    for (const std::u16string& a : args) ParseVolumeSize(a, volume);
  }
  return 0;
}
