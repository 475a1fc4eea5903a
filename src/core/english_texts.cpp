#include "core/messages.h"

// The texts compiled in. The self-extractor carries them as its string-table
// resource instead and links its own EnglishText, so this file, on its own in
// the library, is left out of it.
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
}  // namespace

const char* EnglishText(int id) {
  for (const Entry& e : kTable)
    if (e.id == id) return e.text;
  return "";
}
