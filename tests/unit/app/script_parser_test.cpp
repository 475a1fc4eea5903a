/*
 * Tests the script parser's pieces one by one: splitting text into name and value lines, splitting
 * values into comma-separated arguments, and reading braced text blocks. It also covers the
 * command table with the phases each command acts in, and the helpers that turn values into modes,
 * destinations, registry value names, shortcut folders and TempMode questions. ReadAll, Arguments
 * and Block wrap the C-style calls, which fill caller buffers or return memory to free, into std
 * containers so that cases compare as tables. Script text collects in the global App.ScriptText,
 * so each test that appends to it calls FreeScriptTexts before and after.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/script_parser.h"
#include "platform/system.h"

namespace {
// Holds one call's outputs. All four fields take part in equality, so a case fails when either
// flag differs.
struct Line {
  std::string name, value;
  bool hasValue, truncated;
  bool operator==(const Line& o) const {
    return name == o.name && value == o.value && hasValue == o.hasValue && truncated == o.truncated;
  }
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
  // The flags print as two digits, hasValue then truncated, so "10" is a line that has a value and
  // was not cut.
  return os << "{" << l.name << "|" << l.value << "|" << l.hasValue << l.truncated << "}";
}

std::vector<Line> ReadAll(const char* text, bool withValue = true) {
  std::vector<Line> lines;
  // These are static, so the two line-sized arrays are not on the stack; each call overwrites
  // them.
  static char name[ScriptLineSize], value[ScriptLineSize];
  bool truncated, hasValue;
  const char* p = text;
  // ReadScriptLine returns the position after the line it read, and null at the end, so an empty
  // text gives no lines. A null value buffer is passed when withValue is false.
  while ((p = ReadScriptLine(p, name, withValue ? value : nullptr, ScriptLineSize, &truncated, &hasValue)))
    lines.push_back({name, withValue ? value : "", hasValue, truncated});
  return lines;
}

std::vector<std::string> Arguments(const char* value) {
  std::vector<std::string> out;
  char buffer[ScriptLineSize];
  const char* p = value;
  // Always asks for ScriptArgumentCount arguments. Once the value runs out, NextArgument returns
  // null and then writes empty strings, which the next loop drops. A real empty last argument is
  // dropped too, as in "a,  ".
  for (int i = 0; i < ScriptArgumentCount; i++) {
    p = NextArgument(p, buffer);
    out.push_back(buffer);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string Block(const char* text) {
  // ReadTextBlock returns memory that is released with free, so the text is copied into a
  // std::string first.
  char* b = ReadTextBlock(text);
  std::string s = b;
  free(b);
  return s;
}
}  // namespace

TEST(ScriptParser, ReadScriptLineSplitsLinesAndValues) {
  // Set so that %QEL_TEST_APP% expands to Tool in the cases below; a variable that is not set
  // stays as written.
  SetEnvironmentVar("QEL_TEST_APP", "Tool");
  // In these cases only the first '=' splits, and a line without '=' has no value. A CR, an LF or
  // a CRLF each end one line, and a blank line is an empty entry. A final break adds no entry
  // after it.
  struct Case {
    const char* text;
    std::vector<Line> lines;
  } cases[] = {
      {"", {}},
      {"Title=Setup", {{"Title", "Setup", true, false}}},
      {"Path = C:\\x", {{"Path ", " C:\\x", true, false}}},  // blanks stay: no command
      {"a=b=c\r\nText\n", {{"a", "b=c", true, false}, {"Text", "", false, false}}},
      {"one\rtwo\r\n\r\nthree", {{"one", "", false, false}, {"two", "", false, false}, {"", "", false, false},
                                  {"three", "", false, false}}},
      {"Path=%QEL_TEST_APP%\\bin", {{"Path", "Tool\\bin", true, false}}},
      {"Path=%QEL_TEST_UNSET_NAME%", {{"Path", "%QEL_TEST_UNSET_NAME%", true, false}}},
      {"Title=x\r", {{"Title", "x", true, false}}},  // a final CR ends the text
      {"Text=\n\n", {{"Text", "", true, false}, {"", "", false, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.text), c.lines) << c.text;
}

TEST(ScriptParser, ReadScriptLineWithoutValueKeepsTheEqualsSign) {
  std::vector<Line> expected = {{"a=%PATH%", "", false, false}};
  EXPECT_EQ(ReadAll("a=%PATH%\n", false), expected);
}

TEST(ScriptParser, ReadScriptLineCutsLongLinesAndReadsTheRestAsTheNextLine) {
  // The 4095 x's fit whole. The 4100 y's are cut after 4095 with truncated set, and the other 5
  // come back as their own line, so the text reads as four lines.
  std::string exact(4095, 'x'), longer(4100, 'y');
  std::vector<Line> lines = ReadAll((exact + "\n" + longer + "\nz").c_str());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name.size(), 4095u);
  EXPECT_FALSE(lines[0].truncated);
  EXPECT_EQ(lines[1].name, std::string(4095, 'y'));
  EXPECT_TRUE(lines[1].truncated);
  EXPECT_EQ(lines[2].name, "yyyyy");
  EXPECT_FALSE(lines[2].truncated);
  EXPECT_EQ(lines[3].name, "z");

  // A value whose expansion does not fit stays unexpanded and terminated.
  std::string big(4000, 'v');
  // Two copies make 8000 characters, more than a line holds, so the value keeps its %...%
  // references.
  SetEnvironmentVar("QEL_TEST_BIG", big.c_str());
  lines = ReadAll("Text=%QEL_TEST_BIG%%QEL_TEST_BIG%");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value, "%QEL_TEST_BIG%%QEL_TEST_BIG%");
}

TEST(ScriptParser, NextArgumentQuoting) {
  // Arguments split at commas, and blanks and tabs around them are dropped. Quotes group text that
  // holds commas or blanks, a doubled quote inside quotes is one literal quote, and a quote with
  // no partner stays.
  struct Case {
    const char* value;
    std::vector<std::string> arguments;
  } cases[] = {
      {"", {}},
      {"a, \"b, c\",\td", {"a", "b, c", "d"}},
      {"\"\"x\"\"", {"\"x\""}},
      {"\"\",b", {"", "b"}},           // empty quoted argument
      {"say \"hi", {"say \"hi"}},      // a lone quote stays
      {"\"a\"\"b\",c", {"a\"b", "c"}},  // "" inside quotes is a literal quote
      {"P,\"C:\\My App\\run.exe\" -x,Sub,Desc,,icon.ico", {"P", "C:\\My App\\run.exe -x", "Sub", "Desc", "", "icon.ico"}},
      {"a,b,c,d,e,f,g", {"a", "b", "c", "d", "e", "f"}},  // only six are taken
      {"a,  ", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Arguments(c.value), c.arguments) << c.value;

  char out[ScriptLineSize];
  // A null position yields null and an empty argument. After the last argument the returned
  // pointer sits on the terminator, not null, and only the call after that returns null; Arguments
  // relies on this sequence.
  EXPECT_EQ(NextArgument(nullptr, out), nullptr);
  EXPECT_STREQ(out, "");
  const char* end = NextArgument("x", out);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(NextArgument(end, out), nullptr);
}

TEST(ScriptParser, ReadTextBlock) {
  // Trailing blanks of each line are cut and leading ones kept. Lines end with CRLF, and the block
  // ends at a "}" line or at the end of the text.
  struct Case {
    const char* text;
    const char* block;
  } cases[] = {
      {"{\nline one   \n  two\n}\nSilent=1", "line one\r\n  two\r\n"},
      {"no braces\nat all", "no braces\r\nat all\r\n"},
      {"\n{\nx\n}", "\r\n{\r\nx\r\n"},  // "{" is only skipped while the block is empty
      {"}", ""},
      {"a=%PATH%\n}", "a=%PATH%\r\n"},  // not expanded
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Block(c.text), c.block) << c.text;

  // A truncated piece continues directly with the next piece, untrimmed.
  std::string longLine = std::string(4095, 'a') + "b  \n}";
  // The first piece is exactly 4095 a's, added untrimmed and without a break. The rest, "b" with
  // two blanks, is trimmed and then gets its CRLF.
  EXPECT_EQ(Block(longLine.c_str()), std::string(4095, 'a') + "b\r\n");

  // The block stops before the line that would pass 65531 characters.
  std::string many;
  for (int i = 0; i < 20; i++) many += std::string(4000, 'c') + "\n";
  std::string b = Block(many.c_str());
  // Each line costs 4000 characters plus 2 for its CRLF. 16 lines make 64032, and a 17th would
  // make 68034, over 65531, so the block stops at 16 lines.
  EXPECT_EQ(b.size(), 16u * 4002u);
  // 61527 e's plus CRLF and 4000 f's plus CRLF make exactly 65529 characters. "gg" with its CRLF
  // would pass the limit, so neither it nor the h line after it is taken.
  std::string edge = std::string(65529 - 2 - 4000, 'e') + "\n" + std::string(4000, 'f') + "\n" + "gg\nh\n";
  b = Block(edge.c_str());
  EXPECT_EQ(b.size(), 65529u - 2 - 4000 + 2 + 4000 + 2);  // "gg" would make 65533 > 65531
}

TEST(ScriptParser, CommandTableAndPhases) {
  // Lookup ignores case but not blanks, and an empty or unknown name gives NoCommand.
  EXPECT_EQ(FindScriptCommand("text"), CommandText);
  EXPECT_EQ(FindScriptCommand("SAVEPATH"), CommandSavePath);
  EXPECT_EQ(FindScriptCommand("Path "), NoCommand);
  EXPECT_EQ(FindScriptCommand(""), NoCommand);
  EXPECT_EQ(FindScriptCommand("x"), NoCommand);
  // Every name in the table maps back to its own index.
  for (int c = 0; c < ScriptCommandCount; c++) EXPECT_EQ(FindScriptCommand(ScriptCommandName(c)), c);

  // Each entry, in table order, lists the digits of the phases that command acts in. Most act in
  // one phase, one acts in two, two act in all eight and one acts in none.
  const char* phases[ScriptCommandCount] = {"2", "0", "0", "0", "01234567", "01234567", "4", "17", "3", "5", "", "6", "7", "7"};
  for (int c = 0; c < ScriptCommandCount; c++) {
    std::string acts;
    for (int phase = 0; phase < 8; phase++)
      if (CommandActsInPhase(c, static_cast<ScriptPhase>(phase))) acts += static_cast<char>('0' + phase);
    EXPECT_EQ(acts, phases[c]) << ScriptCommandName(c);
  }
}

TEST(ScriptParser, UnescapeQuestion) {
  // The rewrite happens in place: backslash-n becomes a newline and a doubled backslash becomes
  // one backslash. Other escapes and a final backslash stay. In the last case the doubled
  // backslash is consumed first, so no newline is made.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Install?\\nReally", "Install?\nReally"},
      {"C:\\\\dir", "C:\\dir"},
      {"C:\\temp", "C:\\temp"},  // other escapes stay
      {"end\\", "end\\"},
      {"\\\\n", "\\n"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    UnescapeQuestion(&s[0]);
    EXPECT_EQ(std::string(s.c_str()), c.out) << c.in;
  }
}

TEST(ScriptParser, SilentAndOverwriteValues) {
  // From mode 0, an empty or non-numeric value gives 2 and a number is taken as it is. From 2, a 0
  // returns to 0, but from 1 neither 0 nor an empty value changes the mode.
  struct SilentCase {
    int current;
    const char* value;
    int result;
  } silent[] = {{0, "", 2}, {0, "1", 1}, {0, "5", 5}, {2, "0", 0}, {0, "yes", 2}, {1, "0", 1}, {1, "", 1}};
  for (const SilentCase& c : silent) EXPECT_EQ(SilentModeFromValue(c.current, c.value), c.result) << c.value;

  // An empty value or 1 means replace only, 0 clears both, 2 means skip only, and any other value
  // changes nothing.
  struct OverwriteCase {
    const char* value;
    bool replace, skip;
  } overwrite[] = {{"", true, false}, {"1", true, false}, {"0", false, false}, {"2", false, true}, {"x", true, true}};
  for (const OverwriteCase& c : overwrite) {
    bool replace = true, skip = true;  // "x" leaves both as they were
    ApplyOverwriteValue(c.value, &replace, &skip);
    EXPECT_EQ(replace, c.replace) << c.value;
    EXPECT_EQ(skip, c.skip) << c.value;
  }
}

TEST(ScriptParser, AppendScriptTextJoinsWithBreaks) {
  FreeScriptTexts();
  AppendScriptText("first");
  AppendScriptText("second");
  // Texts are joined with "<br>" between them, with none before the first.
  EXPECT_STREQ(App.ScriptText, "first<br>second");
  // A text freed and started again, as the start dialog does after showing it.
  FreeScriptTexts();
  AppendScriptText("");
  AppendScriptText(std::string(70000, 'y').c_str());
  AppendScriptText("z");
  // An empty first text still adds the separator before the next, and a 70000-character text is
  // taken whole.
  EXPECT_EQ(std::string(App.ScriptText), "<br>" + std::string(70000, 'y') + "<br>z");
  FreeScriptTexts();
}

// A comment of many short Text lines packs to almost nothing; reading it
// must cost in proportion to its length (it once took minutes).
TEST(ScriptParser, ManyTextLinesGoThroughInOnePass) {
  const size_t lines = 320000;
  std::string script;
  // Builds 320000 one-character texts, alternating CRLF and LF endings and the case of the command
  // name, so both forms must reach the text.
  for (size_t i = 0; i < lines; i++) script += i % 2 ? "Text=x\r\n" : "text=y\n";
  FreeScriptTexts();
  static char name[ScriptLineSize], value[ScriptLineSize];
  bool truncated, hasValue;
  size_t read = 0;
  for (const char* p = script.c_str();
       (p = ReadScriptLine(p, name, value, ScriptLineSize, &truncated, &hasValue)) != nullptr; read++) {
    if (FindScriptCommand(name) == CommandText) AppendScriptText(value);
  }
  EXPECT_EQ(read, lines);
  ASSERT_NE(App.ScriptText, nullptr);
  const std::string text = App.ScriptText;
  // n one-character texts plus n - 1 four-character separators make 5 × 320000 − 4 characters.
  ASSERT_EQ(text.size(), lines * 5 - 4);
  EXPECT_EQ(text.compare(0, 11, "y<br>x<br>y"), 0);
  EXPECT_EQ(text.compare(text.size() - 6, 6, "y<br>x"), 0);
  FreeScriptTexts();
}

// Bare Text lines each take the lines after them as their text: a few
// kilobytes of them would build gigabytes. The text stops at its cap, whole
// texts only, and nothing after the first that did not fit is taken.
TEST(ScriptParser, ScriptTextStopsAtItsCap) {
  FreeScriptTexts();
  const std::string block(60000, 'b');
  size_t taken = 0;
  // Appends 60000-character blocks until ScriptTextIsFull. taken counts only the appends that left
  // room, and the length check below shows that the append which filled the text added nothing.
  while (!ScriptTextIsFull()) {
    AppendScriptText(block.c_str());
    if (!ScriptTextIsFull()) taken++;
  }
  ASSERT_NE(App.ScriptText, nullptr);
  EXPECT_EQ(strlen(App.ScriptText), taken * block.size() + (taken - 1) * 4);
  EXPECT_LE(strlen(App.ScriptText), MaxScriptTextSize);
  AppendScriptText("x");
  // Once the text is full, even a one-character text is refused.
  EXPECT_EQ(strlen(App.ScriptText), taken * block.size() + (taken - 1) * 4);
  // A new text after the start dialog has shown the old one starts afresh.
  FreeScriptTexts();
  EXPECT_FALSE(ScriptTextIsFull());
  AppendScriptText("x");
  EXPECT_STREQ(App.ScriptText, "x");
  FreeScriptTexts();
}

TEST(ScriptParser, ComposeDestination) {
  // Relative values are joined to the programs folder with one backslash, and an empty value gives
  // the folder itself. Absolute and UNC paths are taken as they are, and a leading dot-backslash
  // is dropped while the rest stays relative. Quotes are removed before this choice, and a leading
  // blank keeps a value relative.
  struct Case {
    const char* value;
    const char* programFiles;
    const char* result;  // null: the command is ignored
  } cases[] = {
      {"App", "C:\\Program Files", "C:\\Program Files\\App"},
      {" C:\\x", "C:\\Program Files", "C:\\Program Files\\ C:\\x"},
      {"", "C:\\Program Files", "C:\\Program Files\\"},
      {"App", "C:\\PF\\", "C:\\PF\\App"},
      {"App", "", "App"},
      {"C:\\x", "C:\\PF", "C:\\x"},
      {"\\\\server\\share", "C:\\PF", "\\\\server\\share"},
      {".\\sub", "C:\\PF", "sub"},
      {"\"C:\\My App\"", "C:\\PF", "C:\\My App"},
      {"\"My App\"", "C:\\PF", "C:\\PF\\My App"},
  };
  char out[1024];
  for (const Case& c : cases) {
    ASSERT_TRUE(ComposeDestination(c.value, c.programFiles, out, sizeof out)) << c.value;
    EXPECT_STREQ(out, c.result) << c.value;
  }
  std::string tooLong(1024, 'a');
  // 1024 characters plus the terminator do not fit the 1024-byte buffer, so the call returns
  // false.
  EXPECT_FALSE(ComposeDestination(tooLong.c_str(), "", out, sizeof out));
  std::string fitsAlone(1010, 'a');
  EXPECT_TRUE(ComposeDestination(fitsAlone.c_str(), "", out, sizeof out));
  // 1010 characters fit alone, but with the 16-character folder and a backslash they need 1027
  // bytes plus the terminator.
  EXPECT_FALSE(ComposeDestination(fitsAlone.c_str(), "C:\\Program Files", out, sizeof out));
}

TEST(ScriptParser, SavedValueName) {
  char out[1024];
  MakeSavedValueName("C:\\Program Files\\App", out, sizeof out);
  // Each colon, backslash and slash becomes %, so the drive's colon and backslash give "%%".
  EXPECT_STREQ(out, "C%%Program Files%App");
  MakeSavedValueName("\\\\srv/share", out, sizeof out);
  EXPECT_STREQ(out, "%%srv%share");
}

TEST(ScriptParser, ShortcutLocations) {
  // Case does not matter, and an empty or unknown argument falls back to the desktop.
  struct Case {
    const char* argument;
    int folder;
  } cases[] = {{"P", FolderPrograms}, {"programs", FolderPrograms}, {"s", FolderStartMenu}, {"T", FolderStartup},
               {"D", FolderDesktop},  {"", FolderDesktop},          {"x", FolderDesktop}};
  for (const Case& c : cases) EXPECT_EQ(ShortcutLocation(c.argument), c.folder) << c.argument;
}

TEST(ScriptParser, TempModeQuestion) {
  struct Case {
    const char* value;
    const char* question;
    const char* title;
  } cases[] = {
      {"Run the tool?@Tool", "Run the tool?", "Tool"},
      {"Run it?, Tool", "Run it?", "Tool"},
      {"Run it@now?, Tool", "Run it@now?", "Tool"},  // a comma: the arguments count
      {"Just a question", "Just a question", ""},
      {"Question@", "Question@", ""},  // no title after the at sign
  };
  char arg1[ScriptLineSize], arg2[ScriptLineSize], question[ScriptLineSize], title[ScriptLineSize];
  for (const Case& c : cases) {
    // The first two arguments are split before the call, as the interpreter does. A lone argument
    // is split at '@' into question and title. With two arguments the '@' stays in the question,
    // and the second argument is the title.
    const char* p = NextArgument(c.value, arg1);
    NextArgument(p, arg2);
    SplitTempQuestion(c.value, arg1, arg2, question, title, sizeof question);
    EXPECT_STREQ(question, c.question) << c.value;
    EXPECT_STREQ(title, c.title) << c.value;
  }
}
