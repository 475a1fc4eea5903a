// Runs every sample of the shared conformance set through the extraction
// engine and compares files, folders, log and exit code with the manifest.
#include <gtest/gtest.h>

#include <set>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "core/error_state.h"
#include "extract/extractor.h"
#include "extract_test_util.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "test_json.h"
#include "test_sha256.h"

namespace {

// Drives each case listed in the conformance manifest through the engine twice, each time under a
// fresh fake frontend: once reading only the archive comment, then once running a full 'X'
// extraction into a scratch folder named for the case. LoadCases turns manifest.json into named
// Case values, and INSTANTIATE_TEST_SUITE_P makes one test of each, named by CaseName. Each test
// compares the exit code, the logged message ids and arguments, file sizes, SHA-256 digests and
// write times, folders and absent names with the case's JSON. Manifest texts are UTF-8 and pass
// through ToAnsi before they are compared with engine output.
const char* kConformanceDir = QEL_SOURCE_DIR "/tests/fixtures/conformance";

// Codec features whose decoders have not landed yet; cases needing one of
// them are skipped. Shrink this as the decoders arrive.
const std::set<std::string> kFeaturesNotYetAvailable = {};

struct Case {
  std::string name;
  JsonValue json;
};

// An unreadable or unparsable manifest yields an empty list, so the parameterized suite has no
// instances and only IsReadable reports the problem.
std::vector<Case> LoadCases() {
  std::vector<Case> cases;
  std::string text;
  if (!ReadWholeFile(fs::path(kConformanceDir) / "manifest.json", text)) return cases;
  JsonValue root;
  if (!JsonParser(text).Parse(root)) return cases;
  // The whole JSON object is kept; the name is copied out for the test name and the scratch folder
  // tag.
  for (const JsonValue& c : root.items) cases.push_back({c["name"].text, c});
  return cases;
}

// UTF-8 (manifest) to the ANSI code page (engine texts).
std::string ToAnsi(const std::string& utf8) {
  // A UTF-8 string never has more UTF-16 units than bytes, so size+1 holds the wide form with its
  // terminator; the narrow buffer allows two bytes per input byte. A failed conversion yields an
  // empty string, which then fails the comparison.
  std::vector<WideChar> wide(utf8.size() + 1);
  Utf8ToWide(utf8.c_str(), wide.data(), static_cast<int>(wide.size()));
  std::vector<char> ansi(utf8.size() * 2 + 2);
  if (!WideToChar(wide.data(), ansi.data(), static_cast<int>(ansi.size()))) return std::string();
  return ansi.data();
}

// "2024-03-15 10:20:30.0000000" as a local TimeStamp.
TimeStamp ParseLocalTime(const std::string& s) {
  TimeStamp t;
  unsigned y, mo, d, h, mi, sec, frac;
  // All seven fields must scan, the fraction included; otherwise the default TimeStamp is returned
  // unchanged.
  if (sscanf(s.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &sec, &frac) == 7) {
    t.Year = y; t.Month = mo; t.Day = d; t.Hour = h; t.Minute = mi; t.Second = sec; t.SubSecond = frac;
  }
  return t;
}

// SetUp prepares the engine once; MatchesManifest repeats the same three steps after each
// ScopedFakeFrontend it creates.
class ConformanceTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    InitLeadByteTable();
    PrepareEngine();
    // A cancelled prompt must not end the test process.
    ErrorState.BreakStops = false;
  }
};

TEST(ConformanceManifest, IsReadable) {
  EXPECT_FALSE(LoadCases().empty()) << "no cases found in " << kConformanceDir;
}

TEST_P(ConformanceTest, MatchesManifest) {
  const JsonValue& c = GetParam().json;
  // A case is skipped if any feature it requires is in kFeaturesNotYetAvailable; with that set
  // empty, no case is skipped.
  for (const JsonValue& feature : c["requires"].items)
    if (kFeaturesNotYetAvailable.count(feature.text)) GTEST_SKIP() << "needs " << feature.text;

  const fs::path archive = fs::path(kConformanceDir) / c["archive"].text;
  ScopedFakeFrontend fake;
  InitLeadByteTable();
  PrepareEngine();
  ErrorState.BreakStops = false;
  if (!c["password"].IsNull()) fake->passwords.push_back(c["password"].text);

  // The comment as the start dialog reads it.
  {
    ArchiveReader reader;
    GrowArray<char> text;
    // A separate reader and frontend, so the error lines counted here come only from opening the
    // archive and reading its comment.
    bool opened = reader.OpenArchive(archive.string().c_str(), nullptr);
    ASSERT_TRUE(opened);
    bool has = reader.ReadComment(&text, nullptr);
    const JsonValue& expected = c["comment"]["text"];
    if (expected.IsNull()) {
      EXPECT_FALSE(has);
    } else {
      ASSERT_TRUE(has);
      EXPECT_EQ(std::string(text.Data, text.Size()), ToAnsi(expected.text));
    }
    // Only the number of error lines is checked against the manifest's comment messages, not their
    // text.
    EXPECT_EQ(fake->ErrorLines().size(), c["comment"]["messages"].size()) << fake->AllText();
  }

  // A second frontend gives the extraction an empty log and its own password queue.
  ScopedFakeFrontend run;
  InitLeadByteTable();
  PrepareEngine();
  ErrorState.BreakStops = false;
  if (!c["password"].IsNull()) run->passwords.push_back(c["password"].text);

  ScratchFolder folder(GetParam().name);
  {
    ExtractOptions options;
    options.CommandLetter = 'X';
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(archive.string().c_str());
    RunExtraction(options);
  }
  int exitCode = ErrorState.ErrorCode;
  // No error code but a state other than Running counts as a cancelled run.
  if (exitCode == 0 && RunState != Running) exitCode = ExitCancelled;
  EXPECT_EQ(exitCode, c["expect_exit"].Int()) << run->AllText();

  std::vector<LoggedMessage> logged = ParseLoggedLines(run.get());
  const JsonValue& expectedLog = c["expect_log"];
  // ASSERT ends the test on a count mismatch, so the indexing into expectedLog below stays in
  // range.
  ASSERT_EQ(logged.size(), expectedLog.size()) << run->AllText();
  for (size_t i = 0; i < logged.size(); i++) {
    EXPECT_EQ(logged[i].id, expectedLog[i][0].Int()) << "line " << i << ": " << logged[i].text;
    // A null second element in the manifest accepts any argument.
    if (logged[i].hasArgument && !expectedLog[i][1].IsNull()) {
      EXPECT_EQ(logged[i].argument, ToAnsi(expectedLog[i][1].text)) << "line " << i;
    }
  }

  for (const JsonValue& f : c["files"].items) {
    fs::path p = NativePath(f["name"].text);
    // Entries whose check is expected to fail must leave no file; only the others are read back.
    if (!f["crc_ok"].boolean) {
      EXPECT_FALSE(fs::exists(p)) << f["name"].text << " failed its check and must not remain";
      continue;
    }
    std::string data;
    ASSERT_TRUE(ReadWholeFile(p, data)) << f["name"].text;
    EXPECT_EQ(static_cast<int64_t>(data.size()), f["size"].Int()) << f["name"].text;
    EXPECT_EQ(Sha256Hex(data), f["sha256"].text) << f["name"].text;
    if (!f["mtime"].IsNull()) {
      std::string ansi = ToAnsi(f["name"].text);
      std::vector<WideChar> wide(f["name"].text.size() + 1);
      Utf8ToWide(f["name"].text.c_str(), wide.data(), static_cast<int>(wide.size()));
      FindData found;
      ASSERT_TRUE(FastFind(ansi.c_str(), wide.data(), &found)) << f["name"].text;
      EXPECT_EQ(found.RawWriteTime, ParseLocalTime(f["mtime"].text).ToFileTime()) << f["name"].text;
    }
  }
  for (const JsonValue& d : c["dirs"].items) EXPECT_TRUE(fs::is_directory(NativePath(d.text))) << d.text;
  for (const JsonValue& a : c["absent"].items) EXPECT_FALSE(fs::exists(NativePath(a.text))) << a.text;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  // Every byte that is not alphanumeric becomes '_', e.g. "a-b.qel" gives "a_b_qel".
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Samples, ConformanceTest, ::testing::ValuesIn(LoadCases()), CaseName);

}  // namespace
