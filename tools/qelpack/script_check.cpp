/*
 * Reads an installer script the way the self-extractor does and lists what it would take
 * differently from what was probably meant, without ever stopping the packing. ReadScriptFile
 * turns a UTF-16, UTF-8 or ANSI file into ANSI text. CheckScript walks that text line by line
 * through ReadScriptLine and FindScriptCommand. It tracks open Text or License blocks and
 * over-long lines, so each warning carries the line number the maker sees. CheckScriptTargets
 * makes a second walk of the same kind, matching Setup and Shortcut programs against the stored
 * names.
 */
#include "script_check.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "app/script_parser.h"
#include "app/uninstall_record.h"
#include "platform/charset.h"

namespace {
// True only for a non-empty run of ASCII letters, digits and underscores, so "Foo_2" counts and
// "Foo Bar" or "" does not.
bool IsNameLike(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Strips spaces and tabs at both ends. An all-blank string gives an empty one, since b is npos
// exactly when e is.
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Checks only the shape of each sequence: the lead byte fixes how many continuation bytes follow,
// and each of those must have the form 10xxxxxx.
bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // 9 marks a byte that cannot start a sequence, such as a stray continuation byte or 0xF8 and
    // above. Example: C3 A9 gives extra 1, since C3 & E0 is C0, and A9 & C0 is 80.
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    // A sequence that would run past the end fails here, before its continuation bytes are read.
    if (extra == 9 || i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

std::string WideToAnsiText(const std::u16string& wide) {
  // The buffer allows two bytes per UTF-16 unit plus a terminator, and the result is cut at the
  // first NUL WideToChar left in it.
  std::string out(wide.size() * 2 + 1, '\0');
  WideToChar(wide.c_str(), &out[0], static_cast<int>(out.size()));
  out.resize(strlen(out.c_str()));
  return out;
}
}  // namespace

namespace {
// Whether any line of the script (outside text blocks or not) is this command.
bool HasCommand(const std::string& text, int wanted) {
  static char line[ScriptLineSize];
  bool truncated = false, hasValue = false;
  // Only the part before "=" is looked up, so "TempMode" and "TempMode=1" both count; pieces of
  // over-long lines are looked at as lines too.
  for (const char* p = text.c_str(); (p = ReadScriptLine(p, line, nullptr, sizeof line, &truncated, &hasValue));) {
    std::string whole = line;
    if (FindScriptCommand(whole.substr(0, whole.find('=')).c_str()) == wanted) return true;
  }
  return false;
}
}  // namespace

std::vector<ScriptWarning> CheckScript(const std::string& text) {
  std::vector<ScriptWarning> warnings;
  static char line[ScriptLineSize];
  bool truncated = false, hasValue = false, continuing = false;
  // Counts lines as the maker sees them. A piece of an over-long line does not advance it.
  int number = 1;
  int blockLine = 0;  // line of the Text or License command whose block is open
  std::string blockCommand;
  // Looked up over the whole script first, so an Uninstall line is warned about even when TempMode
  // stands below it.
  const bool hasTempMode = HasCommand(text, CommandTempMode);
  for (const char* p = text.c_str(); (p = ReadScriptLine(p, line, nullptr, sizeof line, &truncated, &hasValue));) {
    if (continuing) {
      // The rest of an over-long line: the self-extractor reads it as lines of its own.
      continuing = truncated;
      if (!truncated) number++;
      continue;
    }
    if (truncated) {
      warnings.push_back({number, "longer than 4095 characters: the self-extractor cuts it there and reads the rest "
                                  "as a line of its own"});
      continuing = true;
    }
    if (blockLine) {
      // A block ends only at a line whose first character is "}". Every line inside it, commands
      // included, is text and goes unchecked.
      if (line[0] == '}') blockLine = 0;
    } else {
      std::string whole = line;
      size_t equals = whole.find('=');
      std::string name = whole.substr(0, equals);
      int command = FindScriptCommand(name.c_str());
      // License always opens a block. Text opens one only without "=": a Text line with a value
      // opens none.
      if (command == CommandLicense || (command == CommandText && equals == std::string::npos)) {
        blockLine = number;
        blockCommand = ScriptCommandName(command);
      } else if (command == CommandOverwrite || command == CommandSilent) {
        // Both read only the first character of the value, and take any other quietly.
        std::string value = equals == std::string::npos ? std::string() : whole.substr(equals + 1);
        // An empty value gives first 0, which neither check below warns about.
        char first = value.empty() ? 0 : value[0];
        if (command == CommandOverwrite && first && first != '0' && first != '1' && first != '2')
          warnings.push_back({number, "Overwrite takes 0 (ask), 1 (replace) or 2 (keep): \"" + value +
                                          "\" leaves the overwrite mode as it was"});
        else if (command == CommandSilent && first && !(first >= '0' && first <= '9'))
          warnings.push_back({number, "Silent takes a digit (Silent=1: nothing shown) or no value: \"" + value +
                                          "\" means Silent=2 (the dialog shows and starts by itself)"});
      } else if (command == CommandUninstall) {
        UninstallProduct product;
        std::string value = equals == std::string::npos ? std::string() : whole.substr(equals + 1);
        // ParseUninstallValue decides whether the value holds the needed name. The TempMode
        // warning is given only for a value it accepts.
        if (!ParseUninstallValue(value.c_str(), &product))
          warnings.push_back({number, "Uninstall needs the name to show in the list of installed programs "
                                      "(Uninstall=NAME[, PUBLISHER[, VERSION]]): no uninstaller is made"});
        else if (hasTempMode)
          warnings.push_back({number, "Uninstall has no effect with TempMode: the files are removed after the run"});
      } else if (command == NoCommand) {
        // A name that matches a command only once blanks are trimmed gets the blank warning.
        // Example: "Silent =1" gives name "Silent " and bare "Silent", so the line is reported as
        // not the Silent command.
        std::string bare = Trimmed(name);
        int meant = FindScriptCommand(bare.c_str());
        // Otherwise only a name-like key before "=" is called unknown, so free text, blank lines
        // and lines without "=" pass without a word.
        if (meant != NoCommand && bare != name)
          warnings.push_back({number, "\"" + name + "\" is not the " + ScriptCommandName(meant) +
                                          " command: no blank may stand before or after a command's name"});
        else if (equals != std::string::npos && IsNameLike(name))
          warnings.push_back({number, "unknown command \"" + name + "\" (the line is ignored)"});
      }
    }
    if (!truncated) number++;
  }
  // A block still open at the end is reported at the line that opened it, under the name of its
  // command.
  if (blockLine)
    warnings.push_back({blockLine, "the text block of " + blockCommand +
                                       " has no closing \"}\" line: it takes in every line to the end of the script"});
  return warnings;
}

namespace {
// Brings a name to the form the stored names are compared in. "/" becomes "\", ASCII letters go to
// lower case, and every leading ".\" is dropped, so "./Bin/App.EXE" becomes "bin\app.exe".
std::string Folded(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (name.compare(0, 2, ".\\") == 0) name.erase(0, 2);
  return name;
}

// Names the self-extractor takes from the system rather than from the
// destination: a full path, an environment variable, or a bare command
// (`msiexec`, `regedit`) with neither folder nor extension.
bool NotFromTheArchive(const std::string& name) {
  // An empty name counts as the system's too, so an empty program is never reported.
  if (name.empty() || name.find(':') != std::string::npos || name[0] == '\\' || name[0] == '/' ||
      name.find('%') != std::string::npos)
    return true;
  // Example: "msiexec" has no separator and no dot, so it is left alone. "setup.exe" and
  // "bin\tool" are looked for in the archive.
  return name.find_first_of("\\/.") == std::string::npos;
}

// The program of a Setup line as the self-extractor cuts it: a quoted name,
// else the text up to the first blank (or a "/" that starts a switch).
std::vector<std::string> SetupCandidates(const std::string& value) {
  std::string v = Trimmed(value);
  if (!v.empty() && v[0] == '"') {
    size_t close = v.find('"', 1);
    // A quote that is never closed takes the rest of the value as the name.
    return {v.substr(1, close == std::string::npos ? std::string::npos : close - 1)};
  }
  std::string word = v.substr(0, v.find(' '));
  std::vector<std::string> out = {word};
  size_t slash = word.find('/');
  // Example: "setup.exe/S" gives the candidates "setup.exe/S" and "setup.exe". A "/" at the very
  // start adds no second candidate.
  if (slash != std::string::npos && slash > 0) out.push_back(word.substr(0, slash));
  return out;
}

// A Shortcut's program: the text up to its closing quote, else the longest
// start ending at a blank or "/" that names a file (any such start here).
std::vector<std::string> ShortcutCandidates(const std::string& target, const std::set<size_t>& lengths) {
  if (!target.empty() && target[0] == '"') {
    size_t close = target.find('"', 1);
    return {target.substr(1, close == std::string::npos ? std::string::npos : close - 1)};
  }
  // The whole target always comes first, so it is the one a warning shows.
  std::vector<std::string> out = {target};
  // A run of blanks yields one start, at its first blank. Example: with a stored "My App.exe"
  // (length 10), the target "My App.exe -min" adds "My App.exe" at index 10. The blank after "My"
  // adds a start only if lengths holds 2.
  for (size_t i = 1; i < target.size(); i++)
    if ((target[i] == ' ' || target[i] == '/') && target[i - 1] != ' ' && lengths.count(i))
      out.push_back(target.substr(0, i));
  return out;
}
}  // namespace

std::vector<ScriptWarning> CheckScriptTargets(const std::string& text, const std::vector<std::string>& archived) {
  std::set<std::string> names;
  // Stored name lengths, each also plus 2 for a ".\" prefix, so candidates can be filtered before
  // any is folded and looked up.
  std::set<size_t> lengths;
  for (const std::string& name : archived) {
    names.insert(Folded(name));
    lengths.insert(name.size());
    // ".\\name" in the script is the same name.
    lengths.insert(name.size() + 2);
  }
  std::vector<ScriptWarning> warnings;
  static char line[ScriptLineSize];
  bool truncated = false, hasValue = false, continuing = false, inBlock = false;
  int number = 1;
  for (const char* p = text.c_str(); (p = ReadScriptLine(p, line, nullptr, sizeof line, &truncated, &hasValue));) {
    // Unlike CheckScript, an over-long line is skipped whole, its first piece included, so its
    // targets are never checked. number advances once, at its last piece.
    if (continuing || truncated) {
      continuing = truncated;
      if (!truncated) number++;
      continue;
    }
    std::string whole = line;
    size_t equals = whole.find('=');
    int command = FindScriptCommand(whole.substr(0, equals).c_str());
    if (inBlock) {
      if (line[0] == '}') inBlock = false;
    } else if (command == CommandLicense || (command == CommandText && equals == std::string::npos)) {
      inBlock = true;
    } else if ((command == CommandSetup || command == CommandShortcut) && equals != std::string::npos) {
      std::string value = whole.substr(equals + 1), program;
      std::vector<std::string> candidates;
      if (command == CommandSetup) {
        candidates = SetupCandidates(value);
      } else {
        // The second argument, as the self-extractor splits them.
        char argument[ScriptLineSize];
        // The first call only steps past the first argument. argument is cleared so that a
        // Shortcut with one argument leaves it empty, and an empty candidate is never reported.
        const char* next = NextArgument(value.c_str(), argument, sizeof argument);
        argument[0] = 0;
        if (next) NextArgument(next, argument, sizeof argument);
        candidates = ShortcutCandidates(Trimmed(argument), lengths);
      }
      bool found = false, skipped = false;
      for (const std::string& c : candidates) {
        // One system-style candidate keeps the whole line quiet, even when another candidate is
        // missing from the archive.
        if (NotFromTheArchive(c)) skipped = true;
        // Only a start as long as some stored name can be one: a long line
        // costs a look per blank, not a copy of the line per blank.
        if (!found && lengths.count(c.size()) && names.count(Folded(c))) found = true;
      }
      const std::string& shown = candidates.front();
      if (!found && !skipped && !shown.empty())
        warnings.push_back({number, std::string(ScriptCommandName(command)) + " target \"" + shown +
                                        "\" is not in the archive: the self-extractor will not find it in the "
                                        "destination"});
    }
    // Truncated lines never reach here, so the count can advance unconditionally.
    number++;
  }
  return warnings;
}

// Reads the whole file in 64 KiB chunks and returns its text in the ANSI code page. A file that
// cannot be opened gives an empty string.
std::string ReadScriptFile(const std::u16string& path) {
#ifdef _WIN32
  FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"rb");
#else
  // Three UTF-8 bytes per UTF-16 unit are enough for any path: no single unit needs more, and a
  // surrogate pair needs four bytes for its two units.
  std::string utf8(path.size() * 3 + 1, '\0');
  WideToUtf8(path.c_str(), &utf8[0], static_cast<int>(utf8.size()));
  FILE* f = fopen(utf8.c_str(), "rb");
#endif
  if (!f) return std::string();
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);

  std::string text;
  // FF FE marks UTF-16 little-endian. Units are built from the byte pairs after it, and a final
  // odd byte is dropped.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    text = WideToAnsiText(wide);
  } else {
    // An EF BB BF mark is dropped. The body is converted from UTF-8 only when it had that mark or
    // holds a byte of 0x80 or above, and it also passes the UTF-8 check. Pure ASCII, and bytes
    // that fail the check, are kept as ANSI.
    bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::string body = bom ? bytes.substr(3) : bytes;
    bool ascii = true;
    for (char c : body)
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if ((bom || !ascii) && IsValidUtf8(body)) {
      // One UTF-16 unit per UTF-8 byte, plus a terminator, is always room enough, as a four-byte
      // sequence gives only two units.
      std::u16string wide(body.size() + 1, u'\0');
      Utf8ToWide(body.c_str(), &wide[0], static_cast<int>(wide.size()));
      wide.resize(WideLength(wide.c_str()));
      text = WideToAnsiText(wide);
    } else {
      text = body;
    }
  }
  return text;
}

// An unreadable file reaches CheckScript as empty text.
std::vector<ScriptWarning> CheckScriptFile(const std::u16string& path) { return CheckScript(ReadScriptFile(path)); }
