#pragma once
// Helpers shared by the extraction tests: a scratch folder that becomes the
// current folder, reading files back, and turning logged lines into message
// ids with their arguments.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/messages.h"
#include "support/fake_frontend.h"

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  // A death test's child on Windows is the test program started again for that
  // one test: it must find the same folder, so such tests ask for an unnumbered one.
  explicit ScratchFolder(const std::string& tag, bool numbered = true) {
    saved_ = fs::current_path();
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("qelx_" + tag + "_" + (numbered ? std::to_string(counter++) + "_" : "") +
                                         std::to_string(static_cast<long>(std::hash<std::string>()(saved_.string()) & 0xFFFF)));
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::current_path(saved_, ec);
    fs::permissions(path_, fs::perms::all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path saved_;
  fs::path path_;
};

// A name as the manifests and the engine write it (backslashes, UTF-8) as a
// path on this system.
inline fs::path NativePath(const std::string& name) {
  std::string s = name;
#ifndef _WIN32
  for (char& c : s)
    if (c == '\\') c = '/';
#endif
  return fs::u8path(s);
}

inline bool ReadWholeFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

inline void WriteWholeFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct LoggedMessage {
  int id;             // 0 when the line is no known message
  bool hasArgument;   // the text has a %s
  std::string argument;
  std::string text;
};

// Maps each logged line back to the message it was formatted from.
inline std::vector<LoggedMessage> ParseLoggedLines(const FakeFrontend& fake) {
  std::vector<LoggedMessage> out;
  for (const FakeFrontend::Line& line : fake.lines) {
    LoggedMessage m{0, false, "", line.text};
    size_t best = 0;  // "Extracting from %s" must win over "Extracting %s"
    for (int id = 100; id <= 133; id++) {
      std::string format = EnglishText(id);
      if (format.empty()) continue;
      size_t s = format.find("%s");
      if (s == std::string::npos) {
        if (line.text == format) m = LoggedMessage{id, false, "", line.text};
        continue;
      }
      std::string prefix = format.substr(0, s), suffix = format.substr(s + 2);
      const std::string& t = line.text;
      if (t.size() >= prefix.size() + suffix.size() && t.compare(0, prefix.size(), prefix) == 0 &&
          t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          prefix.size() + suffix.size() >= best) {
        best = prefix.size() + suffix.size();
        m.id = id;
        m.hasArgument = true;
        m.argument = t.substr(prefix.size(), t.size() - prefix.size() - suffix.size());
      }
    }
    out.push_back(m);
  }
  return out;
}
