/*
 * Turns translation sources into message blocks appended to a self-extractor stub. BuildCatalogue
 * gathers the English texts the stub can show: dialog texts read from the stub, and the non-empty
 * strings of ids 100 to 199. MessageTemplate writes those texts as an editable source.
 * BuildMessageBlock parses an edited source with SourceParser, checks it against the catalogue,
 * converts it to the chosen code page and writes one keyed line per changed text.
 * AppendMessageBlocks builds the catalogue once, builds and checks every block, and only then
 * appends them to the stub, so a failure leaves the stub as it was.
 */
#include "pack/message_source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/crc32.h"
#include "core/messages.h"
#include "pack/input_scanner.h"
#include "platform/code_page.h"
#include "platform/format_string.h"

namespace {
// The self-extractor keeps its texts in buffers of these sizes; a longer
// text would lose its closing quote there.
constexpr size_t kStringLimit = 254;
constexpr size_t kDialogTextLimit = 1022;
// The whole block text, marker and settings included, is checked against this before its
// terminating zero byte is added.
constexpr size_t kBlockLimit = 65536;
constexpr int kDefaultCodePage = 1252;
// 65001 is the Windows code page number for UTF-8; Setting also rejects 65000, the number for
// UTF-7.
constexpr int kUtf8 = 65001;
const char kStrings[] = "strings";

// The full marker is assembled at run time, so it never appears whole as one literal in this
// program's data; AppendMessageBlocks searches a stub for it to refuse a second round of blocks.
std::string BlockMarker() { return std::string(2, '*') + "*messages**"; }

// Standard CRC-32 (start 0xFFFFFFFF, final complement) over the kind byte, then the prefix, then
// the text with no separator between them, printed as 8 lowercase hex digits. For example, a scale
// key hashes '$' and the dialog name with an empty text.
std::string Key(char kind, const std::string& prefix, const std::string& text) {
  uint32_t crc = Crc32Update(0xFFFFFFFFu, &kind, 1);
  crc = Crc32Update(crc, prefix.data(), prefix.size());
  crc = ~Crc32Update(crc, text.data(), text.size());
  // Eight hex digits plus the terminating zero.
  char digits[9];
  snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(crc));
  return digits;
}

// Used for the template and for error messages; unlike EscapeForBlock it also escapes tabs, and
// its output is UTF-8.
std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (char c : WideToUtf8String(text)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Block text: what must not appear raw (line breaks end an entry, a
// backslash may start an escape) is escaped.
std::string EscapeForBlock(const std::string& text) {
  // Tabs are left raw here, since only line breaks, quotes and backslashes would disturb a block
  // line.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Checks only the shape of each sequence: a lead byte of the form 0xxxxxxx, 110xxxxx, 1110xxxx or
// 11110xxx gives 1 to 4 bytes, and each following byte must be 10xxxxxx. A sequence cut short by
// the end of the string fails.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Texts points into the catalogue given to SourceParser, so that catalogue must outlive the
// parser; it stays null until the first section header.
struct Section {
  std::string Name;
  const std::vector<std::u16string>* Texts;
};

// Kind is 's' for the [strings] section and '$' for a dialog section; Prefix is empty for strings
// and the dialog name otherwise. These two choose the key the entry gets in the block.
struct SourceEntry {
  int Line;
  char Kind;
  std::string Prefix;
  std::u16string English;
  std::u16string Translation;
};

// Reads a whole source line by line into its public fields and Entries, stopping at the first
// error, whose text ("line N: ...") goes to the caller's error string.
class SourceParser {
 public:
  SourceParser(const MessageCatalogue& catalogue, std::string& error) : catalogue_(catalogue), error_(error) {}

  bool Parse(const std::string& source) {
    size_t start = 0;
    // A UTF-8 byte order mark at the very start is skipped.
    if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    int line = 0;
    // Using <= lets a last line without a line feed be read. After a trailing line feed an empty
    // last line is read and accepted as blank; start then becomes size + 1 and the loop ends.
    while (start <= source.size()) {
      size_t end = source.find('\n', start);
      if (end == std::string::npos) end = source.size();
      std::string text = source.substr(start, end - start);
      // Lines ending in CR LF are read like lines ending in LF alone.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      line++;
      if (!ParseLine(line, text)) return false;
      start = end + 1;
    }
    return true;
  }

  int CodePage = kDefaultCodePage;
  std::string Language;
  bool RightToLeft = false;
  std::vector<SourceEntry> Entries;
  std::vector<std::pair<std::string, std::string>> Scales;  // dialog name, "W*H"

 private:
  bool Fail(int line, const std::string& what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  static void SkipBlanks(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  }

  // A double-quoted text with escapes, read into UTF-16.
  bool QuotedText(int line, const std::string& s, size_t& i, std::u16string& out) {
    // On success i is left just past the closing quote. The bytes are gathered raw and converted
    // at the end, which works because ParseLine has already checked the line is valid UTF-8.
    if (i >= s.size() || s[i] != '"') return Fail(line, "a text in double quotes was expected");
    std::string raw;
    for (i++;; i++) {
      if (i >= s.size()) return Fail(line, "the text has no closing double quote");
      char c = s[i];
      if (c == '"') break;
      if (c == '\\') {
        if (++i >= s.size()) return Fail(line, "the text has no closing double quote");
        switch (s[i]) {
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case '"': c = '"'; break;
          case '\\': c = '\\'; break;
          default: return Fail(line, std::string("unknown escape \\") + s[i] + " (use \\\\ for a backslash)");
        }
      }
      raw += c;
    }
    i++;
    out = Utf8ToWideString(raw);
    return true;
  }

  bool LineEnd(int line, const std::string& s, size_t i) {
    SkipBlanks(s, i);
    if (i < s.size() && s[i] != '#') return Fail(line, "unexpected text after the entry: " + s.substr(i));
    return true;
  }

  // The first non-blank character picks the form: '[' starts a section header, '"' starts an
  // entry, and anything else must be a name = value setting. A blank line or one starting with '#'
  // is skipped.
  bool ParseLine(int line, const std::string& s) {
    if (!ValidUtf8(s)) return Fail(line, "the line is not UTF-8 text");
    size_t i = 0;
    SkipBlanks(s, i);
    if (i == s.size() || s[i] == '#') return true;
    if (s[i] == '[') {
      // The first ']' closes the name, and only blanks or a comment may follow it.
      size_t close = s.find(']', i);
      if (close == std::string::npos) return Fail(line, "a section name needs its closing ]");
      std::string name = s.substr(i + 1, close - i - 1);
      if (!LineEnd(line, s, close + 1)) return false;
      return EnterSection(line, name);
    }
    if (s[i] == '"') {
      std::u16string english, translation;
      if (!QuotedText(line, s, i, english)) return false;
      SkipBlanks(s, i);
      if (i >= s.size() || s[i] != '=') return Fail(line, "an = after the English text was expected");
      i++;
      SkipBlanks(s, i);
      if (!QuotedText(line, s, i, translation) || !LineEnd(line, s, i)) return false;
      return AddEntry(line, english, translation);
    }
    size_t eq = s.find('=', i);
    if (eq == std::string::npos) return Fail(line, "neither an entry nor a setting: " + s);
    std::string name = s.substr(i, eq - i);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    size_t v = eq + 1;
    SkipBlanks(s, v);
    size_t e = v;
    while (e < s.size() && s[e] != ' ' && s[e] != '\t' && s[e] != '#') e++;
    std::string value = s.substr(v, e - v);
    if (!LineEnd(line, s, e)) return false;
    return Setting(line, name, value);
  }

  // The name "strings" is matched before any dialog name. The section stores a pointer to the
  // catalogue's own list of English texts, which AddEntry checks against.
  bool EnterSection(int line, const std::string& name) {
    if (name == kStrings) {
      section_ = {name, &catalogue_.Strings};
      return true;
    }
    for (const StubDialog& d : catalogue_.Dialogs) {
      if (d.Name == name) {
        section_ = {name, &d.Texts};
        return true;
      }
    }
    std::string known = kStrings;
    for (const StubDialog& d : catalogue_.Dialogs) known += ", " + d.Name;
    return Fail(line, "unknown section [" + name + "] (the stub has " + known + ")");
  }

  static bool Number(const std::string& s, int low, int high, int& value) {
    // Only plain digits, at most six of them, so std::stoi cannot overflow an int. Signs are
    // rejected, and leading zeros pass: "0120" gives 120.
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(s);
    return value >= low && value <= high;
  }

  bool Setting(int line, const std::string& name, const std::string& value) {
    if (name == "codepage") {
      std::string probe;
      if (value == "utf-8" || value == "UTF-8") {
        CodePage = kUtf8;
        return true;
      }
      // The code page is probed by converting "A"; a page the conversion does not know fails here.
      // A later codepage line replaces an earlier one, as do later language and layout lines.
      if (!Number(value, 1, 65535, CodePage) || CodePage == 65000 ||
          (CodePage != kUtf8 && !WideToCodePage(CodePage, u"A", 1, probe)))
        return Fail(line, "unknown code page " + value + " (give a Windows code page such as 1252, or utf-8)");
      return true;
    }
    if (name == "language") {
      // Two or three letters, then optional parts such as a region: what
      // the self-extractor compares with the user's language ("pt-BR").
      size_t letters = 0;
      while (letters < value.size() && isalpha(static_cast<unsigned char>(value[letters]))) letters++;
      // For "pt-BR": letters = 2 and value[2] is '-'. The loop then accepts the remaining
      // alphanumerics and any '-' that is neither last nor directly followed by another '-', so
      // "de-" and "pt--BR" fail.
      bool ok = letters >= 2 && letters <= 3 && value.size() <= 16 && (letters == value.size() || value[letters] == '-');
      for (size_t i = letters; ok && i < value.size(); i++)
        ok = isalnum(static_cast<unsigned char>(value[i])) || (value[i] == '-' && i + 1 < value.size() && value[i + 1] != '-');
      if (!ok) return Fail(line, "language must be a code such as de, he, ja or pt-BR");
      Language = value;
      return true;
    }
    if (name == "layout") {
      if (value != "LTR" && value != "RTL") return Fail(line, "layout must be LTR or RTL");
      RightToLeft = value == "RTL";
      return true;
    }
    if (name == "scale") {
      // A scale applies to the section currently open, so it must come after a dialog header.
      if (section_.Texts == nullptr || section_.Name == kStrings) return Fail(line, "scale belongs in a dialog's section");
      size_t star = value.find('*');
      int w, h;
      if (star == std::string::npos || !Number(value.substr(0, star), 10, 1000, w) ||
          !Number(value.substr(star + 1), 10, 1000, h))
        return Fail(line, "scale must be WIDTH*HEIGHT in per cent (10 to 1000), such as 120*110");
      // Duplicates are found by dialog name, so reopening a section later does not allow a second
      // scale.
      for (const auto& scale : Scales)
        if (scale.first == section_.Name) return Fail(line, "a second scale for [" + section_.Name + "]");
      // 100*100 is the designed size and is not recorded. Other values are rewritten from the
      // parsed numbers, so "0120*110" is stored as "120*110".
      if (w != 100 || h != 100) Scales.emplace_back(section_.Name, std::to_string(w) + "*" + std::to_string(h));
      return true;
    }
    return Fail(line, "unknown setting " + name + " (codepage, language, layout or scale)");
  }

  // The English text must be one the current section really holds. Each English text may be
  // translated only once per section, where strings share the empty prefix. Control characters
  // other than LF, CR and tab are refused.
  bool AddEntry(int line, const std::u16string& english, const std::u16string& translation) {
    if (section_.Texts == nullptr) return Fail(line, "an entry before the first [section]");
    if (std::find(section_.Texts->begin(), section_.Texts->end(), english) == section_.Texts->end())
      return Fail(line, "unknown English text " + Quote(english) + " in [" + section_.Name + "]");
    const bool isString = section_.Name == kStrings;
    for (const SourceEntry& e : Entries)
      if (e.English == english && e.Prefix == (isString ? "" : section_.Name))
        return Fail(line, "the text " + Quote(english) + " was translated before, on line " + std::to_string(e.Line));
    for (char16_t c : translation)
      if (c < 0x20 && c != u'\n' && c != u'\r' && c != u'\t')
        return Fail(line, "the translation holds a control character");
    Entries.push_back({line, isString ? 's' : '$', isString ? "" : section_.Name, english, translation});
    return true;
  }

  const MessageCatalogue& catalogue_;
  std::string& error_;
  Section section_ = {"", nullptr};
};
}  // namespace

// The catalogue is reset first, so a failure leaves it empty. The strings keep the order of their
// ids.
bool BuildCatalogue(const std::vector<uint8_t>& stub, MessageCatalogue& catalogue, std::string& error) {
  catalogue = MessageCatalogue();
  if (!ReadStubDialogs(stub, catalogue.Dialogs, error)) return false;
  // A dialog named "RTL" is never shown: it only marks a right-to-left stub.
  catalogue.Dialogs.erase(std::remove_if(catalogue.Dialogs.begin(), catalogue.Dialogs.end(),
                                         [](const StubDialog& d) { return d.Name == "RTL"; }),
                          catalogue.Dialogs.end());
  for (int id = 100; id < 200; id++) {
    const char* text = EnglishText(id);
    if (*text) catalogue.Strings.push_back(Utf8ToWideString(text));
  }
  return true;
}

// Each entry's translation starts equal to its English text, which BuildMessageBlock skips; an
// unedited template therefore yields a block with no translated entries.
std::string MessageTemplate(const MessageCatalogue& catalogue) {
  std::string out =
      "# Texts of a qelsfx self-extractor, for translation (UTF-8).\n"
      "# Replace the text on the right of each = by its translation; a line left\n"
      "# as it is keeps the English text. Inside double quotes \\n, \\r, \\t, \\\" and\n"
      "# \\\\ stand for a line feed, a carriage return, a tab, a double quote and a\n"
      "# backslash. Keep the %s of a message where the sentence needs it.\n"
      "# Use: qelpack a -sfx STUB -lang THIS_FILE setup.exe FILES...\n"
      "\n"
      "# The Windows code page of the translations, as on the users' systems\n"
      "# (1250 Central European, 1251 Cyrillic, 1252 Western, 1253 Greek,\n"
      "# 1254 Turkish, 1255 Hebrew, 1256 Arabic, 1257 Baltic, 932 Japanese...),\n"
      "# or utf-8, which shows every language on every system.\n"
      "codepage = 1252\n"
      "# The language of the translations, a code such as de, he, ja or pt-BR.\n"
      "# Needed when one self-extractor carries several (-lang given more than\n"
      "# once): it shows the one for the user's Windows language, else English.\n"
      "# language = de\n"
      "# RTL lays out every dialog from right to left.\n"
      "layout = LTR\n"
      "\n"
      "[strings]\n";
  for (const std::u16string& text : catalogue.Strings) out += Quote(text) + " = " + Quote(text) + "\n";
  for (const StubDialog& dialog : catalogue.Dialogs) {
    out += "\n[" + dialog.Name + "]\n";
    out += "# Width*height of the dialog in per cent of its designed size.\n";
    out += "scale = 100*100\n";
    for (const std::u16string& text : dialog.Texts) out += Quote(text) + " = " + Quote(text) + "\n";
  }
  return out;
}

bool BuildMessageBlock(const MessageCatalogue& catalogue, const std::string& source, std::vector<uint8_t>& block,
                       std::string& error, MessageBlockInfo* info) {
  SourceParser parser(catalogue, error);
  if (!parser.Parse(source)) return false;
  const int codePage = parser.CodePage;
  // Converts a UTF-16 text to the output bytes and returns false when it has no form in the code
  // page.
  auto convert = [&](const std::u16string& text, std::string& out) {
    if (codePage != kUtf8) return WideToCodePage(codePage, text.data(), text.size(), out);
    // A lone half of a surrogate pair has no UTF-8 form.
    for (size_t i = 0; i < text.size(); i++) {
      const char16_t c = text[i];
      // A high surrogate followed by a low one is stepped over as a single pair; for example D83D
      // DE00 passes, while a lone DC00 returns false.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) i++;
      else if (c >= 0xD800 && c <= 0xDFFF) return false;
    }
    out = WideToUtf8String(text);
    return true;
  };
  // The block names its own code page and language first: a self-extractor
  // decodes its texts by the one and picks the block by the other.
  std::string data = BlockMarker() + "\r\n";
  // Code page and language use kind '$', with the setting's name as both prefix and text.
  data += Key('$', "CODEPAGE", "CODEPAGE") + "=\"" + std::to_string(codePage) + "\"\r\n";
  if (!parser.Language.empty()) data += Key('$', "LANGUAGE", "LANGUAGE") + "=\"" + parser.Language + "\"\r\n";
  size_t translated = 0;
  for (const SourceEntry& e : parser.Entries) {
    // An entry left equal to its English text is neither written nor counted.
    if (e.Translation == e.English) continue;
    translated++;
    std::string english, translation;
    if (!convert(e.English, english)) {
      error = "line " + std::to_string(e.Line) + ": the English text cannot be written in code page " +
              std::to_string(codePage);
      return false;
    }
    if (!convert(e.Translation, translation)) {
      error = "line " + std::to_string(e.Line) + ": the translation cannot be written in code page " +
              std::to_string(codePage);
      return false;
    }
    // The self-extractor formats string texts printf-style with the English
    // text's arguments. The check is made on the bytes it will read: in some
    // code pages a character that is no '%' in UTF-16 becomes one (U+066A in
    // code page 864).
    if (e.Kind == 's' && !SameConversions(translation.c_str(), english.c_str())) {
      error = "line " + std::to_string(e.Line) + ": the translation must keep the % conversions of " +
              Quote(e.English) + " in the same order";
      // When the UTF-8 forms agree, the mismatch was made by the code page conversion alone, and
      // the message says so.
      if (SameConversions(WideToUtf8String(e.Translation).c_str(), WideToUtf8String(e.English).c_str()))
        error += " (in code page " + std::to_string(codePage) + " a character of it is written as %)";
      return false;
    }
    // The limits apply to the converted bytes before escaping. In code page 1252, for example, 255
    // one-byte characters exceed kStringLimit.
    const size_t limit = e.Kind == 's' ? kStringLimit : kDialogTextLimit;
    if (translation.size() > limit) {
      error = "line " + std::to_string(e.Line) + ": the translation is " + std::to_string(translation.size()) +
              " bytes long; at most " + std::to_string(limit) + " fit";
      return false;
    }
    // The key hashes the English bytes as converted to the target code page, not the UTF-16 text,
    // so the same English text gets different keys under different code pages.
    data += Key(e.Kind, e.Prefix, english) + "=\"" + EscapeForBlock(translation) + "\"\r\n";
  }
  // A scale is keyed by '$', the dialog name and an empty text.
  for (const auto& scale : parser.Scales) data += Key('$', scale.first, "") + "=\"" + scale.second + "\"\r\n";
  if (parser.RightToLeft) data += Key('$', "LTR", "LTR") + "=\"RTL\"\r\n";
  // Checked on the text alone; the terminating zero added below is not counted.
  if (data.size() > kBlockLimit) {
    error = "the message block is " + std::to_string(data.size()) + " bytes; a self-extractor reads at most " +
            std::to_string(kBlockLimit);
    return false;
  }
  block.assign(data.begin(), data.end());
  block.push_back(0);  // the block ends here, before the archive or the next block
  if (info) {
    info->Language = parser.Language;
    // Translated counts changed entries plus recorded scales plus an RTL layout; the code page and
    // language lines do not count, so a source that only sets layout = RTL still gives 1.
    info->Translated = translated + parser.Scales.size() + (parser.RightToLeft ? 1 : 0);
  }
  return true;
}

bool AppendMessageBlocks(std::vector<uint8_t>& stub, const std::vector<MessageSourceFile>& sources,
                         std::string& error) {
  const std::string marker = BlockMarker();
  // A stub that already holds the marker anywhere in its bytes is refused.
  if (std::search(stub.begin(), stub.end(), marker.begin(), marker.end()) != stub.end()) {
    error = "the stub already carries a message block";
    return false;
  }
  MessageCatalogue catalogue;
  std::string why;
  if (!BuildCatalogue(stub, catalogue, why)) {
    error = "cannot read the texts of the stub: " + why;
    return false;
  }
  // Blocks are collected here and joined to the stub only after every source has passed, so an
  // error leaves the stub unchanged.
  std::vector<uint8_t> all;
  std::vector<std::string> languages;
  for (const MessageSourceFile& source : sources) {
    std::vector<uint8_t> block;
    MessageBlockInfo info;
    if (!BuildMessageBlock(catalogue, std::string(source.Data.begin(), source.Data.end()), block, why, &info)) {
      error = source.ShownName + ", " + why;
      return false;
    }
    // Language names are required and compared case-insensitively only when there is more than one
    // source; "pt-BR" and "PT-br" count as the same language.
    if (sources.size() > 1) {
      if (info.Language.empty()) {
        error = source.ShownName + ": with several -lang files each must name its language (language = de)";
        return false;
      }
      std::string lower = info.Language;
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (std::find(languages.begin(), languages.end(), lower) != languages.end()) {
        error = source.ShownName + ": a second translation for language " + info.Language;
        return false;
      }
      languages.push_back(lower);
    }
    // Nothing translated: that user is better off with the English texts,
    // which a missing block gives.
    if (info.Translated == 0) continue;
    all.insert(all.end(), block.begin(), block.end());
  }
  stub.insert(stub.end(), all.begin(), all.end());
  return true;
}

bool AppendMessageBlock(std::vector<uint8_t>& stub, const std::vector<uint8_t>& source, const std::string& shownName,
                        std::string& error) {
  // A single source goes through the same checks but need not name its language.
  return AppendMessageBlocks(stub, {MessageSourceFile{source, shownName}}, error);
}
