// The page's origin is the only one the view may show.
#include "shell/gtk/gtk_shell.h"
#include "shell/page_files.h"

namespace talverin::gtk {

namespace {

// Navigation actions pass only when the target address is of the page's origin, as isPageAddress
// judges it; new-window requests are always ignored; every other decision type returns FALSE, so
// WebKit's own handling applies. Returning TRUE tells WebKit the decision was made here.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && isPageAddress(uri, kPageOrigin)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// Returning no widget from "create" means WebKit makes no new view, so no second window can open
// whatever the policy handler decided.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void guardNavigation(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
}

}  // namespace talverin::gtk
