#include "pack/volume_names.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

size_t NameStart(const std::string& s) {
  size_t p = s.find_last_of("\\/");
  if (p != std::string::npos) return p + 1;
  if (s.size() >= 2 && s[1] == ':') return 2;
  return 0;
}

// Position of the extension's dot within the name part, or npos.
size_t ExtDot(const std::string& s) {
  size_t start = NameStart(s);
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || dot < start) return std::string::npos;
  return dot;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ExtIs(const std::string& s, size_t dot, const char* ext) {
  std::string e = s.substr(dot + 1);
  std::string want(ext);
  if (e.size() != want.size()) return false;
  for (size_t i = 0; i < e.size(); i++)
    if (Lower(e[i]) != want[i]) return false;
  return true;
}

}  // namespace

size_t VolumeDigitPosition(const std::string& name) {
  if (name.empty()) return 0;
  size_t p = name.size() - 1;
  while (p > 0 && !Digit(name[p])) p--;
  size_t q = p;
  while (q > 0 && Digit(name[q])) q--;
  size_t start = NameStart(name);
  size_t firstDot = name.find('.', start);
  while (q > 0 && name[q] != '.') {
    if (Digit(name[q])) {
      // An earlier run of digits without a dot between: it is the number
      // when it stands after the first dot of the name part.
      if (firstDot != std::string::npos && q > firstDot) p = q;
      break;
    }
    q--;
  }
  return p;
}

std::string NextVolumeName(const std::string& current, bool numbered) {
  std::string name = current;
  size_t dot = ExtDot(name);
  if (dot == std::string::npos) {
    name += ".qel";
    dot = name.size() - 4;
  } else if (dot + 1 == name.size() || ExtIs(name, dot, "exe") || ExtIs(name, dot, "sfx")) {
    name.replace(dot + 1, std::string::npos, "qel");
  }
  if (!numbered) {
    if (name.size() >= dot + 4 && Digit(name[dot + 2]) && Digit(name[dot + 3])) {
      size_t i = name.size() - 1;
      for (;;) {
        if (name[i] != '9') {
          name[i]++;
          break;
        }
        if (i == dot + 1) {
          name[i] = 'A';
          break;
        }
        name[i] = '0';
        i--;
      }
    } else {
      name.replace(dot + 2, std::string::npos, "00");
    }
    return name;
  }
  size_t p = VolumeDigitPosition(name);
  for (;;) {
    if (!Digit(name[p])) {
      name.insert(p + 1, "1");
      break;
    }
    if (name[p] != '9') {
      name[p]++;
      break;
    }
    name[p] = '0';
    if (p == 0) {
      name.insert(0, "1");
      break;
    }
    p--;
  }
  return name;
}

std::string FirstVolumeName(const std::string& archiveName, bool multiVolume, bool numbered, bool sfx) {
  std::string name = archiveName;
  const char* defaultExt = sfx ? ".exe" : ".qel";
  size_t dot = ExtDot(name);
  if (dot == std::string::npos || dot + 1 == name.size() || dot == NameStart(name)) {
    if (dot != std::string::npos && dot + 1 == name.size()) name.erase(dot);
    name += defaultExt;
    dot = ExtDot(name);
  }
  if (!multiVolume || !numbered) return name;

  std::string ext = name.substr(dot);
  std::string stem = name.substr(0, dot);
  if (!(ExtIs(name, dot, "qel") || ExtIs(name, dot, "exe") || ExtIs(name, dot, "sfx"))) {
    stem = name;
    ext = defaultExt;
  } else if (ExtIs(name, dot, "sfx")) {
    ext = ".exe";
  }
  // "setup.part3" given as the name: the set still starts at part1.
  size_t p = stem.size();
  while (p > 0 && Digit(stem[p - 1])) p--;
  if (p < stem.size() && p >= 5 && p - 5 >= NameStart(stem)) {
    std::string tag = stem.substr(p - 5, 5);
    for (char& c : tag) c = Lower(c);
    if (tag == ".part") stem.erase(p - 5);
  }
  return stem + ".part1" + ext;
}
