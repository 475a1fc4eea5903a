/*
 * Turns the pack command line ("a", then switches and operands) into PackOptions, and supplies the
 * volume-size reader and the usage text. SwitchParser makes one pass over the arguments: each
 * switch is offered to six groups in a fixed order until one takes it, and operands fill the
 * archive name, then the paths. CheckCombinations then rejects switches that need a self-extractor
 * stub or -sign. ParsePackCommandLine runs the parser at most twice: first letting a lone -p take
 * the next argument as the password, then, if that pass failed after doing so, with a lone -p
 * asking instead. Passwords are wiped from temporary copies with SecureZero.
 */
#include <cstring>

#include "crypt/secure_zero.h"
#include "pack/input_scanner.h"
#include "pack/ntfs_capture.h"
#include "pack/pack_job.h"

namespace {

// Widens each byte of the ASCII prefix to char16_t and compares it; "-mt4" starts with "-mt", and
// "-m" does not start with "-mt".
bool StartsWith(const std::u16string& s, const char* prefix) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (s[i] != static_cast<char16_t>(prefix[i])) return false;
  return true;
}

// Only decimal digits, with no sign. The 9-digit limit keeps v below 10^9, so it fits in an int.
// Leading zeros pass ("064" gives 64). `value` is left unchanged on failure.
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

// Reads digits, then an optional unit: k, m or g (1024-based) or b, and after k/m/g an optional b.
// "100k" gives 102400, "2MB" gives 2097152 and "5b" gives 5. "5bb", "0k", "k" and "12x" fail.
bool ParseVolumeSize(const std::u16string& text, uint64_t& size) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    // Rejects a value whose next step value*10+9 could pass 2^64-1.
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
  // Everything must be consumed, zero is refused, and value*unit must fit in 64 bits.
  if (i != text.size() || value == 0 || value > ~0ull / unit) return false;
  size = value * unit;
  return true;
}

namespace {

// No: not this group's switch. Yes: taken, possibly with following arguments. Failed: error_ is
// set.
enum class Taken { No, Yes, Failed };

// One pass over the arguments. Each group of switches takes the ones it
// knows; the switches of different groups share no prefix, so the order of
// the groups does not matter (within a group it does: "-sfx:32" before
// "-sfx", "-vn" before "-v").
class SwitchParser {
 public:
  // `separatePassword`: "-p PASS" takes the next argument as the password.
  SwitchParser(const std::vector<std::u16string>& args, PackOptions& options, std::string& error,
               bool separatePassword)
      : args_(args), options_(options), error_(error), separatePassword_(separatePassword) {}

  // True only when the first argument is "a", every switch is known and valid, and
  // CheckCombinations passes.
  bool Run();
  bool AskPassword() const { return askPassword_; }
  // Whether a password was taken from the argument after its switch.
  bool TookSeparate() const { return tookSeparate_; }

 private:
  bool TakeOperand(const std::u16string& a);
  Taken TakeSwitch(const std::u16string& a);
  Taken Compression(const std::u16string& a);
  Taken SelfExtractor(const std::u16string& a);
  Taken Signing(const std::u16string& a);
  Taken Contents(const std::u16string& a);
  Taken Encryption(const std::u16string& a);
  Taken Volumes(const std::u16string& a);
  bool CheckCombinations();

  // A switch's value, attached or as the next argument.
  bool Value(const std::u16string& a, size_t prefix, std::u16string& out);
  // Stores the message and returns Failed, so a group can report and stop in one statement.
  Taken Failed(std::string message) {
    error_ = std::move(message);
    return Taken::Failed;
  }
  // A stub is given either as a file (-sfx FILE) or as a shipped name (-sfx:32 / -sfx:64).
  bool HasStub() const { return !options_.SfxStub.empty() || !options_.SfxShipped.empty(); }

  const std::vector<std::u16string>& args_;
  PackOptions& options_;
  std::string& error_;
  const bool separatePassword_;
  // Index of the argument being read. Value, Signing and Encryption advance it past the arguments
  // they consume, so the loop in Run skips them.
  size_t i_ = 0;
  // Set by "--"; after it, every argument is an operand, even one that starts with '-'.
  bool optionsEnd_ = false;
  bool haveArchive_ = false;
  // A lone -p/-hp found no password argument, so the caller must ask for one.
  bool askPassword_ = false;
  bool tookSeparate_ = false;
};

bool SwitchParser::Run() {
  if (args_.empty() || args_[0] != u"a") {
    error_ = "the only command is 'a' (add files to a new archive)";
    return false;
  }
  for (i_ = 1; i_ < args_.size(); i_++) {
    const std::u16string& a = args_[i_];
    // A lone "-" is an operand too, because a switch needs at least two characters.
    if (optionsEnd_ || a.size() < 2 || a[0] != u'-') {
      TakeOperand(a);
      continue;
    }
    Taken taken = TakeSwitch(a);
    if (taken == Taken::Failed) return false;
    if (taken == Taken::No) {
      error_ = "unknown switch " + WideToUtf8String(a);
      return false;
    }
  }
  return CheckCombinations();
}

// The first operand names the archive, the others what goes into it.
bool SwitchParser::TakeOperand(const std::u16string& a) {
  if (haveArchive_) {
    options_.Paths.push_back(a);
  } else {
    options_.ArchiveName = a;
    haveArchive_ = true;
  }
  return true;
}

// The groups are tried in the listed order, and the first answer other than No wins.
Taken SwitchParser::TakeSwitch(const std::u16string& a) {
  if (a == u"--") {
    optionsEnd_ = true;
    return Taken::Yes;
  }
  for (Taken (SwitchParser::*group)(const std::u16string&) :
       {&SwitchParser::Compression, &SwitchParser::SelfExtractor, &SwitchParser::Signing, &SwitchParser::Contents,
        &SwitchParser::Encryption, &SwitchParser::Volumes}) {
    Taken taken = (this->*group)(a);
    if (taken != Taken::No) return taken;
  }
  return Taken::No;
}

// "-zfile.txt" gives "file.txt". A bare "-z" consumes the next argument, whatever it looks like
// (even "-s"). It fails only when no argument is left.
bool SwitchParser::Value(const std::u16string& a, size_t prefix, std::u16string& out) {
  if (a.size() > prefix) {
    out = a.substr(prefix);
    return true;
  }
  if (i_ + 1 >= args_.size()) return false;
  out = args_[++i_];
  return true;
}

Taken SwitchParser::Compression(const std::u16string& a) {
  const std::string shown = WideToUtf8String(a);
  // Only "-m0" to "-m5" match here. "-m6" matches no group and is reported as an unknown switch.
  if (a.size() == 3 && a[1] == u'm' && a[2] >= u'0' && a[2] <= u'5') {
    options_.Method = a[2] - u'0';
  } else if (StartsWith(a, "-mt")) {
    if (!ParseNumber(a.substr(3), 1, 64, options_.Threads)) return Failed("threads must be 1 to 64: " + shown);
  } else if (a == u"-mf-") {
    options_.Filters = false;
  } else if (StartsWith(a, "-mc")) {
    options_.Ppm = true;
    // "-m0 -mc" raises the level to 3, but "-mc -m0" leaves level 0 with Ppm still set, because
    // switches apply in order.
    if (options_.Method == 0) options_.Method = 3;
    std::u16string rest = a.substr(3);
    if (rest.empty()) return Taken::Yes;
    // "-mc8:128" gives order 8 and 128 MB, "-mc:64" changes only the memory, and "-mc8" only the
    // order. "-mc8:" fails, because the empty memory text fails ParseNumber.
    size_t colon = rest.find(u':');
    std::u16string order = rest.substr(0, colon);
    if (!order.empty() && !ParseNumber(order, 2, 64, options_.PpmOrder))
      return Failed("PPM order must be 2 to 64: " + shown);
    if (colon != std::u16string::npos && !ParseNumber(rest.substr(colon + 1), 1, 256, options_.PpmMemoryMb))
      return Failed("PPM memory must be 1 to 256 MB: " + shown);
  } else {
    return Taken::No;
  }
  return Taken::Yes;
}

Taken SwitchParser::SelfExtractor(const std::u16string& a) {
  if (StartsWith(a, "-lang")) {
    std::u16string file;
    if (!Value(a, 5, file)) return Failed("-lang needs the message source file");
    // Each -lang adds one more source file; repeats are kept, not replaced.
    options_.LangFiles.push_back(file);
  } else if (StartsWith(a, "-icon")) {
    if (!Value(a, 5, options_.IconFile)) return Failed("-icon needs the icon file (.ico)");
  } else if (StartsWith(a, "-bitmap")) {
    if (!Value(a, 7, options_.BitmapFile)) return Failed("-bitmap needs the bitmap file (.bmp)");
  } else if (a == u"-sfx:32" || a == u"-sfx:64") {
    options_.SfxStub.clear();
    // a[5] is the first digit after the colon: '6' for -sfx:64, '3' for -sfx:32.
    options_.SfxShipped = a[5] == u'6' ? u"qelsfx64.exe" : u"qelsfx.exe";
  } else if (StartsWith(a, "-sfx")) {
    if (!Value(a, 4, options_.SfxStub)) return Failed("-sfx needs the stub file");
    options_.SfxShipped.clear();
  } else if (a == u"-admin" || a == u"-admin:highest") {
    // "-admin" is the 6-character form; "-admin:highest" is longer.
    options_.Level = a.size() == 6 ? ExecutionLevel::RequireAdministrator : ExecutionLevel::HighestAvailable;
  } else {
    return Taken::No;
  }
  return Taken::Yes;
}

Taken SwitchParser::Signing(const std::u16string& a) {
  if (a == u"-sign") {
    // -sign never takes an attached value. It consumes exactly the next two arguments and fails if
    // fewer than two remain.
    if (i_ + 2 >= args_.size()) return Failed("-sign needs the certificate and the key file");
    options_.SignCertificate = args_[++i_];
    options_.SignKey = args_[++i_];
  } else if (a == u"-tsa") {
    // Matched exactly, so the length equals the prefix and Value always consumes the next
    // argument; the same holds for -signpass.
    if (!Value(a, 4, options_.SignTimestampUrl)) return Failed("-tsa needs the URL of a time-stamp server");
  } else if (a == u"-signpass") {
    if (!Value(a, 9, options_.SignPasswordFile))
      return Failed("-signpass needs the file that holds the key's password");
  } else {
    return Taken::No;
  }
  return Taken::Yes;
}

// What is stored: which files, under which names, with which metadata.
Taken SwitchParser::Contents(const std::u16string& a) {
  if (a == u"-s") {
    options_.Solid = true;
  } else if (a == u"-r-" || a == u"-r") {
    // -r and -r- may both appear; the last one decides.
    options_.Recurse = a == u"-r";
  } else if (a == u"-ep1") {
    options_.BaseNamesOnly = true;
  } else if (StartsWith(a, "-z")) {
    if (!Value(a, 2, options_.CommentFile)) return Failed("-z needs the comment file");
  } else if (a == u"-utf8") {
    options_.Names = NameEncoding::Utf8;
  } else if (a == u"-ts-") {
    options_.ExtendedTimes = false;
  } else if (a == u"-tc-") {
    options_.StoreCreationTime = false;
  } else if (a == u"-ta-" || a == u"-ta") {
    options_.StoreAccessTime = a == u"-ta";
  } else if (a == u"-acl" || a == u"-ads") {
    // Refused at parse time when the build cannot read NTFS metadata, rather than when files are
    // scanned.
    if (!CanCaptureNtfs())
      return Failed(WideToUtf8String(a) +
                    ": security descriptors and alternate data streams can only be stored by the Windows build "
                    "of qelpack (qelpack.exe)");
    (a == u"-acl" ? options_.StoreSecurity : options_.StoreStreams) = true;
  } else if (a == u"-q") {
    options_.Quiet = true;
  } else {
    return Taken::No;
  }
  return Taken::Yes;
}

Taken SwitchParser::Encryption(const std::u16string& a) {
  if (a == u"-cv29" || a == u"-cv36") {
    options_.CryptVersion = a == u"-cv29" ? 29 : 36;
    return Taken::Yes;
  }
  // "-hp..." and "-p..." share this group; a[1] tells them apart.
  if (!StartsWith(a, "-hp") && !StartsWith(a, "-p")) return Taken::No;
  bool headers = a[1] == u'h';
  size_t prefix = headers ? 3 : 2;
  (headers ? options_.EncryptHeaders : options_.EncryptData) = true;
  options_.EncryptData = true;
  // A lone -p/-hp takes the next argument only in separate-password mode, and only if that
  // argument does not look like a switch. In "-p secret x.qel f", "secret" is taken; in "-p -s
  // ..." the user is asked.
  const bool next = separatePassword_ && a.size() == prefix && i_ + 1 < args_.size() &&
                    !(args_[i_ + 1].size() > 1 && args_[i_ + 1][0] == u'-');
  if (a.size() == prefix && !next) {
    askPassword_ = true;
    return Taken::Yes;
  }
  // The attached text ("-psecret") or the next argument, which is consumed here.
  std::u16string given = a.size() > prefix ? a.substr(prefix) : args_[++i_];
  // Stays true once any lone switch has taken a following argument; ParsePackCommandLine retries
  // only then.
  tookSeparate_ = tookSeparate_ || a.size() == prefix;
  // The password is converted to the ANSI code page and back. A difference means some character
  // cannot be written there. Both wide copies are wiped before the result is reported.
  options_.Password = WideToAnsi(given);
  std::u16string back = AnsiToWide(options_.Password);
  bool same = back == given;
  SecureZero(&given[0], given.size() * sizeof(char16_t));
  if (!back.empty()) SecureZero(&back[0], back.size() * sizeof(char16_t));
  if (!same) return Failed("the password must be writable in the ANSI code page");
  return Taken::Yes;
}

Taken SwitchParser::Volumes(const std::u16string& a) {
  // Must be tested before the "-v" prefix, or "-vn" would be read as the size "n" and fail.
  if (a == u"-vn" || a == u"-ve") {
    options_.NumberedVolumes = a == u"-vn";
  } else if (StartsWith(a, "-v")) {
    std::u16string text;
    // "-v100m" and "-v 100m" both give 104857600.
    if (!Value(a, 2, text) || !ParseVolumeSize(text, options_.VolumeSize))
      return Failed("bad volume size: " + WideToUtf8String(a));
  } else {
    return Taken::No;
  }
  return Taken::Yes;
}

// Switches that only mean something together with others.
bool SwitchParser::CheckCombinations() {
  const char* problem = nullptr;
  // Only the first broken rule is reported, so the order of these tests decides which message a
  // user sees.
  if (!haveArchive_)
    problem = "no archive name given";
  else if (options_.Paths.empty())
    problem = "no files to add given";
  else if (options_.SignCertificate.empty() &&
           (!options_.SignTimestampUrl.empty() || !options_.SignPasswordFile.empty()))
    problem = "-tsa and -signpass go with -sign";
  else if (!options_.SignCertificate.empty() && !HasStub())
    problem = "-sign signs a self-extractor: give its stub with -sfx";
  else if (options_.Level != ExecutionLevel::AsInvoker && !HasStub())
    problem = "-admin sets the rights a self-extractor asks for: give its stub with -sfx";
  else if ((!options_.IconFile.empty() || !options_.BitmapFile.empty()) && !HasStub())
    problem = "-icon and -bitmap give a self-extractor its look: give its stub with -sfx";
  else if (!options_.LangFiles.empty() && !HasStub())
    problem = "-lang translates a self-extractor: give its stub with -sfx";
  if (problem == nullptr) return true;
  error_ = problem;
  return false;
}

// askPassword and tookSeparate are copied out even when Run fails; ParsePackCommandLine needs
// tookSeparate after a failure.
bool Parse(const std::vector<std::u16string>& args, PackOptions& options, bool& askPassword, std::string& error,
           bool separatePassword, bool& tookSeparate) {
  SwitchParser parser(args, options, error, separatePassword);
  bool ok = parser.Run();
  askPassword = parser.AskPassword();
  tookSeparate = parser.TookSeparate();
  return ok;
}

}  // namespace

bool ParsePackCommandLine(const std::vector<std::u16string>& args, PackOptions& options, bool& askPassword,
                          std::string& error) {
  // "-p PASS" and "-pPASS" both give the password, and "-p" alone asks for
  // it. When the argument after a lone -p is needed as the archive or a file
  // ("qelpack a -p x.qel f"), -p asks instead.
  PackOptions first = options;
  // The first pass writes into the copy `first`, so a failed pass leaves `options` as it was for
  // the retry.
  bool tookSeparate = false;
  if (Parse(args, first, askPassword, error, true, tookSeparate)) {
    options = first;
    // `options` now holds the password, and the local copy is wiped before it goes out of scope.
    if (!first.Password.empty()) SecureZero(&first.Password[0], first.Password.size());
    return true;
  }
  if (!first.Password.empty()) SecureZero(&first.Password[0], first.Password.size());
  // Example: "a -p x.qel f". The first pass takes "x.qel" as the password, "f" as the archive and
  // finds no paths, so it fails with tookSeparate set. The second pass makes -p ask, with archive
  // x.qel and path f. Without a separate take, the first error stands.
  if (!tookSeparate) return false;
  return Parse(args, options, askPassword, error, false, tookSeparate);
}

// One fixed string; the caller prints it. The exit codes it lists are set outside this parser.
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
