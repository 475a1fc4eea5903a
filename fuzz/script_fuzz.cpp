// The comment script as the interpreter reads it: every line, its value and
// arguments, text blocks, and the pure computations of each command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_state.h"
#include "app/script_bounds.h"
#include "app/script_parser.h"

// The environment variable is set once per process, and its value names the variable twice, so any
// expansion of %QELFUZZ% yields text that holds it again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    setenv("QELFUZZ", "%QELFUZZ%%QELFUZZ%", 1);
    return true;
  }();
  (void)once;
  std::vector<char> text(data, data + size);
  // The parser walks a zero-terminated text, and the fuzzer's bytes carry no terminator of their
  // own.
  text.push_back(0);
  static char line[ScriptLineSize], value[ScriptLineSize], argument[ScriptLineSize];
  static char first[ScriptLineSize], second[ScriptLineSize], out[ScriptLineSize], title[ScriptLineSize];
  const char* p = text.data();
  // The cap of 10000 lines bounds each input's run time.
  for (int lines = 0; p != nullptr && lines < 10000; lines++) {
    bool truncated = false, hasValue = false;
    value[0] = 0;
    const char* next = ReadScriptLine(p, line, value, ScriptLineSize, &truncated, &hasValue);
    // A null position means the text has ended.
    if (next == nullptr) break;
    int command = FindScriptCommand(line);
    // A line with no known command gives a negative index, which is mapped to 0 so that the name
    // lookup stays within its table.
    ScriptCommandName(command < 0 ? 0 : command);
    for (int phase = 0; phase < 3; phase++) CommandActsInPhase(command, static_cast<ScriptPhase>(phase));
    first[0] = second[0] = 0;
    const char* a = value;
    // The loop stops when NextArgument returns null; the first two arguments are kept for
    // ShortcutLocation and SplitTempQuestion.
    for (int n = 0; a != nullptr && n < ScriptArgumentCount; n++) {
      a = NextArgument(a, argument);
      if (n == 0) std::memcpy(first, argument, ScriptLineSize);
      if (n == 1) std::memcpy(second, argument, ScriptLineSize);
    }
    // A Text or License line without a value takes the block that follows; the heap copy is freed
    // here, and only Text's copy is appended.
    if (!hasValue && (command == CommandText || command == CommandLicense)) {
      char* block = ReadTextBlock(next);
      if (command == CommandText) AppendScriptText(block);
      std::free(block);
    } else if (command == CommandText) {
      AppendScriptText(value);
    }
    bool replaceAll = false, skipAll = false;
    // The value-derived computations run on every line, whatever its command.
    ApplyOverwriteValue(value, &replaceAll, &skipAll);
    SilentModeFromValue(0, value);
    ComposeDestination(value, "C:\\Program Files", out, sizeof out);
    MakeSavedValueName(value, out, sizeof out);
    ShortcutLocation(first);
    SplitTempQuestion(value, first, second, out, title, ScriptLineSize);
    UnescapeQuestion(out);
    // The bounds of Delete and Shortcut, on the wide form they are made on.
    static WideChar wide[ScriptLineSize];
    CharToWide(value, wide, ScriptLineSize);
    static const char16_t destination[] = u"C:\\Users\\x\\Documents\\App";
    static const char16_t documents[] = u"C:\\Users\\x\\Documents";
    const WideChar* protectedFolders[] = {documents};
    CheckDelete(destination, wide, protectedFolders, 1);
    CheckDelete(wide, wide, protectedFolders, 1);
    StaysBelow(wide);
    IsRootFolder(wide);
    HasSystemWildcard(wide);
    IsPlainLinkName(wide);
    IsFolderOrAbove(wide, documents);
    p = next;
  }
  // Frees what AppendScriptText gathered, so the next input starts with no text.
  FreeScriptTexts();
  return 0;
}
