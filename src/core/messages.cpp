#include "core/messages.h"

#include <cstring>

namespace {
struct Entry {
  int id;
  const char* text;
};
const Entry kTable[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\nPlease close all applications, reboot Windows and restart this installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"},
    {133, "All files"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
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
