// The shell's end of the bridge: messages from the bridge script, calls through the
// operation table on threads of their own, answers on the main thread.
#include <memory>

#include "core/operations.h"
#include "shell/bridge_protocol.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/page_files.h"

namespace talverin::gtk {

namespace {

// An answer on its way from a worker to the main thread.
struct PendingAnswer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
};

gboolean deliver(gpointer data) {
    std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
    JSCValue* value = jsc_value_new_string(answer->context, answer->text.c_str());
    webkit_script_message_reply_return_value(answer->reply, value);
    g_object_unref(value);
    g_object_unref(answer->context);
    webkit_script_message_reply_unref(answer->reply);
    return G_SOURCE_REMOVE;
}

// Answers at once; only for messages handled on the main thread.
void answerNow(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

std::string refusal(const std::string& text) {
    return encodeAnswer({CallOutcome::Kind::Refused, nullptr, text});
}

}  // namespace

BridgeHost::BridgeHost(App& app, WebKitUserContentManager* manager, WebKitWebView* view, WindowControls& controls)
    : app_(app), view_(view), controls_(controls), secret_(makeBridgeSecret()) {
    const auto names = operationNames();
    const std::string source = bridgeScript(secret_, names, BridgeTransport::WebKitMessageHandler);
    const std::string pattern = std::string(kPageOrigin) + "/*";
    const gchar* const allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    const std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr);
    g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(onMessage),
                     this);
}

gboolean BridgeHost::onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
    static_cast<BridgeHost*>(self)->handle(message, reply);
    return TRUE;
}

void BridgeHost::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    // Only the page's own document is ever shown, but a message is also checked against
    // what the view shows now and against this launch's secret.
    const char* shown = webkit_web_view_get_uri(view_);
    if (!shown || !isPageAddress(shown, kPageOrigin) || !jsc_value_is_string(message)) {
        answerNow(reply, message, refusal("消息被拒绝: 来源未经许可"));
        return;
    }
    g_autofree char* text = jsc_value_to_string(message);
    auto read = readBridgeMessage(text, secret_);
    if (!read) {
        answerNow(reply, message, refusal(read.error().message));
        return;
    }
    BridgeMessage& received = read.value();
    switch (received.kind) {
        case BridgeMessage::Kind::AppCall:
            runCall(std::move(received.name), std::move(received.args), message, reply);
            return;
        case BridgeMessage::Kind::Drag:
            controls_.beginDrag();
            break;
        case BridgeMessage::Kind::Window:
            switch (received.window) {
                case WindowOperation::Minimise: controls_.minimise(); break;
                case WindowOperation::ToggleMaximise: controls_.toggleMaximise(); break;
                case WindowOperation::Quit: controls_.quit(); break;
                case WindowOperation::OpenURL: controls_.openUrl(received.url); break;
            }
            break;
    }
    answerNow(reply, message, encodeAnswer({CallOutcome::Kind::Success, nullptr, {}}));
}

void BridgeHost::runCall(std::string name, JsonValue args, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto* pending = new PendingAnswer{webkit_script_message_reply_ref(reply),
                                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
    // Each call on a worker of its own, without a time limit; the process may end while
    // it runs, so nothing waits for it.
    const bool queued = workers_.submit([this, pending, name = std::move(name), args = std::move(args)] {
        pending->text = encodeAnswer(callOperation(app_, name, args));
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver, pending, nullptr);
    });
    if (!queued) {
        pending->text = refusal("调用被拒绝: 无法启动工作线程");
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver, pending, nullptr);
    }
}

}  // namespace talverin::gtk
