// What Delete and Shortcut may touch: the decisions on names from the script
// and folders from the user, the system and the disk.
#include <gtest/gtest.h>

#include <string>

#include "app/script_bounds.h"

namespace {
// Builds a readable failure message: each UTF-16 unit of 0x80 or more becomes '#', so a character
// outside the basic plane shows as two.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; s++) out += *s < 0x80 ? static_cast<char>(*s) : '#';
  return out;
}

const char16_t* const Protected[] = {
    u"C:\\Windows",          u"C:\\Windows\\system32",        u"C:\\Program Files",
    u"C:\\Users\\Ann",       u"C:\\Users\\Ann\\Documents",    u"C:\\Users\\Ann\\Downloads",
    u"D:\\Data\\Ann\\Music", u"\\\\srv\\home\\ann\\Desktop",
};
}  // namespace

TEST(ScriptBounds, DeleteValuesAndDestinations) {
  using R = DeleteRefusal;
  // Traced outcomes: "a..b" is allowed because dots only count as a whole component, but "...",
  // ".. " and ". ." components leave the destination. A drive, root, stream colon or UNC value
  // leaves it too. Under a root, even a plain name or a "canary_>" wildcard is refused. A relative
  // destination is refused as RootFolder.
  struct Case {
    const char16_t* destination;
    const char16_t* value;
    DeleteRefusal expected;
  } cases[] = {
      // Values: anything that could name a thing outside the destination.
      {u"C:\\Apps\\Tool", u"*.tmp", R::None},
      {u"C:\\Apps\\Tool", u"old\\*", R::None},
      {u"C:\\Apps\\Tool", u"a..b", R::None},
      {u"C:\\Apps\\Tool", u".\\x", R::None},
      {u"C:\\Apps\\Tool", u"canary_>", R::None},
      {u"C:\\Apps\\Tool", u"..\\x", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"a\\..\\..\\x", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"sub/../..", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u".. \\x", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"...", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u". .\\x", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"\\Windows\\win.ini", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"/x", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"C:\\Windows\\win.ini", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"D:x", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"file.txt:stream", R::LeavesDestination},
      {u"C:\\Apps\\Tool", u"\\\\srv\\share\\x", R::LeavesDestination},
      // Roots: named deletes too, and every wildcard the system knows.
      {u"C:\\", u"*", R::RootFolder},
      {u"C:\\", u"canary_>", R::RootFolder},
      {u"C:\\", u"canary_<", R::RootFolder},
      {u"C:\\", u"old tool", R::RootFolder},
      {u"C:", u"x", R::RootFolder},
      {u"c:/", u"x", R::RootFolder},
      {u"\\\\srv\\share", u"*", R::RootFolder},
      {u"\\\\srv\\share\\\\", u"x", R::RootFolder},
      {u"\\\\?\\C:\\", u"x", R::RootFolder},
      {u"\\\\?\\UNC\\srv\\share\\", u"x", R::RootFolder},
      {u"\\\\srv\\share\\dir", u"*", R::None},
      {u"Apps\\Tool", u"x", R::RootFolder},  // not a full name: refused, never guessed
      // The system's and the user's folders, and the folders that hold them.
      {u"C:\\Windows", u"*", R::ProtectedFolder},
      {u"c:\\windows\\", u"x.dll", R::ProtectedFolder},
      {u"C:\\WINDOWS\\System32", u"*", R::ProtectedFolder},
      {u"C:\\Program Files", u"*", R::ProtectedFolder},
      {u"C:\\Users", u"*", R::ProtectedFolder},
      {u"C:\\Users\\Ann", u"*", R::ProtectedFolder},
      {u"C:\\Users\\ann\\documents", u"*", R::ProtectedFolder},
      {u"\\\\?\\C:\\Users\\Ann\\Downloads", u"*", R::ProtectedFolder},
      {u"D:\\Data", u"*", R::ProtectedFolder},
      {u"\\\\srv\\home\\ann", u"*", R::ProtectedFolder},
      // Folders below them, and names that merely start alike, are ordinary.
      {u"C:\\Program Files\\Tool", u"*", R::None},
      {u"C:\\Program Files (x86)", u"*", R::None},
      {u"C:\\Users\\Ann\\Documents\\Tool", u"*", R::None},
      {u"C:\\Users\\Anna", u"*", R::None},
      {u"C:\\Windows2", u"*", R::None},
  };
  // The count of Protected is derived with sizeof, so entries can be added without updating it.
  for (const Case& c : cases)
    EXPECT_EQ(CheckDelete(c.destination, c.value, Protected, sizeof Protected / sizeof Protected[0]), c.expected)
        << Narrow(c.destination) << " / " << Narrow(c.value);
}

TEST(ScriptBounds, LettersOutsideAsciiCompareWithoutCase) {
  const char16_t* folders[] = {u"C:\\Users\\J\u00DCRGEN\\\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B"};
  // The fold covers the German umlaut and Cyrillic capitals as well as ASCII; the sibling "app"
  // folder below the same user is still allowed.
  EXPECT_EQ(CheckDelete(u"c:\\users\\j\u00FCrgen\\\u0434\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B", u"*",
                        folders, 1),
            DeleteRefusal::ProtectedFolder);
  EXPECT_EQ(CheckDelete(u"c:\\users\\j\u00FCrgen\\app", u"*", folders, 1), DeleteRefusal::None);
  // A full-width full stop is a letter of a name, not a parent reference.
  EXPECT_TRUE(StaysBelow(u"\uFF0E\uFF0E\\x"));
}

TEST(ScriptBounds, Wildcards) {
  // System wildcards here are '*', '?', '<', '>' and '"'. Brackets and the full-width asterisk are
  // not treated as wildcards.
  for (const char16_t* w : {u"*", u"a?", u"canary_>", u"<x", u"\"x"}) EXPECT_TRUE(HasSystemWildcard(w)) << Narrow(w);
  for (const char16_t* w : {u"plain", u"a.b", u"[x]", u"\uFF0A"}) EXPECT_FALSE(HasSystemWildcard(w)) << Narrow(w);
}

TEST(ScriptBounds, ShortcutFoldersAndNames) {
  // Allowed: empty and relative folders, including dotted names that are not parent references.
  for (const char16_t* folder : {u"", u"Tovrel Notes", u"Tovrel\\Nested", u"a..b", u".hidden"})
    EXPECT_TRUE(StaysBelow(folder)) << Narrow(folder);
  // Refused: parent references, including the trailing " ..", drive-absolute or drive-relative
  // paths, rooted paths, UNC paths with either slash, and a colon.
  for (const char16_t* folder :
       {u"..\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar", u"..\\..\\..\\x",
        u"Tool\\..\\..", u"C:\\x", u"C:x", u"\\x", u"\\\\srv\\share", u"//srv/share", u"x\\ ..", u"x:stream"})
    EXPECT_FALSE(StaysBelow(folder)) << Narrow(folder);

  // Device names refuse only the bare name, the name with an extension, or the name before a
  // trailing blank. "COM10", "con tool" and "nul_x" are allowed, while the superscript "Com¹" and
  // "conout$" are refused, like path separators, wildcards, a tab and dot-only names.
  for (const char16_t* name : {u"Tool", u"Tool.lnk", u"notepad.exe readme.txt", u"con tool", u"COM10", u"nul_x"})
    EXPECT_TRUE(IsPlainLinkName(name)) << Narrow(name);
  for (const char16_t* name : {u"", u"..", u". .", u"a\\b", u"a/b", u"x:y", u"a*", u"a?", u"a<b", u"a|b", u"a\"b",
                               u"tab\tname", u"CON", u"nul.lnk", u"com1 .txt", u"LPT9", u"Com\u00B9", u"conout$"})
    EXPECT_FALSE(IsPlainLinkName(name)) << Narrow(name);
}
