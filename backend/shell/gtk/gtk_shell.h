// The pieces of the GTK 3 / WebKitGTK shell, shared between its files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call_workers.h"
#include "core/json_fields.h"

namespace talverin::gtk {

// The page's origin: a scheme of the program's own, secure (the page may write to the
// clipboard) and answered from memory.
inline constexpr std::string_view kPageOrigin = "app://localhost";

// Serves the embedded page under kPageOrigin in `context`.
void registerPageScheme(WebKitWebContext* context);

// Lets `view` show the page's origin and nothing else: no other origin, no new window.
void guardNavigation(WebKitWebView* view);

// Minimise, maximise, quit, open an address, and moving the frameless window by a
// press that the page reports on a drag region.
class WindowControls {
public:
    WindowControls(GtkWindow* window, WebKitWebView* view);

    void minimise();
    void toggleMaximise();
    void quit();
    void openUrl(const std::string& url);
    // Starts moving the window for the primary press the view saw last, if it is still
    // held and the window is not full screen.
    void beginDrag();

private:
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);

    struct Press {
        bool held = false;
        double rootX = 0, rootY = 0;
        guint32 time = 0;
    };

    GtkWindow* window_;
    Press press_;
    bool fullscreen_ = false;
};

// Receives the bridge script's messages on the view's user content manager: runs each
// app call on a worker of its own (a bounded number at once) and answers it on the
// main thread.
class BridgeHost {
public:
    BridgeHost(App& app, WebKitUserContentManager* manager, WebKitWebView* view, WindowControls& controls);

private:
    static gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);
    void runCall(std::string name, JsonValue args, JSCValue* message, WebKitScriptMessageReply* reply);

    App& app_;
    WebKitWebView* view_;
    WindowControls& controls_;
    const std::string secret_;
    CallWorkers workers_;
};

// The automation that WebKitWebDriver asks for; only the test build of the program
// allows it (automation_on.cpp), the program itself never does (automation_off.cpp).
bool automationRequested();
void allowAutomation(WebKitWebContext* context, WebKitWebView* view);

}  // namespace talverin::gtk
