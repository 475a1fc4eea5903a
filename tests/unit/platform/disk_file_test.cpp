/*
 * Exercises DiskFile, a file wrapper that keeps its names, a Created flag, a close count, and a
 * slot in the global OpenFileTable while open. The tests cover reads, writes and seeks past 32-bit
 * offsets, name handling, and the deletion of created files left unclosed. They also cover fatal
 * and silent failures, write retries through the frontend or the platform error handler,
 * timestamps and attributes, and read-ahead matching direct reads. Failures are forced by storing
 * the handle value 0x7FFF in Handle and restoring the real handle before closing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/error_state.h"
#include "platform/disk_file.h"
#include "platform/platform_errors.h"
#include "platform_test_util.h"
#include "support/fake_frontend.h"

namespace {
// Letters a to z repeat, so any read can be compared against a substring.
std::string Fill(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Counts the non-null slots in OpenFileTable, where each open DiskFile is registered.
int RegisteredSlots() {
  int n = 0;
  for (DiskFile* f : OpenFileTable)
    if (f) n++;
  return n;
}
}  // namespace

TEST(DiskFile, WriteReadSeekTell) {
  TempDir tmp;
  std::string name = tmp / "data.bin";
  DiskFile f;
  ASSERT_TRUE(f.Create(name.c_str()));
  EXPECT_TRUE(f.Created);
  f.Write(nullptr, 0);  // no call at all
  std::string data = Fill(100);
  f.Write(data.data(), 100);
  EXPECT_EQ(f.Tell(), 100);
  EXPECT_EQ(f.FileLength(), 100);
  EXPECT_EQ(f.Tell(), 100);  // FileLength restores the position
  // Seeking 10 back from the end lands at 90, leaving exactly 10 bytes for a 32-byte read.
  ASSERT_TRUE(f.SeekRaw(-10, FileEnd));
  EXPECT_EQ(f.Tell(), 90);
  char buf[32];
  EXPECT_EQ(f.Read(buf, 32), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(90));
  EXPECT_EQ(f.Read(buf, 32), 0);
  EXPECT_EQ(f.ReadByte(), 0);  // end of file
  ASSERT_TRUE(f.Seek(-5, FileCurrent));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[95]));
  ASSERT_TRUE(f.Seek(3, FileBegin));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(data[3]));
  EXPECT_FALSE(f.IsDevice());
  ASSERT_TRUE(f.Close());
  EXPECT_FALSE(f.IsOpened());
  EXPECT_EQ(TempDir::ReadFile(name), data);
}

TEST(DiskFile, LargePositionsAndPreallocate) {
  TempDir tmp;
  std::string name = tmp / "sparse.bin";
  DiskFile f;
  ASSERT_TRUE(f.Create(name.c_str()));
  // 2^32 + 10 cannot be held in a 32-bit offset. Preallocate must size the file without moving the
  // position from 0.
  const int64_t far = (int64_t{1} << 32) + 10;  // beyond 32 bits
  f.Preallocate(far);
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_EQ(f.FileLength(), far);
  ASSERT_TRUE(f.Seek(far - 1, FileBegin));
  EXPECT_EQ(f.Tell(), far - 1);
  f.Write("z", 1);
  EXPECT_EQ(f.FileLength(), far);
  ASSERT_TRUE(f.Seek(far - 1, FileBegin));
  EXPECT_EQ(f.ReadByte(), 'z');
  ASSERT_TRUE(f.Seek(10, FileBegin));
  // Truncate cuts the file at the current position, so the length becomes 10.
  EXPECT_TRUE(f.Truncate());
  EXPECT_EQ(f.FileLength(), 10);
  f.Close();
  DeleteByName(name.c_str());
}

TEST(DiskFile, NamesAndOpenFailures) {
  TempDir tmp;
  std::string name = tmp / "\xC4rger.txt";
  TempDir::WriteFile(name, "abc");

  DiskFile f;
  ASSERT_TRUE(f.Create((tmp / "other").c_str()));
  f.Close();
  EXPECT_TRUE(f.Created);
  // A failed open keeps the names but clears Created.
  EXPECT_FALSE(f.Open((tmp / "absent").c_str()));
  EXPECT_FALSE(f.Created);
  EXPECT_EQ(std::string(f.FileName), tmp / "other");
  EXPECT_FALSE(f.IsOpened());

  // Only a wide name: FileName is its ANSI conversion.
  WideChar wide[MaxNameLength];
  CharToWide(name.c_str(), wide, MaxNameLength);
  ASSERT_TRUE(f.Open(nullptr, wide));
  EXPECT_EQ(std::string(f.FileName), name);
  f.Close();
  // Only a narrow name: WideFileName stays empty.
  ASSERT_TRUE(f.Open(name.c_str()));
  EXPECT_EQ(f.WideFileName[0], 0);
  f.Close();

  // A folder is not a file.
  EXPECT_FALSE(f.Open(tmp.path().c_str()));
  // An over-long name is refused and its stored form cut at the limit.
  std::string longName = tmp / std::string(2000, 'n');
  // A 2000-character name fails Create, and FileName holds at most MaxNameLength - 1 characters
  // plus the terminator.
  EXPECT_FALSE(f.Create(longName.c_str()));
  EXPECT_EQ(strlen(f.FileName), static_cast<size_t>(MaxNameLength - 1));

  // With a fake frontend, the OrReport forms print "Cannot open" or "Cannot create" lines. A
  // missing file leaves ErrorCode at 0, while the failed create sets it to 9.
  ScopedFakeFrontend fe;
  EXPECT_FALSE(f.OpenOrReport((tmp / "absent").c_str()));
  EXPECT_EQ(ErrorState.ErrorCode, 0);
  EXPECT_FALSE(f.CreateOrReport((tmp / "no\\such\\dir\\x").c_str()));
  EXPECT_EQ(ErrorState.ErrorCode, 9);
  ASSERT_EQ(fe->ErrorLines().size(), 2u);
  EXPECT_EQ(fe->ErrorLines()[0], "Cannot open " + (tmp / "absent"));
  EXPECT_EQ(fe->ErrorLines()[1], "Cannot create " + (tmp / "no\\such\\dir\\x"));
}

TEST(DiskFile, CloseCountAndPositionGuard) {
  TempDir tmp;
  std::string name = tmp / "g.bin";
  TempDir::WriteFile(name, Fill(50));
  DiskFile f;
  // Closing a file that is not open succeeds and still counts toward CloseCount.
  EXPECT_TRUE(f.Close());  // nothing open: true, still counted
  EXPECT_EQ(f.CloseCount, 1u);
  EXPECT_TRUE(f.SeekRaw(5, FileBegin));  // nothing open: true
  ASSERT_TRUE(f.Open(name.c_str()));
  f.Seek(20, FileBegin);
  {
    // The guard records the position when built and seeks back to it when it leaves scope, here
    // from 40 back to 20.
    FilePositionGuard guard(f);
    f.Seek(40, FileBegin);
  }
  EXPECT_EQ(f.Tell(), 20);
  {
    // Closing and reopening inside the guard's scope means the old position is not restored.
    FilePositionGuard guard(f);
    f.Close();
    ASSERT_TRUE(f.Open(name.c_str()));
    f.Seek(7, FileBegin);
  }
  EXPECT_EQ(f.Tell(), 7);  // the reopened file keeps its own position
  f.Close();
}

TEST(DiskFile, UnfinishedOutputIsDeleted) {
  TempDir tmp;
  std::string created = tmp / "partial.out";
  std::string closed = tmp / "done.out";
  std::string input = tmp / "input.txt";
  TempDir::WriteFile(input, "keep");
  {
    // a is created and left open, b is created and closed; when both leave scope only a's file is
    // deleted.
    DiskFile a, b;
    ASSERT_TRUE(a.Create(created.c_str()));
    a.Write("x", 1);
    ASSERT_TRUE(b.Create(closed.c_str()));
    b.Close();
  }
  EXPECT_FALSE(FileExists(created.c_str()));
  EXPECT_TRUE(FileExists(closed.c_str()));

  int before = RegisteredSlots();
  DiskFile out, in;
  ASSERT_TRUE(out.Create(created.c_str()));
  ASSERT_TRUE(in.Open(input.c_str()));
  EXPECT_EQ(RegisteredSlots(), before + 2);
  // CloseAllFiles closes every registered file and frees its slot. A created output is deleted and
  // its ReportErrors turned off, while an opened input stays on disk.
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_EQ(RegisteredSlots(), before);
  EXPECT_FALSE(out.IsOpened());
  EXPECT_FALSE(in.IsOpened());
  EXPECT_FALSE(out.ReportErrors);
  EXPECT_FALSE(FileExists(created.c_str()));
  EXPECT_TRUE(FileExists(input.c_str()));
}

TEST(DiskFile, FullTableLeavesExtraFilesAlone) {
  TempDir tmp;
  std::string name = tmp / "shared.txt";
  TempDir::WriteFile(name, "s");
  // Opens one more file than there are free slots, so every file but the last gets a slot.
  int free = OpenFileTableSize - RegisteredSlots();
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < free + 1; i++) {
    files.emplace_back(new DiskFile);
    ASSERT_TRUE(files.back()->Open(name.c_str(), nullptr, false, true)) << i;
  }
  EXPECT_EQ(RegisteredSlots(), OpenFileTableSize);
  // CloseAllFiles reaches only registered files, so the one without a slot stays open; destroying
  // all files empties the table.
  CloseAllFiles();
  for (int i = 0; i < free; i++) EXPECT_FALSE(files[i]->IsOpened());
  EXPECT_TRUE(files.back()->IsOpened());  // the one that found no slot
  files.clear();
  EXPECT_EQ(RegisteredSlots(), 0);
}

#if GTEST_HAS_DEATH_TEST
// Failures that end the process, with the exit code of each.
TEST(DiskFileDeathTest, FatalFailures) {
  // Each EXPECT_EXIT runs its block in a child process. With reporting on, a negative seek and a
  // read on a bad handle exit with code 2, and writing to a file opened read-only exits with code
  // 5.
  TempDir tmp;
  std::string name = tmp / "f.bin";
  TempDir::WriteFile(name, "abc");
  EXPECT_EXIT(
      {
        ScopedFakeFrontend fe;
        PrepareEngine();
        DiskFile f;
        f.Open(name.c_str());
        f.Seek(-5, FileBegin);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(
      {
        ScopedFakeFrontend fe;
        PrepareEngine();
        DiskFile f;
        f.Open(name.c_str());  // read-only: writing fails
        f.Write("x", 1);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(
      {
        ScopedFakeFrontend fe;
        PrepareEngine();
        DiskFile f;
        f.Create((tmp / "w.bin").c_str());
        f.Write("abc", 3);
        f.Seek(0, FileBegin);
        f.Handle = 0x7FFF;  // no such handle
        char c;
        f.Read(&c, 1);
      },
      ::testing::ExitedWithCode(2), "");
}
#endif

// With ReportErrors off, the same failures return false, -1 or nothing, print no lines and leave
// ErrorCode at 0.
TEST(DiskFile, FailuresWithoutReports) {
  TempDir tmp;
  std::string name = tmp / "f.bin";
  TempDir::WriteFile(name, "abc");
  ScopedFakeFrontend fe;
  PrepareEngine();
  DiskFile f;
  ASSERT_TRUE(f.Open(name.c_str()));
  f.ReportErrors = false;
  EXPECT_FALSE(f.Seek(-5, FileBegin));
  f.Write("x", 1);  // returns silently
  // The real handle goes back before Close, so the file itself closes normally.
  FileHandle real = f.Handle;
  f.Handle = 0x7FFF;
  char c;
  EXPECT_EQ(f.Read(&c, 1), -1);
  EXPECT_EQ(f.Tell(), -1);
  f.Handle = real;
  f.Close();
  EXPECT_TRUE(fe->ErrorLines().empty());
  EXPECT_EQ(ErrorState.ErrorCode, 0);
}

namespace {
// Answers Retry once and repairs the file in between, as a user freeing disk
// space would.
class RepairingFrontend : public FakeFrontend {
 public:
  // AskRetryWrite puts the saved good handle back into the file, counts the question in asks and
  // answers retry.
  DiskFile* file = nullptr;
  FileHandle good = InvalidFileHandle;
  int asks = 0;
  bool AskRetryWrite(const char*, const char*) override {
    asks++;
    file->Handle = good;
    return true;
  }
};
}  // namespace

TEST(DiskFile, WriteRetryWritesTheWholeBlockAgain) {
  TempDir tmp;
  std::string name = tmp / "retry.bin";
  // Globals are reset before and after so this test's frontend and error state stay out of other
  // tests.
  ResetEngineGlobalsForTest();
  RepairingFrontend fe;
  SetFrontend(&fe);
  PrepareEngine();
  {
    DiskFile f;
    ASSERT_TRUE(f.Create(name.c_str()));
    f.Write("head", 4);
    fe.file = &f;
    fe.good = f.Handle;
    // Writing "tail" fails on the bad handle and the frontend is asked once. The whole 4-byte
    // block is then written again, giving exactly "headtail".
    f.Handle = 0x7FFF;  // the next write fails
    f.Write("tail", 4);
    EXPECT_EQ(fe.asks, 1);
    f.Close();
  }
  SetFrontend(nullptr);
  ResetEngineGlobalsForTest();
  EXPECT_EQ(TempDir::ReadFile(name), "headtail");
}

namespace {
struct SeenError {
  PlatformError error;
  std::string name;
  bool operator==(const SeenError& o) const { return error == o.error && name == o.name; }
};
// Every failure the handler received, in order.
std::vector<SeenError> gSeen;
int gRetries = 0;  // writes the handler still asks to try again
// Records each failure and returns true, meaning try again, only for WriteFailed while gRetries is
// above zero.
bool RecordError(PlatformError error, const char* name) {
  gSeen.push_back({error, name});
  if (error != PlatformError::WriteFailed || gRetries == 0) return false;
  gRetries--;
  return true;
}
}  // namespace

// The layer's own view of its failures, with no engine behind it: each goes
// to the installed handler with its file, and a write is tried again exactly
// as often as the handler asks.
TEST(PlatformErrors, FailuresGoToTheInstalledHandler) {
  TempDir tmp;
  std::string name = tmp / "f.bin", missing = tmp / "missing.bin", noFolder = tmp / "no\\such.bin";
  TempDir::WriteFile(name, "abc");
  gSeen.clear();
  // With two retries, the single failed write is reported three times: the first attempt and both
  // retries.
  gRetries = 2;
  PlatformErrorHandler previous = SetPlatformErrorHandler(&RecordError);
  {
    DiskFile f;
    EXPECT_FALSE(f.OpenOrReport(missing.c_str()));
    EXPECT_FALSE(f.CreateOrReport(noFolder.c_str()));
    ASSERT_TRUE(f.Open(name.c_str()));
    EXPECT_FALSE(f.Seek(-5, FileBegin));
    FileHandle real = f.Handle;
    f.Handle = 0x7FFF;  // no such handle
    char c;
    EXPECT_EQ(f.Read(&c, 1), -1);
    f.Write("x", 1);
    // Close on the bad handle fails and is reported as CloseFailed; the second Close, with the
    // real handle, succeeds.
    EXPECT_FALSE(f.Close());
    f.Handle = real;
    EXPECT_TRUE(f.Close());
  }
  SetPlatformErrorHandler(previous);
  std::vector<SeenError> expect = {{PlatformError::OpenFailed, missing},     {PlatformError::CreateFailed, noFolder},
                                   {PlatformError::SeekFailed, name},        {PlatformError::ReadFailed, name},
                                   {PlatformError::WriteFailed, name},       {PlatformError::WriteFailed, name},
                                   {PlatformError::WriteFailed, name},       {PlatformError::CloseFailed, name}};
  EXPECT_TRUE(gSeen == expect);
  EXPECT_EQ(gSeen.size(), expect.size());
}

TEST(DiskFile, SetTimesKeepsSubSeconds) {
  TempDir tmp;
  std::string name = tmp / "t.bin";
  TimeStamp modified, accessed;
  // Raw time values whose sub-second part is in the low digits must come back unchanged through
  // FastFind.
  modified.SetFromFileTime(132698216967890123ULL);
  accessed.SetFromFileTime(132698216000000007ULL);
  DiskFile f;
  ASSERT_TRUE(f.Create(name.c_str()));
  f.Write("x", 1);
  f.SetTimes(&modified, nullptr, &accessed);
  f.Close();
  FindData fd;
  ASSERT_TRUE(FastFind(name.c_str(), nullptr, &fd));
  EXPECT_EQ(fd.RawWriteTime, 132698216967890123ULL);
  EXPECT_EQ(fd.RawAccessTime, 132698216000000007ULL);
  EXPECT_EQ(fd.ModifiedTime, modified);
  ASSERT_TRUE(f.Open(name.c_str(), nullptr, true, true));
  EXPECT_TRUE(f.SetAttributes(FileAttributeReadOnly));
  f.Close();
  EXPECT_TRUE(GetAttributes(name.c_str()) & FileAttributeReadOnly);
  // Clears the read-only attribute set above.
  ClearAttributes(name.c_str());
}

// A file read ahead gives the same bytes, counts and positions as one read
// directly, over a walk of small and large reads, seeks into, before and
// past the buffer, relative seeks, length queries and reads at the end.
TEST(DiskFile, ReadAheadGivesWhatDirectReadsGive) {
  TempDir tmp;
  std::string name = tmp / "ahead.bin";
  // 300000 bytes from a linear congruential generator, taking the top byte of each state, give
  // fixed but varied contents.
  std::string data(300000, '\0');
  uint32_t x = 7;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  TempDir::WriteFile(name, data);
  DiskFile direct, ahead;
  ASSERT_TRUE(direct.Open(name.c_str()));
  // ReadAhead is turned on before Open for one of the two files. Every step must leave both at the
  // same position and return the same bytes and counts.
  ahead.ReadAhead();
  ASSERT_TRUE(ahead.Open(name.c_str()));
  std::vector<char> a(70000), b(70000);
  uint32_t r = 1;
  // Of 100 values of pick, 50 give reads, 25 nearby seeks, 10 seeks anywhere up to 100 bytes past
  // the end, 7 relative seeks, 4 length checks and 4 single-byte reads.
  for (int step = 0; step < 3000; step++) {
    r = r * 1103515245u + 12345u;
    uint32_t pick = (r >> 16) % 100;
    int64_t at = direct.Tell();
    ASSERT_EQ(ahead.Tell(), at) << step;
    if (pick < 50) {
      // Mostly header-sized reads, now and then one the buffer cannot hold.
      int32_t n = pick < 45 ? static_cast<int32_t>(r % 3000) : static_cast<int32_t>(r % 70000);
      int got = direct.Read(a.data(), n);
      ASSERT_EQ(ahead.Read(b.data(), n), got) << step;
      // A negative count from a failed read compares zero bytes.
      ASSERT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(got > 0 ? got : 0)), 0) << step;
    } else if (pick < 75) {
      // The target lies from 5000 before to just under 15000 after the current position, clamped
      // at 0.
      int64_t to = at + static_cast<int64_t>(r % 20000) - 5000;  // near: mostly within the buffer
      if (to < 0) to = 0;
      ASSERT_TRUE(direct.Seek(to, FileBegin));
      ASSERT_TRUE(ahead.Seek(to, FileBegin)) << step;
    } else if (pick < 85) {
      int64_t to = static_cast<int64_t>(r % (data.size() + 100));  // anywhere, past the end too
      ASSERT_TRUE(direct.Seek(to, FileBegin));
      ASSERT_TRUE(ahead.Seek(to, FileBegin)) << step;
    } else if (pick < 92) {
      int64_t by = static_cast<int64_t>(r % 4000) - 2000;
      // Relative moves are clipped so they never reach before the start.
      if (at + by < 0) by = -at;
      ASSERT_TRUE(direct.Seek(by, FileCurrent));
      ASSERT_TRUE(ahead.Seek(by, FileCurrent)) << step;
    } else if (pick < 96) {
      // A length query must not move the read-ahead file's position.
      ASSERT_EQ(ahead.FileLength(), static_cast<int64_t>(data.size())) << step;
      ASSERT_EQ(ahead.Tell(), at) << step;
    } else {
      ASSERT_EQ(direct.ReadByte(), ahead.ReadByte()) << step;
    }
  }
  // Closed and opened again, the file is read from its start, not the buffer.
  ahead.Close();
  ASSERT_TRUE(ahead.Open(name.c_str()));
  EXPECT_EQ(ahead.Read(b.data(), 10), 10);
  EXPECT_EQ(std::string(b.data(), 10), data.substr(0, 10));
}
