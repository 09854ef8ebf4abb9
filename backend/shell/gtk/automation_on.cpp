// The test build: when WebKitWebDriver starts the program it points the web inspector
// at itself through the environment; the program then accepts its automation session
// and hands it the window's view.
#include <cstdlib>

#include "shell/gtk/gtk_shell.h"

namespace talverin::gtk {

namespace {

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Talverin");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), view);
}

}  // namespace

bool automationRequested() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void allowAutomation(WebKitWebContext* context, WebKitWebView* view) {
    if (!automationRequested()) return;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), view);
}

}  // namespace talverin::gtk
