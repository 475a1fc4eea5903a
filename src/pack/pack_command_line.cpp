#include <cstring>

#include "crypt/secure_zero.h"
#include "pack/input_scanner.h"
#include "pack/ntfs_capture.h"
#include "pack/pack_job.h"

namespace {

bool StartsWith(const std::u16string& s, const char* prefix) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (s[i] != static_cast<char16_t>(prefix[i])) return false;
  return true;
}

bool ParseNumber(const std::u16string& s, int low, int high, int& value) {
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

bool ParseVolumeSize(const std::u16string& text, uint64_t& size) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    if (value > (~0ull - 9) / 10) return false;
    value = value * 10 + (text[i] - u'0');
    i++;
  }
  if (i == 0) return false;
  uint64_t unit = 1;
  if (i < text.size()) {
    char16_t c = text[i];
    if (c == u'k' || c == u'K') unit = 1024;
    else if (c == u'm' || c == u'M') unit = 1024 * 1024;
    else if (c == u'g' || c == u'G') unit = 1024ull * 1024 * 1024;
    else if (c != u'b' && c != u'B') return false;
    i++;
    if (unit != 1 && i < text.size() && (text[i] == u'b' || text[i] == u'B')) i++;
  }
  if (i != text.size() || value == 0 || value > ~0ull / unit) return false;
  size = value * unit;
  return true;
}

namespace {
// `separatePassword`: "-p PASS" takes the next argument as the password.
// `tookSeparate` tells whether one was taken.
bool Parse(const std::vector<std::u16string>& args, PackOptions& options, bool& askPassword, std::string& error,
           bool separatePassword, bool& tookSeparate) {
  askPassword = false;
  tookSeparate = false;
  if (args.empty() || args[0] != u"a") {
    error = "the only command is 'a' (add files to a new archive)";
    return false;
  }
  bool optionsEnd = false;
  bool haveArchive = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::u16string& a = args[i];
    if (optionsEnd || a.size() < 2 || a[0] != u'-') {
      if (!haveArchive) {
        options.ArchiveName = a;
        haveArchive = true;
      } else {
        options.Paths.push_back(a);
      }
      continue;
    }
    const std::string shown = WideToUtf8String(a);
    // Switches that take a value accept it attached or as the next argument.
    auto value = [&](size_t prefix, std::u16string& out) {
      if (a.size() > prefix) {
        out = a.substr(prefix);
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == u"--") {
      optionsEnd = true;
    } else if (a.size() == 3 && a[1] == u'm' && a[2] >= u'0' && a[2] <= u'5') {
      options.Method = a[2] - u'0';
    } else if (StartsWith(a, "-mt")) {
      if (!ParseNumber(a.substr(3), 1, 64, options.Threads)) {
        error = "threads must be 1 to 64: " + shown;
        return false;
      }
    } else if (a == u"-mf-") {
      options.Filters = false;
    } else if (StartsWith(a, "-mc")) {
      options.Ppm = true;
      if (options.Method == 0) options.Method = 3;
      std::u16string rest = a.substr(3);
      if (!rest.empty()) {
        size_t colon = rest.find(u':');
        std::u16string order = rest.substr(0, colon);
        if (!order.empty() && !ParseNumber(order, 2, 64, options.PpmOrder)) {
          error = "PPM order must be 2 to 64: " + shown;
          return false;
        }
        if (colon != std::u16string::npos && !ParseNumber(rest.substr(colon + 1), 1, 256, options.PpmMemoryMb)) {
          error = "PPM memory must be 1 to 256 MB: " + shown;
          return false;
        }
      }
    } else if (StartsWith(a, "-lang")) {
      std::u16string file;
      if (!value(5, file)) {
        error = "-lang needs the message source file";
        return false;
      }
      options.LangFiles.push_back(file);
    } else if (StartsWith(a, "-icon")) {
      if (!value(5, options.IconFile)) {
        error = "-icon needs the icon file (.ico)";
        return false;
      }
    } else if (StartsWith(a, "-bitmap")) {
      if (!value(7, options.BitmapFile)) {
        error = "-bitmap needs the bitmap file (.bmp)";
        return false;
      }
    } else if (a == u"-sfx:32" || a == u"-sfx:64") {
      options.SfxStub.clear();
      options.SfxShipped = a[5] == u'6' ? u"qelsfx64.exe" : u"qelsfx.exe";
    } else if (StartsWith(a, "-sfx")) {
      if (!value(4, options.SfxStub)) {
        error = "-sfx needs the stub file";
        return false;
      }
      options.SfxShipped.clear();
    } else if (a == u"-admin" || a == u"-admin:highest") {
      options.Level = a.size() == 6 ? ExecutionLevel::RequireAdministrator : ExecutionLevel::HighestAvailable;
    } else if (a == u"-s") {
      options.Solid = true;
    } else if (a == u"-r-") {
      options.Recurse = false;
    } else if (a == u"-r") {
      options.Recurse = true;
    } else if (a == u"-ep1") {
      options.BaseNamesOnly = true;
    } else if (StartsWith(a, "-z")) {
      if (!value(2, options.CommentFile)) {
        error = "-z needs the comment file";
        return false;
      }
    } else if (StartsWith(a, "-hp") || StartsWith(a, "-p")) {
      bool headers = a[1] == u'h';
      size_t prefix = headers ? 3 : 2;
      (headers ? options.EncryptHeaders : options.EncryptData) = true;
      options.EncryptData = true;
      const bool next = separatePassword && a.size() == prefix && i + 1 < args.size() &&
                        !(args[i + 1].size() > 1 && args[i + 1][0] == u'-');
      if (a.size() > prefix || next) {
        std::u16string given = a.size() > prefix ? a.substr(prefix) : args[++i];
        tookSeparate = tookSeparate || a.size() == prefix;
        options.Password = WideToAnsi(given);
        std::u16string back = AnsiToWide(options.Password);
        bool same = back == given;
        SecureZero(&given[0], given.size() * sizeof(char16_t));
        if (!back.empty()) SecureZero(&back[0], back.size() * sizeof(char16_t));
        if (!same) {
          error = "the password must be writable in the ANSI code page";
          return false;
        }
      } else {
        askPassword = true;
      }
    } else if (a == u"-cv29" || a == u"-cv36") {
      options.CryptVersion = a == u"-cv29" ? 29 : 36;
    } else if (a == u"-vn" || a == u"-ve") {
      options.NumberedVolumes = a == u"-vn";
    } else if (StartsWith(a, "-v")) {
      std::u16string text;
      if (!value(2, text) || !ParseVolumeSize(text, options.VolumeSize)) {
        error = "bad volume size: " + shown;
        return false;
      }
    } else if (a == u"-utf8") {
      options.Names = NameEncoding::Utf8;
    } else if (a == u"-ts-") {
      options.ExtendedTimes = false;
    } else if (a == u"-tc-") {
      options.StoreCreationTime = false;
    } else if (a == u"-ta-" || a == u"-ta") {
      options.StoreAccessTime = a == u"-ta";
    } else if (a == u"-sign") {
      if (i + 2 >= args.size()) {
        error = "-sign needs the certificate and the key file";
        return false;
      }
      options.SignCertificate = args[++i];
      options.SignKey = args[++i];
    } else if (a == u"-tsa") {
      if (!value(4, options.SignTimestampUrl)) {
        error = "-tsa needs the URL of a time-stamp server";
        return false;
      }
    } else if (a == u"-signpass") {
      if (!value(9, options.SignPasswordFile)) {
        error = "-signpass needs the file that holds the key's password";
        return false;
      }
    } else if (a == u"-acl" || a == u"-ads") {
      if (!CanCaptureNtfs()) {
        error = shown + ": security descriptors and alternate data streams can only be stored by the Windows build "
                        "of qelpack (qelpack.exe)";
        return false;
      }
      (a == u"-acl" ? options.StoreSecurity : options.StoreStreams) = true;
    } else if (a == u"-q") {
      options.Quiet = true;
    } else {
      error = "unknown switch " + shown;
      return false;
    }
  }
  if (!haveArchive) {
    error = "no archive name given";
    return false;
  }
  if (options.Paths.empty()) {
    error = "no files to add given";
    return false;
  }
  if (options.SignCertificate.empty() && (!options.SignTimestampUrl.empty() || !options.SignPasswordFile.empty())) {
    error = "-tsa and -signpass go with -sign";
    return false;
  }
  if (!options.SignCertificate.empty() && options.SfxStub.empty() && options.SfxShipped.empty()) {
    error = "-sign signs a self-extractor: give its stub with -sfx";
    return false;
  }
  if (options.Level != ExecutionLevel::AsInvoker && options.SfxStub.empty() && options.SfxShipped.empty()) {
    error = "-admin sets the rights a self-extractor asks for: give its stub with -sfx";
    return false;
  }
  if ((!options.IconFile.empty() || !options.BitmapFile.empty()) && options.SfxStub.empty() &&
      options.SfxShipped.empty()) {
    error = "-icon and -bitmap give a self-extractor its look: give its stub with -sfx";
    return false;
  }
  if (!options.LangFiles.empty() && options.SfxStub.empty() && options.SfxShipped.empty()) {
    error = "-lang translates a self-extractor: give its stub with -sfx";
    return false;
  }
  return true;
}
}  // namespace

bool ParsePackCommandLine(const std::vector<std::u16string>& args, PackOptions& options, bool& askPassword,
                          std::string& error) {
  // "-p PASS" and "-pPASS" both give the password, and "-p" alone asks for
  // it. When the argument after a lone -p is needed as the archive or a file
  // ("qelpack a -p x.qel f"), -p asks instead.
  PackOptions first = options;
  bool tookSeparate = false;
  if (Parse(args, first, askPassword, error, true, tookSeparate)) {
    options = first;
    if (!first.Password.empty()) SecureZero(&first.Password[0], first.Password.size());
    return true;
  }
  if (!first.Password.empty()) SecureZero(&first.Password[0], first.Password.size());
  if (!tookSeparate) return false;
  return Parse(args, options, askPassword, error, false, tookSeparate);
}

const char* PackUsageText() {
  return "usage: qelpack a [switches] ARCHIVE PATH...\n"
         "       qelpack lang-template [-sfx STUB | -sfx:32 | -sfx:64] [FILE]\n"
         "\n"
         "Writes a new QEL archive (replacing one of the same name) from files and\n"
         "folders; folders are added with their contents.\n"
         "\n"
         "  -m0 .. -m5      store, or pack at level 1 (fastest) .. 5 (best); default -m3\n"
         "  -mc[ORDER[:MB]] pack with PPM blocks (order 2..64, model memory 1..256 MB)\n"
         "  -mf-            no x86/delta filters (otherwise chosen by content)\n"
         "  -mtN            threads (1..64; default: one per core): separate files are\n"
         "                  packed side by side, a solid -m4/-m5 stream finds its\n"
         "                  matches on a second thread; the archive is the same for any N\n"
         "  -s              solid archive: one packed stream over all files\n"
         "  -r-             do not add folder contents\n"
         "  -ep1            store names from the last component of each PATH on\n"
         "  -z FILE         archive comment (the self-extractor's script) from FILE\n"
         "  -sfx STUB       write a self-extractor: STUB followed by the archive\n"
         "  -sfx:32         the same with the 32-bit stub qelsfx.exe beside qelpack\n"
         "  -sfx:64         the same with the 64-bit stub qelsfx64.exe beside qelpack\n"
         "  -admin          the self-extractor asks for administrator rights when it\n"
         "                  starts (requireAdministrator); -admin:highest: the highest\n"
         "                  rights the user has (highestAvailable); default asInvoker\n"
         "  -lang FILE      translate the self-extractor's texts from a message source\n"
         "                  (see lang-template and docs/localisation.md); given more\n"
         "                  than once, the user's language picks the translation\n"
         "  -icon FILE      the self-extractor's icon (in Explorer and its dialogs)\n"
         "                  from an .ico file\n"
         "  -bitmap FILE    the picture beside its dialogs from a .bmp file\n"
         "  -p PASSWORD     encrypt file data (also -pPASSWORD; -p alone asks for it)\n"
         "  -hp PASSWORD    encrypt file data and every header after the main header\n"
         "  -cv29, -cv36    encryption version (default 36)\n"
         "  -v SIZE         volumes of at most SIZE bytes (suffixes k, m, g: 1024-based)\n"
         "  -vn, -ve        volume names name.part1.qel ... (default) or name.qel, name.q00 ...\n"
         "  -utf8           store Unicode names as UTF-8 instead of the compact form\n"
         "  -ts-            no extended times (two-second modification time only)\n"
         "  -tc-            leave out the creation time\n"
         "  -ta             also store the last-access time (off by default: reading\n"
         "                  the files moves it, so the output would differ per run)\n"
         "  -acl            store each file's NTFS security descriptor (qelpack.exe only)\n"
         "  -ads            store each file's alternate data streams (qelpack.exe only)\n"
         "  -sign CERT KEY  sign the self-extractor with Authenticode through\n"
         "                  osslsigncode (CERT: PEM or DER certificate chain, KEY: the\n"
         "                  private key; with volumes the first volume, the program)\n"
         "  -signpass FILE  the key's password, read from FILE (otherwise asked for\n"
         "                  by osslsigncode when the key is encrypted)\n"
         "  -tsa URL        time-stamp the signature at this server\n"
         "  -q              quiet: no line per file, no progress\n"
         "  -h, --help      this text\n"
         "  --              end of switches\n"
         "\n"
         "lang-template writes every text of the self-extractor STUB (default: the\n"
         "qelsfx.exe beside qelpack) as a message source to translate, into FILE or\n"
         "to the standard output.\n"
         "\n"
         "Two runs over the same files give the same bytes (apart from the random\n"
         "salts of encryption). Progress goes to standard error, only on a terminal.\n"
         "Exit codes: 0 done, 1 files passed over, 2 fatal error or a wrong command\n"
         "line, 5 write error, 6 cannot open an input, 8 no memory, 9 cannot create\n"
         "the archive, 255 interrupted.\n"
         "\n"
         "Links are followed; what cannot be stored (devices, pipes, links that lead\n"
         "nowhere, names that are not text, folders that lead back to their own path,\n"
         "unreadable files) is passed over with a warning, and the exit code is 1.\n"
         "A password is asked for only on a terminal, twice and without echo.\n";
}
