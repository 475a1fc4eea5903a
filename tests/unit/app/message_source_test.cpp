/*
 * Exercises the whole path of a translation: a built stub's dialog texts are read, gathered into a
 * catalogue of English texts, turned into a template source, and a translated source is parsed
 * into a message block that is appended to the stub and read back through MessageTable. Every test
 * starts from the same TestStub image, so the English texts each source may translate come from
 * its two dialogs and the catalogue's fixed strings. Reading needs the block placed before the
 * archive marker, or it is given straight to SetBlock. Packing from the command line runs the same
 * steps and must leave no output when a source is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exit_codes.h"
#include "pack/input_scanner.h"
#include "pack/message_source.h"
#include "pack/pack_job.h"
#include "pack/stub_dialogs.h"
#include "platform/code_page.h"
#include "platform/format_string.h"
#include "ui/message_table.h"
#include "support/stub_builder.h"
#include "unit/platform/platform_test_util.h"

namespace {

// Builds a stub with STARTDLG, whose controls include an empty text and "Install" twice, and
// RENAMEDLG; the final Dialog argument differs between them, giving the two template forms the
// reader test expects.
std::vector<uint8_t> TestStub(size_t extraControls = 0) {
  StubBuilder b;
  std::vector<StubBuilder::Control> start = {{u"Destination folder"}, {u"Browse..."}, {u"", true},
                                             {u"Install"},            {u"Cancel"},    {u"Install"}};
  // Extra controls are named "Control 0", "Control 1" and so on, which lets BadSourcesNameTheLine
  // translate 80 of them to overflow the block.
  for (size_t i = 0; i < extraControls; i++) start.push_back({u"Control " + Utf8ToWideString(std::to_string(i))});
  b.Dialog("STARTDLG", u"Setup", start, true);
  b.Dialog("RENAMEDLG", u"Rename", {{u"&New name"}, {u"OK"}, {u"Cancel"}}, false);
  return b.Build();
}

// A null prefix with KindString looks in [strings]; a dialog name with KindDialog looks in that
// dialog's section. The result is whatever MessageTable leaves in the DialogTextSize buffer.
std::string Translate(const MessageTable& table, const char* text, const char* prefix, char kind) {
  char out[DialogTextSize];
  table.Translate(text, out, sizeof out, prefix, kind);
  return out;
}

// Source syntax covered here: '#' comments, also after an entry, settings before the first
// section, escapes \" \n \\, and blanks or a tab around entries and the equals sign. "Close" is
// translated as itself so that it is left out of the block.
const char kGerman[] =
    "# a translation\n"
    "codepage = 1252\n"
    "[strings]\n"
    "\"Extracting %s\" = \"Entpacke %s\"   # trailing comment\n"
    "\"The file \\\"%s\\\" header is corrupt\" = \"Der Kopf der Datei \\\"%s\\\" ist besch\xC3\xA4" "digt\"\n"
    "\"Errors encountered while performing the operation\\nLook at the information window for more details\" = "
    "\"Fehler\\nSiehe C:\\\\Protokoll\"\n"
    "\"Close\" = \"Close\"\n"
    "[STARTDLG]\n"
    "scale = 120*110\n"
    "\"Setup\" = \"Installation\"\n"
    "\t\"Install\"=\"&Installieren\"\n"
    "[RENAMEDLG]\n"
    "\"Cancel\" = \"Abbrechen\"\n";
}  // namespace

TEST(StubDialogs, ReadsTitlesAndControlTextsOfBothTemplateForms) {
  std::vector<StubDialog> dialogs;
  std::string error;
  ASSERT_TRUE(ReadStubDialogs(TestStub(), dialogs, error)) << error;
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].Name, "STARTDLG");
  // The title comes first; the empty control and the second "Install" are not listed, so each text
  // appears once per dialog.
  EXPECT_EQ(dialogs[0].Texts,
            (std::vector<std::u16string>{u"Setup", u"Destination folder", u"Browse...", u"Install", u"Cancel"}));
  EXPECT_EQ(dialogs[1].Name, "RENAMEDLG");
  EXPECT_EQ(dialogs[1].Texts, (std::vector<std::u16string>{u"Rename", u"&New name", u"OK", u"Cancel"}));

  // Damaged images are refused, whatever is cut off.
  EXPECT_FALSE(ReadStubDialogs(std::vector<uint8_t>(1000, 'x'), dialogs, error));
  const std::vector<uint8_t> stub = TestStub();
  // Cuts at every seventh byte. A cut image may be refused or may yield fewer dialogs, but it must
  // never yield both of them.
  for (size_t cut = 0; cut < stub.size(); cut += 7) {
    std::vector<uint8_t> part(stub.begin(), stub.begin() + static_cast<long>(cut));
    EXPECT_FALSE(ReadStubDialogs(part, dialogs, error) && dialogs.size() == 2) << cut;
  }
}

TEST(MessageSource, TemplateTranslatesToNothingAndListsEveryText) {
  MessageCatalogue catalogue;
  std::string error;
  ASSERT_TRUE(BuildCatalogue(TestStub(), catalogue, error)) << error;
  // The template translates each English text to itself and writes the defaults for code page,
  // layout and scale.
  const std::string source = MessageTemplate(catalogue);
  for (const char* line : {"[strings]\n", "\"Extracting %s\" = \"Extracting %s\"\n", "[STARTDLG]\n",
                           "scale = 100*100\n", "\"Browse...\" = \"Browse...\"\n", "[RENAMEDLG]\n",
                           "\"The file \\\"%s\\\" header is corrupt\" = ", "codepage = 1252\n", "layout = LTR\n"})
    EXPECT_NE(source.find(line), std::string::npos) << line;
  std::vector<uint8_t> block;
  // All entries equal their English text, so all are dropped and the block holds only its header
  // line, the code page entry and a terminating NUL.
  ASSERT_TRUE(BuildMessageBlock(catalogue, source, block, error)) << error;
  // Only the block's own code page entry.
  char codePageKey[9];
  // The code page entry is stored under the key MessageKey gives for KindDialog with CODEPAGE as
  // both section and text.
  MessageKey(KindDialog, "CODEPAGE", "CODEPAGE", codePageKey);
  EXPECT_EQ(std::string(block.begin(), block.end()),
            std::string(2, '*') + "*messages**\r\n" + codePageKey + "=\"1252\"\r\n" + std::string(1, '\0'));
  // With nothing translated the self-extractor gets no block at all.
  std::vector<uint8_t> stub = TestStub();
  const size_t before = stub.size();
  // An untranslated source produces no block, so the stub keeps its size and the append still
  // reports success.
  ASSERT_TRUE(AppendMessageBlock(stub, std::vector<uint8_t>(source.begin(), source.end()), "t.txt", error)) << error;
  EXPECT_EQ(stub.size(), before);
}

TEST(MessageSource, BlockReadsBackThroughTheMessageTable) {
  std::vector<uint8_t> stub = TestStub();
  const size_t stubSize = stub.size();
  std::string error;
  ASSERT_TRUE(AppendMessageBlock(stub, std::vector<uint8_t>(kGerman, kGerman + strlen(kGerman)), "de.txt", error))
      << error;
  // The self-extractor's own search finds it between program and archive.
  std::string image(stub.begin(), stub.end());
  // The marker is built with an explicit length of 7 because it contains a NUL, which a plain
  // literal would cut off.
  image += std::string("Qel!\x1A\x07\x00", 7) + "archive";
  TempDir dir;
  TempDir::WriteFile(dir / "setup.exe", image);
  MessageTable table;
  // LoadBlock without a language loads the only block there is.
  ASSERT_TRUE(table.LoadBlock((dir / "setup.exe").c_str()));
  EXPECT_EQ(table.BlockData[0], '*');
  EXPECT_GT(stub.size(), stubSize);

  EXPECT_EQ(Translate(table, "Extracting %s", nullptr, KindString), "Entpacke %s");
  // The source's UTF-8 letter is stored as the single byte 0xE4 of code page 1252, and the escaped
  // quotes come back as plain quotes.
  EXPECT_EQ(Translate(table, "The file \"%s\" header is corrupt", nullptr, KindString),
            "Der Kopf der Datei \"%s\" ist besch\xE4" "digt");  // code page 1252
  EXPECT_EQ(Translate(table, "Errors encountered while performing the operation\nLook at the information window "
                             "for more details", nullptr, KindString),
            "Fehler\nSiehe C:\\Protokoll");
  EXPECT_EQ(Translate(table, "Setup", "STARTDLG", KindDialog), "Installation");
  EXPECT_EQ(Translate(table, "Install", "STARTDLG", KindDialog), "&Installieren");
  EXPECT_EQ(Translate(table, "Cancel", "RENAMEDLG", KindDialog), "Abbrechen");
  // Cancel is translated only in RENAMEDLG, so in STARTDLG the English text comes back unchanged:
  // sections do not share entries.
  EXPECT_EQ(Translate(table, "Cancel", "STARTDLG", KindDialog), "Cancel");
  int w, h;
  // The scale comes from STARTDLG's own "scale = 120*110" line. RENAMEDLG has no scale line, so no
  // scale is reported for it.
  EXPECT_TRUE(table.GetDialogScale("STARTDLG", w, h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 110);
  EXPECT_FALSE(table.GetDialogScale("RENAMEDLG", w, h));
  // kGerman sets no layout, so the block reads as left to right.
  EXPECT_FALSE(table.LayoutEntryIsRightToLeft());
  // An entry translated as itself is left out of the block.
  char digits[9];
  // MessageKey gives the key under which "Close" would be stored. FindEntry finds nothing there,
  // which shows that an identity translation is dropped.
  MessageKey(KindString, nullptr, "Close", digits);
  EXPECT_EQ(table.FindEntry(digits), nullptr);

  // A second block in front of the first one would hide it.
  EXPECT_FALSE(AppendMessageBlock(stub, std::vector<uint8_t>(kGerman, kGerman + strlen(kGerman)), "de.txt", error));
  EXPECT_NE(error.find("already"), std::string::npos);
}

TEST(MessageSource, RightToLeftInItsCodePage) {
  MessageCatalogue catalogue;
  std::string error;
  ASSERT_TRUE(BuildCatalogue(TestStub(), catalogue, error));
  // Hebrew "shin" is 0xF9 in code page 1255.
  const std::string source = "codepage = 1255\nlayout = RTL\n[STARTDLG]\n\"Install\" = \"\xD7\xA9\"\n";
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildMessageBlock(catalogue, source, block, error)) << error;
  MessageTable table;
  // SetBlock reads a block from memory, so no file or marker is needed.
  ASSERT_TRUE(table.SetBlock(reinterpret_cast<const char*>(block.data()), block.size()));
  // Read through the block's own code page, whatever the system's is: the
  // UTF-16 text is the letter; the narrow one is this system's ANSI (1252)
  // form of it, which has none.
  EXPECT_EQ(table.CodePage, 1255);
  WideChar wide[DialogTextSize];
  EXPECT_TRUE(table.TranslateWide("Install", wide, DialogTextSize, "STARTDLG", KindDialog));
  EXPECT_EQ(std::u16string(wide), u"\u05E9");
  EXPECT_EQ(Translate(table, "Install", "STARTDLG", KindDialog), "?");
  EXPECT_TRUE(table.LayoutEntryIsRightToLeft());

  // UTF-8 blocks carry any script, whatever the system's code page.
  const std::string utf8 = "codepage = utf-8\n[STARTDLG]\n\"Install\" = \"\xE3\x82\xA4\xD7\xA9\xF0\x9F\x98\x80\"\n";
  ASSERT_TRUE(BuildMessageBlock(catalogue, utf8, block, error)) << error;
  ASSERT_TRUE(table.SetBlock(reinterpret_cast<const char*>(block.data()), block.size()));
  // "utf-8" in the source is stored as code page 65001.
  EXPECT_EQ(table.CodePage, 65001);
  EXPECT_TRUE(table.TranslateWide("Install", wide, DialogTextSize, "STARTDLG", KindDialog));
  EXPECT_EQ(std::u16string(wide), u"\u30A4\u05E9\U0001F600");
}

// Several translations in one self-extractor: each block names its language,
// and the one for the user's language is read; English when none suits.
TEST(MessageSource, SeveralLanguagesPickTheUsersOne) {
  std::vector<uint8_t> stub = TestStub();
  std::string error;
  // Builds a UTF-8 source with one STARTDLG entry and an optional language line. The file is named
  // after the language, or "none.txt" without one, and the error checked below names it.
  auto source = [](const char* language, const char* text) {
    std::string s = std::string("codepage = utf-8\n") + (language ? std::string("language = ") + language + "\n" : "") +
                    "[STARTDLG]\n\"Install\" = \"" + text + "\"\n";
    return MessageSourceFile{std::vector<uint8_t>(s.begin(), s.end()), std::string(language ? language : "none") + ".txt"};
  };
  ASSERT_TRUE(AppendMessageBlocks(stub, {source("de", "Installieren"), source("pt-BR", "Instalar"),
                                         source("pt-PT", "Instalar PT"), source("ja", "\xE3\x82\xA4")},
                                  error))
      << error;
  std::string image(stub.begin(), stub.end());
  image += std::string("Qel!\x1A\x07\x00", 7) + "archive";
  TempDir dir;
  TempDir::WriteFile(dir / "setup.exe", image);
  struct Case {
    const char* wanted;
    // forced set means only a block for the wanted language may be loaded; the single-block case
    // below shows the difference.
    bool forced;
    const char16_t* shown;  // null: no block, English
  } cases[] = {
      {"de-DE", false, u"Installieren"}, {"DE", false, u"Installieren"},  {"pt-PT", false, u"Instalar PT"},
      {"pt-BR", false, u"Instalar"},     {"pt", false, u"Instalar"},      {"ja-JP", true, u"\u30A4"},
      {"fr-FR", false, nullptr},         {"", false, nullptr},            {"en", true, nullptr},
      {"d", false, nullptr},
  };
  // Each case uses a fresh table. The block loads exactly when a translation is expected;
  // otherwise the English texts stand.
  for (const Case& c : cases) {
    MessageTable table;
    const bool loaded = table.LoadBlock((dir / "setup.exe").c_str(), c.wanted, c.forced);
    EXPECT_EQ(loaded, c.shown != nullptr) << c.wanted;
    if (!loaded) continue;
    WideChar wide[DialogTextSize];
    EXPECT_TRUE(table.TranslateWide("Install", wide, DialogTextSize, "STARTDLG", KindDialog)) << c.wanted;
    EXPECT_EQ(std::u16string(wide), c.shown) << c.wanted;
  }

  // One translation speaks to everyone, unless another language is asked for.
  std::vector<uint8_t> single = TestStub();
  ASSERT_TRUE(AppendMessageBlocks(single, {source("de", "Installieren")}, error)) << error;
  single.insert(single.end(), {'Q', 'e', 'l', '!', 0x1A, 0x07, 0});
  TempDir::WriteFile(dir / "single.exe", std::string(single.begin(), single.end()));
  MessageTable table;
  // With one block and forced unset, a non-matching language still gets the de block; with forced
  // set, "en" gets none.
  EXPECT_TRUE(table.LoadBlock((dir / "single.exe").c_str(), "fr-FR", false));
  EXPECT_FALSE(table.LoadBlock((dir / "single.exe").c_str(), "en", true));

  // Of several, each names a language of its own.
  std::vector<uint8_t> other = TestStub();
  // With several blocks, each source must name a language, and the error is prefixed with the
  // offending file's name.
  EXPECT_FALSE(AppendMessageBlocks(other, {source("de", "a"), source(nullptr, "b")}, error));
  EXPECT_NE(error.find("none.txt: with several -lang files each must name its language"), std::string::npos) << error;
  // Languages are compared without case, so "de" and "DE" collide.
  EXPECT_FALSE(AppendMessageBlocks(other, {source("de", "a"), source("DE", "b")}, error));
  EXPECT_NE(error.find("a second translation for language DE"), std::string::npos) << error;
  // Both refused appends leave the stub at its original size.
  EXPECT_EQ(other.size(), TestStub().size());
}

TEST(MessageSource, BadSourcesNameTheLine) {
  MessageCatalogue catalogue;
  std::string error;
  // The stub's 80 extra controls make the oversized source below possible: 80 translations of 1000
  // bytes each push the block past its limit.
  ASSERT_TRUE(BuildCatalogue(TestStub(80), catalogue, error));
  std::string tooLong = "[STARTDLG]\n";
  for (int i = 0; i < 80; i++)
    tooLong += "\"Control " + std::to_string(i) + "\" = \"" + std::string(1000, 'x') + "\"\n";
  // Notable cases: the conversions check refuses a dropped %s, a doubled %s and %s changed to %d.
  // A 255-byte [strings] translation is refused. A code page 1255 letter cannot be written in
  // 1252. Code pages 99999 and 65000 are unknown. Language codes are checked for form: "german",
  // "d", "de--x" and an embedded quote are all refused. "5*100" is refused like a malformed scale.
  struct Case {
    std::string source;
    std::string expected;
  } cases[] = {
      {"[strings]\n\"Extracting\" = \"Entpacke\"\n", "line 2: unknown English text \"Extracting\""},
      {"\"Setup\" = \"x\"\n", "line 1: an entry before the first [section]"},
      {"[STARTDLG]\n\"Setup\" \"x\"\n", "line 2: an = after"},
      {"[STARTDLG]\n\"Setup\" = \"x\n", "line 2: the text has no closing double quote"},
      {"[STARTDLG]\n\"Setup\" = \"x\" y\n", "line 2: unexpected text after the entry"},
      {"[STARTDLG]\n\"Setup\" = \"C:\\x\"\n", "line 2: unknown escape \\x"},
      {"[STARTDLG]\n\n\"Setup\" = \"a\"\n\"Setup\" = \"b\"\n", "line 4: the text \"Setup\" was translated before, on line 3"},
      {"[OTHERDLG]\n", "line 1: unknown section [OTHERDLG] (the stub has strings, STARTDLG, RENAMEDLG)"},
      {"[strings]\n\"Setup\" = \"x\"\n", "line 2: unknown English text \"Setup\" in [strings]"},
      {"[strings]\n\"Extracting %s\" = \"Entpacke\"\n", "line 2: the translation must keep the % conversions"},
      {"[strings]\n\"Extracting %s\" = \"%s %s\"\n", "line 2: the translation must keep the % conversions"},
      {"[strings]\n\"Extracting %s\" = \"%d\"\n", "line 2: the translation must keep the % conversions"},
      {"[strings]\n\"Close\" = \"" + std::string(255, 'x') + "\"\n", "line 2: the translation is 255 bytes long"},
      {"codepage = 1252\n[STARTDLG]\n\"Setup\" = \"\xD7\xA9\"\n", "line 3: the translation cannot be written in code page 1252"},
      {"codepage = 99999\n", "line 1: unknown code page 99999"},
      {"codepage = 65000\n", "line 1: unknown code page 65000"},
      {"language = german\n", "line 1: language must be a code"},
      {"language = d\n", "line 1: language must be a code"},
      {"language = de--x\n", "line 1: language must be a code"},
      {"language = de\"x\n", "line 1: language must be a code"},
      {"layout = up\n", "line 1: layout must be LTR or RTL"},
      {"scale = 120*110\n", "line 1: scale belongs in a dialog's section"},
      {"[STARTDLG]\nscale = 120x110\n", "line 2: scale must be WIDTH*HEIGHT"},
      {"[STARTDLG]\nscale = 5*100\n", "line 2: scale must be WIDTH*HEIGHT"},
      {"color = red\n", "line 1: unknown setting color"},
      {"just words\n", "line 1: neither an entry nor a setting"},
      {"[STARTDLG]\n\"Setup\" = \"a\x01" "b\"\n", "line 2: the translation holds a control character"},
      {"[STARTDLG]\n\"Setup\" = \"\xC3\x28\"\n", "line 2: the line is not UTF-8 text"},
      {tooLong, "the message block is"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block;
    error.clear();
    EXPECT_FALSE(BuildMessageBlock(catalogue, c.source, block, error)) << c.source;
    // Only the expected prefix is compared, so a message may add detail after it.
    EXPECT_EQ(error.compare(0, c.expected.size(), c.expected), 0) << error;
  }
  // Percent signs that are no conversion are free.
  std::vector<uint8_t> block;
  // "%%" is a literal percent and does not count as a conversion, so it may sit beside the kept
  // %s.
  EXPECT_TRUE(BuildMessageBlock(catalogue, "[strings]\n\"Extracting %s\" = \"100%% %s\"\n", block, error)) << error;
}

// The check runs on the bytes the self-extractor will format, in the code
// page of the translation, the way the self-extractor checks them itself.
TEST(MessageSource, ConversionsAreCheckedOnTheWrittenBytes) {
  MessageCatalogue catalogue;
  std::string error;
  ASSERT_TRUE(BuildCatalogue(TestStub(), catalogue, error));
  // ARABIC PERCENT SIGN: no '%' in UTF-16, byte 0x25 in code page 864.
  std::string arabicPercent;
  // Records whether this system converts U+066A to "%" in code page 864; the expected error for
  // the refused 864 cases depends on it.
  const bool percentIn864 = WideToCodePage(864, u"\u066A", 1, arabicPercent) && arabicPercent == "%";
  // Accepted: the conversion moved within the sentence and %% added. Refused: conversions added to
  // a text that has none, %n, a positional %5$s, an extra %s, and a lone trailing %. Dialog texts
  // accept any percent signs.
  struct Case {
    std::string source;
    bool accepted;
  } cases[] = {
      {"[strings]\n\"Extracting %s\" = \"%s wird entpackt\"\n", true},  // moved within the sentence
      {"[strings]\n\"Unexpected end of archive\" = \"Ende (100%%)\"\n", true},
      {"[strings]\n\"Unexpected end of archive\" = \"Ende %s\"\n", false},
      {"[strings]\n\"Unexpected end of archive\" = \"Ende %llx %llx\"\n", false},
      {"[strings]\n\"Extracting %s\" = \"Entpacke %s%n\"\n", false},
      {"[strings]\n\"Extracting %s\" = \"Entpacke %5$s\"\n", false},
      {"[strings]\n\"Extracting %s\" = \"Entpacke %s, %s\"\n", false},
      {"[strings]\n\"Unexpected end of archive\" = \"100%\"\n", false},
      // Dialog texts are never formats.
      {"[STARTDLG]\n\"Install\" = \"100% %s\"\n", true},
      {"codepage = 864\n[strings]\n\"Unexpected end of archive\" = \"\xD9\xA0\"\n", true},
      {"codepage = 864\n[strings]\n\"Unexpected end of archive\" = \"\xD9\xA0 \xD9\xAAs\"\n", false},
      {"codepage = 864\n[strings]\n\"Next volume\" = \"\xD9\xAAllx\"\n", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block;
    error.clear();
    const bool built = BuildMessageBlock(catalogue, c.source, block, error);
    // The refused code page 864 cases fail one way or the other, depending on percentIn864, so
    // they are checked apart from the rest.
    if (c.source.find("codepage = 864") != std::string::npos && !c.accepted) {
      // Where the system's code page 864 writes U+066A as '%', the check
      // catches it; where it has no form for it, the text is refused as such.
      EXPECT_FALSE(built) << c.source;
      EXPECT_NE(error.find(percentIn864 ? "in code page 864 a character of it is written as %"
                                        : "the translation cannot be written in code page 864"),
                std::string::npos)
          << error;
      continue;
    }
    EXPECT_EQ(built, c.accepted) << c.source << ": " << error;
    if (!c.accepted) {
      EXPECT_NE(error.find("must keep the % conversions"), std::string::npos) << error;
    }
    if (!built) continue;
    // What the self-extractor reads back formats with one name and no more.
    MessageTable table;
    ASSERT_TRUE(table.SetBlock(reinterpret_cast<const char*>(block.data()), block.size()));
    // Every catalogue string, translated or not, must format exactly like its English key;
    // untranslated ones come back as the English text itself.
    for (const std::u16string& english : catalogue.Strings) {
      const std::string key = WideToUtf8String(english);
      char out[DialogTextSize];
      table.Translate(key.c_str(), out, sizeof out, nullptr, KindString);
      EXPECT_TRUE(SameConversions(out, key.c_str())) << out;
    }
  }
}

TEST(MessageSource, PackingWithABadSourceLeavesNoSelfExtractor) {
  TempDir dir;
  std::vector<uint8_t> stubBytes = TestStub();
  TempDir::WriteFile(dir / "stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  TempDir::WriteFile(dir / "bad.txt", "[strings]\n\"Nothing like this\" = \"x\"\n");
  TempDir::WriteFile(dir / "good.txt", kGerman);
  TempDir::WriteFile(dir / "payload.txt", "payload");
  // Records only the last error line, which the checks below search for the file name and line
  // number.
  class Quiet : public PackReporter {
   public:
    void Progress(const std::string&) override {}
    void Error(const std::string& line) override { last = line; }
    std::string last;
  } reporter;
  auto run = [&](const char* lang) {
    // Mirrors a packing command line: add with -sfx stub, -lang source, the output setup.exe and
    // one payload file.
    std::vector<std::u16string> args = {u"a", u"-sfx", Utf8ToWideString(dir / "stub.exe"), u"-lang",
                                        Utf8ToWideString(dir / lang), Utf8ToWideString(dir / "setup.exe"),
                                        Utf8ToWideString(dir / "payload.txt")};
    PackOptions options;
    bool ask = false;
    std::string error;
    EXPECT_TRUE(ParsePackCommandLine(args, options, ask, error)) << error;
    return RunPacking(options, reporter);
  };
  EXPECT_NE(run("bad.txt"), ExitOk);
  // The error is prefixed with the source file's name and the line number.
  EXPECT_NE(reporter.last.find("bad.txt, line 2: unknown English text"), std::string::npos) << reporter.last;
  // A refused source leaves no setup.exe behind.
  EXPECT_EQ(TempDir::ReadFile(dir / "setup.exe"), "<absent>");
  // A missing source file gives the open error, and again no output.
  EXPECT_EQ(run("absent.txt"), ExitOpenError);
  EXPECT_EQ(TempDir::ReadFile(dir / "setup.exe"), "<absent>");

  ASSERT_EQ(run("good.txt"), ExitOk) << reporter.last;
  MessageTable table;
  ASSERT_TRUE(table.LoadBlock((dir / "setup.exe").c_str()));
  EXPECT_EQ(Translate(table, "Setup", "STARTDLG", KindDialog), "Installation");

  // -lang belongs to a self-extractor.
  PackOptions options;
  bool ask = false;
  std::string error;
  // -lang without -sfx is refused, and the error names -sfx.
  EXPECT_FALSE(ParsePackCommandLine({u"a", u"-lang", u"de.txt", u"x.qel", u"file"}, options, ask, error));
  EXPECT_NE(error.find("-sfx"), std::string::npos);
}
