// The desktop shell on Linux: a GTK 3 window holding one WebKitGTK view of the page.
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "shell/page_files.h"
#include "shell/shell.h"

namespace talverin {

namespace {

// The web inspector opens a server when these name an address, whatever the view's
// settings say; the program has no developer tools, so they go before WebKit starts.
void closeInspectorServers() {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

bool hasRenderNode() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) found = true;
    }
    g_dir_close(dir);
    return found;
}

// WebKit's DMA-BUF renderer shares the page's buffers through a GPU render node; on a
// display without one (a virtual framebuffer, a VM without a GPU) it paints nothing,
// while the older way through the X server works. An explicit setting wins.
void chooseRenderer() {
    if (!g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && !hasRenderNode()) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    }
}

// The page is a table and an SVG map with little script: the interpreter runs it fast
// enough, and without the JIT the web process keeps about 13 MB less. The web process
// inherits this from the program's environment; an explicit setting wins.
void interpretScripts() { g_setenv("JSC_useJIT", "0", FALSE); }

WebKitSettings* viewSettings() {
    return webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE,
        "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE,
        "enable-write-console-messages-to-stdout", FALSE,
        // The page copies a command after asking the bridge for it; by then WebKit no
        // longer counts the click as a user gesture, and the only origin shown is ours.
        "javascript-can-access-clipboard", TRUE,
        // Painted on the CPU: a 2-D page needs no GPU compositor or its buffers.
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        // One page that never navigates back: nothing to keep for going back.
        "enable-page-cache", FALSE,
        nullptr);
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// Kept for the life of the process, which ends when the main loop does.
struct Shell {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<gtk::WindowControls> controls;
    std::unique_ptr<gtk::BridgeHost> bridge;
};

WebKitWebView* makeView(WebKitWebContext* context, WebKitUserContentManager* manager, const ShellSettings& settings) {
    WebKitSettings* webSettings = viewSettings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context,
                                              "user-content-manager", manager,
                                              "settings", webSettings,
                                              "is-controlled-by-automation", gtk::automationRequested(),
                                              nullptr));
    g_object_unref(webSettings);
    const GdkRGBA background{settings.backgroundRed / 255.0, settings.backgroundGreen / 255.0,
                             settings.backgroundBlue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
    gtk::guardNavigation(view);
    return view;
}

GtkWindow* makeWindow(const ShellSettings& settings) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_icon_name(window, "talverin");
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         gtk_main_quit();
                         return TRUE;
                     }),
                     nullptr);
    return window;
}

}  // namespace

Status runShell(App& app, const ShellSettings& settings) {
    if (!gtk::automationRequested()) closeInspectorServers();
    chooseRenderer();
    interpretScripts();
    g_set_prgname("talverin");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return Error{std::string("无法打开图形显示") + (display ? std::string(" ") + display : std::string()) +
                     "：没有可用的桌面环境"};
    }

    // Nothing of the page is kept on disk: an ephemeral context.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // Small memory caches: every resource is the program's own and in memory already.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    gtk::registerPageScheme(context);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();

    static Shell shell;
    shell.view = makeView(context, manager, settings);
    shell.window = makeWindow(settings);
    gtk::allowAutomation(context, shell.view);
    shell.controls = std::make_unique<gtk::WindowControls>(shell.window, shell.view);
    shell.bridge = std::make_unique<gtk::BridgeHost>(app, manager, shell.view, *shell.controls);

    // Loading first lets WebKit start its processes while the window is mapped.
    webkit_web_view_load_uri(shell.view, (std::string(gtk::kPageOrigin) + "/").c_str());
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    gtk_widget_show_all(GTK_WIDGET(shell.window));
    if (settings.startup) {
        std::thread(settings.startup, static_cast<void*>(shell.window)).detach();
    }
    gtk_main();
    return {};
}

}  // namespace talverin
