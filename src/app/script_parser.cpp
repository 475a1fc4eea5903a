#include "app/script_parser.h"

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "core/error_state.h"
#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {
// One string rather than an array of pointers: the self-extractor carries no
// relocation for each name.
const char CommandNames[] =
    "Delete\0Text\0Title\0Path\0Silent\0Overwrite\0Setup\0TempMode\0License\0Presetup\0ExtSign\0Shortcut\0"
    "SavePath\0Uninstall\0";
constexpr uint8_t In(ScriptPhase phase) { return static_cast<uint8_t>(1u << static_cast<int>(phase)); }
constexpr uint8_t EveryPhase = 0xFF;
// The phases in which each command acts, in the command table's order.
const uint8_t CommandPhases[ScriptCommandCount] = {
    In(ScriptPhase::BeforeExtraction),                                // Delete
    In(ScriptPhase::DialogReady),                                     // Text
    In(ScriptPhase::DialogReady),                                     // Title
    In(ScriptPhase::DialogReady),                                     // Path
    EveryPhase,                                                       // Silent
    EveryPhase,                                                       // Overwrite
    In(ScriptPhase::AfterDialog),                                     // Setup
    In(ScriptPhase::LicenseAccepted) | In(ScriptPhase::CommentRead),  // TempMode
    In(ScriptPhase::LicenseDialog),                                   // License
    In(ScriptPhase::InstallPressed),                                  // Presetup
    0,                                                                // ExtSign
    In(ScriptPhase::AfterExtraction),                                 // Shortcut
    In(ScriptPhase::CommentRead),                                     // SavePath
    In(ScriptPhase::CommentRead),                                     // Uninstall
};

void* AllocateOrStop(size_t size) {
  void* p = malloc(size);
  if (!p) ReportMemoryError();
  return p;
}

// Copies at most size-1 characters of [begin, end) and terminates.
void CopyRange(const char* begin, const char* end, char* out, size_t size) {
  size_t n = static_cast<size_t>(end - begin);
  if (n > size - 1) n = size - 1;
  memcpy(out, begin, n);
  out[n] = 0;
}
}  // namespace

const char* ReadScriptLine(const char* source, char* line, char* value, size_t size, bool* truncated,
                           bool* hasValue) {
  *truncated = false;
  *hasValue = false;
  if (!source || !*source) return nullptr;
  size_t n = 0;
  size_t valueStart = 0;
  while (*source && *source != '\n' && *source != '\r') {
    if (value && !*hasValue && *source == '=') {
      *hasValue = true;
      valueStart = n;
      source++;
      continue;
    }
    if (n >= size - 1) {
      *truncated = true;
      break;
    }
    line[n++] = *source++;
  }
  line[n] = 0;
  if (!*truncated) {
    if (*source == '\n') {
      source++;
    } else if (*source == '\r') {
      source++;
      // Only the line feed of a CR LF pair belongs to this line end; a lone
      // CR (old Mac text) must not swallow the first character of the next line.
      if (*source == '\n') source++;
    }
  }
  if (value) {
    value[0] = 0;
    if (*hasValue) {
      char expanded[ScriptLineSize];
      ExpandEnvironmentText(line + valueStart, expanded, sizeof expanded);
      StrCopyBounded(value, expanded, size);
      line[valueStart] = 0;
    }
  }
  return source;
}

const char* NextArgument(const char* source, char* out, size_t outSize) {
  out[0] = 0;
  if (!source || !*source) return nullptr;
  const char* start = source;
  const char* p = source;
  size_t n = 0;
  bool quoted = false;
  auto put = [&](char c) {
    if (n < outSize - 1) out[n++] = c;
  };
  while (*p) {
    char c = *p;
    if (c == ',' && !quoted) {
      p++;
      while (*p == ' ' || *p == '\t') p++;
      out[n] = 0;
      return p;
    }
    if (c == '"') {
      if (p[1] == '"') {
        // "" alone before a comma or the end is an empty quoted argument.
        if (p == start && (p[2] == ',' || p[2] == 0)) {
          p += 2;
          continue;
        }
        put('"');
        p += 2;
        continue;
      }
      if (quoted) {
        quoted = false;
        p++;
        continue;
      }
      if (strchr(p + 1, '"')) {
        quoted = true;
        p++;
        continue;
      }
    }
    put(c);
    p++;
  }
  out[n] = 0;
  return p;
}

char* ReadTextBlock(const char* source) {
  char* result = static_cast<char*>(AllocateOrStop(TextBlockSize));
  result[0] = 0;
  size_t length = 0;
  char line[ScriptLineSize];
  bool truncated, hasValue;
  while ((source = ReadScriptLine(source, line, nullptr, sizeof line, &truncated, &hasValue)) != nullptr) {
    if (line[0] == '{' && length == 0) continue;
    if (line[0] == '}') break;
    size_t lineLength = strlen(line);
    // Room stays for the CR LF and the terminator.
    if (lineLength + length > TextBlockSize - 5) break;
    if (!truncated) {
      while (lineLength > 0 && line[lineLength - 1] == ' ') lineLength--;
    }
    memcpy(result + length, line, lineLength);
    length += lineLength;
    if (!truncated) {
      result[length++] = '\r';
      result[length++] = '\n';
    }
    result[length] = 0;
  }
  return result;
}

int FindScriptCommand(const char* name) {
  const char* command = CommandNames;
  for (int i = 0; i < ScriptCommandCount; i++, command += strlen(command) + 1)
    if (CompareNoCase(name, command) == 0) return i;
  return NoCommand;
}

const char* ScriptCommandName(int command) {
  if (command < 0 || command >= ScriptCommandCount) return "";
  const char* name = CommandNames;
  while (command-- > 0) name += strlen(name) + 1;
  return name;
}

bool CommandActsInPhase(int command, ScriptPhase phase) {
  const int n = static_cast<int>(phase);
  return command >= 0 && command < ScriptCommandCount && n >= 0 && n < ScriptPhaseCount &&
         (CommandPhases[command] >> n & 1);
}

void UnescapeQuestion(char* text) {
  char* out = text;
  const char* p = text;
  while (*p) {
    if (*p == '\\' && (p[1] == '\\' || p[1] == 'n')) {
      *out++ = p[1] == 'n' ? '\n' : '\\';
      p += 2;
      continue;
    }
    // A backslash can be the second byte of a double-byte character; it must
    // not escape what follows.
    const char* next = NextChar(p);
    while (p < next) *out++ = *p++;
  }
  *out = 0;
}

int SilentModeFromValue(int current, const char* value) {
  if (current == 1) return 1;
  return IsDigit(static_cast<unsigned char>(value[0])) ? value[0] - '0' : 2;
}

void ApplyOverwriteValue(const char* value, bool* replaceAll, bool* skipAll) {
  switch (value[0]) {
    case 0:
    case '1':
      *replaceAll = true;
      *skipAll = false;
      break;
    case '0':
      *replaceAll = false;
      *skipAll = false;
      break;
    case '2':
      *replaceAll = false;
      *skipAll = true;
      break;
    default: break;
  }
}

bool ScriptTextIsFull() { return App.ScriptTextFull && App.ScriptText == App.ScriptTextBuilt; }

void AppendScriptText(const char* text) {
  // The length and room of the text are kept between calls, and the room
  // grows by half at least: a script of many Text lines must not measure and
  // copy the whole text again for each line. Anything but this function only
  // ever frees ScriptText and sets it null, which starts a new text.
  if (App.ScriptText == nullptr || App.ScriptText != App.ScriptTextBuilt) {
    App.ScriptTextLength = App.ScriptText ? strlen(App.ScriptText) : 0;
    App.ScriptTextRoom = App.ScriptText ? App.ScriptTextLength + 1 : 0;
    App.ScriptTextFull = false;
  }
  const size_t separator = App.ScriptText ? 4 : 0;
  const size_t add = strlen(text);
  const size_t needed = App.ScriptTextLength + separator + add + 5;
  // Once one text did not fit, none after it is taken either: the text stays
  // what the start of the script made it, and the reader stops paying for it.
  if (App.ScriptTextFull || needed > MaxScriptTextSize) {
    App.ScriptTextFull = true;
    App.ScriptTextBuilt = App.ScriptText;
    return;
  }
  if (needed > App.ScriptTextRoom) {
    size_t grown = App.ScriptTextRoom + App.ScriptTextRoom / 2;
    if (grown < needed || grown < App.ScriptTextRoom) grown = needed;
    char* bigger = static_cast<char*>(realloc(App.ScriptText, grown));
    if (!bigger) {
      ReportMemoryError();
      return;
    }
    App.ScriptText = bigger;
    App.ScriptTextRoom = grown;
  }
  if (separator) memcpy(App.ScriptText + App.ScriptTextLength, "<br>", 4);
  memcpy(App.ScriptText + App.ScriptTextLength + separator, text, add + 1);
  App.ScriptTextLength += separator + add;
  App.ScriptTextBuilt = App.ScriptText;
}

bool ComposeDestination(const char* value, const char* programFiles, char* out, size_t outSize) {
  if (*value == '"') value++;
  size_t length = strlen(value);
  if (length >= 1024 || length >= outSize) return false;
  if (value[0] == '.' && value[1] == '\\') {
    memcpy(out, value + 2, length - 1);
  } else if (value[0] == '\\' || (value[0] && value[1] == ':')) {
    memcpy(out, value, length + 1);
  } else {
    size_t prefix = strlen(programFiles);
    if (prefix >= outSize - 1) return false;
    memcpy(out, programFiles, prefix + 1);
    if (prefix > 0 && *PointToLastChar(out) != '\\') {
      out[prefix++] = '\\';
      out[prefix] = 0;
    }
    // A value that does not fit under the prefix would leave the bare
    // program-files folder as the destination; the command is dropped instead.
    if (prefix + length >= 1023 || prefix + length >= outSize) return false;
    memcpy(out + prefix, value, length + 1);
  }
  char* last = PointToLastChar(out);
  if (*last == '"') *last = 0;
  return true;
}

void MakeSavedValueName(const char* defaultDestination, char* out, size_t outSize) {
  size_t n = 0;
  const char* p = defaultDestination;
  while (*p && n < outSize - 1) {
    const char* next = NextChar(p);
    if (next - p == 1 && (*p == ':' || *p == '\\' || *p == '/')) {
      out[n++] = '%';
      p = next;
      continue;
    }
    if (n + static_cast<size_t>(next - p) > outSize - 1) break;
    while (p < next) out[n++] = *p++;
  }
  out[n] = 0;
}

int ShortcutLocation(const char* argument) {
  switch (ToUpperAnsi(static_cast<uint8_t>(argument[0]))) {
    case 'P': return FolderPrograms;
    case 'S': return FolderStartMenu;
    case 'T': return FolderStartup;
    default: return FolderDesktop;
  }
}

void SplitTempQuestion(const char* value, const char* firstArgument, const char* secondArgument, char* question,
                       char* title, size_t size) {
  question[0] = 0;
  title[0] = 0;
  if (!strchr(value, ',')) {
    const char* at = FindNameChar(value, '@');
    if (at) {
      CopyRange(value, at, question, size);
      StrCopyBounded(title, at + 1, size);
    }
  }
  if (!title[0]) {
    StrCopyBounded(question, firstArgument, size);
    StrCopyBounded(title, secondArgument, size);
  }
}
