// talverin-testbed: the fake relays of a testbed, run inside its network namespace.
//
//   talverin-testbed FILE               answer as FILE describes until killed
//   talverin-testbed --nft FILE         print the nftables rules of the silent TCP ports
//   talverin-testbed --catalogue FILE   print a relay catalogue of FILE's regions
//
// One thread serves everything: echo requests seen on a raw ICMP socket (the kernel's
// own replies are switched off when any relay needs a delayed, repeated or missing
// reply), UDP port 27015 of every relay, and the accepting TCP ports. Replies wait in
// one queue ordered by the time they are due.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "testbed/relays.h"

namespace {

using namespace talverin::testbed;
using Clock = std::chrono::steady_clock;

// The UDP port bound on each relay whose udpOpen is set.
constexpr std::uint16_t kRelayPort = 27015;

// One datagram waiting to leave. `to` is its destination; `from` is set only for ICMP replies and
// selects their source address.
struct Reply {
    Clock::time_point due;
    int socket = -1;
    std::vector<std::uint8_t> bytes;
    sockaddr_in to{};
    std::optional<in_addr> from;  // source address of a raw ICMP reply

    // Used with std::greater, this turns the priority queue into a min-heap, so top() is the
    // earliest due reply.
    bool operator>(const Reply& other) const { return due > other.due; }
};

// Stored in endpoints_ at the same index as its pollfd in fds_. relay is null for the raw ICMP
// socket.
struct Endpoint {
    enum class Kind { Icmp, Udp, TcpListener } kind;
    const Relay* relay = nullptr;
    std::uint64_t probes = 0;  // UDP probes seen so far
};

// strerror(errno) is read here, so this must be called right after the failing system call.
[[noreturn]] void fail(const std::string& what) {
    std::cerr << "talverin-testbed: " << what << ": " << std::strerror(errno) << '\n';
    std::exit(1);
}

sockaddr_in socketAddress(in_addr address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr = address;
    result.sin_port = htons(port);
    return result;
}

// Sockets are non-blocking so the drain loops in serve end when a read would block instead of
// stalling the single thread.
int boundSocket(int type, in_addr address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail("bind " + addressText(address) + ":" + std::to_string(port));
    }
    if (type == SOCK_STREAM && ::listen(fd, 1024) != 0) fail("listen");
    return fd;
}

void setKernelEchoReplies(bool on) {
    std::ofstream sysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    sysctl << (on ? "0" : "1") << '\n';
    // A failed write, for example without privilege, only shows once the stream is flushed.
    if (!sysctl.flush()) fail("net.ipv4.icmp_echo_ignore_all");
}

// Ones'-complement sum over big-endian 16-bit words. An odd last byte counts as the high byte of a
// word padded with zero, and carries are folded back until the sum fits in 16 bits. For example,
// bytes 08 00 00 00 sum to 0x0800, giving checksum 0xF7FF.
std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Owns the sockets, the address-to-relay map and the reply queue. open() binds everything and must
// come before run().
class Responder {
public:
    explicit Responder(const Testbed& testbed) : testbed_(testbed) {}

    void open() {
        // When any relay needs a userspace reply, the kernel stops answering for all of them. The
        // raw socket then answers every relay, including those left with kernel behaviour.
        const bool kernel = testbed_.kernelAnswersAll();
        setKernelEchoReplies(kernel);
        for (const Relay& relay : testbed_.relays) {
            // These are pointers into testbed_.relays, so the Testbed must outlive the responder
            // and its vector must not change.
            relays_[relay.address.s_addr] = &relay;
            if (relay.udpOpen) add(boundSocket(SOCK_DGRAM, relay.address, kRelayPort), Endpoint::Kind::Udp, &relay);
            for (const TcpPort& port : relay.tcp) {
                if (port.mode == TcpMode::Refuse) continue;  // nothing listens: the kernel resets
                add(boundSocket(SOCK_STREAM, relay.address, port.port), Endpoint::Kind::TcpListener, &relay);
            }
        }
        // The raw ICMP socket is opened only when userspace answers; otherwise the kernel replies
        // on its own.
        if (!kernel) {
            const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd < 0) fail("raw ICMP socket");
            add(fd, Endpoint::Kind::Icmp, nullptr);
        }
    }

    [[noreturn]] void run() {
        std::uint8_t buffer[2048];
        for (;;) {
            sendDue();
            timespec wait{};
            timespec* timeout = nullptr;
            if (!queue_.empty()) {
                // Sleeps until the earliest reply is due, and an overdue one gives a zero timeout.
                // With an empty queue the timeout stays null and ppoll waits only for input.
                const auto left = std::max(queue_.top().due - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
                timeout = &wait;
            }
            if (::ppoll(fds_.data(), fds_.size(), timeout, nullptr) < 0 && errno != EINTR) fail("ppoll");
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i].revents == 0) continue;
                fds_[i].revents = 0;
                // Each serve branch drains its socket until a call would block, so one wakeup
                // handles every queued packet or connection.
                serve(fds_[i].fd, endpoints_[i], buffer, sizeof buffer);
            }
        }
    }

private:
    void add(int fd, Endpoint::Kind kind, const Relay* relay) {
        fds_.push_back({fd, POLLIN, 0});
        endpoints_.push_back({kind, relay, 0});
    }

    void serve(int fd, Endpoint& endpoint, std::uint8_t* buffer, std::size_t size) {
        switch (endpoint.kind) {
            case Endpoint::Kind::TcpListener:
                // Each connection is closed as soon as it is accepted, so the client sees a
                // completed handshake. The loop ends when accept4 fails on the empty non-blocking
                // listener.
                for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(client);
                return;
            case Endpoint::Kind::Udp:
                for (;;) {
                    sockaddr_in from{};
                    socklen_t length = sizeof from;
                    if (::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) return;
                    // The probe index modulo 10 is compared with udpAnswers. With udpAnswers 7,
                    // probes 0 to 6 of each ten are answered and 7 to 9 are ignored, counted per
                    // endpoint since start.
                    const auto probe = endpoint.probes++;
                    if (static_cast<int>(probe % 10) >= endpoint.relay->udpAnswers) continue;
                    static const std::string kAnswer = "testbed answer";
                    // The answer goes back out of the same bound socket, so its source is the
                    // relay address and port 27015.
                    schedule({Clock::now() + std::chrono::milliseconds(endpoint.relay->udpDelayMs), fd,
                              std::vector<std::uint8_t>(kAnswer.begin(), kAnswer.end()), from, std::nullopt});
                }
            // The UDP loop above only leaves through return, so control never falls into this
            // case.
            case Endpoint::Kind::Icmp:
                for (;;) {
                    // A raw socket read returns the whole IP packet, header included.
                    const ssize_t got = ::recv(fd, buffer, size, 0);
                    if (got < 0) return;
                    echoRequest(fd, buffer, static_cast<std::size_t>(got));
                }
        }
    }

    // A raw ICMP socket sees every ICMP packet of the namespace, our replies included:
    // only echo requests to a relay are answered.
    void echoRequest(int fd, const std::uint8_t* packet, std::size_t length) {
        const auto arrival = Clock::now();
        if (length < sizeof(iphdr)) return;
        const auto* ip = reinterpret_cast<const iphdr*>(packet);
        // ihl counts 32-bit words, so 5 means a 20-byte header. The packet must also hold at least
        // the 8-byte ICMP header.
        const std::size_t header = static_cast<std::size_t>(ip->ihl) * 4;
        if (length < header + 8 || packet[header] != ICMP_ECHO) return;
        // daddr is in network byte order, the same form as the s_addr keys.
        const auto relay = relays_.find(ip->daddr);
        if (relay == relays_.end()) return;
        const Relay& r = *relay->second;
        // A relay with the kernel off and no delay is the "none" case.
        if (!r.icmpKernel && !r.icmpDelayMs) return;  // silent
        std::vector<std::uint8_t> reply(packet + header, packet + length);
        reply[0] = ICMP_ECHOREPLY;
        // The checksum field is zeroed before the sum is taken over the whole ICMP message.
        // Identifier, sequence and payload are copied unchanged, so the sender can match the
        // reply.
        reply[2] = reply[3] = 0;
        const std::uint16_t sum = internetChecksum(reply.data(), reply.size());
        reply[2] = static_cast<std::uint8_t>(sum >> 8);
        reply[3] = static_cast<std::uint8_t>(sum & 0xff);
        in_addr source{};
        source.s_addr = ip->saddr;
        in_addr from{};
        from.s_addr = ip->daddr;
        // The delay runs from arrival, not from when the packet was processed. Copies are spaced
        // by icmpReplyGapMs: with delay 20, three replies and gap 5, they go at 20, 25 and 30 ms
        // after arrival.
        const auto due = arrival + std::chrono::milliseconds(r.icmpDelayMs.value_or(0));
        for (int copy = 0; copy < r.icmpReplies; ++copy) {
            // The reply goes to the request's sender with port 0. Its source is icmpFrom when set,
            // otherwise the relay address the request was sent to.
            schedule({due + copy * std::chrono::milliseconds(r.icmpReplyGapMs), fd, reply, socketAddress(source, 0),
                      r.icmpFrom.value_or(from)});
        }
    }

    void schedule(Reply reply) {
        // A reply already due, such as one with a 0 ms delay, leaves at once instead of waiting
        // for the next loop.
        if (reply.due <= Clock::now()) {
            send(reply);
        } else {
            queue_.push(std::move(reply));
        }
    }

    void sendDue() {
        while (!queue_.empty() && queue_.top().due <= Clock::now()) {
            // send takes the top element by reference, so it must finish before pop destroys it.
            send(queue_.top());
            queue_.pop();
        }
    }

    static void send(const Reply& reply) {
        iovec data{const_cast<std::uint8_t*>(reply.bytes.data()), reply.bytes.size()};
        msghdr message{};
        message.msg_name = const_cast<sockaddr_in*>(&reply.to);
        message.msg_namelen = sizeof reply.to;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        // An IP_PKTINFO message with ipi_spec_dst sets the outgoing packet's source address. This
        // lets a raw ICMP reply appear to come from the relay or from icmpFrom.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        if (reply.from) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst = *reply.from;
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
        ::sendmsg(reply.socket, &message, MSG_DONTWAIT);
    }

    const Testbed& testbed_;
    std::map<in_addr_t, const Relay*> relays_;
    std::vector<pollfd> fds_;
    std::vector<Endpoint> endpoints_;
    std::priority_queue<Reply, std::vector<Reply>, std::greater<>> queue_;
};

}  // namespace

int main(int argc, char** argv) {
    // A mode exists only with three arguments; a single FILE argument leaves it empty, which means
    // serve.
    const std::string mode = argc == 3 ? argv[1] : "";
    if (argc != 2 && !(argc == 3 && (mode == "--nft" || mode == "--catalogue"))) {
        std::cerr << "usage: talverin-testbed [--nft | --catalogue] FILE\n";
        return 2;
    }
    std::string error;
    const auto testbed = readTestbed(argv[argc - 1], error);
    if (!testbed) {
        std::cerr << "talverin-testbed: " << error << '\n';
        return 2;
    }
    if (mode == "--nft") {
        std::cout << nftRuleset(*testbed);
        return 0;
    }
    if (mode == "--catalogue") {
        std::cout << catalogueDocument(*testbed) << '\n';
        return 0;
    }
    // Replies leave within microseconds of their due time, also on a busy machine: the
    // responder's delays are what the tests and benchmarks hold the measurements to.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    // SCHED_FIFO needs privilege. Without it the responder still runs under normal scheduling and
    // only prints a warning.
    sched_param priority{};
    priority.sched_priority = 50;
    if (::sched_setscheduler(0, SCHED_FIFO, &priority) != 0) std::cerr << "talverin-testbed: no real-time priority\n";
    Responder responder(*testbed);
    responder.open();
    // Printed only after the sysctl is set and every socket is bound, so a caller waiting for this
    // line can start probing. endl flushes it through a pipe.
    std::cout << "ready" << std::endl;
    responder.run();
}
