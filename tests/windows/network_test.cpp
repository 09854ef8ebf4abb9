// The Winsock network layer against responders on 127.0.0.1. Wine hands sockets to the
// host, so these are the host's loopback sockets; the raw ICMP socket needs root.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "core/icmp_echo.h"
#include "platform/windows/network_parts.h"
#include "platform/windows/socket_handle.h"
#include "support/address_cases.h"

namespace talverin::windows::test {
namespace {

using talverin::test::expectParsesAddressesAsTheTableSays;
using talverin::test::expectResolvesLiteralsWithoutTheResolver;

using namespace std::chrono_literals;

constexpr Ipv4Address kLoopback{127, 0, 0, 1};

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, kLoopback.data(), 4);
    return address;
}

// A socket of `type` bound to 127.0.0.1 on a port the system picks.
SocketHandle boundSocket(int type, std::uint16_t& port) {
    // Each call starts Winsock before any socket is made; the helper may be the first network code
    // a test runs.
    startWinsock();
    SocketHandle socket(::socket(AF_INET, type, 0));
    sockaddr_in address = loopbackAddress(0);
    // On a failed bind the caller gets an empty handle and `port` keeps whatever value it had.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    int length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return socket;
}

// A port of 127.0.0.1 where nothing listens (it was free a moment ago).
std::uint16_t closedPort(int type) {
    // The bound socket comes back as a temporary that is dropped at the end of the statement; only
    // its port number is kept.
    std::uint16_t port = 0;
    boundSocket(type, port);
    return port;
}

std::string target(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(WinsockAddresses, ParseAndResolveAsOnEveryOs) {
    auto network = makeNetwork();
    expectParsesAddressesAsTheTableSays(*network);
    expectResolvesLiteralsWithoutTheResolver(*network);
}

TEST(WinsockTcp, ConnectsOnlyWhereSomethingListensInTime) {
    std::uint16_t listening = 0;
    SocketHandle listener = boundSocket(SOCK_STREAM, listening);
    // Nothing ever accepts on this listener; the connects below succeed by being queued in its
    // backlog of 16.
    ASSERT_EQ(::listen(listener.get(), 16), 0);
    const std::uint16_t closed = closedPort(SOCK_STREAM);

    const struct {
        std::string target;
        std::chrono::nanoseconds timeout;
        bool connects;
    } cases[] = {
        {target(listening), 2s, true},
        {"localhost:" + std::to_string(listening), 2s, true},
        {target(closed), 2s, false},
        {target(listening), 0s, false},  // no time at all
        {"127.0.0.1", 2s, false},        // no port
        {"127.0.0.1:", 2s, false},
        {"[::1]:" + std::to_string(closed), 2s, false},
    };
    // The cases cover a literal address, a name that must resolve, a port with no listener, a zero
    // timeout against a live listener, a target without a port or with an empty one, and an IPv6
    // loopback target.
    auto network = makeNetwork();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(network->connectTcp(c.target, c.timeout), c.connects);
    }
}

// Answers every datagram with the same bytes and "!" after them, until stopped.
class UdpEchoResponder {
public:
    // Port 0 lets the system choose; a given port is used to answer on a port that a test has
    // already sent to.
    explicit UdpEchoResponder(std::uint16_t port = 0) {
        startWinsock();
        socket_.reset(::socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in address = loopbackAddress(port);
        // A failed bind is only recorded in `ok_`; the serving thread is started either way, so
        // tests must check ok() first.
        ok_ = ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        int length = sizeof address;
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread is started last, once the socket and port are set, because serve() reads
        // them.
        thread_ = std::thread([this] { serve(); });
    }
    ~UdpEchoResponder() {
        // serve() sees the flag within one 20 ms select slice, so join() returns shortly after.
        stop_ = true;
        // Joining in the destructor body keeps the socket member alive until the thread has
        // stopped using it.
        thread_.join();
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_.get(), &readable);
            timeval slice{0, 20'000};
            // The first argument of select is ignored by Winsock. The short slice bounds how long
            // a stop request waits, and a timeout or error just loops back to check it.
            if (::select(0, &readable, nullptr, nullptr, &slice) <= 0) continue;
            char buffer[512];
            sockaddr_in from{};
            int length = sizeof from;
            // One byte of the 512 is held back so the "!" always fits: "probe" (5 bytes) goes back
            // as "probe!" (6 bytes).
            const int got = ::recvfrom(socket_.get(), buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A failed read is passed over, so the responder stays up for the next datagram.
            if (got < 0) continue;
            buffer[got] = '!';
            ::sendto(socket_.get(), buffer, got + 1, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    SocketHandle socket_;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

IpAddress loopbackIp() {
    IpAddress address;
    // Only the four IPv4 bytes of the loopback address are copied into the front of `bytes`.
    std::copy(kLoopback.begin(), kLoopback.end(), address.bytes.begin());
    return address;
}

TEST(WinsockUdp, ExchangesDatagramsAndCutsALongOneToTheBuffer) {
    UdpEchoResponder responder;
    ASSERT_TRUE(responder.ok());
    auto network = makeNetwork();
    auto socket = network->openUdp(loopbackIp(), responder.port());
    ASSERT_NE(socket, nullptr);
    // The deadline bounds every send and receive on this socket for the rest of the test.
    socket->setDeadline(network->now() + 5s);

    ASSERT_TRUE(socket->send(bytes("probe")));
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(socket->receive(buffer), 6u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), "probe!");

    ASSERT_TRUE(socket->send(bytes("a longer probe")));
    std::array<std::uint8_t, 4> small{};
    // The reply "a longer probe!" is 15 bytes; with 4 bytes of room the receive reports 4 and
    // keeps the first four, "a lo".
    EXPECT_EQ(socket->receive(small), 4u);
    EXPECT_EQ(std::string(small.begin(), small.end()), "a lo");
}

TEST(WinsockUdp, PortUnreachableReportEndsNeitherTheWaitNorLaterCalls) {
    const std::uint16_t port = closedPort(SOCK_DGRAM);
    auto network = makeNetwork();
    auto socket = network->openUdp(loopbackIp(), port);
    ASSERT_NE(socket, nullptr);
    std::array<std::uint8_t, 64> buffer{};

    // The host answers this datagram with "port unreachable".
    socket->setDeadline(network->now() + 5s);
    ASSERT_TRUE(socket->send(bytes("nobody")));
    // The pause gives the host's port-unreachable report time to arrive before the receive below
    // starts waiting.
    std::this_thread::sleep_for(50ms);
    const MonoTime deadline = network->now() + 200ms;
    socket->setDeadline(deadline);
    EXPECT_FALSE(socket->receive(buffer));
    // A receive that stopped early on the report would leave the clock short of the deadline.
    EXPECT_GE(network->now(), deadline) << "the receive ended before its deadline";

    // Now something answers there: the same socket goes on working.
    UdpEchoResponder responder(port);
    ASSERT_TRUE(responder.ok());
    socket->setDeadline(network->now() + 5s);
    ASSERT_TRUE(socket->send(bytes("hello")));
    EXPECT_EQ(socket->receive(buffer), 6u);
}

TEST(WinsockUdp, OpensIpv4Only) {
    auto network = makeNetwork();
    const auto v6 = network->parseAddress("::1");
    ASSERT_TRUE(v6);
    // An IPv6 address is refused with a null socket whatever the port.
    EXPECT_EQ(network->openUdp(*v6, 9), nullptr);
}

class WinsockIcmp : public ::testing::Test {
protected:
    void SetUp() override {
        // The identifier given here is the one the echo test below sends and filters on.
        socket_ = network_->openIcmp(0x7a1e);
        // GTEST_SKIP in SetUp marks the test skipped and keeps its body from running.
        if (!socket_) GTEST_SKIP() << "no raw ICMP socket here (it needs root under Wine)";
    }
    std::shared_ptr<Network> network_ = makeNetwork();
    std::unique_ptr<IcmpSocket> socket_;
};

TEST_F(WinsockIcmp, EchoReplyArrivesWithoutItsIpHeader) {
    const IcmpEcho echo{0x7a1e, 3, {'t', 'a', 'l', 'v'}};
    ASSERT_TRUE(socket_->sendTo(kLoopback, encodeEcho(kIcmpEchoRequest, echo)));
    socket_->setReadDeadline(network_->now() + 5s);
    // A raw socket also sees the request itself coming in on the loopback interface.
    for (;;) {
        std::array<std::uint8_t, 1500> buffer{};
        const auto length = socket_->receive(buffer);
        // The read deadline set above ends this loop with a failure if no matching reply arrives
        // within 5 s.
        ASSERT_TRUE(length) << "no echo reply";
        const auto message = parseIcmp(std::span(buffer.data(), *length));
        ASSERT_TRUE(message) << "not an ICMP message from its type byte on";
        // The request itself, other ICMP traffic and echoes carrying other identifiers are read
        // and passed over.
        if (message->type != kIcmpEchoReply || !message->echo || message->echo->identifier != echo.identifier) continue;
        // The length starts at the ICMP type byte: an 8-byte echo header plus 4 data bytes gives
        // 12, with no 20-byte IPv4 header in front.
        EXPECT_EQ(*length, 8u + echo.data.size());
        EXPECT_EQ(message->echo->sequence, echo.sequence);
        EXPECT_EQ(message->echo->data, echo.data);
        break;
    }
}

TEST_F(WinsockIcmp, MessageLongerThanTheBufferArrivesCut) {
    const IcmpEcho echo{0x7a1f, 4, std::vector<std::uint8_t>(64, 0xab)};
    ASSERT_TRUE(socket_->sendTo(kLoopback, encodeEcho(kIcmpEchoRequest, echo)));
    socket_->setReadDeadline(network_->now() + 5s);
    // Room for the IPv4 header and the echo header only.
    for (;;) {
        // 28 bytes hold the 20-byte IPv4 header and the 8-byte echo header, so the 64 data bytes
        // do not fit.
        std::array<std::uint8_t, 28> buffer{};
        const auto length = socket_->receive(buffer);
        ASSERT_TRUE(length) << "no echo reply";
        // Every message read, the request included, is cut the same way: 28 bytes read, minus the
        // 20-byte IPv4 header, leaves 8.
        ASSERT_EQ(*length, 8u);
        const auto message = parseIcmp(std::span(buffer.data(), *length));
        ASSERT_TRUE(message && message->echo);
        if (message->type == kIcmpEchoReply && message->echo->identifier == echo.identifier) break;
    }
}

TEST_F(WinsockIcmp, ReceiveEndsAtItsDeadlineAndOnClose) {
    std::array<std::uint8_t, 1500> buffer{};
    const MonoTime deadline = network_->now() + 100ms;
    socket_->setReadDeadline(deadline);
    // Whatever ICMP the host has in flight is read and passed over until the deadline.
    while (socket_->receive(buffer)) {
    }
    // The drain loop ends only when a receive fails, and that must not happen before the deadline.
    EXPECT_GE(network_->now(), deadline);

    socket_->setReadDeadline(MonoTime::max());
    // The receive runs on another thread with no deadline, so the only thing that can end it is
    // the close below.
    auto blocked = std::async(std::launch::async, [&] {
        while (socket_->receive(buffer)) {
        }
    });
    // The pause lets the other thread block in its receive before the socket is closed under it.
    std::this_thread::sleep_for(50ms);
    socket_->close();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready) << "close left the receive blocked";
    socket_->close();  // a second close is harmless
    // Sending on a closed socket fails rather than reopening it.
    EXPECT_FALSE(socket_->sendTo(kLoopback, encodeEcho(kIcmpEchoRequest, IcmpEcho{1, 1, {}})));
}

}  // namespace
}  // namespace talverin::windows::test
