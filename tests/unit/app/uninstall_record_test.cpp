// The uninstall record: the Uninstall= value, the registry entry's name, the
// record written by an install and read back as hostile input, the merge of
// two installs and what the uninstaller removes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/uninstall_record.h"

namespace {
// Makes a std::u16string so that gtest compares text rather than pointers.
std::u16string W(const char16_t* s) { return s; }

// A record file from UTF-16 text, with its byte-order mark.
std::vector<uint8_t> Bytes(const std::u16string& text) {
  // The low byte comes first after the FF FE mark, which is UTF-16 little-endian.
  std::vector<uint8_t> out = {0xFF, 0xFE};
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

const std::u16string Header =
    u"qelsfx uninstall 1\nkey\tTool\nname\tTool\npublisher\tAnn\nversion\t1.0\nscope\tuser\nmade\t1\n";

bool ReadText(UninstallRecord& r, const std::u16string& text, size_t* bad = nullptr) {
  std::vector<uint8_t> b = Bytes(text);
  size_t line = 0;
  // Read reports the line it refused through its third argument; bad is filled only when the
  // caller asks for it.
  bool ok = r.Read(b.data(), b.size(), &line);
  if (bad) *bad = line;
  return ok;
}
}  // namespace

TEST(UninstallRecord, ValueAndKey) {
  UninstallProduct p;
  // Outer blanks of each field are trimmed, and quotes let the publisher keep its comma.
  ASSERT_TRUE(ParseUninstallValue("  My Tool , \"Ann, Inc.\", 2.1 ", &p));
  EXPECT_EQ(W(p.DisplayName), u"My Tool");
  EXPECT_EQ(W(p.Publisher), u"Ann, Inc.");
  EXPECT_EQ(W(p.Version), u"2.1");
  // A tab in the value becomes a blank.
  ASSERT_TRUE(ParseUninstallValue("Tab\there", &p));
  EXPECT_EQ(W(p.DisplayName), u"Tab here");
  EXPECT_FALSE(ParseUninstallValue("", &p));
  // A value with no name before its first comma is refused.
  EXPECT_FALSE(ParseUninstallValue(" , Ann", &p));

  struct Case {
    const char16_t* name;
    const char16_t* key;  // null: a hashed form
  } cases[] = {
      {u"My Tool 2.1", u"My Tool 2.1"},
      {u"..\\..\\Other", nullptr},
      {u"Other\\Sub", nullptr},
      {u"..", nullptr},
      {u"Tool.", nullptr},
      {u"T\u00f6ol", nullptr},
      {u"", nullptr},
  };
  // Every key, hashed or not, must pass IsSafeUninstallKey and differ from all earlier ones.
  std::vector<std::u16string> seen;
  for (const Case& c : cases) {
    char16_t key[UninstallKeySize];
    MakeUninstallKey(c.name, key);
    if (c.key) {
      EXPECT_EQ(W(key), c.key);
    }
    // The narrowing copy only serves the failure message.
    EXPECT_TRUE(IsSafeUninstallKey(key)) << std::string(key, key + std::char_traits<char16_t>::length(key));
    for (const auto& s : seen) EXPECT_NE(s, W(key));
    seen.push_back(key);
  }
  // Long names are cut and told apart by their hash.
  std::u16string a(200, u'a'), b = a + u"b";
  char16_t ka[UninstallKeySize], kb[UninstallKeySize];
  MakeUninstallKey(a.c_str(), ka);
  MakeUninstallKey(b.c_str(), kb);
  EXPECT_NE(W(ka), W(kb));
  EXPECT_LT(std::char_traits<char16_t>::length(ka), UninstallKeySize);
  // Refused: the empty key, either separator, a parent reference, a leading blank, a trailing dot
  // and a wildcard.
  for (const char16_t* bad : {u"", u"a\\b", u"..", u" a", u"a.", u"a/b", u"a*"})
    EXPECT_FALSE(IsSafeUninstallKey(bad));
}

TEST(UninstallRecord, NamesStayBelow) {
  // Accepted: relative names with either separator, and dots inside a component. Refused: parent
  // and current-folder steps (even with a blank), rooted, drive, drive-relative, UNC and device
  // paths, and any colon. Also refused: an empty component, a trailing separator, wildcards,
  // device names even inside a folder or with an extension, control characters and the empty name.
  struct Case {
    const char16_t* name;
    bool ok;
  } cases[] = {
      {u"app.exe", true},
      {u"bin\\lib\\x.dll", true},
      {u"bin/x.dll", true},
      {u"a..b", true},
      {u"..\\x", false},
      {u"a\\..\\..\\x", false},
      {u".. \\x", false},
      {u".\\x", false},
      {u"\\Windows\\x", false},
      {u"/etc", false},
      {u"C:\\Windows\\x", false},
      {u"C:x", false},
      {u"\\\\srv\\share\\x", false},
      {u"\\\\?\\C:\\x", false},
      {u"x:stream", false},
      {u"a\\\\b", false},
      {u"a\\", false},
      {u"*.dll", false},
      {u"a?", false},
      {u"NUL", false},
      {u"sub\\com1.txt", false},
      {u"a\x01", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    UninstallRecord r;
    EXPECT_EQ(IsRecordName(c.name), c.ok) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    // Add applies the same rule, so a refused name never enters a record.
    EXPECT_EQ(r.Add(UninstallItem::File, c.name), c.ok);
  }
  // A name of MaxRecordName characters is already too long.
  std::u16string longName(MaxRecordName, u'a');
  EXPECT_FALSE(IsRecordName(longName.c_str()));
}

TEST(UninstallRecord, WritesAndReadsBack) {
  UninstallRecord r;
  MakeUninstallKey(u"Tool \u00e9", r.Key);
  ParseUninstallValue("Tool \xe9, Ann, 1.0", &r.Product);
  // AllUsers and MadeLevels are written to the record and must come back as set.
  r.AllUsers = true;
  r.MadeLevels = 2;
  // A lone surrogate is a valid Windows name: kept exactly.
  const char16_t odd[] = {u'x', 0xD800, u'.', u't', 0};
  ASSERT_TRUE(r.Add(UninstallItem::File, u"bin\\app.exe", 123456789012ull, 0xdeadbeef));
  ASSERT_TRUE(r.Add(UninstallItem::KeptFile, u"readme.txt", 5, 1));
  ASSERT_TRUE(r.Add(UninstallItem::File, odd, 0, 0));
  ASSERT_TRUE(r.Add(UninstallItem::Folder, u"bin"));
  // The same link name in two locations makes two entries, told apart by their location.
  ASSERT_TRUE(r.Add(UninstallItem::Shortcut, u"Tool\\Tool.lnk", 0, 0, ShortcutPrograms));
  ASSERT_TRUE(r.Add(UninstallItem::Shortcut, u"Tool\\Tool.lnk", 0, 0, ShortcutDesktop));
  ASSERT_TRUE(r.Add(UninstallItem::SavedValue, u"C%%Program Files%Tool"));
  // A shortcut not ending in .lnk and an unknown location letter are refused, so neither is among
  // the seven entries read back.
  EXPECT_FALSE(r.Add(UninstallItem::Shortcut, u"Tool.exe", 0, 0, ShortcutPrograms));
  EXPECT_FALSE(r.Add(UninstallItem::Shortcut, u"Tool.lnk", 0, 0, 'x'));

  GrowArray<uint8_t> bytes;
  r.Write(&bytes);
  UninstallRecord back;
  size_t bad = 99;
  ASSERT_TRUE(back.Read(bytes.Data, bytes.Size(), &bad)) << bad;
  EXPECT_EQ(W(back.Key), W(r.Key));
  EXPECT_EQ(W(back.Product.DisplayName), u"Tool \u00e9");
  EXPECT_TRUE(back.AllUsers);
  EXPECT_EQ(back.MadeLevels, 2u);
  // The seven entries come back in the order they were added and are compared field by field.
  ASSERT_EQ(back.Entries.Size(), 7u);
  for (size_t i = 0; i < 7; i++) {
    EXPECT_EQ(back.Entries[i].Item, r.Entries[i].Item);
    EXPECT_EQ(back.Entries[i].Size, r.Entries[i].Size);
    EXPECT_EQ(back.Entries[i].Crc, r.Entries[i].Crc);
    EXPECT_EQ(back.Entries[i].Location, r.Entries[i].Location);
    EXPECT_EQ(W(back.NameOf(back.Entries[i])), W(r.NameOf(r.Entries[i])));
  }
}

// A record changed by hand or by someone else is refused whole, with the line.
TEST(UninstallRecord, RefusesDamagedAndHostileRecords) {
  UninstallRecord r;
  // The header with one valid file line is accepted, so each case below fails only through its own
  // change.
  ASSERT_TRUE(ReadText(r, Header + u"file\t3\t0000abcd\ta.txt\n"));
  struct Case {
    std::u16string text;
    size_t line;
  } cases[] = {
      {Header + u"file\t3\t0000abcd\t..\\..\\Windows\\win.ini\n", 8},
      {Header + u"file\t3\t0000abcd\tC:\\Windows\\win.ini\n", 8},
      {Header + u"file\t3\t0000abcd\t\\Windows\\win.ini\n", 8},
      {Header + u"folder\t..\n", 8},
      {Header + u"folder\t*\n", 8},
      {Header + u"shortcut\tp\t..\\..\\Desktop\\x.lnk\n", 8},
      {Header + u"shortcut\tp\tx.exe\n", 8},
      {Header + u"shortcut\tq\tx.lnk\n", 8},
      {Header + u"savedvalue\t\n", 8},
      {Header + u"registry\tHKLM\\Software\n", 8},
      {Header + u"file\t3\t0000abcd\ta.txt\tmore\n", 8},
      {Header + u"file\t-3\t0000abcd\ta.txt\n", 8},
      {Header + u"file\t03\t0000abcd\ta.txt\n", 8},
      {Header + u"file\tA\t0000abcd\ta.txt\n", 8},
      {Header + u"shortcut\t\u0170\tx.lnk\n", 8},
      {Header + u"file\t10000000000000000\t0000abcd\ta.txt\n", 8},
      {Header + u"file\t3\tabcd\ta.txt\n", 8},
      {Header + u"file\t3\t0000ABCD\ta.txt\n", 8},
      {Header + u"file\t3\t0000abcd\ta.txt\r\n", 8},
      {Header + u"file\t3\t0000abcd\ta.txt", 0},  // cut short
      {Header + u"key\tOther\n", 8},             // a second key
      {u"qelsfx uninstall 2\n", 1},
      // A key that the display name does not make: another program's entry.
      {u"qelsfx uninstall 1\nkey\tOther\nname\tTool\npublisher\t\nversion\t\nscope\tuser\nmade\t0\n", 0},
      {u"qelsfx uninstall 1\nkey\t..\\Other\nname\t..\\Other\npublisher\t\nversion\t\nscope\tuser\nmade\t0\n"
       u"file\t1\t00000000\ta\n", 8},
      {u"qelsfx uninstall 1\nkey\tTool\nfile\t3\t0000abcd\ta.txt\n", 3},  // no header
      {u"qelsfx uninstall 1\nkey\tTool\nname\tTool\npublisher\t\nversion\t\nscope\tall\n", 6},
      {u"qelsfx uninstall 1\nkey\tTool\nname\tTool\npublisher\t\nversion\t\nscope\tuser\nmade\t9\n", 7},
      {u"qelsfx uninstall 1\nkey\tTool\nname\t\npublisher\t\nversion\t\nscope\tuser\nmade\t0\n", 0},
      {std::u16string(u"qelsfx uninstall 1\nkey\tTool\0x\n", 30), 2},
  };
  for (const Case& c : cases) {
    UninstallRecord h;
    size_t bad = 0;
    EXPECT_FALSE(ReadText(h, c.text, &bad)) << c.line;
    EXPECT_EQ(bad, c.line);
  }
  // Bytes that are not the text a record is: no mark, odd length, empty.
  std::vector<uint8_t> b = Bytes(Header);
  size_t bad;
  EXPECT_FALSE(r.Read(b.data() + 2, b.size() - 2, &bad));
  EXPECT_FALSE(r.Read(b.data(), b.size() - 1, &bad));
  EXPECT_FALSE(r.Read(b.data(), 0, &bad));
  // The mark alone, with no text after it, is refused too.
  EXPECT_FALSE(r.Read(b.data(), 2, &bad));
}

TEST(UninstallRecord, SecondInstallMerges) {
  UninstallRecord first, second;
  ParseUninstallValue("Tool, Ann, 1.0", &first.Product);
  ParseUninstallValue("Tool, Ann, 2.0", &second.Product);
  first.MadeLevels = 1;
  first.Add(UninstallItem::File, u"app.exe", 10, 1);
  first.Add(UninstallItem::File, u"old.dll", 20, 2);
  first.Add(UninstallItem::KeptFile, u"config.ini", 5, 3);
  first.Add(UninstallItem::Folder, u"bin");
  // The second run finds the first's files and replaces them.
  second.Add(UninstallItem::KeptFile, u"APP.EXE", 11, 4);
  second.Add(UninstallItem::File, u"config.ini", 6, 5);
  second.Add(UninstallItem::File, u"new.dll", 30, 6);
  second.Add(UninstallItem::Folder, u"BIN");
  // Entries are matched without regard to case. The first run's order and spelling stay, and a
  // file either run created becomes a File with the newest size and CRC. The BIN folder merges
  // into bin, and names only the second run has are appended.
  first.Merge(second);
  // The product details come from the second run, while MadeLevels stays at the first run's 1.
  EXPECT_EQ(W(first.Product.Version), u"2.0");
  EXPECT_EQ(first.MadeLevels, 1u);
  ASSERT_EQ(first.Entries.Size(), 5u);
  struct Want {
    const char16_t* name;
    UninstallItem item;
    uint64_t size;
    uint32_t crc;
  } want[] = {
      {u"app.exe", UninstallItem::File, 11, 4},       // created by the first: removed, newest state
      {u"old.dll", UninstallItem::File, 20, 2},       // of the first run only
      {u"config.ini", UninstallItem::File, 6, 5},     // created by the second
      {u"bin", UninstallItem::Folder, 0, 0},
      {u"new.dll", UninstallItem::File, 30, 6},
  };
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(W(first.NameOf(first.Entries[i])), want[i].name);
    EXPECT_EQ(first.Entries[i].Item, want[i].item) << i;
    EXPECT_EQ(first.Entries[i].Size, want[i].size) << i;
    EXPECT_EQ(first.Entries[i].Crc, want[i].crc) << i;
  }
}

TEST(UninstallRecord, WhatIsRemoved) {
  // Both entries record size 10 and CRC 0x1234, to be compared with what DecideFile is told it
  // found on disk.
  UninstallEntry file = {UninstallItem::File, 0, 0x1234, 10, 0};
  UninstallEntry kept = {UninstallItem::KeptFile, 0, 0x1234, 10, 0};
  // A File is removed only when it exists with the recorded size and CRC. When it is gone it is
  // Missing, and a different size or CRC makes it Changed.
  EXPECT_EQ(DecideFile(file, true, 10, 0x1234), FileVerdict::Remove);
  EXPECT_EQ(DecideFile(file, false, 0, 0), FileVerdict::Missing);
  EXPECT_EQ(DecideFile(file, true, 11, 0x1234), FileVerdict::Changed);
  EXPECT_EQ(DecideFile(file, true, 10, 0x1235), FileVerdict::Changed);
  // A KeptFile is left in place even when it matches.
  EXPECT_EQ(DecideFile(kept, true, 10, 0x1234), FileVerdict::Kept);
}
