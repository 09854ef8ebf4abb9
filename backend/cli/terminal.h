// What talverin-cli's standard streams are connected to, asked once at start.
#pragma once

#include <cstddef>

namespace talverin::cli {

struct TerminalInfo {
    bool inIsTerminal = false;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    std::size_t outWidth = 0;  // columns of the terminal on standard output; 0 when unknown
    bool colour = false;       // standard output is a terminal that shows colour, NO_COLOR is not set
};

// On Windows this also switches the console on standard output to ANSI sequences;
// colour stays off when the console refuses.
TerminalInfo detectTerminal();

}  // namespace talverin::cli
