// qelx: lists, tests and extracts QEL archives and self-extractors from the
// command line with the same engine as the self-extractor.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "archive/volumes.h"
#include "console_frontend.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "crypt/secure_zero.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: qelx l|t|x [-o DIR] [-y] [-p PASSWORD] ARCHIVE\n"
          "  l  list the entries\n"
          "  t  test: decode and check every file, write nothing\n"
          "  x  extract with full paths into DIR (default: the current folder)\n"
          "  -y answer every replace question with yes\n"
          "  -p the password of encrypted files and headers\n");
}

// Names of the command line as the engine wants them: the narrow form in the
// ANSI code page, and on POSIX (where the command line is UTF-8) the wide twin
// that the file layer prefers.
struct NamePair {
  char narrow[MaxNameLength] = {};
  WideChar wide[MaxNameLength] = {};
};

bool MakeNamePair(const std::string& path, NamePair& out) {
  if (path.size() >= MaxNameLength) return false;
#ifdef _WIN32
  StrCopyBounded(out.narrow, path.c_str(), MaxNameLength);
#else
  Utf8ToWide(path.c_str(), out.wide, MaxNameLength);
  if (!WideToChar(out.wide, out.narrow, MaxNameLength)) return false;
  if (IsPrintableAscii(out.wide)) out.wide[0] = 0;
#endif
  return true;
}

std::string ToDisplay(const char* oemOrAnsi, const WideChar* wide) {
  WideChar units[MaxNameLength];
  if (wide && wide[0]) {
    WideCopyBounded(units, wide, MaxNameLength);
  } else if (!CharToWide(oemOrAnsi, units, MaxNameLength)) {
    return oemOrAnsi;
  }
  char utf8[MaxNameLength * 4];
  WideToUtf8(units, utf8, sizeof utf8);
  return utf8;
}

// The engine passes over a file that holds no archive without a word (the
// self-extractor only ever opens itself); a console user who names one file
// must hear why nothing happened: 109 and exit 6 when it cannot be opened,
// 120 and exit 2 when it holds no archive.
int ProbeArchive(ExtractOptions& options, const NamePair& archiveName) {
  const WideChar* wide = archiveName.wide[0] ? archiveName.wide : nullptr;
  {
    DiskFile file;
    if (!file.Open(archiveName.narrow, wide, false, true)) {
      ReportOpenError(nullptr, archiveName.narrow);
      return ExitOpenError;
    }
  }
  // A damaged main header is reported and passed over, as the extraction does.
  ArchiveReader reader(&options);
  if (reader.Open(archiveName.narrow, wide, false, true) && reader.DetectArchive(true)) return ExitOk;
  ReportMessage(nullptr, LoadText(MsgUnknownFormat), archiveName.narrow);
  return ExitFatal;
}

int List(ExtractOptions& options, const NamePair& archiveName) {
  ArchiveReader reader(&options);
  if (!reader.OpenArchive(archiveName.narrow, archiveName.wide[0] ? archiveName.wide : nullptr))
    return ErrorState.ErrorCode ? ErrorState.ErrorCode : ExitOpenError;
  printf("%-19s %12s %12s %8s %-5s %s\n", "Modified", "Size", "Packed", "CRC32", "Attr", "Name");
  uint64_t totalSize = 0, totalPacked = 0;
  uint32_t files = 0;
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
      char attr[6] = "-----";
      if (h.IsDirectory()) attr[0] = 'D';
      if (h.Attributes & 0x01) attr[1] = 'R';
      if (h.Attributes & 0x02) attr[2] = 'H';
      if (h.Attributes & 0x04) attr[3] = 'S';
      if (h.BlockFlags & FileEncrypted) attr[4] = '*';
      printf("%04u-%02u-%02u %02u:%02u:%02u %12llu %12llu %08X %s %s\n", t.Year, t.Month, t.Day, t.Hour, t.Minute,
             t.Second, static_cast<unsigned long long>(h.UnpackedSize),
             static_cast<unsigned long long>(h.PackedSize), h.DataCrc, attr,
             ToDisplay(ansi, (h.BlockFlags & FileUnicodeName) ? h.WideName : nullptr).c_str());
      if (!h.IsDirectory()) files++;
      totalSize += h.UnpackedSize;
      totalPacked += h.PackedSize;
    }
    if (!reader.IsOpened()) break;
    reader.SkipBlock();
  }
  printf("%u files, %llu bytes, %llu packed\n", files, static_cast<unsigned long long>(totalSize),
         static_cast<unsigned long long>(totalPacked));
  return ErrorState.ErrorCode;
}

}  // namespace

int main(int argc, char** argv) {
  InitLeadByteTable();
  PrepareEngine();
  if (argc < 3 || strlen(argv[1]) != 1 || !strchr("ltxLTX", argv[1][0])) {
    Usage();
    return ExitFatal;
  }
  const char command = static_cast<char>(argv[1][0] | 0x20);
  std::string destination, archive;
  ConsoleFrontend frontend;
  ExtractOptions options;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      destination = argv[++i];
    } else if (a == "-y") {
      frontend.assumeYes = true;
    } else if (a == "-p" && i + 1 < argc) {
      StrCopyBounded(options.GlobalPassword, argv[++i], sizeof options.GlobalPassword);
    } else if (a.size() > 1 && a[0] == '-') {
      Usage();
      return ExitFatal;
    } else if (archive.empty()) {
      archive = a;
    } else {
      Usage();
      return ExitFatal;
    }
  }
  if (archive.empty()) {
    Usage();
    return ExitFatal;
  }
  if (options.GlobalPassword[0]) frontend.SetPassword(options.GlobalPassword);
  SetFrontend(&frontend);

  // The engine extracts into the current folder: make the archive's path
  // absolute before moving there.
  std::error_code ec;
  std::filesystem::path archivePath = std::filesystem::absolute(archive, ec);
  if (ec) archivePath = archive;
  NamePair archiveName;
  if (!MakeNamePair(archivePath.string(), archiveName)) {
    fprintf(stderr, "qelx: the archive name is too long\n");
    return ExitFatal;
  }

  int code = ProbeArchive(options, archiveName);
  if (code != ExitOk) {
    SetFrontend(nullptr);
    return code;
  }
  if (command == 'l') {
    code = List(options, archiveName);
  } else {
    if (command == 'x' && !destination.empty()) {
      std::filesystem::create_directories(destination, ec);
      std::filesystem::current_path(destination, ec);
      if (ec) {
        fprintf(stderr, "qelx: cannot use the folder %s\n", destination.c_str());
        return ExitCreateError;
      }
    }
    options.CommandLetter = command == 't' ? 'T' : 'X';
    options.FileMasks.AddString("*");
    options.ArchiveNames.AddString(archiveName.narrow, archiveName.wide[0] ? archiveName.wide : nullptr);
    RunExtraction(options);
    code = ErrorState.ErrorCode;
  }
  if (code == 0 && RunState != Running) code = ExitCancelled;
  SetFrontend(nullptr);
  return code;
}
