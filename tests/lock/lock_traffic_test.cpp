// What a lock does to traffic, against the fake relays of tests/lock/relays.json inside
// testbed/run.sh (CTest runs it there, as root): the whole path the page takes, through
// `talverin-cli bridge`, with the relays probed by the program's own measurements and by
// plain sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>

#include "support/bridge_client.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::vector<std::string> kKept = {"127.30.0.1", "127.30.0.2"};            // "fra"
const std::vector<std::string> kBlocked = {"127.31.0.1", "127.31.0.2", "127.31.0.3"};  // "sto", "ams"

class Socket {
public:
    Socket(int type, int protocol) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, protocol)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in socketAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return to;
}

bool readable(int fd, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1 && (entry.revents & POLLIN);
}

// Sends `message` from a connected socket and waits for any answer. A send the firewall
// refuses (EPERM) counts as no answer.
bool answers(int type, int protocol, const std::string& address, std::uint16_t port, const std::string& message) {
    Socket socket(type, protocol);
    const sockaddr_in to = socketAddress(address, port);
    if (socket.fd() < 0 || ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    if (::send(socket.fd(), message.data(), message.size(), 0) < 0) return false;
    if (!readable(socket.fd(), 500ms)) return false;
    char buffer[512];
    return ::recv(socket.fd(), buffer, sizeof buffer, 0) > 0;
}

bool udpAnswers(const std::string& address) { return answers(SOCK_DGRAM, 0, address, 27015, "probe"); }

std::uint16_t internetChecksum(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2) sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

// An echo request from a raw socket connected to `address`, so that only what comes
// from there is read; anything but an echo reply is passed over.
bool icmpAnswers(const std::string& address) {
    Socket socket(SOCK_RAW, IPPROTO_ICMP);
    const sockaddr_in to = socketAddress(address, 0);
    if (socket.fd() < 0 || ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    icmphdr echo{};
    echo.type = ICMP_ECHO;
    echo.un.echo.id = htons(static_cast<std::uint16_t>(::getpid()));
    echo.un.echo.sequence = htons(1);
    echo.checksum = internetChecksum(&echo, sizeof echo);
    if (::send(socket.fd(), &echo, sizeof echo, 0) < 0) return false;  // EPERM: dropped on the way out
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + 500ms;
    while (Clock::now() < deadline &&
           readable(socket.fd(), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        std::uint8_t packet[512];
        const ssize_t size = ::recv(socket.fd(), packet, sizeof packet, 0);
        if (size <= 0) continue;
        const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;  // the IPv4 header's length
        if (static_cast<std::size_t>(size) >= header + sizeof(icmphdr) && packet[header] == ICMP_ECHOREPLY) return true;
    }
    return false;
}

bool tcpConnects(const std::string& address) {
    Socket socket(SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in to = socketAddress(address, 27015);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd entry{socket.fd(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    return ::poll(&entry, 1, 2000) == 1 && ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
           error == 0;
}

// Per relay address, what the program's own measurements found: the latency by ICMP
// echo and the packet loss by the relays' UDP probe.
std::map<std::string, std::pair<std::int64_t, double>> measured(BridgeClient& bridge) {
    const json latencies = bridge.call("TestAllLatency")["result"];
    const json losses = bridge.call("TestPacketLoss", json::array({json::array({"fra", "sto", "ams"})}))["result"];
    std::map<std::string, std::pair<std::int64_t, double>> byAddress;
    for (const auto& server : latencies) byAddress[server["ips"][0]].first = server["latency"];
    for (const auto& server : losses) byAddress[server["ips"][0]].second = server["packetLoss"];
    return byAddress;
}

class LockTraffic : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVERIN_TESTBED") || !std::getenv("TALVERIN_TESTBED_CATALOGUE")) {
            GTEST_SKIP() << "needs the fake relays: run through testbed/run.sh as root (CTest does)";
        }
    }

    // What the sockets find: every kept relay answers UDP and ICMP, every blocked one
    // neither unless `blocking` is false; TCP connects to all of them either way.
    void expectTraffic(bool blocking, const char* when) {
        for (const auto& address : kKept) {
            EXPECT_TRUE(udpAnswers(address)) << when << ": UDP to kept " << address;
            EXPECT_TRUE(icmpAnswers(address)) << when << ": ICMP to kept " << address;
            EXPECT_TRUE(tcpConnects(address)) << when << ": TCP to kept " << address;
        }
        for (const auto& address : kBlocked) {
            EXPECT_EQ(udpAnswers(address), !blocking) << when << ": UDP to blocked " << address;
            EXPECT_EQ(icmpAnswers(address), !blocking) << when << ": ICMP to blocked " << address;
            EXPECT_TRUE(tcpConnects(address)) << when << ": TCP to blocked " << address;
        }
    }
};

TEST_F(LockTraffic, ALockStopsTheOtherRelaysAndAClearLetsThemThrough) {
    BridgeClient bridge(std::getenv("TALVERIN_TESTBED_CATALOGUE"));
    ASSERT_EQ(bridge.call("GetServerList")["result"].size(), 3u);
    expectTraffic(false, "before the lock");

    ASSERT_EQ(bridge.call("LockServers", json::array({json::array({"fra"})}))["result"], nullptr);
    expectTraffic(true, "locked");
    const auto locked = measured(bridge);
    EXPECT_EQ(locked.size(), 3u) << "one entry per server, by its first relay";
    for (const auto& [address, figures] : locked) {
        const bool kept = address.starts_with("127.30.");
        EXPECT_EQ(figures.first >= 0, kept) << address << " latency " << figures.first;
        EXPECT_EQ(figures.second, kept ? 0.0 : 100.0) << address << " packet loss";
    }

    ASSERT_EQ(bridge.call("ClearLock")["result"], nullptr);
    expectTraffic(false, "cleared");
    const auto cleared = measured(bridge);
    EXPECT_EQ(cleared.size(), 3u);
    for (const auto& [address, figures] : cleared) {
        EXPECT_GE(figures.first, 0) << address << " latency";
        EXPECT_EQ(figures.second, 0.0) << address << " packet loss";
    }
}

}  // namespace
}  // namespace talverin::test
