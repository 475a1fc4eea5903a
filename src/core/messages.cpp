#include "core/messages.h"

#include <cstring>

namespace {
struct Entry {
  int id;
  const char* text;
};
const Entry kTable[] = {
#define MESSAGE(id, text) {id, text},
#include "core/message_texts.def"
#undef MESSAGE
};

char gRing[8][256];
int gRingIndex = 0;
TextTranslator gTranslator = nullptr;
}  // namespace

const char* EnglishText(int id) {
  for (const Entry& e : kTable)
    if (e.id == id) return e.text;
  return "";
}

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
