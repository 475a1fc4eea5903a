// Security descriptors and streams after their file: the arguments that reach
// the system (over a fake of its calls), and the streams written beside the
// host file.
#include <gtest/gtest.h>

#include <cstring>

#include "../archive/archive_test_util.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "extract/service_restore.h"
#include "extract_test_util.h"
#include "platform/file_system.h"

namespace {

// Checks how security descriptor (ACL) and stream (STM) service blocks after a file entry are
// applied, with the system calls replaced by FakeCalls through UseNtfsCalls. The fixture points
// the global Fake at its own FakeSystem and resets the per-process privilege flags. Each lambda in
// FakeCalls then records into that test's FakeSystem: privilege lookups, adjust attributes, closed
// tokens, validity checks, each set call with its name and information flags, the last
// descriptor's bytes and each triple of file times. Tests build archives of file entries followed
// by Service blocks, then compare the recorded calls and the files in the scratch folder.
struct FakeSystem {
  bool tokenOpens = true;
  uint32_t errorAfterAdjust = 0;  // 1300: ERROR_NOT_ALL_ASSIGNED
  bool descriptorValid = true;
  bool setSucceeds = true;
  std::vector<std::string> privileges;  // looked up, in order
  std::vector<uint32_t> adjustAttributes;
  int tokensClosed = 0;
  int validityChecks = 0;
  struct SetCall {
    bool wide;
    std::u16string name;
    uint32_t information;
  };
  std::vector<SetCall> sets;
  std::vector<uint8_t> lastDescriptor;
  std::vector<FileTime> times;  // creation, access, write of each SetRawTimes
};
// The lambdas in FakeCalls capture nothing and reach the current FakeSystem only through this
// pointer, which the fixture constructor sets and its destructor clears.
FakeSystem* Fake = nullptr;

size_t DescriptorLength(const void* d) {
  // Test descriptors are the ones built below: an owner SID of 16 bytes at 20.
  const uint8_t* p = static_cast<const uint8_t*>(d);
  // Byte 4 is the low byte of the owner offset: when it is nonzero, the 16-byte owner SID at 20 is
  // included, giving 36 bytes; when it is zero, only the 20-byte header is.
  return p[4] ? 36 : 20;
}

const NtfsCalls FakeCalls = {
    [](intptr_t* token) {
      *token = 77;
      // Token 77 is handed out even when failure is reported; the other calls check that they
      // receive 77.
      return Fake->tokenOpens;
    },
    [](const char* name, uint64_t* luid) {
      Fake->privileges.push_back(name);
      *luid = Fake->privileges.size();
      return true;
    },
    [](intptr_t token, uint64_t, uint32_t attributes) {
      EXPECT_EQ(token, 77);
      Fake->adjustAttributes.push_back(attributes);
      return true;
    },
    []() { return Fake->errorAfterAdjust; },
    [](intptr_t token) {
      EXPECT_EQ(token, 77);
      Fake->tokensClosed++;
    },
    [](const void*) {
      Fake->validityChecks++;
      return Fake->descriptorValid;
    },
    [](const char* name, uint32_t information, const void* d) {
      std::u16string n(name, name + strlen(name));
      Fake->sets.push_back({false, n, information});
      // The narrow name is widened byte by byte, which is exact for the ASCII names these tests
      // check.
      Fake->lastDescriptor.assign(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + DescriptorLength(d));
      return Fake->setSucceeds;
    },
    [](const WideChar* name, uint32_t information, const void* d) {
      Fake->sets.push_back({true, std::u16string(name), information});
      Fake->lastDescriptor.assign(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + DescriptorLength(d));
      return Fake->setSucceeds;
    },
    [](FileHandle, FileTime c, FileTime a, FileTime w) {
      // Each call appends three values, so the write time of call n is at index 3n+2.
      Fake->times.insert(Fake->times.end(), {c, a, w});
      return true;
    },
};

// Self-relative, owner S-1-5-32-544, no group, no ACLs.
ByteVec OwnerOnlyDescriptor() {
  return {1, 0, 0x00, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
}

ByteVec Service(const char* name, const ByteVec& data, const ByteVec& serviceData = {}) {
  EntryDesc e;
  e.kind = 0x7A;
  e.name.assign(name, name + strlen(name));
  e.data = data;
  // afterName carries the service's extra field; for STM it is the UTF-16 stream name.
  e.afterName = serviceData;
  return EntryBlock(e);
}

ByteVec Utf16(const std::u16string& s) {
  ByteVec v;
  for (char16_t c : s) {
    // Little-endian UTF-16: low byte first.
    v.push_back(static_cast<uint8_t>(c));
    v.push_back(static_cast<uint8_t>(c >> 8));
  }
  return v;
}

ByteVec Bytes(const std::string& s) { return ByteVec(s.begin(), s.end()); }

class ServiceRestoreTest : public ::testing::Test {
 protected:
  ServiceRestoreTest() {
    Fake = &fake_;
    UseNtfsCalls(&FakeCalls);
    // The engine tries privileges only once per process; clearing these flags makes each test ask
    // again.
    PrivilegesTried = false;
    SecurityPrivilegeHeld = false;
  }
  // The destructor body runs before the members are destroyed, so these relative names still
  // resolve inside the scratch folder.
  ~ServiceRestoreTest() override {
    // Under Wine the folder's removal spins on a read-only file or on a name
    // with a colon; these go first, through the engine's own calls.
    for (const char* name : {".\\a:s1", ".\\a:s2", "ro.txt:info", "ro.txt"}) {
      SetAttributesByName(name, nullptr, FileAttributeArchive);
      DeleteByName(name);
    }
    // The real calls come back before Fake is cleared, so later engine calls no longer reach the
    // fake.
    UseNtfsCalls(nullptr);
    Fake = nullptr;
  }
  int Extract(const std::vector<ByteVec>& blocks) {
    std::string p = files_.Write("svc.qel", Archive(blocks));
    ExtractOptions options;
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(p.c_str());
    RunExtraction(options);
    return ErrorState.ErrorCode;
  }
  static std::string Content(const std::string& name) {
    std::string data;
    // A missing file reads as "<missing>", so it cannot pass for empty content.
    return ReadWholeFile(NativePath(name), data) ? data : "<missing>";
  }
  static std::vector<std::string> FolderEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::current_path())) out.push_back(e.path().filename().u8string());
    // Sorted, because directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
  }
  FakeSystem fake_;
  EngineScope engine_;
  TempFiles files_;
  ScratchFolder folder_{"service"};
};

TEST_F(ServiceRestoreTest, InformationFlagsFollowThePrivilege) {
  struct Case {
    bool tokenOpens;
    uint32_t errorAfterAdjust;
    uint32_t information;
  } cases[] = {{true, 0, 0xF}, {true, 1300, 0x7}, {false, 0, 0x7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.information);
    // A fresh fake and cleared flags for each case; otherwise the privilege step would be skipped
    // after the first case.
    fake_ = FakeSystem();
    fake_.tokenOpens = c.tokenOpens;
    fake_.errorAfterAdjust = c.errorAfterAdjust;
    PrivilegesTried = SecurityPrivilegeHeld = false;
    ByteVec sd = OwnerOnlyDescriptor();
    EXPECT_EQ(Extract({EntryBlock(StoredFile("f.txt", "x")), Service("ACL", sd),
                       EntryBlock(StoredFile("g.txt", "y")), Service("ACL", sd)}),
              0)
        << engine_->AllText();
    // Two files with one ACL each give exactly two narrow set calls, and the descriptor bytes
    // reach them unchanged.
    ASSERT_EQ(fake_.sets.size(), 2u);
    EXPECT_FALSE(fake_.sets[0].wide);
    EXPECT_EQ(fake_.sets[0].name, u"f.txt");
    EXPECT_EQ(fake_.sets[1].name, u"g.txt");
    EXPECT_EQ(fake_.sets[0].information, c.information);
    EXPECT_EQ(fake_.sets[1].information, c.information);
    EXPECT_EQ(fake_.lastDescriptor, sd);
    // Asked once per process, both privileges with SE_PRIVILEGE_ENABLED.
    if (c.tokenOpens) {
      EXPECT_EQ(fake_.privileges, (std::vector<std::string>{"SeSecurityPrivilege", "SeRestorePrivilege"}));
      EXPECT_EQ(fake_.adjustAttributes, (std::vector<uint32_t>{2, 2}));
      EXPECT_EQ(fake_.tokensClosed, 1);
    } else {
      EXPECT_TRUE(fake_.privileges.empty());
    }
  }
}

TEST_F(ServiceRestoreTest, WideNamesFoldersAndOtherServices) {
  EntryDesc wide = StoredFile("\xC3\xA9t\xC3\xA9.txt", "x");  // UTF-8 name field
  wide.flags = 0x200;
  EntryDesc folder;
  folder.name = Bytes("dir");
  folder.flags = 0xE0;
  folder.attributes = 0x10;
  ByteVec sd = OwnerOnlyDescriptor();
  EXPECT_EQ(Extract({EntryBlock(wide), Service("ACL", sd), EntryBlock(folder), Service("ACL", sd),
                     EntryBlock(StoredFile("h.txt", "z")), Service("XYZ", sd)}),
            0)
      << engine_->AllText();
  // The entry with flag 0x200 reaches the wide call, the folder entry dir the narrow one, and the
  // XYZ service is not applied.
  ASSERT_EQ(fake_.sets.size(), 2u);
  EXPECT_TRUE(fake_.sets[0].wide);
  EXPECT_EQ(fake_.sets[0].name, u"\u00e9t\u00e9.txt");
  EXPECT_FALSE(fake_.sets[1].wide);
  EXPECT_EQ(fake_.sets[1].name, u"dir");
}

TEST_F(ServiceRestoreTest, OnlyWhatTheRunMadeTakesSecurityAndStreams) {
  // "." would be the destination itself, "old" stands there before the run;
  // "later" is made on the way to its file, before its own entry comes.
  fs::create_directory("old");
  auto folder = [](const char* name) {
    EntryDesc e;
    e.name = Bytes(name);
    e.flags = 0xE0;
    e.attributes = 0x10;
    return EntryBlock(e);
  };
  ByteVec sd = OwnerOnlyDescriptor();
  ByteVec stream = Service("STM", Bytes("s"), Utf16(u":s"));
  // Only folders made by this run get security: "." and the existing old get none, "old\."
  // resolves to old, "new\" is made as new, and later counts as made by the run although it was
  // created for later\f.txt.
  EXPECT_EQ(Extract({folder("."), Service("ACL", sd), stream, folder("old"), Service("ACL", sd), stream,
                     folder("old\\."), Service("ACL", sd), folder("new\\"), Service("ACL", sd),
                     EntryBlock(StoredFile("later\\f.txt", "f")), folder("later"), Service("ACL", sd)}),
            0)
      << engine_->AllText();
  std::vector<std::u16string> names;
  for (const auto& set : fake_.sets) names.push_back(set.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"new", u"later"}));
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"later", "new", "old"}));
  EXPECT_TRUE(fs::is_empty("old"));
}

TEST_F(ServiceRestoreTest, DescriptorsThatDoNotParseAreRefused) {
  ByteVec good = OwnerOnlyDescriptor();
  ByteVec ownerOutside = good;
  ownerOutside[4] = 30;  // the SID would run past the end
  ByteVec notSelfRelative = good;
  notSelfRelative[3] = 0;
  // 19 bytes, one short of the 20-byte header.
  ByteVec shortOne(good.begin(), good.begin() + 19);
  ByteVec aclTooLong = good;
  aclTooLong[16] = 20;  // DACL at 20 claims 0x220 bytes
  for (const ByteVec& sd : {ownerOutside, notSelfRelative, shortOne, aclTooLong}) {
    fake_ = FakeSystem();
    ErrorState.ErrorCode = 0;
    // Each malformed descriptor gives a warning, and neither the validity check nor the set call
    // runs.
    EXPECT_EQ(Extract({EntryBlock(StoredFile("f.txt", "x")), Service("ACL", sd)}), ExitWarning);
    EXPECT_TRUE(fake_.sets.empty());
    EXPECT_EQ(fake_.validityChecks, 0);  // the system never sees bytes that do not hold together
  }
  fake_ = FakeSystem();
  // A descriptor that parses but fails the system's validity check is refused as well, before any
  // set call.
  fake_.descriptorValid = false;
  ErrorState.ErrorCode = 0;
  EXPECT_EQ(Extract({EntryBlock(StoredFile("f.txt", "x")), Service("ACL", good)}), ExitWarning);
  EXPECT_TRUE(fake_.sets.empty());
  fake_ = FakeSystem();
  fake_.setSucceeds = false;
  ErrorState.ErrorCode = 0;
  EXPECT_EQ(Extract({EntryBlock(StoredFile("f.txt", "x")), Service("ACL", good)}), ExitWarning);
  // A failed set call gives a warning but no error line.
  EXPECT_TRUE(engine_->ErrorLines().empty()) << engine_->AllText();
}

TEST_F(ServiceRestoreTest, StreamsAreWrittenBesideTheirHost) {
  EntryDesc readOnly = StoredFile("ro.txt", "host");
  // Attribute 0x21 has the read-only bit, which the host must still have after its stream is
  // written.
  readOnly.attributes = 0x21;
  EXPECT_EQ(Extract({EntryBlock(StoredFile("a", "one")), Service("STM", Bytes("s1"), Utf16(u":s1")),
                     Service("STM", Bytes("second"), Utf16(u":s2")), EntryBlock(readOnly),
                     Service("STM", Bytes("ro stream"), Utf16(u":info"))}),
            0)
      << engine_->AllText();
  // A one-letter host goes through ".\" so that "a:" is no drive.
  EXPECT_EQ(Content(".\\a:s1"), "s1");
  EXPECT_EQ(Content(".\\a:s2"), "second");
  EXPECT_EQ(Content("a"), "one");
  EXPECT_EQ(Content("ro.txt:info"), "ro stream");
  EXPECT_TRUE(GetAttributes("ro.txt") & FileAttributeReadOnly);
  // The host's times go back exactly as they were found before the stream.
  FindData found;
  ASSERT_TRUE(FastFind("ro.txt", nullptr, &found));
  // Three SetRawTimes calls of three values each; the last call's creation and write times, at 6
  // and 8, must equal ro.txt's times as found now.
  ASSERT_EQ(fake_.times.size(), 9u);
  EXPECT_EQ(fake_.times[6], found.RawCreationTime);
  EXPECT_EQ(fake_.times[8], found.RawWriteTime);
}

TEST_F(ServiceRestoreTest, StreamNamesNeverLeaveTheirHost) {
  const std::u16string names[] = {u":..\\..\\evil", u":x/evil", u":a:evil", u"evil", u":CON", u":lpt1.txt",
                                  u":", std::u16string(u":a\0b", 4)};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    ErrorState.ErrorCode = 0;
    engine_->lines.clear();
    // Each refused name gives one create error for the host and leaves only h.txt in the folder.
    EXPECT_EQ(Extract({EntryBlock(StoredFile("h.txt", "host")), Service("STM", Bytes("bad"), Utf16(name))}),
              ExitCreateError);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"h.txt"});
    ASSERT_EQ(engine_->ErrorLines().size(), 1u) << engine_->AllText();
    EXPECT_EQ(engine_->ErrorLines()[0].rfind("Cannot create h.txt", 0), 0u) << engine_->ErrorLines()[0];
  }
  // Host name and stream name together must leave room for the terminator.
  ErrorState.ErrorCode = 0;
  // 1021 UTF-16 units with the colon; together with the host name they leave no room for the
  // terminator, and this is reported as a data error, not a create error.
  std::u16string longName = u":" + std::u16string(1020, u'n');
  EXPECT_EQ(Extract({EntryBlock(StoredFile("h.txt", "host")), Service("STM", Bytes("x"), Utf16(longName))}),
            ExitDataError);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"h.txt"});
}

#ifndef _WIN32
TEST_F(ServiceRestoreTest, SystemsWithoutStreamsSkipBothSilently) {
  // With no NTFS calls, both service kinds are skipped without messages and the exit code stays 0.
  UseNtfsCalls(nullptr);
  EXPECT_EQ(Extract({EntryBlock(StoredFile("f.txt", "x")), Service("ACL", OwnerOnlyDescriptor()),
                     Service("STM", Bytes("s"), Utf16(u":s"))}),
            0);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"f.txt"});
  EXPECT_TRUE(engine_->ErrorLines().empty()) << engine_->AllText();
}
#endif

}  // namespace
