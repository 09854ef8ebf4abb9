// The program: no automation, whatever the environment says.
#include "shell/gtk/gtk_shell.h"

namespace talverin::gtk {

bool automationRequested() { return false; }

void allowAutomation(WebKitWebContext*, WebKitWebView*) {}

}  // namespace talverin::gtk
