// talverin-firewall driven through its line protocol, against the real nftables in the
// test's own network namespace: what it does, what it refuses, and what it takes from
// the environment it is started in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "lock/lock_fixture.h"
#include "support/installed_copy.h"
#include "support/process.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The helper as a child process; every request gets one answer line.
class Helper {
public:
    explicit Helper(std::vector<std::string> argv) : process_(std::move(argv)) {}
    Helper() : Helper({binaryPath("talverin-firewall")}) {}

    json ask(const std::string& line) {
        process_.write(line + "\n");
        const auto answer = process_.readLine(30s);
        if (!answer) throw std::runtime_error("the helper gave no answer to " + line.substr(0, 80));
        return json::parse(*answer);
    }
    json lock(const std::vector<std::string>& addresses, const json& record = nullptr) {
        json request{{"op", "lock"}, {"addresses", addresses}};
        if (!record.is_null()) request["record"] = record;
        return ask(request.dump());
    }
    int close() {
        process_.closeInput();
        return process_.wait();
    }
    pid_t pid() const { return process_.pid(); }

private:
    Process process_;
};

const json kDone = {{"ok", true}};

bool isRefusal(const json& answer) { return answer.contains("error") && answer["error"].is_string(); }

TEST_F(LockTest, HelperLocksReadsBackAndClears) {
    Helper helper;
    EXPECT_EQ(helper.ask(R"({"op":"mode"})"), (json{{"ok", true}, {"mode", "nftables"}}));
    const std::vector<std::string> addresses = {"198.18.2.1", "198.18.1.1", "198.18.2.1"};
    ASSERT_EQ(helper.lock(addresses, {{"codes", {"fra", "s to"}}, {"revision", 42}}), kDone);
    EXPECT_EQ(lockState(), lockOf(addresses));

    const json read = helper.ask(R"({"op":"read"})");
    EXPECT_EQ(read["rules"], (json{{"udp", true},
                                   {"icmp", true},
                                   {"blocked", {"198.18.1.1", "198.18.2.1"}},
                                   {"record", {{"codes", {"fra", "s to"}}, {"revision", 42}}}}));

    ASSERT_EQ(helper.lock({"198.18.3.3"}), kDone);  // a lock replaces the last one whole
    EXPECT_EQ(lockState(), lockOf({"198.18.3.3"}));
    EXPECT_EQ(helper.ask(R"({"op":"read"})")["rules"]["record"], nullptr);

    EXPECT_EQ(helper.ask(R"({"op":"clear"})"), kDone);
    EXPECT_EQ(lockState(), kNoLock);
    EXPECT_EQ(helper.ask(R"({"op":"clear"})"), kDone);  // nothing to clear is no error
    EXPECT_EQ(helper.ask(R"({"op":"read"})")["rules"],
              (json{{"udp", false}, {"icmp", false}, {"blocked", json::array()}, {"record", nullptr}}));
    EXPECT_EQ(helper.close(), 0);
}

// The watch through the helper: counts kept across a lock and a clear, and gone with
// the lock as it was written when it stops.
TEST_F(LockTest, HelperWatchesAndStopsLeavingTheLock) {
    Helper helper;
    ASSERT_EQ(helper.lock({"198.18.1.1"}), kDone);
    EXPECT_EQ(helper.ask(R"({"op":"traffic"})"), (json{{"error", "实时流量未开启"}}));
    ASSERT_EQ(helper.ask(R"({"op":"watch","addresses":["198.18.1.1","198.18.2.1"]})"), kDone);
    const json zero = {{"ok", true},
                       {"traffic", {{{"address", "198.18.1.1"}, {"packets", 0}, {"bytes", 0}, {"dropped", 0}},
                                    {{"address", "198.18.2.1"}, {"packets", 0}, {"bytes", 0}, {"dropped", 0}}}}};
    EXPECT_EQ(helper.ask(R"({"op":"traffic"})"), zero);
    ASSERT_EQ(helper.lock({"198.18.2.1"}), kDone);
    EXPECT_EQ(helper.ask(R"({"op":"traffic"})"), zero);
    ASSERT_EQ(helper.ask(R"({"op":"clear"})"), kDone);
    EXPECT_EQ(helper.ask(R"({"op":"traffic"})"), zero);
    ASSERT_EQ(helper.lock({"198.18.1.1"}), kDone);
    ASSERT_EQ(helper.ask(R"({"op":"unwatch"})"), kDone);
    EXPECT_EQ(lockState(), lockOf({"198.18.1.1"})) << "the lock's two objects alone, as a lock writes them";
    EXPECT_EQ(helper.close(), 0);
}

// Every line that is not one of the four requests, exactly, is refused with an error
// and leaves the ruleset as it was; the helper goes on serving the next line.
TEST_F(LockTest, HelperRefusesHostileLinesAndChangesNothing) {
    Helper helper;
    ASSERT_EQ(helper.lock({"198.18.1.1", "198.18.1.2"}), kDone);
    const json before = listRuleset();

    const std::string huge = R"({"op":"lock","addresses":[")" + std::string(3u << 20, '1') + R"("]})";
    const std::string hostile[] = {
        "not json",
        "",
        "[]",
        R"("lock")",
        R"({})",
        R"({"op":1})",
        R"({"op":"flush"})",
        R"({"op":"LOCK","addresses":["198.18.5.5"]})",
        R"({"op":"clear","table":"filter"})",
        R"({"op":"mode","then":"clear"})",
        R"({"op":"lock"})",
        R"({"op":"lock","addresses":[]})",
        R"({"op":"lock","addresses":"198.18.5.5"})",
        R"({"op":"lock","addresses":[198]})",
        R"({"op":"lock","addresses":["198.18.5.0/24"]})",
        R"({"op":"lock","addresses":["198.18.5.5-198.18.5.9"]})",
        R"({"op":"lock","addresses":["*"]})",
        R"({"op":"lock","addresses":["0x7f.0.0.1"]})",
        R"({"op":"lock","addresses":["198.018.5.5"]})",
        R"({"op":"lock","addresses":["198.18.5.5 "]})",
        R"({"op":"lock","addresses":["::1"]})",
        R"({"op":"lock","addresses":["198.18.5.5, 0.0.0.0/0"]})",
        R"({"op":"lock","addresses":["198.18.5.5 } ; flush ruleset ; add table x {"]})",
        R"({"op":"lock","addresses":["198.18.5.5","999.1.1.1"]})",
        R"({"op":"lock","addresses":["198.18.5.5"],"record":{"codes":"fra"}})",
        R"({"op":"lock","addresses":["198.18.5.5"],"record":{"codes":["fra"],"revision":1.5}})",
        R"({"op":"lock","addresses":["198.18.5.5"],"chain":"input"})",
        R"({"op":"lock","addresses":[[[["198.18.5.5"]]]]})",
        R"({"op":"watch"})",
        R"({"op":"watch","addresses":[]})",
        R"({"op":"watch","addresses":["198.18.5.0/24"]})",
        R"({"op":"watch","addresses":["198.18.5.5 } ; flush ruleset ; add table x {"]})",
        R"({"op":"watch","addresses":["198.18.5.5"],"record":{"codes":["fra"]}})",
        R"({"op":"unwatch","all":true})",
        R"({"op":"traffic","since":0})",
        huge,
    };
    for (const auto& line : hostile) {
        const json answer = helper.ask(line);
        EXPECT_TRUE(isRefusal(answer)) << line.substr(0, 80) << " → " << answer.dump();
        EXPECT_EQ(listRuleset(), before) << line.substr(0, 80);
    }
    EXPECT_EQ(helper.ask(std::string(3u << 20, ' '))["error"], "请求被拒绝: 请求过长");
    EXPECT_EQ(helper.ask(R"({"op":"read"})")["rules"]["blocked"], (json{"198.18.1.1", "198.18.1.2"}));
    EXPECT_EQ(helper.close(), 0);
}

// Started read-only (the form polkit lets run without a password) the helper reads the
// lock in force and refuses every change, leaving the ruleset as it was. Any other
// argument is refused before a request is read.
TEST_F(LockTest, ReadOnlyHelperReadsAndRefusesEveryChange) {
    {
        Helper full;
        ASSERT_EQ(full.lock({"198.18.1.1"}, {{"codes", {"fra"}}, {"revision", 7}}), kDone);
        EXPECT_EQ(full.close(), 0);
    }
    const json before = listRuleset();

    Helper reader({binaryPath("talverin-firewall"), "--read-only"});
    EXPECT_EQ(reader.ask(R"({"op":"mode"})"), (json{{"ok", true}, {"mode", "nftables"}}));
    const json refused = {{"error", "请求被拒绝: 只读的防火墙助手不能修改防火墙"}};
    EXPECT_EQ(reader.lock({"198.18.5.5"}), refused);
    EXPECT_EQ(reader.ask(R"({"op":"clear"})"), refused);
    EXPECT_EQ(reader.ask(R"({"op":"watch","addresses":["198.18.1.1"]})"), refused);
    EXPECT_EQ(reader.ask(R"({"op":"unwatch"})"), refused);
    EXPECT_TRUE(isRefusal(reader.ask(R"({"op":"lock","addresses":["198.18.5.5 } ; flush ruleset"]})")));
    EXPECT_EQ(listRuleset(), before);
    const json read = reader.ask(R"({"op":"read"})");
    EXPECT_EQ(read["rules"]["blocked"], (json{"198.18.1.1"}));
    EXPECT_EQ(read["rules"]["record"], (json{{"codes", {"fra"}}, {"revision", 7}}));
    EXPECT_EQ(reader.close(), 0);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--read-only", "--read-only"}, {"--readonly"}, {"--read-only=no"}, {""}, {"--read-only", "x"}}) {
        std::vector<std::string> argv = {binaryPath("talverin-firewall")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Completed done = run(argv, R"({"op":"clear"})" "\n");
        EXPECT_EQ(done.status, 2) << arguments.front();
        EXPECT_EQ(done.out, "") << arguments.front();
    }
    EXPECT_EQ(listRuleset(), before);
}

// The helper is built without the desktop shell: no GTK module can come into it.
TEST(FirewallHelperBuild, LinksNothingOfTheDesktop) {
    const Completed listed = run({"/usr/bin/ldd", binaryPath("talverin-firewall")});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libgmodule", "libglib", "libcurl"}) {
        EXPECT_EQ(listed.out.find(library), std::string::npos) << library << " in\n" << listed.out;
    }
}

// A copy of the helper that holds cap_net_admin in its file capabilities, run by an
// unprivileged user with GTK_MODULES and LD_PRELOAD naming a library that leaves a mark
// when it is loaded: the loader, running a file that gains a capability, ignores
// LD_PRELOAD; the helper has nothing that would read GTK_MODULES. Root, for whom the
// loader honours LD_PRELOAD, shows that the library would leave its mark.
TEST_F(LockTest, HelperWithItsCapabilityIgnoresPreloadsAndModules) {
    InstalledCopy copy({}, "cap_net_admin+ep");
    const std::string library = copy.prefix() + "/libpreload_mark.so";
    std::filesystem::copy_file(binaryPath("libpreload_mark.so"), library);
    const std::string mark = copy.scratch() + "/loaded";
    const std::vector<std::string> environment = {
        "/usr/bin/env", "LD_PRELOAD=" + library, "GTK_MODULES=" + library, "TALVERIN_PRELOAD_MARK=" + mark};

    {
        std::vector<std::string> argv = environment;
        argv.push_back(copy.helper());
        Helper asRoot(argv);
        EXPECT_EQ(asRoot.ask(R"({"op":"mode"})")["mode"], "nftables");
        EXPECT_EQ(asRoot.close(), 0);
        ASSERT_TRUE(std::filesystem::exists(mark)) << "the preloaded library left no mark even for root";
        std::filesystem::remove(mark);
    }

    std::vector<std::string> argv = asUnprivilegedUser();
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(copy.helper());
    Helper helper(argv);
    ASSERT_EQ(helper.lock({"198.18.4.4"}), kDone);
    EXPECT_EQ(lockState(), lockOf({"198.18.4.4"}));
    EXPECT_EQ(processStatusField(helper.pid(), "Uid").substr(0, 5), "65534");
    EXPECT_EQ(processStatusField(helper.pid(), "CapEff"), "0000000000001000");  // CAP_NET_ADMIN alone
    EXPECT_EQ(helper.ask(R"({"op":"clear"})"), kDone);
    EXPECT_EQ(helper.close(), 0);
    EXPECT_FALSE(std::filesystem::exists(mark)) << "a preloaded library ran inside the helper";
    EXPECT_EQ(lockState(), kNoLock);
}

// Without its capability the same user gets errors from the kernel, and nothing changes.
TEST_F(LockTest, HelperWithoutItsCapabilityChangesNothing) {
    InstalledCopy copy({});
    runNft("add table inet talverin");
    const json before = listRuleset();
    std::vector<std::string> argv = asUnprivilegedUser();
    argv.push_back(copy.helper());
    Helper helper(argv);
    EXPECT_EQ(helper.ask(R"({"op":"mode"})")["mode"], "None");
    const json noRight = {{"error", "防火墙助手没有修改防火墙的权限（CAP_NET_ADMIN）"}};
    EXPECT_EQ(helper.lock({"198.18.4.4"}), noRight);
    EXPECT_EQ(helper.ask(R"({"op":"clear"})"), noRight);
    EXPECT_EQ(helper.ask(R"({"op":"read"})"), noRight);
    EXPECT_EQ(listRuleset(), before);
    EXPECT_EQ(helper.close(), 0);
}

}  // namespace
}  // namespace talverin::test
