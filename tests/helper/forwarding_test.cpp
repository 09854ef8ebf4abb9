// The program without rights of its own: talverin-cli run by an unprivileged user, as
// installed, forwarding every firewall step to talverin-firewall, which it starts
// itself, through pkexec or as a file holding its capability. In the test's own network
// namespace; each run sees the polkit actions of the test's choosing through a mount
// namespace of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "lock/lock_fixture.h"
#include "support/bridge_client.h"
#include "support/catalogue_service.h"
#include "support/installed_copy.h"

namespace talverin::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string sampleCatalogue() {
    json pops = json::object();
    for (const auto& info : sampleServers()) {
        json relays = json::array();
        for (const auto& ip : info.IPs) relays.push_back({{"ipv4", ip}, {"port_range", {27015, 27060}}});
        pops[info.Code] = {{"desc", info.Code}, {"relays", relays}};
    }
    return json{{"revision", 3}, {"pops", pops}}.dump();
}

json listArgument(const std::vector<std::string>& texts) { return json::array({json(texts)}); }
json result(const json& answer) { return answer.contains("result") ? answer["result"] : json("no result: " + answer.dump()); }
json error(const json& answer) { return answer.contains("error") ? answer["error"] : json("no error: " + answer.dump()); }

const std::string kCapabilityOnly = "0000000000001000";
const std::string kNone = "0000000000000000";
const std::string kBlockedWithoutFra = lockOf({"198.18.2.1", "198.18.3.1", "198.18.9.9"});
const std::vector<std::string> kBlockedWithoutSto = {"198.18.1.1", "198.18.1.2", "198.18.3.1", "198.18.9.9"};

// A lock keeping "sto" put in force beforehand by the helper run as root.
void lockKeepingSto() {
    const json request = {{"op", "lock"}, {"addresses", kBlockedWithoutSto}, {"record", {{"codes", {"sto"}}, {"revision", 3}}}};
    const Completed done = run({binaryPath("talverin-firewall")}, request.dump() + "\n");
    if (done.status != 0 || done.out != "{\"ok\":true}\n") throw std::runtime_error("no lock in force: " + done.out + done.err);
}

class ForwardingTest : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        service_.emplace(std::vector<std::string>{"--catalogue", writeTempFile("forward.json", sampleCatalogue())});
    }

    // talverin-cli bridge from `copy`, run by the unprivileged user with `path` as its
    // PATH; polkit's actions folder shows `actions` when given, else an empty folder.
    BridgeClient bridge(const InstalledCopy& copy, const std::string& path, const std::string& actions = "") {
        std::vector<std::string> argv;
        const std::string shown = actions.empty() ? emptyFolder(copy) : actions;
        if (fs::is_directory(TALVERIN_POLKIT_ACTIONS_DIR)) {
            argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                    "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", shown, TALVERIN_POLKIT_ACTIONS_DIR};
        } else if (!actions.empty()) {
            throw std::runtime_error("no " TALVERIN_POLKIT_ACTIONS_DIR " to show the action in");
        }
        for (const auto& arg : asUnprivilegedUser()) argv.push_back(arg);
        argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=" + path, copy.program("talverin-cli"), "--catalogue",
                                 service_->url(), "bridge"});
        return BridgeClient(argv);
    }

    static std::string emptyFolder(const InstalledCopy& copy) {
        const std::string folder = copy.prefix() + "/no-actions";
        fs::create_directories(folder);
        return folder;
    }

    std::optional<CatalogueService> service_;
};

// The helper as installed with cap_net_admin: the program holds nothing, the helper
// only that one right; it is started at the first firewall step, kept, and started
// again when it died.
TEST_F(ForwardingTest, UnprivilegedProgramLocksThroughItsCapableHelper) {
    InstalledCopy copy({"talverin-cli"}, "cap_net_admin+ep");
    BridgeClient cli = bridge(copy, "/usr/bin:/bin");
    EXPECT_EQ(result(cli.call("CheckAdmin")), true);
    const json info = result(cli.call("GetAppInfo"));
    EXPECT_EQ(info["isAdmin"], true);
    EXPECT_EQ(info["firewallMode"], "nftables");
    ASSERT_EQ(result(cli.call("GetServerList")).size(), 3u);

    ASSERT_EQ(result(cli.call("LockServers", listArgument({"fra"}))), nullptr);
    EXPECT_EQ(lockState(), kBlockedWithoutFra);
    const json status = result(cli.call("GetLockStatus"));
    EXPECT_EQ(status["locked"], true);
    EXPECT_EQ(status["keptCodes"], json({"fra"}));
    EXPECT_EQ(status["revision"], 3);

    EXPECT_EQ(processStatusField(cli.pid(), "CapEff"), kNone);
    EXPECT_EQ(processStatusField(cli.pid(), "CapPrm"), kNone);
    const auto helpers = childProcesses(cli.pid());
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_EQ(processStatusField(helpers[0], "CapEff"), kCapabilityOnly);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(helpers[0]) + "/exe"), copy.helper());

    ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
    EXPECT_EQ(result(cli.call("ClearLock")), nullptr);
    EXPECT_EQ(lockState(), kNoLock);
    const auto restarted = childProcesses(cli.pid());
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0], helpers[0]);
}

// Neither pkexec with the action nor a helper holding its capability: the page is told
// the firewall cannot be changed, and nothing is.
TEST_F(ForwardingTest, WithNoWayToTheRightTheProgramSaysSoAndChangesNothing) {
    InstalledCopy copy({"talverin-cli"});
    runNft("add table inet talverin");
    const json before = listRuleset();
    BridgeClient cli = bridge(copy, "/usr/bin:/bin");
    EXPECT_EQ(result(cli.call("CheckAdmin")), false);
    EXPECT_EQ(result(cli.call("GetAppInfo"))["firewallMode"], "None");
    ASSERT_EQ(result(cli.call("GetServerList")).size(), 3u);
    EXPECT_EQ(error(cli.call("LockServers", listArgument({"fra"}))), "无法使用任何防火墙操作模式");
    EXPECT_EQ(error(cli.call("ClearLock")), "无法使用任何防火墙操作模式");
    EXPECT_EQ(listRuleset(), before);
    EXPECT_TRUE(childProcesses(cli.pid()).empty());
}

// A stand-in pkexec first on PATH records how it is called and then refuses as polkit
// does (126: the prompt refused or dismissed, 127: no authorisation possible) or runs
// the helper. Reading the lock starts the helper read-only, the form that needs no
// password, and a refused read leaves the lock unknown rather than "not locked"; one
// start of the full helper serves the locks, clears and reads that follow.
TEST_F(ForwardingTest, ThroughPkexecOnePromptServesTheSessionAndARefusalChangesNothing) {
    if (!fs::is_directory(TALVERIN_POLKIT_ACTIONS_DIR)) GTEST_SKIP() << "polkit is not installed";
    InstalledCopy copy({"talverin-cli"}, "cap_net_admin+ep");
    const std::string standIn = copy.prefix() + "/stand-in";
    fs::create_directory(standIn);
    const std::string calls = copy.scratch() + "/pkexec-calls", refuse = copy.scratch() + "/refuse";
    std::ofstream(standIn + "/pkexec") << "#!/bin/sh\n"
                                       << "printf '%s\\n' \"$*\" >> " << calls << "\n"
                                       << "if [ -s " << refuse << " ]; then exit \"$(cat " << refuse << ")\"; fi\n"
                                       << "exec \"$@\"\n";
    fs::permissions(standIn + "/pkexec", fs::perms(0755));
    const std::string actions = copy.prefix() + "/actions";
    fs::create_directory(actions);
    fs::copy_file(TALVERIN_POLKIT_POLICY_FILE, actions + "/org.talverin.firewall.policy");
    const auto pkexecCalls = [&] {
        std::ifstream in(calls);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const std::string full = copy.helper(), reader = copy.helper() + " --read-only";

    lockKeepingSto();
    const json before = listRuleset();
    BridgeClient cli = bridge(copy, standIn + ":/usr/bin:/bin", actions);
    EXPECT_EQ(result(cli.call("CheckAdmin")), true);
    EXPECT_EQ(result(cli.call("GetAppInfo"))["firewallMode"], "nftables");
    ASSERT_EQ(result(cli.call("GetServerList")).size(), 3u);
    EXPECT_TRUE(pkexecCalls().empty()) << "pkexec was started before any read or change";

    std::ofstream(refuse) << "127";
    const json unread = result(cli.call("GetLockStatus"));
    EXPECT_EQ(unread["known"], false) << "a refused read passed for a known status: " << unread.dump();
    EXPECT_EQ(unread["locked"], false);
    EXPECT_EQ(error(cli.call("VerifyLock")), "读取锁定规则失败: 未获得管理员授权（认证失败或无法进行认证），防火墙未作改动");
    fs::remove(refuse);
    const json status = result(cli.call("GetLockStatus"));
    EXPECT_EQ(status["known"], true);
    EXPECT_EQ(status["locked"], true);
    EXPECT_EQ(status["keptCodes"], json({"sto"}));
    EXPECT_EQ(pkexecCalls(), std::vector<std::string>({reader, reader, reader})) << "reading the lock asked for a password";

    const struct {
        const char* status;
        const char* cause;
    } refusals[] = {
        {"126", "未获得管理员授权（授权请求被拒绝或取消），防火墙未作改动"},
        {"127", "未获得管理员授权（认证失败或无法进行认证），防火墙未作改动"},
    };
    for (const auto& refusal : refusals) {
        std::ofstream(refuse) << refusal.status;
        EXPECT_EQ(error(cli.call("LockServers", listArgument({"fra"}))), refusal.cause);
        EXPECT_EQ(error(cli.call("ClearLock")), refusal.cause);
        EXPECT_EQ(listRuleset(), before);
    }
    fs::remove(refuse);
    EXPECT_EQ(result(cli.call("GetLockStatus"))["keptCodes"], json({"sto"})) << "the running reader was lost";
    std::vector<std::string> expected = {reader, reader, reader, full, full, full, full};
    EXPECT_EQ(pkexecCalls(), expected);

    ASSERT_EQ(result(cli.call("LockServers", listArgument({"fra"}))), nullptr);
    EXPECT_EQ(lockState(), kBlockedWithoutFra);
    EXPECT_EQ(result(cli.call("GetLockStatus"))["keptCodes"], json({"fra"}));
    EXPECT_EQ(result(cli.call("ClearLock")), nullptr);
    EXPECT_EQ(lockState(), kNoLock);
    expected.push_back(full);
    EXPECT_EQ(pkexecCalls(), expected) << "the helper was not kept for the session";
    EXPECT_EQ(childProcesses(cli.pid()).size(), 1u) << "the read-only helper outlived the full one's start";
}

// The real pkexec against a polkitd of the test's own (a private system bus, the
// project's actions for this copy's helper, and a rule that grants or refuses each of
// them to the unprivileged user): pkexec picks the read action for the read-only form
// alone, so a grant of reading shows the lock in force while a lock is still refused;
// a grant of the full action runs the helper as root for the session; a refusal
// changes nothing, says why, and leaves the lock unknown.
TEST_F(ForwardingTest, ThroughTheRealPolkit) {
    for (const char* needed : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send"}) {
        if (!fs::exists(needed)) GTEST_SKIP() << needed << " is not installed (scripts/install-deps.sh installs it)";
    }
    if (!fs::is_directory("/etc/polkit-1/rules.d") || !fs::is_directory(TALVERIN_POLKIT_ACTIONS_DIR)) {
        GTEST_SKIP() << "polkit's folders are not there to be shown the test's own";
    }
    InstalledCopy copy({"talverin-cli"});  // no capability: the right comes from polkit alone
    const auto polkitFolder = [&](const std::string& name, const char* change, const char* read) {
        const std::string folder = copy.prefix() + "/" + name;
        fs::create_directories(folder + "/actions");
        fs::create_directories(folder + "/rules");
        std::string policy = readFile(TALVERIN_POLKIT_POLICY_TEMPLATE);
        const std::string placeholder = "@TALVERIN_FIREWALL_HELPER_PATH@";
        for (auto at = policy.find(placeholder); at != std::string::npos; at = policy.find(placeholder, at)) {
            policy.replace(at, placeholder.size(), copy.helper());
        }
        std::ofstream(folder + "/actions/org.talverin.firewall.policy") << policy;
        std::ofstream(folder + "/rules/50-talverin-test.rules")
            << "polkit.addRule(function(action, subject) {\n"
            << "  if (subject.user != \"nobody\") return polkit.Result.NOT_HANDLED;\n"
            << "  if (action.id == \"org.talverin.firewall\") return polkit.Result." << change << ";\n"
            << "  if (action.id == \"org.talverin.firewall.read\") return polkit.Result." << read << ";\n"
            << "});\n";
        return folder;
    };
    const auto bridgeWith = [&](const std::string& folder) {
        std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--pid", "--fork",
                                         "--kill-child", "--mount-proc", "--", TALVERIN_WITH_POLKIT, folder};
        for (const auto& arg : asUnprivilegedUser()) argv.push_back(arg);
        argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", copy.program("talverin-cli"),
                                 "--catalogue", service_->url(), "bridge"});
        return BridgeClient(argv);
    };
    const std::string noGrant = "未获得管理员授权（认证失败或无法进行认证），防火墙未作改动";

    lockKeepingSto();
    const json before = listRuleset();
    {
        BridgeClient refused = bridgeWith(polkitFolder("refusing", "NO", "NO"));
        EXPECT_EQ(result(refused.call("CheckAdmin")), true);
        ASSERT_EQ(result(refused.call("GetServerList")).size(), 3u);
        const json status = result(refused.call("GetLockStatus"));
        EXPECT_EQ(status["known"], false) << status.dump();
        EXPECT_EQ(error(refused.call("LockServers", listArgument({"fra"}))), noGrant);
        EXPECT_EQ(listRuleset(), before);
    }
    {
        BridgeClient reading = bridgeWith(polkitFolder("reading", "NO", "YES"));
        ASSERT_EQ(result(reading.call("GetServerList")).size(), 3u);
        const json status = result(reading.call("GetLockStatus"));
        EXPECT_EQ(status["known"], true) << status.dump();
        EXPECT_EQ(status["locked"], true);
        EXPECT_EQ(status["keptCodes"], json({"sto"}));
        EXPECT_EQ(error(reading.call("LockServers", listArgument({"fra"}))), noGrant);
        EXPECT_EQ(error(reading.call("ClearLock")), noGrant);
        EXPECT_EQ(listRuleset(), before);
        EXPECT_EQ(result(reading.call("GetLockStatus"))["keptCodes"], json({"sto"}));
    }
    BridgeClient granted = bridgeWith(polkitFolder("granting", "YES", "NO"));
    ASSERT_EQ(result(granted.call("GetServerList")).size(), 3u);
    ASSERT_EQ(result(granted.call("LockServers", listArgument({"fra"}))), nullptr);
    EXPECT_EQ(lockState(), kBlockedWithoutFra);
    EXPECT_EQ(result(granted.call("GetLockStatus"))["keptCodes"], json({"fra"}));  // the full helper reads
    EXPECT_EQ(result(granted.call("ClearLock")), nullptr);
    EXPECT_EQ(lockState(), kNoLock);
}

}  // namespace
}  // namespace talverin::test
