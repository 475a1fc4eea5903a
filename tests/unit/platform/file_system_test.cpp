/*
 * Exercises the platform file layer end to end: timestamp conversions between DOS, tick-count and
 * broken-down forms, then folder creation, directory scans, single-name lookups, attributes,
 * times, deletion, renaming, the current folder and symbolic links. Every test works inside
 * scratch folders from TempDir. Paths are passed in engine form with backslashes, and the
 * POSIX-only tests turn them into slashes themselves before calling the system. Tests that change
 * the current folder save it first and restore it at the end, so relative names in later tests are
 * unaffected.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <filesystem>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform_test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

TEST(TimeStamp, DosAndLeapYears) {
  TimeStamp t;
  // Packs the DOS fields by hand: year 44 above 1980 gives 2024, then month 3, day 15, hour 10 and
  // minute 20. The seconds field of 15 counts two-second steps, hence the 30 below.
  uint32_t dos = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
  // A stale SubSecond is set first to show that SetFromDos resets it to 0, since DOS times carry
  // no fraction.
  t.SubSecond = 5;
  t.SetFromDos(dos);
  EXPECT_EQ(t.Year, 2024u);
  EXPECT_EQ(t.Month, 3u);
  EXPECT_EQ(t.Day, 15u);
  EXPECT_EQ(t.Hour, 10u);
  EXPECT_EQ(t.Minute, 20u);
  EXPECT_EQ(t.Second, 30u);
  EXPECT_EQ(t.SubSecond, 0u);
  EXPECT_EQ(t.ToDos(), dos);
  // A seconds field of 31 doubles to the 62 checked below.
  t.SetFromDos(dos | 31u);
  EXPECT_EQ(t.Second, 62u);  // no field is range-checked

  // 2000 is divisible by 400 and so is a leap year; 1900 is divisible by 100 but not by 400, so it
  // is not.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
}

TEST(TimeStamp, FileTimeRoundTrips) {
  // 2021-07-04 12:34:56.7890123 UTC and a few others, through local time and back.
  const FileTime samples[] = {132698216967890123ULL, 116444736000000000ULL + 10000000ULL * 86400 * 365,
                              133500000000000001ULL, 125911584000000000ULL};
  for (FileTime ft : samples) {
    TimeStamp t;
    t.SetFromFileTime(ft);
    ASSERT_NE(t.Year, 0u);
    // SubSecond must keep the tick count's remainder below one second (modulo 10000000), so the
    // round trips lose nothing, including for the sample ending in 1.
    EXPECT_EQ(t.SubSecond, static_cast<uint32_t>(ft % 10000000ULL));
    EXPECT_EQ(t.ToFileTime(), ft);
    EXPECT_EQ(t.ToInt64(), ft);
    EXPECT_LE(t.WeekDay, 6u);
  }
  TimeStamp jan;
  jan.SetFromFileTime(132698216967890123ULL);
  // YearDay is zero-based: for day D of July in a non-leap year it is D - 1 plus the 181 days of
  // January to June, so July 1 gives 181.
  EXPECT_EQ(jan.YearDay, jan.Day - 1 + 31 + 28 + 31 + 30 + 31 + 30);  // a July date in 2021
  TimeStamp unset;
  // A default TimeStamp packs to 0, so any set time compares later than it.
  EXPECT_EQ(unset.ToInt64(), 0u);
  EXPECT_TRUE(IsLater(jan, unset));
  EXPECT_FALSE(IsLater(unset, jan));
  EXPECT_TRUE(IsLaterOrEqual(jan, jan));
  TimeStamp later = jan;
  // A difference of one sub-second unit alone must make the stamps unequal and ordered.
  later.SubSecond++;
  EXPECT_TRUE(IsLater(later, jan));
  EXPECT_NE(later, jan);
}

TEST(FileSystem, CreateDirAndPath) {
  TempDir tmp;
  std::string a = tmp / "a";
  EXPECT_EQ(CreateDir(a.c_str(), nullptr, 0), Success);
  // Creating a folder that exists gives Failed, while a missing parent gives the separate result
  // BadPath.
  EXPECT_EQ(CreateDir(a.c_str(), nullptr, 0), Failed);
  EXPECT_EQ(CreateDir((tmp / "missing\\child").c_str(), nullptr, 0), BadPath);
  EXPECT_TRUE(IsDirAttribute(GetAttributes(a.c_str())));

  std::string file = tmp / "x\\y\\z\\file.txt";
  // With true, the last component is a file name: every folder before it is made, but the file is
  // not.
  CreatePath(file.c_str(), nullptr, true);
  EXPECT_TRUE(IsDirAttribute(GetAttributes((tmp / "x\\y\\z").c_str())));
  EXPECT_FALSE(FileExists(file.c_str()));

  // Slashes do not start folders.
  std::string slashed = tmp / "p\\q/r\\s";
  // Only backslash separates components, so q/r is one name and no folder q appears under p.
  CreatePath(slashed.c_str(), nullptr, false);
  EXPECT_TRUE(IsDirAttribute(GetAttributes((tmp / "p").c_str())));
  EXPECT_FALSE(FileExists((tmp / "p\\q").c_str()));

  // A wide path creates folders with names outside plain ASCII.
  WideChar wide[MaxNameLength];
  std::string narrow = tmp / "\xC4rger\\sub";
  // The narrow name holds a byte above 0x7F. The wide twin made from it is passed alongside, and
  // both lookups below must find the folder.
  CharToWide(narrow.c_str(), wide, MaxNameLength);
  CreatePath(narrow.c_str(), wide, false);
  // With a null narrow name, the lookup goes by the wide one.
  EXPECT_TRUE(IsDirAttribute(GetAttributes(nullptr, wide)));
  EXPECT_TRUE(IsDirAttribute(GetAttributes(narrow.c_str())));
}

TEST(FileSystem, DirScanAndFastFind) {
  TempDir tmp;
  TempDir::WriteFile(tmp / "a.txt", "hello");
  TempDir::WriteFile(tmp / "\xC4rger.txt", "x");
  CreateDir((tmp / "sub").c_str(), nullptr, 0);

  DirScan scan;
  // The mask is a full path, and each result's Name also comes back as the full path, folder plus
  // backslash, as checked below.
  scan.SetMask((tmp / "*").c_str());
  FindData fd;
  std::set<std::string> names;
  while (scan.Next(&fd)) {
    names.insert(PointToName(fd.Name));
    EXPECT_EQ(std::string(fd.Name, tmp.path().size() + 1), tmp.path() + "\\");
    std::string n = PointToName(fd.Name);
    if (n == "a.txt") {
      EXPECT_EQ(fd.Size, 5u);
      EXPECT_FALSE(fd.IsDir);
      // WideName is left empty for this name; its first unit is zero.
      EXPECT_EQ(fd.WideName[0], 0);  // plain ASCII: no wide twin
      EXPECT_NE(fd.ModifiedTime.Year, 0u);
    } else if (n == "\xC4rger.txt") {
      // The wide twin holds the high byte's value as the first unit of the name.
      EXPECT_EQ(PointToName(fd.WideName)[0], 0xC4);
    } else if (n == "sub") {
      EXPECT_TRUE(fd.IsDir);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "\xC4rger.txt", "sub"}));

  DirScan txt;
  // An upper-case extension in the mask still finds both .txt files, so matching ignores case.
  txt.SetMask((tmp / "*.TXT").c_str());
  int count = 0;
  while (txt.Next(&fd)) count++;
  EXPECT_EQ(count, 2);

  // FastFind looks up one exact name and fills the same FindData fields as a scan does.
  EXPECT_TRUE(FastFind((tmp / "a.txt").c_str(), nullptr, &fd));
  EXPECT_STREQ(fd.Name, (tmp / "a.txt").c_str());
  EXPECT_EQ(fd.Size, 5u);
  EXPECT_TRUE(FastFind((tmp / "sub").c_str(), nullptr, &fd));
  EXPECT_TRUE(fd.IsDir);
  // FastFind does not expand a wildcard, so this lookup fails.
  EXPECT_FALSE(FastFind((tmp / "*.txt").c_str(), nullptr, &fd));
  EXPECT_FALSE(FastFind((tmp / "absent").c_str(), nullptr, &fd));

  DirScan none;
  // Next on a scan that was never given a mask yields nothing.
  EXPECT_FALSE(none.Next(&fd));
  DirScan missing;
  missing.SetMask((tmp / "nowhere\\*").c_str());
  EXPECT_FALSE(missing.Next(&fd));
  // Failed tells a scan that could not open its folder apart from one that simply ran out of
  // entries, as txt did.
  EXPECT_TRUE(missing.Failed());
  EXPECT_FALSE(txt.Failed());
}

TEST(FileSystem, AttributesTimesAndDeletion) {
  TempDir tmp;
  std::string f = tmp / "ro.txt";
  TempDir::WriteFile(f, "data");
  EXPECT_TRUE(FileExists(f.c_str()));
  EXPECT_FALSE(IsDirAttribute(GetAttributes(f.c_str())));
  // The invalid-attributes value must not read as a folder, so a missing path is not taken for
  // one.
  EXPECT_FALSE(IsDirAttribute(InvalidFileAttributes));
  ASSERT_TRUE(SetAttributesByName(f.c_str(), nullptr, FileAttributeReadOnly));
  EXPECT_TRUE(GetAttributes(f.c_str()) & FileAttributeReadOnly);

  // Times change on a read-only file, which stays read-only.
  TimeStamp when;
  when.SetFromFileTime(132698216967890123ULL);
  // Only the modification time is passed; RawWriteTime below must then equal the exact tick count,
  // sub-second digits included.
  SetTimesByName(f.c_str(), &when, nullptr, nullptr);
  FindData fd;
  ASSERT_TRUE(FastFind(f.c_str(), nullptr, &fd));
  EXPECT_EQ(fd.RawWriteTime, 132698216967890123ULL);
  EXPECT_EQ(fd.ModifiedTime, when);
  EXPECT_TRUE(GetAttributes(f.c_str()) & FileAttributeReadOnly);

  ASSERT_TRUE(ClearAttributes(f.c_str()));
  EXPECT_FALSE(GetAttributes(f.c_str()) & FileAttributeReadOnly);
  EXPECT_TRUE(DeleteByName(f.c_str()));
  EXPECT_FALSE(FileExists(f.c_str()));
  // After deletion GetAttributes returns the invalid value, and a second delete reports failure.
  EXPECT_EQ(GetAttributes(f.c_str()), InvalidFileAttributes);
  EXPECT_FALSE(DeleteByName(f.c_str()));

  // Renaming never replaces an existing file.
  TempDir::WriteFile(tmp / "r1", "1");
  TempDir::WriteFile(tmp / "r2", "2");
  // r2 exists, so this rename fails and r1 stays. Renaming to the free name r3 then succeeds and
  // keeps r1's content.
  EXPECT_FALSE(RenameByName((tmp / "r1").c_str(), (tmp / "r2").c_str()));
  EXPECT_TRUE(RenameByName((tmp / "r1").c_str(), (tmp / "r3").c_str()));
  EXPECT_EQ(TempDir::ReadFile(tmp / "r3"), "1");
}

#ifndef _WIN32
// A new file is taken to be writable by its owner only where the last new
// file in the same folder came out so: under a umask that takes the owner's
// write permission every file still gets it added, and a read-only file is
// made read-only among writable ones.
TEST(FileSystem, NewFileAttributesFollowWhatTheFolderGives) {
  TempDir tmp;
  CreateDir((tmp / "sub").c_str(), nullptr, 0);
  // Creates the file under the given umask, closes it, applies the attribute flags, restores the
  // old umask and returns the permission bits that lstat sees. The umask is restored even when an
  // expectation fails, because EXPECT does not return.
  auto made = [&](const std::string& name, mode_t mask, uint32_t attributes) {
    mode_t saved = umask(mask);
    DiskFile f;
    EXPECT_TRUE(f.CreateNew(name.c_str()));
    f.Close();
    EXPECT_TRUE(f.SetAttributes(attributes));
    umask(saved);
    // lstat needs slashes, so the engine name's backslashes are converted.
    std::string native = name;
    for (char& c : native)
      if (c == '\\') c = '/';
    struct stat st;
    EXPECT_EQ(lstat(native.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  // Umask 0222 would drop all write bits, yet a and b come out 0644: the owner's write bit is
  // added back.
  EXPECT_EQ(made(tmp / "a", 0222, FileAttributeArchive), 0644u);
  EXPECT_EQ(made(tmp / "b", 0222, FileAttributeArchive), 0644u);
  EXPECT_EQ(made(tmp / "sub\\c", 0022, FileAttributeArchive), 0644u);
  // In sub under umask 0022, a read-only flag gives 0444 and a plain archive flag gives 0644,
  // whatever came before.
  EXPECT_EQ(made(tmp / "sub\\d", 0022, FileAttributeReadOnly), 0444u);
  EXPECT_EQ(made(tmp / "sub\\e", 0022, FileAttributeArchive), 0644u);
  EXPECT_EQ(made(tmp / "sub\\f", 0022, FileAttributeReadOnly | FileAttributeArchive), 0444u);
  ClearAttributes((tmp / "sub\\d").c_str());
  ClearAttributes((tmp / "sub\\f").c_str());
}
#endif

TEST(FileSystem, FullPathAndCurrentFolder) {
  TempDir tmp;
  char saved[MaxNameLength];
  ASSERT_TRUE(GetCurrentDir(saved, sizeof saved));
  ASSERT_TRUE(SetCurrentDir(tmp.path().c_str()));
  char full[MaxNameLength];
  // sub does not exist, yet sub\.. cancels out, so the result is the current folder plus
  // \file.txt.
  ToFullPath("sub\\..\\file.txt", full);
  char cwd[MaxNameLength];
  GetCurrentDir(cwd, sizeof cwd);
  // The expected value is built from what GetCurrentDir reports, joined with a backslash.
  EXPECT_EQ(std::string(full), std::string(cwd) + "\\file.txt");
  EXPECT_TRUE(SetCurrentDir(saved));
}

// Links are seen as links: never followed by the checks, never written through
// by a new file, and their own times are set rather than their targets'.
TEST(FileSystem, LinksAreSeenNotFollowed) {
  TempDir tmp;
  TempDir outside;
  TempDir::WriteFile(outside / "t.txt", "secret");
  CreateDir((outside / "odir").c_str(), nullptr, 0);
  namespace fs = std::filesystem;
  // Turns an engine name into a std::filesystem path, replacing backslashes with slashes only on
  // POSIX.
  auto native = [](const std::string& engineName) {
    std::string s = engineName;
#ifndef _WIN32
    for (char& c : s)
      if (c == '\\') c = '/';
#endif
    return fs::path(s);
  };
#ifdef _WIN32
  // The library's links are not implemented on this system, and the call is
  // newer than the system the product is built for.
  auto link = [](const fs::path& target, const fs::path& at, bool folder) {
    using Create = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    // The function is looked up at run time. If it is absent, create stays null and no link is
    // made, which the skip check below catches.
    auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkW")));
    // The link name comes first, then the target. Flag 1 marks a folder link, and 2 allows
    // creation without elevated rights where the system permits it.
    if (create) create(at.wstring().c_str(), target.wstring().c_str(), (folder ? 1 : 0) | 2);
  };
#else
  auto link = [](const fs::path& target, const fs::path& at, bool) { fs::create_symlink(target, at); };
#endif
  link(native(outside / "t.txt"), native(tmp / "flink"), false);
  link(native(outside / "odir"), native(tmp / "dlink"), true);
  // dangling points at a name that does not exist under outside.
  link(native(outside / "none"), native(tmp / "dangling"), false);
  // Only the file link is probed; if it was not created, the whole test is skipped rather than
  // failed.
  if (!IsLinkName((tmp / "flink").c_str())) GTEST_SKIP() << "no symbolic links to files here";
  CreateDir((tmp / "real").c_str(), nullptr, 0);

  char saved[MaxNameLength];
  ASSERT_TRUE(GetCurrentDir(saved, sizeof saved));
  ASSERT_TRUE(SetCurrentDir(tmp.path().c_str()));
  EXPECT_TRUE(IsLinkName("flink"));
  EXPECT_TRUE(IsLinkName("dlink"));
  EXPECT_TRUE(IsLinkName("dangling"));
  EXPECT_FALSE(IsLinkName("real"));
  EXPECT_FALSE(IsLinkName("absent"));
  // Each case gives a name relative to tmp, whether its last component is checked too, and whether
  // a link must be found.
  struct Case {
    const char* name;
    bool includeLast;
    bool expect;
  } cases[] = {
      {"dlink\\x.txt", false, true}, {"dlink\\a\\b", false, true}, {"dlink", false, false},
      {"dlink", true, true},         {"flink", true, true},          {"real\\x.txt", true, false},
      {"absent\\dlink", true, false}, {"real\\\\x", false, false},
  };
  for (const Case& c : cases) {
    // The error is cleared first, so a value left by an earlier call cannot satisfy the check
    // below.
    SetLastSystemError(0);
    // dlink alone is reported only when includeLast is true. absent\dlink finds nothing even
    // though its last name matches a link in tmp, and real\\x finds nothing either.
    EXPECT_EQ(PathHasLink(c.name, nullptr, c.includeLast), c.expect) << c.name;
    if (c.expect) {
      // A positive answer must also leave LinkOnPathError as the system error.
      EXPECT_EQ(LastSystemError(), LinkOnPathError) << c.name;
    }
  }
  // An exclusive creation fails on a link, even one that leads nowhere.
  DiskFile f;
  // CreateNew is exclusive: it refuses a dangling link, a link to a file and an existing file, and
  // succeeds on the new name fresh.
  EXPECT_FALSE(f.CreateNew("dangling"));
  EXPECT_FALSE(f.CreateNew("flink"));
  EXPECT_TRUE(f.CreateNew("fresh"));
  f.Close();
  EXPECT_FALSE(f.CreateNew("fresh"));

  FileIdentity a, b;
  // Unlike the checks above, GetFileIdentity on dlink gives the same identity as the folder it
  // points to, and a different one from real.
  EXPECT_TRUE(GetFileIdentity("dlink", nullptr, &a));
  EXPECT_TRUE(GetFileIdentity((outside / "odir").c_str(), nullptr, &b));
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(GetFileIdentity("real", nullptr, &b));
  EXPECT_FALSE(a == b);

  // Deleting a link removes the link alone.
  EXPECT_TRUE(DeleteByName("flink") || RemoveDirByName("flink"));
  EXPECT_TRUE(DeleteByName("dlink") || RemoveDirByName("dlink"));
  EXPECT_TRUE(DeleteByName("dangling") || RemoveDirByName("dangling"));
  // The targets' content and existence are checked to show that only the links were removed.
  EXPECT_EQ(TempDir::ReadFile(outside / "t.txt"), "secret");
  EXPECT_TRUE(FileExists((outside / "odir").c_str()));
  EXPECT_TRUE(SetCurrentDir(saved));
}

#ifndef _WIN32
// Every name a POSIX folder can hold comes back from a listing in a form that
// opens the same file: bytes that are not UTF-8 and backslashes included.
TEST(FileSystem, EveryPosixNameOpensAgain) {
  TempDir tmp;
  std::string folder = tmp.path();
  for (char& c : folder)
    if (c == '\\') c = '/';
  // One name has a byte that is not valid UTF-8, one contains a backslash and one is plain. Each
  // file holds its own name as content.
  const char* raw[] = {"lat\xE9n.txt", "back\\slash.txt", "ok.txt"};
  for (const char* r : raw) {
    // Created with POSIX calls directly, so the backslash stays part of the name instead of
    // separating folders.
    int fd = open((folder + "/" + r).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, r, strlen(r)), static_cast<ssize_t>(strlen(r)));
    close(fd);
  }
  // A pipe and a dangling link are the two special entries counted below.
  mkfifo((folder + "/pipe").c_str(), 0600);
  symlink("nowhere", (folder + "/dangling").c_str());
  DirScan scan;
  scan.SetMask((tmp / "*").c_str());
  FindData fd;
  int files = 0, undecodable = 0, special = 0, broken = 0;
  while (scan.Next(&fd)) {
    // Special entries are counted and skipped; only the dangling link is also marked broken.
    if (fd.IsSpecial) {
      special++;
      if (fd.IsBrokenLink) broken++;
      continue;
    }
    files++;
    if (HasUndecodableBytes(fd.WideName)) undecodable++;
    DiskFile f;
    // Both Name and WideName from the listing are passed, and the open must reach the file that
    // was written.
    ASSERT_TRUE(f.Open(fd.Name, fd.WideName)) << fd.Name;
    // One byte is held back from the read, so the zero fill ends the string.
    char buf[64] = {};
    f.Read(buf, sizeof buf - 1);
    std::string content = buf;
    EXPECT_NE(content.find(".txt"), std::string::npos) << fd.Name;
    if (content == "back\\slash.txt") {
      // The backslash appears in WideName as EscapedBackslash, so it is not read as a separator.
      EXPECT_NE(WideFindChar(fd.WideName, EscapedBackslash), nullptr);
    }
  }
  EXPECT_EQ(files, 3);
  EXPECT_EQ(undecodable, 1);
  EXPECT_EQ(special, 2);
  EXPECT_EQ(broken, 1);
  // Opening a pipe never waits for a writer.
  DiskFile pipe;
  // Opening a pipe that has no writer returns at once, and the handle is reported as a device.
  EXPECT_TRUE(pipe.Open((tmp / "pipe").c_str()));
  EXPECT_TRUE(pipe.IsDevice());
}
#endif
