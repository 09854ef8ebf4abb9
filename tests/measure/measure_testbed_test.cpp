// The measurements against the fake relays of tests/measure/relays.json, run inside
// testbed/run.sh (CTest does that; it needs root). A relay that answers after D ms must
// be measured at D up to D + kJitter: the tests share a busy machine, and how close the
// figures come to D is the benchmarks' business (bench/measure-bench.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "core/latency.h"
#include "core/packet_loss.h"
#include "platform/linux/helper_path.h"
#include "platform/linux/icmp_route.h"
#include "platform/linux/posix_network.h"
#include "measure/server_record.h"
#include "support/process.h"

namespace talverin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Fixture for every testbed test: it skips unless TALVERIN_TESTBED is set, so a plain run without
// root reports the tests as skipped rather than failed, and it gives each test object a fresh
// Network from the Linux platform.
class InTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TALVERIN_TESTBED") == nullptr) {
            GTEST_SKIP() << "needs the fake relays: run through testbed/run.sh as root (CTest does)";
        }
    }

    // Built for each test object, including the ones SetUp then skips.
    std::shared_ptr<Network> network = linux_platform::makeNetwork();
};
using LatencyTestbed = InTestbed;
using TcpTestbed = InTestbed;
using LossTestbed = InTestbed;
using BridgeTestbed = InTestbed;

// Run through tests/measure/unprivileged.sh, as nobody, with one echo route left.
class RouteTestbed : public InTestbed {
protected:
    void SetUp() override {
        InTestbed::SetUp();
        // GTEST_SKIP in the base SetUp only returns from that function, so without this check the
        // route variable would still be read and could add a second skip message.
        if (IsSkipped()) return;
        const char* route = std::getenv("TALVERIN_EXPECT_ICMP_ROUTE");
        if (route == nullptr) GTEST_SKIP() << "run through tests/measure/unprivileged.sh";
        // Compared below with "raw", "helper" and "none": the one way left for echoes in the
        // environment the script prepared.
        expected = route;
    }
    std::string expected;
};
using ProbeHelperTestbed = RouteTestbed;

// A field of /proc/PID/status, such as "CapEff".
std::string processStatus(const std::string& pid, const std::string& field) {
    // Pass "self" for this process or a numeric pid. A line matches only when it begins with the
    // field name and a colon, since rfind from position 0 is a prefix test. For
    // "CapEff:\t0000000000000000" the result is the hex digits after the tab.
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    // A missing field or an unreadable file gives a text that no expected value equals, so the
    // EXPECT_EQ fails and shows which field was absent.
    return "(no " + field + ")";
}

// What every measurement reports when nothing answered; expectDictated compares it exactly, with
// no jitter.
constexpr std::int64_t kNoAnswer = -1;
// Milliseconds a measurement may exceed the relay's delay. It never may fall below it.
constexpr std::int64_t kJitter = 20;

// A measured value against what the relay dictates: exactly -1, or the delay plus at
// most kJitter.
void expectDictated(std::int64_t measured, std::int64_t dictated, const std::string& what) {
    // A negative dictated value means no answer, which must match exactly. Otherwise a relay
    // dictating 30 accepts any measurement from 30 to 50.
    if (dictated < 0) {
        EXPECT_EQ(measured, dictated) << what;
    } else {
        EXPECT_GE(measured, dictated) << what;
        EXPECT_LE(measured, dictated + kJitter) << what;
    }
}

// Fractional seconds on the steady clock, so the timing bounds are not affected by changes to the
// wall clock.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Results are checked by index, so measureLatency must return one record per input server in the
// same order. Only the first address that answers counts.
TEST_F(LatencyTestbed, EachServerGetsTheRoundTripOfItsFirstAnsweringAddress) {
    const struct {
        const char* code;
        std::vector<std::string> ips;
        std::int64_t latency;
    } cases[] = {
        {"below one millisecond", {"127.20.0.1"}, 0},
        {"30 ms", {"127.20.0.2"}, 30},
        {"silent first, second answers", {"127.20.0.3", "127.20.0.8"}, 20},
        {"first answers, second not probed", {"127.20.0.8", "127.20.0.1"}, 20},
        {"late reply not counted for the next address", {"127.20.0.4", "127.20.0.5"}, 400},
        {"late reply only", {"127.20.0.4"}, kNoAnswer},
        {"three copies of the reply", {"127.20.0.6"}, 10},
        {"spoofed: the reply comes from another address", {"127.20.0.7"}, kNoAnswer},
        {"silent", {"127.20.0.3"}, kNoAnswer},
        {"no address", {}, kNoAnswer},
    };
    ServerList servers;
    // server() leaves each record's latency at kLatencyNotMeasured, which the check on the input
    // list below relies on.
    for (const auto& c : cases) servers.push_back(server(c.code, c.ips));
    const ServerList measured = measureLatency(*network, servers);
    ASSERT_EQ(measured.size(), servers.size());
    for (std::size_t i = 0; i < measured.size(); ++i) {
        EXPECT_EQ(measured[i].Code, cases[i].code);
        expectDictated(measured[i].Latency, cases[i].latency, cases[i].code);
        // measureLatency returns its results in a new list and does not write into the one passed
        // in.
        EXPECT_EQ(servers[i].Latency, kLatencyNotMeasured);  // the list given stays as it was
    }
}

TEST_F(LatencyTestbed, ReaderStopsAfterSevenQuietSecondsAndTheRestEndsWithoutWaiting) {
    // Nothing ever comes back from 198.18.0.x. Six addresses would take 12 s; the reader
    // gives up at 7 s, the wait in progress ends at 8 s and the last two are skipped.
    const ServerList servers{
        server("six", {"198.18.0.2", "198.18.0.3", "198.18.0.4", "198.18.0.5", "198.18.0.6", "198.18.0.7"}),
        server("two", {"198.18.0.8", "198.18.0.9"}),
    };
    // The numbers in the comment above give 2 s for each address (12 s / 6). Quitting at 7 s falls
    // inside the fourth wait, which runs from 6 s to 8 s. That wait still runs to its end, so more
    // than 7.9 s must pass.
    const auto start = Clock::now();
    const ServerList measured = measureLatency(*network, servers);
    const double seconds = secondsSince(start);
    EXPECT_EQ(measured[0].Latency, kNoAnswer);
    EXPECT_EQ(measured[1].Latency, kNoAnswer);
    EXPECT_GT(seconds, 7.9);
    EXPECT_LT(seconds, 10.5);  // 12 s if the reader never gave up
}

TEST_F(LatencyTestbed, SingleLatencySendsOneEchoToALiteralIpv4Address) {
    const struct {
        const char* address;
        std::int64_t latency;
    } cases[] = {
        {"127.20.0.2", 30},
        {"127.20.0.7", kNoAnswer},  // the reply comes from another address
        {"127.20.0.3", kNoAnswer},  // silent
        {"127.20.1.2", kNoAnswer},  // ICMP silent, TCP would accept: no fallback with a socket
        {"fd00::1", kNoAnswer},
        {"localhost", kNoAnswer},   // names are not resolved
    };
    // Each address is measured on its own. expectDictated applies the same rule as for the lists:
    // exactly -1, or the delay plus up to kJitter.
    for (const auto& c : cases) expectDictated(singleLatency(*network, c.address), c.latency, c.address);
}

TEST_F(RouteTestbed, EchoesGoTheOneWayLeftAndTheProgramHoldsNoRight) {
    // With the "raw" route the test process opens raw sockets itself, so it is the only case
    // allowed to hold an effective capability.
    if (expected != "raw") {
        EXPECT_EQ(processStatus("self", "CapEff"), "0000000000000000");
    }
    const ServerList servers{server("ICMP only", {"127.20.0.2"}), server("TCP only", {"127.20.1.2"})};
    const ServerList measured = measureLatency(*network, servers);
    // lastIcmpRoute reports the route used by the last measurement, so it is read only after
    // measureLatency has run.
    EXPECT_EQ(linux_platform::icmpRouteName(linux_platform::lastIcmpRoute()), expected);
    // With no ICMP route every address is measured by TCP. The ICMP-only relay then gives no
    // answer and the TCP-only relay gives 0. With an ICMP route the opposite holds, because the
    // TCP-only relay ignores echoes.
    const bool byTcp = expected == "none";
    expectDictated(measured[0].Latency, byTcp ? kNoAnswer : 30, "ICMP only");
    expectDictated(measured[1].Latency, byTcp ? 0 : kNoAnswer, "TCP only");
    expectDictated(singleLatency(*network, "127.20.1.2"), byTcp ? 0 : kNoAnswer, "single, TCP only");
}

// talverin-probe driven over its lines, as the program drives it.
class ProbeHelper {
public:
    // Dereferences the helper path found beside the test binaries. It waits up to 5 s for the
    // "ready" line, because no order may be sent before it, and throws if the line does not come.
    ProbeHelper() : process_({*linux_platform::findHelper("talverin-probe")}) {
        if (process_.readLine(5s) != "ready") throw std::runtime_error("the helper did not start");
    }
    // The helper reads one order per line, so every send ends with a newline.
    void send(const std::string& line) { process_.write(line + "\n"); }
    // Empty when no line arrives within the wait. The reading loops below use that to stop.
    std::optional<std::string> next(std::chrono::milliseconds wait = 2s) { return process_.readLine(wait); }
    std::string pid() const { return std::to_string(process_.pid()); }

private:
    test::Process process_;
};

// The address and sequence of a reply line ("reply FROM SS SN RS RN HEX").
std::pair<std::string, int> replyOf(const std::string& line) {
    std::istringstream fields(line);
    std::string word, from, hex;
    long long stamp = 0;
    // The four timestamps (sent and received, seconds and nanoseconds) are all read into stamp and
    // thrown away. Only the sender and the hex message are kept.
    fields >> word >> from >> stamp >> stamp >> stamp >> stamp >> hex;
    // A line that does not parse comes back as its own text with sequence -1. The pair comparison
    // then fails and shows the line. Sixteen hex digits are eight bytes, the length of an ICMP
    // echo header.
    if (word != "reply" || hex.size() < 16) return {"not a reply: " + line, -1};
    // Hex characters 12 to 15 are bytes 6 and 7 of the message, where an ICMP echo header carries
    // its sequence number, read as big-endian hex.
    return {from, std::stoi(hex.substr(12, 4), nullptr, 16)};
}

TEST_F(ProbeHelperTestbed, HoldsNoRightOnceReadyYetSendsAndReceives) {
    if (expected != "helper") GTEST_SKIP() << "needs talverin-probe with its capability";
    ProbeHelper helper;
    // Every capability set of the helper, including the ambient one, must be empty once it has
    // said ready.
    for (const char* field : {"CapEff", "CapPrm", "CapInh", "CapAmb"}) {
        EXPECT_EQ(processStatus(helper.pid(), field), "0000000000000000") << field;
    }
    // no_new_privs is set, so an exec from the helper cannot gain rights back.
    EXPECT_EQ(processStatus(helper.pid(), "NoNewPrivs"), "1");
    // Order fields: address, identifier 7, sequence 1, and one data byte written as hex.
    helper.send("echo 127.20.0.2 7 1 50");
    const auto line = helper.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(replyOf(*line), std::make_pair(std::string("127.20.0.2"), 1));
}

TEST_F(ProbeHelperTestbed, RefusesHostileLinesAndGoesOn) {
    if (expected != "helper") GTEST_SKIP() << "needs talverin-probe with its capability";
    const struct {
        std::string line;
        const char* answer;
    } cases[] = {
        {"garbage", "error refused"},
        {"", "error refused"},
        {"echo 127.20.0.2 7 2", "error refused"},             // no data field
        {"echo 127.20.0.2 7 2 50 extra", "error refused"},
        {"echo 127.020.0.2 7 2 50", "error refused"},         // a leading zero
        {"echo 127.20.0.2x 7 2 50", "error refused"},
        {std::string("echo 127.20.0.2\0junk 7 2 50", 28), "error refused"},
        {"echo relay.test 7 2 50", "error refused"},
        {"echo fd00::1 7 2 50", "error refused"},
        {"echo 127.20.0.2 65536 2 50", "error refused"},
        {"echo 127.20.0.2 -1 2 50", "error refused"},
        {"echo 127.20.0.2 07 2 50", "error refused"},
        {"echo 127.20.0.2 7 2 5", "error refused"},           // half a byte
        {"echo 127.20.0.2 7 2 ZZ", "error refused"},
        {"echo  127.20.0.2 7 2 50", "error refused"},         // two blanks
        {"echo 127.20.0.2 7 2 " + std::string(2 * 1025, 'a'), "error refused"},  // more data than allowed
        {std::string(100000, 'x'), "error too-long"},
    };
    // One helper serves every case, so each refusal must leave it reading the next line in order.
    ProbeHelper helper;
    for (const auto& c : cases) {
        helper.send(c.line);
        // Only 40 characters go into the failure message, keeping the 100000-character line out of
        // the report.
        EXPECT_EQ(helper.next(), c.answer) << c.line.substr(0, 40);
    }
    // Sequence 3 differs from the 2 used by the refused orders, so a reply produced by any of them
    // would show up as a mismatch here.
    helper.send("echo 127.20.0.2 7 3 50");
    const auto line = helper.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(replyOf(*line), std::make_pair(std::string("127.20.0.2"), 3));  // and nothing for the refused ones
}

TEST_F(ProbeHelperTestbed, OnlyRepliesToTheRequestsItWasNamedComeBack) {
    if (expected != "helper") GTEST_SKIP() << "needs talverin-probe with its capability";
    ProbeHelper helper;
    ProbeHelper other;  // its replies reach both raw sockets
    helper.send("echo 127.20.0.7 100 1 50");  // answered from 127.20.9.9
    other.send("echo 127.20.0.2 100 2 50");   // the identifier, another sequence
    other.send("echo 127.20.0.2 101 3 50");   // the sequence, another identifier
    // The other helper gets replies to its own two orders, which proves those echoes went out and
    // came back while this helper watched.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(other.next()) << "the other helper's own reply";
    helper.send("echo 127.20.0.6 100 4 50");  // three copies of the reply, 40 ms apart
    helper.send("echo 127.20.0.2 100 3 50");
    std::vector<std::pair<std::string, int>> replies;
    while (const auto line = helper.next(700ms)) replies.push_back(replyOf(*line));
    const std::vector<std::pair<std::string, int>> expectedReplies{{"127.20.0.6", 4}, {"127.20.0.2", 3}};
    // Multisets ignore arrival order but still count duplicates. Exactly one reply to sequence 4
    // proves the extra copies were dropped.
    EXPECT_EQ(std::multiset(replies.begin(), replies.end()),
              std::multiset(expectedReplies.begin(), expectedReplies.end()));
}

// The bounds follow from the 500 ms timeout. One silent port waited out costs at least 0.5 s, and
// three silent ports cost at least 1.5 s.
TEST_F(TcpTestbed, TheFirstPortThatAcceptsGivesTheTime) {
    constexpr auto kTimeout = 500ms;
    const struct {
        const char* address;
        std::int64_t latency;
        double atLeast, below;  // seconds the call takes
    } cases[] = {
        {"127.20.1.1", 0, 0.5, 1.2},           // 27015 refuses, 80 silent (waited out), 443 accepts
        {"127.20.1.2", 0, 0.0, 0.4},           // 27015 accepts
        {"127.20.1.3", kNoAnswer, 0.0, 0.4},   // refusals cost only their own time
        {"127.20.1.4", kNoAnswer, 1.5, 2.5},   // three silent ports
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        expectDictated(tcpPing(*network, c.address, kTimeout), c.latency, c.address);
        const double seconds = secondsSince(start);
        EXPECT_GE(seconds, c.atLeast) << c.address;
        EXPECT_LT(seconds, c.below) << c.address;
    }
}

// talverin-cli without CAP_NET_RAW: root keeps every other right.
test::Completed callWithoutRawSockets(const std::string& operation, const std::string& argument) {
    // capsh drops cap_net_raw, then sh runs exec "$0" "$@" with the CLI path as $0. The CLI
    // replaces the shell, keeps the reduced rights, and receives its arguments unchanged.
    return test::run({"/usr/sbin/capsh", "--drop=cap_net_raw", "--", "-c", R"(exec "$0" "$@")",
                      test::binaryPath("talverin-cli"), "call", operation, argument});
}

TEST_F(TcpTestbed, WithoutRawSocketRightsEveryServerIsMeasuredByTcp) {
    // "ips" set to null stands for a server with no address.
    const json servers = json::array({
        {{"code", "accepts"}, {"ips", {"127.20.1.2"}}},
        {{"code", "answers ICMP only"}, {"ips", {"127.20.0.2"}}},
        {{"code", "second address accepts on 443"}, {"ips", {"127.20.1.3", "127.20.1.1"}}},
        {{"code", "no address"}, {"ips", nullptr}},
    });
    // The operation takes the server list as JSON text and prints the measured list as JSON on
    // standard output.
    const test::Completed run = callWithoutRawSockets("TestLatency", servers.dump());
    ASSERT_EQ(run.status, 0) << run.err;
    const json measured = json::parse(run.out);
    ASSERT_EQ(measured.size(), 4u);
    // By TCP the ICMP-only relay is silent. In the third case the first address refuses every port
    // and the second accepts on 443, which gives 0.
    const std::int64_t dictated[] = {0, kNoAnswer, 0, kNoAnswer};
    for (std::size_t i = 0; i < 4; ++i) {
        expectDictated(measured[i]["latency"].get<std::int64_t>(), dictated[i], measured[i]["code"]);
    }

    const struct {
        const char* address;
        std::int64_t latency;
    } singles[] = {{"127.20.1.2", 0}, {"127.20.0.2", kNoAnswer}};
    for (const auto& c : singles) {
        // The single address is passed as a JSON string, and the answer is one integer on standard
        // output.
        const test::Completed single = callWithoutRawSockets("TestSingleLatency", json(c.address).dump());
        ASSERT_EQ(single.status, 0) << single.err;
        expectDictated(std::stoll(single.out), c.latency, c.address);
    }
}

// Only servers whose code is in the chosen set get measured. Unchosen records keep their earlier
// value, whether that is 20 or -1. Loss is a percentage: 7 answers out of 10 gives 30.
TEST_F(LossTestbed, EachChosenRegionLosesWhatItsFirstRelayDrops) {
    const struct {
        const char* code;
        std::vector<std::string> ips;
        double before, after;
    } cases[] = {
        {"answers all", {"127.20.2.1"}, -1, 0},
        {"answers 7 of 10", {"127.20.2.2", "127.20.2.1"}, -1, 30},
        {"answers none", {"127.20.2.3"}, -1, 100},
        {"port closed", {"127.20.2.4"}, -1, 100},
        {"no address", {}, -1, 100},
        {"a name", {"relay.test"}, -1, 100},
        {"measured before, not chosen", {"127.20.2.1"}, 20, 20},
        {"not chosen", {"127.20.2.1"}, -1, -1},
    };
    ServerList servers;
    for (const auto& c : cases) servers.push_back(server(c.code, c.ips, kLatencyNotMeasured, c.before));
    const std::set<std::string> codes{"answers all", "answers 7 of 10", "answers none", "port closed",
                                      "no address",  "a name",          "matches nothing"};
    const auto start = Clock::now();
    measurePacketLoss(*network, servers, codes);
    // measurePacketLoss writes into the list it is given, unlike measureLatency.
    for (std::size_t i = 0; i < servers.size(); ++i) EXPECT_EQ(servers[i].PacketLoss, cases[i].after) << cases[i].code;
    EXPECT_GE(secondsSince(start), 14.9);  // ten full deadlines of 1.5 s
}

// Three probes against a 400 ms deadline. A relay that never answers costs at least 3 × 400 ms =
// 1.2 s.
TEST_F(LossTestbed, OnlyAnAnswerEndsAProbeBeforeItsDeadline) {
    constexpr int kProbes = 3;
    constexpr auto kDeadline = 400ms;
    const struct {
        const char* address;
        double loss;
        double atLeast, below;  // seconds the probes take
    } cases[] = {
        {"127.20.2.1", 0, 0.0, 0.3},
        {"127.20.2.3", 100, 1.2, 2.0},  // silent
        {"127.20.2.4", 100, 1.2, 2.0},  // closed: the unreachable reports end nothing
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        // Port 27015 for every case. Losses of 0 and 100 are exact doubles, so EXPECT_EQ is used.
        EXPECT_EQ(testUDPPacketLoss(*network, c.address, 27015, kProbes, kDeadline), c.loss) << c.address;
        const double seconds = secondsSince(start);
        EXPECT_GE(seconds, c.atLeast) << c.address;
        EXPECT_LT(seconds, c.below) << c.address;
    }
}

// One call through the bridge and its answer.
json call(test::Process& bridge, int id, const std::string& name, const json& args) {
    // One request per line as a JSON object with id, name and args. It waits up to 40 s for one
    // answer line.
    bridge.write(json{{"id", id}, {"name", name}, {"args", args}}.dump() + "\n");
    const auto line = bridge.readLine(40s);
    if (!line) throw std::runtime_error("no answer to " + name);
    const json answer = json::parse(*line);
    // An answer without "result" throws with the whole answer, so the test reports what the bridge
    // said instead.
    if (!answer.contains("result")) throw std::runtime_error(name + ": " + answer.dump());
    return answer["result"];
}

// One expected row of a list: the code, the dictated latency, and the exact packet loss.
struct Dictated {
    const char* code;
    std::int64_t latency;
    double loss;
};

// Compares position by position, so the order of the list is part of what is checked.
void expectList(const json& servers, const std::vector<Dictated>& expected) {
    ASSERT_EQ(servers.size(), expected.size()) << servers.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(servers[i]["code"], expected[i].code) << "position " << i;
        expectDictated(servers[i]["latency"].get<std::int64_t>(), expected[i].latency, expected[i].code);
        EXPECT_EQ(servers[i]["packetLoss"].get<double>(), expected[i].loss) << expected[i].code;
    }
}

TEST_F(BridgeTestbed, LatencyThenLossOfTheServedCatalogueAreWhatTheRelaysDictate) {
    // The testbed script provides the catalogue file that names these relays.
    const char* catalogue = std::getenv("TALVERIN_TESTBED_CATALOGUE");
    ASSERT_NE(catalogue, nullptr);
    test::Process bridge({test::binaryPath("talverin-cli"), "--catalogue", catalogue, "bridge"});

    // With no arguments every server is measured. The list comes back sorted by latency, with no
    // answer last, and loss stays -1 because it has not been measured.
    expectList(call(bridge, 1, "TestAllLatency", json::array()), {
        {"lhr", 0, -1}, {"ams", 20, -1}, {"fra", 30, -1}, {"waw", 60, -1}, {"par", kNoAnswer, -1},
    });
    // ams and par both lose everything and keep their latency order; waw is not chosen.
    const std::vector<Dictated> byLoss{
        {"lhr", 0, 0}, {"fra", 30, 30}, {"ams", 20, 100}, {"par", kNoAnswer, 100}, {"waw", 60, -1},
    };
    // args is an array whose one element is the list of chosen codes. "xyz" matches no server, and
    // "waw" is missing from the list, so it keeps -1 and sorts after the measured ones.
    expectList(call(bridge, 2, "TestSelectedPacketLoss", json::array({json{"fra", "ams", "lhr", "par", "xyz"}})),
               byLoss);
    // Choosing only an unknown code measures nothing new. The losses from the previous call are
    // kept and the order does not change.
    expectList(call(bridge, 3, "TestSelectedPacketLoss", json::array({json{"xyz"}})), byLoss);
}

}  // namespace
}  // namespace talverin
