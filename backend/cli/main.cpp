// talverin-cli: every operation of App from a terminal or a script.
//
//   talverin-cli [--catalogue URL] [--ca-file FILE] call OPERATION [ARG_JSON ...]
//   talverin-cli [--catalogue URL] [--ca-file FILE] bridge
//   talverin-cli [--catalogue URL] [--ca-file FILE] list|test|lock|clear|status|dota2 ...
//
// `call` runs one operation and prints its result as JSON (exit 0), its error text on
// standard error (exit 1), or why the call was refused (exit 2). `bridge` speaks the
// page's protocol as JSON lines on standard input and output, one App for the run.
// The other commands are for people at a terminal (cli/commands.h).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/bridge.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "core/operations.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/library_search.h"
#endif

#ifndef TALVERIN_CATALOGUE_URL
#error "TALVERIN_CATALOGUE_URL must be set by the build"
#endif

namespace {

using namespace talverin;

using cli::kExitFailure;
using cli::kExitRefused;

struct Options {
    AppConfig config;
    bool help = false;  // --help before any command
    std::string command;
    std::vector<std::string> rest;
};

bool parseOptions(int argc, char** argv, Options& options) {
    options.config.catalogueUrl = TALVERIN_CATALOGUE_URL;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--catalogue" || arg == "--ca-file") && i + 1 < argc) {
            (arg == "--catalogue" ? options.config.catalogueUrl : options.config.http.caFile) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            break;
        }
    }
    if (i >= argc) return false;
    options.command = argv[i++];
    options.rest.assign(argv + i, argv + argc);
    if (options.command == "bridge") return options.rest.empty();
    if (options.command == "call") return !options.rest.empty();
    return cli::isCommand(options.command);
}

int runCall(App& app, const std::vector<std::string>& rest) {
    JsonValue args = JsonValue::array();
    for (std::size_t i = 1; i < rest.size(); ++i) {
        auto value = parseJson(rest[i]);
        if (!value) {
            std::cerr << "调用被拒绝: 参数" << i << value.error().message << '\n';
            return kExitRefused;
        }
        args.push_back(std::move(value).value());
    }
    const CallOutcome outcome = callOperation(app, rest[0], args);
    switch (outcome.kind) {
        case CallOutcome::Kind::Success:
            std::cout << outcome.value.dump() << '\n';
            return 0;
        case CallOutcome::Kind::Failure:
            std::cerr << outcome.text << '\n';
            return kExitFailure;
        case CallOutcome::Kind::Refused:
            std::cerr << outcome.text << '\n';
            return kExitRefused;
    }
    return kExitFailure;
}

// One of the commands for people: its usage is checked before App exists.
int runCommandLine(const Options& options) {
    const cli::ParsedCommand parsed = cli::parseCommand(options.command, options.rest);
    if (!parsed.line) {
        std::cerr << "用法错误: " << parsed.error << '\n' << cli::commandUsage(options.command);
        return kExitRefused;
    }
    if (parsed.line->help) {
        std::cout << cli::commandHelp(options.command);
        return cli::kExitSuccess;
    }
    App app(options.config, makePlatform());
    app.startup(nullptr);
    cli::Console console{std::cin, std::cout, std::cerr, cli::detectTerminal()};
    return cli::runCommand(app, *parsed.line, console);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Before anything loads a library: none from the program's folder or the current one.
    talverin::windows::restrictLibrarySearch();
    // Every text goes out as UTF-8; a Windows console shows it only on that code page.
    SetConsoleOutputCP(CP_UTF8);
#endif
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << cli::programHelp();
        return kExitRefused;
    }
    if (options.help) {
        std::cout << cli::programHelp();
        return cli::kExitSuccess;
    }
    if (cli::isCommand(options.command)) return runCommandLine(options);
    App app(options.config, makePlatform());
    app.startup(nullptr);
    if (options.command == "bridge") return runBridge(app, std::cin, std::cout);
    return runCall(app, options.rest);
}
