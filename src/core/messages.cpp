#include "core/messages.h"

#include <cstring>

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
  if (gTranslator) gTranslator(buf);
  return buf;
}
