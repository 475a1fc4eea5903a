// The extraction loop, target names and the replace question on small
// hand-made archives.
#include <gtest/gtest.h>

#include "../archive/archive_test_util.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "extract_test_util.h"
#include "platform/file_system.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Runs RunExtraction from start to end on archives built in memory with the shared archive
// helpers, then checks exit codes, the files left in the scratch folder and the messages the fake
// frontend logged. Members are built in declaration order: engine_, then the archive files, then
// the scratch folder, which becomes the current folder, so relative names in the checks refer to
// it. Extract writes the archive through TempFiles, runs one command with mask "*" and returns the
// error code. Log reduces logged lines to id and argument pairs, and Content reads a file back.
class ExtractionTest : public ::testing::Test {
 protected:
  // Writes the archive next to the scratch folder and extracts it there.
  int Extract(const ByteVec& archive, char command = 'X', const char* name = "test.qel") {
    std::string p = files_.Write(name, archive);
    ExtractOptions options;
    options.CommandLetter = command;
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(p.c_str());
    // The result is read from ErrorState after the run, not taken from a return value.
    RunExtraction(options);
    return ErrorState.ErrorCode;
  }
  std::vector<std::pair<int, std::string>> Log() {
    std::vector<std::pair<int, std::string>> out;
    // A line that matches no known message becomes id 0 with an empty argument, so an unexpected
    // line still makes the list comparison fail.
    for (const LoggedMessage& m : ParseLoggedLines(engine_.get())) out.emplace_back(m.id, m.argument);
    return out;
  }
  static std::string Content(const std::string& name) {
    std::string data;
    // A missing file fails this expectation and returns an empty string, so the caller's
    // comparison fails as well.
    EXPECT_TRUE(ReadWholeFile(NativePath(name), data)) << name;
    return data;
  }
  EngineScope engine_;
  TempFiles files_;
  // Declared last, so it is destroyed first: the previous current folder comes back and the
  // scratch tree is removed before the other members go.
  ScratchFolder folder_{"extract"};
};

using LogList = std::vector<std::pair<int, std::string>>;

TEST_F(ExtractionTest, UnsafeNamesStayInsideTheDestination) {
  // Each name tries a different way out: parent steps, a drive letter, a UNC share, a root slash,
  // and parents after a subfolder. The checks below show the unsafe prefix dropped; for the UNC
  // name, server and share go and dir\shared.txt remains.
  int code = Extract(Archive({EntryBlock(StoredFile("..\\..\\up.txt", "1")),
                              EntryBlock(StoredFile("C:\\abs.txt", "2")),
                              EntryBlock(StoredFile("\\\\server\\share\\dir\\shared.txt", "3")),
                              EntryBlock(StoredFile("/root.txt", "4")),
                              EntryBlock(StoredFile("ok\\..\\..\\inner.txt", "5")),
                              EntryBlock(StoredFile("..", "6"))}));
  // A bare ".." is left with no name at all: nothing can be created for it.
  EXPECT_EQ(code, ExitCreateError) << engine_->AllText();
  // (reported once: no repair can give an empty name one)
  EXPECT_EQ(engine_->ErrorLines(), (std::vector<std::string>{"Cannot create .."}));
  EXPECT_EQ(Content("up.txt"), "1");
  EXPECT_EQ(Content("abs.txt"), "2");
  EXPECT_EQ(Content("dir\\shared.txt"), "3");
  EXPECT_EQ(Content("root.txt"), "4");
  EXPECT_EQ(Content("inner.txt"), "5");
  // This is where the first name would point if its parent steps were kept.
  EXPECT_FALSE(fs::exists(folder_.path().parent_path() / "up.txt"));
}

TEST_F(ExtractionTest, ReplaceAnswers) {
  WriteWholeFile("keep.txt", "old");
  WriteWholeFile("swap.txt", "old");
  WriteWholeFile("ren.txt", "old");
  // Only owner read remains, so the engine must clear the read-only state before it can replace
  // swap.txt.
  fs::permissions("swap.txt", fs::perms::owner_read, fs::perm_options::replace);
  // One answer is used per replace question, in entry order: N keeps keep.txt, Y overwrites
  // swap.txt, and R: gives ren.txt's data a new name.
  engine_->replaces = {"N", "Y", "R:renamed.txt"};
  int code = Extract(Archive({EntryBlock(StoredFile("keep.txt", "new1")), EntryBlock(StoredFile("swap.txt", "new2")),
                              EntryBlock(StoredFile("ren.txt", "new3"))}));
  EXPECT_EQ(code, 0) << engine_->AllText();
  EXPECT_EQ(Content("keep.txt"), "old");  // declined: no message
  EXPECT_EQ(Content("swap.txt"), "new2");  // read-only, replaced after its attributes were cleared
  EXPECT_EQ(Content("ren.txt"), "old");
  EXPECT_EQ(Content("renamed.txt"), "new3");
  EXPECT_TRUE(engine_->ErrorLines().empty()) << engine_->AllText();
  EXPECT_EQ(engine_->replaceAsks, 3);
}

TEST_F(ExtractionTest, SelectionVersionsAndMethods) {
  EntryDesc versioned = StoredFile("v.txt;2", "old version");
  versioned.flags = FileVersioned;
  EntryDesc unknown = StoredFile("m.bin", "zz");
  unknown.version = 20;
  unknown.method = 0x33;
  EntryDesc anyVersion = StoredFile("stored.bin", "s");
  anyVersion.version = 15;
  int code = Extract(Archive({EntryBlock(StoredFile("dir\\__QEL_data.bin", "hidden")), EntryBlock(versioned),
                              EntryBlock(unknown), EntryBlock(anyVersion), EndBlock()}));
  EXPECT_EQ(code, ExitWarning);
  EXPECT_FALSE(fs::exists(NativePath("dir\\__QEL_data.bin")));
  EXPECT_FALSE(fs::exists(NativePath("v.txt;2")));
  EXPECT_FALSE(fs::exists("m.bin"));
  EXPECT_EQ(Content("stored.bin"), "s");
  // The versioned entry and the __QEL_ entry under dir give no message and no file; m.bin gets 101
  // then 108 and no file; stored.bin at version 15 is extracted.
  EXPECT_EQ(Log(), (LogList{{101, "m.bin"}, {108, "m.bin"}, {101, "stored.bin"}}));
}

TEST_F(ExtractionTest, SolidArchiveAnnouncesSkippedEntries) {
  // In a solid archive the __qel_ entry is still left out, but it is logged with 102, and the exit
  // code stays 0.
  int code = Extract(Archive({EntryBlock(StoredFile("a.txt", "A")), EntryBlock(StoredFile("__qel_x", "X")),
                              EntryBlock(StoredFile("b.txt", "B"))},
                             MainSolid));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Log(), (LogList{{101, "a.txt"}, {102, "__qel_x"}, {101, "b.txt"}}));
  EXPECT_FALSE(fs::exists("__qel_x"));
}

TEST_F(ExtractionTest, ClosingBlocksEndTheArchive) {
  EntryDesc av = StoredFile("AV", "sig");
  // A block of kind 0x7A between two files ends processing: after.txt is never written and the
  // exit code is still 0.
  av.kind = 0x7A;
  int code = Extract(Archive({EntryBlock(StoredFile("before.txt", "1")), EntryBlock(av),
                              EntryBlock(StoredFile("after.txt", "2"))}));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists("before.txt"));
  EXPECT_FALSE(fs::exists("after.txt"));
}

TEST_F(ExtractionTest, CrcFailureDeletesTheFile) {
  EntryDesc bad = StoredFile("bad.txt", "payload");
  // A CRC of 1 that the payload does not match: bad.txt is logged with 113 and deleted, and
  // extraction goes on to good.txt.
  bad.crc = 1;
  bad.crcGiven = true;
  int code = Extract(Archive({EntryBlock(bad), EntryBlock(StoredFile("good.txt", "g"))}));
  EXPECT_EQ(code, ExitDataError);
  EXPECT_FALSE(fs::exists("bad.txt"));
  EXPECT_EQ(Content("good.txt"), "g");
  EXPECT_EQ(Log(), (LogList{{101, "bad.txt"}, {113, "bad.txt"}, {101, "good.txt"}}));
}

TEST_F(ExtractionTest, CancelledPasswordEndsTheArchive) {
  EntryDesc locked = StoredFile("locked.txt", std::string(16, 'e'));
  locked.flags = FileEncrypted;
  // A single empty answer stops the whole archive, so later.txt is never reached and the prompt is
  // shown only once.
  engine_->passwords = {""};  // the prompt is cancelled
  int code = Extract(Archive({EntryBlock(locked), EntryBlock(StoredFile("later.txt", "l"))}));
  EXPECT_FALSE(fs::exists("locked.txt"));
  EXPECT_FALSE(fs::exists("later.txt"));
  EXPECT_EQ(Log(), (LogList{{101, "locked.txt"}, {115, "locked.txt"}}));
  EXPECT_EQ(engine_->passwordAsks, 1);
  EXPECT_EQ(code, ExitWarning);  // nothing was extracted
}

TEST_F(ExtractionTest, FoldersAndEmptyFiles) {
  EntryDesc dir = StoredFile("made\\sub", "");
  dir.flags = FileDirectoryBits;
  dir.attributes = 0x10;
  EntryDesc blocked = StoredFile("blocker", "");
  blocked.flags = FileDirectoryBits;
  blocked.attributes = 0x10;
  // A plain file already holds the name of a folder entry; the checks require a folder there and
  // exit code 0.
  WriteWholeFile("blocker", "a file where a folder goes");
  int code = Extract(Archive({EntryBlock(dir), EntryBlock(blocked), EntryBlock(StoredFile("empty.txt", ""))}));
  EXPECT_EQ(code, 0) << engine_->AllText();
  EXPECT_TRUE(fs::is_directory(NativePath("made\\sub")));
  EXPECT_TRUE(fs::is_directory("blocker"));  // the file was replaced after a yes
  EXPECT_EQ(fs::file_size("empty.txt"), 0u);
}

TEST_F(ExtractionTest, TestCommandWritesNothing) {
  EntryDesc bad = StoredFile("bad.txt", "payload");
  bad.crc = 1;
  bad.crcGiven = true;
  // With 'T' nothing is written, not even good.txt, yet the log has the same 101 and 113 lines
  // that extraction gives.
  int code = Extract(Archive({EntryBlock(StoredFile("good.txt", "g")), EntryBlock(bad)}), 'T');
  EXPECT_EQ(code, ExitDataError);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_EQ(Log(), (LogList{{101, "good.txt"}, {101, "bad.txt"}, {113, "bad.txt"}}));
}

TEST_F(ExtractionTest, NothingExtractedIsAWarning) {
  // An archive that holds only an end block extracts nothing, and that is reported as ExitWarning.
  EXPECT_EQ(Extract(Archive({EndBlock()})), ExitWarning);
}

TEST_F(ExtractionTest, MissingArchiveAndNoArchive) {
  // Unlike Extract, no command letter or mask is set; the missing archive alone gives
  // ExitOpenError and one 109 line with its full path.
  ExtractOptions options;
  options.ArchiveNames.AddString(files_.PathOf("absent.qel").c_str());
  RunExtraction(options);
  EXPECT_EQ(ErrorState.ErrorCode, ExitOpenError);
  EXPECT_EQ(Log(), (LogList{{109, files_.PathOf("absent.qel")}}));
}

TEST_F(ExtractionTest, NotAnArchiveWithQelExtensionWarns) {
  // 100 bytes of 'z' under a .qel name are no archive; the expected result is a warning, not an
  // open error.
  EXPECT_EQ(Extract(ByteVec(100, 'z'), 'X', "plain.qel"), ExitWarning);
}

TEST_F(ExtractionTest, FolderTimesSurviveTheirContents) {
  EntryDesc dir = StoredFile("d", "");
  dir.flags = FileDirectoryBits;
  dir.attributes = 0x10;
  dir.dosTime = (20u << 25) | (6u << 21) | (1u << 16);  // 2000-06-01 00:00:00
  // inside.txt is written into d after the folder entry; the folder's own time must still be the
  // entry's time afterwards.
  int code = Extract(Archive({EntryBlock(dir), EntryBlock(StoredFile("d\\inside.txt", "i"))}));
  EXPECT_EQ(code, 0) << engine_->AllText();
  TimeStamp expected;
  expected.SetFromDos(dir.dosTime);
  FindData found;
  ASSERT_TRUE(FastFind("d", nullptr, &found));
  EXPECT_EQ(found.ModifiedTime.ToDos(), expected.ToDos());
}

TEST_F(ExtractionTest, ControlCharactersAndBrokenUnicodeInNames) {
  // A UTF-8 name with bytes that are not UTF-8, twice with different bytes:
  // both entries keep their whole length and stay apart.
  EntryDesc bad1 = StoredFile("PWN33\xff\xfe.txt", "1");
  // The name field is taken as UTF-8: \xff\xfe gives two U+FFFD and \xfe gives one, so the two
  // names stay distinct.
  bad1.flags = FileUnicodeName;
  EntryDesc bad2 = StoredFile("PWN33\xfe.txt", "2");
  bad2.flags = FileUnicodeName;
  // A compact name "s", U+D800 (half a character), carriage return: high
  // byte 0, then the operations one byte, two bytes, one byte.
  EntryDesc lone = StoredFile("x", "3");
  lone.flags = FileUnicodeName;
  lone.name = {'s', '?', '?', 0, 0x00, 0x20, 's', 0x00, 0xD8, 0x0D};
  // Control characters in a narrow name each become '_': \r and \x1b turn into underscores, and
  // the rest of the escape sequence stays.
  int code = Extract(Archive({EntryBlock(StoredFile("cr\rline\x1b[1m.txt", "4")), EntryBlock(bad1),
                              EntryBlock(bad2), EntryBlock(lone)}));
  EXPECT_EQ(code, 0) << engine_->AllText();
  EXPECT_EQ(Content("cr_line_[1m.txt"), "4");
  EXPECT_EQ(Content(u8"PWN33\uFFFD\uFFFD.txt"), "1");
  EXPECT_EQ(Content(u8"PWN33\uFFFD.txt"), "2");
  // The lone surrogate becomes U+FFFD and the carriage return becomes '_'.
  EXPECT_EQ(Content(u8"s\uFFFD_"), "3");
  EXPECT_TRUE(engine_->ErrorLines().empty()) << engine_->AllText();
}

#ifndef _WIN32
// Links that someone left in the destination: nothing is written through
// them, nothing outside the destination changes.
TEST_F(ExtractionTest, LinksInTheDestinationAreNeverFollowed) {
  // A sibling of the scratch folder, so removing the scratch folder does not remove it; it is
  // deleted at the end of the test.
  fs::path outside = folder_.path().string() + "_outside";
  fs::create_directories(outside / "odir");
  WriteWholeFile(outside / "t.txt", "secret");
  fs::create_symlink(outside / "t.txt", "link");
  fs::create_symlink(outside / "none.txt", "dangling");
  fs::create_symlink(outside / "t.txt", "kept");
  fs::create_symlink(outside / "odir", "linkdir");
  // The outside folder's time is set to the default file_time_type, so any write into it would
  // show as a changed time.
  fs::last_write_time(outside / "odir", fs::file_time_type{});
  auto before = fs::last_write_time(outside / "odir");
  EntryDesc folderEntry = StoredFile("linkdir", "");
  folderEntry.flags = FileDirectoryBits;
  folderEntry.attributes = 0x10;
  // The three answers go to link, dangling and kept, in that order; the entries under linkdir and
  // the linkdir folder entry ask nothing, since replaceAsks stays 3.
  engine_->replaces = {"Y", "Y", "N"};
  int code = Extract(Archive({EntryBlock(StoredFile("link", "L")), EntryBlock(StoredFile("dangling", "D")),
                              EntryBlock(StoredFile("kept", "K")), EntryBlock(StoredFile("linkdir\\new.txt", "N")),
                              EntryBlock(StoredFile("linkdir\\sub\\deep.txt", "S")), EntryBlock(folderEntry)}));
  // The two names under linkdir give 110 and the folder entry linkdir gives 111, so the run ends
  // with ExitCreateError.
  EXPECT_EQ(code, ExitCreateError);
  std::string data;
  EXPECT_TRUE(ReadWholeFile(outside / "t.txt", data));
  EXPECT_EQ(data, "secret");
  // The dangling link's target must not be created through it.
  EXPECT_FALSE(fs::exists(outside / "none.txt"));
  EXPECT_TRUE(fs::is_empty(outside / "odir"));
  EXPECT_EQ(fs::last_write_time(outside / "odir"), before);
  // A link at the name is asked about like a file and replaced on yes.
  EXPECT_FALSE(fs::is_symlink("link"));
  EXPECT_EQ(Content("link"), "L");
  EXPECT_FALSE(fs::is_symlink("dangling"));
  EXPECT_EQ(Content("dangling"), "D");
  EXPECT_TRUE(fs::is_symlink("kept"));
  EXPECT_EQ(engine_->replaceAsks, 3);
  EXPECT_EQ(Log(), (LogList{{101, "link"},
                            {101, "dangling"},
                            {101, "kept"},
                            {101, "linkdir\\new.txt"},
                            {110, "linkdir\\new.txt"},
                            {101, "linkdir\\sub\\deep.txt"},
                            {110, "linkdir\\sub\\deep.txt"},
                            {101, "linkdir"},
                            {111, "linkdir"}}));
  fs::remove_all(outside);
}

// A target that opens a device (here a pipe someone left at the name) ends
// the run with a write error before any data is written.
TEST(DeviceTargetTest, DeviceNameEndsWithWriteError) {
  // The body runs in a child process, because the run is expected to end the process with
  // ExitWriteError.
  EXPECT_EXIT(
      {
        EngineScope engine;
        TempFiles files;
        ScratchFolder folder("device");
        mkfifo("pipe", 0600);
        std::string p = files.Write("dev.qel", Archive({EntryBlock(StoredFile("pipe", "data"))}));
        ExtractOptions options;
        options.ArchiveNames.AddString(p.c_str());
        engine->replaces = {"Y"};
        RunExtraction(options);
      },
      ::testing::ExitedWithCode(ExitWriteError), "");
}

// Names Windows reserves for devices never reach the system as they stand:
// the entries land in files of their own (the pipe at CON stands for the
// console device and is never opened).
TEST(DeviceTargetTest, ReservedNamesBecomeFiles) {
  EngineScope engine;
  TempFiles files;
  ScratchFolder folder("reserved");
  // Opening a FIFO for writing with no reader blocks, so the test can only finish if CON is
  // renamed to _CON before anything is opened.
  mkfifo("CON", 0600);
  // ..\com1 loses its parent step and then gets the leading underscore, so it lands as _com1 in
  // the destination.
  std::string p = files.Write("dev.qel", Archive({EntryBlock(StoredFile("CON", "c")), EntryBlock(StoredFile("sub\\nul.txt", "n")),
                                                  EntryBlock(StoredFile("..\\com1", "m")), EndBlock()}));
  ExtractOptions options;
  options.ArchiveNames.AddString(p.c_str());
  options.FileMasks.AddString("*");
  RunExtraction(options);
  EXPECT_EQ(ErrorState.ErrorCode, 0) << engine->AllText();
  std::string data;
  EXPECT_TRUE(ReadWholeFile("_CON", data) && data == "c");
  EXPECT_TRUE(ReadWholeFile(NativePath("sub\\_nul.txt"), data) && data == "n");
  EXPECT_TRUE(ReadWholeFile("_com1", data) && data == "m");
  EXPECT_EQ(engine->ErrorLines(), std::vector<std::string>{});
}
#endif

}  // namespace
