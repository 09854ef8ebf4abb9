// The pieces of the Win32 / WebView2 shell, shared between its files.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call_workers.h"
#include "core/json_fields.h"
#include "core/result.h"
#include "platform/windows/com_runtime.h"
#include "shell/shell.h"
#include "shell/windows/webview2.h"

namespace talverin::windows {

// The page's origin. WebView2 answers this https host's requests from the embedded
// files itself; a .localhost name never leaves the machine even if a request slipped
// past the shell.
inline constexpr std::string_view kPageOrigin = "https://talverin.localhost";

// "0x80070002" and the system's text for the code, when it has one.
std::string hresultText(HRESULT result);

// What fills the window: the web view, or the notice that it cannot be shown.
class WindowContent {
public:
    virtual ~WindowContent() = default;
    // The area to fill (client coordinates) after a size or DPI change.
    virtual void place(const RECT& area, UINT dpi) = 0;
    virtual void windowMoved() {}
    virtual void shown(bool visible) { (void)visible; }
    virtual void paint(HDC, const RECT& area) { (void)area; }
    // What a point of the content is for WM_NCHITTEST: the client, or the caption.
    virtual LRESULT hitTest() const { return HTCLIENT; }
    // A child control's WM_COMMAND.
    virtual void command(WORD id) { (void)id; }
    // Whether Tab and Enter move between and press the content's own controls.
    virtual bool takesDialogKeys() const { return false; }
};

// The program's one window: frameless, resizable along a thin border, per-monitor DPI
// aware, maximised to the work area of its monitor. Lives until the process ends.
class MainWindow {
public:
    static Result<std::unique_ptr<MainWindow>> create(const ShellSettings& settings);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }
    bool takesDialogKeys() const { return content_ && content_->takesDialogKeys(); }
    UINT dpi() const { return dpi_; }
    void show();
    void setContent(std::unique_ptr<WindowContent> content);
    // The area the content fills now (client coordinates).
    RECT contentArea() const;

    // Runs `job` on the window's thread, from any thread: the one way back from a
    // worker. Dropped when the window is gone.
    void dispatch(std::function<void()> job);

    void minimise();
    void toggleMaximise();
    void quit();
    void openUrl(const std::string& url);
    // Starts the system's move loop for a primary press that is still held.
    void beginDrag();

private:
    explicit MainWindow(HWND window);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT hitTest(POINT point) const;
    void limitMaximisedSize(MINMAXINFO& limits) const;
    void placeContent();
    int resizeBorder() const;

    HWND window_;
    UINT dpi_;
    std::unique_ptr<WindowContent> content_;
};

// Runs the message loop of the calling thread until quit(): the dispatched jobs and the
// web view's events arrive through it.
void runMessageLoop(const MainWindow& window);

// ---- The WebView2 runtime ---------------------------------------------------------

// An installation of the Evergreen runtime as the registry records it.
struct RuntimeRegistration {
    std::string version;  // "a.b.c.d"
    std::wstring folder;  // the version's folder
};

// The registrations of this machine: per machine (both registry views) and per user.
std::vector<RuntimeRegistration> readRuntimeRegistrations();

// The newest usable registration: a version of four numbers other than 0.0.0.0, and a
// folder. None: the runtime is not installed.
std::optional<RuntimeRegistration> chooseRuntime(const std::vector<RuntimeRegistration>& registrations);

// Loads the runtime's library from its folder and starts creating the environment;
// `handler` is called with it on this thread's message loop.
Status startEnvironment(const RuntimeRegistration& runtime, const std::wstring& userDataFolder,
                        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// %LOCALAPPDATA%\Talverin\WebView2: the one folder the program writes to.
Result<std::wstring> userDataFolder();

// ---- The web view and its bridge ----------------------------------------------------

// The bridge's end in the shell: reads the bridge script's web messages, runs each app
// call on a worker of its own (a bounded number at once) and posts its answer back on
// the window's thread.
class BridgeHost {
public:
    BridgeHost(App& app, MainWindow& window, webview2::ICoreWebView2* view);
    const std::string& script() const { return script_; }
    HRESULT onMessage(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);

private:
    bool fromShownPage(webview2::ICoreWebView2WebMessageReceivedEventArgs* args) const;
    void runCall(std::string name, JsonValue args, std::uint64_t id);
    void answer(std::string text);

    App& app_;
    MainWindow& window_;
    webview2::ICoreWebView2* view_;
    const std::string secret_;
    const std::string script_;
    CallWorkers workers_;
};

// The web view in the window: brings the runtime up, then shows the page. Any failure
// on the way goes to `failed` (on the window's thread, after the call that found it).
class WebViewHost final : public WindowContent {
public:
    WebViewHost(App& app, MainWindow& window, const ShellSettings& settings,
                std::function<void(std::string reason)> failed);
    ~WebViewHost() override;
    void start();

    void place(const RECT& area, UINT dpi) override;
    void windowMoved() override;
    void shown(bool visible) override;

private:
    HRESULT environmentCreated(HRESULT result, webview2::ICoreWebView2Environment* environment);
    HRESULT controllerCreated(HRESULT result, webview2::ICoreWebView2Controller* controller);
    Status configure();
    Status applySettings();
    Status watchNavigation();
    Status servePage();
    HRESULT scriptAdded(HRESULT result);
    HRESULT answerRequest(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void fail(std::string reason);

    App& app_;
    MainWindow& window_;
    const ShellSettings& settings_;
    std::function<void(std::string)> failed_;
    std::optional<RuntimeRegistration> runtime_;
    ComPtr<webview2::ICoreWebView2Environment> environment_;
    ComPtr<webview2::ICoreWebView2Controller> controller_;
    ComPtr<webview2::ICoreWebView2> view_;
    std::unique_ptr<BridgeHost> bridge_;
    bool failedOnce_ = false;
};

// ---- Without a web view ---------------------------------------------------------------

// Microsoft's download page of the runtime, opened by the notice's button.
inline constexpr std::string_view kRuntimeDownloadPage = "https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/";

// The notice shown when the web view cannot run: what is missing and why, a button that
// opens the download page and one that closes the program. The window moves by any
// point outside the buttons.
std::unique_ptr<WindowContent> makeRuntimeMissingNotice(MainWindow& window, std::string reason);

}  // namespace talverin::windows
