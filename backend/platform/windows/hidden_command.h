// Running system tools (netsh, sc, net) through cmd.exe with no window.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace talverin::windows {

// The seam the firewall code runs its commands through; tests put a fake here.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs `command` and waits for it: success on exit code 0, else "exit status N".
    virtual Status run(const std::string& command) = 0;
};

// runHiddenCmd: `cmd.exe /c "<command>"`, cmd.exe taken from the search path, its
// window hidden, its standard handles on the null device, waited for without limit.
class HiddenCommandRunner final : public CommandRunner {
public:
    Status run(const std::string& command) override;
};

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
