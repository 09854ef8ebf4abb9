// The per-datagram trace's events decoded and tallied per watched address.
#include <gtest/gtest.h>

#include <vector>

#include "core/traced_traffic.h"
#include "core/traffic_tally.h"

namespace talverin {
namespace {

// One recorded "UDP datagram sent, IPv4" payload: PID, size, daddr, saddr, dport, sport,
// then the sequence number and connection id the decoder does not read.
std::vector<std::uint8_t> sendEvent(Ipv4Address to, std::uint16_t port, std::uint32_t size) {
    std::vector<std::uint8_t> bytes = {0x10, 0x27, 0, 0};  // PID 10000
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    bytes.insert(bytes.end(), to.begin(), to.end());
    bytes.insert(bytes.end(), {192, 168, 1, 20});
    bytes.push_back(static_cast<std::uint8_t>(port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(port));
    bytes.insert(bytes.end(), {0xc3, 0x50});  // sport 50000
    bytes.insert(bytes.end(), 12, 0);         // seqnum, connid
    return bytes;
}

TEST(TrafficTally, DecodesTheSendEventAndRefusesAShortOne) {
    const auto event = sendEvent({155, 133, 226, 75}, 27019, 1200);
    EXPECT_EQ(decodeUdpSendV4(event.data(), event.size()), (UdpSend{{155, 133, 226, 75}, 27019, 1200}));
    EXPECT_EQ(decodeUdpSendV4(event.data(), 19), std::nullopt);
    EXPECT_EQ(decodeUdpSendV4(nullptr, 0), std::nullopt);
}

// A recorded stream: sends to two watched relays inside the port range count, sends
// outside it, to addresses not watched, or short events do not; drops stay unknown.
TEST(TrafficTally, CountsARecordedStreamPerWatchedAddress) {
    const Ipv4Address kept{155, 133, 226, 75}, blocked{162, 254, 197, 36}, other{8, 8, 8, 8};
    std::vector<std::vector<std::uint8_t>> stream;
    for (int i = 0; i < 20; ++i) stream.push_back(sendEvent(kept, 27015, 100));
    for (int i = 0; i < 5; ++i) stream.push_back(sendEvent(blocked, 27204, 60));
    stream.push_back(sendEvent(kept, 27014, 100));
    stream.push_back(sendEvent(kept, 27205, 100));
    stream.push_back(sendEvent(other, 27015, 100));
    stream.push_back({1, 2, 3});

    TrafficTally tally;
    tally.start({kept, blocked});
    for (const auto& event : stream) {
        if (const auto send = decodeUdpSendV4(event.data(), event.size())) tally.add(*send);
    }
    EXPECT_EQ(tally.counts(), (std::vector<AddressTraffic>{{kept, 20, 20 * 128, std::nullopt},
                                                           {blocked, 5, 5 * 88, std::nullopt}}));

    tally.start({blocked});  // a new start counts from nothing
    EXPECT_EQ(tally.counts(), (std::vector<AddressTraffic>{{blocked, 0, 0, std::nullopt}}));
}

// A session that replays what the test hands it, or refuses to start.
class ReplayedSession final : public TraceSession {
public:
    struct Log {
        int opens = 0;
        int closes = 0;
        OnSend onSend;
        Status openResult;
    };
    explicit ReplayedSession(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    Status open(OnSend onSend) override {
        ++log_->opens;
        if (log_->openResult) log_->onSend = std::move(onSend);
        return log_->openResult;
    }
    void close() override {
        ++log_->closes;
        log_->onSend = nullptr;
    }

private:
    std::shared_ptr<ReplayedSession::Log> log_;
};

TEST(TracedTrafficWatch, StartsCountsStopsAndSaysWhyItCannotStart) {
    auto log = std::make_shared<ReplayedSession::Log>();
    TracedTrafficWatch watch(std::make_unique<ReplayedSession>(log));
    const Ipv4Address relay{155, 133, 226, 75};
    EXPECT_EQ(watch.read().error().message, "实时流量未开启");

    ASSERT_TRUE(watch.start({relay}).ok());
    log->onSend(UdpSend{relay, 27015, 72});
    EXPECT_EQ(watch.read().value(), (std::vector<AddressTraffic>{{relay, 1, 100, std::nullopt}}));
    ASSERT_TRUE(watch.start({relay}).ok());  // a second start closes the first session
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(watch.read().value(), (std::vector<AddressTraffic>{{relay, 0, 0, std::nullopt}}));
    ASSERT_TRUE(watch.stop().ok());
    EXPECT_EQ(log->closes, 2);
    EXPECT_TRUE(watch.stop().ok());
    EXPECT_EQ(log->closes, 2);

    log->openResult = Error{"无法启动网络跟踪会话（错误 5）"};
    EXPECT_EQ(watch.start({relay}).error().message, "开启实时流量失败: 无法启动网络跟踪会话（错误 5）");
    EXPECT_EQ(watch.read().error().message, "实时流量未开启");
}

}  // namespace
}  // namespace talverin
