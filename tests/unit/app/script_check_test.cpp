/*
 * Checks the script checker, which reads a script's text and returns warnings, each with a line
 * number and a message. Check turns each warning into "line: text" so that results compare as
 * string vectors. Mentions finds one warning by that prefix and a fragment of its message, so the
 * tests depend only on key phrases. The cases cover scripts that draw no warning, faulty lines,
 * comment files read from disk in UTF-16 or UTF-8, command values, and Setup and Shortcut targets
 * checked against the names stored in an archive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_check.h"
#include "unit/platform/platform_test_util.h"

namespace {
std::vector<std::string> Check(const std::string& text) {
  std::vector<std::string> out;
  for (const ScriptWarning& w : CheckScript(text)) out.push_back(std::to_string(w.Line) + ": " + w.Text);
  return out;
}
bool Mentions(const std::vector<std::string>& warnings, const std::string& prefix, const std::string& part) {
  for (const std::string& w : warnings)
    if (w.compare(0, prefix.size(), prefix) == 0 && w.find(part) != std::string::npos) return true;
  return false;
}
}  // namespace

TEST(ScriptCheck, CleanScriptsGiveNoWarnings) {
  // These scripts use CRLF and LF endings, Text and License blocks whose lines look like commands,
  // a line without '=', a name with inner blanks, and the empty script.
  const char* clean[] = {
      "Title=App\r\nText\r\n{\r\n<b>a=b</b> Foo=bar\r\n}\r\nPath=App\r\nSavePath\r\nLicense=Terms\r\n{\r\nx=y\r\n}\r\n"
      "Shortcut=P, app.exe, App\r\n",
      "Text=one line\nSetup=setup.exe /q\nfree text without a command\nVersion 2 = best\n",
      "",
  };
  for (const char* script : clean) EXPECT_EQ(Check(script), std::vector<std::string>()) << script;
}

TEST(ScriptCheck, WarnsNamingTheLine) {
  std::string longLine(5000, 'x');
  std::string script = "Title=App\n"             // 1
                       "Pth=App\n"               // 2: unknown command
                       "Path = C:\\x\n"          // 3: blanks around the name
                       "Text=" + longLine + "\n"  // 4: too long
                       "Silent=1\n"              // 5
                       "License=Terms\n"         // 6: block without "}"
                       "{\n"
                       "Bogus=inside the block is licence text\n";
  std::vector<std::string> w = Check(script);
  ASSERT_EQ(w.size(), 4u) << ::testing::PrintToString(w);
  EXPECT_TRUE(Mentions(w, "2: ", "unknown command \"Pth\""));
  EXPECT_TRUE(Mentions(w, "3: ", "is not the Path command"));
  EXPECT_TRUE(Mentions(w, "4: ", "longer than 4095"));
  EXPECT_TRUE(Mentions(w, "6: ", "License has no closing"));
}

TEST(ScriptCheck, ReadsTheCommentFileInItsEncoding) {
  TempDir dir;
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("Titel=x\r\n")) utf16 += std::string(1, c) + '\0';
  TempDir::WriteFile(dir / "utf16.txt", utf16);
  TempDir::WriteFile(dir / "utf8.txt", "\xEF\xBB\xBFText=Gr\xC3\xBC\xC3\x9F" "e\nBad=1\n");
  // The tool gets names as the system writes them; the temporary folder's
  // name is plain ASCII.
  auto native = [&](const char* name) {
    std::string path = dir / name;
#ifndef _WIN32
    for (char& c : path)
      if (c == '\\') c = '/';
#endif
    return std::u16string(path.begin(), path.end());
  };
  auto lines = [](const std::vector<ScriptWarning>& w) {
    std::vector<int> out;
    for (const ScriptWarning& x : w) out.push_back(x.Line);
    return out;
  };
  EXPECT_EQ(lines(CheckScriptFile(native("utf16.txt"))), std::vector<int>{1});
  EXPECT_EQ(lines(CheckScriptFile(native("utf8.txt"))), std::vector<int>{2});
  // A file that cannot be opened yields no warnings rather than a failure.
  EXPECT_TRUE(CheckScriptFile(native("missing.txt")).empty());
}

TEST(ScriptCheck, WarnsAboutValuesACommandDoesNotTake) {
  // Each line is checked alone. A missing or empty value for Overwrite or Silent is accepted. A
  // non-numeric value warns even with a lower-case name, and the blank in "Silent= 1" makes the
  // value non-numeric. Uninstall needs a name before its first comma, and it warns when TempMode
  // is also present.
  struct Case {
    const char* line;
    const char* warning;  // null: none
  } cases[] = {
      {"Overwrite=yes", "leaves the overwrite mode as it was"}, {"Overwrite=2", nullptr}, {"Overwrite", nullptr},
      {"Overwrite=", nullptr}, {"overwrite=Always", "Overwrite takes 0"}, {"Silent=true", "means Silent=2"},
      {"Silent=1", nullptr}, {"Silent", nullptr}, {"Silent= 1", "means Silent=2"},
      {"Uninstall=Tool, Ann, 1.0", nullptr}, {"Uninstall=", "Uninstall needs the name"},
      {"Uninstall= , Ann", "Uninstall needs the name"}, {"Uninstall=Tool\nTempMode", "no effect with TempMode"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings = Check(std::string(c.line) + "\n");
    if (c.warning)
      EXPECT_TRUE(Mentions(warnings, "1: ", c.warning)) << c.line;
    else
      EXPECT_EQ(warnings, std::vector<std::string>()) << c.line;
  }
}

TEST(ScriptCheck, SetupAndShortcutTargetsMissingFromTheArchive) {
  const std::vector<std::string> stored = {"readme.txt", "bin\\Notes.exe", "app/bin/tool.exe", "setup.exe"};
  std::string script = "Setup=setup.exe /q\n"                        // 1: stored
                       "Setup=\"BIN\\notes.exe\" /x\n"               // 2: stored, any case
                       "Setup=install.exe /q\n"                      // 3: missing
                       "Setup=msiexec /i app.msi\n"                  // 4: a system command
                       "Setup=%WINDIR%\\notepad.exe\n"               // 5: the system's
                       "Setup=C:\\Tools\\x.exe\n"                    // 6: a full path
                       "Text\n{\nSetup=in-a-block.exe\n}\n"          // 7-10: text, not a command
                       "Shortcut=P, bin\\Notes.exe /new, Notes, , Notes\n"  // 11: longest start stored
                       "Shortcut=D, \"\"\"app\\bin\\tool.exe\"\" -x\", , , T\n"  // 12: quoted, stored
                       "Shortcut=D, tool.exe -x, , , T\n"            // 13: missing (stored in a folder)
                       "Delete=old.dll\n"                            // 14: an older version's file
                       "Setup=.\\setup.exe/s\n";                     // 15: stored, switch glued on
  std::vector<std::string> got;
  for (const ScriptWarning& w : CheckScriptTargets(script, stored)) got.push_back(std::to_string(w.Line) + ": " + w.Text);
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
  EXPECT_TRUE(Mentions(got, "3: ", "\"install.exe\" is not in the archive"));
  EXPECT_TRUE(Mentions(got, "13: ", "Shortcut target \"tool.exe -x\""));
}
