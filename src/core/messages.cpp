#include "core/messages.h"

#include <cstring>

#include "platform/format_string.h"

namespace {
char gRing[8][256];
int gRingIndex = 0;
TextTranslator gTranslator = nullptr;
}  // namespace

void SetTextTranslator(TextTranslator translator) { gTranslator = translator; }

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
