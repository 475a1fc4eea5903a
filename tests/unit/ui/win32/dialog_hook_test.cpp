/*
 * Tests the dialog hook on a dialog template built in memory. Each dialog is created with a
 * procedure that passes every message to DialogHook under the name in gDialogName. The checks
 * cover texts, scaling, mirroring and placement on the screen, against blocks loaded into the
 * shared Messages table before the dialog is created, because the hook reads that table while the
 * dialog is being built. TearDown destroys the window and resets the translator and the table. The
 * last tests run DetectRightToLeft and LoadMessageTable against this program's own file and a
 * temporary file.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/messages.h"
#include "ui/message_table.h"
#include "ui/win32/dialog_hook.h"

namespace {
// The block marker is put together at run time: this program's own file must
// not hold it whole, or LoadMessageTable would find it.
std::string Marker() { return std::string(2, '*') + "*messages**"; }

// A key is eight hex digits plus a terminator. Each entry ends with CRLF, so entries can be
// appended straight after the marker line.
std::string Entry(char kind, const char* prefix, const char* english, const std::string& text) {
  char digits[9];
  MessageKey(kind, prefix, english, digits);
  return std::string(digits) + "=\"" + text + "\"\r\n";
}

// An in-memory dialog template: a title, a font (so the dialog gets
// WM_SETFONT), and controls given in dialog units.
class DialogTemplate {
 public:
  // Writes the DLGTEMPLATE fields as 16-bit words: style, extended style, item count, position,
  // size, menu, class, title. DS_SETFONT is what makes the point size and font name after the
  // title part of the template.
  DialogTemplate(const wchar_t* title, short cx, short cy) {
    Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME);
    Dword(0);
    // Keeps the index of the item-count word, written as 0 next, so that Control can raise it once
    // for each control added.
    count_ = words_.size();
    Word(0);
    Word(10);
    Word(10);
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(0);  // no menu
    Word(0);  // the standard class
    String(title);
    Word(8);
    String(L"MS Shell Dlg");
  }
  // The buffer holds WORDs, and each DLGITEMTEMPLATE must start on a DWORD boundary, so an odd
  // word count gets one zero word of padding first.
  void Control(WORD atom, DWORD style, const wchar_t* text, WORD id, short x, short y, short cx, short cy) {
    while (words_.size() % 2) Word(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    // 0xFFFF followed by an atom names a predefined class by ordinal: 0x80 is button, 0x81 is
    // edit, 0x82 is static.
    Word(0xFFFF);
    Word(atom);
    String(text);
    // The size of the creation data, which is zero, ends the item.
    Word(0);
    words_[count_]++;
  }
  // Points into words_, so it is valid only while this object lives and no further Control call
  // reallocates the vector.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Word(WORD w) { words_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  // The do-while writes the terminating zero too. An empty string becomes a single zero word.
  void String(const wchar_t* s) {
    do Word(*s); while (*s++);
  }
  std::vector<WORD> words_;
  size_t count_ = 0;
};

// Read by HookedProc on every message, including those sent during creation, so it must be set
// before the dialog is created.
const char* gDialogName = "STARTDLG";

// Returning TRUE for WM_INITDIALOG lets the system set the default focus. FALSE for every other
// message leaves it to the default dialog handling.
INT_PTR CALLBACK HookedProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  DialogHook(dialog, message, gDialogName);
  return message == WM_INITDIALOG;
}

constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82;
constexpr int kFolderLabel = 101, kFolderEdit = 102, kBrowse = 103;

// The controls are added in the same order that Measure lists their ids, so index 3 in a Layout is
// the Install button (IDOK).
DialogTemplate StartTemplate() {
  DialogTemplate t(L"Setup", 200, 100);
  t.Control(kStatic, SS_LEFT, L"Destination folder", kFolderLabel, 7, 7, 120, 8);
  t.Control(kEdit, ES_AUTOHSCROLL | WS_BORDER, L"", kFolderEdit, 7, 18, 130, 12);
  t.Control(kButton, BS_PUSHBUTTON, L"Browse...", kBrowse, 143, 17, 50, 14);
  t.Control(kButton, BS_DEFPUSHBUTTON, L"Install", IDOK, 90, 79, 50, 14);
  t.Control(kButton, BS_PUSHBUTTON, L"Cancel", IDCANCEL, 143, 79, 50, 14);
  return t;
}

// Reads at most 1023 ANSI characters.
std::string Text(HWND window) {
  char text[1024];
  GetWindowTextA(window, text, sizeof text);
  return text;
}

struct Layout {
  RECT window, client;
  std::vector<RECT> controls;  // screen rectangles, in template order
  std::vector<POINT> origins;  // their top left corners from the client's (left-to-right dialogs)
};

// Converting the client origin (0,0) to screen coordinates gives the offset that turns each
// control's screen rectangle into client-relative origins.
Layout Measure(HWND dialog) {
  Layout l;
  GetWindowRect(dialog, &l.window);
  GetClientRect(dialog, &l.client);
  POINT client = {0, 0};
  ClientToScreen(dialog, &client);
  for (int id : {kFolderLabel, kFolderEdit, kBrowse, IDOK, IDCANCEL}) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    l.controls.push_back(r);
    l.origins.push_back({r.left - client.x, r.top - client.y});
  }
  return l;
}

class Localise : public ::testing::Test {
 protected:
  void TearDown() override {
    if (dialog_) DestroyWindow(dialog_);
    SetTextTranslator(nullptr);
    Messages.Clear();
  }
  // An empty block leaves Messages cleared, so the dialog keeps its English texts. Any earlier
  // dialog is destroyed so that only one is open at a time.
  HWND Open(const std::string& block, const char* name = "STARTDLG") {
    Messages.Clear();
    if (!block.empty()) {
      EXPECT_TRUE(Messages.SetBlock(block.data(), block.size()));
    }
    if (dialog_) DestroyWindow(dialog_);
    gDialogName = name;
    DialogTemplate t = StartTemplate();
    dialog_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t.Get(), nullptr, HookedProc, 0);
    EXPECT_NE(dialog_, nullptr);
    return dialog_;
  }
  HWND dialog_ = nullptr;
};
}  // namespace

TEST_F(Localise, TitleAndControlTextsOfItsOwnDialogOnly) {
  std::string block = Marker() + "\r\n" + Entry('$', "STARTDLG", "Setup", "Installation") +
                      Entry('$', "STARTDLG", "Install", "&Installieren") +
                      Entry('$', "STARTDLG", "Destination folder", "Zielordner \\\"neu\\\"") +
                      Entry('$', "RENAMEDLG", "Cancel", "Abbrechen") +  // another dialog's button
                      Entry('$', "STARTDLG", "Browse", "Durchsuchen") +  // not the control's text
                      Entry('s', nullptr, "Install", "string, not dialog");
  HWND d = Open(block);
  EXPECT_EQ(Text(d), "Installation");
  EXPECT_EQ(Text(GetDlgItem(d, IDOK)), "&Installieren");
  EXPECT_EQ(Text(GetDlgItem(d, kFolderLabel)), "Zielordner \"neu\"");
  // The Cancel entry belongs to RENAMEDLG, so STARTDLG's Cancel keeps its text.
  EXPECT_EQ(Text(GetDlgItem(d, IDCANCEL)), "Cancel");
  // Control texts are looked up whole, so "Browse" does not match "Browse...".
  EXPECT_EQ(Text(GetDlgItem(d, kBrowse)), "Browse...");
  EXPECT_EQ(Text(GetDlgItem(d, kFolderEdit)), "");

  // Under RENAMEDLG only the Cancel entry applies. The STARTDLG title and Install button stay
  // English.
  d = Open(block, "RENAMEDLG");
  EXPECT_EQ(Text(GetDlgItem(d, IDCANCEL)), "Abbrechen");
  EXPECT_EQ(Text(GetDlgItem(d, IDOK)), "Install");
  EXPECT_EQ(Text(d), "Setup");
}

TEST_F(Localise, ScaleEntryEnlargesTheDialogAndMovesEveryControl) {
  const Layout plain = Measure(Open(""));
  const Layout scaled = Measure(Open(Marker() + "\r\n" + Entry('$', "STARTDLG", "", "120*110")));
  // The sizes come out one pixel larger than the exact proportion: the
  // rectangles are measured inclusively.
  EXPECT_NEAR(scaled.client.right, plain.client.right * 120 / 100 + 1, 1);
  EXPECT_NEAR(scaled.client.bottom, plain.client.bottom * 110 / 100 + 1, 1);
  // It keeps its centre, as far as the screen's work area lets it.
  RECT area;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  const LONG width = scaled.window.right - scaled.window.left, height = scaled.window.bottom - scaled.window.top;
  // The expected left edge is the old centre minus half the new width, but never left of the work
  // area. For example, a plain window from 300 to 500 has its centre at 400, so a width of 240
  // gives 280.
  EXPECT_NEAR(scaled.window.left, std::max(area.left, (plain.window.left + plain.window.right) / 2 - width / 2), 1);
  EXPECT_NEAR(scaled.window.top, std::max(area.top, (plain.window.top + plain.window.bottom) / 2 - height / 2), 1);
  for (size_t i = 0; i < plain.controls.size(); i++) {
    const RECT& p = plain.controls[i];
    const RECT& s = scaled.controls[i];
    // Positions are taken from the top of the frame less one frame, one
    // pixel above the client area.
    EXPECT_NEAR(scaled.origins[i].x, plain.origins[i].x * 120 / 100, 1) << i;
    EXPECT_NEAR(scaled.origins[i].y, (plain.origins[i].y - 1) * 110 / 100, 1) << i;
    EXPECT_NEAR(s.right - s.left, (p.right - p.left + 1) * 120 / 100, 1) << i;
    EXPECT_NEAR(s.bottom - s.top, (p.bottom - p.top + 1) * 110 / 100, 1) << i;
  }
  // Every control stays inside the enlarged dialog.
  for (const RECT& s : scaled.controls) {
    EXPECT_LE(s.right, scaled.window.right);
    EXPECT_LE(s.bottom, scaled.window.bottom);
  }
}

TEST_F(Localise, WrongKeyOrNoBlockChangesNothing) {
  const Layout plain = Measure(Open(""));
  EXPECT_EQ(Text(dialog_), "Setup");
  std::string wrong = Marker() + "\r\n" + Entry('$', "STARTDLG", "setup", "Falsch") +
                      Entry('$', "STARTDLG", "Install ", "Falsch") + Entry('$', "STARTDLG", "", "100*100");
  HWND d = Open(wrong);
  EXPECT_EQ(Text(d), "Setup");
  EXPECT_EQ(Text(GetDlgItem(d, IDOK)), "Install");
  const Layout same = Measure(d);
  EXPECT_EQ(same.client.right, plain.client.right);
  EXPECT_EQ(same.controls[3].left, plain.controls[3].left);
}

TEST_F(Localise, RightToLeftMirrorsTheDialog) {
  const Layout plain = Measure(Open(""));
  std::string block = Marker() + "\r\n" + Entry('$', "LTR", "LTR", "RTL");
  Messages.Clear();
  ASSERT_TRUE(Messages.SetBlock(block.data(), block.size()));
  // kernel32 carries no RTL dialog resource (see the test below), so a true result here comes from
  // the layout entry.
  EXPECT_TRUE(DetectRightToLeft(GetModuleHandleA("kernel32.dll")));  // by the entry
  // The hook mirrors the dialog when this flag is set before creation.
  Messages.RightToLeft = true;
  gDialogName = "STARTDLG";
  DialogTemplate t = StartTemplate();
  dialog_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t.Get(), nullptr, HookedProc, 0);
  ASSERT_NE(dialog_, nullptr);
  EXPECT_NE(GetWindowLongA(dialog_, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  const Layout rtl = Measure(dialog_);
  // The label that starts at the left edge now ends at the right edge.
  for (size_t i = 0; i < plain.controls.size(); i++) {
    // Mirroring: a control's distance from the window's right edge equals its distance from the
    // left edge in the plain dialog, within two pixels.
    EXPECT_NEAR(rtl.window.right - rtl.controls[i].right, plain.controls[i].left - plain.window.left, 2) << i;
    EXPECT_EQ(rtl.controls[i].top - rtl.window.top, plain.controls[i].top - plain.window.top) << i;
  }
}

TEST_F(Localise, MirroredAndScaledKeepsTheMirroring) {
  // The reference is the same 150*100 scale laid out left to right, so any difference comes from
  // the mirroring alone.
  const Layout plain = Measure(Open(Marker() + "\r\n" + Entry('$', "STARTDLG", "", "150*100")));
  std::string block = Marker() + "\r\n" + Entry('$', "STARTDLG", "", "150*100");
  Messages.Clear();
  ASSERT_TRUE(Messages.SetBlock(block.data(), block.size()));
  Messages.RightToLeft = true;
  // The dialog is created directly rather than through Open, because Open clears Messages first.
  DestroyWindow(dialog_);
  DialogTemplate t = StartTemplate();
  dialog_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t.Get(), nullptr, HookedProc, 0);
  ASSERT_NE(dialog_, nullptr);
  const Layout rtl = Measure(dialog_);
  EXPECT_EQ(rtl.client.right, plain.client.right);
  for (size_t i = 0; i < plain.controls.size(); i++) {
    EXPECT_NEAR(rtl.window.right - rtl.controls[i].right, plain.controls[i].left - plain.window.left, 3) << i;
    EXPECT_EQ(rtl.controls[i].right - rtl.controls[i].left, plain.controls[i].right - plain.controls[i].left) << i;
  }
}

// A dialog grown past the screen's edge, either layout, is brought back
// onto it; a path in a mirrored dialog still reads from left to right.
TEST_F(Localise, ScaledDialogsStayOnTheScreen) {
  RECT area;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  for (bool mirrored : {false, true}) {
    // 250*150 makes the dialog large enough to run past the edge of the work area on many screens.
    std::string block = Marker() + "\r\n" + Entry('$', "STARTDLG", "", "250*150");
    Messages.Clear();
    ASSERT_TRUE(Messages.SetBlock(block.data(), block.size()));
    Messages.RightToLeft = mirrored;
    if (dialog_) DestroyWindow(dialog_);
    DialogTemplate t = StartTemplate();
    dialog_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t.Get(), nullptr, HookedProc, 0);
    ASSERT_NE(dialog_, nullptr);
    RECT r;
    GetWindowRect(dialog_, &r);
    EXPECT_GE(r.left, area.left) << mirrored;
    EXPECT_GE(r.top, area.top) << mirrored;
    // Wider than a small screen, it keeps its left edge on it.
    if (r.right - r.left <= area.right - area.left) {
      EXPECT_LE(r.right, area.right) << mirrored;
    }
    HWND edit = GetDlgItem(dialog_, kFolderEdit);
    // The folder edit must end up with none of the three right-to-left extended styles, whether or
    // not the dialog is mirrored.
    KeepLeftToRight(edit);
    EXPECT_EQ(GetWindowLongA(edit, GWL_EXSTYLE) & (WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT), 0) << mirrored;
  }
}

TEST(DetectRightToLeft, ByDialogResourceNamedRtl) {
  // Cleared so that no layout entry from an earlier test decides the result.
  Messages.Clear();
  EXPECT_TRUE(DetectRightToLeft(GetModuleHandleA(nullptr)));  // this program carries one
  EXPECT_FALSE(DetectRightToLeft(GetModuleHandleA("kernel32.dll")));
}

TEST(LoadMessageTable, ProgramWithoutBlockStaysEnglish) {
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, sizeof module);
  // This program's file holds no whole marker (see Marker), so no block loads. The flag still
  // comes from the RTL dialog resource.
  LoadMessageTable(module);
  EXPECT_EQ(Messages.BlockData, nullptr);
  EXPECT_TRUE(Messages.RightToLeft);  // the resource above
  EXPECT_STREQ(LoadText(MsgClose), "Close");
  Messages.Clear();
}

TEST(LoadMessageTable, BlockInAProgramFileTranslatesLoadText) {
  char temp[MAX_PATH], name[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  GetTempFileNameA(temp, "qel", 0, name);
  std::string image(20000, 'M');
  // 20000 bytes of filler, then the block and a zero that ends it, then the archive signature.
  image += Marker() + "\r\n" + Entry('s', nullptr, "Extracting %s", "Entpacke %s") + std::string(1, '\0');
  image += std::string("Qe") + "l!\x1A\x07";
  HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(f, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
  CloseHandle(f);
  LoadMessageTable(name);
  EXPECT_STREQ(LoadText(MsgExtracting), "Entpacke %s");
  EXPECT_STREQ(LoadText(MsgSkipping), "Skipping %s");
  // Reset here as the fixture's TearDown does elsewhere, since this test has no fixture.
  SetTextTranslator(nullptr);
  Messages.Clear();
  DeleteFileA(name);
}
