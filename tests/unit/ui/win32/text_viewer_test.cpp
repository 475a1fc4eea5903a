#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/containers.h"
#include "ui/html_text.h"
#include "ui/viewer_policy.h"
#include "ui/win32/browser_site.h"
#include "ui/win32/text_viewer.h"

namespace {
HWND MakeParent() {
  HWND parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  EXPECT_NE(parent, nullptr);
  return parent;
}

std::u16string ControlText(HWND control) {
  int n = GetWindowTextLengthW(control);
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  GetWindowTextW(control, reinterpret_cast<wchar_t*>(&text[0]), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

// What the fallback must put into the control.
std::u16string ExpectedPlain(const std::u16string& text) {
  WideChar* html = HasClosingTag(text.c_str()) ? nullptr : PlainToHtml(text.c_str());
  WideChar* plain = HtmlToPlain(html ? html : text.c_str());
  std::u16string result = plain;
  HeapRelease(plain);
  HeapRelease(html);
  return result;
}

const char16_t kHelp[] =
    u" <ul><li>Press <b>Install</b> button to start extraction.</li><br><br> <li>Use <b>Browse</b> button to select "
    u"the destination folder from the folders tree. It can be also entered manually.</lI><br><br> <lI>If the "
    u"destination folder does not exist, it will be created automatically before extraction.</lI></ul>";
const char16_t kPlainLicence[] =
    u"LICENCE \u05D0\u05D1\r\n\r\nYou  may use this\nprogram freely &amp; at no cost.\r\n";
const char16_t kHtmlLicence[] =
    u"  <html><body><h1>Licence</h1><p>Use it &copy; freely.</p>Line<br>two &#x1F600;</body></html>";
}  // namespace

// The test runs under Wine with its HTML engine switched off; there the text
// must take the plain path.
bool HtmlEngineSwitchedOff() {
  char value[512];
  DWORD n = GetEnvironmentVariableA("WINEDLLOVERRIDES", value, sizeof value);
  if (n == 0 || n >= sizeof value) return false;
  std::string overrides = std::string(value) + ";";
  return overrides.find("mshtml=;") != std::string::npos;
}

TEST(TextViewer, ShowsEveryTextInTheControlWhenTheBrowserIsAbsent) {
  RichEditModules modules;
  const bool noEngine = HtmlEngineSwitchedOff();
  HWND parent = MakeParent();
  // Wide controls, as the dialogs make them: every character of the text arrives.
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 10,
                              10, 400, 200, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
  HWND rich = CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 10, 220, 400,
                              100, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(rich, nullptr);
  {
    TextViewer viewer;
    for (const char16_t* text : {kHelp, kPlainLicence, kHtmlLicence}) {
      for (HWND control : {edit, rich}) {
        DWORD start = GetTickCount();
        viewer.ShowText(GetModuleHandleA(nullptr), control, text);
        // No waiting for a document when there is no HTML engine to make
        // one (Wine without its engine fails the navigation at once).
        EXPECT_LT(GetTickCount() - start, 5000u);
        EXPECT_FALSE(noEngine && viewer.ShowsDocument());
        if (viewer.ShowsDocument()) {
          // A prefix with an HTML engine shows the document over the hidden
          // control instead.
          EXPECT_FALSE(IsWindowVisible(control));
          continue;
        }
        EXPECT_TRUE(IsWindowVisible(control));
        std::u16string shown = ControlText(control);
        if (control == rich) {
          // The rich-edit control keeps a line break as a lone "\r".
          std::u16string expected;
          for (char16_t c : ExpectedPlain(text))
            if (c != '\n') expected += c;
          std::u16string got;
          for (char16_t c : shown)
            if (c != '\n') got += c;
          EXPECT_TRUE(got == expected);
        } else {
          EXPECT_TRUE(shown == ExpectedPlain(text));
        }
      }
    }
    if (!viewer.ShowsDocument()) {
      EXPECT_TRUE(ControlText(edit) == u"Licence\r\n\r\nUse it \u00A9 freely.\r\n\r\nLine\r\ntwo \U0001F600");
    }
    viewer.CloseViewerWindow();
  }
  DestroyWindow(parent);
}

TEST(TextViewer, ReplacesItsWindowAndEndsWithTheDialog) {
  HWND parent = MakeParent();
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 300, 100, parent, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  TextViewer viewer;
  viewer.ShowText(GetModuleHandleA(nullptr), edit, u"first</b>");
  viewer.ShowText(GetModuleHandleA(nullptr), edit, u"second\u00E9</b>");
  int viewers = 0;
  for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    char cls[64];
    GetClassNameA(w, cls, sizeof cls);
    viewers += std::string(cls) == "QelHtmlClassName";
  }
  EXPECT_EQ(viewers, viewer.ShowsDocument() ? 1 : 0);
  if (!viewer.ShowsDocument()) {
    EXPECT_TRUE(ControlText(edit) == u"second\u00E9");
  }
  DestroyWindow(parent);    // takes any viewer window with it
  viewer.CloseViewerWindow();  // and the viewer knows
}

namespace {
// The site's interfaces and their one reference count, without any control.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
    site_ = CreateObject<BrowserSite>(host_);
    ASSERT_NE(site_, nullptr);
  }
  void TearDown() override {
    if (site_) site_->Release();
    if (host_) DestroyWindow(host_);
  }
  HWND host_ = nullptr;
  BrowserSite* site_ = nullptr;
};
}  // namespace

TEST_F(SiteTest, QueryInterfaceAndCounting) {
  IUnknown* unknown = static_cast<IOleClientSite*>(site_);
  void* p = nullptr;
  struct Case {
    REFIID iid;
    void* expected;
  } cases[] = {
      {IID_IUnknown, static_cast<IOleClientSite*>(site_)},
      {IID_IOleClientSite, static_cast<IOleClientSite*>(site_)},
      {IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(site_)},
      {IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(site_)},
      {IID_IDispatch, static_cast<IDispatch*>(site_)},
      {IID_IDocHostUIHandler, static_cast<IDocHostUIHandler*>(site_)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(unknown->QueryInterface(c.iid, &p), S_OK);
    EXPECT_EQ(p, c.expected);
  }
  EXPECT_EQ(site_->RefCount, 7);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) site_->Release();
  EXPECT_EQ(site_->RefCount, 1);
  p = &p;
  EXPECT_EQ(unknown->QueryInterface(IID_IOleObject, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(unknown->QueryInterface(IID_IOleClientSite, nullptr), E_POINTER);

  // The frame handed out by GetWindowContext is counted too.
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(&p);
  RECT position, clip;
  OLEINPLACEFRAMEINFO info = {};
  EXPECT_EQ(site_->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site_));
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(position.right, 120);
  EXPECT_EQ(clip.bottom, 80);
  EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));  // 20 in the 32-bit program
  EXPECT_EQ(info.hwndFrame, host_);
  EXPECT_EQ(site_->RefCount, 2);
  EXPECT_EQ(frame->Release(), 1u);
}

TEST_F(SiteTest, WindowDispatchAndDefaults) {
  HWND w = nullptr;
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site_)->GetWindow(&w), S_OK);
  EXPECT_EQ(w, host_);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site_)->GetWindow(&w), S_OK);
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"anything");
  EXPECT_EQ(site_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(site_->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  void* sink = nullptr;
  ASSERT_EQ(site_->QueryInterface(DIID_DWebBrowserEvents2, &sink), S_OK);
  EXPECT_EQ(sink, static_cast<IDispatch*>(site_));
  site_->Release();
  IOleContainer* container = nullptr;
  EXPECT_EQ(site_->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(site_->ShowObject(), S_OK);
  EXPECT_EQ(site_->CanInPlaceActivate(), S_OK);
  EXPECT_EQ(site_->SaveObject(), E_NOTIMPL);
  EXPECT_EQ(site_->Scroll(SIZE{1, 1}), E_NOTIMPL);
  DestroyWindow(host_);
  host_ = nullptr;
  EXPECT_EQ(site_->GetWindow(&w), S_FALSE);
}

// The control asks its site for the download flags and reports where it is
// going; the site answers for an archive's text: formatting only, and no
// way out of the document.
TEST_F(SiteTest, AmbientFlagsAndRefusedNavigation) {
  VARIANT flags = {};
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(site_->Invoke(-5512 /* DISPID_AMBIENT_DLCONTROL */, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &flags,
                          nullptr, nullptr),
            S_OK);
  EXPECT_EQ(flags.vt, VT_I4);
  EXPECT_EQ(static_cast<uint32_t>(flags.lVal), ViewerDownloadControl());

  // BeforeNavigate2 as the control sends it: arguments last to first, the
  // address as a reference to a variant holding a string.
  auto navigate = [&](const wchar_t* address, bool byReference = true) {
    // The site reads the address up to its terminator, as a string
    // without its length prefix.
    VARIANT url = {}, empty = {}, args[7] = {};
    url.vt = VT_BSTR;
    url.bstrVal = const_cast<BSTR>(address);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    for (VARIANT& a : args) {
      a.vt = VT_BYREF | VT_VARIANT;
      a.pvarVal = &empty;
    }
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    if (byReference) {
      args[5].pvarVal = &url;
    } else {
      args[5] = url;
    }
    args[6].vt = VT_DISPATCH;
    args[6].pdispVal = nullptr;
    DISPPARAMS params = {args, nullptr, 7, 0};
    EXPECT_EQ(site_->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                            nullptr),
              S_OK);
    return cancel == VARIANT_TRUE;
  };
  EXPECT_FALSE(navigate(L"about:blank"));
  EXPECT_FALSE(navigate(L"about:blank#end", false));
  for (const wchar_t* away : {L"http://example.com/", L"file:///C:/Windows/notepad.exe", L"javascript:alert(1)",
                              L"\\\\server\\share\\x.hta", L"about:blank?x"})
    EXPECT_TRUE(navigate(away)) << away;

  // New windows and downloads are refused outright.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT args[5] = {};
  args[0].vt = VT_BYREF | VT_BOOL;
  args[0].pboolVal = &cancel;
  DISPPARAMS two = {args, nullptr, 2, 0};
  EXPECT_EQ(site_->Invoke(DISPID_NEWWINDOW2, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  cancel = VARIANT_FALSE;
  EXPECT_EQ(site_->Invoke(DISPID_FILEDOWNLOAD, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  cancel = VARIANT_FALSE;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = nullptr;
  args[3].vt = VT_BYREF | VT_BOOL;
  args[3].pboolVal = &cancel;
  DISPPARAMS five = {args, nullptr, 5, 0};
  EXPECT_EQ(site_->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &five, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  // No context menu: it would offer to open or save a link's target.
  POINT at = {1, 1};
  EXPECT_EQ(site_->ShowContextMenu(0, &at, nullptr, nullptr), S_OK);
  IDispatch* external = reinterpret_cast<IDispatch*>(&at);
  EXPECT_EQ(site_->GetExternal(&external), E_NOTIMPL);
  EXPECT_EQ(external, nullptr);
  // A malformed event changes nothing and reads nothing it was not given.
  DISPPARAMS short_ = {args, nullptr, 3, 0};
  EXPECT_EQ(site_->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &short_, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

// Where the system has the browser control, the site hosts it; where it has
// none, creating it fails at once.
TEST_F(SiteTest, HostsTheBrowserControlWhenThereIsOne) {
  OleInitialize(nullptr);
  DWORD start = GetTickCount();
  const bool hosted = site_->CreateControl(L"Shell.Explorer");
  printf("the browser control is %s\n", hosted ? "there and hosted" : "absent");
  if (hosted) {
    ASSERT_NE(site_->HostedControl, nullptr);
    EXPECT_GT(site_->RefCount, 1);  // the control holds its site
    site_->SetControlRect(0, 0, 120, 80);
    site_->ActivateControl(true);
    void* browser = nullptr;
    EXPECT_EQ(site_->HostedControl->QueryInterface(IID_IWebBrowser2, &browser), S_OK);
    if (browser) static_cast<IWebBrowser2*>(browser)->Release();
    printf("its browser events are %s\n", site_->ListenToBrowserEvents() ? "watched" : "not offered");
    site_->CloseControl();
    EXPECT_EQ(site_->EventSource, nullptr);
    EXPECT_EQ(site_->HostedControl, nullptr);
    EXPECT_EQ(site_->RefCount, 1);  // every reference the control took is back
  } else {
    EXPECT_EQ(site_->HostedControl, nullptr);
  }
  EXPECT_LT(GetTickCount() - start, 8000u);
  OleUninitialize();
}
