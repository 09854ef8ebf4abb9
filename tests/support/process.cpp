/*
 * Starts a child through posix_spawn with pipes on its standard input and output, and optionally
 * error, then lets a test write, read lines against a deadline, drain and reap it. buffered_
 * carries bytes read past the last returned line from readLine into readAll, and status_ caches
 * the reaped status so wait, kill and the destructor never act on a pid that was already reaped.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace talverin::test {

namespace {

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

}  // namespace

std::string binaryPath(const std::string& program) { return std::string(TALVERIN_BIN_DIR) + "/" + program; }

Process::Process(std::vector<std::string> argv, bool captureStderr) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not take the test with it
    // err stays -1 when standard error is not captured, so err_ marks that case for readAllErrors
    // and the destructor.
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        (captureStderr && pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are O_CLOEXEC, so only these dup2 copies survive exec and the child holds none of
    // the parent's ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (captureStderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // After the spawn, the parent closes the child's ends, so closeInput reaches the child as end
    // of input and the child's exit reaches readAll as end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (captureStderr) ::close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

Process::~Process() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

void Process::write(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(in_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, a child that closed its input makes write fail with EPIPE, which
        // lands here.
        if (n <= 0) throw std::runtime_error("write to child failed");
        written += static_cast<std::size_t>(n);
    }
}

void Process::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        // A poll that times out or is interrupted loops back, where the recomputed time left
        // decides whether to give up.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // At end of output, a partial line without a newline stays in buffered_ for readAll.
        if (n <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

std::string Process::readAll() {
    std::string text = std::move(buffered_);
    buffered_.clear();
    return text + drain(out_);
}

std::string Process::readAllErrors() { return err_ >= 0 ? drain(err_) : std::string(); }

int Process::wait() {
    if (status_) return *status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

void Process::kill(int signal) {
    if (!status_) ::kill(pid_, signal);
}

// Input is written and closed before any output is read; then output and errors are drained and
// the child reaped.
Completed run(std::vector<std::string> argv, const std::string& input) {
    Process process(std::move(argv), true);
    process.write(input);
    process.closeInput();
    Completed done;
    done.out = process.readAll();
    done.err = process.readAllErrors();
    done.status = process.wait();
    return done;
}

}  // namespace talverin::test
