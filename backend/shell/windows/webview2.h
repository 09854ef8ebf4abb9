// The COM interfaces of Microsoft Edge WebView2 that the shell uses, declared here from
// the published interface identifiers and vtable order (no SDK is needed to build).
//
// Each interface lists every method of its vtable in order, because the slot is what
// counts. Methods the shell never calls keep their names but not their parameters:
// nothing here calls them, and the test runtime answers them with E_NOTIMPL.
// Each interface carries its identifier as kIid for queryInterface() below.
#pragma once

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

// COM objects end through Release, never through delete on an interface, so the
// interfaces have no virtual destructor (that would add a slot to every vtable).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace talverin::windows::webview2 {

// Filled in by every add_ method that takes one, to name that registration. Its matching remove_
// slot is declared without parameters here, so nothing here can hand the token back.
struct EventToken {
    // One signed 64-bit number, the same size as the token the runtime writes through the pointer.
    // The shell treats it as an opaque value.
    std::int64_t value;
};

// COREWEBVIEW2_COLOR: passed by value, alpha first.
struct Color {
    // Four bytes in the order alpha, red, green, blue. Reordering the fields changes which channel
    // each byte lands in when the struct is passed by value to put_DefaultBackgroundColor. For
    // example, {255, 0, 0, 0} is opaque black, not a transparent red.
    BYTE a, r, g, b;
};

// Only the value 0 is named, so AddWebResourceRequestedFilter can only be given this context.
// get_ResourceContext may still write other numbers into it, and those have no name here.
enum WebResourceContext : int { kWebResourceContextAll = 0 };
// The single named reason that MoveFocus is given. Other reasons are left unnamed because nothing
// here passes them.
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0 };

// The argument of the runtime's entry point that says where the runtime came from.
enum RuntimeType : int { kRuntimeInstalled = 0 };

// Declared ahead so that the completion and event handlers below can name these objects in their
// Invoke parameters before the full interfaces appear.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// ---- Handlers the shell implements --------------------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    static constexpr GUID kIid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    // Called once the environment passed to the handler argument of CreateEnvironmentFunction is
    // ready or has failed. Check `result` before using `environment`. The pointer belongs to the
    // caller for the call only, so keeping it past Invoke needs an AddRef, for example by storing
    // it in a ComPtr.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID kIid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    // The answer to ICoreWebView2Environment::CreateCoreWebView2Controller. It follows the same
    // rules: test `result` first, and AddRef the controller to keep it after Invoke returns.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr GUID kIid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    // Reports whether AddScriptToExecuteOnDocumentCreated took the script. `id` names the
    // registered script and is only valid during the call, so copy it to keep it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs;
// One handler type serves two events: add_NavigationStarting and add_FrameNavigationStarting both
// accept it. Invoke cannot tell from its type which event fired, so a handler shared by both must
// not assume top-level navigation.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr GUID kIid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr GUID kIid{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    // Invoked when the page asks for a new window. The handler decides the outcome through the
    // args, either with put_Handled or by supplying put_NewWindow, before it returns.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr GUID kIid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    // Delivers each message the page posts. `sender` is the web view that received it, which
    // allows one handler to serve more than one view.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr GUID kIid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
    // Fires only for requests that match a filter added with
    // ICoreWebView2::AddWebResourceRequestedFilter. Without a filter this handler is never
    // invoked.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// ---- Objects of the runtime -----------------------------------------------------------

struct ICoreWebView2WebResourceResponse : IUnknown {
    // A response built by ICoreWebView2Environment::CreateWebResourceResponse and handed to the
    // request's args through put_Response.
    static constexpr GUID kIid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    // Slot kept for order only; its real parameters are omitted, so it must not be called through
    // this declaration.
    virtual HRESULT STDMETHODCALLTYPE get_Headers() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) = 0;
    // The returned wide string is allocated by the runtime and must be freed with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID kIid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // Asynchronous: a success HRESULT here only means the request started. The controller, or the
    // error, arrives later through `handler` on the message loop of the calling thread.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Builds the response object for a web resource request. `headers` is one string of "Name:
    // value" lines separated by CRLF. The new object comes back with a reference the caller owns
    // and must release.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode,
                                                                LPCWSTR reasonPhrase, LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
    // The version text is allocated by the runtime. The caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable() = 0;
};

// Owns the placement of the browser inside a parent HWND. The view itself is reached through
// get_CoreWebView2, the last slot.
struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID kIid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    // Takes the rectangle by value, in the parent window's client coordinates. Resizing the parent
    // does not move the view by itself, so this has to be called again after each resize.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    // The zoom methods through SetBoundsAndZoomFactor are placeholders with no parameters. They
    // keep MoveFocus and every slot after it at their correct positions.
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed() = 0;
    // The two parent-window accessors take real parameters because they are part of the shell's
    // surface. The focus and accelerator slots above them are placeholders.
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Closes the controller and its view. After this, the controller and the objects reached
    // through it should no longer be used.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // The view comes back already AddRef'd, and the caller releases it.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

// Appends its two slots after all of ICoreWebView2Controller's. It is obtained with queryInterface
// from a controller, and a runtime without it fails that query.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr GUID kIid{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* backgroundColor) = 0;
    // Passed by value as the four bytes of Color, alpha first.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color backgroundColor) = 0;
};

// The get/put pairs must stay in exactly this order. Each put takes a BOOL, and a slot that shifts
// would silently switch a different setting.
struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID kIid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Settings2 to Settings5 carry no kIid, so queryInterface cannot ask for them. They exist only to
// stack up the slots that Settings6 inherits. The UserAgent pair is a placeholder.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent() = 0;
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};

struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};

struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
    virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};

// The newest settings the shell needs; a runtime without them is too old for it.
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
    // Asked for with queryInterface on the object returned by ICoreWebView2::get_Settings. Through
    // it, every setting from the base interface onward can be reached in one pointer.
    static constexpr GUID kIid{0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};
    virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
};

// The browser view: navigation, scripts, messages and resource interception. Every event is a pair
// of add_ and remove_ slots. Only the add_ slots the shell uses have parameters, and every remove_
// slot is a placeholder.
struct ICoreWebView2 : IUnknown {
    static constexpr GUID kIid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    // Returns the current URI as a runtime-allocated string that the caller frees with
    // CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString() = 0;
    // Registers `handler` and writes its registration to `token`. The runtime keeps its own
    // reference to the handler while it is registered.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted() = 0;
    // Uses the same handler type as add_NavigationStarting, but this event fires for navigations
    // inside frames.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed() = 0;
    // Registers a script that runs in every new document before the page's own scripts. The
    // outcome arrives asynchronously through `handler`, which also receives the id of the script.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated() = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE CapturePreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson() = 0;
    // The page receives the text as a string message. The JSON variant in the slot just before it
    // is a placeholder.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
    // Registers the handler that receives each message the page posts; see
    // ICoreWebView2WebMessageReceivedEventHandler.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived() = 0;
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Registers the handler consulted whenever the page asks for a new window.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement() = 0;
    // Registers the handler. Requests reach it only once a matching filter has been added with
    // AddWebResourceRequestedFilter.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested() = 0;
    // `uri` is a pattern in which * matches any run of characters. The only context that can be
    // named here is kWebResourceContextAll.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    WebResourceContext resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested() = 0;
};

// ---- Event arguments --------------------------------------------------------------

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // Passed to NavigationStarting and FrameNavigationStarting handlers. Writing put_Cancel(TRUE)
    // before Invoke returns stops the navigation.
    static constexpr GUID kIid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // Identifies one navigation across its events, including its redirects.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID kIid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The put and get slots here alternate in the runtime's order, put_NewWindow before
    // get_NewWindow and put_Handled before get_Handled. Regrouping them into get/put pairs would
    // shift every later slot.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
    // Marks the request as handled, so that the runtime does not open a window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures() = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID kIid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    // Gives the URI of the document that posted the message. It is a runtime-allocated string that
    // the caller frees with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
    // Fails when the page posted something other than a plain string. Callers must check the
    // HRESULT before reading the output.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID kIid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The request accessors take and return real strings and streams. get_Headers, the last slot,
    // is a placeholder.
    virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Headers() = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID kIid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    // The request comes back AddRef'd, and the caller releases it.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
    // Supplying a response here answers the request without going to the network. If nothing is
    // put, the runtime handles the request itself.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral() = 0;
    // Reports which kind of resource is being requested. Values other than kWebResourceContextAll
    // have no name in WebResourceContext.
    virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) = 0;
};

// The runtime's entry point in EmbeddedBrowserWebView.dll.
inline constexpr char kCreateEnvironmentEntry[] = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, RuntimeType runtimeType, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Asks `object` for interface T.
template <typename T>
HRESULT queryInterface(IUnknown* object, T** out) {
    *out = nullptr;
    // `*out` is cleared first, so it is null after any failure, including a null `object`, which
    // returns E_POINTER without a call. On success, QueryInterface has AddRef'd the result for the
    // caller. `out` itself must not be null, and T must declare kIid or this does not compile.
    return object ? object->QueryInterface(T::kIid, reinterpret_cast<void**>(out)) : E_POINTER;
}

}  // namespace talverin::windows::webview2

#pragma GCC diagnostic pop
