// The echo socket through talverin-probe. The helper runs for as long as the socket:
// started with an empty environment on one end of a socket pair (its standard input
// and output), it says "ready" once it holds its raw socket and has dropped its rights,
// takes one line per echo request and answers with the replies that match, each with
// the kernel's receive stamp and the moment the helper sent the request. The helper
// may be slow to wake when the machine is busy, so the round trip is taken from its
// two stamps and laid from the moment the program handed the request over: as
// accurate as a raw socket of the program's own. Going away, the socket ends the
// helper.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "core/icmp_echo.h"
#include "platform/linux/arrival_time.h"
#include "platform/linux/fd.h"
#include "platform/linux/icmp_route.h"
#include "probe/probe_lines.h"

namespace talverin::linux_platform {

namespace {

constexpr auto kStartWait = std::chrono::seconds(3);

class HelperIcmpSocket final : public IcmpSocket {
public:
    HelperIcmpSocket(pid_t pid, Fd channel, Fd wake) : pid_(pid), channel_(std::move(channel)), wake_(std::move(wake)) {}

    ~HelperIcmpSocket() override {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    // Waits for the helper's first line; true when it is "ready".
    bool started() {
        setReadDeadline(MonoClock::now() + kStartWait);
        const auto line = readLine();
        setReadDeadline(MonoTime::max());
        return line == "ready";
    }

    bool sendTo(const Ipv4Address& to, std::span<const std::uint8_t> message) override {
        const MonoTime handedOver = MonoClock::now();  // before any wait for the channel
        if (closed_.load()) return false;
        const auto echo = parseIcmp(message);
        if (!echo || echo->type != kIcmpEchoRequest || !echo->echo) return false;
        const std::string line =
            probe::formatOrder({to, echo->echo->identifier, echo->echo->sequence, echo->echo->data}) + "\n";
        std::lock_guard lock(writeMutex_);
        noteSent({to, echo->echo->identifier, echo->echo->sequence}, handedOver);
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t sent = ::send(channel_.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    void setReadDeadline(MonoTime deadline) override {
        std::lock_guard lock(deadlineMutex_);
        deadline_ = deadline;
    }

    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
        while (const auto line = readLine()) {
            const auto answer = probe::parseAnswer(*line);
            if (!answer) continue;  // an "error" line: that request gets no answer
            const std::size_t length = std::min(buffer.size(), answer->message.size());
            std::memcpy(buffer.data(), answer->message.data(), length);
            lastSource_ = answer->from;
            lastArrival_ = arrival(*answer);
            return length;
        }
        return std::nullopt;
    }

    std::optional<MonoTime> lastArrival() const override { return lastArrival_; }
    std::optional<Ipv4Address> lastSource() const override { return lastSource_; }

    void close() override {
        if (closed_.exchange(true)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }

private:
    // The next whole line from the helper; nullopt at the deadline, on close, or when the
    // helper has gone. A line longer than the protocol allows is dropped.
    std::optional<std::string> readLine() {
        const MonoTime deadline = readDeadline();
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.size() <= probe::kMaxLine) return line;
                continue;
            }
            if (closed_.load()) return std::nullopt;
            pollfd fds[2] = {{channel_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, pollTimeout(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || closed_.load()) return std::nullopt;
            char chunk[8192];
            const ssize_t got = ::recv(channel_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) return std::nullopt;
            if (pending_.size() > 4 * probe::kMaxLine) pending_.clear();  // a line without end
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    MonoTime readDeadline() {
        std::lock_guard lock(deadlineMutex_);
        return deadline_;
    }

    using RequestKey = std::tuple<Ipv4Address, std::uint16_t, std::uint16_t>;  // to, id, sequence

    // Under the write lock. Requests never answered are forgotten once many wait.
    void noteSent(const RequestKey& key, MonoTime at) {
        std::lock_guard lock(sentMutex_);
        if (sent_.size() >= kRemembered) sent_.clear();
        sent_[key] = at;
    }

    static std::chrono::nanoseconds toDuration(const probe::Stamp& stamp) {
        return std::chrono::seconds(stamp.seconds) + std::chrono::nanoseconds(stamp.nanoseconds);
    }

    MonoTime arrival(const probe::EchoAnswer& answer) {
        const auto received = timespec{static_cast<time_t>(answer.received.seconds),
                                       static_cast<long>(answer.received.nanoseconds)};
        const auto reply = parseIcmp(answer.message);
        if (!reply || !reply->echo) return monotonicArrival(received);
        std::lock_guard lock(sentMutex_);
        const auto found = sent_.find(RequestKey{answer.from, reply->echo->identifier, reply->echo->sequence});
        if (found == sent_.end()) return monotonicArrival(received);
        const auto roundTrip = std::max(std::chrono::nanoseconds::zero(),
                                        toDuration(answer.received) - toDuration(answer.sent));
        const MonoTime at = found->second + std::chrono::duration_cast<MonoClock::duration>(roundTrip);
        sent_.erase(found);
        return at;
    }

    static constexpr std::size_t kRemembered = 4096;

    const pid_t pid_;
    Fd channel_;
    Fd wake_;
    std::mutex writeMutex_;
    std::mutex sentMutex_;
    std::map<RequestKey, MonoTime> sent_;  // when each request was handed to the helper
    std::string pending_;  // only the receiving thread touches these three
    std::optional<MonoTime> lastArrival_;
    std::optional<Ipv4Address> lastSource_;
    std::atomic<bool> closed_{false};
    std::mutex deadlineMutex_;
    MonoTime deadline_ = MonoTime::max();
};

// The helper on one end of a socket pair as its standard input and output, its errors
// to /dev/null, with no environment at all; -1 when it cannot be started.
pid_t spawnHelper(const std::string& path, int channel) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    ::posix_spawn_file_actions_adddup2(&actions, channel, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, channel, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

}  // namespace

std::unique_ptr<IcmpSocket> openHelperIcmp(const std::string& path) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    Fd ours(ends[0]);
    Fd theirs(ends[1]);
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return nullptr;
    const pid_t pid = spawnHelper(path, theirs.get());
    if (pid < 0) return nullptr;
    theirs.reset();
    auto socket = std::make_unique<HelperIcmpSocket>(pid, std::move(ours), std::move(wake));
    if (!socket->started()) return nullptr;
    return socket;
}

}  // namespace talverin::linux_platform
