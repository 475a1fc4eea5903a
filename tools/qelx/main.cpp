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

const char kUsage[] =
    "usage: qelx l|t|x [-o DIR] [-y | -n] [-p PASSWORD] ARCHIVE\n"
    "  l  list the entries\n"
    "  t  test: decode and check every file, write nothing\n"
    "  x  extract with full paths into DIR (default: the current folder)\n"
    "  -o DIR       the destination folder (made when missing)\n"
    "  -y           replace existing files without asking\n"
    "  -n           keep existing files without asking or a word\n"
    "  -p PASSWORD  the password of encrypted files and headers (also -pPASSWORD)\n"
    "  -h, --help   this text\n"
    "Questions (replace, password, next volume) are asked only when the standard\n"
    "input is a terminal; otherwise existing files are kept with a warning.\n"
    "Exit codes: 0 done, 1 warning, 2 fatal error, 3 damaged data, 5 write error,\n"
    "6 cannot open, 8 no memory, 9 cannot create, 255 cancelled.\n";

int UsageError(const char* why) {
  PrintLine(stderr, FromAscii("qelx: ") + FromAscii(why));
  fputs(kUsage, stderr);
  return ExitFatal;
}

std::string Attributes(const FileHeader& h) {
  std::string a = "-----";
  if (h.IsDirectory()) a[0] = 'D';
  if (h.Attributes & 0x01) a[1] = 'R';
  if (h.Attributes & 0x02) a[2] = 'H';
  if (h.Attributes & 0x04) a[3] = 'S';
  if (h.BlockFlags & FileEncrypted) a[4] = '*';
  return a;
}

// Lists from the reader the probe opened (its main header already read).
int List(ArchiveReader& reader) {
  PrintLine(stdout, FromAscii("Modified                    Size       Packed    CRC32 Attr  Name"));
  uint64_t totalSize = 0, totalPacked = 0;
  uint32_t files = 0;
  char text[256];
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
      const TimeStamp& t = h.ModifiedTime;
      FormatString(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u %12I64u %12I64u %08X %s ", t.Year, t.Month,
                   t.Day, t.Hour, t.Minute, t.Second, h.UnpackedSize, h.PackedSize, h.DataCrc,
                   Attributes(h).c_str());
      // Names as the extraction lines show them: the Unicode name when there
      // is one, separators as this system writes them, controls escaped.
      PrintLine(stdout, FromAscii(text) + DisplayName(ansi, (h.BlockFlags & FileUnicodeName) ? h.WideName : nullptr));
      if (!h.IsDirectory()) files++;
      totalSize += h.UnpackedSize;
      totalPacked += h.PackedSize;
    }
    if (!reader.IsOpened()) break;
    reader.SkipBlock();
  }
  FormatString(text, sizeof text, "%u files, %I64u bytes, %I64u packed", files, totalSize, totalPacked);
  PrintLine(stdout, FromAscii(text));
  return ErrorState.ErrorCode;
}

}  // namespace

int main(int argc, char** argv) {
  StartTool("qelx");
  std::vector<std::u16string> args = ToolArguments(argc, argv);
  for (const std::u16string& a : args) {
    if (a == u"-h" || a == u"--help" || a == u"-?" || a == u"/?") {
      fputs(kUsage, stdout);
      return ExitOk;
    }
  }
  if (args.empty()) return UsageError("no command given");
  const std::u16string& command = args[0];
  if (command.size() != 1 || !strchr("ltxLTX", static_cast<char>(command[0])) || command[0] > 0x7F)
    return UsageError("the command is l, t or x");
  const char letter = static_cast<char>(command[0] | 0x20);

  ConsoleFrontend frontend;
  ExtractOptions options;
  std::u16string destination, archive;
  bool haveDestination = false, haveArchive = false, switchesEnd = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::u16string& a = args[i];
    if (switchesEnd || a.size() < 2 || a[0] != u'-') {
      if (haveArchive) return UsageError("give one archive");
      archive = a;
      haveArchive = true;
      continue;
    }
    // Switches with a value take it attached or as the next argument.
    auto value = [&](std::u16string& out) {
      if (a.size() > 2) {
        out = a.substr(2);
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == u"--") {
      switchesEnd = true;
    } else if (a[1] == u'o') {
      if (!value(destination) || destination.empty()) return UsageError("-o needs a folder");
      haveDestination = true;
    } else if (a == u"-y") {
      frontend.Replace = ConsoleFrontend::ReplacePolicy::All;
    } else if (a == u"-n") {
      frontend.Replace = ConsoleFrontend::ReplacePolicy::None;
    } else if (a[1] == u'p') {
      std::u16string given;
      if (!value(given) || given.empty()) return UsageError("-p needs the password");
      std::string ansi;
      bool usable = ToAnsi(given, ansi) && ansi.size() < sizeof options.GlobalPassword;
      WipeText(given);
      if (!usable) {
        WipeText(ansi);
        return UsageError("the password holds characters this system's code page lacks, or is too long");
      }
      StrCopyBounded(options.GlobalPassword, ansi.c_str(), sizeof options.GlobalPassword);
      WipeText(ansi);
    } else {
      return UsageError("unknown switch");
    }
  }
  for (std::u16string& a : args) WipeText(a);
  if (!haveArchive) return UsageError("no archive given");
  if (haveDestination && letter != 'x') return UsageError("-o is for x only");

  frontend.Interactive = InputIsTerminal();
  frontend.Quiet = letter == 'l';
  if (options.GlobalPassword[0]) frontend.SetPassword(options.GlobalPassword);
  SetFrontend(&frontend);

  // The engine extracts into the current folder: the archive's name is made
  // absolute before the destination becomes the current folder.
  NamePair archiveName;
  if (!MakeNamePair(EnginePath(archive, true), archiveName)) {
    PrintLine(stderr, u"qelx: " + archive + u": the name is too long");
    return ExitFatal;
  }
  frontend.SetArchive(archiveName.Narrow, archive);

  int code = ExitOk;
  {
    // The engine passes over a file that holds no archive without a word (the
    // self-extractor only ever opens itself); a console user who names one
    // file must hear why nothing happened.
    ArchiveReader reader(&options);
    reader.ReportErrors = false;
    SetLastSystemError(0);
    if (!reader.Open(archiveName.Narrow, archiveName.Wide(), false, true)) {
      ReportOpenError(nullptr, archiveName.Narrow);
      return ExitOpenError;
    }
    reader.ReportErrors = true;
    // Opening looks past the main header, so encrypted headers ask for their
    // password here already; without one the engine's break must not end
    // the process as a cancel (the missing password has been reported).
    ErrorState.BreakStops = false;
    // A damaged main header is reported and passed over, as the extraction does.
    bool found = reader.DetectArchive(true);
    ErrorState.BreakStops = true;
    if (RunState != Running) return ExitCancelled;
    if (ErrorState.ErrorCode == ExitFatal) return ExitFatal;
    if (!found) {
      if (LoggedErrorCount == 0) ReportMessage(nullptr, LoadText(MsgUnknownFormat));
      return ErrorState.ErrorCode > ExitWarning ? ErrorState.ErrorCode : ExitFatal;
    }
    if (letter == 'l') code = List(reader);
  }

  if (letter != 'l') {
    if (haveDestination) {
      NamePair folder;
      bool ok = MakeNamePair(EnginePath(destination, false), folder);
      if (ok) {
        CreatePath(folder.Narrow, folder.Wide(), false);
        ok = SetCurrentDir(folder.Narrow, folder.Wide());
      }
      if (!ok) {
        uint32_t reason = LastSystemError();
        char text[512];
        SystemErrorText(reason, text, sizeof text);
        PrintLine(stderr, u"qelx: cannot use the folder " + destination + u": " + FromAnsi(text));
        return ExitCreateError;
      }
    }
    options.CommandLetter = letter == 't' ? 'T' : 'X';
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(archiveName.Narrow, archiveName.Wide());
    RunExtraction(options);
    code = ErrorState.ErrorCode;
  }
  if (code == ExitOk && RunState != Running) code = ExitCancelled;
  // Whatever was reported as an error is at least a warning to a script.
  if (code == ExitOk && LoggedErrorCount > 0) code = ExitWarning;
  SetFrontend(nullptr);
  return code;
}
