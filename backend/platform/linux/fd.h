// A file descriptor that closes itself, and the wait for one with a deadline.
#pragma once

#include <unistd.h>

#include <utility>

#include "platform/network.h"

namespace talverin::linux_platform {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Milliseconds from now until `deadline` for poll(), rounded up so that a wait never
// ends before its deadline; 0 once it has passed.
int pollTimeout(MonoTime deadline);

}  // namespace talverin::linux_platform
