// talverin-cli's commands against the fake relays of tests/cli/relays.json inside
// testbed/run.sh (CTest runs it there, as root): the page's colours for measured
// latency and loss, and lock, status and clear with the real nftables of the namespace,
// the confirmation read from a terminal or refused without one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>

#include "support/testbed_fixtures.h"
#include "support/terminal_run.h"

namespace talverin::test {
namespace {

using nlohmann::json;

// The test's own catalogue service, so that a new revision can be served at the address
// the commands are given.
constexpr const char* kCatalogueAddress = "127.0.0.1:18788";

// fra answers at once and every probe, sto late (medium) and 9 probes of 10, ams very
// late and half of them, sil neither; mad has two relays that answer everything.
json pops() {
    const auto pop = [](std::vector<std::string> addresses) {
        json relays = json::array();
        for (const auto& address : addresses) relays.push_back({{"ipv4", address}, {"port_range", {27015, 27060}}});
        return json{{"desc", "relay site"}, {"geo", {10.0, 50.0}}, {"relays", relays}};
    };
    return {{"fra", pop({"127.60.0.1"})},
            {"sto", pop({"127.61.0.1"})},
            {"ams", pop({"127.62.0.1"})},
            {"sil", pop({"127.63.0.1"})},
            {"mad", pop({"127.64.0.1", "127.64.0.2"})}};
}

bool lockTableExists() { return run({"/usr/sbin/nft", "list", "table", "inet", "talverin"}).status == 0; }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CliTestbed : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVERIN_TESTBED")) {
            GTEST_SKIP() << "needs the fake relays: run through testbed/run.sh as root (CTest does)";
        }
        applyNft(kNoLock);
        catalogue_.serve(7, pops());
    }
    void TearDown() override {
        if (!IsSkipped()) applyNft(kNoLock);
    }

    std::vector<std::string> cli(std::vector<std::string> rest) const {
        std::vector<std::string> argv{binaryPath("talverin-cli"), "--catalogue", catalogue_.url()};
        argv.insert(argv.end(), rest.begin(), rest.end());
        return argv;
    }
    std::string status() const { return run(cli({"status"})).out; }

    RevisedCatalogue catalogue_{kCatalogueAddress};
};

TEST_F(CliTestbed, TestShowsLatencyAndLossInThePagesColours) {
    const Completed done = runOnTerminal(cli({"test", "--loss"}));
    ASSERT_EQ(done.status, 0) << done.out;
    for (const char* progress : {"正在测试延迟...请稍候...", "正在测试丢包率...请稍候..."}) {
        EXPECT_NE(done.out.find(progress), std::string::npos) << progress;
    }
    // The rows as the loss test sorts them, each with its latency and loss cell.
    const struct {
        const char* code;
        const char* latency;  // escape and text
        const char* loss;
    } rows[] = {
        {"fra", "\x1b\\[32m[0-9]+ms", "\x1b\\[32m0%"},
        {"mad", "\x1b\\[32m[0-9]+ms", "\x1b\\[32m0%"},
        {"sto", "\x1b\\[33m1[0-4][0-9]ms", "\x1b\\[33m10%"},
        {"ams", "\x1b\\[31m[0-9]{3,}ms", "\x1b\\[31m50%"},
        {"sil", "\x1b\\[90m超时", "\x1b\\[31m100%"},
    };
    const auto lines = linesOf(done.out);
    std::vector<std::ptrdiff_t> order;
    for (const auto& row : rows) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.starts_with(std::string(row.code) + " "); });
        ASSERT_NE(line, lines.end()) << row.code << " in " << done.out;
        order.push_back(line - lines.begin());
        EXPECT_TRUE(std::regex_search(*line, std::regex(std::string(row.latency) + "\x1b\\[0m +" + row.loss + "\x1b\\[0m$")))
            << *line;
    }
    EXPECT_GT(order[2], std::max(order[0], order[1]));
    EXPECT_GT(order[3], order[2]);
    EXPECT_GT(order[4], order[3]);

    const Completed plain = runOnTerminal(cli({"test", "--loss", "sto", "ams"}), "", {{"NO_COLOR", "1"}});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out.find("\x1b["), std::string::npos) << plain.out;
    EXPECT_TRUE(std::regex_search(plain.out, std::regex("\nsto +瑞典斯德哥尔摩（基斯塔） +127\\.61\\.0\\.1 +[0-9]+ms +10%\n")))
        << plain.out;
    EXPECT_TRUE(std::regex_search(plain.out, std::regex("\nmad +西班牙马德里 +127\\.64\\.0\\.1 \\(\\+1\\) +[0-9]+ms +-\n")))
        << plain.out;

    const Completed asJson = run(cli({"test", "--json", "--loss", "sto"}));
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    EXPECT_EQ(asJson.err, "") << "no progress line into a pipe";
    const json servers = json::parse(asJson.out);
    ASSERT_EQ(servers.size(), 5u);
    for (const auto& server : servers) EXPECT_EQ(server["packetLoss"], server["code"] == "sto" ? 10 : -1) << server;
}

TEST_F(CliTestbed, LockChangesNothingUntilConfirmedOnATerminal) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> typed;  // on a terminal when given, else from a pipe
        const char* text;
    } refusals[] = {
        {{"lock", "fra"}, std::nullopt, "标准输入不是终端；确认无误请加 --yes"},
        {{"lock", "fra", "nope", "--yes"}, std::nullopt, "未知的服务器代码: nope"},
        {{"lock", "FRA", "--yes"}, std::nullopt, "未知的服务器代码: FRA"},
        {{"lock", "fra", "nope"}, std::string("y\n"), "未知的服务器代码: nope"},
        {{"lock", "fra"}, std::string("n\n"), "已取消，未做任何更改"},
        {{"lock", "fra"}, std::string("\n"), "已取消，未做任何更改"},      // N is the default
        {{"lock", "fra"}, std::string("yeah\n"), "已取消，未做任何更改"},
        {{"lock", "fra"}, std::string("\x04"), "已取消，未做任何更改"},    // end of input
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " typed " + testing::PrintToString(c.typed));
        const Completed done = c.typed ? runOnTerminal(cli(c.args), *c.typed) : run(cli(c.args));
        EXPECT_EQ(done.status, 2) << done.out << done.err;
        EXPECT_NE((done.out + done.err).find(c.text), std::string::npos) << done.out << done.err;
        EXPECT_FALSE(lockTableExists());
    }

    const Completed asked = runOnTerminal(cli({"lock", "sto", "fra", "sto"}), "Y\n");
    EXPECT_EQ(asked.status, 0) << asked.out;
    for (const char* text : {"确定要锁定到以下 2 个服务器区域吗？", "• 德国法兰克福 (fra)", "• 瑞典斯德哥尔摩（基斯塔） (sto)",
                             "注意：该功能对LSP/WFP类游戏加速器无效！", "确认锁定？[y/N] ", "操作完成，已锁定到 2 个服务器区域！"}) {
        EXPECT_NE(asked.out.find(text), std::string::npos) << text << " in " << asked.out;
    }
    EXPECT_TRUE(lockTableExists());
    EXPECT_NE(status().find("保留区域  sto, fra"), std::string::npos) << "as given, each once: " << status();
}

TEST_F(CliTestbed, StatusTellsTheLockInForceAndHowFarTheCatalogueMovedOn) {
    EXPECT_EQ(status(), "锁定状态  未锁定\n");
    const Completed locked = run(cli({"lock", "--yes", "fra", "sto"}));
    ASSERT_EQ(locked.status, 0) << locked.err;
    EXPECT_EQ(locked.out, "操作完成，已锁定到 2 个服务器区域！\n");
    EXPECT_EQ(status(),
              "锁定状态  已锁定\n"
              "阻止地址  4 个\n"
              "保留区域  fra, sto\n"
              "目录版本  7\n"
              "规则状态  与当前目录一致\n");
    const Completed asJson = run(cli({"status", "--json"}));
    EXPECT_EQ(json::parse(asJson.out), json::parse(run(cli({"call", "GetLockStatus"})).out));
    EXPECT_EQ(json::parse(asJson.out)["keptCodes"], json({"fra", "sto"}));

    // A new revision: one more relay in a blocked region, and a region of its own.
    json moved = pops();
    moved["ams"]["relays"].push_back({{"ipv4", "127.62.0.9"}, {"port_range", {27015, 27060}}});
    moved["new"] = {{"desc", "new site"}, {"geo", {20.0, 40.0}}, {"relays", {{{"ipv4", "127.65.0.1"}}}}};
    catalogue_.serve(8, moved);
    const Completed stale = runOnTerminal(cli({"status"}));
    EXPECT_NE(stale.out.find("规则状态  \x1b[33m锁定规则已过期: 漏封 1 个地址，误封 0 个地址，新增 1 个区域\x1b[0m\n"),
              std::string::npos)
        << stale.out;
    EXPECT_NE(stale.out.find("新增区域  new\n"), std::string::npos) << stale.out;
    EXPECT_NE(stale.out.find("目录版本  7\n"), std::string::npos) << "the revision of the lock" << stale.out;

    const Completed cleared = run(cli({"clear"}));
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "清除完成，锁定规则已移除！\n");
    EXPECT_FALSE(lockTableExists());
    EXPECT_EQ(status(), "锁定状态  未锁定\n");
    EXPECT_EQ(run(cli({"clear", "--json"})).out, "null\n") << "clearing twice succeeds";

    // Rules too large to be read out: the state is unknown, not "未锁定".
    applyNft("table inet talverin {\n\tset blocked {\n\t\ttype ipv4_addr\n\t\tflags interval\n"
           "\t\telements = { 198.0.0.0/8 }\n\t}\n"
           "\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n"
           "\t\tip daddr @blocked drop comment \"talverinudp\"\n\t}\n}\n");
    EXPECT_EQ(status(), "锁定状态  锁定状态未知（无法读取防火墙规则）\n");
    EXPECT_EQ(json::parse(run(cli({"status", "--json"})).out)["known"], false);
    applyNft(kNoLock);

    const Completed lockJson = run(cli({"lock", "--yes", "--json", "mad"}));
    EXPECT_EQ(lockJson.status, 0) << lockJson.err;
    EXPECT_EQ(lockJson.out, "null\n");
    // Every server kept: the back end refuses, and says so after the page's prefix.
    const Completed everything = run(cli({"lock", "--yes", "fra", "sto", "ams", "sil", "mad", "new"}));
    EXPECT_EQ(everything.status, 1);
    EXPECT_EQ(everything.err, "锁定失败: 没有需要锁定的服务器\n");
}

}  // namespace
}  // namespace talverin::test
