#include "cli/terminal.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace talverin::cli {

namespace {

// NO_COLOR set to any text but the empty one asks for no colour (no-color.org).
bool colourWanted() {
    const char* value = std::getenv("NO_COLOR");
    return value == nullptr || *value == '\0';
}

#ifdef _WIN32
// A console handle, not a file, a pipe or the NUL device (which _isatty takes for one).
bool isConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
#endif

}  // namespace

TerminalInfo detectTerminal() {
    TerminalInfo info;
#ifdef _WIN32
    info.inIsTerminal = isConsole(STD_INPUT_HANDLE);
    info.outIsTerminal = isConsole(STD_OUTPUT_HANDLE);
    info.errIsTerminal = isConsole(STD_ERROR_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    if (info.outIsTerminal && GetConsoleScreenBufferInfo(out, &buffer)) {
        info.outWidth = static_cast<std::size_t>(buffer.srWindow.Right - buffer.srWindow.Left + 1);
    }
    DWORD mode = 0;
    const bool sequences = info.outIsTerminal && GetConsoleMode(out, &mode) &&
                           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    info.colour = sequences && colourWanted();
#else
    info.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    info.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    info.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (info.outIsTerminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) info.outWidth = size.ws_col;
    info.colour = info.outIsTerminal && colourWanted();
#endif
    return info;
}

}  // namespace talverin::cli
