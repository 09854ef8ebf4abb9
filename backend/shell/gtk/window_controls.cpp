// The window operations of the page, and moving the frameless window.
#include "shell/gtk/gtk_shell.h"
#include "shell/open_url.h"

namespace talverin::gtk {

WindowControls::WindowControls(GtkWindow* window, WebKitWebView* view) : window_(window) {
    // Connected before the view's own handlers run, and always passed on to them: the
    // page decides from the press whether it lands on a drag region.
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(onButtonRelease), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
}

void WindowControls::minimise() { gtk_window_iconify(window_); }

void WindowControls::toggleMaximise() {
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

void WindowControls::quit() { gtk_main_quit(); }

void WindowControls::openUrl(const std::string& url) {
    if (!isOpenableUrl(url)) return;
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void WindowControls::beginDrag() {
    if (!press_.held || fullscreen_) return;
    press_.held = false;  // one press moves the window once
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, static_cast<gint>(press_.rootX),
                               static_cast<gint>(press_.rootY), press_.time);
}

gboolean WindowControls::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto& controls = *static_cast<WindowControls*>(self);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    // The second press of a double-click arrives as GDK_BUTTON_PRESS as well, followed by
    // GDK_2BUTTON_PRESS; the page leaves it alone (its detail is 2), so no drag follows.
    if (event->type == GDK_BUTTON_PRESS) {
        controls.press_ = {true, event->x_root, event->y_root, event->time};
    } else {
        controls.press_.held = false;
    }
    return FALSE;
}

gboolean WindowControls::onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowControls*>(self)->press_.held = false;
    return FALSE;
}

gboolean WindowControls::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<WindowControls*>(self)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

}  // namespace talverin::gtk
