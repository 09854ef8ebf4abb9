// The commands of talverin-cli for people at a terminal: list, test, lock, clear,
// status and dota2. Each goes through the operation table and prints a table or a
// few lines in Chinese, or with --json the operation's JSON as `call` prints it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal.h"
#include "core/app.h"

namespace talverin::cli {

// A command line after the program's own options, checked before anything runs.
struct CommandLine {
    std::string name;
    std::vector<std::string> codes;
    bool json = false;
    bool yes = false;    // lock: no question asked
    bool loss = false;   // test: the loss test after the latency test
    bool help = false;
};

// Where a command reads and writes, and what those streams are.
struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    TerminalInfo terminal;
};

bool isCommand(std::string_view name);

// Reads the arguments after the command's name; on a usage error the error holds the
// message (the caller adds the command's usage line).
struct ParsedCommand {
    std::optional<CommandLine> line;
    std::string error;
};
ParsedCommand parseCommand(std::string_view name, const std::vector<std::string>& args);

// The help of the whole program, and of one command.
std::string programHelp();
std::string commandHelp(std::string_view name);
std::string commandUsage(std::string_view name);

// Runs a parsed command; the exit status (see cli/exit_status.h).
int runCommand(App& app, const CommandLine& line, Console& console);

}  // namespace talverin::cli
