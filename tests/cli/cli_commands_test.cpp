// talverin-cli's commands for people, against a real talverin-catalogue: the table and
// its JSON, help, usage errors and unknown codes, colour and progress only on a
// terminal. Nothing here reaches the firewall: lock and clear are tested in a network
// namespace (cli_testbed_test.cpp).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

#include "cli/text_width.h"
#include "support/catalogue_service.h"
#include "support/terminal_run.h"

namespace talverin::test {
namespace {

using nlohmann::json;

// The catalogue option comes first; the command and its arguments follow.
std::vector<std::string> cli(const std::string& catalogueUrl, std::vector<std::string> rest) {
    std::vector<std::string> argv{binaryPath("talverin-cli"), "--catalogue", catalogueUrl};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The display column at which `part` starts in `line`.
std::size_t columnOf(const std::string& line, const std::string& part) {
    const auto at = line.find(part);
    EXPECT_NE(at, std::string::npos) << part << " in " << line;
    // Measured in display columns, not bytes, so rows with wide CJK text line up the way a
    // terminal shows them.
    return cli::displayWidth(line.substr(0, at));
}

// Relays on loopback addresses: every probe of `test` stays on this machine.
std::string loopbackCatalogue() {
    // The sto point has two relays, so its address cell shows the first address followed by
    // "(+1)".
    json pops;
    pops["fra"] = {{"desc", "Frankfurt"}, {"relays", {{{"ipv4", "127.0.78.5"}}}}};
    pops["sto"] = {{"desc", "Stockholm"}, {"relays", {{{"ipv4", "127.0.78.6"}}, {{"ipv4", "127.0.78.7"}}}}};
    return writeTempFile("loopback-catalogue.json", json{{"pops", pops}}.dump());
}

TEST(CliList, ShowsEveryServerInAColumnOfItsOwnAndTheOperationsJson) {
    CatalogueService service;
    const Completed done = run(cli(service.url(), {"list"}));
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(done.out.find('\x1b'), std::string::npos) << "no colour into a pipe";
    // The operation's JSON list is the reference. The table must have one row per server, in the
    // same order, below a heading row.
    const json servers = json::parse(run(cli(service.url(), {"call", "GetServerList"})).out);
    const auto lines = linesOf(done.out);
    ASSERT_EQ(lines.size(), servers.size() + 1);

    const std::string& heading = lines[0];
    for (const char* title : {"代码", "服务器名称", "IP地址", "延迟", "丢包率"}) columnOf(heading, title);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const json& server = servers[i];
        const std::string& row = lines[i + 1];
        SCOPED_TRACE(row);
        const auto& ips = server["ips"];
        // The cell shows the first address, plus "(+N)" for the others; three addresses give "a
        // (+2)".
        const std::string summary =
            ips.size() == 1 ? ips[0].get<std::string>()
                            : ips[0].get<std::string>() + " (+" + std::to_string(ips.size() - 1) + ")";
        EXPECT_TRUE(row.starts_with(server["code"].get<std::string>() + " "));
        EXPECT_EQ(columnOf(row, server["name"]), columnOf(heading, "服务器名称"));
        EXPECT_EQ(columnOf(row, summary + " "), columnOf(heading, "IP地址"));
        // Nothing measured yet; both cells end where their headings end.
        EXPECT_TRUE(row.ends_with("-       -")) << "latency and loss are right-aligned";
        // Every row is exactly as wide as the heading, so all columns are padded to the same
        // widths.
        EXPECT_EQ(cli::displayWidth(row), cli::displayWidth(heading));
    }
    EXPECT_NE(done.out.find("fra   德国法兰克福"), std::string::npos);

    const Completed asJson = run(cli(service.url(), {"list", "--json"}));
    EXPECT_EQ(asJson.status, 0);
    EXPECT_EQ(json::parse(asJson.out), servers);
}

TEST(CliList, CutsLongNamesToTheTerminalsWidth) {
    CatalogueService service;
    // Run at a 60-column terminal: no line may exceed 60 columns, and a long name must be cut.
    const Completed done = runOnTerminal(cli(service.url(), {"list"}), "", {}, 60);
    ASSERT_EQ(done.status, 0) << done.out;
    for (const auto& line : linesOf(done.out)) EXPECT_LE(cli::displayWidth(line), 60u) << line;
    // ".." marks a name that was cut.
    EXPECT_NE(done.out.find(".."), std::string::npos) << done.out;
}

TEST(CliHelp, DescribesEveryCommandAndOption) {
    const Completed help = run({binaryPath("talverin-cli"), "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"list", "test", "lock", "clear", "status", "dota2", "call", "bridge", "--catalogue",
                             "--ca-file", "--json", "--yes", "--loss", "NO_COLOR", "退出状态"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const struct {
        const char* command;
        std::vector<const char*> words;
    } commands[] = {
        {"list", {"--json"}},
        {"test", {"--loss", "--json", "进度"}},
        {"lock", {"--yes", "[y/N]", "标准输入不是终端", "--json"}},
        {"clear", {"--json"}},
        {"status", {"--json", "新增的区域"}},
        {"dota2", {"CODE", "--json"}},
    };
    for (const auto& c : commands) {
        // --help wins over everything else on the line, and needs no catalogue.
        const Completed done = run({binaryPath("talverin-cli"), "--catalogue", "http://127.0.0.1:1", c.command, "--help"});
        EXPECT_EQ(done.status, 0) << c.command;
        EXPECT_TRUE(done.out.starts_with("用法: talverin-cli")) << done.out;
        for (const char* word : c.words) EXPECT_NE(done.out.find(word), std::string::npos) << c.command << ": " << word;
    }
}

struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* text;  // a part of standard error
};

TEST(CliCommands, RefuseUsageErrorsBeforeAnythingRuns) {
    // No catalogue listens: a command that got past its usage check would fail with 1.
    const Refusal cases[] = {
        {{"lock"}, 2, "lock 需要至少一个服务器代码"},
        {{"lock", "--yes"}, 2, "lock 需要至少一个服务器代码"},
        {{"lock", "fra", "--frob"}, 2, "未知的选项: --frob"},
        {{"dota2"}, 2, "dota2 需要恰好一个服务器代码"},
        {{"dota2", "fra", "sto"}, 2, "dota2 需要恰好一个服务器代码"},
        {{"list", "fra"}, 2, "多余的参数: fra"},
        {{"status", "--yes"}, 2, "未知的选项: --yes"},
        {{"clear", "--loss"}, 2, "未知的选项: --loss"},
        {{"test", "fra"}, 2, "服务器代码只能跟在 --loss 之后"},
        {{"list"}, 1, "获取服务器数据失败: "},
        {{"test"}, 1, "获取服务器数据失败: "},
        {{"dota2", "fra"}, 1, "获取服务器数据失败: "},
    };
    // Status 2 cases fail their usage check and also print the usage. Status 1 cases pass the
    // check and fail only when fetching the catalogue.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Completed done = run(cli("http://127.0.0.1:1", c.args));
        EXPECT_EQ(done.status, c.status) << done.err;
        EXPECT_NE(done.err.find(c.text), std::string::npos) << done.err;
        EXPECT_EQ(done.out, "");
        if (c.status == 2) {
            EXPECT_NE(done.err.find("用法: talverin-cli"), std::string::npos) << done.err;
        }
    }
}

TEST(CliCommands, NameUnknownCodesBeforeMeasuring) {
    // The service serves the loopback catalogue file instead of its default one.
    CatalogueService service({"--catalogue", loopbackCatalogue()});
    const Refusal cases[] = {
        {{"test", "--loss", "fra", "nope", "zzz"}, 2, "未知的服务器代码: nope, zzz"},
        {{"test", "--loss", "FRA"}, 2, "未知的服务器代码: FRA"},  // compared exactly, as the lock does
        {{"dota2", "nope"}, 2, "未知的服务器代码: nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Completed done = run(cli(service.url(), c.args));
        EXPECT_EQ(done.status, c.status) << done.err;
        EXPECT_NE(done.err.find(c.text), std::string::npos) << done.err;
        EXPECT_EQ(done.out, "");
    }
}

TEST(CliDota2, PrintsTheConsoleCommandOfAListedServer) {
    CatalogueService service;
    const Completed plain = run(cli(service.url(), {"dota2", "fra"}));
    EXPECT_EQ(plain.status, 0) << plain.err;
    // Prints the Dota 2 console command for the chosen code.
    EXPECT_EQ(plain.out, "net_option SDRClient_ForceRelayCluster fra\n");
    const Completed asJson = run(cli(service.url(), {"dota2", "--json", "sto"}));
    // With --json the same command is printed as a JSON string. The option may come before the
    // code.
    EXPECT_EQ(asJson.out, "\"net_option SDRClient_ForceRelayCluster sto\"\n");
}

// A latency cell wrapped in the green ANSI colour and then the reset.
const std::regex kGoodLatency("\x1b\\[32m[0-9]+ms\x1b\\[0m");

TEST(CliTest, ColoursAndShowsProgressOnlyOnATerminalWithoutNoColor) {
    CatalogueService service({"--catalogue", loopbackCatalogue()});
    const std::vector<std::string> args = cli(service.url(), {"test", "--loss", "fra"});

    const Completed piped = run(args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
    EXPECT_EQ(piped.err, "") << "no progress line into a pipe";
    const auto lines = linesOf(piped.out);
    // One heading row plus one row for each of the two points.
    ASSERT_EQ(lines.size(), 3u) << piped.out;
    // The loss test sorts the list by loss: the measured one before the unmeasured.
    EXPECT_TRUE(lines[1].starts_with("fra ")) << piped.out;
    // The fra row ends with a latency in ms and a loss percentage.
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("[0-9]+ms +[0-9]+%$"))) << lines[1];
    // sto is not named after --loss, so its loss cell stays "-" while its latency is still
    // measured.
    EXPECT_TRUE(std::regex_search(lines[2], std::regex("^sto +瑞典斯德哥尔摩（基斯塔） +127\\.0\\.78\\.6 \\(\\+1\\) +[0-9]+ms +-$")))
        << lines[2];

    // Latency alone for the rest: an unanswered loss probe takes its time.
    const std::vector<std::string> latency = cli(service.url(), {"test"});
    const Completed terminal = runOnTerminal(latency);
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    EXPECT_TRUE(std::regex_search(terminal.out, kGoodLatency)) << terminal.out;
    EXPECT_NE(terminal.out.find("正在测试延迟...请稍候..."), std::string::npos) << terminal.out;

    // Any non-empty NO_COLOR value removes the colour but keeps the progress text.
    for (const char* noColor : {"1", "yes"}) {
        const Completed plain = runOnTerminal(latency, "", {{"NO_COLOR", noColor}});
        ASSERT_EQ(plain.status, 0) << plain.out;
        EXPECT_EQ(plain.out.find("\x1b["), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find("正在测试延迟...请稍候..."), std::string::npos) << "progress is not colour";
    }
    // NO_COLOR set to nothing asks for nothing.
    EXPECT_TRUE(std::regex_search(runOnTerminal(latency, "", {{"NO_COLOR", ""}}).out, kGoodLatency));

    const Completed asJson = run(cli(service.url(), {"test", "--json"}));
    ASSERT_EQ(asJson.status, 0) << asJson.err;
    const json servers = json::parse(asJson.out);
    ASSERT_EQ(servers.size(), 2u);
    for (const auto& server : servers) {
        // Latency is measured by every test run, while packetLoss is -1 when loss was not asked
        // for.
        EXPECT_GE(server["latency"].get<int>(), 0) << "loopback answers";
        EXPECT_EQ(server["packetLoss"], -1);
    }
}

}  // namespace
}  // namespace talverin::test
