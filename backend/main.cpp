// Talverin: the program. Creates the one App, opens the window with the page and runs
// until the window closes. When the shell cannot run (no display), says why on
// standard error; the exit status is 0 either way.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/app.h"
#include "platform/platform.h"
#include "shell/shell.h"

#ifdef _WIN32
#include "platform/windows/library_search.h"
#endif

#ifndef TALVERIN_CATALOGUE_URL
#error "TALVERIN_CATALOGUE_URL must be set by the build"
#endif

int main() {
#ifdef _WIN32
    // Before anything loads a library: the program runs elevated, and none may come from
    // its folder or the current one.
    talverin::windows::restrictLibrarySearch();
#endif
    using namespace talverin;
    // Lives until the process ends: calls may still be running on their workers when
    // the window closes, and they are abandoned, not waited for.
    auto* app = new App(AppConfig{TALVERIN_CATALOGUE_URL, {}}, makePlatform());

    ShellSettings settings;
    settings.startup = [app](void* context) { app->startup(context); };
    const Status shell = runShell(*app, settings);
    if (!shell) std::cerr << "Error: " << shell.error().message << '\n';
    std::fflush(nullptr);
    // Ends at once: no destructor runs under an operation still at work.
    std::_Exit(0);
}
