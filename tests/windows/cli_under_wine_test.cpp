// talverin-cli.exe under Wine, driven from the host the way scripts drive it, against
// the host's talverin-catalogue on 127.0.0.1. The relays of its catalogue stand on
// loopback addresses, so every measurement stays on this machine. Skipped unless
// TALVERIN_WINDOWS_CLI names the program and TALVERIN_WINE the loader (the Windows
// test script sets both).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/catalogue_service.h"
#include "support/cli_calls.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAnsweringRelay = "127.0.77.5";
constexpr const char* kSilentRelay = "127.0.77.6";
constexpr std::uint16_t kProbePort = 27015;  // where the program sends its loss probes

// Answers every datagram that reaches `address`:27015 with a short reply, as a relay
// answers the probe.
class ProbeResponder {
public:
    explicit ProbeResponder(const char* address) : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(kProbePort);
        ::inet_pton(AF_INET, address, &bound.sin_addr);
        ok_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~ProbeResponder() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    bool ok() const { return ok_; }

private:
    void serve() {
        while (!stop_) {
            pollfd fd{socket_, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            char buffer[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length) < 0) {
                continue;
            }
            ::sendto(socket_, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int socket_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class CliUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* cli = std::getenv("TALVERIN_WINDOWS_CLI");
        const char* wine = std::getenv("TALVERIN_WINE");
        if (!cli || !wine) GTEST_SKIP() << "TALVERIN_WINDOWS_CLI and TALVERIN_WINE are not set";
        cli_ = cli;
        wine_ = wine;
    }

    std::vector<std::string> command(const std::string& url, std::vector<std::string> rest) const {
        std::vector<std::string> argv{wine_, cli_, "--catalogue", url};
        argv.insert(argv.end(), rest.begin(), rest.end());
        return argv;
    }

    // What Wine's reg.exe says of the program's record value.
    std::string registryRecord() const {
        return run({wine_, "reg", "query", "HKLM\\SOFTWARE\\Talverin", "/v", "LockRecord"}).out;
    }
    std::string cli_, wine_;
};

std::string loopbackCatalogue() {
    json pops;
    pops["fra"] = {{"desc", "Frankfurt"}, {"relays", {{{"ipv4", kAnsweringRelay}}}}};
    pops["sto"] = {{"desc", "Stockholm"}, {"relays", {{{"ipv4", kSilentRelay}}}}};
    return writeTempFile("wine-catalogue.json", json{{"pops", pops}}.dump());
}

// The test's temporary folder, removed with everything in it when the test ends.
struct TemporaryFolderOf {
    std::string file;
    ~TemporaryFolderOf() { std::filesystem::remove_all(std::filesystem::path(file).parent_path()); }
};

json answer(Process& bridge) {
    const auto line = bridge.readLine(60s);
    if (!line) throw std::runtime_error("the bridge gave no answer");
    return json::parse(*line);  // a Windows program ends its lines with CR LF
}

const json* server(const json& list, const std::string& code) {
    for (const auto& entry : list)
        if (entry["code"] == code) return &entry;
    return nullptr;
}

TEST_F(CliUnderWine, BridgeDownloadsMeasuresOnLoopbackAndAnswersEveryCall) {
    ProbeResponder relay(kAnsweringRelay);
    ASSERT_TRUE(relay.ok());
    const TemporaryFolderOf catalogue{loopbackCatalogue()};
    CatalogueService service({"--catalogue", catalogue.file});
    Process bridge(command(service.url(), {"bridge"}));

    bridge.write(R"({"id": 1, "name": "GetServerList", "args": []})" "\n");
    const json list = answer(bridge);
    ASSERT_EQ(list["id"], 1) << list.dump();
    ASSERT_EQ(list["result"].size(), 2u) << list.dump();
    EXPECT_EQ((*server(list["result"], "fra"))["name"], "德国法兰克福");

    bridge.write(R"({"id": 2, "name": "TestAllLatency", "args": []})" "\n");
    const json latency = answer(bridge);
    ASSERT_EQ(latency["id"], 2) << latency.dump();
    for (const char* code : {"fra", "sto"}) {
        const json* measured = server(latency["result"], code);
        ASSERT_NE(measured, nullptr) << code;
        EXPECT_GE((*measured)["latency"].get<double>(), 0) << code << ": loopback always answers";
    }

    bridge.write(R"({"id": 3, "name": "TestPacketLoss", "args": [["fra"]]})" "\n");
    const json loss = answer(bridge);
    ASSERT_EQ(loss["id"], 3) << loss.dump();
    EXPECT_EQ((*server(loss["result"], "fra"))["packetLoss"], 0) << loss.dump();
    EXPECT_EQ((*server(loss["result"], "sto"))["packetLoss"], -1) << "not asked for";

    // Wine's firewall rule collection answers no member by name, so the COM probe passes
    // the lock to netsh; Wine's netsh takes every advfirewall command (and keeps nothing),
    // so the service commands, the lock and the clear all go through the system's cmd.exe
    // and succeed.
    bridge.write(R"({"id": "lock", "name": "LockServers", "args": [["fra"]]})" "\n");
    const json lock = answer(bridge);
    EXPECT_EQ(lock, json({{"id", "lock"}, {"result", nullptr}}));
    // The record stands in the program's registry value beside the rules. Wine's netsh
    // keeps no rule, so none is read back: no lock in force, nothing to verify.
    // (revision 0: the test catalogue gives none)
    EXPECT_NE(registryRecord().find("talverin/1 r=0 k=fra"), std::string::npos) << registryRecord();
    bridge.write(R"({"id": "status", "name": "GetLockStatus", "args": []})" "\n");
    const json status = answer(bridge);
    EXPECT_EQ(status["result"]["locked"], false) << status.dump();
    EXPECT_EQ(status["result"]["keptCodes"], nullptr) << status.dump();
    bridge.write(R"({"id": "verify", "name": "VerifyLock", "args": []})" "\n");
    EXPECT_EQ(answer(bridge)["error"], "当前没有生效的锁定规则");
    bridge.write(R"({"id": "clear", "name": "ClearLock", "args": []})" "\n");
    EXPECT_EQ(answer(bridge), json({{"id", "clear"}, {"result", nullptr}}));
    EXPECT_EQ(registryRecord().find("talverin/1"), std::string::npos) << "the clear removes the record";

    bridge.write(R"({"id": 4, "name": "TestSingleLatency", "args": ["127.0.0.1"]})" "\n");
    bridge.write(R"({"id": 5, "name": "GetDota2Command", "args": ["sto"]})" "\n");
    bridge.write(R"({"id": 6, "name": "GetAppInfo", "args": []})" "\n");
    bridge.write("not json\n");
    bridge.closeInput();
    std::map<std::string, json> answers;
    for (int i = 0; i < 4; ++i) {
        const json a = answer(bridge);
        answers[a["id"].dump()] = a;
    }
    EXPECT_GE(answers["4"]["result"].get<double>(), 0) << answers["4"].dump();
    EXPECT_EQ(answers["5"]["result"], "net_option SDRClient_ForceRelayCluster sto");
    // Wine's token holds Administrators.
    const json info = answers["6"]["result"];
    EXPECT_EQ(info["firewallMode"], "netsh") << info.dump();
    EXPECT_EQ(info["isAdmin"], true);
    // Wine answers the DNS host name with the host's name, up to its first dot.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string name(host);
    EXPECT_EQ(info["hostname"], name.substr(0, name.find('.')));
    EXPECT_EQ(info["serverCount"], 2);
    EXPECT_TRUE(answers["null"].contains("error"));
    EXPECT_EQ(bridge.wait(), 0);
}

std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The commands for people, as a Windows console user types them; the output is a pipe
// here, so no colour.
TEST_F(CliUnderWine, ListsServersInATableAndGivesTheDota2Command) {
    const TemporaryFolderOf catalogue{loopbackCatalogue()};
    CatalogueService service({"--catalogue", catalogue.file});

    const Completed list = run(command(service.url(), {"list"}));
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(withoutCarriageReturns(list.out),
              "代码  服务器名称                IP地址      延迟  丢包率\n"
              "fra   德国法兰克福              127.0.77.5     -       -\n"
              "sto   瑞典斯德哥尔摩（基斯塔）  127.0.77.6     -       -\n");

    const Completed dota2 = run(command(service.url(), {"dota2", "sto"}));
    EXPECT_EQ(dota2.status, 0) << dota2.err;
    EXPECT_EQ(withoutCarriageReturns(dota2.out), "net_option SDRClient_ForceRelayCluster sto\n");

    const Completed unknown = run(command(service.url(), {"dota2", "nope"}));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("未知的服务器代码: nope"), std::string::npos) << unknown.err;
    // No console on standard input: the lock is refused before anything changes.
    const Completed lock = run(command(service.url(), {"lock", "fra"}));
    EXPECT_EQ(lock.status, 2);
    EXPECT_NE(lock.err.find("请加 --yes"), std::string::npos) << lock.err;
    EXPECT_EQ(registryRecord().find("talverin/1"), std::string::npos) << registryRecord();

    const Completed help = run({wine_, cli_, "lock", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--yes"), std::string::npos) << help.out;
}

TEST_F(CliUnderWine, CallKeepsItsExitStatusesAndChineseTextThroughWine) {
    for (const auto& c : kCallOutcomes) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expectOutcome(run(command("http://127.0.0.1:1", c.args)), c);
    }
}

}  // namespace
}  // namespace talverin::test
