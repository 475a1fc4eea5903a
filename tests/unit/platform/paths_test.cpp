/*
 * Checks the path helpers against fixed tables: splitting names from folders, extensions, roots,
 * drive and wildcard tests, turning stored names into relative paths, making names valid, version
 * suffixes, volume-number positions and the two wildcard matchers. Most helpers also have a UTF-16
 * form that is checked alongside the narrow one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

TEST(Paths, PointToNameAndFilePath) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  } cases[] = {
      {"dir\\sub\\a.txt", "a.txt", "dir\\sub\\"}, {"dir/sub/a.txt", "a.txt", "dir/sub/"},
      {"a.txt", "a.txt", ""},                     {"C:a.txt", "a.txt", "C:"},
      {"C:\\", "", "C:\\"},                       {"", "", ""},
  };
  // PointToName returns the part after the last backslash, slash or drive colon; GetFilePath
  // copies everything before it, separator included.
  for (const Case& c : cases) {
    EXPECT_STREQ(PointToName(c.path), c.name) << c.path;
    char folder[MaxNameLength];
    GetFilePath(c.path, folder);
    EXPECT_STREQ(folder, c.folder) << c.path;
  }
  EXPECT_EQ(std::u16string(PointToName(u"x\\y/z.txt")), u"z.txt");
  EXPECT_EQ(std::u16string(PointToName(u"D:z")), u"z");
}

TEST(Paths, RemoveNameFromPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\dir\\file", "C:\\dir"}, {"C:\\file", "C:\\"}, {"C:file", "C:"},
      {"dir\\file", "dir"},         {"\\name", "\\"},     {"name", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    RemoveNameFromPath(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Paths, ExtensionsRootsAndDrives) {
  // Only a dot in the last component counts, so a dot in a folder name yields no extension.
  EXPECT_STREQ(GetExt("dir.x\\a.tar.gz"), ".gz");
  EXPECT_EQ(GetExt("dir.x\\readme"), nullptr);
  // CmpExt ignores case but needs the whole extension to match.
  EXPECT_TRUE(CmpExt("SETUP.EXE", "exe"));
  EXPECT_FALSE(CmpExt("setup.exe1", "exe"));
  EXPECT_TRUE(IsDriveLetterPath("d:\\x"));
  EXPECT_FALSE(IsDriveLetterPath("1:\\x"));
  EXPECT_TRUE(IsWildcard("a*b", nullptr));
  EXPECT_FALSE(IsWildcard("a?b", u"ab"));  // a non-empty wide name decides
  EXPECT_TRUE(IsWildcard("ab", u"a?b"));
  struct Root {
    const char* path;
    const char* root;
  } roots[] = {
      {"d:\\x\\y", "d:\\"},
      {"\\\\server\\share\\dir", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server", ""},
      {"dir\\x", ""},
  };
  // A UNC root needs both a server and a share, and the trailing backslash is kept only when
  // present. A server alone or a relative path gives an empty root.
  for (const Root& r : roots) {
    char out[MaxNameLength];
    GetPathRoot(r.path, out);
    EXPECT_STREQ(out, r.root) << r.path;
  }
  char s[] = "a/b/c";
  char d[4];
  // The 4-byte destination cannot hold 5 characters plus a terminator, so it comes back empty. A
  // null destination converts in place.
  SlashesToBackslashes(s, d, sizeof d);
  EXPECT_STREQ(d, "");  // does not fit
  SlashesToBackslashes(s, nullptr, 0);
  EXPECT_STREQ(s, "a\\b\\c");
}

TEST(Paths, SafeRelativePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\dir\\a.txt", "dir\\a.txt"},
      {"\\\\server\\share\\a.txt", "a.txt"},
      {"..\\..\\a.txt", "a.txt"},
      {"dir\\..\\..\\a.txt", "a.txt"},
      {"./a.txt", "a.txt"},
      {"C:..\\x", "x"},
      {"..", ""},
      {"...a", "...a"},
      {"\\\\server\\share", "server\\share"},
      {"/etc/passwd", "etc/passwd"},
      {"dir/../../../x", "x"},
      {"C:\\\\..\\..\\D:\\y", "y"},
      {"plain\\name.txt", "plain\\name.txt"},
  };
  // Drives, UNC prefixes, leading separators, ./ and every .. component are dropped, while ...a is
  // an ordinary name and is kept. Each case runs both into a returned string and in place.
  for (const Case& c : cases) {
    EXPECT_STREQ(SafeRelativePath(c.in, nullptr), c.out) << c.in;
    char buf[MaxNameLength];
    strcpy(buf, c.in);
    SafeRelativePath(buf, buf);  // in place
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  WideChar wide[MaxNameLength];
  // The wide form drops the drive and the .. the same way.
  SafeRelativePath(u"C:\\..\\\u00C4\\a.txt", wide);
  EXPECT_EQ(std::u16string(wide), u"\u00C4\\a.txt");
  EXPECT_EQ(std::u16string(SafeRelativePath(u"..", nullptr)), u"");
  // An over-long name is cut at 1023 characters.
  std::string longName(3000, 'a');
  char out[MaxNameLength];
  SafeRelativePath(longName.c_str(), out);
  EXPECT_EQ(strlen(out), 1023u);
}

TEST(Paths, ValidAndUsableNames) {
  // A colon is allowed only as a drive colon after one leading letter. Control bytes and < are
  // rejected; bytes above 0x7F are not.
  EXPECT_TRUE(IsValidName("C:name"));
  EXPECT_FALSE(IsValidName("ab:c"));
  EXPECT_FALSE(IsValidName(""));
  EXPECT_FALSE(IsValidName("a\x01"));
  EXPECT_FALSE(IsValidName("a<b"));
  EXPECT_TRUE(IsValidName("\xC4rger.txt"));
  char name[] = "ab:c?d";
  // Each character that makes a name invalid becomes an underscore, but a drive colon survives.
  MakeNameUsable(name);
  EXPECT_STREQ(name, "ab_c_d");
  char drive[] = "C:x|y\"z\x02";
  MakeNameUsable(drive);
  EXPECT_STREQ(drive, "C:x_y_z_");
}

TEST(Paths, VersionSuffix) {
  char name[] = "file.txt;3";
  WideChar wide[] = u"file.txt;7";
  // With the third argument true, the ;number suffix is cut from both names, and the result here
  // is the narrow name's 3.
  EXPECT_EQ(ParseVersionSuffix(name, wide, true), 3u);
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(std::u16string(wide), u"file.txt");
  char none[] = "file.txt";
  EXPECT_EQ(ParseVersionSuffix(none, nullptr, true), 0u);
  char zero[] = "a;x";
  WideChar wide2[] = u"a;12";
  // With false nothing is cut. The narrow suffix has no digits, and the result is the wide name's
  // 12.
  EXPECT_EQ(ParseVersionSuffix(zero, wide2, false), 12u);
  EXPECT_STREQ(zero, "a;x");
}

TEST(Paths, VolumeNumberPosition) {
  struct Case {
    const char* name;
    int index;  // of the expected character
  } cases[] = {
      {"name.part1.exe", 9}, {"name.part01.exe", 10}, {"name.001", 7},
      {"setup1x2.exe", 7},   {"a.b1x2", 3},           {"noDigits", 0},
      // Only the file name counts, never a folder of the path.
      {"d1\\setup.qel", 3}, {"v2.1\\setup.part3.qel", 15}, {"C:9\\x", 4},
  };
  // Where the file name has no digit, the result is its first character: index 3 for d1\setup.qel
  // and 0 for noDigits. A digit in a folder name is not used.
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, c.name);
    EXPECT_EQ(VolumeNumberPosition(buf) - buf, c.index) << c.name;
  }
  WideChar wide[] = u"x.part12.exe";
  EXPECT_EQ(VolumeNumberPosition(wide) - wide, 7);
  char empty[1] = "";
  // An empty string gives back its own start.
  EXPECT_EQ(VolumeNumberPosition(empty), empty);
}

TEST(Paths, WildcardMatch) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.txt", "a.b.TXT", true}, {"*.txt", "atxt", false}, {"*.", "readme", true},  {"*.", "a.b", false},
      {"*.*", "readme", true},    {"a?c", "ac", false},     {"a?c", "abc", true},     {"abc.*", "abc", true},
      {"abc.", "abc", true},      {"", "", true},           {"", "a", false},         {"*", "", true},
      {"*", "anything.x", true},  {"A*Z", "abcz", true},    {"a*z", "abzq", false},   {"*.txt", "a.TXT", true},
      {"*.t?t", "a.b.tXt", true}, {"*x", "", false},        {"*.", "trail.", true},   {"\xE4*", "\xC4rger", true},
  };
  // Matching ignores case, also for a byte above 0x7F in the mask. The mask *. matches names with
  // no dot or with a trailing dot, and abc.* also matches a bare abc.
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}

TEST(Paths, MatchesMask) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "dir\\__QEL_data.bin", false}, {"*", "dir\\data.bin", true},       {"*", "__qel_x", false},
      {"docs\\*.txt", "docs\\sub\\a.txt", true}, {"docs\\a.txt", "docs\\sub\\a.txt", false},
      {"docs", "docs\\a.txt", true},       {"DOCS\\A.TXT", "docs\\a.txt", true}, {"docs\\*.txt", "other\\a.txt", false},
      {"d*\\*.txt", "docs\\a.txt", true},  {"docs", "docsx\\a.txt", false},    {"*.bin", "x\\y.bin", true},
      {"docs\\", "docs\\a.txt", true},     {"longer\\mask", "lo", false},
  };
  // A mask with no folder tests only the last component, at any depth. A folder mask also matches
  // everything inside that folder, and a wildcard file mask under a folder reaches into its
  // subfolders while an exact one does not. Names starting with __QEL_, in any case, are skipped
  // even by *.
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}
