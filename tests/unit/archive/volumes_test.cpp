/*
 * Checks MakeVolumeName, which rewrites a volume name in place into the next one. With
 * extensionStyle false, the number inside the name is counted up and the extension becomes .qel.
 * With it true, the extension becomes a counter starting at .q00 that carries from digits into
 * letters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "archive/volumes.h"
#include "platform/charset.h"

namespace {

TEST(MakeVolumeNameTest, NamingCases) {
  InitLeadByteTable();
  struct NameCase {
    const char* from;
    bool extensionStyle;
    const char* to;
  } cases[] = {
      {"setup.part1.exe", false, "setup.part2.qel"},
      {"setup.part9.qel", false, "setup.part10.qel"},
      {"setup.part99.qel", false, "setup.part100.qel"},
      {"setup.part09.qel", false, "setup.part10.qel"},
      {"dir\\setup.part1.sfx", false, "dir\\setup.part2.qel"},
      {"d1\\setup.qel", false, "d1\\s1etup.qel"},
      {"d9\\9.qel", false, "d9\\10.qel"},
      {"setup.exe", true, "setup.q00"},
      {"setup.EXE", true, "setup.q00"},
      {"setup.qel", true, "setup.q00"},
      {"setup.q00", true, "setup.q01"},
      {"setup.q09", true, "setup.q10"},
      {"setup.x99", true, "setup.y00"},
      {"setup.999", true, "setup.A00"},
      {"setup", true, "setup.q00"},
      {"setup.", true, "setup.q00"},
      {"setup.part1.exe", true, "setup.part1.q00"},
  };
  for (const NameCase& c : cases) {
    // 64 bytes leave room for names that grow by a digit, as part99 does on becoming part100.
    char name[64];
    strcpy(name, c.from);
    MakeVolumeName(name, c.extensionStyle);
    EXPECT_STREQ(name, c.to) << c.from;
  }
}

}  // namespace
