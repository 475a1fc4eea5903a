// A translated self-extractor as the program finds itself: its image with
// dialog templates, the message block behind it. The dialogs are read the
// way the archiver reads a stub, the block is loaded the way the program
// loads its own, and every dialog text is translated, scaled and put through
// the viewer's text conversions, as the windows would show them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/messages.h"
#include "fuzz_engine.h"
#include "pack/stub_dialogs.h"
#include "platform/containers.h"
#include "ui/html_text.h"
#include "ui/message_table.h"

namespace {
void ShowText(const WideChar* text) {
  HasClosingTag(text);
  HeapRelease(PlainToHtml(text));
  HeapRelease(HtmlToPlain(text));
  HeapRelease(ComposeDocument(text));
}
void ShowText(const char* text) {
  static WideChar wide[DialogTextSize];
  if (CharToWide(text, wide, DialogTextSize)) ShowText(wide);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MessageTable* table = new MessageTable;
  std::vector<uint8_t> image(data, data + size);
  std::vector<StubDialog> dialogs;
  std::string error;
  ReadStubDialogs(image, dialogs, error);

  std::string path = FuzzWriteFile("lang.exe", data, size);
  for (char& c : path)
    if (c == '/') c = '\\';
  table->LoadBlock(path.c_str());
  static char text[DialogTextSize];
  static WideChar wide[DialogTextSize];
  for (const StubDialog& dialog : dialogs) {
    int w = 0, h = 0;
    table->GetDialogScale(dialog.Name.c_str(), w, h);
    for (const std::u16string& t : dialog.Texts) {
      size_t n = t.size() < DialogTextSize - 1 ? t.size() : DialogTextSize - 1;
      std::memcpy(wide, t.data(), n * sizeof(WideChar));
      wide[n] = 0;
      if (!WideToChar(wide, text, DialogTextSize)) continue;
      text[DialogTextSize - 1] = 0;
      table->Translate(text, text, sizeof text, dialog.Name.c_str(), KindDialog);
      ShowText(text);
    }
  }
  table->LayoutEntryIsRightToLeft();
  for (int id = 100; id < 200; id++) {
    char s[StringTextSize];
    std::snprintf(s, sizeof s, "%s", EnglishText(id));
    if (table->Translate(s, s, sizeof s, "", KindString)) ShowText(s);
  }
  table->Clear();
  return 0;
}
