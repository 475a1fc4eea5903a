#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exit_codes.h"
#include "pack/input_scanner.h"
#include "pack/message_source.h"
#include "pack/pack_job.h"
#include "pack/stub_dialogs.h"
#include "ui/message_table.h"
#include "support/stub_builder.h"
#include "unit/platform/platform_test_util.h"

namespace {

std::vector<uint8_t> TestStub(size_t extraControls = 0) {
  StubBuilder b;
  std::vector<StubBuilder::Control> start = {{u"Destination folder"}, {u"Browse..."}, {u"", true},
                                             {u"Install"},            {u"Cancel"},    {u"Install"}};
  for (size_t i = 0; i < extraControls; i++) start.push_back({u"Control " + Utf8ToWideString(std::to_string(i))});
  b.Dialog("STARTDLG", u"Setup", start, true);
  b.Dialog("RENAMEDLG", u"Rename", {{u"&New name"}, {u"OK"}, {u"Cancel"}}, false);
  return b.Build();
}

std::string Translate(const MessageTable& table, const char* text, const char* prefix, char kind) {
  char out[DialogTextSize];
  table.Translate(text, out, sizeof out, prefix, kind);
  return out;
}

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
  EXPECT_EQ(dialogs[0].Texts,
            (std::vector<std::u16string>{u"Setup", u"Destination folder", u"Browse...", u"Install", u"Cancel"}));
  EXPECT_EQ(dialogs[1].Name, "RENAMEDLG");
  EXPECT_EQ(dialogs[1].Texts, (std::vector<std::u16string>{u"Rename", u"&New name", u"OK", u"Cancel"}));

  // Damaged images are refused, whatever is cut off.
  EXPECT_FALSE(ReadStubDialogs(std::vector<uint8_t>(1000, 'x'), dialogs, error));
  const std::vector<uint8_t> stub = TestStub();
  for (size_t cut = 0; cut < stub.size(); cut += 7) {
    std::vector<uint8_t> part(stub.begin(), stub.begin() + static_cast<long>(cut));
    EXPECT_FALSE(ReadStubDialogs(part, dialogs, error) && dialogs.size() == 2) << cut;
  }
}

TEST(MessageSource, TemplateTranslatesToNothingAndListsEveryText) {
  MessageCatalogue catalogue;
  std::string error;
  ASSERT_TRUE(BuildCatalogue(TestStub(), catalogue, error)) << error;
  const std::string source = MessageTemplate(catalogue);
  for (const char* line : {"[strings]\n", "\"Extracting %s\" = \"Extracting %s\"\n", "[STARTDLG]\n",
                           "scale = 100*100\n", "\"Browse...\" = \"Browse...\"\n", "[RENAMEDLG]\n",
                           "\"The file \\\"%s\\\" header is corrupt\" = ", "codepage = 1252\n", "layout = LTR\n"})
    EXPECT_NE(source.find(line), std::string::npos) << line;
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildMessageBlock(catalogue, source, block, error)) << error;
  EXPECT_EQ(std::string(block.begin(), block.end()), std::string(2, '*') + "*messages**\r\n" + std::string(1, '\0'));
  // With nothing translated the self-extractor gets no block at all.
  std::vector<uint8_t> stub = TestStub();
  const size_t before = stub.size();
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
  image += std::string("Qel!\x1A\x07\x00", 7) + "archive";
  TempDir dir;
  TempDir::WriteFile(dir / "setup.exe", image);
  MessageTable table;
  ASSERT_TRUE(table.LoadBlock((dir / "setup.exe").c_str()));
  EXPECT_EQ(table.BlockData[0], '*');
  EXPECT_GT(stub.size(), stubSize);

  EXPECT_EQ(Translate(table, "Extracting %s", nullptr, KindString), "Entpacke %s");
  EXPECT_EQ(Translate(table, "The file \"%s\" header is corrupt", nullptr, KindString),
            "Der Kopf der Datei \"%s\" ist besch\xE4" "digt");  // code page 1252
  EXPECT_EQ(Translate(table, "Errors encountered while performing the operation\nLook at the information window "
                             "for more details", nullptr, KindString),
            "Fehler\nSiehe C:\\Protokoll");
  EXPECT_EQ(Translate(table, "Setup", "STARTDLG", KindDialog), "Installation");
  EXPECT_EQ(Translate(table, "Install", "STARTDLG", KindDialog), "&Installieren");
  EXPECT_EQ(Translate(table, "Cancel", "RENAMEDLG", KindDialog), "Abbrechen");
  EXPECT_EQ(Translate(table, "Cancel", "STARTDLG", KindDialog), "Cancel");
  int w, h;
  EXPECT_TRUE(table.GetDialogScale("STARTDLG", w, h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 110);
  EXPECT_FALSE(table.GetDialogScale("RENAMEDLG", w, h));
  EXPECT_FALSE(table.LayoutEntryIsRightToLeft());
  // An entry translated as itself is left out of the block.
  char digits[9];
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
  ASSERT_TRUE(table.SetBlock(reinterpret_cast<const char*>(block.data()), block.size()));
  EXPECT_EQ(Translate(table, "Install", "STARTDLG", KindDialog), "\xF9");
  EXPECT_TRUE(table.LayoutEntryIsRightToLeft());
}

TEST(MessageSource, BadSourcesNameTheLine) {
  MessageCatalogue catalogue;
  std::string error;
  ASSERT_TRUE(BuildCatalogue(TestStub(80), catalogue, error));
  std::string tooLong = "[STARTDLG]\n";
  for (int i = 0; i < 80; i++)
    tooLong += "\"Control " + std::to_string(i) + "\" = \"" + std::string(1000, 'x') + "\"\n";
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
      {"codepage = 65001\n", "line 1: unknown code page 65001"},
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
    EXPECT_EQ(error.compare(0, c.expected.size(), c.expected), 0) << error;
  }
  // Percent signs that are no conversion are free.
  std::vector<uint8_t> block;
  EXPECT_TRUE(BuildMessageBlock(catalogue, "[strings]\n\"Extracting %s\" = \"100%% %s\"\n", block, error)) << error;
}

TEST(MessageSource, PackingWithABadSourceLeavesNoSelfExtractor) {
  TempDir dir;
  std::vector<uint8_t> stubBytes = TestStub();
  TempDir::WriteFile(dir / "stub.exe", std::string(stubBytes.begin(), stubBytes.end()));
  TempDir::WriteFile(dir / "bad.txt", "[strings]\n\"Nothing like this\" = \"x\"\n");
  TempDir::WriteFile(dir / "good.txt", kGerman);
  TempDir::WriteFile(dir / "payload.txt", "payload");
  class Quiet : public PackReporter {
   public:
    void Progress(const std::string&) override {}
    void Error(const std::string& line) override { last = line; }
    std::string last;
  } reporter;
  auto run = [&](const char* lang) {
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
  EXPECT_NE(reporter.last.find("bad.txt, line 2: unknown English text"), std::string::npos) << reporter.last;
  EXPECT_EQ(TempDir::ReadFile(dir / "setup.exe"), "<absent>");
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
  EXPECT_FALSE(ParsePackCommandLine({u"a", u"-lang", u"de.txt", u"x.qel", u"file"}, options, ask, error));
  EXPECT_NE(error.find("-sfx"), std::string::npos);
}
