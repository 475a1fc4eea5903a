// qelx: lists, tests and extracts QEL archives and self-extractors from the
// command line with the same engine as the self-extractor.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "archive/volumes.h"
#include "console_frontend.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "crypt/secure_zero.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "tool_support.h"

namespace {

const char kUsageLine[] = "usage: qelx l|t|x [-o DIR] [-y | -n] [-p PASSWORD] [-q] [--json] ARCHIVE\n";
const char kUsage[] =
    "  l  list the entries, the archive's flags and its comment\n"
    "  t  test: decode and check every file, write nothing\n"
    "  x  extract with full paths into DIR (default: the current folder)\n"
    "  -o DIR       the destination folder (made when missing)\n"
    "  -y           replace existing files without asking\n"
    "  -n           keep existing files without asking or a word\n"
    "  -p PASSWORD  the password of encrypted files and headers (also -pPASSWORD)\n"
    "  -q           quiet: no line per file, no progress, no summary (errors still)\n"
    "  --json       with l: the listing as one JSON document\n"
    "  -h, --help   this text\n"
    "  --           end of switches\n"
    "Questions (replace, password, next volume) are asked only when the standard\n"
    "input is a terminal; otherwise existing files are kept with a warning.\n"
    "Progress is shown on standard error only when it is a terminal.\n"
    "Exit codes: 0 done, 1 warning, 2 fatal error or a wrong command line,\n"
    "3 damaged data, 5 write error, 6 cannot open, 8 no memory, 9 cannot create,\n"
    "255 cancelled.\n";

int UsageError(const std::u16string& why) {
  PrintLine(stderr, u"qelx: " + why);
  fputs(kUsageLine, stderr);
  fputs("(qelx -h lists every switch)\n", stderr);
  return ExitCommandLine;
}
int UsageError(const char* why) { return UsageError(FromAscii(why)); }

std::string Attributes(const FileHeader& h) {
  std::string a = "-----";
  if (h.IsDirectory()) a[0] = 'D';
  if (h.Attributes & 0x01) a[1] = 'R';
  if (h.Attributes & 0x02) a[2] = 'H';
  if (h.Attributes & 0x04) a[3] = 'S';
  if (h.BlockFlags & FileEncrypted) a[4] = '*';
  return a;
}

// Text for a JSON string: everything outside printable ASCII as \uXXXX, so
// that the document is plain ASCII whatever the console's code page.
std::string Json(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      FormatString(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
      out += hex;
    }
  }
  return out + "\"";
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

// "m0" (stored) to "m5" as qelpack's switches name them.
int MethodLevel(const FileHeader& h) {
  return h.CompressionMethod >= 0x30 && h.CompressionMethod <= 0x35 ? h.CompressionMethod - 0x30 : -1;
}

std::u16string CommentText(ArchiveReader& reader) {
  GrowArray<char> text;
  GrowArray<WideChar> wide;
  if (!reader.ReadComment(&text, &wide)) return std::u16string();
  std::u16string out;
  for (size_t i = 0; i < wide.Size(); i++) out += static_cast<char16_t>(wide[i]);
  return out;
}

// Lists from the reader the probe opened (its main header already read).
int List(ArchiveReader& reader, const std::u16string& archiveShown, bool json) {
  const int before = ErrorState.ErrorCode;
  const std::u16string comment = CommentText(reader);
  if (reader.HasComment && comment.empty() && ErrorState.ErrorCode == ExitDataError && before != ExitDataError)
    PrintLine(stderr, u"qelx: " + archiveShown + u": the comment is damaged or larger than 4 MB; it is not shown");
  std::string doc;
  char text[256];
  if (json) {
    doc = "{\"archive\": " + Json(archiveShown) + ", \"solid\": " + JsonBool(reader.IsSolid) +
          ", \"volume\": " + JsonBool(reader.IsVolume) + ", \"encryptedHeaders\": " +
          JsonBool(reader.HeadersEncrypted) + ", \"comment\": " + (reader.HasComment ? Json(comment) : "null") +
          ",\n \"entries\": [";
  } else {
    std::u16string flags;
    if (reader.IsSolid) flags += u", solid";
    if (reader.HeadersEncrypted) flags += u", encrypted headers";
    if (reader.IsVolume) flags += u", volume set";
    PrintLine(stdout, u"Archive: " + archiveShown);
    PrintLine(stdout, u"Flags: " + (flags.empty() ? u"none" : flags.substr(2)));
    if (reader.HasComment) {
      PrintLine(stdout, u"Comment:");
      // Line by line, so that each control character in it is shown escaped.
      size_t at = 0;
      while (at <= comment.size()) {
        size_t next = comment.find(u'\n', at);
        if (next == std::u16string::npos) next = comment.size();
        std::u16string line = comment.substr(at, next - at);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        if (next < comment.size() || !line.empty()) PrintLine(stdout, u"  " + line);
        at = next + 1;
      }
    }
    PrintLine(stdout, FromAscii("Modified                    Size       Packed    CRC32 Attr  Meth Name"));
  }
  uint64_t totalSize = 0, totalPacked = 0;
  uint32_t files = 0, entries = 0;
  while (reader.IsOpened()) {
    size_t n = reader.ReadBlock();
    if (n == 0) break;
    if (reader.LastKind == BlockEndArchive) {
      if (!(reader.End.BlockFlags & EndNextVolume)) break;
      if (!AdvanceVolume(reader, nullptr, 'L')) {
        SetErrorCode(ExitWarning);
        break;
      }
      reader.Seek(reader.BlockStart, FileBegin);
      continue;
    }
    if (reader.LastKind == BlockFile && !(reader.FileHead.BlockFlags & FileFromPrevious)) {
      FileHeader& h = reader.FileHead;
      char ansi[MaxNameLength];
      ConvertOemToAnsi(h.Name, ansi);
      const WideChar* wide = (h.BlockFlags & FileUnicodeName) ? h.WideName : nullptr;
      const TimeStamp& t = h.ModifiedTime;
      const int level = MethodLevel(h);
      const bool solid = (h.BlockFlags & FileSolid) != 0, encrypted = (h.BlockFlags & FileEncrypted) != 0;
      if (json) {
        FormatString(text, sizeof text,
                     "\"size\": %I64u, \"packed\": %I64u, \"crc32\": \"%08X\", "
                     "\"modified\": \"%04u-%02u-%02uT%02u:%02u:%02u\", \"attributes\": %u, \"method\": %d, ",
                     h.UnpackedSize, h.PackedSize, h.DataCrc, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                     h.Attributes, level);
        doc += std::string(entries ? ",\n  " : "\n  ") + "{\"name\": " + Json(PlainName(ansi, wide)) +
               ", \"directory\": " + JsonBool(h.IsDirectory()) + ", " + text + "\"solid\": " + JsonBool(solid) +
               ", \"encrypted\": " + JsonBool(encrypted) + "}";
      } else {
        char method[8] = "??";
        if (level >= 0) FormatString(method, sizeof method, "m%d%s", level, solid ? "s" : "");
        FormatString(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u %12I64u %12I64u %08X %s %-4s ", t.Year,
                     t.Month, t.Day, t.Hour, t.Minute, t.Second, h.UnpackedSize, h.PackedSize, h.DataCrc,
                     Attributes(h).c_str(), method);
        // Names as the extraction lines show them: the Unicode name when there
        // is one, separators as this system writes them, controls escaped.
        PrintLine(stdout, FromAscii(text) + DisplayName(ansi, wide));
      }
      entries++;
      if (!h.IsDirectory()) files++;
      totalSize += h.UnpackedSize;
      totalPacked += h.PackedSize;
    }
    if (!reader.IsOpened()) break;
    reader.SkipBlock();
  }
  if (json) {
    FormatString(text, sizeof text, "],\n \"files\": %u, \"size\": %I64u, \"packed\": %I64u}\n", files,
                 totalSize, totalPacked);
    fputs((doc + text).c_str(), stdout);
    fflush(stdout);
  } else {
    FormatString(text, sizeof text, "%u files, %I64u bytes, %I64u packed", files, totalSize, totalPacked);
    PrintLine(stdout, FromAscii(text));
  }
  return ErrorState.ErrorCode;
}

bool AsksForHelp(const std::vector<std::u16string>& args) {
  for (const std::u16string& a : args) {
    if (a == u"--") break;  // what follows is names, "-h" among them
    if (a == u"-h" || a == u"--help" || a == u"-?" || a == u"/?") return true;
  }
  return false;
}

// What the command line asks for.
struct Request {
  char Letter = 0;  // l, t or x
  std::u16string Archive;
  std::u16string Destination;
  bool HaveDestination = false;
  bool Quiet = false;
  bool Json = false;
};

// Parses the arguments after the command into the request, the frontend's
// answers and the password; ExitOk, or the code of a usage error.
class ArgumentParser {
 public:
  ArgumentParser(const std::vector<std::u16string>& args, Request& request, ConsoleFrontend& frontend,
                 ExtractOptions& options)
      : args_(args), request_(request), frontend_(frontend), options_(options) {}

  int Run() {
    bool haveArchive = false, switchesEnd = false;
    for (i_ = 1; i_ < args_.size(); i_++) {
      const std::u16string& a = args_[i_];
      if (switchesEnd || a.size() < 2 || a[0] != u'-') {
        if (haveArchive) return UsageError("give one archive");
        request_.Archive = a;
        haveArchive = true;
      } else if (a == u"--") {
        switchesEnd = true;
      } else {
        int code = TakeSwitch(a);
        if (code != ExitOk) return code;
      }
    }
    if (!haveArchive) return UsageError("no archive given");
    if (request_.HaveDestination && request_.Letter != 'x') return UsageError("-o is for x only");
    if (request_.Json && request_.Letter != 'l') return UsageError("--json is for l only");
    return ExitOk;
  }

 private:
  int TakeSwitch(const std::u16string& a) {
    if (a[1] == u'o') {
      if (!Value(a, request_.Destination) || request_.Destination.empty()) return UsageError("-o needs a folder");
      request_.HaveDestination = true;
    } else if (a == u"-y") {
      frontend_.Replace = ConsoleFrontend::ReplacePolicy::All;
    } else if (a == u"-n") {
      frontend_.Replace = ConsoleFrontend::ReplacePolicy::None;
    } else if (a == u"-q") {
      request_.Quiet = true;
    } else if (a == u"--json") {
      request_.Json = true;
    } else if (a[1] == u'p') {
      return TakePassword(a);
    } else {
      // Nothing that may be a password is echoed.
      return UsageError(u"unknown switch " + (a.compare(0, 3, u"-hp") == 0 ? u"-hp..." : a));
    }
    return ExitOk;
  }

  int TakePassword(const std::u16string& a) {
    std::u16string given;
    if (!Value(a, given) || given.empty()) return UsageError("-p needs the password");
    std::string ansi;
    bool usable = ToAnsi(given, ansi) && ansi.size() < sizeof options_.GlobalPassword;
    WipeText(given);
    if (!usable) {
      WipeText(ansi);
      return UsageError("the password holds characters this system's code page lacks, or is too long");
    }
    StrCopyBounded(options_.GlobalPassword, ansi.c_str(), sizeof options_.GlobalPassword);
    WipeText(ansi);
    return ExitOk;
  }

  // A switch's value, attached or as the next argument.
  bool Value(const std::u16string& a, std::u16string& out) {
    if (a.size() > 2) {
      out = a.substr(2);
      return true;
    }
    if (i_ + 1 >= args_.size()) return false;
    out = args_[++i_];
    return true;
  }

  const std::vector<std::u16string>& args_;
  Request& request_;
  ConsoleFrontend& frontend_;
  ExtractOptions& options_;
  size_t i_ = 0;
};

// Questions go to the terminal only when there is one to answer them;
// listing shows no progress.
void StartFrontend(ConsoleFrontend& frontend, const Request& request, const ExtractOptions& options) {
  frontend.Interactive = InputIsTerminal();
  frontend.Quiet = request.Letter == 'l' || request.Quiet;
  StartProgress(request.Letter != 'l' && !request.Quiet);
  if (options.GlobalPassword[0]) frontend.SetPassword(options.GlobalPassword);
  SetFrontend(&frontend);
}

// Opens the archive and, for l, lists it. False when the run ends here with
// `code`; the engine passes over a file that holds no archive without a word
// (the self-extractor only ever opens itself), but a console user who names
// one file must hear why nothing happened.
bool OpenArchiveFor(const Request& request, const NamePair& archiveName, ExtractOptions& options, int& code) {
  ArchiveReader reader(&options);
  reader.ReportErrors = false;
  SetLastSystemError(0);
  if (!reader.Open(archiveName.Narrow, archiveName.Wide(), false, true)) {
    ReportOpenError(nullptr, archiveName.Narrow);
    code = ExitOpenError;
    return false;
  }
  reader.ReportErrors = true;
  // Opening looks past the main header, so encrypted headers ask for their
  // password here already; without one the engine's break must not end
  // the process as a cancel (the missing password has been reported).
  ErrorState.BreakStops = false;
  // A damaged main header is reported and passed over, as the extraction does.
  bool found = reader.DetectArchive(true);
  ErrorState.BreakStops = true;
  code = ExitOk;
  if (RunState != Running) code = ExitCancelled;
  else if (ErrorState.ErrorCode == ExitFatal) code = ExitFatal;
  else if (!found) {
    if (LoggedErrorCount == 0) ReportMessage(nullptr, MsgUnknownFormat);
    code = ErrorState.ErrorCode > ExitWarning ? ErrorState.ErrorCode : ExitFatal;
  }
  if (code != ExitOk) return false;
  if (request.Letter == 'l') code = List(reader, EscapedText(request.Archive), request.Json);
  return true;
}

// Makes the destination folder (when missing) the current one.
int EnterDestination(const std::u16string& destination) {
  NamePair folder;
  bool ok = MakeNamePair(EnginePath(destination, false), folder);
  if (ok) {
    CreatePath(folder.Narrow, folder.Wide(), false);
    ok = SetCurrentDir(folder.Narrow, folder.Wide());
  }
  if (ok) return ExitOk;
  uint32_t reason = LastSystemError();
  char text[512];
  SystemErrorText(reason, text, sizeof text);
  PrintLine(stderr, u"qelx: cannot use the folder " + destination + u": " + FromAnsi(text));
  return ExitCreateError;
}

// Tests or extracts every entry; the engine's error code.
int Extract(const Request& request, const NamePair& archiveName, ExtractOptions& options,
            ConsoleFrontend& frontend) {
  options.CommandLetter = request.Letter == 't' ? 'T' : 'X';
  options.FileMasks.AddString("*");
  options.ArchiveNames.AddString(archiveName.Narrow, archiveName.Wide());
  RunExtraction(options);
  int code = ErrorState.ErrorCode;
  ClearProgressLine();
  if (!request.Quiet) frontend.PrintSummary(request.Letter == 't');
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  StartTool("qelx");
  std::vector<std::u16string> args = ToolArguments(argc, argv);
  if (AsksForHelp(args)) {
    fputs(kUsageLine, stdout);
    fputs(kUsage, stdout);
    return ExitOk;
  }
  if (args.empty()) return UsageError("no command given");
  const std::u16string& command = args[0];
  if (command.size() != 1 || !strchr("ltxLTX", static_cast<char>(command[0])) || command[0] > 0x7F)
    return UsageError("the command is l, t or x");

  Request request;
  request.Letter = static_cast<char>(command[0] | 0x20);
  ConsoleFrontend frontend;
  ExtractOptions options;
  int code = ArgumentParser(args, request, frontend, options).Run();
  for (std::u16string& a : args) WipeText(a);
  if (code != ExitOk) return code;

  StartFrontend(frontend, request, options);

  // The engine extracts into the current folder: the archive's name is made
  // absolute before the destination becomes the current folder.
  NamePair archiveName;
  if (!MakeNamePair(EnginePath(request.Archive, true), archiveName)) {
    PrintLine(stderr, u"qelx: " + request.Archive + u": the name is too long");
    return ExitFatal;
  }
  frontend.SetArchive(archiveName.Narrow, request.Archive);
  if (!OpenArchiveFor(request, archiveName, options, code)) return code;

  if (request.Letter != 'l') {
    if (request.HaveDestination) {
      code = EnterDestination(request.Destination);
      if (code != ExitOk) return code;
    }
    code = Extract(request, archiveName, options, frontend);
  }
  if (code == ExitOk && RunState != Running) code = ExitCancelled;
  // Whatever was reported as an error is at least a warning to a script.
  if (code == ExitOk && LoggedErrorCount > 0) code = ExitWarning;
  SetFrontend(nullptr);
  return code;
}
