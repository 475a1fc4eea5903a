#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pack/header_builder.h"
#include "pack/stub_manifest.h"

// Signs the finished self-extractor (its first volume) in place, before it
// gets its final name: a failure leaves nothing behind, like any other.
class PackSigner {
 public:
  virtual ~PackSigner() = default;
  // `file` in engine form. False with `error` set.
  virtual bool Sign(const std::u16string& file, std::string& error) = 0;
};

// Everything one "qelpack a" run needs to know.
struct PackOptions {
  std::u16string ArchiveName;           // as given
  std::vector<std::u16string> Paths;    // inputs as given
  int Method = 3;                       // 0 stored, 1..5 packed
  bool Ppm = false;                     // PPM blocks (-mc)
  bool Filters = true;                  // x86 and delta filters where they pay (-mf- turns them off)
  int PpmOrder = 6;
  int PpmMemoryMb = 16;
  bool Solid = false;
  bool Recurse = true;
  bool BaseNamesOnly = false;           // store paths from their last component on
  std::u16string CommentFile;           // empty: no comment
  std::u16string SfxStub;               // empty: a plain archive
  std::u16string SfxShipped;            // -sfx:32 / -sfx:64: the stub of that name beside qelpack
  std::vector<std::u16string> LangFiles;  // message sources for the self-extractor's texts (-lang, each once)
  std::u16string IconFile, BitmapFile;  // the self-extractor's own icon and picture (-icon, -bitmap)
  // The rights the self-extractor asks for (-admin, -admin:highest); the
  // stub's own asInvoker stays untouched unless one was asked for.
  ExecutionLevel Level = ExecutionLevel::AsInvoker;
  bool EncryptData = false;
  bool EncryptHeaders = false;
  std::string Password;                 // ANSI code page, at most 127 bytes; wiped by RunPacking
  int CryptVersion = 36;                // 29 or 36
  uint64_t VolumeSize = 0;              // 0: one file
  bool NumberedVolumes = true;
  NameEncoding Names = NameEncoding::Compact;
  bool ExtendedTimes = true;            // sub-second modification time
  bool StoreCreationTime = true;
  // Off unless asked for (-ta): reading a file for packing moves its
  // last-access time, so two runs over the same files would differ.
  bool StoreAccessTime = false;
  bool Quiet = false;
  // Threads for packing (-mtN); 0: one per core. The archive is the same
  // whatever the number.
  int Threads = 0;
  bool StoreSecurity = false;           // an "ACL" block after each entry (-acl, Windows only)
  bool StoreStreams = false;            // an "STM" block per alternate data stream (-ads, Windows only)
  // Code signing of the self-extractor (-sign CERT KEY, -tsa URL, -signpass FILE).
  std::u16string SignCertificate, SignKey, SignTimestampUrl, SignPasswordFile;
  PackSigner* Signer = nullptr;         // set by the tool when signing was asked for
};

// Receives what a run has to say.
class PackReporter {
 public:
  virtual ~PackReporter() = default;
  virtual void Progress(const std::string& line) = 0;  // "Adding ..." lines (UTF-8)
  virtual void Error(const std::string& line) = 0;     // one message per failure (UTF-8)
  // Something passed over or stored otherwise than found; the run goes on
  // and ends with ExitWarning.
  virtual void Warning(const std::string& line) { Error(line); }
  // Each entry as it goes into the archive: its stored name (backslashes).
  virtual void Added(const std::u16string& /*archivedName*/, bool /*isDirectory*/) {}
  // Bytes of the inputs done out of the total, and the input at work (UTF-8,
  // as shown); called often, so it must be cheap.
  virtual void Advance(uint64_t /*done*/, uint64_t /*total*/, const std::string& /*current*/) {}
};

// Writes the archive (or volume set) described by the options. Returns the
// exit code: ExitOk, ExitWarning when entries were passed over (each reported
// as a warning), or an error code after reporting why; on failure nothing of
// the archive is left on disk. The password in `options` is wiped. Names in
// the options are in engine form (backslash-separated).
int RunPacking(PackOptions& options, PackReporter& reporter);

// Parses "qelpack a [options] ARCHIVE PATH..." (arguments after the program
// name, as UTF-8 on POSIX or ANSI on Windows, already turned into UTF-16).
// False with `error` set on a malformed command line. `askPassword` is set
// when -p or -hp came without a password.
bool ParsePackCommandLine(const std::vector<std::u16string>& args, PackOptions& options, bool& askPassword,
                          std::string& error);

// "100", "64k", "2m" style sizes (k, m, g: powers of 1024; b or none: bytes).
bool ParseVolumeSize(const std::u16string& text, uint64_t& size);

// The usage text of the tool.
const char* PackUsageText();
