#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "platform/format_string.h"
#include "platform/system.h"
#include "ui/message_table.h"
#include "unit/platform/platform_test_util.h"

namespace {
const std::string kMarker = "***messages**";

std::string Key(char kind, const char* prefix, const char* text) {
  char digits[9];
  MessageKey(kind, prefix, text, digits);
  return digits;
}

std::string Entry(char kind, const char* prefix, const char* english, const std::string& text) {
  return Key(kind, prefix, english) + "=\"" + text + "\"";
}

std::string Translated(const MessageTable& table, const char* text, size_t size = DialogTextSize,
                       const char* prefix = nullptr, char kind = KindString) {
  std::string out(size, '#');
  table.Translate(text, &out[0], size, prefix, kind);
  return out.c_str();
}

// Loads a block the way LoadBlock leaves it after reading the file.
void Set(MessageTable& table, const std::string& block) { ASSERT_TRUE(table.SetBlock(block.data(), block.size())); }
}  // namespace

TEST(MessageTable, KeysAreTheCrcOfKindPrefixAndText) {
  EXPECT_EQ(Key('s', nullptr, "Extracting %s"), "c2f7663d");
  EXPECT_EQ(Key('$', "STARTDLG", "Cancel"), "e040fd4a");
  EXPECT_EQ(Key('$', "STARTDLG", ""), "3478d231");  // the dialog's scale entry
  EXPECT_EQ(Key('$', "LTR", "LTR"), "50a17ae8");    // the layout entry
  EXPECT_EQ(Key('s', nullptr, ""), "1b0ecf0b");     // an id the table lacks
}

TEST(MessageTable, Unescape) {
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"a\\nb\\rc\\td", "a\nb\rc\td"},
      {"say \\\"hi\\\" \\\\ done", "say \"hi\" \\ done"},
      {"C:\\Program Files\\x", "C:\\Program Files\\x"},  // other escapes stay as written
      {"one\r\ntwo\nthree\rfour", "one\f\ftwo\fthree\ffour"},
      {"\\\\n", "\\n"},                                   // an escaped backslash, then a plain n
      {"ends with \\", "ends with \\"},
      {std::string("stops\0here", 10), "stops"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.raw + '\0';
    size_t n = UnescapeBlock(&buffer[0], c.raw.size());
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.raw;
    EXPECT_EQ(n, c.expected.size()) << c.raw;
  }
}

TEST(MessageTable, FindsEntriesByExactKey) {
  MessageTable table;
  const std::string key = Key('s', nullptr, "Extracting %s");  // "c2f7663d": has letters
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  Set(table, kMarker + "\n" + upper + "=\"upper\"\n" + key + "= \"blank\"\n" + key + "=x\"no quote\"\r\n\r\n" + key +
                 "=\"Schliessen\"\n");
  const char* entry = table.FindEntry(key.c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(entry, 22), key + "=\"Schliessen\"\f");
  EXPECT_EQ(Translated(table, "Extracting %s"), "Schliessen");
  EXPECT_EQ(table.FindEntry("00000000"), nullptr);
}

TEST(MessageTable, Translate) {
  MessageTable table;
  const std::string longText(300, 'L');
  Set(table, kMarker + "\n" +
                 Entry('s', nullptr, "Extracting %s", "Entpacke %s") + "\n" +
                 Entry('s', nullptr, "Error", "Sag \\\"Fehler\\\"\\nZeile 2") + "\n" +
                 Entry('$', "STARTDLG", "Cancel", "Abbrechen") + "\n" +
                 Entry('s', nullptr, "Next volume", "N\\u00e4chstes") + " trailing words\n" +
                 Entry('s', nullptr, "Close", longText) + "\n" +
                 Entry('s', nullptr, "bytes", longText));  // the last entry: no form feed after it
  EXPECT_EQ(Translated(table, "Extracting %s"), "Entpacke %s");
  EXPECT_EQ(Translated(table, "Error"), "Sag \"Fehler\"\nZeile 2");
  EXPECT_EQ(Translated(table, "Next volume"), "N\\u00e4chstes");  // what follows the quote is dropped
  // The dialog name is part of the key.
  EXPECT_EQ(Translated(table, "Cancel", DialogTextSize, "STARTDLG", KindDialog), "Abbrechen");
  EXPECT_EQ(Translated(table, "Cancel", DialogTextSize, "RENAMEDLG", KindDialog), "Cancel");
  EXPECT_EQ(Translated(table, "Cancel"), "Cancel");
  // Long texts are cut to what the buffer holds, and the last entry to 255.
  EXPECT_EQ(Translated(table, "Close", StringTextSize), longText.substr(0, 255));
  EXPECT_EQ(Translated(table, "Close", DialogTextSize), longText);
  EXPECT_EQ(Translated(table, "bytes", DialogTextSize), longText.substr(0, 255));
  // Translating in place, the way LoadText does.
  char buffer[StringTextSize] = "Extracting %s";
  EXPECT_TRUE(table.Translate(buffer, buffer, sizeof buffer, nullptr, KindString));
  EXPECT_STREQ(buffer, "Entpacke %s");
  strcpy(buffer, "Unknown");
  EXPECT_FALSE(table.Translate(buffer, buffer, sizeof buffer, nullptr, KindString));
  EXPECT_STREQ(buffer, "Unknown");

  MessageTable none;
  EXPECT_EQ(Translated(none, "Extracting %s"), "Extracting %s");
  EXPECT_EQ(Translated(none, "Extracting %s", 5), "Extr");
}

TEST(MessageTable, DialogScaleAndLayout) {
  struct Case {
    const char* text;  // null: no entry
    bool scaled;
    int width, height;
  } cases[] = {
      {nullptr, false, 100, 100},
      {"120*110", true, 120, 110},
      {"100*100", false, 100, 100},
      {"150", false, 100, 100},        // no asterisk: not a scale
      {"*80", true, 0, 80},            // no digits give 0
      {"90x*105%", true, 90, 105},     // digits only
      {"99999999999999*100", true, 100000, 100},
  };
  for (const Case& c : cases) {
    MessageTable table;
    std::string block = kMarker + "\n";
    if (c.text) block += Entry('$', "STARTDLG", "", c.text) + "\n";
    Set(table, block);
    int w = -1, h = -1;
    EXPECT_EQ(table.GetDialogScale("STARTDLG", w, h), c.scaled) << (c.text ? c.text : "none");
    EXPECT_EQ(w, c.width) << (c.text ? c.text : "none");
    EXPECT_EQ(h, c.height) << (c.text ? c.text : "none");
    EXPECT_FALSE(table.GetDialogScale("LICENSEDLG", w, h));
  }
  for (const char* layout : {"RTL", "rtl", "LTR", "RTL "}) {
    MessageTable table;
    Set(table, kMarker + "\n" + Entry('$', "LTR", "LTR", layout) + "\n");
    EXPECT_EQ(table.LayoutEntryIsRightToLeft(), std::string(layout) == "RTL") << layout;
  }
}

TEST(MessageTable, LoadTextTranslatesThroughTheBlock) {
  Messages.Clear();
  Set(Messages, kMarker + "\n" + Entry('s', nullptr, "Extracting %s", "Entpacke %s") + "\n" +
                    Entry('s', nullptr, "", "never logged") + "\n");
  SetTextTranslator(TranslateStringText);
  EXPECT_STREQ(LoadText(MsgExtracting), "Entpacke %s");
  EXPECT_STREQ(LoadText(MsgSkipping), "Skipping %s");
  // An id the table lacks is looked up under the kind character alone.
  EXPECT_STREQ(LoadText(MsgSeekError), "never logged");
  SetTextTranslator(nullptr);
  Messages.Clear();
}

// A hand-made block is used as a format only where its conversions are the
// English text's; anything else would read arguments never passed (a stack
// word through %llx, a crash through %s).
TEST(MessageTable, LoadTextKeepsTheEnglishFormatUnlessTheConversionsMatch) {
  struct Case {
    int id;
    const char* english;
    const char* translation;
    bool used;
  } cases[] = {
      {MsgExtracting, "Extracting %s", "%s wird entpackt", true},  // moved within the sentence
      {MsgExtracting, "Extracting %s", "100%% von %s", true},
      {MsgExtracting, "Extracting %s", "Entpacke %s %s", false},
      {MsgExtracting, "Extracting %s", "Entpacke", false},
      {MsgExtracting, "Extracting %s", "Entpacke %llx", false},
      {MsgExtracting, "Extracting %s", "Entpacke %d", false},
      {MsgExtracting, "Extracting %s", "Entpacke %-300s", false},
      {MsgExtracting, "Extracting %s", "Entpacke %s%n", false},
      {MsgExtracting, "Extracting %s", "Entpacke %1$s", false},
      {MsgUnexpectedEnd, "Unexpected end of archive", "Archiv endet %s", false},
      {MsgUnexpectedEnd, "Unexpected end of archive", "Archiv endet 100%", false},
      {MsgUnexpectedEnd, "Unexpected end of archive", "Archiv endet (100%%)", true},
      {MsgHeaderCorrupt, "The file \"%s\" header is corrupt", "Kopf von \"%s\" defekt", true},
  };
  SetTextTranslator(TranslateStringText);
  for (const Case& c : cases) {
    Messages.Clear();
    Set(Messages, kMarker + "\n" + Entry('s', nullptr, c.english, c.translation) + "\n");
    const char* text = LoadText(c.id);
    EXPECT_STREQ(text, c.used ? c.translation : c.english) << c.translation;
    char line[512];
    FormatString(line, sizeof line, text, "name");  // what the callers do with it
  }
  SetTextTranslator(nullptr);

  // The UTF-16 form is checked on what it decodes to: a code page may spell
  // a '%' in bytes that hold none (UTF-7 "+ACU-"), or hold one in a
  // multi-byte character of its own; the English text wins either way.
  char codePageKey[9];
  MessageKey(KindDialog, "CODEPAGE", "CODEPAGE", codePageKey);
  struct WideCase {
    const char* codePage;
    const char* translation;
    std::u16string expect;
  } wideCases[] = {
      {"65000", "+ACU-s +ACU-s", u"Extracting %s"},
      {"65001", "\xEF\xBC\x85s \xC3\xA9 %s", u"\uFF05s \u00E9 %s"},  // a full-width percent is no conversion
      {"65001", "%s \xC3\xA9 %s", u"Extracting %s"},
      {"4294967295", "Entpacke %s", u"Entpacke %s"},  // no such code page: the system's own
  };
  SetWideTextTranslator(TranslateStringTextWide);
  for (const WideCase& c : wideCases) {
    Messages.Clear();
    Set(Messages, kMarker + "\n" + std::string(codePageKey) + "=\"" + c.codePage + "\"\n" +
                      Entry('s', nullptr, "Extracting %s", c.translation) + "\n");
    EXPECT_EQ(std::u16string(LoadTextWide(MsgExtracting)), c.expect) << c.translation;
  }
  SetWideTextTranslator(nullptr);
  Messages.Clear();
}

namespace {
class MessageBlockFile : public ::testing::Test {
 protected:
  // A program image of `offset` bytes of filler, then `rest`.
  std::string Write(size_t offset, const std::string& rest) {
    std::string image(offset, '\x90');
    for (size_t i = 0; i < offset; i += 97) image[i] = 'M';
    image += rest;
    std::string name = dir_ / "setup.exe";
    TempDir::WriteFile(name, image);
    return name;
  }
  std::string Block() const { return kMarker + "\r\n" + Entry('s', nullptr, "Close", "Schliessen") + "\r\n"; }
  static std::string Archive() { return std::string("Qel!\x1A\x07\x00", 7) + "archive data"; }
  TempDir dir_;
};
}  // namespace

TEST_F(MessageBlockFile, FoundBeforeTheArchiveAcrossEveryReadBoundary) {
  for (size_t offset : {size_t(0), size_t(100), size_t(8192 - 16), size_t(8192 - 13), size_t(8192 - 4),
                        size_t(8192), size_t(3 * 8176 + 5), size_t(63 * 8176)}) {
    MessageTable table;
    ASSERT_TRUE(table.LoadBlock(Write(offset, Block() + std::string(1, '\0') + Archive()).c_str())) << offset;
    EXPECT_EQ(Translated(table, "Close"), "Schliessen") << offset;
  }
  // Past 64 reads the search gives up.
  MessageTable far;
  EXPECT_FALSE(far.LoadBlock(Write(64 * 8176 + 100, Block() + std::string(1, '\0') + Archive()).c_str()));
}

TEST_F(MessageBlockFile, NoBlockWithoutMarkerOrAfterTheArchive) {
  MessageTable table;
  EXPECT_FALSE(table.LoadBlock(Write(5000, Archive()).c_str()));
  EXPECT_FALSE(table.LoadBlock(Write(5000, Archive() + std::string(100, 'x') + Block()).c_str()));
  // The archive marker stops the search even across a read boundary.
  EXPECT_FALSE(table.LoadBlock(Write(8192 - 3, Archive() + Block()).c_str()));
  EXPECT_FALSE(table.LoadBlock((dir_ / "absent.exe").c_str()));
  EXPECT_EQ(table.BlockData, nullptr);
  EXPECT_EQ(Translated(table, "Close"), "Close");
}

TEST_F(MessageBlockFile, BlockEndsAtZeroOrAfter65536Bytes) {
  MessageTable table;
  std::string late = Entry('s', nullptr, "bytes", "Bytes!") + "\n";
  ASSERT_TRUE(table.LoadBlock(Write(10, Block() + std::string(1, '\0') + late).c_str()));
  EXPECT_EQ(Translated(table, "bytes"), "bytes");
  EXPECT_EQ(table.BlockSize, static_cast<int>(Block().size()));

  // Filler up to the limit, then an entry that straddles it and one beyond.
  std::string block = Block();
  block += std::string(65536 - block.size() - 10, 'f') + "\n" + late + late;
  ASSERT_TRUE(table.LoadBlock(Write(10, block + Archive()).c_str()));
  EXPECT_EQ(table.BlockSize, 65536);
  EXPECT_EQ(Translated(table, "Close"), "Schliessen");
  EXPECT_EQ(Translated(table, "bytes"), "bytes");
}

TEST_F(MessageBlockFile, NameWithoutFolderIsTakenBesideTheProgram) {
  char module[MaxNameLength];
  ASSERT_TRUE(QueryModuleFileName(module, sizeof module));
  std::string beside = module;
  beside = beside.substr(0, beside.rfind('\\') + 1) + "qel_message_block_test.bin";
  TempDir::WriteFile(beside, std::string(50, ' ') + Block());
  MessageTable table;
  EXPECT_TRUE(table.LoadBlock("qel_message_block_test.bin"));
  EXPECT_EQ(Translated(table, "Close"), "Schliessen");
  DeleteByName(beside.c_str(), nullptr);
}
