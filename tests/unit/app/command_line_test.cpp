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
  App.SilentMode = 0;
  App.SilentFromCommandLine = false;
  ScanCommandLine(line);
  ScanResult r{App.SwitchTail, App.SilentMode == 1};
  EXPECT_EQ(App.SilentFromCommandLine, r.silent) << line;
  App.SilentMode = 0;
  App.SilentFromCommandLine = false;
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
  EXPECT_NE(App.ModuleFileName[0], 0);
  char value[1024];
  ASSERT_TRUE(GetEnvironmentVar("sfxname", value, sizeof value));
  EXPECT_STREQ(value, App.ModuleFileName);
  EXPECT_NE(std::string(App.ModuleFileName).find("app_tests"), std::string::npos);
  EXPECT_NE(ProcessCommandLine()[0], 0);
}

// The switches for deployment tools; none of them changes the tail passed on.
TEST(CommandLine, DeploymentSwitches) {
  struct Case {
    const char* line;
    bool quiet, silent;
    const char* destination;  // null: not given
    const char* log;          // null: not given
  } cases[] = {
      {"setup.exe /quiet", true, true, nullptr, nullptr},
      {"setup.exe -QUIET /x", true, true, nullptr, nullptr},
      {"setup.exe /quieter", false, false, nullptr, nullptr},
      {"setup.exe x/quiet", false, false, nullptr, nullptr},  // a word of its own
      {"setup.exe \"/quiet\"", false, false, nullptr, nullptr},
      {"setup.exe /D=C:\\Program Files\\My App", false, false, "C:\\Program Files\\My App", nullptr},
      {"setup.exe /quiet /D=C:\\a b  ", true, true, "C:\\a b", nullptr},  // trailing blanks are no part of it
      {"setup.exe /d=C:\\x /s", false, false, "C:\\x /s", nullptr},        // the rest of the line, /s included
      {"setup.exe /s /D=C:\\x", false, true, "C:\\x", nullptr},
      {"setup.exe /D=", false, false, "", nullptr},                 // given but empty: fails, never falls back
      {"setup.exe x/D=C:\\x", false, false, nullptr, nullptr},  // not a word of its own
      {"setup.exe /log=C:\\l.txt /quiet", true, true, nullptr, "C:\\l.txt"},
      {"setup.exe /LOG=\"C:\\my logs\\l.txt\" /s", false, true, nullptr, "C:\\my logs\\l.txt"},
      {"setup.exe /log=", false, false, nullptr, ""},
      {"setup.exe \"/log=x\"", false, false, nullptr, nullptr},
      {"setup.exe /log=a.txt /D=C:\\d /log=b.txt", false, false, "C:\\d /log=b.txt", "a.txt"},
  };
  for (const Case& c : cases) {
    App.SilentMode = 0;
    App.SilentFromCommandLine = false;
    ScanCommandLine(c.line);
    EXPECT_EQ(App.QuietRun, c.quiet) << c.line;
    EXPECT_EQ(App.SilentMode == 1, c.silent) << c.line;
    EXPECT_EQ(App.DestinationGiven, c.destination != nullptr) << c.line;
    if (c.destination) {
      EXPECT_STREQ(App.DestinationSwitch, c.destination) << c.line;
    }
    EXPECT_EQ(App.LogFileGiven, c.log != nullptr) << c.line;
    if (c.log) {
      EXPECT_STREQ(App.LogFileSwitch, c.log) << c.line;
    }
    EXPECT_EQ(std::string(App.SwitchTail), std::string(c.line).substr(9)) << c.line;
  }
  App.SilentMode = 0;
  App.SilentFromCommandLine = false;
}

TEST(CommandLine, LongDestinationIsNeverCut) {
  // Beyond the 1023 characters of the tail the destination is still read whole...
  std::string path = "C:\\" + std::string(900, 'd') + "\\sub";
  ScanCommandLine(("setup.exe " + std::string(200, 'a') + " /D=" + path).c_str());
  EXPECT_STREQ(App.DestinationSwitch, path.c_str());
  // ...and one too long for any path is given-but-empty, not cut.
  ScanCommandLine(("setup.exe /D=C:\\" + std::string(1100, 'd')).c_str());
  EXPECT_TRUE(App.DestinationGiven);
  EXPECT_STREQ(App.DestinationSwitch, "");
  ScanCommandLine("setup.exe");
}

// /lang= names a language or nothing: a value that is no language code (a
// path, quotes, an overlong one) leaves the user's own language in force.
TEST(CommandLine, LanguageSwitch) {
  struct Case {
    const char* line;
    const char* language;
  } cases[] = {
      {"setup.exe /lang=he", "he"},         {"setup.exe -LANG=pt-BR /s", "pt-BR"},
      {"setup.exe \"/lang=de\"", ""},       {"setup.exe /lang=..\\x", ""},
      {"setup.exe /lang=\"ja\"", ""},       {"setup.exe /lang=", ""},
      {"setup.exe /lang=abcdefghijklmnopqrstuvwxyz", ""},
      {"setup.exe /D=C:\\x /lang=ru", ""},  // inside the destination
  };
  for (const Case& c : cases) {
    ScanCommandLine(c.line);
    EXPECT_STREQ(App.LanguageSwitch, c.language) << c.line;
    EXPECT_EQ(std::string(App.SwitchTail), std::string(c.line).substr(9)) << c.line;  // passed on whole
  }
  ScanCommandLine("setup.exe");
  App.SilentMode = 0;
  App.SilentFromCommandLine = false;
}
