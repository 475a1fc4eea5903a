#include <gtest/gtest.h>

#include <string>

#include "app/command_line.h"
#include "platform/system.h"

namespace {
struct ScanResult {
  std::string tail;
  bool silent;
};
ScanResult Scan(const char* line) {
  SilentMode = 0;
  SilentFromCommandLine = false;
  ScanCommandLine(line);
  ScanResult r{SwitchTail, SilentMode == 1};
  EXPECT_EQ(SilentFromCommandLine, r.silent) << line;
  SilentMode = 0;
  SilentFromCommandLine = false;
  return r;
}
}  // namespace

TEST(CommandLine, SilentSwitch) {
  struct Case {
    const char* line;
    bool silent;
  } cases[] = {
      {"setup.exe /s", true},
      {"setup.exe -S", true},
      {"setup.exe x -s", true},
      {"setup.exe x-s", false},
      {"setup.exe /sx", false},
      {"setup.exe \"/s\"", false},
      {"setup.exe a/s", true},  // a slash needs no blank before it
      {"setup.exe /S more", true},
      {"setup.exe -s\t", false},  // only the blank ends a switch
      {"\"C:\\My Files\\setup.exe\" /s", true},
      {"\"C:\\My Files\\setup.exe\" \"x /s\"", false},
      {"setup.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.line).silent, c.silent) << c.line;
}

TEST(CommandLine, SwitchTail) {
  struct Case {
    const char* line;
    const char* tail;
  } cases[] = {
      {"setup.exe /s", " /s"},
      {"setup.exe", ""},
      {"setup.exe    ", ""},  // only blanks: emptied
      {"C:\\My Files\\setup.exe /s", " Files\\setup.exe /s"},  // unquoted path with a blank
      {"\"C:\\a b/c\\setup.exe\" -x", " -x"},                  // blank and slash inside quotes
      {"\"C:\\a b\\setup.exe\"", ""},
      {"\"C:\\unterminated /s", ""},  // no closing quote: nothing is scanned
      {"dir/setup.exe arg", "/setup.exe arg"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.line).tail, c.tail) << c.line;
  EXPECT_TRUE(Scan("C:\\My Files\\setup.exe /s").silent);
  EXPECT_FALSE(Scan("\"C:\\unterminated /s").silent);
}

TEST(CommandLine, LongTailIsCut) {
  std::string line = "setup.exe " + std::string(3000, 'a') + " /s";
  ScanResult r = Scan(line.c_str());
  EXPECT_EQ(r.tail.size(), 1023u);
  EXPECT_FALSE(r.silent);  // the switch was beyond the cut
}

TEST(CommandLine, ModuleFileNameAndEnvironment) {
  InitModuleFileName();
  EXPECT_NE(ModuleFileName[0], 0);
  char value[1024];
  ASSERT_TRUE(GetEnvironmentVar("sfxname", value, sizeof value));
  EXPECT_STREQ(value, ModuleFileName);
  EXPECT_NE(std::string(ModuleFileName).find("app_tests"), std::string::npos);
  EXPECT_NE(ProcessCommandLine()[0], 0);
}
