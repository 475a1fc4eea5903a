// The message block of a translated self-extractor: found in a file in front
// of the archive, unescaped, and looked up as the dialogs and texts do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_engine.h"
#include "ui/message_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MessageTable* table = new MessageTable;
  static const char* const kDialogs[] = {"STARTDLG", "LICENSEDLG", "RENAMEDLG", "ASKNEXTVOL", "GETPASSWORD1", ""};
  // From a file, as the program finds it in itself.
  std::string path = FuzzWriteFile("messages.exe", data, size);
  for (char& c : path)
    if (c == '/') c = '\\';
  table->LoadBlock(path.c_str());
  table->Clear();
  // From memory, as a block taken whole.
  table->SetBlock(reinterpret_cast<const char*>(data), size);
  char out[DialogTextSize];
  for (const char* dialog : kDialogs) {
    int w = 0, h = 0;
    table->GetDialogScale(dialog, w, h);
    std::snprintf(out, sizeof out, "%s", "Extract");
    table->Translate(out, out, sizeof out, dialog, KindDialog);
  }
  static const char* const kTexts[] = {"Extracting %s", "Cannot create %s", "Error", "Install", ""};
  char text[StringTextSize];
  for (const char* t : kTexts) {
    std::snprintf(text, sizeof text, "%s", t);
    table->Translate(text, text, sizeof text, "", KindString);
  }
  table->LayoutEntryIsRightToLeft();
  // The same lookups in UTF-16, as the windows make them.
  WideChar wide[DialogTextSize];
  for (const char* t : kTexts) table->TranslateWide(t, wide, StringTextSize, nullptr, KindString);
  for (const char* dialog : kDialogs) table->TranslateWide("Extract", wide, DialogTextSize, dialog, KindDialog);
  // Of several blocks, by language.
  table->LoadBlock(path.c_str(), "pt-BR", false);
  table->LoadBlock(path.c_str(), "en", true);
  // Every entry key the block holds is looked up once.
  if (table->BlockData != nullptr) {
    const char* b = table->BlockData;
    for (int n = 0; n < 64 && *b; n++) {
      char digits[9] = {};
      std::memcpy(digits, b, std::strlen(b) >= 8 ? 8 : std::strlen(b));
      table->FindEntry(digits);
      const char* ff = std::strchr(b, '\f');
      if (!ff) break;
      b = ff + 1;
    }
  }
  table->Clear();
  return 0;
}
