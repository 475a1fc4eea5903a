/*
 * Rewrites archive volume names as plain text, with templates shared by std::string and
 * std::u16string; only ASCII characters are compared. FirstVolumeName settles the extension and,
 * for numbered multi-volume sets, puts ".part1" before it. NextVolumeName then derives each later
 * name from the one before it. It either increments the number found by VolumeDigitPosition or
 * steps the extension through q00, q01 and so on. The exported functions at the end only
 * instantiate the templates.
 */
#include "pack/volume_names.h"

#include <cstring>

namespace {

template <typename C>
bool Digit(C c) { return c >= '0' && c <= '9'; }

// Index where the bare name begins: after the last slash or backslash, else after a drive colon
// ("C:a" gives 2), else 0.
template <typename S>
size_t NameStart(const S& s) {
  size_t p = s.find_last_of(static_cast<typename S::value_type>('\\'));
  size_t q = s.find_last_of(static_cast<typename S::value_type>('/'));
  if (q != S::npos && (p == S::npos || q > p)) p = q;
  if (p != S::npos) return p + 1;
  if (s.size() >= 2 && s[1] == ':') return 2;
  return 0;
}

// Position of the extension's dot within the name part, or npos.
template <typename S>
size_t ExtDot(const S& s) {
  // A dot in a folder part does not count, so "d.v\name" has no extension.
  size_t start = NameStart(s);
  size_t dot = s.rfind(static_cast<typename S::value_type>('.'));
  if (dot == S::npos || dot < start) return S::npos;
  return dot;
}

template <typename C>
C Lower(C c) { return (c >= 'A' && c <= 'Z') ? static_cast<C>(c + 32) : c; }

template <typename S>
bool ExtIs(const S& s, size_t dot, const char* ext) {
  // The rest of the string after the dot must match `ext` in full, ignoring case; `ext` must be
  // lowercase.
  size_t n = s.size() - dot - 1;
  if (n != strlen(ext)) return false;
  for (size_t i = 0; i < n; i++)
    if (Lower(s[dot + 1 + i]) != static_cast<typename S::value_type>(ext[i])) return false;
  return true;
}

template <typename S>
S Ascii(const char* text) {
  S out;
  for (; *text; text++) out += static_cast<typename S::value_type>(*text);
  return out;
}

// For "a.part9.qel" this returns 6, the '9'. If other characters lie between the last digit run
// and the dot before it, an earlier run after the name's first dot wins, e.g. "a.part12x3" gives
// 7. An empty name or one without digits gives 0.
template <typename S>
size_t VolumeDigitPositionOf(const S& name) {
  if (name.empty()) return 0;
  size_t p = name.size() - 1;
  while (p > 0 && !Digit(name[p])) p--;
  size_t q = p;
  while (q > 0 && Digit(name[q])) q--;
  size_t start = NameStart(name);
  size_t firstDot = name.find(static_cast<typename S::value_type>('.'), start);
  while (q > 0 && name[q] != '.') {
    if (Digit(name[q])) {
      // An earlier run of digits without a dot between: it is the number
      // when it stands after the first dot of the name part.
      if (firstDot != S::npos && q > firstDot) p = q;
      break;
    }
    q--;
  }
  return p;
}

template <typename S>
S NextVolumeNameOf(const S& current, bool numbered) {
  S name = current;
  size_t dot = ExtDot(name);
  if (dot == S::npos) {
    name += Ascii<S>(".qel");
    dot = name.size() - 4;
  } else if (dot + 1 == name.size() || ExtIs(name, dot, "exe") || ExtIs(name, dot, "sfx")) {
    name.replace(dot + 1, S::npos, Ascii<S>("qel"));
  }
  if (!numbered) {
    // Extension style: "a.qel" becomes "a.q00", and "a.q99" carries into the letter, giving
    // "a.r00". A leading '9' becomes 'A' ("a.999" gives "a.A00").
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
      name.replace(dot + 2, S::npos, Ascii<S>("00"));
    }
    return name;
  }
  // Numbered style with carry: "a.part9.qel" turns the 9 into 0 and inserts "1" after 't'. A name
  // without digits gets "1" after its first character, and a carry past index 0 puts "1" in front.
  size_t p = VolumeDigitPositionOf(name);
  for (;;) {
    if (!Digit(name[p])) {
      name.insert(p + 1, Ascii<S>("1"));
      break;
    }
    if (name[p] != '9') {
      name[p]++;
      break;
    }
    name[p] = '0';
    if (p == 0) {
      name.insert(0, Ascii<S>("1"));
      break;
    }
    p--;
  }
  return name;
}

template <typename S>
S FirstVolumeNameOf(const S& archiveName, bool multiVolume, bool numbered, bool sfx) {
  S name = archiveName;
  const S defaultExt = Ascii<S>(sfx ? ".exe" : ".qel");
  size_t dot = ExtDot(name);
  // A trailing dot is dropped before the default extension goes on ("b." gives "b.qel"). A name
  // that is only an extension (".hidden") also gets the default appended.
  if (dot == S::npos || dot + 1 == name.size() || dot == NameStart(name)) {
    if (dot != S::npos && dot + 1 == name.size()) name.erase(dot);
    name += defaultExt;
    dot = ExtDot(name);
  }
  if (!multiVolume || !numbered) return name;

  S ext = name.substr(dot);
  S stem = name.substr(0, dot);
  // An unknown extension joins the stem: "data.tar" gives "data.tar.part1.qel".
  if (!(ExtIs(name, dot, "qel") || ExtIs(name, dot, "exe") || ExtIs(name, dot, "sfx"))) {
    stem = name;
    ext = defaultExt;
  } else if (ExtIs(name, dot, "sfx")) {
    ext = Ascii<S>(".exe");
  }
  // "setup.part3" given as the name: the set still starts at part1.
  size_t p = stem.size();
  while (p > 0 && Digit(stem[p - 1])) p--;
  // The ".part" tag must lie inside the bare name, not in a folder.
  if (p < stem.size() && p >= 5 && p - 5 >= NameStart(stem)) {
    S tag = stem.substr(p - 5, 5);
    for (auto& c : tag) c = Lower(c);
    if (tag == Ascii<S>(".part")) stem.erase(p - 5);
  }
  return stem + Ascii<S>(".part1") + ext;
}

}  // namespace

size_t VolumeDigitPosition(const std::string& name) { return VolumeDigitPositionOf(name); }
size_t VolumeDigitPosition(const std::u16string& name) { return VolumeDigitPositionOf(name); }
std::string NextVolumeName(const std::string& name, bool numbered) { return NextVolumeNameOf(name, numbered); }
std::u16string NextVolumeName(const std::u16string& name, bool numbered) { return NextVolumeNameOf(name, numbered); }
std::string FirstVolumeName(const std::string& archiveName, bool multiVolume, bool numbered, bool sfx) {
  return FirstVolumeNameOf(archiveName, multiVolume, numbered, sfx);
}
std::u16string FirstVolumeName(const std::u16string& archiveName, bool multiVolume, bool numbered, bool sfx) {
  return FirstVolumeNameOf(archiveName, multiVolume, numbered, sfx);
}
