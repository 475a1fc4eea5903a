#include "pack/pack_job.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/crc32.h"
#include "core/exit_codes.h"
#include "crypt/key_derivation.h"
#include "crypt/secure_zero.h"
#include "pack/archive_writer.h"
#include "pack/block_encryptor.h"
#include "pack/compressor.h"
#include "pack/file_archive_output.h"
#include "pack/input_scanner.h"
#include "pack/message_source.h"
#include "pack/pe_resources.h"
#include "pack/stub_branding.h"
#include "pack/ntfs_capture.h"
#include "pack/volume_names.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/random_bytes.h"
#include "platform/system.h"


namespace {

const WideChar* W(const std::u16string& s) { return reinterpret_cast<const WideChar*>(s.c_str()); }
std::u16string FromWide(const WideChar* p) { return std::u16string(reinterpret_cast<const char16_t*>(p)); }

std::string ReasonText() {
  char text[256];
  SystemErrorText(LastSystemError(), text, sizeof text);
  return WideToUtf8String(AnsiToWide(text));
}

// Opens an input for reading; only regular files are read (a device or a
// pipe would never end, or never begin).
bool OpenInput(DiskFile& file, const std::string& name, const std::u16string& wide, std::string& error,
               const std::string& shown) {
  file.ReportErrors = false;
  if (!file.Open(name.c_str(), wide.empty() ? nullptr : W(wide), false, true)) {
    error = "cannot open " + shown + ": " + ReasonText();
    return false;
  }
  if (file.IsDevice()) {
    file.Close();
    error = shown + ": not a regular file";
    return false;
  }
  return true;
}

// Renews the checksum in a program's header over the whole file, an archive
// appended to it included: the stub's own covered the stub alone.
bool StoreFileChecksum(const std::u16string& name, size_t offset, std::string& error) {
  DiskName disk(name);
  DiskFile file;
  file.ReportErrors = false;
  error = "cannot set the checksum of " + ShownName(name) + ": ";
  if (!file.Open(disk.N(), disk.W(), true)) return error += ReasonText(), false;
  PeChecksumBuilder builder(offset);
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    int got = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got < 0) return error += ReasonText(), false;
    if (got == 0) break;
    builder.Add(buffer.data(), static_cast<size_t>(got));
  }
  const uint32_t sum = builder.Finish();
  const uint8_t value[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
                            static_cast<uint8_t>(sum >> 24)};
  bool ok = file.Seek(static_cast<int64_t>(offset), FileBegin);
  if (ok) file.Write(value, 4);
  ok = ok && file.Tell() == static_cast<int64_t>(offset) + 4;
  ok = file.Close() && ok;
  if (!ok) error += "write error";
  return ok;
}

// Reads a whole input file. The size found by the scan is only a hint: a file
// that changed since is stored as it reads now.
bool ReadWholeFile(const std::string& name, const std::u16string& wide, std::vector<uint8_t>& data,
                   std::string& error, const std::string& shown) {
  DiskFile file;
  if (!OpenInput(file, name, wide, error, shown)) return false;
  int64_t length = file.FileLength();
  if (length < 0) {
    error = "cannot read " + shown + ": " + ReasonText();
    return false;
  }
  if (static_cast<uint64_t>(length) > static_cast<size_t>(-1) / 2) {
    error = "file too large to pack on this system: " + shown;
    return false;
  }
  data.clear();
  data.reserve(static_cast<size_t>(length) + 1);
  const int32_t chunk = 1 << 20;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    int got = file.Read(buffer.data(), chunk);
    if (got < 0) {
      error = "read error in " + shown + ": " + ReasonText();
      return false;
    }
    if (got == 0) break;
    data.insert(data.end(), buffer.data(), buffer.data() + got);
  }
  file.Close();
  return true;
}

// Files above this size are stored, read piece by piece, instead of being
// read whole for the compressor.
constexpr uint64_t InMemoryLimit = sizeof(size_t) >= 8 ? (1ull << 30) : (256ull << 20);

// How far files are read ahead of their turn for a match finder on its own
// thread: enough that it never waits for input (it runs at most a few
// stretches ahead of the coder), little beside the window it keeps anyway.
constexpr uint64_t ReadAheadBytes = 4u << 20;
constexpr size_t ReadAheadFiles = 64;

// A stored entry read from its file as the writer takes it: plain bytes, or
// encrypted with random padding up to whole cipher blocks.
class StoredFileSource : public PackedSource {
 public:
  bool Open(const std::string& name, const std::u16string& wide, const std::string& shown, std::string& error) {
    shown_ = shown;
    if (!OpenInput(file_, name, wide, error, shown)) return false;
    int64_t length = file_.FileLength();
    if (length < 0) {
      error = "cannot read " + shown + ": " + ReasonText();
      return false;
    }
    size_ = static_cast<uint64_t>(length);
    return true;
  }
  void Encrypt(BlockEncryptor* encryptor) { encryptor_ = encryptor; }
  // Told the bytes read so far after each piece (for progress).
  std::function<void(uint64_t)> OnRead;
  uint64_t Size() const { return size_; }
  uint64_t PackedSize() const { return encryptor_ ? (size_ + 15) & ~15ull : size_; }
  const std::string& Error() const { return error_; }

  bool Next(uint8_t* out, size_t size) override {
    while (size > 0) {
      if (used_ == buffer_.size() && !Fill()) return false;
      size_t n = buffer_.size() - used_;
      if (n > size) n = size;
      memcpy(out, buffer_.data() + used_, n);
      used_ += n;
      out += n;
      size -= n;
    }
    return true;
  }
  uint32_t UnpackedCrc() override { return ~crc_; }

 private:
  bool Fill() {
    uint64_t left = size_ - read_;
    size_t want = static_cast<size_t>(left > (1u << 20) ? (1u << 20) : left);
    buffer_.resize(want);
    size_t got = 0;
    while (got < want) {
      int n = file_.Read(buffer_.data() + got, static_cast<int32_t>(want - got));
      if (n <= 0) {
        error_ = n < 0 ? "read error in " + shown_ : "file changed while being read: " + shown_;
        return false;
      }
      got += static_cast<size_t>(n);
    }
    crc_ = Crc32Update(crc_, buffer_.data(), want);
    read_ += want;
    if (OnRead) OnRead(read_);
    if (encryptor_) {
      if (read_ == size_) {
        size_t padded = (want + 15) & ~static_cast<size_t>(15);
        buffer_.resize(padded);
        if (padded > want && !RandomBytes(&buffer_[want], padded - want)) {
          error_ = "the system's random source failed";
          return false;
        }
      }
      encryptor_->EncryptBlocks(buffer_.data(), buffer_.size());
    }
    used_ = 0;
    if (buffer_.empty()) {
      error_ = "read past the end of " + shown_;
      return false;
    }
    return true;
  }

  DiskFile file_;
  std::string shown_, error_;
  BlockEncryptor* encryptor_ = nullptr;
  uint64_t size_ = 0, read_ = 0;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint32_t crc_ = 0xFFFFFFFFu;
};

int WriterCode(const ArchiveWriter& writer) { return writer.OutputFailed() ? ExitWriteError : ExitFatal; }

uint32_t CrcOf(const std::vector<uint8_t>& data) {
  return ~Crc32Update(0xFFFFFFFFu, data.data(), data.size());
}

// Nothing of the moment of packing goes into the output, so that two runs
// over the same files give the same bytes: where a block has no file of its
// own to take a time from, it gets this one (1980-01-01 00:00, the first
// MS-DOS date).
constexpr uint32_t FixedDosTime = (1u << 21) | (1u << 16);

// The modification time of a file given by name, or not set.
TimeStamp ModifiedTimeOf(const std::u16string& name) {
  std::unique_ptr<FindData> found(new FindData());
  TimeStamp t;
  if (FastFind(WideToAnsi(name).c_str(), IsPrintableAscii(W(name)) ? nullptr : W(name), found.get()))
    t = found->ModifiedTime;
  return t;
}

// Decodes UTF-8 strictly; false when the bytes are not UTF-8.
bool DecodeUtf8(const std::vector<uint8_t>& in, size_t start, std::u16string& out) {
  out.clear();
  size_t i = start;
  while (i < in.size()) {
    uint32_t c = in[i];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + extra > in.size() - 1) return false;
    if (extra) c &= 0x3F >> extra;
    for (int k = 1; k <= extra; k++) {
      if ((in[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (in[i + k] & 0x3F);
    }
    static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return true;
}

// The comment as the archive stores it. UTF-16 (with a byte-order mark) and
// UTF-8 text become UTF-16, which the extractor turns into the user's code
// page; anything else is taken as ANSI text as it stands.
std::vector<uint8_t> CommentBytes(const std::vector<uint8_t>& file, bool& utf16) {
  utf16 = false;
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
    utf16 = true;
    std::vector<uint8_t> out(file.begin() + 2, file.end());
    out.resize(out.size() & ~static_cast<size_t>(1));
    return out;
  }
  size_t start = (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) ? 3 : 0;
  bool ascii = true;
  for (size_t i = start; i < file.size(); i++)
    if (file[i] >= 0x80) ascii = false;
  std::u16string text;
  if ((start == 3 || !ascii) && DecodeUtf8(file, start, text)) {
    utf16 = true;
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t u : text) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
  }
  return std::vector<uint8_t>(file.begin() + start, file.end());
}

class Packer {
 public:
  Packer(PackOptions& options, PackReporter& reporter) : options_(options), reporter_(reporter) {}
  int Run();

 private:
  int Fail(int code, const std::string& message) {
    reporter_.Error(message);
    return code;
  }
  // An input that cannot be read now is passed over, as the scan passes over
  // what it cannot store: the archive is still written.
  int Skip(const std::string& message) {
    reporter_.Warning(message + "; skipped");
    warnings_++;
    return ExitOk;
  }
  bool Pack(const std::vector<uint8_t>& data, bool solidStream, std::vector<uint8_t>& packed);
  bool Encrypt(std::vector<uint8_t>& data, EntryHeaderFields& fields);
  bool KeyEntry(BlockEncryptor& encryptor, EntryHeaderFields& fields);
  int AddStored(ArchiveWriter& writer, const InputEntry& e, EntryHeaderFields& fields, const std::string& shown);
  void SetTimes(const InputEntry& e, EntryHeaderFields& fields);
  int AddComment(ArchiveWriter& writer);
  int AddEntry(ArchiveWriter& writer, size_t index);

  // The steps of Run; each gives ExitOk to go on, or the code to end with.
  // A stub's resources changed by the archiver need their checksum set again.
  struct StubLook {
    bool Changed = false;
    size_t ChecksumOffset = 0;
  };
  int Configure();
  int ThreadCount() const;
  int CheckArchiveName(std::u16string& firstName);
  int ScanInputs(InputScanner& scanner, const std::u16string& firstName);
  ArchiveSettings WriterSettings() const;
  int PrepareStub(ArchiveSettings& settings, StubLook& look);
  int SetLook(std::vector<uint8_t>& stub, StubLook& look);
  int AddTranslations(std::vector<uint8_t>& stub);
  int WriteArchive(FileArchiveOutput& output, ArchiveSettings& settings, const std::vector<InputEntry>& entries);
  int FinishOutput(FileArchiveOutput& output, const StubLook& look);

  // A file read whole for the compressor, perhaps before its turn.
  struct ReadFile {
    bool Failed = false;
    std::string Error;
    std::vector<uint8_t> Data;
    uint32_t Crc = 0;
    bool Submitted = false;  // to the compressor, which holds on to Data
  };
  bool ReadsWhole(const InputEntry& e) const { return !e.IsDir && method_ != 0 && e.Size <= InMemoryLimit; }
  void Read(size_t index, ReadFile& file);
  void Submit(ReadFile& file);
  void ReadAhead(size_t current);
  Compressor& CompressorFor(bool solidStream);
  int AddNtfsServices(ArchiveWriter& writer, const InputEntry& e);
  int AddServiceBlock(ArchiveWriter& writer, const char* kind, const std::u16string& serviceName,
                      std::vector<uint8_t>& data, const TimeStamp& modified);

  PackOptions& options_;
  PackReporter& reporter_;
  uint8_t version_ = 36;
  int method_ = 0;
  int warnings_ = 0;
  bool firstPacked_ = true;
  uint64_t totalBytes_ = 0, doneBytes_ = 0;  // of the inputs, for progress
  uint64_t currentSize_ = 0;                  // of the input at work
  std::string current_;                       // its name as shown
  const std::vector<InputEntry>* entries_ = nullptr;
  int threads_ = 1;
  // Files go to the compressor ahead of their turn when other threads work
  // on them while the writer is busy with the ones before.
  bool readAhead_ = false;
  std::map<size_t, ReadFile> ahead_;  // by entry index; outlives the compressors
  size_t aheadNext_ = 0;              // the first entry not yet looked at
  uint64_t aheadBytes_ = 0;           // submitted for entries after the current one
  std::unique_ptr<Compressor> solidCompressor_;
  std::unique_ptr<Compressor> separateCompressor_;
  CompressOptions CompressSettings(bool solid) const {
    CompressOptions c;
    c.Level = method_;
    c.Solid = solid;
    c.Ppm = options_.Ppm;
    c.Filters = options_.Filters;
    c.PpmOrder = options_.PpmOrder;
    c.PpmMemoryMb = options_.PpmMemoryMb;
    c.Threads = threads_;
    return c;
  }
};

Compressor& Packer::CompressorFor(bool solidStream) {
  // One compressor for every separate file: its tables and model memory are
  // set up once, not per file.
  std::unique_ptr<Compressor>& compressor = solidStream ? solidCompressor_ : separateCompressor_;
  if (!compressor) {
    compressor.reset(new Compressor(CompressSettings(solidStream)));
    compressor->SetProgress([this](uint64_t coded) {
      reporter_.Advance(doneBytes_ + (coded < currentSize_ ? coded : currentSize_), totalBytes_, current_);
    });
  }
  return *compressor;
}

bool Packer::Pack(const std::vector<uint8_t>& data, bool solidStream, std::vector<uint8_t>& packed) {
  packed.clear();
  if (method_ == 0 || data.empty()) return false;
  return CompressorFor(solidStream).CompressFile(data.data(), data.size(), packed);
}

void Packer::Read(size_t index, ReadFile& file) {
  const InputEntry& e = (*entries_)[index];
  if (!ReadWholeFile(e.DiskName, e.DiskWideName, file.Data, file.Error, ShownDiskName(e.DiskName, e.DiskWideName))) {
    file.Failed = true;
    file.Data.clear();
    return;
  }
  file.Crc = CrcOf(file.Data);
}

void Packer::Submit(ReadFile& file) {
  if (file.Failed || file.Data.empty()) return;
  CompressorFor(options_.Solid).Submit(file.Data.data(), file.Data.size());
  file.Submitted = true;
}

// Files after the current one go to the compressor in their order, as far
// as the limits allow; those left out are read at their turn.
void Packer::ReadAhead(size_t current) {
  if (aheadNext_ <= current) aheadNext_ = current + 1;
  const uint64_t bytes = ReadAheadBytes * static_cast<uint64_t>(threads_);
  while (aheadNext_ < entries_->size() && aheadBytes_ < bytes && ahead_.size() < ReadAheadFiles) {
    const size_t index = aheadNext_++;
    if (!ReadsWhole((*entries_)[index])) continue;
    ReadFile& file = ahead_[index];
    Read(index, file);
    Submit(file);
    if (file.Submitted) aheadBytes_ += file.Data.size();
  }
}

// Keys an encryptor under a fresh salt and marks the header for it.
bool Packer::KeyEntry(BlockEncryptor& encryptor, EntryHeaderFields& fields) {
  if (!RandomBytes(fields.Salt, SaltSize)) return false;
  fields.HasSalt = true;
  fields.Flags |= FileEncrypted;
  encryptor.Init(options_.Password.c_str(), fields.Salt, version_ >= 36);
  return encryptor.IsKeyed();
}

// Pads to whole cipher blocks and encrypts under a fresh salt.
bool Packer::Encrypt(std::vector<uint8_t>& data, EntryHeaderFields& fields) {
  BlockEncryptor encryptor;
  if (!KeyEntry(encryptor, fields)) return false;
  size_t padded = (data.size() + 15) & ~static_cast<size_t>(15);
  if (padded > data.size()) {
    size_t old = data.size();
    data.resize(padded);
    if (!RandomBytes(&data[old], padded - old)) return false;
  }
  encryptor.EncryptBlocks(data.data(), data.size());
  return true;
}

// Stored entries go from the file to the archive piece by piece, so their
// size is bounded by the disk, not by memory.
int Packer::AddStored(ArchiveWriter& writer, const InputEntry& e, EntryHeaderFields& fields,
                      const std::string& shown) {
  StoredFileSource source;
  std::string error;
  if (!source.Open(e.DiskName, e.DiskWideName, ShownDiskName(e.DiskName, e.DiskWideName), error)) return Skip(error);
  BlockEncryptor encryptor;
  if (options_.EncryptData) {
    if (!KeyEntry(encryptor, fields)) return Fail(ExitFatal, "cannot encrypt " + shown);
    source.Encrypt(&encryptor);
  }
  source.OnRead = [this, &shown](uint64_t read) { reporter_.Advance(doneBytes_ + read, totalBytes_, shown); };
  fields.Method = MethodStored;
  fields.UnpackedSize = source.Size();
  if (!options_.Quiet) reporter_.Progress("Adding    " + shown);
  if (!writer.AddEntry(fields, source, source.PackedSize()))
    return Fail(source.Error().empty() ? WriterCode(writer) : ExitOpenError,
                source.Error().empty() ? writer.Error() : source.Error());
  return ExitOk;
}

void Packer::SetTimes(const InputEntry& e, EntryHeaderFields& fields) {
  if (!e.Modified.IsSet()) {
    fields.DosTime = FixedDosTime;
    return;
  }
  const TimeStamp& modified = e.Modified;
  fields.DosTime = DosTimeOf(modified);
  if (options_.ExtendedTimes)
    fields.ExtendedTimes = EncodeExtendedTimes(modified, options_.StoreCreationTime ? &e.Created : nullptr,
                                               options_.StoreAccessTime ? &e.Accessed : nullptr);
}

int Packer::AddComment(ArchiveWriter& writer) {
  std::string shown = ShownName(options_.CommentFile);
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadWholeFile(WideToAnsi(options_.CommentFile),
                     IsPrintableAscii(W(options_.CommentFile)) ? std::u16string() : options_.CommentFile, file, error,
                     shown))
    return Fail(ExitOpenError, error);
  bool utf16 = false;
  std::vector<uint8_t> text = CommentBytes(file, utf16);
  // Extractors read a comment whole into memory and refuse one above 4 MB.
  if (text.size() > (4u << 20)) return Fail(ExitFatal, "comment too large (at most 4 MB as stored): " + shown);

  EntryHeaderFields fields;
  fields.Kind = BlockService;
  fields.NameField.assign({'C', 'M', 'T'});
  fields.Attributes = utf16 ? 0x01 : 0;
  fields.UnpackVersion = version_;
  fields.UnpackedSize = text.size();
  fields.DataCrc = CrcOf(text);
  const TimeStamp modified = ModifiedTimeOf(options_.CommentFile);
  fields.DosTime = modified.IsSet() ? DosTimeOf(modified) : FixedDosTime;
  std::vector<uint8_t> packed;
  // The comment is read on its own, never as part of a solid stream.
  if (Pack(text, false, packed) && packed.size() < text.size()) {
    fields.Method = static_cast<uint8_t>(0x30 + method_);
  } else {
    packed = text;
    fields.Method = MethodStored;
  }
  if (options_.EncryptHeaders && !Encrypt(packed, fields)) return Fail(ExitFatal, "cannot encrypt the comment");
  if (!writer.AddService(fields, packed.data(), packed.size())) return Fail(WriterCode(writer), writer.Error());
  return ExitOk;
}

// Security descriptors and streams travel like file data: packed when that
// pays, encrypted with the files.
int Packer::AddServiceBlock(ArchiveWriter& writer, const char* kind, const std::u16string& serviceName,
                            std::vector<uint8_t>& data, const TimeStamp& modified) {
  EntryHeaderFields fields;
  fields.Kind = BlockService;
  fields.NameField.assign(kind, kind + strlen(kind));
  for (char16_t c : serviceName) {
    fields.ServiceData.push_back(static_cast<uint8_t>(c));
    fields.ServiceData.push_back(static_cast<uint8_t>(c >> 8));
  }
  fields.UnpackVersion = version_;
  fields.UnpackedSize = data.size();
  fields.DataCrc = CrcOf(data);
  fields.DosTime = modified.IsSet() ? DosTimeOf(modified) : FixedDosTime;
  std::vector<uint8_t> packed;
  if (Pack(data, false, packed) && packed.size() < data.size()) {
    fields.Method = static_cast<uint8_t>(0x30 + method_);
  } else {
    packed.swap(data);
    fields.Method = MethodStored;
  }
  if (options_.EncryptData && !Encrypt(packed, fields)) return Fail(ExitFatal, "cannot encrypt a service block");
  if (!writer.AddService(fields, packed.data(), packed.size())) return Fail(WriterCode(writer), writer.Error());
  return ExitOk;
}

int Packer::AddNtfsServices(ArchiveWriter& writer, const InputEntry& e) {
  const std::string shown = ShownDiskName(e.DiskName, e.DiskWideName);
  std::string error;
  if (options_.StoreSecurity) {
    std::vector<uint8_t> descriptor;
    if (!ReadSecurityDescriptor(e.DiskName, e.DiskWideName, descriptor, error)) {
      Skip(shown + ": " + error);
    } else {
      int code = AddServiceBlock(writer, "ACL", std::u16string(), descriptor, e.Modified);
      if (code != ExitOk) return code;
    }
  }
  if (!options_.StoreStreams) return ExitOk;
  std::vector<std::u16string> streams;
  if (!ListDataStreams(e.DiskName, e.DiskWideName, streams, error)) {
    Skip(shown + ": " + error);
    return ExitOk;
  }
  for (const std::u16string& stream : streams) {
    std::u16string wide = (e.DiskWideName.empty() ? AnsiToWide(e.DiskName) : e.DiskWideName) + stream;
    std::vector<uint8_t> data;
    if (!ReadWholeFile(WideToAnsi(wide), wide, data, error, shown + WideToUtf8String(stream))) {
      Skip(error);
      continue;
    }
    if (data.size() > 0xFFFFFFF0u) {
      Skip("stream too large to store: " + shown + WideToUtf8String(stream));
      continue;
    }
    int code = AddServiceBlock(writer, "STM", stream, data, e.Modified);
    if (code != ExitOk) return code;
  }
  return ExitOk;
}

int Packer::AddEntry(ArchiveWriter& writer, size_t index) {
  const InputEntry& e = (*entries_)[index];
  std::string shown = ShownName(e.ArchivedName);
  EntryHeaderFields fields;
  if (!EncodeNameField(e.ArchivedName, options_.Names, fields.NameField, fields.UnicodeName))
    return Fail(ExitFatal, "name too long to store: " + shown);
  reporter_.Added(e.ArchivedName, e.IsDir);
  fields.UnpackVersion = version_;
  fields.Attributes = e.Attributes;
  SetTimes(e, fields);
  if (e.IsDir) {
    fields.Flags |= FileDirectoryBits;
    fields.Attributes |= 0x10;
    if (!options_.Quiet) reporter_.Progress("Adding    " + shown + SystemPathSeparator);
    if (!writer.AddEntry(fields, nullptr, 0)) return Fail(WriterCode(writer), writer.Error());
    return ExitOk;
  }

  if (method_ == 0 || e.Size > InMemoryLimit) {
    if (method_ != 0 && !options_.Quiet) reporter_.Progress("(too large to pack in memory: stored) " + shown);
    return AddStored(writer, e, fields, shown);
  }
  ReadFile file;
  auto found = ahead_.find(index);
  if (found != ahead_.end()) {
    // The compressor's pointer stays good: the bytes move with the vector.
    file = std::move(found->second);
    ahead_.erase(found);
    if (file.Submitted) aheadBytes_ -= file.Data.size();
  } else {
    Read(index, file);
    if (readAhead_) Submit(file);
  }
  if (readAhead_) ReadAhead(index);
  if (file.Failed) return Skip(file.Error);
  std::vector<uint8_t>& data = file.Data;
  fields.UnpackedSize = data.size();
  fields.DataCrc = file.Crc;

  std::vector<uint8_t> packed;
  const bool solid = options_.Solid;
  bool packedOk = file.Submitted ? CompressorFor(solid).TakePacked(packed) : Pack(data, solid, packed);
  if (solid && method_ > 0 && !data.empty() && !packedOk) return Fail(ExitFatal, "cannot pack " + shown);
  // A solid stream must hold every non-empty file, so only separate files
  // fall back to storing when packing does not pay.
  if (packedOk && (solid || packed.size() < data.size())) {
    fields.Method = static_cast<uint8_t>(0x30 + method_);
    if (solid && !firstPacked_) fields.Flags |= FileSolid;
    firstPacked_ = false;
  } else {
    packed.swap(data);
    fields.Method = MethodStored;
  }
  data.clear();
  data.shrink_to_fit();
  if (options_.EncryptData && !Encrypt(packed, fields)) return Fail(ExitFatal, "cannot encrypt " + shown);
  if (!options_.Quiet) reporter_.Progress("Adding    " + shown);
  if (!writer.AddEntry(fields, packed.data(), packed.size())) return Fail(WriterCode(writer), writer.Error());
  return ExitOk;
}

int Packer::Run() {
  int code = Configure();
  std::u16string firstName;
  if (code == ExitOk) code = CheckArchiveName(firstName);
  if (code != ExitOk) return code;
  InputScanner scanner(options_.BaseNamesOnly, options_.Recurse);
  code = ScanInputs(scanner, firstName);
  if (code != ExitOk) return code;

  ArchiveSettings settings = WriterSettings();
  StubLook look;
  if (!options_.SfxStub.empty()) code = PrepareStub(settings, look);
  if (code != ExitOk) return code;
  FileArchiveOutput output(firstName, options_.NumberedVolumes);
  code = WriteArchive(output, settings, scanner.Entries);
  if (code != ExitOk) return code;
  code = FinishOutput(output, look);
  if (code != ExitOk) return code;
  return warnings_ ? ExitWarning : ExitOk;
}

// The settings the options leave to be decided, and those that contradict.
int Packer::Configure() {
  if (options_.Method < 0 || options_.Method > 5) return Fail(ExitFatal, "the method must be 0 to 5");
  if (options_.CryptVersion != PackVersion29 && options_.CryptVersion != PackVersion36)
    return Fail(ExitFatal, "the encryption version must be 29 or 36");
  version_ = static_cast<uint8_t>(options_.CryptVersion);
  method_ = options_.Method;
  threads_ = ThreadCount();
  // A second thread packs separate files side by side, or finds the matches
  // of a solid stream at -m4 and -m5 ahead of the parse; both need the files
  // ahead of their turn. Service blocks go through the compressor of
  // separate files between two files, which would mix them into the files
  // sent ahead.
  readAhead_ = threads_ >= 2 && (!options_.Solid || (method_ >= 4 && !options_.Ppm)) && !options_.StoreSecurity &&
               !options_.StoreStreams;
  if (options_.EncryptHeaders) options_.EncryptData = true;
  if (options_.EncryptData) {
    if (options_.Password.empty()) return Fail(ExitFatal, "encryption needs a password");
    if (options_.Password.size() > 127) return Fail(ExitFatal, "the password is longer than 127 bytes");
  }
  if (options_.Paths.empty()) return Fail(ExitFatal, "nothing to add");
  return ExitOk;
}

int Packer::ThreadCount() const {
  int threads = options_.Threads;
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  if (threads <= 0) threads = 1;
  if (sizeof(size_t) < 8) {
    // Each thread that packs files of its own takes a compressor's memory
    // (about 100 MB at -m5, more with a large PPM model): a 32-bit process
    // keeps its address space for the files and the window.
    const int perThreadMb = 100 + (options_.Ppm || method_ >= 4 ? options_.PpmMemoryMb : 0);
    const int most = 1024 / perThreadMb > 1 ? 1024 / perThreadMb : 1;
    if (threads > most) threads = most;
  }
  return threads;
}

// The name of the first file written, which must not be a folder.
int Packer::CheckArchiveName(std::u16string& firstName) {
  std::u16string archive = options_.ArchiveName;
  for (char16_t& c : archive)
    if (c == u'/') c = u'\\';
  // A folder is no archive name: "adir/" would become "adir/.qel".
  const std::u16string namePart = FromWide(PointToName(W(archive)));
  if (namePart.empty() || namePart == u"." || namePart == u".." ||
      IsDirAttribute(GetAttributes(DiskName(archive).N(), DiskName(archive).W())))
    return Fail(ExitFatal, "the archive name " + ShownName(archive) + " names a folder");
  firstName = FirstVolumeName(archive, options_.VolumeSize != 0, options_.NumberedVolumes, !options_.SfxStub.empty());
  if (IsDirAttribute(GetAttributes(DiskName(firstName).N(), DiskName(firstName).W())))
    return Fail(ExitFatal, "the archive name " + ShownName(firstName) + " names a folder");
  return ExitOk;
}

int Packer::ScanInputs(InputScanner& scanner, const std::u16string& firstName) {
  // The archive never packs itself, nor volumes of an earlier run of the
  // same set lying in a folder being packed.
  scanner.Exclude(DiskName(firstName).Narrow, DiskName(firstName).Wide);
  if (options_.VolumeSize != 0) {
    std::u16string name = firstName;
    for (int i = 0; i < 999; i++) {
      name = NextVolumeName(name, options_.NumberedVolumes);
      scanner.Exclude(DiskName(name).Narrow, DiskName(name).Wide);
    }
  }
  for (const std::u16string& path : options_.Paths)
    if (!scanner.AddPath(path)) return Fail(ExitOpenError, scanner.Error());
  for (const std::string& warning : scanner.Warnings) reporter_.Warning(warning);
  warnings_ += static_cast<int>(scanner.Warnings.size());
  if (scanner.Entries.empty()) return Fail(ExitWarning, "no files to add");
  for (const InputEntry& e : scanner.Entries)
    if (!e.IsDir) totalBytes_ += e.Size;
  entries_ = &scanner.Entries;
  return ExitOk;
}

ArchiveSettings Packer::WriterSettings() const {
  ArchiveSettings settings;
  settings.Solid = options_.Solid;
  settings.Version = version_;
  settings.MarkCryptVersion = options_.EncryptData;
  settings.EncryptHeaders = options_.EncryptHeaders;
  if (options_.EncryptHeaders) settings.HeaderPassword = options_.Password;
  settings.VolumeSize = options_.VolumeSize;
  settings.NumberedVolumes = options_.NumberedVolumes;
  return settings;
}

// The stub as it goes in front of the archive: its look, the rights it asks
// for and its translations set before anything is appended or signed.
int Packer::PrepareStub(ArchiveSettings& settings, StubLook& look) {
  std::string error;
  const std::u16string& stub = options_.SfxStub;
  if (!ReadWholeFile(WideToAnsi(stub), IsPrintableAscii(W(stub)) ? std::u16string() : stub, settings.Stub, error,
                     ShownName(stub)))
    return Fail(ExitOpenError, error);
  // Anything else before an archive makes a file that runs something, but
  // never extracts: an application given by mistake, a text file.
  if (!IsSelfExtractorStub(settings.Stub))
    return Fail(ExitFatal, ShownName(stub) + " is not a self-extractor stub (qelsfx.exe or qelsfx64.exe)");
  if (!options_.IconFile.empty() || !options_.BitmapFile.empty()) {
    int code = SetLook(settings.Stub, look);
    if (code != ExitOk) return code;
  }
  // Set in the stub before signing, which covers the manifest like every other byte.
  if (options_.Level != ExecutionLevel::AsInvoker && !SetStubExecutionLevel(settings.Stub, options_.Level, error))
    return Fail(ExitFatal, error);
  if (!options_.LangFiles.empty()) return AddTranslations(settings.Stub);
  return ExitOk;
}

// The icon and the picture go into the resource section, which is rewritten
// before anything is appended to the program.
int Packer::SetLook(std::vector<uint8_t>& stub, StubLook& look) {
  std::string error;
  std::vector<uint8_t> icon, bitmap, unused;
  std::vector<IconImage> images;
  for (auto* file : {&options_.IconFile, &options_.BitmapFile}) {
    if (file->empty()) continue;
    const bool isIcon = file == &options_.IconFile;
    std::vector<uint8_t>& into = isIcon ? icon : bitmap;
    if (!ReadWholeFile(WideToAnsi(*file), IsPrintableAscii(W(*file)) ? std::u16string() : *file, into, error,
                       ShownName(*file)))
      return Fail(ExitOpenError, error);
    if (!(isIcon ? ParseIconFile(into, images, error) : ParseBitmapFile(into, unused, error)))
      return Fail(ExitFatal, ShownName(*file) + ": " + error);
  }
  if (!SetStubLook(stub, icon, bitmap, error)) return Fail(ExitFatal, ShownName(options_.SfxStub) + ": " + error);
  look.Changed = PeChecksumOffset(stub, look.ChecksumOffset);
  // The self-extractor looks for its archive only so far into its file.
  if (stub.size() > MarkerSearchWindow)
    return Fail(ExitFatal, "with this icon and picture the self-extractor would be " + std::to_string(stub.size()) +
                               " bytes before its archive, more than the " + std::to_string(MarkerSearchWindow) +
                               " it searches: use a smaller picture (92 x 302 pixels, 16 or 256 colours)");
  return ExitOk;
}

int Packer::AddTranslations(std::vector<uint8_t>& stub) {
  std::string error;
  std::vector<MessageSourceFile> sources;
  for (const std::u16string& lang : options_.LangFiles) {
    MessageSourceFile source;
    source.ShownName = WideToUtf8String(lang);
    if (!ReadWholeFile(WideToAnsi(lang), IsPrintableAscii(W(lang)) ? std::u16string() : lang, source.Data, error,
                       source.ShownName))
      return Fail(ExitOpenError, error);
    sources.push_back(std::move(source));
  }
  if (!AppendMessageBlocks(stub, sources, error)) return Fail(ExitFatal, error);
  return ExitOk;
}

// The comment, then every entry with the service blocks that belong to it.
int Packer::WriteArchive(FileArchiveOutput& output, ArchiveSettings& settings,
                         const std::vector<InputEntry>& entries) {
  ArchiveWriter writer(output, settings);
  if (!settings.HeaderPassword.empty()) SecureZero(&settings.HeaderPassword[0], settings.HeaderPassword.size());
  if (!writer.Begin()) return Fail(writer.OutputFailed() ? ExitCreateError : ExitFatal, writer.Error());
  int result = ExitOk;
  if (!options_.CommentFile.empty()) result = AddComment(writer);
  for (size_t i = 0; result == ExitOk && i < entries.size(); i++) {
    const int skippedBefore = warnings_;
    const InputEntry& entry = entries[i];
    current_ = ShownName(entry.ArchivedName);
    currentSize_ = entry.IsDir ? 0 : entry.Size;
    reporter_.Advance(doneBytes_, totalBytes_, current_);
    result = AddEntry(writer, i);
    doneBytes_ += currentSize_;
    reporter_.Advance(doneBytes_, totalBytes_, current_);
    // Service blocks belong to the entry just written, never to one passed over.
    if (result == ExitOk && warnings_ == skippedBefore && (options_.StoreSecurity || options_.StoreStreams))
      result = AddNtfsServices(writer, entry);
  }
  if (result != ExitOk) return result;
  if (!writer.Finish()) return Fail(WriterCode(writer), writer.Error());
  return ExitOk;
}

// The written files get their checksum and signature, then their names.
int Packer::FinishOutput(FileArchiveOutput& output, const StubLook& look) {
  std::string checksumError, signError;
  if (look.Changed && !output.TempNames().empty() &&
      !StoreFileChecksum(output.TempNames()[0], look.ChecksumOffset, checksumError)) {
    output.Abort();
    return Fail(ExitWriteError, checksumError);
  }
  if (options_.Signer && !output.TempNames().empty() && !options_.Signer->Sign(output.TempNames()[0], signError)) {
    output.Abort();
    return Fail(ExitFatal, signError);
  }
  if (!output.Commit()) return Fail(ExitWriteError, output.LastError());
  if (!options_.Quiet) {
    for (const std::u16string& name : output.FinalNames()) reporter_.Progress("Created   " + ShownName(name));
  }
  return ExitOk;
}

}  // namespace

int RunPacking(PackOptions& options, PackReporter& reporter) {
  int code;
  {
    Packer packer(options, reporter);
    code = packer.Run();
  }
  if (!options.Password.empty()) SecureZero(&options.Password[0], options.Password.size());
  options.Password.clear();
  // The key cache keeps passwords for the extractor's sake; the archiver has
  // no further use for them.
  ClearKeyCache();
  return code;
}
