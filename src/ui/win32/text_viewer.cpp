#include "ui/win32/text_viewer.h"

#include <commctrl.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstring>

#include "platform/containers.h"
#include "platform/system.h"
#include "ui/html_text.h"
#include "ui/win32/browser_site.h"

namespace {
const char kViewerClass[] = "QelHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;

// "about:blank" as a BSTR: the length in bytes stands before the text. The
// control only reads it, so a constant serves (and no string allocator is
// linked in).
struct {
  DWORD bytes;
  wchar_t text[12];
} const kAboutBlank = {11 * sizeof(wchar_t), L"about:blank"};

void RegisterViewerClass(HINSTANCE module, WNDPROC procedure) {
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  wc.lpfnWndProc = procedure;
  wc.hInstance = module;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kViewerClass;
  RegisterClassExA(&wc);  // fails harmlessly once the class exists
}

// The class of the HTML document that the control makes for "about:blank".
const CLSID kHtmlDocumentClass = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

bool HtmlEngineAvailable() {
  void* factory = nullptr;
  if (FAILED(CoGetClassObject(kHtmlDocumentClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory)) ||
      !factory)
    return false;
  static_cast<IClassFactory*>(factory)->Release();
  return true;
}

// Waits for the control's document and loads the stream into it. The
// document arrives through window messages, so they are dispatched while
// waiting.
bool WriteDocument(IWebBrowser2* browser, const BrowserSite* site, IStream* stream) {
  IDispatch* document = nullptr;
  const DWORD start = GetTickCount();
  bool engineSeen = false;
  while (FAILED(browser->get_Document(&document)) || document == nullptr) {
    document = nullptr;
    // A browser control without its HTML engine (a system where that is
    // missing or switched off) never delivers a document: no use waiting.
    if (!engineSeen && !HtmlEngineAvailable()) return false;
    engineSeen = true;
    if (site->NavigationFailed) return false;
    DWORD waited = GetTickCount() - start;
    if (waited >= kDocumentWaitMs) return false;
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    } else {
      // Nothing waiting: sleep until something arrives rather than spin.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kDocumentWaitMs - waited, QS_ALLINPUT);
    }
  }
  bool loaded = false;
  void* p = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit, &p)) && p) {
    IPersistStreamInit* persist = static_cast<IPersistStreamInit*>(p);
    if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}
}  // namespace

TextViewer::~TextViewer() {
  CloseViewerWindow();
  if (OleReady) OleUninitialize();
}

void TextViewer::CloseViewerWindow() {
  if (ViewerWindow) DestroyWindow(ViewerWindow);
  ViewerWindow = nullptr;
}

void TextViewer::ShowText(HINSTANCE module, HWND control, const WideChar* text) {
  if (!OleReady) {
    OleInitialize(nullptr);
    InitCommonControls();
    OleReady = true;
  }
  DocumentLoaded = false;
  ShowWindow(control, SW_HIDE);
  RegisterViewerClass(module, WindowProc);
  ViewerModule = module;
  ShownText = text;

  HWND parent = GetParent(control);
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  CloseViewerWindow();
  ViewerWindow = CreateWindowExA(0, kViewerClass, nullptr, WS_CHILD, r.left + 1, r.top, r.right - r.left - 2,
                                 r.bottom - r.top, parent, nullptr, module, this);
  if (ViewerWindow) {
    ShowWindow(ViewerWindow, SW_SHOW);
    UpdateWindow(ViewerWindow);
  }
  ShownText = nullptr;
  if (DocumentLoaded) return;

  // The plain-text fallback: the text goes into the control itself.
  CloseViewerWindow();
  ShowWindow(control, SW_SHOW);
  WideChar* html = HasClosingTag(text) ? nullptr : PlainToHtml(text);
  WideChar* plain = HtmlToPlain(html ? html : text);
  if (plain) SetWindowTextW(control, reinterpret_cast<const wchar_t*>(plain));
  HeapRelease(plain);
  HeapRelease(html);
}

LRESULT CALLBACK TextViewer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* viewer = reinterpret_cast<TextViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (viewer) {
    switch (message) {
      case WM_CREATE:
        viewer->OnCreate(window);
        break;
      case WM_SIZE:
        if (viewer->ViewerSite) viewer->ViewerSite->SetControlRect(0, 0, LOWORD(lParam), HIWORD(lParam));
        break;
      case WM_DESTROY:
        viewer->OnDestroy();
        if (viewer->ViewerWindow == window) viewer->ViewerWindow = nullptr;
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void TextViewer::OnCreate(HWND window) {
  const int major = NtMajorVersion();
  if (major >= 1 && major <= 4) return;  // the control needs a later system
  ViewerSite = CreateObject<BrowserSite>(window);
  if (!ViewerSite) return;
  // The window handle is not stored yet while it is being created; the
  // document wait below may dispatch messages that reach this viewer.
  ViewerWindow = window;
  if (!ViewerSite->CreateControl(L"Shell.Explorer")) return;
  ViewerSite->ActivateControl(true);
  ViewerSite->UiActivateControl();
  void* browser = nullptr;
  if (SUCCEEDED(ViewerSite->HostedControl->QueryInterface(IID_IWebBrowser2, &browser)) && browser) {
    WebBrowser = static_cast<IWebBrowser2*>(browser);
    WebBrowser->put_Offline(VARIANT_TRUE);
  }
  // A control whose navigation cannot be watched could be led away from the
  // text to anywhere: the text is then shown as plain text instead.
  if (!ViewerSite->ListenToBrowserEvents()) return;
  LoadDocument(ShownText);
}

void TextViewer::OnDestroy() {
  if (WebBrowser) WebBrowser->Release();
  WebBrowser = nullptr;
  if (ViewerSite) {
    ViewerSite->CloseControl();
    ViewerSite->Release();
    ViewerSite = nullptr;
  }
}

void TextViewer::LoadDocument(const WideChar* text) {
  if (!WebBrowser || !text) return;
  VARIANT empty;
  memset(&empty, 0, sizeof empty);  // VT_EMPTY
  WebBrowser->Navigate(const_cast<BSTR>(kAboutBlank.text), &empty, &empty, &empty, &empty);
  WideChar* document = ComposeDocument(text);
  if (!document) return;
  // UTF-8 behind its byte-order mark: one byte for ASCII, at most three for
  // any other unit (a pair of surrogates takes four).
  size_t size = 3 + 1;
  for (const WideChar* p = document; *p; p++) size += *p < 0x80 ? 1 : 3;
  if (size > 0x7FFFFFFF) {
    HeapRelease(document);
    return;
  }
  // A stream on global memory wants a movable block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!block) {
    HeapRelease(document);
    return;
  }
  char* data = static_cast<char*>(GlobalLock(block));
  memcpy(data, "\xEF\xBB\xBF", 3);
  WideToUtf8(document, data + 3, static_cast<int>(size - 3));
  HeapRelease(document);
  ULARGE_INTEGER streamSize;
  streamSize.QuadPart = strlen(data);
  GlobalUnlock(block);

  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return;
  }
  // The block is larger than the document; the zeros after it are no part
  // of it.
  stream->SetSize(streamSize);
  DocumentLoaded = WriteDocument(WebBrowser, ViewerSite, stream);
  stream->Release();
}

RichEditModules::RichEditModules() {
  richEd32_ = LoadLibraryA("riched32.dll");
  richEd20_ = LoadLibraryA("riched20.dll");
  InitCommonControls();
  HMODULE comctl = LoadLibraryA("COMCTL32.DLL");
  if (comctl) {
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitEx>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (init) {
      INITCOMMONCONTROLSEX icc = {8, 0x7FF};
      init(&icc);
    }
    FreeLibrary(comctl);
  }
}

RichEditModules::~RichEditModules() {
  if (richEd32_) FreeLibrary(richEd32_);
  if (richEd20_) FreeLibrary(richEd20_);
}
