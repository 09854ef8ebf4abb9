// Running system tools (netsh, sc, net) through cmd.exe with no window.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace talverin::windows {

// What a command printed on its standard output (as UTF-8) and how it ended.
struct CommandOutput {
    unsigned long exitCode = 0;
    std::string text;
};

// The seam the firewall code runs its commands through; tests put a fake here.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs `command` and waits for it: success on exit code 0, else "exit status N".
    virtual Status run(const std::string& command) = 0;
    // Runs `command` as run() does, but keeps what it prints; an error only when it
    // could not be run. Runners that cannot read output refuse.
    virtual Result<CommandOutput> capture(const std::string& command) {
        (void)command;
        return Error{"无法读取命令的输出"};
    }
};

// runHiddenCmd: `cmd.exe /c "<command>"`, cmd.exe taken from the search path, its
// window hidden, its standard handles on the null device, waited for without limit.
// capture() hands it a pipe for its standard output instead (command_capture.cpp).
class HiddenCommandRunner final : public CommandRunner {
public:
    Status run(const std::string& command) override;
    Result<CommandOutput> capture(const std::string& command) override;
};

// Shared by the runner's two ways of starting cmd.exe. The program's full path, found
// on the search path; empty when it is not there.
std::wstring findOnPath(const wchar_t* program);
// Held while handles that a child may inherit exist, so that no other child started
// at the same time inherits them.
std::mutex& inheritanceMutex();

// The command line for cmd.exe: each argument holding a blank or a tab is quoted,
// with backslashes before a quote and the quotes inside escaped.
std::wstring commandLine(std::wstring_view program, std::wstring_view switches,
                         std::wstring_view command);

// "exit status N": decimal, or hexadecimal with "0x" from 65536 on (NTSTATUS codes).
std::string exitStatusText(unsigned long code);

// Sets each service the firewall needs to start automatically and starts it: eight
// commands, one after another, every failure ignored.
void ensureFirewallServices(CommandRunner& runner);

}  // namespace talverin::windows
