#pragma once
#include <string>

#include "pack/pack_job.h"

// Authenticode signing of a self-extractor through osslsigncode, run as a
// program of its own with an argument vector (never through a shell). The
// key's password never goes on a command line: it comes from a file
// (-readpass) or osslsigncode asks for it.
class OsslSigner : public PackSigner {
 public:
  // Names in engine form; `timestampUrl` and `passwordFile` may be empty.
  OsslSigner(std::u16string certificate, std::u16string key, std::u16string timestampUrl,
             std::u16string passwordFile);
  // False, saying why, when osslsigncode is not installed.
  bool Ready(std::string& error);
  bool Sign(const std::u16string& file, std::string& error) override;

 private:
  std::u16string certificate_, key_, timestampUrl_, passwordFile_;
  std::string program_;  // where osslsigncode was found (system form)
};
