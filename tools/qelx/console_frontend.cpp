/*
 * Puts the extraction engine's callbacks on a terminal. The engine announces each entry through
 * ShowStatus or ShowStatusWide, which resets the entry's names and the byte counters that
 * ShowProgress and PrintSummary use. Error lines come through LogErrorLine, which matches them
 * against the message templates to replace the engine's narrow name with the form shown to the
 * user, and appends the system's reason. Questions read the terminal only when Interactive is set
 * and otherwise answer for the user. SetArchive must come first for lines about the archive to be
 * recognized.
 */
#include "console_frontend.h"

#include <cstdio>
#include <cstring>

#include "core/error_state.h"
#include "core/messages.h"
#include "crypt/secure_zero.h"
#include "extract/target_name.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "tool_support.h"

namespace {
// An engine line taken apart: which message it is and the name it carries.
struct ParsedLine {
  // Stays 0 when the line matched no known message.
  int Id = 0;
  bool HasName = false;
  std::string Name;
  std::string Prefix, Suffix;  // the text around the name
};

// Messages that name a file or the archive; of those that fail on a system
// call, the system's reason is added.
const int kNamedMessages[] = {MsgExtracting, MsgSkipping,     MsgHeaderCorrupt,   MsgUnknownMethod, MsgCannotOpen,
                              MsgCannotCreate, MsgCannotCreateFolder, MsgCrcEncrypted, MsgCrcFailed,
                              MsgPackedCrcFailed, MsgWrongPassword, MsgWriteError, MsgReadError, MsgExtractingFrom};
// Only these get the system's reason appended. MsgCloseError is among them, though it is matched
// without a name.
bool HasReason(int id) {
  return id == MsgCannotOpen || id == MsgCannotCreate || id == MsgCannotCreateFolder || id == MsgWriteError ||
         id == MsgReadError || id == MsgCloseError;
}

// Tries each named template as a prefix and a suffix around one %s; a template without %s is
// passed over.
ParsedLine Parse(const char* text) {
  ParsedLine best;
  size_t bestFixed = 0;
  const size_t length = strlen(text);
  for (int id : kNamedMessages) {
    std::string format = LoadText(id);
    size_t at = format.find("%s");
    if (at == std::string::npos) continue;
    std::string prefix = format.substr(0, at), suffix = format.substr(at + 2);
    size_t fixed = prefix.size() + suffix.size();
    // The longest match wins: "Extracting from %s" over "Extracting %s".
    if (length < fixed || fixed < bestFixed || strncmp(text, prefix.c_str(), prefix.size()) != 0 ||
        strcmp(text + length - suffix.size(), suffix.c_str()) != 0)
      continue;
    best.Id = id;
    best.HasName = true;
    // length >= fixed keeps prefix and suffix from overlapping, so the name is exactly what lies
    // between them and may be empty.
    best.Name.assign(text + prefix.size(), length - fixed);
    best.Prefix = prefix;
    best.Suffix = suffix;
    bestFixed = fixed;
  }
  // Only when no named template matched are the nameless messages compared whole. A match there
  // leaves HasName false.
  if (best.Id == 0) {
    for (int id : {MsgCloseError, MsgUnknownFormat, MsgArchiveHeaderCorrupt, MsgUnexpectedEnd, MsgVolumeAbsent}) {
      if (strcmp(text, LoadText(id)) == 0) best.Id = id;
    }
  }
  return best;
}

std::u16string ReasonText(uint32_t code) {
  // This code is worded here rather than asked of the system.
  if (code == LinkOnPathError) return u"a link is in the way (links below the destination are not followed)";
  char text[512];
  SystemErrorText(code, text, sizeof text);
  return FromAnsi(text);
}

// The MS-DOS date-time of the new file in the replace question.
std::u16string DosTimeText(uint32_t t) {
  char text[40];
  // Bits from the top: 7 of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minute, and 5
  // of seconds halved, so a seconds field of 10 shows as 20.
  FormatString(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (t >> 25) + 1980, (t >> 21) & 15, (t >> 16) & 31,
               (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
  return FromAscii(text);
}

std::u16string Number(uint64_t value) {
  char text[32];
  FormatString(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return FromAscii(text);
}
}  // namespace

ConsoleFrontend::ConsoleFrontend() = default;

// Wipes the password before the object's memory is given up.
ConsoleFrontend::~ConsoleFrontend() { SecureZero(password_, sizeof password_); }

void ConsoleFrontend::SetArchive(const char* engineName, const std::u16string& shown) {
  archiveNarrow_ = engineName;
  // archiveNarrow_ is what engine lines are compared with; only the escaped form is printed.
  archiveShown_ = EscapedText(shown);
}

void ConsoleFrontend::SetPassword(const char* password) { StrCopyBounded(password_, password, sizeof password_); }

void ConsoleFrontend::MakeShown() const {
  // Runs once per entry. ShowStatusWide clears shownMade_, and the flag starts true so nothing is
  // made before the first entry.
  if (shownMade_) return;
  shownMade_ = true;
  // An empty wide name is passed on as null.
  const WideChar* wide = entryWide_.empty() ? nullptr : reinterpret_cast<const WideChar*>(entryWide_.c_str());
  entryShown_ = DisplayName(entryNarrow_.c_str(), wide);
  // Error lines and questions about the file on disk show its name as made.
  char target[MaxNameLength];
  // MakeTargetChars works on copies (the wide one left zeroed when there is no wide name), so the
  // entry's own names stay as the engine gave them while targetNarrow_ gets the name written to
  // disk.
  StrCopyBounded(target, entryNarrow_.c_str(), sizeof target);
  WideChar targetWide[MaxNameLength] = {};
  if (wide) WideCopyBounded(targetWide, wide, MaxNameLength);
  MakeTargetChars(target, targetWide);
  targetNarrow_ = target;
  targetShown_ = DisplayName(target, targetWide);
}

std::u16string ConsoleFrontend::Shown(const char* name) const {
  MakeShown();
  // Compared in this order. A name that is none of the three goes through DisplayLine.
  if (!archiveNarrow_.empty() && archiveNarrow_ == name) return archiveShown_;
  if (!entryNarrow_.empty() && entryNarrow_ == name) return entryShown_;
  if (!targetNarrow_.empty() && targetNarrow_ == name) return targetShown_;
  return DisplayLine(name);
}

void ConsoleFrontend::PrintError(const std::u16string& text, bool aboutArchive) {
  std::u16string line = FromAscii(ToolName()) + u": ";
  // An error about the archive itself already names it, so the prefix is left off.
  if (!aboutArchive && !archiveShown_.empty()) line += archiveShown_ + u": ";
  line += text;
  // The same damage met again when the archive is read once more (its
  // opening looks ahead) is not news.
  if (line == lastError_) return;
  // Only the last line is remembered, and status or plain lines clear it, so the same error
  // printed after other output appears again.
  lastError_ = line;
  PrintLine(stderr, line);
}

void ConsoleFrontend::ReportArchiveProblem(const std::u16string& text) { PrintError(text, false); }

bool ConsoleFrontend::ShowStatus(const char* name, bool skipping) { return ShowStatusWide(name, nullptr, skipping); }

bool ConsoleFrontend::ShowStatusWide(const char* name, const char16_t* wideName, bool skipping) {
  entryNarrow_ = name;
  if (wideName)
    entryWide_ = wideName;
  else
    entryWide_.clear();
  shownMade_ = false;
  // The previous entry's size is added only now, when the next one starts; currentSize_ holds what
  // its last ShowProgress call reported.
  bytesBefore_ += currentSize_;
  bytesCurrent_ = currentSize_ = 0;
  // Skipped entries are not counted in entries_.
  if (!skipping) entries_++;
  if (!Quiet) {
    MakeShown();
    std::string format = LoadText(skipping ? MsgSkipping : MsgExtracting);
    size_t at = format.find("%s");
    std::u16string line = at == std::string::npos
                              ? FromAnsi(format.c_str())
                              : FromAnsi(format.substr(0, at).c_str()) + entryShown_ + FromAnsi(format.substr(at + 2).c_str());
    PrintLine(stdout, line);
    lastError_.clear();
  }
  // Returns false once RunState has left Running, as after a Cancel answer to a question.
  return RunState == Running;
}

// `done` and `total` are positions in the archive (the current volume of a
// set); the bytes shown are the ones written out, which is what the user waits for.
void ConsoleFrontend::ShowProgress(int64_t total, int64_t done, int64_t size, uint64_t written) {
  bytesCurrent_ = written;
  // Negative sizes and positions count as 0.
  currentSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (!ProgressWanted()) return;
  MakeShown();
  ShowProgressLine(done > 0 ? static_cast<uint64_t>(done) : 0, total > 0 ? static_cast<uint64_t>(total) : 0,
                   bytesBefore_ + bytesCurrent_, entryShown_);
}

void ConsoleFrontend::PrintSummary(bool tested) const {
  // Uses the last entry's full size rather than what was written of it. Example: entries of 100
  // and 200 bytes give bytesBefore_ 100 after the second ShowStatus and currentSize_ 200 from its
  // progress, so 300.
  const uint64_t bytes = bytesBefore_ + currentSize_;
  char text[160];
  snprintf(text, sizeof text, "%s %u %s, %llu bytes (", tested ? "Tested" : "Extracted", entries_,
           entries_ == 1 ? "entry" : "entries", static_cast<unsigned long long>(bytes));
  char time[64];
  snprintf(time, sizeof time, ") in %.2f s", ProgressSeconds());
  std::u16string line = FromAscii(text) + SizeText(bytes) + FromAscii(time);
  // Any logged error or an exit code other than ExitOk adds the note.
  if (LoggedErrorCount > 0 || ErrorState.ErrorCode != ExitOk) line += u", with errors (see above)";
  PrintLine(stdout, line);
}

void ConsoleFrontend::LogErrorLine(const char* given) {
  // Read before anything else can change it, and put back at the end, so whoever logged the line
  // still sees its own system error.
  uint32_t reason = LastSystemError();
  if (given[0] == 0) return;
  // The text may sit in one of LoadText's ring buffers, which the parsing
  // below reuses.
  char text[1024];
  StrCopyBounded(text, given, sizeof text);
  // Out of memory, nothing more may be allocated: the line goes out as it is.
  if (strcmp(text, LoadText(MsgNoMemory)) == 0) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", ToolName(), text);
    fflush(stderr);
    return;
  }
  ParsedLine line = Parse(text);
  // The missing password was already reported in words that say so.
  if (passwordMissing_ && line.Id == MsgWrongPassword) return;
  // A line about the archive is printed without the archive prefix, so its name does not appear
  // twice.
  bool aboutArchive = line.HasName && line.Name == archiveNarrow_;
  // The engine's narrow name is swapped for its display form; a line that matched no template is
  // shown whole.
  std::u16string shown = line.HasName ? FromAnsi(line.Prefix.c_str()) + Shown(line.Name.c_str()) +
                                            FromAnsi(line.Suffix.c_str())
                                      : DisplayLine(text);
  if (HasReason(line.Id) && reason != 0) shown += u": " + ReasonText(reason);
  PrintError(shown, aboutArchive);
  SetLastSystemError(reason);
}

void ConsoleFrontend::LogPlainLine(const char* text) {
  if (Quiet) return;
  PrintLine(stdout, DisplayLine(text));
  lastError_.clear();
}

bool ConsoleFrontend::AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) {
  // Nothing can be written into an empty buffer.
  if (outSize == 0) return false;
  out[0] = 0;
  // A password given with -p, or typed once, is reused for every later ask without a prompt.
  if (password_[0] == 0) {
    const std::u16string what = kind == PasswordKind::Headers ? u"the archive's list of files" : Shown(name);
    if (!Interactive) {
      // Without a terminal the run fails fatally, and passwordMissing_ mutes the wrong-password
      // lines that LogErrorLine gets next.
      PrintError(what + u" is encrypted: a password is needed (-p PASSWORD)", false);
      passwordMissing_ = true;
      SetErrorCode(ExitFatal);
      return false;
    }
    std::u16string typed;
    // A failed read or an empty line cancels the run.
    if (!ReadTerminalLine(u"Password for " + what + u": ", typed, false) || typed.empty()) {
      RunState = CancelRequested;
      return false;
    }
    std::string ansi;
    // The password must convert to ANSI and still leave room for the terminator in password_, so
    // at most 127 bytes.
    bool usable = ToAnsi(typed, ansi) && ansi.size() < sizeof password_;
    // Each plain copy is wiped as soon as it is no longer needed.
    WipeText(typed);
    if (!usable) {
      WipeText(ansi);
      PrintError(u"the password holds characters this system's code page lacks, or is too long", false);
      RunState = CancelRequested;
      return false;
    }
    SetPassword(ansi.c_str());
    WipeText(ansi);
  }
  StrCopyBounded(out, password_, outSize);
  // True only when a non-empty password was copied out.
  return out[0] != 0;
}

bool ConsoleFrontend::ReadNewName(char* name) {
  std::u16string typed;
  // A failed read cancels but returns true, so AskReplace does not ask again and finds RunState to
  // return Cancel.
  if (!ReadTerminalLine(u"New name: ", typed, true)) {
    RunState = CancelRequested;
    return true;
  }
  // A typed name is made safe exactly like an archived one: it stays inside
  // the destination and holds only characters a file name may hold.
  std::u16string path = EnginePath(typed, false);
  // A name too long for the buffers is refused and asked for again.
  if (path.size() >= static_cast<size_t>(MaxNameLength)) return false;
  WideChar wide[MaxNameLength];
  WideCopyBounded(wide, reinterpret_cast<const WideChar*>(path.c_str()), MaxNameLength);
  SafeRelativePath(wide, wide);
  MakeNameUsable(wide);
  char narrow[MaxNameLength] = {};
  MakeTargetChars(narrow, wide);
  // WideToChar overwrites what MakeTargetChars put in narrow. exact holds only when that ANSI text
  // reads back as the same wide name.
  bool exact = WideToChar(wide, narrow, MaxNameLength) && FromAnsi(narrow) == reinterpret_cast<const char16_t*>(wide);
  // A name that comes out empty is asked for again.
  if (narrow[0] == 0) return false;
  if (!exact) {
    // The engine goes on with the narrow name alone.
    PrintPrompt(u"That name holds characters this system's code page lacks; choose another.\n");
    return false;
  }
  StrCopyBounded(name, narrow, MaxNameLength);
  return true;
}

ReplaceAnswer ConsoleFrontend::AskReplace(ReplaceAnswer, char* name, uint32_t newSize, uint32_t newDosTime) {
  // A -y or -n policy, or an earlier All or Never answer, decides before anything is asked.
  if (Replace == ReplacePolicy::All || replaceAll_) return ReplaceAnswer::Replace;
  if (Replace == ReplacePolicy::None || skipAll_) return ReplaceAnswer::Keep;
  const std::u16string shown = Shown(name);
  if (!Interactive) {
    PrintError(u"kept the existing " + shown + u" (no terminal to ask: -y replaces, -n keeps without a word)", false);
    // Without a terminal the file is kept and a warning code is set.
    SetErrorCode(ExitWarning);
    return ReplaceAnswer::Keep;
  }
  // Empty or unrecognised input asks again, as does a Rename whose new name is refused.
  for (;;) {
    std::u16string line;
    if (!ReadTerminalLine(shown + u" already exists; replace it with the archived file (" + Number(newSize) +
                              u" bytes, " + DosTimeText(newDosTime) + u")?\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [C]ancel: ",
                          line, true)) {
      RunState = CancelRequested;
      return ReplaceAnswer::Cancel;
    }
    switch (line.empty() ? u' ' : line[0]) {
      case u'y': case u'Y':
        return ReplaceAnswer::Replace;
      case u'n': case u'N':
        return ReplaceAnswer::Keep;
      case u'a': case u'A':
        replaceAll_ = true;
        return ReplaceAnswer::Replace;
      case u'e': case u'E':
        skipAll_ = true;
        return ReplaceAnswer::Keep;
      case u'c': case u'C':
        RunState = CancelRequested;
        return ReplaceAnswer::Cancel;
      case u'r': case u'R':
        if (!ReadNewName(name)) continue;
        if (RunState != Running) return ReplaceAnswer::Cancel;
        return ReplaceAnswer::Rename;
      default:
        break;
    }
  }
}

bool ConsoleFrontend::AskNextVolume(char* name) {
  // False gives up: without a terminal, on a failed read, on q, or when the typed path does not
  // fit or does not survive the trip to ANSI.
  if (!Interactive) return false;
  std::u16string line;
  if (!ReadTerminalLine(FromAnsi(LoadText(MsgNextVolume)) + u": " + Shown(name) +
                            u"\nEnter the path of the next volume, Enter to retry, or q to give up: ",
                        line, true))
    return false;
  if (line == u"q" || line == u"Q") return false;
  // Enter alone returns true with name unchanged, so the same volume is tried again.
  if (!line.empty()) {
    std::u16string path = EnginePath(line, true);
    char narrow[MaxNameLength];
    WideChar wide[MaxNameLength];
    WideCopyBounded(wide, reinterpret_cast<const WideChar*>(path.c_str()), MaxNameLength);
    // The volume switch takes a narrow name only.
    if (path.size() >= static_cast<size_t>(MaxNameLength) || !WideToChar(wide, narrow, MaxNameLength) ||
        FromAnsi(narrow) != path)
      return false;
    StrCopyBounded(name, narrow, MaxNameLength);
  }
  return true;
}

bool ConsoleFrontend::AskRetryWrite(const char* text, const char* caption) {
  if (!Interactive) return false;
  std::u16string line;
  if (!ReadTerminalLine(DisplayLine(caption) + u": " + DisplayLine(text) + u"\n[R]etry or [C]ancel: ", line, true))
    return false;
  // Only an answer starting with r or R retries; an empty line cancels.
  return !line.empty() && (line[0] == u'r' || line[0] == u'R');
}

void ConsoleFrontend::FinishAfterStop() {
  // Both streams are flushed so buffered lines are written out once the engine has stopped.
  fflush(stdout);
  fflush(stderr);
}
