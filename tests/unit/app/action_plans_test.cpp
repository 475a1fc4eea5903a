/*
 * Tests PlanProgramRun and SplitShortcutTarget from tables of cases, run inside a scratch folder
 * that holds setup.exe, tool.exe, notepad.exe, "My App\run.exe" and the extensionless "prog".
 * Commands naming these files resolve to full paths, while missing names are passed through as
 * written or refused, depending on the case. ProgramFolder makes the folder current for one test
 * and restores the previous directory afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/action_plans.h"
#include "app/script_parser.h"
#include "platform/file_system.h"
#include "unit/platform/platform_test_util.h"

namespace {
// A scratch folder holding a few programs, current for the test's lifetime.
class ProgramFolder {
 public:
  // The current directory is saved before switching, so the destructor can restore it; only the
  // files' existence matters, not their contents.
  ProgramFolder() {
    GetCurrentDir(saved_, sizeof saved_);
    SetCurrentDir(dir_.path().c_str());
    CreateDir("My App", nullptr, 0);
    for (const char* name : {"setup.exe", "tool.exe", "notepad.exe", "My App\\run.exe", "prog"})
      TempDir::WriteFile(dir_ / name, "x");
  }
  ~ProgramFolder() { SetCurrentDir(saved_); }
  // This resolves against the current directory, so the case tables are built only after the
  // folder is in place.
  static std::string Full(const char* name) {
    char full[MaxNameLength];
    ToFullPath(name, full);
    return full;
  }

 private:
  char saved_[MaxNameLength];
  TempDir dir_;
};

// Lets a null pointer and a string be compared and printed; null shows as "<null>".
std::string OrNull(const char* s) { return s ? s : "<null>"; }
}  // namespace

TEST(ActionPlans, ProgramRuns) {
  ProgramFolder folder;
  struct Case {
    const char* command;
    bool presetup, tempMode;
    const char* tail;
    // An empty file marks a case where PlanProgramRun must return false.
    std::string file;  // empty: nothing runs
    const char* parameters;
    const char* verb;
    bool wait;
    uint32_t sleepMs;
  } cases[] = {
      {"setup.exe /x", false, false, " /s", ProgramFolder::Full("setup.exe"), "/x /s", nullptr, false, 1000},
      {"setup.exe", false, false, " /s", ProgramFolder::Full("setup.exe"), "/s", nullptr, false, 1000},
      {"\"My App\\run.exe\" -q", false, false, "", ProgramFolder::Full("My App\\run.exe"), " -q", nullptr, false, 1000},
      {"setup.inf", false, false, "", "setup.inf", nullptr, "Install", false, 0},
      {"setup.INF", false, true, "", "setup.INF", nullptr, "Install", true, 0},
      {"setup.exe", false, true, "", ProgramFolder::Full("setup.exe"), nullptr, nullptr, true, 7000},
      {"tool -a", true, false, "", ProgramFolder::Full("tool.exe"), "-a", nullptr, true, 200},
      {"setup.exe", true, true, "", ProgramFolder::Full("setup.exe"), nullptr, nullptr, true, 200},
      {"missing", true, false, "", "", nullptr, nullptr, false, 0},
      {"missing.exe /a", false, false, "", "missing.exe", "/a", nullptr, false, 1000},
      {"setup.exe/x", false, false, "", "setup.exe/x", "/x", nullptr, false, 1000},
      {"readme.txt", false, false, "", "readme.txt", nullptr, nullptr, false, 0},
      {"prog", false, false, "", ProgramFolder::Full("prog"), nullptr, nullptr, false, 1000},
  };
  // In the table, "setup.exe /x" with tail " /s" gives "/x /s", and a quoted path keeps the blank
  // of " -q". A presetup run waits with 200 ms. An .inf file gets the "Install" verb and no sleep.
  for (const Case& c : cases) {
    char command[ScriptLineSize];
    // PlanProgramRun takes a writable buffer of ScriptLineSize, so each command is copied in
    // first.
    strcpy(command, c.command);
    ProgramRun run;
    bool runs = PlanProgramRun(command, c.presetup, c.tempMode, c.tail, &run);
    ASSERT_EQ(runs, !c.file.empty()) << c.command;
    if (!runs) continue;
    EXPECT_EQ(OrNull(run.File), c.file) << c.command;
    EXPECT_EQ(OrNull(run.Parameters), OrNull(c.parameters)) << c.command;
    EXPECT_EQ(OrNull(run.Verb), OrNull(c.verb)) << c.command;
    EXPECT_EQ(run.Wait, c.wait) << c.command;
    EXPECT_EQ(run.SleepMs, c.sleepMs) << c.command;
  }
}

// A quoted path that does not exist still plans a run: File is unquoted, RetryFile keeps the
// opening quote, and the tail is appended to " -q".
TEST(ActionPlans, ProgramRunRetriesWithTheCommandAsWritten) {
  ProgramFolder folder;
  char command[ScriptLineSize] = "\"C:\\Missing Folder\\x.exe\" -q";
  ProgramRun run;
  ASSERT_TRUE(PlanProgramRun(command, false, false, " /s", &run));
  EXPECT_STREQ(run.File, "C:\\Missing Folder\\x.exe");
  EXPECT_STREQ(run.RetryFile, "\"C:\\Missing Folder\\x.exe");
  EXPECT_STREQ(run.Parameters, " -q /s");

  // A 1014-character command is refused.
  std::string tooLong(1014, 'a');
  strcpy(command, tooLong.c_str());
  EXPECT_FALSE(PlanProgramRun(command, false, false, "", &run));
}

TEST(ActionPlans, ShortcutTargets) {
  ProgramFolder folder;
  struct Case {
    const char* text;
    const char* target;
    const char* parameters;
  } cases[] = {
      {"notepad.exe readme.txt", "notepad.exe", "readme.txt"},
      {"notepad.exe   a b", "notepad.exe", "a b"},
      {"notepad.exe/p x", "notepad.exe", "/p x"},
      {"My App\\run.exe go", "My App\\run.exe", "go"},
      {"notepad.exe", "notepad.exe", ""},
      {"missing.exe arg", "missing.exe arg", ""},
      {"\"C:\\x y\\a.exe\" -z", "C:\\x y\\a.exe", " -z"},
      {"\"unclosed arg", "unclosed arg", ""},
  };
  char target[MaxNameLength], parameters[MaxNameLength];
  // An unknown program keeps the whole text as target with empty parameters, and an unclosed quote
  // takes the rest of the line as target.
  for (const Case& c : cases) {
    ASSERT_TRUE(SplitShortcutTarget(c.text, target, parameters)) << c.text;
    EXPECT_STREQ(target, c.target) << c.text;
    EXPECT_STREQ(parameters, c.parameters) << c.text;
  }
  // A 1100-character text is refused.
  std::string tooLong(1100, 'a');
  EXPECT_FALSE(SplitShortcutTarget(tooLong.c_str(), target, parameters));
}
