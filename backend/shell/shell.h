// The desktop shell: one frameless window showing the embedded page, with the bridge
// to App and the window operations. One implementation per OS (gtk/ on Linux).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace talverin {

struct ShellSettings {
    std::string title = "Talverin";
    int width = 1152;
    int height = 768;
    // Shown until the page paints.
    std::uint8_t backgroundRed = 27, backgroundGreen = 38, backgroundBlue = 54;
    // Called on a thread of its own right after the window exists, with the shell's
    // context (the window); the shell does not wait for it.
    std::function<void(void* context)> startup;
};

// Opens the window and runs until the application ends. An error when the shell
// cannot run at all (no display).
Status runShell(App& app, const ShellSettings& settings);

}  // namespace talverin
