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
#include "unit/platform/platform_test_util.h"

namespace {
// A Windows program image with nothing but dialog resources, as a linker
// would lay it out: one ".rsrc" section holding the resource tree.
class StubBuilder {
 public:
  struct Control {
    std::u16string text;  // empty with `ordinal` set: a numbered text (an icon)
    bool ordinal = false;
  };
  void Dialog(const std::string& name, const std::u16string& title, const std::vector<Control>& controls,
              bool extended) {
    dialogs_.push_back({name, Template(title, controls, extended)});
  }

  std::vector<uint8_t> Build() const {
    // The tree: root (type 5) -> names -> one language -> data entries.
    std::vector<uint8_t> r;
    const size_t names = dialogs_.size();
    auto dir = [&](uint16_t named, uint16_t numbered) {
      Put(r, 0, 12);
      U16(r, named);
      U16(r, numbered);
    };
    dir(0, 1);
    U32(r, 5);
    U32(r, 0x80000000u | 24);  // the names directory follows
    dir(static_cast<uint16_t>(names), 0);
    const size_t entries = r.size();
    Put(r, 0, 8 * names);
    std::vector<size_t> langDirs, dataEntries, strings, templates;
    for (size_t i = 0; i < names; i++) {
      langDirs.push_back(r.size());
      dir(0, 1);
      U32(r, 1033);
      U32(r, 0);  // patched below
    }
    for (size_t i = 0; i < names; i++) {
      dataEntries.push_back(r.size());
      Put(r, 0, 16);
    }
    for (const auto& d : dialogs_) {
      strings.push_back(r.size());
      U16(r, static_cast<uint16_t>(d.name.size()));
      for (char c : d.name) U16(r, static_cast<uint8_t>(c));
    }
    for (const auto& d : dialogs_) {
      while (r.size() % 4) r.push_back(0);
      templates.push_back(r.size());
      r.insert(r.end(), d.data.begin(), d.data.end());
    }
    for (size_t i = 0; i < names; i++) {
      Set32(r, entries + 8 * i, 0x80000000u | static_cast<uint32_t>(strings[i]));
      Set32(r, entries + 8 * i + 4, 0x80000000u | static_cast<uint32_t>(langDirs[i]));
      Set32(r, langDirs[i] + 20, static_cast<uint32_t>(dataEntries[i]));
      Set32(r, dataEntries[i], kRva + static_cast<uint32_t>(templates[i]));
      Set32(r, dataEntries[i] + 4, static_cast<uint32_t>(dialogs_[i].data.size()));
    }

    std::vector<uint8_t> image(0x200 + r.size(), 0);
    std::copy(r.begin(), r.end(), image.begin() + 0x200);
    image[0] = 'M';
    image[1] = 'Z';
    Set32(image, 0x3C, 0x40);
    Set32(image, 0x40, 0x4550);
    Set16(image, 0x46, 1);         // one section
    Set16(image, 0x54, 224);       // optional header size
    Set16(image, 0x58, 0x10B);     // 32-bit program
    Set32(image, 0x58 + 92, 16);   // data directories
    Set32(image, 0x58 + 96 + 16, kRva);
    Set32(image, 0x58 + 96 + 20, static_cast<uint32_t>(r.size()));
    const size_t section = 0x58 + 224;
    memcpy(&image[section], ".rsrc", 5);
    Set32(image, section + 8, static_cast<uint32_t>(r.size()));
    Set32(image, section + 12, kRva);
    Set32(image, section + 16, static_cast<uint32_t>(r.size()));
    Set32(image, section + 20, 0x200);
    return image;
  }

 private:
  static constexpr uint32_t kRva = 0x3000;
  struct Entry {
    std::string name;
    std::vector<uint8_t> data;
  };
  static void Put(std::vector<uint8_t>& v, uint8_t b, size_t n) { v.insert(v.end(), n, b); }
  static void U16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }
  static void U32(std::vector<uint8_t>& v, uint32_t x) {
    U16(v, static_cast<uint16_t>(x));
    U16(v, static_cast<uint16_t>(x >> 16));
  }
  static void Set16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  }
  static void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Set16(v, at, static_cast<uint16_t>(x));
    Set16(v, at + 2, static_cast<uint16_t>(x >> 16));
  }
  static void Str(std::vector<uint8_t>& v, const std::u16string& s) {
    for (char16_t c : s) U16(v, c);
    U16(v, 0);
  }
  static std::vector<uint8_t> Template(const std::u16string& title, const std::vector<Control>& controls,
                                       bool extended) {
    std::vector<uint8_t> t;
    const uint32_t style = 0x80C800C0u;  // popup, caption, system menu, DS_SETFONT | DS_MODALFRAME
    if (extended) {
      U16(t, 1);
      U16(t, 0xFFFF);
      U32(t, 0);
      U32(t, 0);
      U32(t, style);
    } else {
      U32(t, style);
      U32(t, 0);
    }
    U16(t, static_cast<uint16_t>(controls.size()));
    Put(t, 0, 8);
    U16(t, 0);  // menu
    U16(t, 0);  // class
    Str(t, title);
    U16(t, 8);
    if (extended) {
      U16(t, 400);
      t.push_back(0);
      t.push_back(1);
    }
    Str(t, u"MS Shell Dlg");
    uint16_t id = 100;
    for (const Control& c : controls) {
      while (t.size() % 4) t.push_back(0);
      if (extended) U32(t, 0);
      U32(t, 0x50000000u);
      U32(t, 0);
      Put(t, 0, 8);
      if (extended)
        U32(t, id++);
      else
        U16(t, id++);
      U16(t, 0xFFFF);
      U16(t, 0x0080);  // a button
      if (c.ordinal) {
        U16(t, 0xFFFF);
        U16(t, 101);
      } else {
        Str(t, c.text);
      }
      if (extended) {
        U16(t, 2);  // two bytes of creation data
        U16(t, 0xABCD);
      } else {
        U16(t, 0);
      }
    }
    return t;
  }
  std::vector<Entry> dialogs_;
};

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

// The check runs on the bytes the self-extractor will format, in the code
// page of the translation, the way the self-extractor checks them itself.
TEST(MessageSource, ConversionsAreCheckedOnTheWrittenBytes) {
  MessageCatalogue catalogue;
  std::string error;
  ASSERT_TRUE(BuildCatalogue(TestStub(), catalogue, error));
  // ARABIC PERCENT SIGN: no '%' in UTF-16, byte 0x25 in code page 864.
  std::string arabicPercent;
  const bool percentIn864 = WideToCodePage(864, u"\u066A", 1, arabicPercent) && arabicPercent == "%";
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
