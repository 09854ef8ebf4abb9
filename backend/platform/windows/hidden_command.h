// Running system tools (netsh, sc, net) through cmd.exe with no window.
#pragma once

#include <chrono>
#include <cstddef>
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
    // Runs `command` as run() does, but keeps what it prints on its standard output; an
    // error only when it could not be run or did not end in time. Runners that cannot
    // read output refuse.
    virtual Result<CommandOutput> capture(const std::string& command) {
        (void)command;
        return Error{"无法读取命令的输出"};
    }
};

// runHiddenCmd: the system directory's cmd.exe runs the command with no window and its
// standard handles on the null device. A command that has not ended within the time
// limit is ended, with whatever it started, and fails.
class HiddenCommandRunner final : public CommandRunner {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{30'000};

    explicit HiddenCommandRunner(std::chrono::milliseconds timeLimit = kDefaultTimeLimit)
        : timeLimit_(timeLimit) {}
    Status run(const std::string& command) override;
    // The same, with a pipe in place of the null device for its standard output.
    Result<CommandOutput> capture(const std::string& command) override;

private:
    std::chrono::milliseconds timeLimit_;
};

// The longest command line cmd.exe accepts, in UTF-16 units.
constexpr std::size_t kMaxCommandLine = 8191;

// The command line that runs `command` through `program` (cmd.exe): AutoRun commands
// and delayed expansion off, and the command's metacharacters escaped so that it
// stays one plain command. Refuses what cannot be made plain: control characters and
// "%", which cmd.exe expands on its command line whatever precedes it.
Result<std::wstring> commandLine(std::wstring_view program, std::string_view command);

// Whether `command` fits cmd.exe's line limit as the system's cmd.exe receives it.
Status checkCommandLength(std::string_view command);

// "exit status N": decimal, or hexadecimal with "0x" from 65536 on (NTSTATUS codes).
std::string exitStatusText(unsigned long code);

// Sets each service the firewall needs to start automatically and starts it: eight
// commands, one after another, every failure ignored.
void ensureFirewallServices(CommandRunner& runner);

}  // namespace talverin::windows
