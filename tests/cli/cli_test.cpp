// talverin-cli driven as scripts and the page drive it: `call` and the JSON-lines bridge,
// against a real talverin-catalogue.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/catalogue_service.h"
#include "support/cli_calls.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds the talverin-cli argument vector aimed at the given catalogue address, with the
// subcommand and its arguments placed after the --catalogue option.
std::vector<std::string> cli(const std::string& catalogueUrl, std::vector<std::string> rest) {
    std::vector<std::string> argv{binaryPath("talverin-cli"), "--catalogue", catalogueUrl};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// Waits up to 20 seconds for one line of the bridge's output and parses it as JSON; no line
// throws, so the test fails instead of dereferencing an empty optional.
json answer(Process& bridge) {
    const auto line = bridge.readLine(20s);
    if (!line) throw std::runtime_error("the bridge gave no answer");
    return json::parse(*line);
}

TEST(CliCall, PrintsTheMergedListOfTheBundledCatalogue) {
    CatalogueService service;
    // A plain `call` that measures nothing, so every server is expected with latency -2 and packet
    // loss -1, and fra with its Chinese name.
    const Completed done = run(cli(service.url(), {"call", "GetServerList"}));
    ASSERT_EQ(done.status, 0) << done.err;
    const json servers = json::parse(done.out);
    ASSERT_EQ(servers.size(), 45u);
    for (const auto& server : servers) {
        EXPECT_EQ(server["latency"], -2);
        EXPECT_EQ(server["packetLoss"], -1);
        if (server["code"] == "fra") {
            EXPECT_EQ(server["name"], "德国法兰克福");
        }
    }
}

TEST(CliCall, ExitStatusTellsSuccessFailureAndRefusal) {
    for (const auto& c : kCallOutcomes) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Each case in kCallOutcomes is run against an address on port 1 of loopback, where no
        // catalogue service is started by this test, and its exit status and output are checked.
        expectOutcome(run(cli("http://127.0.0.1:1", c.args)), c);
    }
}

TEST(CliBridge, AnswersInTheOrderCallsFinishAndKeepsTheCache) {
    // The 700 ms delay keeps GetServerList downloading while the next call arrives, which is what
    // lets id 3 be answered before "slow".
    CatalogueService service({"--delay-ms", "700"});
    Process bridge(cli(service.url(), {"bridge"}));

    bridge.write(R"({"id": 1, "name": "GetAppInfo", "args": []})" "\n");
    // Nothing has been fetched yet, so the count is 0.
    EXPECT_EQ(answer(bridge)["result"]["serverCount"], 0);

    bridge.write(R"({"id": "slow", "name": "GetServerList", "args": []})" "\n");
    bridge.write(R"({"id": 3, "name": "GetDota2Command", "args": ["sto"]})" "\n");
    // Answers come in the order calls finish, not the order they were written: the command call
    // needs no download and returns first.
    const json first = answer(bridge);
    EXPECT_EQ(first["id"], 3);
    EXPECT_EQ(first["result"], "net_option SDRClient_ForceRelayCluster sto");
    const json second = answer(bridge);
    EXPECT_EQ(second["id"], "slow");
    EXPECT_EQ(second["result"].size(), 45u);

    // No "args" member at all, and the count is now 45, so the list fetched by the slow call was
    // kept.
    bridge.write(R"({"id": 4, "name": "GetAppInfo"})" "\n");
    EXPECT_EQ(answer(bridge)["result"]["serverCount"], 45);
    // Closing the input ends the bridge, which must exit with status 0.
    bridge.closeInput();
    EXPECT_EQ(bridge.wait(), 0);
}

TEST(CliBridge, RefusesMalformedLinesAndWaitsForRunningCallsAtTheEnd) {
    // A 300 ms delay keeps the download running after the input is closed.
    CatalogueService service({"--delay-ms", "300"});
    Process bridge(cli(service.url(), {"bridge"}));
    bridge.write(R"({"id": 1, "name": "GetServerList", "args": []})" "\n");
    // Non-JSON, a missing name, args that are not an array, an argument that is not text, and an
    // unknown name: each line must get its own error answer.
    bridge.write("this is not json\n");
    bridge.write(R"({"id": 2, "args": []})" "\n");
    bridge.write(R"({"id": 3, "name": "GetDota2Command", "args": "fra"})" "\n");
    bridge.write(R"({"id": 4, "name": "GetDota2Command", "args": [1]})" "\n");
    bridge.write(R"({"id": 5, "name": "Nope", "args": []})" "\n");
    bridge.closeInput();  // the download still runs and must still be answered

    std::map<std::string, json> answers;
    // Six answers, one per line written, in any order; each is keyed by the JSON dump of its id,
    // so the non-JSON line, answered with a null id, lands under "null".
    for (int i = 0; i < 6; ++i) {
        const json a = answer(bridge);
        answers[a["id"].dump()] = a;
    }
    EXPECT_TRUE(answers["null"].contains("error"));
    for (const char* id : {"2", "3", "4", "5"}) {
        ASSERT_TRUE(answers[id].contains("error")) << id;
        EXPECT_TRUE(answers[id]["error"].get<std::string>().starts_with("调用被拒绝")) << id;
    }
    EXPECT_EQ(answers["1"]["result"].size(), 45u);
    EXPECT_EQ(bridge.wait(), 0);
}

TEST(Catalogue, ReportsMissingFilesClearly) {
    // catalogueArgs runs talverin-catalogue itself; an unreadable catalogue file exits 1 with the
    // path in the message.
    const Completed missing = run(catalogueArgs({"--catalogue", "/nonexistent/catalogue.json"}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("无法打开文件 /nonexistent/catalogue.json"), std::string::npos) << missing.err;
    // A name table whose first line the service refuses: exit 1, and the message gives the line
    // number.
    const Completed badNames = run(catalogueArgs({"--names", writeTempFile("names.tsv", "fra 法兰克福\n")}));
    EXPECT_EQ(badNames.status, 1);
    EXPECT_NE(badNames.err.find("名称表第 1 行"), std::string::npos) << badNames.err;
}

TEST(Catalogue, ServesAGivenCatalogueWithItsNames) {
    // One point of presence whose desc is "Frankfurt"; the served name must come from the name
    // table, and the relay address must appear in ips.
    const std::string file = writeTempFile(
        "catalogue.json", R"({"pops":{"fra":{"desc":"Frankfurt","relays":[{"ipv4":"127.0.0.5"}]}}})");
    CatalogueService service({"--catalogue", file});
    const Completed done = run(cli(service.url(), {"call", "GetServerList"}));
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(json::parse(done.out)[0]["name"], "德国法兰克福");
    EXPECT_EQ(json::parse(done.out)[0]["ips"], json::array({"127.0.0.5"}));
}

}  // namespace
}  // namespace talverin::test
