/*
 * Hosts an HTML control as an OLE in-place object inside HostWindow and answers its questions as
 * client site, in-place site, frame, event sink and document host. A caller creates the control
 * from a class id string, positions and activates it, and may then listen to its browser events.
 * CloseControl undoes all of this before the site's last reference goes. Throughout, Invoke gives
 * the control the policy's download flags and cancels every navigation, new window and download
 * that viewer_policy refuses. It also records a failed navigation in NavigationFailed.
 */
#include "ui/win32/browser_site.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>

#include "platform/containers.h"
#include "ui/viewer_policy.h"

// The ambient property through which a host limits what the HTML control
// loads and runs.
#ifndef DISPID_AMBIENT_DLCONTROL
#define DISPID_AMBIENT_DLCONTROL (-5512)
#endif

namespace {
// Returns the interface with a reference the caller must Release, or null when the object is null
// or does not offer it.
template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  void* p = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &p))) return nullptr;
  return static_cast<T*>(p);
}
}  // namespace

// On any failure this returns false and leaves HostedControl untouched; the site is given to the
// control before InitNew, so the control already has it when it initialises.
bool BrowserSite::CreateControl(const wchar_t* programmaticId) {
  CLSID classId;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(programmaticId), &classId))) return false;
  void* control = nullptr;
  if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown, &control)) ||
      !control)
    return false;
  // This holds the single reference from CoCreateInstance; CloseControl or the site's own final
  // Release gives it back.
  HostedControl = static_cast<IUnknown*>(control);
  if (IOleObject* object = Query<IOleObject>(HostedControl, IID_IOleObject)) {
    object->SetClientSite(static_cast<IOleClientSite*>(this));
    object->Release();
  }
  if (IPersistStreamInit* persist = Query<IPersistStreamInit>(HostedControl, IID_IPersistStreamInit)) {
    persist->InitNew();
    persist->Release();
  }
  return true;
}

// Does nothing without a control; the control's windows are parented to HostWindow.
void BrowserSite::DoVerb(LONG verb, const RECT* rect) {
  if (IOleObject* object = Query<IOleObject>(HostedControl, IID_IOleObject)) {
    object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, HostWindow, rect);
    object->Release();
  }
}

// Showing first activates in place and then shows, both at PositionRect, so SetControlRect should
// have set the rectangle before.
void BrowserSite::ActivateControl(bool show) {
  if (show) {
    DoVerb(OLEIVERB_INPLACEACTIVATE, &PositionRect);
    DoVerb(OLEIVERB_SHOW, &PositionRect);
  } else {
    DoVerb(OLEIVERB_HIDE, nullptr);
  }
}

void BrowserSite::UiActivateControl() { DoVerb(OLEIVERB_UIACTIVATE, &PositionRect); }

// The rectangle is kept even without a control, for the verbs that follow.
void BrowserSite::SetControlRect(int left, int top, int right, int bottom) {
  PositionRect = {left, top, right, bottom};
  if (IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(HostedControl, IID_IOleInPlaceObject)) {
    inPlace->SetObjectRects(&PositionRect, &PositionRect);
    inPlace->Release();
  }
}

// EventSource is set, keeping the point's reference for Unadvise, only when Advise succeeds.
// Without a container, a connection point or an accepted Advise, the result is false.
bool BrowserSite::ListenToBrowserEvents() {
  IConnectionPointContainer* points =
      Query<IConnectionPointContainer>(HostedControl, IID_IConnectionPointContainer);
  if (!points) return false;
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)) && point) {
    if (SUCCEEDED(point->Advise(static_cast<IDispatch*>(this), &EventCookie)))
      EventSource = point;
    else
      point->Release();
  }
  points->Release();
  return EventSource != nullptr;
}

// Events are stopped first, then the control is closed and loses its site, then deactivated and
// released; each pointer is reset, so a second call does nothing.
void BrowserSite::CloseControl() {
  // The control holds this site as its event sink until told otherwise.
  if (EventSource) {
    EventSource->Unadvise(EventCookie);
    EventSource->Release();
    EventSource = nullptr;
  }
  if (!HostedControl) return;
  if (IOleObject* object = Query<IOleObject>(HostedControl, IID_IOleObject)) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  if (IOleInPlaceObject* inPlace = Query<IOleInPlaceObject>(HostedControl, IID_IOleInPlaceObject)) {
    inPlace->UIDeactivate();
    inPlace->InPlaceDeactivate();
    inPlace->Release();
  }
  HostedControl->Release();
  HostedControl = nullptr;
}

// DWebBrowserEvents2 is answered with IDispatch because the advised sink receives every event
// through Invoke. IUnknown gives the IOleClientSite pointer, so each identity query returns the
// same address.
STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** result) {
  if (!result) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
    *result = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceSite))
    *result = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(iid, IID_IOleInPlaceFrame))
    *result = static_cast<IOleInPlaceFrame*>(this);
  else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2))
    *result = static_cast<IDispatch*>(this);
  else if (IsEqualIID(iid, IID_IDocHostUIHandler))
    *result = static_cast<IDocHostUIHandler*>(this);
  else {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return static_cast<ULONG>(++RefCount); }

// At zero the site drops any control still held and destroys itself; the returned count is not
// used afterwards.
STDMETHODIMP_(ULONG) BrowserSite::Release() {
  LONG count = --RefCount;
  if (count == 0) {
    if (HostedControl) HostedControl->Release();
    HostedControl = nullptr;
    DestroyObject(this);
  }
  return static_cast<ULONG>(count);
}

// S_FALSE, with `window` left unwritten, once the host window no longer exists.
STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  if (!IsWindow(HostWindow)) return S_FALSE;
  *window = HostWindow;
  return S_OK;
}

// The frame is this site, with a reference added for the caller. There is no separate document
// window, both rectangles are the host's whole client area, and there are no accelerators.
STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  if (frame) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
  }
  if (document) *document = nullptr;
  if (position) GetClientRect(HostWindow, position);
  if (clip) GetClientRect(HostWindow, clip);
  if (frameInfo) {
    frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = HostWindow;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP BrowserSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}

// No name is known here: each id is set to DISPID_UNKNOWN.
STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (ids)
    for (UINT i = 0; i < count; i++) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// The text comes from the archive: the control gets the download flags that
// leave it formatting only, and every navigation away from the document, new
// window and download is cancelled.
STDMETHODIMP BrowserSite::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                 UINT*) {
  // The ambient property the control reads to learn what it may load; the flags come from
  // ViewerDownloadControl.
  if (id == DISPID_AMBIENT_DLCONTROL) {
    if (!result) return E_POINTER;
    result->vt = VT_I4;
    result->lVal = static_cast<LONG>(ViewerDownloadControl());
    return S_OK;
  }
  // A control without its HTML engine cannot even load "about:blank": the
  // document it never makes is not worth waiting for.
  if (id == DISPID_NAVIGATEERROR) NavigationFailed = true;
  // The event's arguments come last to first; an event or argument count the policy does not know
  // is not answered.
  const int cancel = params && params->rgvarg ? ViewerCancelArgument(id, params->cArgs) : -1;
  if (cancel < 0) return DISP_E_MEMBERNOTFOUND;
  bool refuse = true;
  if (id == DISPID_BEFORENAVIGATE2) {
    // The address: a string, or a reference to a variant holding one.
    const VARIANT* url = &params->rgvarg[5];
    if (url->vt == (VT_BYREF | VT_VARIANT) && url->pvarVal) url = url->pvarVal;
    // Anything that is not a string, such as a null variant, is refused.
    refuse = url->vt != VT_BSTR || !ViewerMayNavigate(reinterpret_cast<const WideChar*>(url->bstrVal));
  }
  // For NewWindow3 the five arguments reversed put Cancel at index 3. Only a by-reference boolean
  // is written; any other type is left as it is and S_OK is still returned.
  VARIANT& flag = params->rgvarg[cancel];
  if (flag.vt == (VT_BYREF | VT_BOOL) && flag.pboolVal) *flag.pboolVal = refuse ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Notifications the program has no use for.
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

// Services a container may leave out.
STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
// The site has no type information to offer.
STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// The document host: no context menu (it offers to open or save a link's
// target, and to view the source), no outside object for scripts, and
// defaults for the rest.
STDMETHODIMP BrowserSite::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_OK; }
STDMETHODIMP BrowserSite::GetHostInfo(DOCHOSTUIINFO*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                 IOleInPlaceUIWindow*) {
  return S_OK;
}
STDMETHODIMP BrowserSite::HideUI() { return S_OK; }
STDMETHODIMP BrowserSite::UpdateUI() { return S_OK; }
STDMETHODIMP BrowserSite::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
// S_FALSE leaves each key to the control itself.
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, const GUID*, DWORD) { return S_FALSE; }
STDMETHODIMP BrowserSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key) *key = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::GetDropTarget(IDropTarget*, IDropTarget** replacement) {
  if (replacement) *replacement = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::GetExternal(IDispatch** external) {
  if (external) *external = nullptr;
  return E_NOTIMPL;
}
// S_FALSE with no new string: the control keeps the address it was given.
STDMETHODIMP BrowserSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) {
  if (translated) *translated = nullptr;
  return S_FALSE;
}
// S_FALSE: dragged or copied data passes through unchanged.
STDMETHODIMP BrowserSite::FilterDataObject(IDataObject*, IDataObject** filtered) {
  if (filtered) *filtered = nullptr;
  return S_FALSE;
}
