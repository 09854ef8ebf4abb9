// A child process with pipes to its standard input and output, for tests that drive
// the programs the way scripts and the desktop shell do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace talverin::test {

std::string binaryPath(const std::string& program);  // a program in the build's bin/

class Process {
public:
    // Starts `argv` (argv[0] a path). Standard error is inherited unless captured.
    explicit Process(std::vector<std::string> argv, bool captureStderr = false);
    ~Process();  // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void write(const std::string& text);
    void closeInput();
    // One line of standard output without its newline, or nullopt at the end of the
    // output or when `timeout` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Everything left on standard output (and standard error when captured).
    std::string readAll();
    std::string readAllErrors();
    // Waits for the child and returns its exit status (or 128 + signal).
    int wait();
    void kill(int signal);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

// Runs a program to its end: exit status, standard output and standard error.
struct Completed {
    int status = -1;
    std::string out, err;
};
Completed run(std::vector<std::string> argv, const std::string& input = "");

}  // namespace talverin::test
