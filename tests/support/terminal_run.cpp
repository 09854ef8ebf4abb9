/*
 * Runs a program under forkpty, types the input into the terminal, and collects everything the
 * terminal shows until the other end closes or a two-minute deadline passes. It then reaps the
 * child and strips the CRs of line ends.
 */
#include "support/terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace talverin::test {

namespace {

// Runs in the forked child: NO_COLOR is removed before the changes apply, so only an explicit
// entry keeps it; _exit(127) after a failed execv leaves the parent's stdio buffers and exit
// handlers alone.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const EnvironmentChanges& environment) {
    if (!environment.contains("NO_COLOR")) ::unsetenv("NO_COLOR");
    for (const auto& [name, value] : environment) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

std::string withoutCarriageReturnsBeforeNewlines(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR before an LF goes: "a\r\nb\r" becomes "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

Completed runOnTerminal(const std::vector<std::string>& argv, const std::string& input,
                        const EnvironmentChanges& environment, unsigned short columns) {
    winsize size{};
    size.ws_row = 50;
    size.ws_col = columns;
    int master = -1;
    // The child gets the terminal's other end as its standard input, output and error.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) execChild(argv, environment);

    // The line discipline keeps what is typed until the program reads it.
    if (!input.empty() && ::write(master, input.data(), input.size()) < 0) {
        throw std::runtime_error("cannot type at the terminal");
    }
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        // The 200 ms poll bounds how long a silent child can keep the deadline from being checked.
        if (::poll(&fd, 1, 200) == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO: every copy of the terminal's other end is closed
    }
    ::close(master);
    // Reaped after the output ends or the kill, with the same status encoding as Process::wait.
    int status = 0;
    ::waitpid(pid, &status, 0);
    Completed done;
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    done.out = withoutCarriageReturnsBeforeNewlines(shown);
    return done;
}

}  // namespace talverin::test
