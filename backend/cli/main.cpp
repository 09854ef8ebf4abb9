// talverin-cli: every operation of App from a terminal or a script.
//
//   talverin-cli [--catalogue URL] [--ca-file FILE] call OPERATION [ARG_JSON ...]
//   talverin-cli [--catalogue URL] [--ca-file FILE] bridge
//
// `call` runs one operation and prints its result as JSON (exit 0), its error text on
// standard error (exit 1), or why the call was refused (exit 2). `bridge` speaks the
// page's protocol as JSON lines on standard input and output, one App for the run.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/bridge.h"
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

constexpr const char* kUsage =
    "用法: talverin-cli [--catalogue URL] [--ca-file FILE] call OPERATION [ARG_JSON ...]\n"
    "      talverin-cli [--catalogue URL] [--ca-file FILE] bridge\n";

constexpr int kExitFailure = 1;
constexpr int kExitRefused = 2;

struct Options {
    AppConfig config;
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
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            break;
        }
    }
    if (i >= argc) return false;
    options.command = argv[i++];
    options.rest.assign(argv + i, argv + argc);
    return options.command == "bridge" ? options.rest.empty() : options.command == "call" && !options.rest.empty();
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
        std::cerr << kUsage;
        return kExitRefused;
    }
    App app(options.config, makePlatform());
    app.startup(nullptr);
    if (options.command == "bridge") return runBridge(app, std::cin, std::cout);
    return runCall(app, options.rest);
}
