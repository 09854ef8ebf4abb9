// The shell's end of the bridge: web messages from the bridge script, calls through the
// operation table on workers, answers posted back on the window's thread.
#include "core/operations.h"
#include "platform/windows/text.h"
#include "shell/bridge_protocol.h"
#include "shell/page_files.h"
#include "shell/windows/windows_shell.h"

namespace talverin::windows {

using namespace webview2;

namespace {

std::string takeTaskString(LPWSTR text) {
    std::string utf8 = text ? narrow(text) : std::string();
    CoTaskMemFree(text);
    return utf8;
}

std::string_view withoutFragment(std::string_view address) { return address.substr(0, address.find('#')); }

}  // namespace

BridgeHost::BridgeHost(App& app, MainWindow& window, ICoreWebView2* view)
    : app_(app),
      window_(window),
      view_(view),
      secret_(makeBridgeSecret()),
      script_(bridgeScript(secret_, operationNames(), BridgeTransport::WebViewMessages)) {}

// WebView2 raises this event for the top document only; the document must also be the
// one the view shows now, of the page's origin. Anything else is not the page.
bool BridgeHost::fromShownPage(ICoreWebView2WebMessageReceivedEventArgs* args) const {
    LPWSTR source = nullptr;
    LPWSTR shown = nullptr;
    const bool read = SUCCEEDED(args->get_Source(&source)) && SUCCEEDED(view_->get_Source(&shown));
    const std::string sender = takeTaskString(source);
    const std::string document = takeTaskString(shown);
    return read && isPageAddress(sender, kPageOrigin) && withoutFragment(sender) == withoutFragment(document);
}

HRESULT BridgeHost::onMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!fromShownPage(args)) return S_OK;
    LPWSTR text = nullptr;
    // A message that is no string is none of the script's.
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
    auto read = readBridgeMessage(takeTaskString(text), secret_);
    // Refused messages get no answer: without the secret there is nobody to tell.
    if (!read) return S_OK;
    BridgeMessage& message = read.value();
    switch (message.kind) {
        case BridgeMessage::Kind::AppCall:
            if (message.id) runCall(std::move(message.name), std::move(message.args), *message.id);
            break;
        case BridgeMessage::Kind::Drag:
            window_.beginDrag();
            break;
        case BridgeMessage::Kind::Window:
            switch (message.window) {
                case WindowOperation::Minimise: window_.minimise(); break;
                case WindowOperation::ToggleMaximise: window_.toggleMaximise(); break;
                case WindowOperation::Quit: window_.quit(); break;
                case WindowOperation::OpenURL: window_.openUrl(message.url); break;
            }
            break;
    }
    return S_OK;
}

void BridgeHost::runCall(std::string name, JsonValue args, std::uint64_t id) {
    // Each call on a worker of its own, without a time limit; the process may end while
    // it runs, so nothing waits for it.
    const bool queued = workers_.submit([this, id, name = std::move(name), args = std::move(args)] {
        std::string text = encodeAnswer(callOperation(app_, name, args), id);
        window_.dispatch([this, text = std::move(text)]() mutable { answer(std::move(text)); });
    });
    if (!queued) answer(encodeAnswer({CallOutcome::Kind::Refused, nullptr, "调用被拒绝: 无法启动工作线程"}, id));
}

// Only on the window's thread, where the view lives.
void BridgeHost::answer(std::string text) { view_->PostWebMessageAsString(widen(text).c_str()); }

}  // namespace talverin::windows
