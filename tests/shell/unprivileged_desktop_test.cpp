// The desktop program as an ordinary user runs it, installed beside its firewall helper,
// which alone holds cap_net_admin: the player's whole path (list, latency, lock through
// the dialog, traffic stopped, clear) against the testbed's relays, run inside the
// testbed's namespace by testbed/run.sh. The program itself holds no capability.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/catalogue_service.h"
#include "support/desktop.h"
#include "support/installed_copy.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/webdriver.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kDriverPort = 4445;

std::string artifactDir() {
    const std::string dir = std::string(TALVERIN_ARTIFACT_DIR) + "/unprivileged-desktop";
    fs::create_directories(dir);
    return dir;
}

// Every process of the unprivileged user in this network namespace: the driver, the
// program, WebKit's processes and the helper, all started by this test (the namespace
// is the testbed's, made for this run).
std::vector<pid_t> unprivilegedProcessesHere() {
    std::error_code error;
    const auto ours = fs::read_symlink("/proc/self/ns/net", error);
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::error_code gone;
        if (fs::read_symlink(entry.path() / "ns/net", gone) != ours || gone) continue;
        if (processStatusField(pid, "Uid").starts_with(std::to_string(kUnprivilegedUid) + "\t")) found.push_back(pid);
    }
    return found;
}

// Kills them and waits until each has ended: gone, or a zombie left for its reaper.
void killUnprivilegedProcessesHere() {
    const auto found = unprivilegedProcessesHere();
    for (const pid_t pid : found) ::kill(pid, SIGKILL);
    waitUntil(
        [&] {
            for (const pid_t pid : found) {
                const std::string state = processStatusField(pid, "State");
                if (!state.empty() && !state.starts_with("Z")) return false;
            }
            return true;
        },
        10s);
}

std::string firewallRules() { return run({"/usr/sbin/nft", "list", "ruleset"}).out; }

// The folders an ordinary session has, the user's own.
std::vector<std::string> sessionEnvironment(const InstalledCopy& copy) {
    const std::string home = copy.scratch() + "/home", runtime = copy.scratch() + "/run";
    for (const auto& folder : {home, runtime}) {
        fs::create_directories(folder);
        if (::chown(folder.c_str(), kUnprivilegedUid, kUnprivilegedUid) != 0) throw std::runtime_error("chown " + folder);
    }
    fs::permissions(runtime, fs::perms(0700));
    const char* display = std::getenv("DISPLAY");
    return {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
            "DISPLAY=" + std::string(display ? display : "")};
}

// polkit's actions folder shown empty, whatever the machine has installed: the helper
// is reached through its file capability alone.
std::vector<std::string> withoutPolkitActions(const InstalledCopy& copy) {
    if (!fs::is_directory(TALVERIN_POLKIT_ACTIONS_DIR)) return {};
    const std::string empty = copy.prefix() + "/no-actions";
    fs::create_directories(empty);
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
            "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", empty, TALVERIN_POLKIT_ACTIONS_DIR};
}

class UnprivilegedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALVERIN_TESTBED")) GTEST_SKIP() << "runs inside testbed/run.sh";
        killUnprivilegedProcessesHere();
    }
    void TearDown() override {
        session_.reset();
        killUnprivilegedProcessesHere();  // whatever happened, nothing of the run stays
        EXPECT_TRUE(unprivilegedProcessesHere().empty());
    }

    std::unique_ptr<WebDriverSession> session_;
};

TEST_F(UnprivilegedDesktop, ListsMeasuresLocksThroughTheHelperAndClears) {
    // The program's built-in catalogue address, serving the testbed's regions.
    const Completed catalogue = run({binaryPath("talverin-testbed"), "--catalogue", TALVERIN_PRIVSEP_RELAYS});
    ASSERT_EQ(catalogue.status, 0) << catalogue.err;
    const std::string catalogueFile = writeTempFile("privsep-catalogue.json", catalogue.out);
    Process service({binaryPath("talverin-catalogue"), "--listen", "127.0.0.1:8787", "--catalogue", catalogueFile});
    ASSERT_TRUE(service.readLine(10s)) << "talverin-catalogue did not start";

    VirtualDisplay display(1400, 900);
    InstalledCopy copy({"talverin-automation"}, "cap_net_admin+ep");
    std::vector<std::string> prefix = withoutPolkitActions(copy);
    for (const auto& part : asUnprivilegedUser()) prefix.push_back(part);
    for (const auto& part : sessionEnvironment(copy)) prefix.push_back(part);
    session_ = std::make_unique<WebDriverSession>(copy.program("talverin-automation"), kDriverPort, prefix);
    WebDriverSession& page = *session_;
    const auto shot = [&](const std::string& name) { page.screenshot(artifactDir() + "/" + name + ".png"); };
    const auto button = [&](const std::string& within, const std::string& text) {
        return page.findByXPath(within + "//button[contains(., '" + text + "')]");
    };
    const auto toastSays = [&](const std::string& text) {
        return page.waitFor("document.querySelector('.toast') && document.querySelector('.toast').innerText.includes(" +
                                json(text).dump() + ")",
                            60000);
    };
    const auto inPage = [&](const std::string& body) {
        return page.executeAsync("const done = arguments[arguments.length - 1];"
                                 "(async () => {" + body + "})().then(done, (e) => done({thrown: String(e)}));");
    };

    // Listed, with the firewall within reach: no warning, nothing disabled.
    ASSERT_TRUE(page.waitFor("document.querySelectorAll('tbody tr').length === 3")) << "the page shows no servers";
    const int program = page.programPid();
    EXPECT_EQ(processStatusField(program, "Uid").substr(0, 5), "65534");
    EXPECT_EQ(processStatusField(program, "CapEff"), "0000000000000000");
    EXPECT_EQ(processStatusField(program, "CapPrm"), "0000000000000000");
    EXPECT_FALSE(page.execute("return !!document.querySelector('.admin-warning');").get<bool>());
    const std::string status = page.execute("return document.querySelector('.status-bar').innerText;");
    EXPECT_NE(status.find("✓ 管理员模式"), std::string::npos) << status;
    EXPECT_NE(status.find("防火墙模式: nftables"), std::string::npos) << status;
    shot("01-listed");

    // Latency without any right of the program's own: every relay answers, whichever
    // way the program reached it.
    page.click(button("", "延迟测试 (ICMP)"));
    ASSERT_TRUE(toastSays("延迟测试完成"));
    const json latencies = page.execute(
        "return [...document.querySelectorAll('tbody tr')].map((tr) => tr.querySelector('td.col-latency').innerText.trim());");
    ASSERT_EQ(latencies.size(), 3u);
    for (const auto& latency : latencies) {
        const std::string text = latency;
        EXPECT_TRUE(text.ends_with("ms") && std::isdigit(static_cast<unsigned char>(text[0]))) << text;
    }
    shot("02-measured");

    // Keep Frankfurt alone, through the confirmation dialog.
    page.execute(R"JS(
        const all = document.querySelector('thead input[type=checkbox]');
        if (!all.checked) all.click();
        all.click();
        for (const tr of document.querySelectorAll('tbody tr')) {
          if (tr.querySelector('td.col-name').title.includes('Frankfurt')) tr.click();
        })JS");
    ASSERT_EQ(page.execute("return document.querySelectorAll('tbody tr.selected').length;"), 1);
    page.click(button("", "锁定选中匹配区域"));
    ASSERT_TRUE(page.waitFor("document.querySelector('[role=dialog]')"));
    page.click(button("//div[@role='dialog']", "确认"));
    ASSERT_TRUE(toastSays("操作完成，已锁定到 1 个服务器区域！")) << page.execute("return document.body.innerText;");
    shot("03-locked");

    const std::string rules = firewallRules();
    for (const char* blocked : {"127.41.0.1", "127.42.0.1"}) EXPECT_NE(rules.find(blocked), std::string::npos) << rules;
    for (const char* kept : {"127.40.0.1", "127.40.0.2"}) EXPECT_EQ(rules.find(kept), std::string::npos) << rules;

    // The change came from the helper, the program's child, holding that one right.
    const auto helpers = childProcesses(program);
    std::vector<std::string> helperCapabilities;
    for (const pid_t child : helpers) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == copy.helper()) {
            helperCapabilities.push_back(processStatusField(child, "CapEff"));
        }
    }
    EXPECT_EQ(helperCapabilities, std::vector<std::string>{"0000000000001000"});
    EXPECT_EQ(processStatusField(program, "CapEff"), "0000000000000000");

    // What the rules do: the relays' own UDP probe gets no answer from a blocked relay.
    const json loss = inPage("const list = await window.talverin.App.TestPacketLoss(['fra', 'sto', 'ams']);"
                             "return Object.fromEntries(list.map((s) => [s.code, s.packetLoss]));");
    EXPECT_EQ(loss, (json{{"fra", 0}, {"sto", 100}, {"ams", 100}})) << loss.dump();

    page.click(button("", "清除锁定规则"));
    ASSERT_TRUE(toastSays("清除完成，锁定规则已移除！"));
    EXPECT_EQ(firewallRules().find("table inet talverin {"), std::string::npos) << firewallRules();
    const json after = inPage("const list = await window.talverin.App.TestPacketLoss(['sto']);"
                              "return list.find((s) => s.code === 'sto').packetLoss;");
    EXPECT_EQ(after, 0);
    shot("04-cleared");
}

}  // namespace
}  // namespace talverin::test
