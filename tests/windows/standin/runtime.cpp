// A stand-in for the WebView2 runtime, for the tests of talverin.exe under Wine: a
// library named and placed like the runtime's EmbeddedBrowserWebView.dll, exporting its
// entry point and playing the environment, controller, view and settings the shell
// uses. It runs no page: the test drives the shell's handlers through it (resource
// requests, web messages, navigations, new windows) over the control line and reads
// back what the shell answered. Test-only; never shipped.
//
// TALVERIN_STANDIN_OLD=1 plays a runtime too old for the shell (no Controller2, no
// Settings6).
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <vector>

#include "shell/windows/webview2.h"
#include "standin/control.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace talverin::standin {

using namespace windows::webview2;

namespace {

// Reported as the browser version by get_BrowserVersionString.
constexpr char kVersion[] = "120.0.2210.91";

// Read on each call, so every QueryInterface answer follows the variable as it is at that moment;
// only the exact value "1" selects the old runtime.
bool playsOldRuntime() {
    const char* old = std::getenv("TALVERIN_STANDIN_OLD");
    return old && std::string(old) == "1";
}

// COM string getters hand out memory that their caller frees with CoTaskMemFree, so each getter
// returns a fresh CoTaskMemAlloc copy with the terminator included.
LPWSTR taskCopy(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Reference counting and QueryInterface for one interface (and those it extends).
template <typename Interface>
class Object : public Interface {
public:
    // Every interface this answers is returned as the same Interface pointer. That pointer also
    // serves the base interfaces, because each derived interface extends its base. A successful
    // answer adds a reference for the caller, as COM requires; a failed one clears the out
    // pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || answers(iid)) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1, the reference held by whoever called new; Ref's adopting constructor
    // takes that reference over without adding another.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The local copy is returned because the object may already be deleted by then.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Object() = default;
    // By default only the exact interface is answered, and IUnknown is always answered in
    // QueryInterface. Classes that extend several versions widen this.
    virtual bool answers(REFIID iid) const { return iid == Interface::kIid; }

private:
    // Atomic so that references taken and dropped on different threads stay counted.
    std::atomic<ULONG> references_{1};
};

// Holds one COM reference and drops it on destruction. The explicit constructor adopts a reference
// already owned, such as the 1 of a fresh object. share adds a reference for a borrowed pointer,
// such as a handler passed in by the shell. Assignment copies and then swaps, so self-assignment
// is harmless and the old pointer is released when the copy dies.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : pointer_(adopted) {}
    static Ref share(T* pointer) {
        if (pointer) pointer->AddRef();
        return Ref(pointer);
    }
    Ref(const Ref& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(pointer_, copy.pointer_);
        return *this;
    }
    ~Ref() {
        if (pointer_) pointer_->Release();
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// Fills an interface slot the shell has no use for here; calling it only returns E_NOTIMPL.
#define STANDIN_UNUSED(name) \
    HRESULT STDMETHODCALLTYPE name() override { return E_NOTIMPL; }

// ---- Settings --------------------------------------------------------------------------

class Settings final : public Object<ICoreWebView2Settings6> {
public:
    // Only settings the shell has put appear, as booleans; a setting it never touched is absent
    // even though its getter answers TRUE.
    Json state() const {
        Json all = Json::object();
        for (const auto& [name, value] : values_) all[name] = value != FALSE;
        return all;
    }

// Each setting is kept under its own name as a string key; a get before any put answers TRUE.
#define STANDIN_SETTING(name)                                                                \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                             \
        *value = values_.count(#name) ? values_.at(#name) : TRUE;                            \
        return S_OK;                                                                         \
    }                                                                                        \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                              \
        values_[#name] = value;                                                              \
        return S_OK;                                                                         \
    }
    STANDIN_SETTING(IsScriptEnabled)
    STANDIN_SETTING(IsWebMessageEnabled)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
    STANDIN_SETTING(IsStatusBarEnabled)
    STANDIN_SETTING(AreDevToolsEnabled)
    STANDIN_SETTING(AreDefaultContextMenusEnabled)
    STANDIN_SETTING(AreHostObjectsAllowed)
    STANDIN_SETTING(IsZoomControlEnabled)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled)
    STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
    STANDIN_SETTING(IsPasswordAutosaveEnabled)
    STANDIN_SETTING(IsGeneralAutofillEnabled)
    STANDIN_SETTING(IsPinchZoomEnabled)
    STANDIN_SETTING(IsSwipeNavigationEnabled)
#undef STANDIN_SETTING
    STANDIN_UNUSED(get_UserAgent)
    STANDIN_UNUSED(put_UserAgent)

private:
    // As the old runtime, only the first settings interface is answered, so the shell's query for
    // the sixth fails.
    bool answers(REFIID iid) const override {
        return iid == ICoreWebView2Settings::kIid || (!playsOldRuntime() && iid == ICoreWebView2Settings6::kIid);
    }
    std::map<std::string, BOOL> values_;
};

// ---- Event arguments, requests, responses ------------------------------------------------

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    // Read by View::navigate after every handler has run, so the last put wins.
    BOOL cancelled() const { return cancel_; }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = taskCopy(uri_), S_OK; }
    // The navigation never counts as user-initiated or redirected, and its id is always 1.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return *value = FALSE, S_OK; }
    STANDIN_UNUSED(get_RequestHeaders)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return *cancel = cancel_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancel_ = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = 1, S_OK; }

private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    BOOL handled() const { return handled_; }
    bool newWindowGiven() const { return newWindow_.get() != nullptr; }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = taskCopy(uri_), S_OK; }
    // Keeps its own reference on the window the shell supplies; newWindowGiven only tells whether
    // any window was given, not which one.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        newWindow_ = Ref<ICoreWebView2>::share(window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        *window = newWindow_.get();
        if (*window) (*window)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return handled_ = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return *handled = handled_, S_OK; }
    // Every new-window request claims to be user-initiated.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = TRUE, S_OK; }
    STANDIN_UNUSED(GetDeferral)
    STANDIN_UNUSED(get_WindowFeatures)

private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
    Ref<ICoreWebView2> newWindow_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return *source = taskCopy(source_), S_OK; }
    // The JSON form is the text encoded as a JSON string, with quotes and escapes: the text hi
    // gives "hi" with its quotes. TryGetWebMessageAsString hands back the text unchanged, so the
    // shell can read both forms of one message.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = taskCopy(wideText(Json(narrowText(text_.c_str())).dump()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        return *text = taskCopy(text_), S_OK;
    }

private:
    std::wstring source_, text_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    Request(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = taskCopy(uri_), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override { return uri_ = uri, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return *method = taskCopy(method_), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override { return method_ = method, S_OK; }
    // Requests carry no body: the content stream is always null.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return *content = nullptr, S_OK; }
    STANDIN_UNUSED(get_Headers)
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }

private:
    std::wstring uri_, method_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(Ref<IStream>::share(content)), status_(status), reason_(std::move(reason)),
          headers_(std::move(headers)) {}

    // What the shell answered, with the body's length and FNV-1a hash.
    Json describe() const {
        // The FNV-1a 64-bit offset basis; a missing or empty body keeps it, with a length of 0.
        std::uint64_t hash = 14695981039346656037ull;
        std::size_t length = 0;
        if (content_.get()) {
            LARGE_INTEGER start{};
            // Rewinding first covers the whole body even if the stream was read before, so
            // describing the same response twice gives the same answer.
            content_->Seek(start, STREAM_SEEK_SET, nullptr);
            unsigned char chunk[8192];
            ULONG got = 0;
            // Stops at the first failed read or at a read of zero bytes.
            while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0) {
                // FNV-1a step: xor the byte in, then multiply by the 64-bit FNV prime.
                for (ULONG i = 0; i < got; ++i) hash = (hash ^ chunk[i]) * 1099511628211ull;
                length += got;
            }
        }
        // Sixteen hex digits and the terminator.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        // Headers are reported as the single string given when the response was created.
        return {{"status", status_},     {"reason", narrowText(reason_.c_str())},
                {"headers", narrowText(headers_.c_str())}, {"length", length},
                {"fnv", hex}};
    }

    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = content_.get();
        if (*content) (*content)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        content_ = Ref<IStream>::share(content);
        return S_OK;
    }
    STANDIN_UNUSED(get_Headers)
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return *status = status_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override { return status_ = status, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return *reason = taskCopy(reason_), S_OK; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override { return reason_ = reason, S_OK; }

private:
    Ref<IStream> content_;
    int status_;
    std::wstring reason_, headers_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    // Adopts the request, so the request must arrive carrying the reference from new and have no
    // other owner.
    explicit ResourceArgs(Request* request) : request_(request) {}
    // Assumes the response the shell put is one made by CreateWebResourceResponse in this library;
    // null when the shell put none.
    Response* response() const { return static_cast<Response*>(response_.get()); }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        return *request = request_.get(), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        *response = response_.get();
        if (*response) (*response)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    STANDIN_UNUSED(GetDeferral)
    HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) override {
        // Every request claims the all-resources context.
        return *context = kWebResourceContextAll, S_OK;
    }

private:
    Ref<Request> request_;
    Ref<ICoreWebView2WebResourceResponse> response_;
};

// ---- The view ----------------------------------------------------------------------------

template <typename Handler>
class Handlers {
public:
    // Keeps a reference on each handler. The token is the list's size after adding, so the first
    // handler gets 1. Adding the same handler twice makes it run twice.
    HRESULT add(Handler* handler, EventToken* token) {
        list_.push_back(Ref<Handler>::share(handler));
        if (token) token->value = static_cast<std::int64_t>(list_.size());
        return S_OK;
    }
    template <typename... Args>
    void raise(Args... args) const {
        for (const auto& handler : list_) handler->Invoke(args...);
    }
    std::size_t size() const { return list_.size(); }

private:
    std::vector<Ref<Handler>> list_;
};

// Plays the view. The test's commands reach the shell's handlers through the public methods above
// the COM ones; each of them raises one event list and reads back what the shell set on the args.
class View final : public Object<ICoreWebView2> {
public:
    Settings* settings() { return settings_.get(); }
    const std::wstring& source() const { return source_; }
    const std::string& secret() const { return secret_; }

    // A navigation of the top document or of a frame, as the page would start it.
    bool navigate(const std::wstring& uri, bool frame) {
        Ref<NavigationArgs> args(new NavigationArgs(uri));
        (frame ? frameNavigationStarting_ : navigationStarting_).raise(this, args.get());
        // Frame navigations go to the FrameNavigationStarting handlers and never change the
        // source. A top-level navigation becomes the source unless some handler cancelled it.
        const bool cancelled = args->cancelled() != FALSE;
        if (!frame && !cancelled) source_ = uri;
        return cancelled;
    }

    Json requestNewWindow(const std::wstring& uri) {
        Ref<NewWindowArgs> args(new NewWindowArgs(uri));
        newWindowRequested_.raise(this, args.get());
        // Reports whether the shell marked the request handled and whether it supplied a window.
        return {{"handled", args->handled() != FALSE}, {"newWindow", args->newWindowGiven()}};
    }

    Json request(const std::wstring& uri, const std::wstring& method) {
        Ref<ResourceArgs> args(new ResourceArgs(new Request(uri, method)));
        webResourceRequested_.raise(this, args.get());
        // When no handler put a response, the result is reported as status 0.
        if (!args->response()) return {{"status", 0}};
        return args->response()->describe();
    }

    void postFromPage(const std::wstring& source, const std::wstring& text) {
        Ref<MessageArgs> args(new MessageArgs(source, text));
        webMessageReceived_.raise(this, args.get());
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        settings_->AddRef();
        return *settings = settings_.get(), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return *uri = taskCopy(source_), S_OK; }
    // Reports the call at once, then starts the navigation from the message loop, so the shell's
    // NavigationStarting handlers run after Navigate has returned. The job captures the view by
    // raw pointer and relies on it still being alive when it runs. Its report has the same shape
    // as the reply to the test's navigate command.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        report({{"event", "navigate"}, {"uri", narrowText(uri)}});
        later([this, target = std::wstring(uri)] {
            const bool cancelled = navigate(target, false);
            report({{"event", "navigation"}, {"uri", narrowText(target.c_str())}, {"frame", false},
                    {"cancelled", cancelled}});
        });
        return S_OK;
    }
    STANDIN_UNUSED(NavigateToString)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventToken* token) override {
        return navigationStarting_.add(handler, token);
    }
    STANDIN_UNUSED(remove_NavigationStarting)
    STANDIN_UNUSED(add_ContentLoading)
    STANDIN_UNUSED(remove_ContentLoading)
    STANDIN_UNUSED(add_SourceChanged)
    STANDIN_UNUSED(remove_SourceChanged)
    STANDIN_UNUSED(add_HistoryChanged)
    STANDIN_UNUSED(remove_HistoryChanged)
    STANDIN_UNUSED(add_NavigationCompleted)
    STANDIN_UNUSED(remove_NavigationCompleted)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventToken* token) override {
        return frameNavigationStarting_.add(handler, token);
    }
    STANDIN_UNUSED(remove_FrameNavigationStarting)
    STANDIN_UNUSED(add_FrameNavigationCompleted)
    STANDIN_UNUSED(remove_FrameNavigationCompleted)
    STANDIN_UNUSED(add_ScriptDialogOpening)
    STANDIN_UNUSED(remove_ScriptDialogOpening)
    STANDIN_UNUSED(add_PermissionRequested)
    STANDIN_UNUSED(remove_PermissionRequested)
    STANDIN_UNUSED(add_ProcessFailed)
    STANDIN_UNUSED(remove_ProcessFailed)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        // Keeps the 64 characters after the marker, or fewer if the script ends sooner. A script
        // without the marker leaves the earlier secret in place.
        const std::string text = narrowText(script);
        // The secret is a string literal of the script: "const secret = "<hex>";".
        const std::string marker = "const secret = \"";
        const auto at = text.find(marker);
        if (at != std::string::npos) secret_ = text.substr(at + marker.size(), 64);
        report({{"event", "script"}, {"script", text}, {"secret", secret_}});
        // The handler is held by its own reference until the deferred completion runs with a fixed
        // script id.
        later([done = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler)] {
            done->Invoke(S_OK, L"script-1");
        });
        return S_OK;
    }
    STANDIN_UNUSED(RemoveScriptToExecuteOnDocumentCreated)
    STANDIN_UNUSED(ExecuteScript)
    STANDIN_UNUSED(CapturePreview)
    STANDIN_UNUSED(Reload)
    STANDIN_UNUSED(PostWebMessageAsJson)
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        // Messages the shell sends to the page are only reported to the test.
        report({{"event", "posted"}, {"text", narrowText(text)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventToken* token) override {
        return webMessageReceived_.add(handler, token);
    }
    STANDIN_UNUSED(remove_WebMessageReceived)
    STANDIN_UNUSED(CallDevToolsProtocolMethod)
    STANDIN_UNUSED(get_BrowserProcessId)
    STANDIN_UNUSED(get_CanGoBack)
    STANDIN_UNUSED(get_CanGoForward)
    STANDIN_UNUSED(GoBack)
    STANDIN_UNUSED(GoForward)
    STANDIN_UNUSED(GetDevToolsProtocolEventReceiver)
    STANDIN_UNUSED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventToken* token) override {
        return newWindowRequested_.add(handler, token);
    }
    STANDIN_UNUSED(remove_NewWindowRequested)
    STANDIN_UNUSED(add_DocumentTitleChanged)
    STANDIN_UNUSED(remove_DocumentTitleChanged)
    STANDIN_UNUSED(get_DocumentTitle)
    STANDIN_UNUSED(AddHostObjectToScript)
    STANDIN_UNUSED(RemoveHostObjectFromScript)
    STANDIN_UNUSED(OpenDevToolsWindow)
    STANDIN_UNUSED(add_ContainsFullScreenElementChanged)
    STANDIN_UNUSED(remove_ContainsFullScreenElementChanged)
    STANDIN_UNUSED(get_ContainsFullScreenElement)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventToken* token) override {
        return webResourceRequested_.add(handler, token);
    }
    STANDIN_UNUSED(remove_WebResourceRequested)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) override {
        // Filters are only reported: every request goes to every resource handler, whatever
        // filters were added.
        report({{"event", "filter"}, {"uri", narrowText(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    STANDIN_UNUSED(RemoveWebResourceRequestedFilter)
    STANDIN_UNUSED(add_WindowCloseRequested)
    STANDIN_UNUSED(remove_WindowCloseRequested)

private:
    // The view creates its settings and keeps a reference to them for its lifetime.
    Ref<Settings> settings_{new Settings};
    std::wstring source_;
    std::string secret_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting_, frameNavigationStarting_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived_;
};

// ---- The controller and its window -------------------------------------------------------

// The one view of this process, for the control commands.
View* theView = nullptr;
std::wstring pressMessage;  // sent as from the page at the next press on the view, once

// Replaces every "$SECRET" (7 characters) with the secret taken from the shell's script, so the
// test's messages carry the secret the shell chose. With no view yet, or no secret found, it is
// replaced by nothing.
std::wstring withSecret(std::string text) {
    for (auto at = text.find("$SECRET"); at != std::string::npos; at = text.find("$SECRET")) {
        text.replace(at, 7, theView ? theView->secret() : std::string());
    }
    return wideText(text);
}

LRESULT CALLBACK viewWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Fills the page and writes the view's current source in its centre; the brush is deleted
        // as soon as it has been used.
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(window, &paint);
            RECT area{};
            GetClientRect(window, &area);
            HBRUSH page = CreateSolidBrush(RGB(15, 23, 42));
            FillRect(dc, &area, page);
            DeleteObject(page);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(34, 197, 94));
            const std::wstring text = L"WebView2 stand-in: " + (theView ? theView->source() : std::wstring());
            DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // As the bridge script does on a press on a drag region.
            if (!pressMessage.empty() && theView) {
                // The message is cleared before posting, so one press delivers it; later presses
                // do nothing until the test arms another.
                const std::wstring text = std::exchange(pressMessage, std::wstring());
                theView->postFromPage(theView->source(), text);
                report({{"event", "pressed"}});
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Plays the controller: it owns a child of the shell's window that stands for the page, and it
// shares the view.
class Controller final : public Object<ICoreWebView2Controller2> {
public:
    // Registers the view window class; a repeat registration fails, but the class stays
    // registered. The child is created with no size and without WS_VISIBLE, so nothing shows until
    // the shell puts bounds and visibility.
    Controller(HWND parent, View* view) : parent_(parent), view_(Ref<View>::share(view)) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = viewWindow;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = L"TalverinStandInView";
        RegisterClassW(&windowClass);
        child_ = CreateWindowW(windowClass.lpszClassName, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                               windowClass.hInstance, nullptr);
    }
    HWND child() const { return child_; }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return *visible = visible_, S_OK; }
    // Shows or hides the child and reports the new state.
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        visible_ = visible;
        ShowWindow(child_, visible ? SW_SHOW : SW_HIDE);
        report({{"event", "visible"}, {"visible", visible != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return *bounds = bounds_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        // Moves the child to the bounds, in its parent's client coordinates, and repaints it.
        MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
        return S_OK;
    }
    STANDIN_UNUSED(get_ZoomFactor)
    STANDIN_UNUSED(put_ZoomFactor)
    STANDIN_UNUSED(add_ZoomFactorChanged)
    STANDIN_UNUSED(remove_ZoomFactorChanged)
    STANDIN_UNUSED(SetBoundsAndZoomFactor)
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return S_OK; }
    STANDIN_UNUSED(add_MoveFocusRequested)
    STANDIN_UNUSED(remove_MoveFocusRequested)
    STANDIN_UNUSED(add_GotFocus)
    STANDIN_UNUSED(remove_GotFocus)
    STANDIN_UNUSED(add_LostFocus)
    STANDIN_UNUSED(remove_LostFocus)
    STANDIN_UNUSED(add_AcceleratorKeyPressed)
    STANDIN_UNUSED(remove_AcceleratorKeyPressed)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override { return *parent = parent_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override { return parent_ = parent, S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return ++moves_, S_OK; }
    // Destroys only the child window; the view and theView remain, so later commands still reach
    // the view.
    HRESULT STDMETHODCALLTYPE Close() override {
        DestroyWindow(child_);
        report({{"event", "closed"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        view_->AddRef();
        return *view = view_.get(), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* colour) override { return *colour = colour_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
        colour_ = colour;
        // Reported as an array of alpha, red, green and blue.
        report({{"event", "background"}, {"argb", {colour.a, colour.r, colour.g, colour.b}}});
        return S_OK;
    }

private:
    // As the old runtime, only the first controller interface is answered, so the shell's query
    // for Controller2 fails.
    bool answers(REFIID iid) const override {
        return iid == ICoreWebView2Controller::kIid || (!playsOldRuntime() && iid == ICoreWebView2Controller2::kIid);
    }

    HWND parent_;
    HWND child_ = nullptr;
    Ref<View> view_;
    RECT bounds_{};
    BOOL visible_ = FALSE;
    Color colour_{};
    int moves_ = 0;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    // Reports the request at once and completes later from the message loop. The completion makes
    // the view, whose first reference theView keeps, so the view outlives the controller; each
    // call replaces theView. The local Ref drops the controller's own reference after Invoke, so
    // the shell keeps the controller only by adding a reference of its own.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        report({{"event", "create-controller"}});
        later([parent, done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)] {
            theView = new View;
            Ref<Controller> controller(new Controller(parent, theView));
            done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    // A null reason or null headers become empty strings. The new response's first reference
    // passes to the caller through the out pointer, and the content stream gets a reference of its
    // own.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return *version = taskCopy(wideText(kVersion)), S_OK;
    }
    STANDIN_UNUSED(add_NewBrowserVersionAvailable)
    STANDIN_UNUSED(remove_NewBrowserVersionAvailable)
};

// ---- Commands of the test ----------------------------------------------------------------

Json windowState() {
    // Finds the shell's top window by its class, and the view inside it by the view's class. A
    // missing window leaves its rectangles zero, as initialised. The title is cut to 127
    // characters.
    HWND window = FindWindowW(L"TalverinWindow", nullptr);
    RECT bounds{}, client{};
    GetWindowRect(window, &bounds);
    GetClientRect(window, &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    HWND view = FindWindowExW(window, nullptr, L"TalverinStandInView", nullptr);
    RECT viewBounds{};
    GetWindowRect(view, &viewBounds);
    // Rectangles are sent as [left, top, right, bottom].
    const auto list = [](const RECT& r) { return Json::array({r.left, r.top, r.right, r.bottom}); };
    return {{"event", "window"},
            {"title", narrowText(title)},
            {"bounds", list(bounds)},
            {"client", list(client)},
            {"work", list(monitor.rcWork)},
            {"view", list(viewBounds)},
            {"viewVisible", IsWindowVisible(view) != FALSE},
            {"iconic", IsIconic(window) != FALSE},
            {"zoomed", IsZoomed(window) != FALSE},
            {"visible", IsWindowVisible(window) != FALSE},
            {"style", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE))}};
}

// A command without "do" falls through to the unknown-command error. Every command, "window"
// included, is refused until the first controller exists, because theView is set only then. Each
// branch reports one event, except "message", which reports nothing itself.
void runCommand(const Json& command) {
    const std::string what = command.value("do", "");
    if (!theView) return report({{"event", "error"}, {"text", "no view yet"}});
    if (what == "request") {
        // The method defaults to GET.
        Json answer = theView->request(wideText(command.at("uri")), wideText(command.value("method", "GET")));
        answer["event"] = "response";
        answer["uri"] = command.at("uri");
        return report(answer);
    }
    if (what == "message") {
        // The source defaults to the view's current source, and "$SECRET" in the text is filled
        // in.
        const std::string source = command.value("source", narrowText(theView->source().c_str()));
        return theView->postFromPage(wideText(source), withSecret(command.at("text")));
    }
    if (what == "navigate") {
        // Goes straight to the view, so the shell's handlers run now, within this command.
        const bool frame = command.value("frame", false);
        const bool cancelled = theView->navigate(wideText(command.at("uri")), frame);
        return report({{"event", "navigation"}, {"uri", command.at("uri")}, {"frame", frame}, {"cancelled", cancelled}});
    }
    if (what == "new-window") {
        Json answer = theView->requestNewWindow(wideText(command.at("uri")));
        answer["event"] = "new-window";
        return report(answer);
    }
    if (what == "press-sends") {
        // Arms the next left press on the view window to post this text as if from the page;
        // arming again replaces the text.
        pressMessage = withSecret(command.at("text"));
        return report({{"event", "armed"}});
    }
    if (what == "hit") {
        HWND window = FindWindowW(L"TalverinWindow", nullptr);
        // Asks the shell window's own hit test, synchronously, which part lies under x and y.
        // WM_NCHITTEST takes screen coordinates, each packed into 16 bits.
        const LRESULT code = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(command.at("x").get<int>(),
                                                                              command.at("y").get<int>()));
        return report({{"event", "hit"}, {"code", static_cast<int>(code)}});
    }
    if (what == "settings") return report({{"event", "settings"}, {"settings", theView->settings()->state()}});
    if (what == "window") return report(windowState());
    report({{"event", "error"}, {"text", "unknown command " + what}});
}

}  // namespace

}  // namespace talverin::standin

// The runtime's entry point, as its loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, talverin::windows::webview2::RuntimeType runtimeType, LPCWSTR userDataFolder,
    IUnknown* environmentOptions,
    talverin::windows::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace talverin::standin;
    // Without a control connection the shell gets E_FAIL and no completion.
    if (!connectControl(runCommand)) return E_FAIL;
    // Reports the arguments the shell passed, so the test can check them.
    report({{"event", "loaded"},
            {"checkRunningInstance", checkRunningInstance},
            {"runtimeType", static_cast<int>(runtimeType)},
            {"userDataFolder", narrowText(userDataFolder)},
            {"options", environmentOptions != nullptr}});
    // Completes from the message loop after this call has already returned S_OK. The environment's
    // first reference belongs to the local Ref and is dropped after Invoke, so the shell keeps the
    // environment only by adding a reference of its own.
    later([done = Ref<talverin::windows::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
               handler)] {
        Ref<Environment> environment(new Environment);
        done->Invoke(S_OK, environment.get());
    });
    return S_OK;
}
