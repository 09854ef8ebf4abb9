// The desktop shell on Windows: one frameless Win32 window holding a WebView2 view of
// the page, or, when the web view cannot run, a notice that says why.
#include <windows.h>

#include <objbase.h>

#include <thread>

#include "shell/shell.h"
#include "shell/windows/windows_shell.h"

namespace talverin {

Status runShell(App& app, const ShellSettings& settings) {
    using namespace windows;
    // The web view and its events live in this thread's single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return Error{"无法初始化 COM: " + hresultText(com)};

    auto created = MainWindow::create(settings);
    if (!created) return created.error();
    MainWindow& window = *created.value();

    std::optional<std::string> failure;
    auto host = std::make_unique<WebViewHost>(app, window, settings, [&window, &failure](std::string reason) {
        window.setContent(makeRuntimeMissingNotice(window, reason));
        failure = std::move(reason);
    });
    WebViewHost& started = *host;
    window.setContent(std::move(host));
    window.show();
    if (settings.startup) std::thread(settings.startup, static_cast<void*>(window.handle())).detach();
    started.start();

    runMessageLoop(window);
    // The notice was shown; the entry still says why on standard error.
    if (failure) return Error{*failure};
    return {};
}

}  // namespace talverin
