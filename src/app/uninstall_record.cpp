#include "app/uninstall_record.h"

#include <cstring>

#include "app/script_bounds.h"
#include "app/script_parser.h"
#include "core/crc32.h"
#include "platform/paths.h"

namespace {
constexpr WideChar Tab = '\t';
// The first line of every record; the number is the format's version.
const char Magic[] = "qelsfx uninstall 1\0";
// Words of the record, one string rather than an array of pointers: the
// self-extractor carries no relocation for each.
const char ItemWords[] = "file\0kept\0folder\0shortcut\0savedvalue\0";
const char HeaderWords[] = "key\0name\0publisher\0version\0scope\0made\0";
constexpr int HeaderCount = 6;

// The position of `field` among the words of `list`, or -1.
__attribute__((noinline)) int FindWord(const char* list, const WideChar* field) {
  int i = 0;
  for (const char* w = list; *w; w += strlen(w) + 1, i++) {
    const WideChar* f = field;
    const char* c = w;
    while (*c && *f == static_cast<uint8_t>(*c)) c++, f++;
    if (!*c && !*f) return i;
  }
  return -1;
}

const char* WordAt(const char* list, int i) {
  while (i-- > 0) list += strlen(list) + 1;
  return list;
}

void CopyCleanText(const char* source, WideChar* out) {
  WideChar wide[ScriptLineSize];
  if (!CharToWide(source, wide, ScriptLineSize)) wide[0] = 0;
  // A tab or line break would start another field or line of the record.
  for (WideChar* p = wide; *p; p++)
    if (*p < 0x20 || *p == 0x7F) *p = ' ';
  const WideChar* begin = wide;
  while (*begin == ' ') begin++;
  size_t n = WideLength(begin);
  while (n > 0 && begin[n - 1] == ' ') n--;
  if (n > ProductTextSize - 1) n = ProductTextSize - 1;
  // A surrogate pair is never cut in two.
  if (n > 0 && begin[n - 1] >= 0xD800 && begin[n - 1] < 0xDC00) n--;
  memcpy(out, begin, n * sizeof(WideChar));
  out[n] = 0;
}

bool IsKeyChar(WideChar c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '.' ||
         c == '-' || c == '_';
}

WideChar FoldAscii(WideChar c) { return c >= 'a' && c <= 'z' ? static_cast<WideChar>(c - 0x20) : c; }

uint32_t HashName(UninstallItem item, const WideChar* name) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(item);
  for (; *name; name++) h = (h ^ FoldAscii(*name)) * 16777619u;
  return h;
}

// Kept and created files are one file under two verdicts.
UninstallItem SameAs(UninstallItem item) { return item == UninstallItem::KeptFile ? UninstallItem::File : item; }

bool IsShortcutFolder(uint32_t c) {
  return c == ShortcutDesktop || c == ShortcutPrograms || c == ShortcutStartMenu || c == ShortcutStartup;
}

bool EndsWithLnk(const WideChar* name) {
  static const WideChar Lnk[] = {'.', 'l', 'n', 'k', 0};
  size_t n = WideLength(name);
  return n > 4 && CompareNoCaseWide(name + n - 4, Lnk) == 0;
}

bool IsValueName(const WideChar* name) {
  size_t n = 0;
  for (; name[n]; n++)
    if (name[n] < 0x20) return false;
  return n > 0 && n < MaxRecordName;
}

bool IsProductText(const WideChar* text) {
  size_t n = 0;
  for (; text[n]; n++)
    if (text[n] < 0x20) return false;
  return n < ProductTextSize;
}

class Output {
 public:
  explicit Output(GrowArray<uint8_t>* out) : out_(out) {}
  // Out of line: called from every writer below, and the stub counts bytes.
  __attribute__((noinline)) void Unit(WideChar c) {
    size_t n = out_->Size();
    out_->Add(2);
    (*out_)[n] = static_cast<uint8_t>(c);
    (*out_)[n + 1] = static_cast<uint8_t>(c >> 8);
  }
  void Ascii(const char* text) {
    for (; *text; text++) Unit(static_cast<uint8_t>(*text));
  }
  void Wide(const WideChar* text) {
    for (; *text; text++) Unit(*text);
  }
  // Hexadecimal, lower case; `digits` of them, or as few as the value needs
  // (no 64-bit division in a 32-bit program).
  void Hex(uint64_t value, int digits) {
    int n = 16;
    while (n > 1 && !(value >> (4 * (n - 1)))) n--;
    if (digits) n = digits;
    while (n-- > 0) Unit(static_cast<uint8_t>("0123456789abcdef"[(value >> (4 * n)) & 15]));
  }
  void Field(const char* name, const WideChar* value) {
    Ascii(name);
    Unit(Tab);
    Wide(value);
    Unit('\n');
  }

 private:
  GrowArray<uint8_t>* out_;
};

// One line split at its tabs, every field terminated in place.
constexpr int MaxFields = 5;
struct Fields {
  WideChar* Field[MaxFields];
  int Count = 0;
};


// Lowercase hexadecimal: exactly `digits` digits, or (digits 0) up to 16
// without a leading zero.
bool ParseHex(const WideChar* text, int digits, uint64_t* out) {
  uint64_t value = 0;
  int n = 0;
  for (; *text; text++, n++) {
    WideChar c = *text;
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0 || n >= 16) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *out = value;
  return digits ? n == digits : n > 0 && (n == 1 || text[-n] != '0');
}
}  // namespace

bool ParseUninstallValue(const char* value, UninstallProduct* product) {
  memset(product, 0, sizeof *product);
  char argument[ScriptLineSize];
  const char* next = NextArgument(value, argument);
  CopyCleanText(argument, product->DisplayName);
  next = NextArgument(next, argument);
  CopyCleanText(argument, product->Publisher);
  NextArgument(next, argument);
  CopyCleanText(argument, product->Version);
  return product->DisplayName[0] != 0;
}

void MakeUninstallKey(const WideChar* displayName, WideChar* out) {
  constexpr size_t Kept = UninstallKeySize - 10;  // room for "_" and eight digits
  size_t n = 0;
  bool changed = false;
  const WideChar* p = displayName;
  for (; *p && n < Kept; p++) {
    bool ok = IsKeyChar(*p);
    changed |= !ok;
    out[n++] = ok ? *p : '_';
  }
  changed |= *p != 0;
  // Trailing dots and blanks are dropped by the registry's own tools when a
  // key is typed in; a name of dots only reads as a path step elsewhere.
  bool onlyDots = true;
  for (size_t i = 0; i < n; i++) onlyDots &= out[i] == '.' || out[i] == ' ';
  if (n == 0 || onlyDots || out[n - 1] == '.' || out[n - 1] == ' ' || out[0] == ' ') changed = true;
  if (changed) {
    uint32_t crc = ~Crc32Update(0xFFFFFFFF, displayName, WideLength(displayName) * sizeof(WideChar));
    out[n++] = '_';
    for (int shift = 28; shift >= 0; shift -= 4) out[n++] = static_cast<uint8_t>("0123456789abcdef"[(crc >> shift) & 15]);
  }
  out[n] = 0;
}

bool IsSafeUninstallKey(const WideChar* key) {
  size_t n = 0;
  bool onlyDots = true;
  for (; key[n]; n++) {
    if (!IsKeyChar(key[n]) || n >= UninstallKeySize - 1) return false;
    onlyDots &= key[n] == '.' || key[n] == ' ';
  }
  return n > 0 && !onlyDots && key[0] != ' ' && key[n - 1] != ' ' && key[n - 1] != '.';
}

bool IsRecordName(const WideChar* name) {
  size_t length = WideLength(name);
  if (length == 0 || length >= MaxRecordName || !StaysBelow(name)) return false;
  WideChar part[MaxNameLength];
  const WideChar* p = name;
  for (;;) {
    size_t n = 0;
    while (p[n] && !IsPathSeparator(p[n])) n++;
    memcpy(part, p, n * sizeof(WideChar));
    part[n] = 0;
    // Every step a plain name of its own: no device, no dots-only step, no
    // empty step (which "a\\b" or a trailing separator would make).
    if (!IsPlainLinkName(part)) return false;
    if (!p[n]) return true;
    p += n + 1;
  }
}

uint32_t UninstallRecord::StoreName(const WideChar* name) {
  size_t offset = Names.Size(), n = WideLength(name) + 1;
  Names.Add(n);
  memcpy(Names.Data + offset, name, n * sizeof(WideChar));
  return static_cast<uint32_t>(offset);
}

void UninstallRecord::Rehash() {
  size_t size = 64;
  while (size < Entries.Size() * 2 + 2) size *= 2;
  index_.SetSize(size);
  for (size_t i = 0; i < size; i++) index_[i] = -1;
  for (size_t e = 0; e < Entries.Size(); e++) {
    size_t slot = HashName(SameAs(Entries[e].Item), NameOf(Entries[e])) & (size - 1);
    while (index_[slot] >= 0) slot = (slot + 1) & (size - 1);
    index_[slot] = static_cast<int32_t>(e);
  }
}

int UninstallRecord::Find(UninstallItem item, const WideChar* name, uint8_t location) const {
  if (index_.Size() == 0) return -1;
  size_t mask = index_.Size() - 1;
  for (size_t slot = HashName(SameAs(item), name) & mask; index_[slot] >= 0; slot = (slot + 1) & mask) {
    const UninstallEntry& e = Entries[static_cast<size_t>(index_[slot])];
    // A shortcut of the same name in another folder is another shortcut.
    if (SameAs(e.Item) == SameAs(item) && e.Location == location && CompareNoCaseWide(NameOf(e), name) == 0)
      return index_[slot];
  }
  return -1;
}

bool UninstallRecord::Add(UninstallItem item, const WideChar* name, uint64_t size, uint32_t crc, uint8_t location) {
  if (item == UninstallItem::SavedValue ? !IsValueName(name) : !IsRecordName(name)) return false;
  if (item == UninstallItem::Shortcut && (!IsShortcutFolder(location) || !EndsWithLnk(name))) return false;
  if (item != UninstallItem::Shortcut) location = 0;
  int found = Find(item, name, location);
  if (found >= 0) {
    UninstallEntry& e = Entries[static_cast<size_t>(found)];
    if (item == UninstallItem::File || item == UninstallItem::KeptFile) {
      // Created once by any install, it is the installer's to remove.
      if (e.Item == UninstallItem::KeptFile) e.Item = item;
      e.Size = size;
      e.Crc = crc;
    }
    return true;
  }
  UninstallEntry e = {item, location, crc, size, StoreName(name)};
  Entries.Push(e);
  if (index_.Size() < Entries.Size() * 2 + 2) {
    Rehash();
  } else {
    size_t mask = index_.Size() - 1, slot = HashName(SameAs(item), name) & mask;
    while (index_[slot] >= 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<int32_t>(Entries.Size() - 1);
  }
  return true;
}

void UninstallRecord::Merge(const UninstallRecord& newer) {
  Product = newer.Product;
  AllUsers = newer.AllUsers;
  if (newer.MadeLevels > MadeLevels) MadeLevels = newer.MadeLevels;
  for (size_t i = 0; i < newer.Entries.Size(); i++) {
    const UninstallEntry& e = newer.Entries[i];
    Add(e.Item, newer.NameOf(e), e.Size, e.Crc, e.Location);
  }
}

void UninstallRecord::Write(GrowArray<uint8_t>* out) const {
  out->SetSize(0);
  Output o(out);
  o.Unit(0xFEFF);
  o.Ascii(Magic);
  o.Unit('\n');
  o.Field("key", Key);
  o.Field("name", Product.DisplayName);
  o.Field("publisher", Product.Publisher);
  o.Field("version", Product.Version);
  o.Ascii("scope\t");
  o.Ascii(AllUsers ? "machine\n" : "user\n");
  o.Ascii("made\t");
  o.Hex(MadeLevels, 1);
  o.Unit('\n');
  for (size_t i = 0; i < Entries.Size(); i++) {
    const UninstallEntry& e = Entries[i];
    o.Ascii(WordAt(ItemWords, static_cast<int>(e.Item)));
    o.Unit(Tab);
    if (e.Item == UninstallItem::File || e.Item == UninstallItem::KeptFile) {
      o.Hex(e.Size, 0);
      o.Unit(Tab);
      o.Hex(e.Crc, 8);
      o.Unit(Tab);
    } else if (e.Item == UninstallItem::Shortcut) {
      o.Unit(e.Location);
      o.Unit(Tab);
    }
    o.Wide(NameOf(e));
    o.Unit('\n');
  }
}

bool UninstallRecord::Read(const uint8_t* data, size_t size, size_t* badLine) {
  *badLine = 0;
  Entries.SetSize(0);
  Names.SetSize(0);
  index_.SetSize(0);
  if (size < 2 || size % 2 || size > MaxRecordBytes || data[0] != 0xFF || data[1] != 0xFE) return false;
  // The whole text in wide units, with room for a terminator after a last
  // line that lacks its line feed (which a record cut short does).
  size_t units = size / 2 - 1;
  GrowArray<WideChar> text(units + 1);
  for (size_t i = 0; i < units; i++)
    text[i] = static_cast<WideChar>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
  text[units] = 0;
  // Every line ends in a line feed: a record cut short is damaged, not read
  // as far as it goes.
  if (units == 0 || text[units - 1] != '\n') return false;

  bool seen[HeaderCount] = {};
  size_t line = 0;
  WideChar* p = text.Data;
  WideChar* end = text.Data + units;
  while (p < end) {
    line++;
    *badLine = line;
    // Control characters (a zero, a carriage return) stay in the fields,
    // where every check below refuses them.
    WideChar* lineEnd = p;
    for (; *lineEnd != '\n'; lineEnd++)
      if (!*lineEnd) return false;
    *lineEnd = 0;
    Fields f;
    for (WideChar* q = p;;) {
      if (f.Count == MaxFields) return false;
      f.Field[f.Count++] = q;
      while (*q && *q != Tab) q++;
      if (!*q) break;
      *q++ = 0;
    }
    p = lineEnd + 1;

    if (line == 1) {
      if (f.Count != 1 || FindWord(Magic, f.Field[0]) != 0) return false;
      continue;
    }
    const WideChar* word = f.Field[0];
    // The header's lines, each once and before the entries. A chain of
    // tests rather than a switch: no jump table to relocate.
    int header = FindWord(HeaderWords, word);
    if (header >= 0) {
      if (f.Count != 2 || seen[header] || Entries.Size() != 0) return false;
      seen[header] = true;
      const WideChar* value = f.Field[1];
      if (header == 0) {
        // Checked against the display name once that is read.
        if (WideLength(value) >= UninstallKeySize) return false;
        WideCopyBounded(Key, value, UninstallKeySize);
      } else if (header <= 3) {
        if (!IsProductText(value)) return false;
        WideCopyBounded(header == 1 ? Product.DisplayName : header == 2 ? Product.Publisher : Product.Version, value,
                        ProductTextSize);
      } else if (header == 4) {
        AllUsers = FindWord("machine\0", value) == 0;
        if (!AllUsers && FindWord("user\0", value) != 0) return false;
      } else {
        // A few levels at most: an install folder deep below a new tree.
        if (value[0] < '0' || value[0] > '0' + 8 || value[1]) return false;
        MadeLevels = value[0] - '0';
      }
      continue;
    }
    if (!HeaderComplete(seen)) return false;
    int item = FindWord(ItemWords, word);
    uint64_t fileSize = 0, crc = 0;
    uint8_t location = 0;
    const WideChar* name = f.Field[f.Count - 1];
    bool fits;
    if (item == static_cast<int>(UninstallItem::File) || item == static_cast<int>(UninstallItem::KeptFile))
      fits = f.Count == 4 && ParseHex(f.Field[1], 0, &fileSize) && ParseHex(f.Field[2], 8, &crc);
    else if (item == static_cast<int>(UninstallItem::Shortcut))
      fits = f.Count == 3 && IsShortcutFolder(f.Field[1][0]) && !f.Field[1][1] &&
             (location = static_cast<uint8_t>(f.Field[1][0])) != 0;
    else
      fits = item >= 0 && f.Count == 2;
    if (!fits || !Add(static_cast<UninstallItem>(item), name, fileSize, static_cast<uint32_t>(crc), location))
      return false;
  }
  *badLine = 0;
  return HeaderComplete(seen);
}
bool UninstallRecord::HeaderComplete(const bool* seen) const {
  for (int i = 0; i < HeaderCount; i++)
    if (!seen[i]) return false;
  // The key is the one the display name makes, never a name of its own: a
  // record cannot point the uninstaller at another program's entry.
  WideChar expected[UninstallKeySize];
  MakeUninstallKey(Product.DisplayName, expected);
  return Product.DisplayName[0] && CompareWide(expected, Key) == 0;
}

FileVerdict DecideFile(const UninstallEntry& entry, bool exists, uint64_t size, uint32_t crc) {
  if (entry.Item == UninstallItem::KeptFile) return FileVerdict::Kept;
  if (!exists) return FileVerdict::Missing;
  return size == entry.Size && crc == entry.Crc ? FileVerdict::Remove : FileVerdict::Changed;
}
