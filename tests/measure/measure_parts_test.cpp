// The parts of the measurements that need no relay: the echo and probe bytes, the two
// sort orders, and the TCP and loss paths against a network that records its use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/icmp_echo.h"
#include "core/latency.h"
#include "core/packet_loss.h"
#include "core/relay_probe.h"
#include "platform/linux/posix_network.h"
#include "measure/server_record.h"
#include "support/address_cases.h"

namespace talverin {
namespace {

using namespace std::chrono_literals;

TEST(EchoCodec, EncodesTheNineByteRequestWithItsChecksum) {
    const std::vector<std::uint8_t> expected{0x08, 0x00, 0x95, 0xca, 0x12, 0x34, 0x00, 0x01, 0x50};
    // Identifier 0x1234, sequence 1 and one data byte give the nine expected bytes.
    EXPECT_EQ(encodeEcho(kIcmpEchoRequest, {0x1234, 1, {0x50}}), expected);
    EXPECT_EQ(internetChecksum(expected), 0);  // a correct checksum sums to zero
}

TEST(EchoCodec, ParsesRepliesAndTellsOtherMessagesApart) {
    const std::vector<std::uint8_t> reply{0x00, 0x00, 0x9d, 0xca, 0x12, 0x34, 0x00, 0x07, 0x50};
    const auto echo = parseIcmp(reply);
    ASSERT_TRUE(echo && echo->echo);
    EXPECT_EQ(echo->type, kIcmpEchoReply);
    EXPECT_EQ(echo->echo->identifier, 0x1234);
    EXPECT_EQ(echo->echo->sequence, 7);

    // A message of another type parses, but without an echo part.
    const std::vector<std::uint8_t> unreachable{0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto other = parseIcmp(unreachable);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, 3);
    EXPECT_FALSE(other->echo);

    // A message too short to parse gives no result at all.
    EXPECT_FALSE(parseIcmp(std::vector<std::uint8_t>{0x00, 0x00, 0xff}));
}

TEST(RelayProbe, IsTheRelaysPingRequestZeroFilledTo416Bytes) {
    const auto payload = relayProbePayload();
    const std::uint8_t head[] = {0x01, 0x00, 's', 'd', 'p', 'i', 'n', 'g', 0x6a, 0xd6, 0x43, 0x80, 0xfc, 0x1f};
    ASSERT_EQ(payload.size(), 416u);
    // The first 14 bytes must match as given; the next check requires every byte after them to be
    // zero.
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), payload.begin()));
    EXPECT_TRUE(std::all_of(payload.begin() + 14, payload.end(), [](std::uint8_t b) { return b == 0; }));
}

ServerList withLatencies(std::initializer_list<std::int64_t> values) {
    ServerList servers;
    // Each code is its index as text, with no addresses and the given latency.
    for (const auto value : values) servers.push_back(server(std::to_string(servers.size()), {}, value));
    return servers;
}

// Example: {45, -1, 12, -1, 80} gives {12, 45, 80, -1, -1}: -1, though numerically smallest, goes
// after every measured value.
TEST(SortOrders, LatencySmallestFirstAndNoAnswerLast) {
    ServerList servers = withLatencies({45, -1, 12, -1, 80});
    sortByLatency(servers);
    std::vector<std::int64_t> order;
    for (const auto& record : servers) order.push_back(record.Latency);
    EXPECT_EQ(order, (std::vector<std::int64_t>{12, 45, 80, -1, -1}));
}

TEST(SortOrders, LossIsStableWithUnmeasuredLastInTheirOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* code;
        double loss;
    } incoming[] = {{"a", 20}, {"b", -1}, {"c", 0}, {"d", 20}, {"e", 100}, {"f", nan}, {"g", -5}};
    ServerList servers;
    for (const auto& [code, loss] : incoming) servers.push_back(server(code, {}, kLatencyNotMeasured, loss));
    const ServerList before = servers;

    std::string order;
    // c (0), then a and d (both 20, in input order), e (100); then b (-1), f (NaN) and g (-5) keep
    // their input order at the end.
    for (const auto& record : SortServersByPacketLoss(servers)) order += record.Code;
    EXPECT_EQ(order, "cadebfg");
    // The sort returns a new list; the one it was given keeps its order.
    for (std::size_t i = 0; i < servers.size(); ++i) EXPECT_EQ(servers[i].Code, before[i].Code);
}

TEST(NetworkAddresses, ParseAndResolveAsOnEveryOs) {
    auto network = linux_platform::makeNetwork();
    test::expectParsesAddressesAsTheTableSays(*network);
    test::expectResolvesLiteralsWithoutTheResolver(*network);
}

// No ICMP socket, TCP connections accepted only by the listed targets, and a record of
// every dial and UDP socket. Addresses parse as the real network parses them.
class RecordingNetwork final : public Network {
public:
    explicit RecordingNetwork(std::set<std::string> accepting) : accepting_(std::move(accepting)) {}

    // Without an ICMP socket, latency measurement has to fall back on TCP.
    std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t) override { return nullptr; }
    // The mutex guards the record against calls arriving at the same time.
    bool connectTcp(const std::string& target, std::chrono::nanoseconds) override {
        std::lock_guard lock(mutex_);
        dialled.push_back(target);
        return accepting_.contains(target);
    }
    std::unique_ptr<UdpSocket> openUdp(const IpAddress&, std::uint16_t) override {
        std::lock_guard lock(mutex_);
        ++udpSockets;
        // Every UDP socket fails, but each attempt is counted.
        return nullptr;
    }
    std::optional<IpAddress> parseAddress(std::string_view text) override { return real_->parseAddress(text); }
    // Never resolves, so a host name never becomes an IPv4 address here.
    std::optional<Ipv4Address> resolveIp4(const std::string&) override { return std::nullopt; }
    MonoTime now() override { return MonoClock::now(); }

    std::vector<std::string> dialled;
    int udpSockets = 0;

private:
    std::mutex mutex_;
    std::set<std::string> accepting_;
    std::shared_ptr<Network> real_ = linux_platform::makeNetwork();
};

TEST(TcpLatency, DialsThePortsInOrderWithIpv6InBrackets) {
    const struct {
        const char* address;
        std::set<std::string> accepting;
        std::vector<std::string> dialled;
        bool answered;
    } cases[] = {
        {"fd00::1", {}, {"[fd00::1]:27015", "[fd00::1]:80", "[fd00::1]:443"}, false},
        {"10.0.0.1", {"10.0.0.1:80"}, {"10.0.0.1:27015", "10.0.0.1:80"}, true},
        {"relay.test", {"relay.test:443"}, {"relay.test:27015", "relay.test:80", "relay.test:443"}, true},
    };
    for (const auto& c : cases) {
        RecordingNetwork network(c.accepting);
        const auto latency = tcpPing(network, c.address, 2s);
        EXPECT_EQ(network.dialled, c.dialled) << c.address;
        EXPECT_EQ(latency >= 0, c.answered) << c.address;
        if (!c.answered) {
            EXPECT_EQ(latency, -1);
        }
    }
}

TEST(TcpLatency, WithoutIcmpTriesTheFirstTwoAddressesOnly) {
    RecordingNetwork network({"10.0.0.2:443"});
    const ServerList servers{
        server("second", {"10.0.0.1", "10.0.0.2"}),
        server("third", {"10.0.0.3", "10.0.0.4", "10.0.0.2"}),
        server("none"),
    };
    const ServerList measured = measureLatency(network, servers);
    EXPECT_GE(measured[0].Latency, 0);
    EXPECT_EQ(measured[1].Latency, -1);
    EXPECT_EQ(measured[2].Latency, -1);
    EXPECT_EQ(servers[0].Latency, kLatencyNotMeasured);  // the caller's list stays as it was
    std::multiset<std::string> dialled(network.dialled.begin(), network.dialled.end());
    std::multiset<std::string> expected;
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
        for (const char* port : {":27015", ":80", ":443"}) expected.insert(std::string(address) + port);
    }
    EXPECT_EQ(dialled, expected);  // never 10.0.0.2 as the third address of "third"
}

TEST(PacketLoss, AnAddressThatIsNotAnIpv4LiteralLosesAllWithoutASocketForIpv4) {
    // Of the four inputs only "fd00::1" parses, so only it opens sockets, one for each of the 10
    // probes; all of them fail, giving 100.
    for (const char* address : {"relay.test", "", "300.1.1.1", "fd00::1"}) {
        RecordingNetwork network({});
        EXPECT_EQ(testUDPPacketLoss(network, address, 27015, 10, 10ms), 100) << address;
        // A literal IPv6 address is tried, and every IPv4 socket for it fails.
        EXPECT_EQ(network.udpSockets, std::string(address) == "fd00::1" ? 10 : 0) << address;
    }
}

TEST(Measurements, NothingIsProbedForAnEmptyListNoCodesOrARegionWithoutAddress) {
    RecordingNetwork network({});
    // An empty list gives an empty result.
    EXPECT_TRUE(measureLatency(network, {}).empty());
    ServerList servers{server("fra", {"10.0.0.1"}), server("empty")};
    // An empty code list leaves every record unmeasured.
    measurePacketLoss(network, servers, {});
    EXPECT_EQ(servers[0].PacketLoss, kPacketLossNotMeasured);
    // A listed code without an address gets 100 without any probe, while "fra", not listed, stays
    // unmeasured.
    measurePacketLoss(network, servers, {"empty"});
    EXPECT_EQ(servers[0].PacketLoss, kPacketLossNotMeasured);
    EXPECT_EQ(servers[1].PacketLoss, 100);
    EXPECT_TRUE(network.dialled.empty());
    EXPECT_EQ(network.udpSockets, 0);
}

}  // namespace
}  // namespace talverin
