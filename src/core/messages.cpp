#include "core/messages.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/format_string.h"

namespace {
char gRing[8][256];
int gRingIndex = 0;
TextTranslator gTranslator = nullptr;
WideChar gWideRing[8][256];
int gWideRingIndex = 0;
WideTextTranslator gWideTranslator = nullptr;
}  // namespace

void SetTextTranslator(TextTranslator translator) { gTranslator = translator; }
void SetWideTextTranslator(WideTextTranslator translator) { gWideTranslator = translator; }

const WideChar* LoadTextWide(int id) {
  gWideRingIndex = (gWideRingIndex + 1) & 7;
  WideChar* buf = gWideRing[gWideRingIndex];
  const char* text = EnglishText(id);
  // As for the narrow form: a translation whose conversions differ from the
  // English text's would read arguments that were never passed.
  if (gWideTranslator && gWideTranslator(text, buf, 256) && SameConversions(buf, text)) return buf;
  CharToWide(text, buf, 256);
  return buf;
}

const char* LoadText(int id) {
  gRingIndex = (gRingIndex + 1) & 7;
  char* buf = gRing[gRingIndex];
  const char* text = EnglishText(id);
  size_t n = strlen(text);
  if (n > 255) n = 255;
  memcpy(buf, text, n);
  buf[n] = 0;
  if (gTranslator) {
    gTranslator(buf);
    // Callers use the text as a format for the arguments of the English one;
    // a translation (or a hand-made block) with other conversions would read
    // arguments that were never passed.
    if (!SameConversions(buf, text)) {
      memcpy(buf, text, n);
      buf[n] = 0;
    }
  }
  return buf;
}
