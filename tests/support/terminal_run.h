#pragma once
// Runs a program with a pseudo-terminal as its standard input, output and error, as it
// runs in a terminal window: what it writes there (both streams, lines ending in CR LF
// as a terminal gets them) and its exit status.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace talverin::test {

// Changes to the environment: a value sets, nullopt removes.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs `argv` (argv[0] a path) with `input` typed at the terminal before it starts, on
// a terminal `columns` wide. NO_COLOR is removed unless `environment` gives it, so that
// a test sees the program's own choice. `out` holds everything the terminal showed, with
// the CRs of line ends removed; `err` stays empty (the terminal has one screen).
Completed runOnTerminal(const std::vector<std::string>& argv, const std::string& input = "",
                        const EnvironmentChanges& environment = {}, unsigned short columns = 200);

}  // namespace talverin::test
