// The web view in the window: the runtime's environment, its controller and view, the
// view's settings, the guard on navigation and new windows, and the page served from
// the embedded files.
#include <windows.h>

#include <shlwapi.h>

#include "platform/windows/text.h"
#include "shell/page_files.h"
#include "shell/windows/com_handler.h"
#include "shell/windows/windows_shell.h"

namespace talverin::windows {

using namespace webview2;

namespace {

// A string the web view allocated, freed with CoTaskMemFree.
class TaskString {
public:
    TaskString() = default;
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(text_); }
    // put() hands out the slot without freeing what it already holds, so each TaskString is filled
    // by one getter only.
    LPWSTR* put() { return &text_; }
    // An unset string, such as one left by a failed getter, reads as empty.
    std::string utf8() const { return text_ ? narrow(text_) : std::string(); }

private:
    LPWSTR text_ = nullptr;
};

// A failed HRESULT becomes an Error that names the step, followed by the code in hresultText's
// form.
Status check(HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return {};
    return Error{std::string(what) + ": " + hresultText(result)};
}

// The headers become the CRLF-separated block that CreateWebResourceResponse takes. Two headers
// give "A: 1\r\nB: 2", with no trailing separator.
std::wstring headerLines(const PageAnswer& answer) {
    std::string lines;
    for (const auto& [name, value] : pageAnswerHeaders(answer)) {
        if (!lines.empty()) lines += "\r\n";
        lines.append(name).append(": ").append(value);
    }
    return widen(lines);
}

HRESULT refuseNewWindow(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled with no window of ours given: the page's window.open gets null.
    return args->put_Handled(TRUE);
}

// A URI that cannot be read is cancelled as well, so top-level and frame navigations only reach
// addresses that isPageAddress accepts for kPageOrigin.
HRESULT keepToPage(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    TaskString uri;
    if (FAILED(args->get_Uri(uri.put())) || !isPageAddress(uri.utf8(), kPageOrigin)) return args->put_Cancel(TRUE);
    return S_OK;
}

}  // namespace

WebViewHost::WebViewHost(App& app, MainWindow& window, const ShellSettings& settings,
                         std::function<void(std::string)> failed)
    : app_(app), window_(window), settings_(settings), failed_(std::move(failed)) {}

// Close is called only when a controller was made; a host that failed earlier has nothing to
// close.
WebViewHost::~WebViewHost() {
    if (controller_.get()) controller_->Close();
}

// Start runs a chain: environment, controller, configure, bridge script, then navigation. Each
// step is started from the previous step's completion handler, and any failure goes through
// fail().
void WebViewHost::start() {
    runtime_ = chooseRuntime(readRuntimeRegistrations());
    // With no usable runtime, the notice comes at once, through fail() and the dispatched job.
    if (!runtime_) return fail("找不到 Microsoft Edge WebView2 运行时");
    auto folder = userDataFolder();
    if (!folder) return fail(folder.error().message);
    auto* handler = handlers::EnvironmentCreated::make(
        [this](HRESULT result, ICoreWebView2Environment* environment) { return environmentCreated(result, environment); });
    const Status started = startEnvironment(*runtime_, folder.value(), handler);
    // The reference from make is released straight away. Under COM rules, a callee that keeps the
    // handler adds its own reference.
    handler->Release();
    // This only covers a failed start. Later failures arrive through environmentCreated.
    if (!started) fail(started.error().message);
}

HRESULT WebViewHost::environmentCreated(HRESULT result, ICoreWebView2Environment* environment) {
    // A success with a null environment still counts as a failure and is reported as E_POINTER.
    if (FAILED(result) || !environment) {
        fail("WebView2 运行时 " + runtime_->version + " 无法启动: " + hresultText(FAILED(result) ? result : E_POINTER));
        return S_OK;
    }
    // The callback's pointer is borrowed, so a reference is added before it is stored.
    // environment_ stays in use for answerRequest's responses.
    environment->AddRef();
    *environment_.put() = environment;
    auto* handler = handlers::ControllerCreated::make(
        [this](HRESULT created, ICoreWebView2Controller* controller) { return controllerCreated(created, controller); });
    // The controller is made in the main window, and its result comes back in controllerCreated.
    const HRESULT asked = environment->CreateCoreWebView2Controller(window_.handle(), handler);
    handler->Release();
    if (FAILED(asked)) fail("无法创建 WebView2 视图: " + hresultText(asked));
    return S_OK;
}

HRESULT WebViewHost::controllerCreated(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        fail("无法创建 WebView2 视图: " + hresultText(FAILED(result) ? result : E_POINTER));
        return S_OK;
    }
    controller->AddRef();
    *controller_.put() = controller;
    // Any error from configure also ends in the notice through fail().
    if (auto configured = configure(); !configured) fail(configured.error().message);
    return S_OK;
}

Status WebViewHost::configure() {
    // view_ is filled first because every later step uses it.
    if (auto got = check(controller_->get_CoreWebView2(view_.put()), "无法取得 WebView2 视图"); !got) return got;
    ComPtr<ICoreWebView2Controller2> controller2;
    // ICoreWebView2Controller2 is needed for the background colour; a runtime without it cannot be
    // used.
    if (FAILED(queryInterface(controller_.get(), controller2.put()))) {
        return Error{"WebView2 运行时 " + runtime_->version + " 版本过旧，缺少本程序需要的接口"};
    }
    // Opaque: the runtime takes only fully opaque or fully transparent colours.
    controller2->put_DefaultBackgroundColor(
        {255, settings_.backgroundRed, settings_.backgroundGreen, settings_.backgroundBlue});
    if (auto set = applySettings(); !set) return set;
    if (auto watched = watchNavigation(); !watched) return watched;
    if (auto served = servePage(); !served) return served;
    // The view is sized before it is shown. Later sizes come through place(), from WM_SIZE and
    // WM_DPICHANGED.
    place(window_.contentArea(), window_.dpi());
    controller_->put_IsVisible(TRUE);

    // The bridge exists before the message handler is added, since that handler calls into
    // bridge_.
    bridge_ = std::make_unique<BridgeHost>(app_, window_, view_.get());
    EventToken token{};
    auto* onMessage = handlers::WebMessageReceived::make(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return bridge_->onMessage(args); });
    const HRESULT added = view_->add_WebMessageReceived(onMessage, &token);
    onMessage->Release();
    if (auto watching = check(added, "无法接收页面消息"); !watching) return watching;

    // The page loads once the bridge script is in place for its first document.
    auto* onAdded = handlers::ScriptAdded::make([this](HRESULT result, LPCWSTR) { return scriptAdded(result); });
    const HRESULT adding = view_->AddScriptToExecuteOnDocumentCreated(widen(bridge_->script()).c_str(), onAdded);
    onAdded->Release();
    return check(adding, "无法加入桥接脚本");
}

Status WebViewHost::applySettings() {
    ComPtr<ICoreWebView2Settings> base;
    if (auto got = check(view_->get_Settings(base.put()), "无法取得 WebView2 设置"); !got) return got;
    ComPtr<ICoreWebView2Settings6> settings;
    if (FAILED(queryInterface(base.get(), settings.put()))) {
        return Error{"WebView2 运行时 " + runtime_->version + " 版本过旧，缺少本程序需要的接口"};
    }
    // Every setter runs before any result is checked, and the first failure in this order is the
    // one reported.
    const HRESULT results[] = {
        settings->put_AreDevToolsEnabled(FALSE),
        settings->put_AreDefaultContextMenusEnabled(FALSE),
        settings->put_IsStatusBarEnabled(FALSE),
        settings->put_IsZoomControlEnabled(FALSE),
        settings->put_IsPinchZoomEnabled(FALSE),
        settings->put_AreBrowserAcceleratorKeysEnabled(FALSE),
        settings->put_IsPasswordAutosaveEnabled(FALSE),
        settings->put_IsGeneralAutofillEnabled(FALSE),
        settings->put_IsSwipeNavigationEnabled(FALSE),
        settings->put_AreHostObjectsAllowed(FALSE),
    };
    for (const HRESULT result : results) {
        if (auto set = check(result, "无法设置 WebView2"); !set) return set;
    }
    return {};
}

Status WebViewHost::watchNavigation() {
    EventToken token{};
    auto* onNavigation = handlers::NavigationStarting::make(keepToPage);
    const HRESULT top = view_->add_NavigationStarting(onNavigation, &token);
    // One handler serves the top document and its frames. The tokens are not kept because no
    // handler is removed.
    const HRESULT frames = view_->add_FrameNavigationStarting(onNavigation, &token);
    onNavigation->Release();
    auto* onNewWindow = handlers::NewWindowRequested::make(refuseNewWindow);
    const HRESULT windows = view_->add_NewWindowRequested(onNewWindow, &token);
    onNewWindow->Release();
    // All three registrations are tried before any is checked.
    for (const HRESULT result : {top, frames, windows}) {
        if (auto watching = check(result, "无法限制 WebView2 的导航"); !watching) return watching;
    }
    return {};
}

Status WebViewHost::servePage() {
    EventToken token{};
    auto* onRequest = handlers::WebResourceRequested::make(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return answerRequest(args); });
    const HRESULT added = view_->add_WebResourceRequested(onRequest, &token);
    onRequest->Release();
    if (auto serving = check(added, "无法提供页面文件"); !serving) return serving;
    // Every request, of any origin: the page's files come from memory, anything else is
    // answered 404 here and never reaches the network.
    return check(view_->AddWebResourceRequestedFilter(L"*", kWebResourceContextAll), "无法提供页面文件");
}

// Each request that passes the filter is answered from the embedded files. If the URI or method
// cannot be read, the handler returns E_FAIL instead of setting a response.
HRESULT WebViewHost::answerRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    TaskString uri;
    TaskString method;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put())) ||
        FAILED(request->get_Method(method.put()))) {
        return E_FAIL;
    }
    const PageAnswer answer = answerPageRequest(embeddedPageFiles(), method.utf8(), uri.utf8(), kPageOrigin);
    // SHCreateMemStream copies the bytes, so the stream does not depend on answer after this
    // returns.
    ComPtr<IStream> body(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    // A null stream means the copy could not be allocated.
    if (!body.get()) return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT created = environment_->CreateWebResourceResponse(
        body.get(), answer.status, widen(answer.reason).c_str(), headerLines(answer).c_str(), response.put());
    if (FAILED(created)) return created;
    return args->put_Response(response.get());
}

HRESULT WebViewHost::scriptAdded(HRESULT result) {
    if (FAILED(result)) {
        fail("无法加入桥接脚本: " + hresultText(result));
        return S_OK;
    }
    // This navigates to the origin's root. The catch-all resource filter intercepts it, and
    // answerRequest serves it from memory.
    const HRESULT navigated = view_->Navigate(widen(std::string(kPageOrigin) + "/").c_str());
    if (FAILED(navigated)) fail("无法打开页面: " + hresultText(navigated));
    return S_OK;
}

// Before the controller exists this does nothing; configure sets the first bounds itself.
void WebViewHost::place(const RECT& area, UINT) {
    if (controller_.get()) controller_->put_Bounds(area);
}

void WebViewHost::windowMoved() {
    // Pop-ups and the input method's window follow the window.
    if (controller_.get()) controller_->NotifyParentWindowPositionChanged();
}

void WebViewHost::shown(bool visible) {
    // A minimised window's page stops painting and its timers slow down.
    if (controller_.get()) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

// Only the first failure counts, so the notice is made once even when several steps of the chain
// fail.
void WebViewHost::fail(std::string reason) {
    // The callback is copied into the job by value, because replacing the content may destroy this
    // host before the job finishes.
    if (failedOnce_) return;
    failedOnce_ = true;
    // Later, from the message loop: replacing the content ends this object.
    window_.dispatch([failed = failed_, reason = std::move(reason)] { failed(reason); });
}

}  // namespace talverin::windows
