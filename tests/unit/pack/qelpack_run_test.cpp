/*
 * Packs folders through the same command-line parsing and run path that the program uses, then
 * checks the result with the extractor and with a byte-level walker from writer_test_util.h. Each
 * test makes a Scratch folder and works with relative paths inside it. `Pack` feeds arguments to
 * ParsePackCommandLine and then RunPacking, collecting messages in a RecordingReporter. `Extract`
 * drives RunExtraction under a fake frontend and returns the run's error code. Archive names given
 * without an extension come out with ".qel", which is what the tests open afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "core/error_state.h"
#include "core/exit_codes.h"
#include "extract/extractor.h"
#include "pack/input_scanner.h"
#include "pack/pack_job.h"
#include "platform/charset.h"
#include "support/fake_frontend.h"
#include "generated_files.h"
#include "writer_test_util.h"
#include "support/stub_builder.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder that is the current folder for the test's lifetime.
class Scratch {
 public:
  // Each test gets a new temporary folder and works there by relative paths. The name joins a
  // random part with a per-process counter, so two Scratch objects made in one run never share a
  // folder.
  Scratch() {
    saved_ = fs::current_path();
    static int counter = 0;
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qelpack_" + std::to_string(rd() & 0xFFFFFF) + "_" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  // Steps back to the saved folder before removing the scratch one, so the folder being removed is
  // no longer the current folder. The error_code overloads keep a failure here from throwing out
  // of the destructor.
  ~Scratch() {
    std::error_code ec;
    fs::current_path(saved_, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path saved_, path_;
};

void WriteFile(const fs::path& p, const std::string& data) {
  // A bare file name has an empty parent path, so "." is created instead. Any missing folders on
  // the way are made first.
  fs::create_directories(p.parent_path().empty() ? fs::path(".") : p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Relative path (UTF-8, '/') -> contents; folders map to "<dir>".
std::map<std::string, std::string> ReadTree(const fs::path& root) {
  // A std::map keeps the entries sorted by path, so two trees compare equal with one EXPECT_EQ
  // whatever order the iterator visits them in. Backslashes are turned into '/' so that listings
  // made on different platforms look the same. The "<dir>" marker makes an empty folder count as
  // part of the tree.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).u8string();
    for (char& c : rel)
      if (c == '\\') c = '/';
    out[rel] = e.is_directory() ? "<dir>" : ReadFile(e.path());
  }
  return out;
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().u8string());
  return names;
}

// Collects messages instead of printing them, so tests can count errors and attach them to a
// failed assertion through AllErrors.
class RecordingReporter : public PackReporter {
 public:
  void Progress(const std::string& line) override { progress.push_back(line); }
  void Error(const std::string& line) override { errors.push_back(line); }
  std::vector<std::string> progress, errors;
  std::string AllErrors() const {
    std::string s;
    for (auto& e : errors) s += e + "\n";
    return s;
  }
};

// Returns -1 after reporting a parse error, and otherwise the exit code of the run. Quiet is
// forced after parsing so that no switch can turn progress output back on. The `ask` result is
// ignored.
int Pack(const std::vector<std::u16string>& args, RecordingReporter& reporter) {
  PackOptions options;
  bool ask = false;
  std::string error;
  if (!ParsePackCommandLine(args, options, ask, error)) {
    reporter.Error(error);
    return -1;
  }
  options.Quiet = true;
  return RunPacking(options, reporter);
}

std::u16string U(const std::string& utf8) { return Utf8ToWideString(utf8); }

// Extracts an archive into the current folder; the exit code of the run.
int Extract(const std::string& archive, const std::string& password = "") {
  // The fake frontend answers password prompts from its `passwords` list. BreakStops is turned off
  // so that an error does not end the run early. The options live in an inner scope so they are
  // destroyed before ErrorState is read.
  ScopedFakeFrontend run;
  InitLeadByteTable();
  PrepareEngine();
  ErrorState.BreakStops = false;
  if (!password.empty()) run->passwords.push_back(password);
  {
    ExtractOptions options;
    options.CommandLetter = 'X';
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(WideToAnsi(U(archive)).c_str());
    RunExtraction(options);
  }
  return ErrorState.ErrorCode;
}

std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 0);
  // About one draw in seven gives a fully random byte; the others give one of 'a' to 'd'. The
  // result packs partly, and the same seed always gives the same bytes.
  for (char& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
  return s;
}

// Covers a CRLF text file, an empty file, a 40000-byte file in a subfolder, non-ASCII folder and
// file names, and a folder with nothing in it.
void MakeSampleTree() {
  WriteFile("src/readme.txt", "hello\r\n");
  WriteFile("src/empty.bin", "");
  WriteFile("src/data/noise.bin", Noise(40000, 5));
  WriteFile(fs::u8path("src/\xC3\x84rger/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "unicode");
  fs::create_directories("src/empty-folder");
}

// `label` becomes the test name. `password` is given to extraction only when it is not null.
// `minVolumes` is a lower bound on the number of files in the scratch folder whose names start
// with "out.".
struct RoundTrip {
  const char* label;
  std::vector<std::string> switches;
  const char* archive;    // first volume as written
  const char* password;
  size_t minVolumes;
};

class QelpackRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(QelpackRoundTrip, ExtractsTheSameTree) {
  const RoundTrip& c = GetParam();
  Scratch scratch;
  MakeSampleTree();
  // qelpack takes only a program with the start dialog as a stub.
  StubBuilder stub;
  stub.Dialog("STARTDLG", u"Setup", {{u"Install"}, {u"Cancel"}}, true);
  const std::vector<uint8_t> stubBytes = stub.Build();
  WriteFile("stub.bin", std::string(stubBytes.begin(), stubBytes.end()));
  std::vector<std::u16string> args = {u"a"};
  for (const std::string& s : c.switches) args.push_back(U(s));
  args.push_back(u"out");
  args.push_back(u"src");
  RecordingReporter reporter;
  // The stub is written in every case, but only the cases with -sfx use it.
  ASSERT_EQ(Pack(args, reporter), ExitOk) << reporter.AllErrors();
  ASSERT_TRUE(fs::exists(c.archive)) << c.archive;
  size_t volumes = 0;
  // No file name may contain ".tmp" once the run has finished. Files whose names start with "out."
  // are counted as volumes; "stub.bin" does not match that prefix.
  for (const std::string& n : Listing(scratch.path())) {
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    if (n.rfind("out.", 0) == 0) volumes++;
  }
  EXPECT_GE(volumes, c.minVolumes);

  // Extracts inside "x" so the new copy lands at x/src, next to the original src, and the two
  // trees can be compared.
  fs::create_directories("x");
  fs::current_path("x");
  int code = Extract(std::string("../") + c.archive, c.password ? c.password : "");
  fs::current_path("..");
  EXPECT_EQ(code, ExitOk);
  EXPECT_EQ(ReadTree("x/src"), ReadTree("src"));
  // Modification times come back to the 100-ns unit the archive keeps.
  auto a = fs::last_write_time("src/data/noise.bin");
  auto b = fs::last_write_time("x/src/data/noise.bin");
  EXPECT_LT(std::chrono::abs(a - b), std::chrono::microseconds(1));
}

// The "Stored" cases all use -m0 and vary names, solid mode, encryption, volumes and SFX stubs.
// The "Packed" cases below vary the method level and mix it with solid mode, encryption and
// volumes.
INSTANTIATE_TEST_SUITE_P(
    Stored, QelpackRoundTrip,
    ::testing::Values(RoundTrip{"plain", {"-m0"}, "out.qel", nullptr, 1},
                      RoundTrip{"utf8names", {"-m0", "-utf8"}, "out.qel", nullptr, 1},
                      RoundTrip{"solid", {"-m0", "-s"}, "out.qel", nullptr, 1},
                      RoundTrip{"data36", {"-m0", "-pk\xC3\xA4se"}, "out.qel", "k\xE4se", 1},
                      RoundTrip{"data29", {"-m0", "-cv29", "-ppw"}, "out.qel", "pw", 1},
                      RoundTrip{"headers", {"-m0", "-hppw"}, "out.qel", "pw", 1},
                      RoundTrip{"volumes", {"-m0", "-v", "8k"}, "out.part1.qel", nullptr, 5},
                      RoundTrip{"extvolumes", {"-m0", "-v8k", "-ve"}, "out.qel", nullptr, 5},
                      RoundTrip{"sfxvolumes", {"-m0", "-v", "9k", "-sfx", "stub.bin"}, "out.part1.exe", nullptr, 5},
                      RoundTrip{"everything", {"-m0", "-s", "-hppw", "-v", "6k", "-ve", "-sfx", "stub.bin"},
                                "out.exe", "pw", 6}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Packed, QelpackRoundTrip,
    ::testing::Values(RoundTrip{"m1", {"-m1"}, "out.qel", nullptr, 1},
                      RoundTrip{"m3", {"-m3"}, "out.qel", nullptr, 1},
                      RoundTrip{"m5", {"-m5"}, "out.qel", nullptr, 1},
                      RoundTrip{"solid", {"-m3", "-s"}, "out.qel", nullptr, 1},
                      RoundTrip{"ppm", {"-mc"}, "out.qel", nullptr, 1},
                      RoundTrip{"solidppm", {"-mc4:8", "-s"}, "out.qel", nullptr, 1},
                      RoundTrip{"encrypted", {"-m3", "-ppw"}, "out.qel", "pw", 1},
                      RoundTrip{"solidvolumes", {"-m3", "-s", "-hppw", "-v", "4k"}, "out.part1.qel", "pw", 2},
                      RoundTrip{"ppmvolumes", {"-mc", "-v", "4k", "-ve", "-cv29", "-ppw"}, "out.qel", "pw", 2}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.label); });

// What an installer carries, in a few folders: documentation, headers that
// share their boilerplate, DLLs (one of them twice), a table and noise.
void MakeMixedTree() {
  // Every generator is called with fixed seeds, so the tree is the same on every run. lib1.dll is
  // made with gen::Dll(1, 30000) both times, so bin/old/lib1.dll is an exact copy of bin/lib1.dll.
  // The table has 20000 records of 5 bytes, 100000 bytes in all.
  auto write = [](const std::string& name, const gen::Bytes& b) {
    WriteFile(name, std::string(b.begin(), b.end()));
  };
  for (uint32_t i = 0; i < 6; ++i) write("mixed/doc/chapter" + std::to_string(i) + ".txt", gen::Prose(12000 + 3000 * i, i));
  for (uint32_t i = 0; i < 30; ++i) write("mixed/include/module" + std::to_string(i) + ".h", gen::Header(i));
  for (uint32_t i = 0; i < 3; ++i) write("mixed/bin/lib" + std::to_string(i) + ".dll", gen::Dll(i, 20000 + 10000 * i));
  write("mixed/bin/old/lib1.dll", gen::Dll(1, 30000));
  gen::Bytes table;
  for (uint32_t i = 0; i < 20000; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(i >> 8), 0, 1, uint8_t(i * 3)});
  write("mixed/data/table.bin", table);
  write("mixed/data/noise.bin", gen::Noise(30000, 9));
}

TEST(QelpackRun, HigherLevelsNeverGiveLargerArchives) {
  Scratch scratch;
  MakeMixedTree();
  for (bool solid : {false, true}) {
    // `previous` starts again for each mode, so solid archives are only compared with solid ones,
    // and level 1 is never compared with anything.
    uintmax_t previous = 0;
    for (int level = 1; level <= 5; ++level) {
      const std::string archive = "m" + std::to_string(level) + (solid ? "s" : "") + ".qel";
      std::vector<std::u16string> args = {u"a", U("-m" + std::to_string(level))};
      if (solid) args.push_back(u"-s");
      args.push_back(U(archive));
      args.push_back(u"mixed");
      RecordingReporter reporter;
      ASSERT_EQ(Pack(args, reporter), ExitOk) << reporter.AllErrors();
      const uintmax_t size = fs::file_size(archive);
      if (level > 1) {
        EXPECT_LE(size, previous) << archive << " against the level below";
      }
      previous = size;
    }
    // The best level still gives back every byte.
    fs::create_directories("x");
    fs::current_path("x");
    EXPECT_EQ(Extract(std::string("../m5") + (solid ? "s" : "") + ".qel"), ExitOk);
    fs::current_path("..");
    EXPECT_EQ(ReadTree("x/mixed"), ReadTree("mixed"));
    // Clears the extraction folder so the solid pass starts with an empty "x".
    fs::remove_all("x");
  }
}

// The number of threads never shows in the archive: files packed side by
// side, or a solid stream's matches found ahead, with more threads than
// there are files too.
TEST(QelpackRun, ThreadsGiveTheSameArchive) {
  // "few" has only two files, so -mt16 asks for more threads than there are files.
  Scratch scratch;
  MakeMixedTree();
  const gen::Bytes prose = gen::Prose(20000, 3);
  WriteFile("few/a.txt", std::string(prose.begin(), prose.end()));
  WriteFile("few/b.bin", Noise(30000, 4));
  for (const char* level : {"-m3", "-m5"})
    for (bool solid : {false, true})
      for (const char* tree : {"mixed", "few"}) {
        // `one` holds the archive made by the first thread count in each combination of level,
        // mode and tree; the other thread counts must match it byte for byte.
        std::string one;
        for (const char* threads : {"-mt1", "-mt2", "-mt16"}) {
          std::vector<std::u16string> args = {u"a", U(level), U(threads)};
          if (solid) args.push_back(u"-s");
          args.push_back(u"out.qel");
          args.push_back(U(tree));
          RecordingReporter reporter;
          ASSERT_EQ(Pack(args, reporter), ExitOk) << reporter.AllErrors();
          const std::string archive = ReadFile("out.qel");
          // Removed after each run so the next run makes a new archive instead of working on the
          // one left behind.
          fs::remove("out.qel");
          if (one.empty()) one = archive;
          EXPECT_TRUE(archive == one) << level << " " << threads << (solid ? " -s " : " ") << tree;
        }
      }
}

TEST(QelpackRun, CommentIsFoundByTheReader) {
  Scratch scratch;
  WriteFile("a.txt", "a");
  // `expected` is what the reader returns. The cases cover plain text, UTF-8 with and without a
  // byte order mark, and UTF-16. The fifth case, built from `script`, repeats seven lines over and
  // over and is expected to come back unchanged.
  struct Case {
    std::string file;
    std::string expected;  // ANSI
  } cases[] = {
      {"Title=Setup\r\nText=plain\r\n", "Title=Setup\r\nText=plain\r\n"},
      {"\xEF\xBB\xBFTitle=Caf\xC3\xA9", "Title=Caf\xE9"},             // UTF-8 with a mark
      {"Title=Caf\xC3\xA9", "Title=Caf\xE9"},                         // UTF-8 without
      {std::string("\xFF\xFET\0i\0\xE9\0", 8), "Ti\xE9"},             // UTF-16
  };
  std::string script;
  for (int i = 0; i < 100; i++) script += "Text=line " + std::to_string(i % 7) + "\r\n";
  for (const char* method : {"-m0", "-m3", "-mc"})
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3], Case{script, script}}) {
    WriteFile("c.txt", c.file);
    RecordingReporter reporter;
    ASSERT_EQ(Pack({u"a", U(method), u"-z", u"c.txt", u"out", u"a.txt"}, reporter), ExitOk) << reporter.AllErrors();
    // The fake frontend, lead-byte table and engine are set up the same way as in Extract, so that
    // ArchiveReader can open the archive directly.
    ScopedFakeFrontend fake;
    InitLeadByteTable();
    PrepareEngine();
    ArchiveReader reader(nullptr);
    ASSERT_TRUE(reader.OpenArchive("out.qel", nullptr));
    GrowArray<char> text;
    ASSERT_TRUE(reader.ReadComment(&text, nullptr));
    EXPECT_EQ(std::string(text.Data, text.Size()), c.expected);
    if (c.file == script) {
      // A comment that packs well is stored packed unless -m0 says otherwise.
      std::string all = ReadFile("out.qel");
      wtest::Volume v = wtest::WalkVolume(std::vector<uint8_t>(all.begin(), all.end()));
      ASSERT_TRUE(v.ok && v.blocks[0].kind == 0x7A);
      // In the file header layout, byte 25 is the method byte. Here it must equal 0x30 exactly for
      // the -m0 run.
      EXPECT_EQ(v.blocks[0].h[25] == 0x30, std::string(method) == "-m0");
    }
  }
}

TEST(QelpackRun, FailedRunLeavesOldArchiveAndNoTemporaries) {
  Scratch scratch;
  WriteFile("out.qel", "OLD");
  WriteFile("a.txt", Noise(3000, 1));
  // The listing taken before any run: every test below must leave exactly these names behind.
  std::set<std::string> before = Listing(scratch.path());
  {
    RecordingReporter reporter;
    // Every input is checked before anything is written, so a missing file stops the run with a
    // single error that names it.
    EXPECT_EQ(Pack({u"a", u"out", u"a.txt", u"missing.txt"}, reporter), ExitOpenError);
    ASSERT_EQ(reporter.errors.size(), 1u);
    EXPECT_NE(reporter.errors[0].find("missing.txt"), std::string::npos) << reporter.errors[0];
  }
  {
    // Fails after several volumes were written: a name whose header cannot
    // fit in a volume of this size.
    std::string longName = std::string(150, 'd') + "/" + std::string(150, 'n');
    WriteFile(longName, "x");
    // WriteFile has just made this folder, so it is added to the expected listing; the leftovers
    // check is about archive output only.
    before.insert(std::string(150, 'd'));
    RecordingReporter reporter;
    EXPECT_NE(Pack({u"a", u"-m0", u"-v", u"300", u"out", u"a.txt", U(longName)}, reporter), ExitOk);
    EXPECT_EQ(reporter.errors.size(), 1u) << reporter.AllErrors();
  }
  // Neither failed run may leave volumes or temporary files behind, and the older out.qel must
  // keep its original contents.
  EXPECT_EQ(Listing(scratch.path()), before);
  EXPECT_EQ(ReadFile("out.qel"), "OLD");
}

TEST(QelpackRun, ArchiveIsNotPackedIntoItself) {
  Scratch scratch;
  WriteFile("a.txt", "a");
  WriteFile("out.qel", "OLD");
  RecordingReporter reporter;
  // "." also covers the out.qel being written; only a.txt may end up as a file block.
  ASSERT_EQ(Pack({u"a", u"-m0", u"out", u"."}, reporter), ExitOk) << reporter.AllErrors();
  std::vector<uint8_t> bytes;
  std::string all = ReadFile("out.qel");
  bytes.assign(all.begin(), all.end());
  wtest::Volume v = wtest::WalkVolume(bytes);
  ASSERT_TRUE(v.ok) << v.problem;
  std::set<std::string> names;
  for (auto& b : v.blocks)
    if (b.kind == 0x74) names.insert(b.name);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt"}));
}

// Collects the raw names of file blocks (kind 0x74). A name whose flag bits 0x00E0 are all set
// gets a trailing backslash, which is how the cases below spell folder entries.
std::set<std::string> StoredNames(const std::string& archive) {
  std::string all = ReadFile(archive);
  wtest::Volume v = wtest::WalkVolume(std::vector<uint8_t>(all.begin(), all.end()));
  EXPECT_TRUE(v.ok) << v.problem;
  std::set<std::string> names;
  for (auto& b : v.blocks)
    if (b.kind == 0x74) names.insert(b.name + ((b.flags & 0x00E0) == 0x00E0 ? "\\" : ""));
  return names;
}

TEST(QelpackRun, StoredNames) {
  Scratch scratch;
  WriteFile("top/sub/a.txt", "a");
  WriteFile("top/sub/b.dat", "b");
  WriteFile("top/c.txt", "c");
  std::string absolute = fs::absolute("top/c.txt").u8string();
  struct Case {
    std::vector<std::u16string> paths;
    std::vector<std::u16string> switches;
    std::set<std::string> names;
  } cases[] = {
      {{u"top/sub"}, {}, {"top\\sub\\", "top\\sub\\a.txt", "top\\sub\\b.dat"}},
      {{u"top/sub"}, {u"-ep1"}, {"sub\\", "sub\\a.txt", "sub\\b.dat"}},
      {{u"top/sub/"}, {u"-r-"}, {"top\\sub\\"}},
      {{u"./top/c.txt", u"top/../top/sub/a.txt"}, {}, {"top\\c.txt", "top\\sub\\a.txt"}},
      {{u"top/sub/*.txt"}, {}, {"top\\sub\\a.txt"}},
      {{u"top//sub/./a.txt", u"top/sub/a.txt", u"top/sub"}, {u"-r-"}, {"top\\sub\\a.txt", "top\\sub\\"}},
      {{U(absolute)}, {u"-ep1"}, {"c.txt"}},
  };
  // Each case reuses the name "out", so each run's StoredNames sees only that run's entries. The
  // cases cover: a folder stored together with its contents, -ep1 dropping the leading path, a
  // trailing slash with -r- storing only the folder, "." and ".." being tidied away, wildcards,
  // and one file named in several spellings. Because the result is a set, it can only check which
  // names appear, not how often.
  for (const Case& c : cases) {
    std::vector<std::u16string> args = {u"a", u"-m0"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back(u"out");
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    RecordingReporter reporter;
    ASSERT_EQ(Pack(args, reporter), ExitOk) << reporter.AllErrors();
    EXPECT_EQ(StoredNames("out.qel"), c.names) << WideToUtf8String(c.paths[0]);
  }
  // An absolute path keeps no root or drive.
  RecordingReporter reporter;
  // Without -ep1 the absolute path is kept except for its root, so only the tail "top\c.txt" can
  // be checked, along with the absence of a leading backslash or a drive colon.
  ASSERT_EQ(Pack({u"a", u"-m0", u"out", U(absolute)}, reporter), ExitOk);
  std::set<std::string> names = StoredNames("out.qel");
  ASSERT_EQ(names.size(), 1u);
  const std::string& n = *names.begin();
  EXPECT_TRUE(n.size() > 9 && n.substr(n.size() - 9) == "top\\c.txt" && n[0] != '\\' && n.find(':') == std::string::npos)
      << n;
}

TEST(QelpackCommandLine, Switches) {
  PackOptions o;
  bool ask = false;
  std::string error;
  // "--" ends the switches, so "-p2" becomes a path. A bare -hp turns on both header and data
  // encryption and sets `ask`, because no password follows it. "1500k" is 1500 × 1024 = 1536000
  // bytes, and -ve leaves NumberedVolumes off.
  ASSERT_TRUE(ParsePackCommandLine({u"a", u"-m5", u"-s", u"-mc8:64", u"-hp", u"-cv29", u"-v", u"1500k", u"-ve",
                                    u"-z", u"c.txt", u"-sfxstub.exe", u"-utf8", u"-ep1", u"out", u"p1", u"--", u"-p2"},
                                   o, ask, error))
      << error;
  EXPECT_EQ(o.Method, 5);
  EXPECT_TRUE(o.Solid && o.Ppm && o.EncryptHeaders && o.EncryptData && ask && o.BaseNamesOnly);
  EXPECT_EQ(o.PpmOrder, 8);
  EXPECT_EQ(o.PpmMemoryMb, 64);
  EXPECT_EQ(o.CryptVersion, 29);
  EXPECT_EQ(o.VolumeSize, 1500u * 1024);
  EXPECT_FALSE(o.NumberedVolumes);
  EXPECT_EQ(o.CommentFile, u"c.txt");
  EXPECT_EQ(o.SfxStub, u"stub.exe");
  EXPECT_TRUE(o.Names == NameEncoding::Utf8);
  EXPECT_EQ(o.ArchiveName, u"out");
  EXPECT_EQ(o.Paths, (std::vector<std::u16string>{u"p1", u"-p2"}));

  // The rejected forms are an unknown command, -m9, an unknown size suffix, a zero volume size, no
  // paths, -mc1, and -z with no file name after it.
  const std::vector<std::vector<std::u16string>> bad = {
      {u"x", u"out", u"p"}, {u"a", u"-m9", u"out", u"p"}, {u"a", u"-v", u"12q", u"out", u"p"},
      {u"a", u"-v0", u"out", u"p"}, {u"a", u"out"}, {u"a", u"-mc1", u"out", u"p"}, {u"a", u"-z"},
  };
  for (const auto& args : bad) {
    PackOptions x;
    EXPECT_FALSE(ParsePackCommandLine(args, x, ask, error)) << WideToUtf8String(args[1]);
  }
  // The short forms name a stub beside qelpack; the last stub switch wins, and
  // a separate ":64" is a file of that name.
  struct Stub {
    std::vector<std::u16string> switches;
    std::u16string path, shipped;
  };
  for (const Stub& c : std::vector<Stub>{{{u"-sfx:64"}, u"", u"qelsfx64.exe"},
                                         {{u"-sfx:32"}, u"", u"qelsfx.exe"},
                                         {{u"-sfx:64", u"-sfx", u"my.exe"}, u"my.exe", u""},
                                         {{u"-sfxmy.exe", u"-sfx:32"}, u"", u"qelsfx.exe"},
                                         {{u"-sfx", u":64"}, u":64", u""}}) {
    std::vector<std::u16string> args = {u"a"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {u"-lang", u"de.txt", u"out", u"p"});
    PackOptions x;
    ASSERT_TRUE(ParsePackCommandLine(args, x, ask, error)) << error;
    EXPECT_EQ(x.SfxStub, c.path) << WideToUtf8String(c.switches[0]);
    EXPECT_EQ(x.SfxShipped, c.shipped) << WideToUtf8String(c.switches[0]);
  }

  // "g" and "KB" multiply by powers of 1024 (2 × 2^30 and 64 × 1024 = 65536), and a bare number is
  // taken as bytes.
  uint64_t size = 0;
  EXPECT_TRUE(ParseVolumeSize(u"2g", size));
  EXPECT_EQ(size, 2ull << 30);
  EXPECT_TRUE(ParseVolumeSize(u"100", size));
  EXPECT_EQ(size, 100u);
  EXPECT_TRUE(ParseVolumeSize(u"64KB", size));
  EXPECT_EQ(size, 65536u);
}

}  // namespace
