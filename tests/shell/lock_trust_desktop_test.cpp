// The lock the player can trust, through the real program under a virtual display,
// driven through WebKitWebDriver in a network namespace of the test's own: the lock
// shown after it is made, a rule taken away behind the program's back, a catalogue that
// moves on, "更新锁定", another product that lets a blocked relay through, a clear; and
// the live traffic view while a stand-in for the game plays. Relays stand on loopback,
// where the kernel answers echoes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/catalogue_service.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/webdriver.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kDriverPort = 4445;
std::string networkProblem;  // why this suite cannot run here, if it cannot

// Codes the name table does not know, so that each server is named by its description.
json pops(bool moved) {
    const auto pop = [](const char* desc, std::vector<std::string> addresses) {
        json relays = json::array();
        for (const auto& address : addresses) relays.push_back({{"ipv4", address}});
        return json{{"desc", desc}, {"geo", {10.0 + addresses.size(), 50.0}}, {"relays", relays}};
    };
    json regions = {{"tkeep", pop("保留站点", {"127.70.0.1"})},
                    {"tfar", pop("远方站点", {"127.71.0.1", "127.71.0.2"})},
                    {"taway", pop("另一站点", {"127.72.0.1"})}};
    if (moved) {
        regions["tfar"]["relays"].push_back({{"ipv4", "127.71.0.3"}});
        regions["tnew"] = pop("新站点", {"127.73.0.1"});
    }
    return regions;
}

// talverin-catalogue on the program's built-in address, serving one revision at a time.
class Catalogue {
public:
    void serve(int revision, bool moved) {
        process_.reset();
        const std::string file = writeTempFile("desktop-catalogue-" + std::to_string(revision) + ".json",
                                               json{{"revision", revision}, {"pops", pops(moved)}}.dump());
        process_.emplace(std::vector<std::string>{binaryPath("talverin-catalogue"), "--listen", "127.0.0.1:8787",
                                                  "--catalogue", file});
        if (!process_->readLine(10s)) throw std::runtime_error("talverin-catalogue did not start");
    }

private:
    std::optional<Process> process_;
};

void nft(const std::string& commands) {
    const Completed done = run({"/usr/sbin/nft", "-f", "-"}, commands);
    if (done.status != 0) throw std::runtime_error("nft refused: " + done.err);
}

bool hasTable() { return run({"/usr/sbin/nft", "list", "table", "inet", "talverin"}).status == 0; }
std::string statelessRuleset() { return run({"/usr/sbin/nft", "-s", "list", "ruleset"}).out; }

// The game's side: one socket sending a small datagram to each address's port 27015
// every `gap` until stopped, counting its attempts (a send the lock refuses is one too).
class GameSender {
public:
    GameSender(std::vector<std::string> addresses, std::chrono::milliseconds gap)
        : addresses_(std::move(addresses)), thread_([this, gap] { play(gap); }) {}
    ~GameSender() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int attempts(const std::string& address) {
        const std::lock_guard lock(mutex_);
        return attempts_[address];
    }

private:
    void play(std::chrono::milliseconds gap) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const std::string payload(100, 'g');
        while (!stopping_) {
            for (const auto& address : addresses_) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(27015);
                ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
                ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                const std::lock_guard lock(mutex_);
                ++attempts_[address];
            }
            std::this_thread::sleep_for(gap);
        }
        ::close(fd);
    }

    std::vector<std::string> addresses_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, int> attempts_;
    std::thread thread_;
};

class DesktopLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!networkProblem.empty()) GTEST_SKIP() << networkProblem;
        catalogue_.serve(100, false);
        session_ = std::make_unique<WebDriverSession>(binaryPath("talverin-automation"), kDriverPort);
        program_ = session_->programPid();
        waitForPage();
    }
    // Ending the session ends the program and its WebKit processes with it, but not
    // always (now and then the session's end goes unanswered and the program outlives its
    // driver): whichever of them still runs after a while is killed here.
    void TearDown() override {
        std::vector<int> processes = childrenOf(program_);
        if (program_ > 0) processes.push_back(program_);
        session_.reset();
        const auto allEnded = [&] { return std::all_of(processes.begin(), processes.end(), ended); };
        if (waitUntil(allEnded, 10s)) return;
        for (const int pid : processes) {
            if (!ended(pid)) {
                std::cerr << "killing process " << pid << ", still running after the session ended\n";
                ::kill(pid, SIGKILL);
            }
        }
        EXPECT_TRUE(waitUntil(allEnded, 10s)) << "the program or a WebKit process survived SIGKILL";
    }
    static std::vector<int> childrenOf(int parent) {
        std::vector<int> children;
        if (parent <= 0) return children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string stat;
            std::getline(std::ifstream(entry.path() / "stat"), stat);
            // "pid (comm) state ppid ...": the name may hold spaces, so read after the last ')'.
            if (stat.empty()) continue;
            std::istringstream rest(stat.substr(stat.rfind(')') + 1));
            std::string state;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent) children.push_back(std::stoi(entry.path().filename().string()));
        }
        return children;
    }
    // Gone, or ended and not yet reaped.
    static bool ended(int pid) {
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    }

    void waitForPage() {
        ASSERT_TRUE(page().waitFor("document.querySelectorAll('tbody tr').length > 0 && "
                                   "document.querySelector('.lock-status')"))
            << "the page shows no servers or no lock status";
    }
    WebDriverSession& page() { return *session_; }
    std::string statusBar() { return page().execute("return document.querySelector('.status-bar').innerText;"); }
    json blockedRows() {
        return page().execute(
            "return [...document.querySelectorAll('tbody tr.blocked .col-name')].map((td) => td.innerText.trim());");
    }
    bool waitForStatus(const std::string& text) {
        return page().waitFor("document.querySelector('.status-bar').innerText.includes(" + json(text).dump() + ")");
    }
    bool toastSays(const std::string& text) {
        return page().waitFor("document.querySelector('.toast') && document.querySelector('.toast').innerText.includes(" +
                              json(text).dump() + ")");
    }
    void press(const std::string& within, const std::string& label) {
        page().click(page().findByXPath(within + "//button[contains(., '" + label + "')]"));
    }
    // The toolbar's lock of the one kept server, through the confirmation.
    void lockKeeping(const std::string& name) {
        page().execute("[...document.querySelectorAll('tbody tr')].find((tr) => tr.innerText.includes(arguments[0])).click();",
                       json::array({name}));
        press("", "锁定选中匹配区域");
        ASSERT_TRUE(page().waitFor("document.querySelector('[role=dialog]')"));
        press("//div[@role='dialog']", "确认");
    }
    // Loads the page again and waits for the new one: the old one carries a mark, and a
    // script sent while the page is changing may fail, which is only a "not yet".
    void reload() {
        page().execute("window.talverinOldPage = true; location.reload();");
        const auto loaded = [this] {
            try {
                return page().execute("return !window.talverinOldPage && document.readyState === 'complete';") == true;
            } catch (const std::exception&) {
                return false;
            }
        };
        ASSERT_TRUE(waitUntil(loaded, 60s, 100ms)) << "the page did not load again";
        waitForPage();
    }
    void shot(const std::string& name) {
        const std::string dir = std::string(TALVERIN_ARTIFACT_DIR) + "/desktop";
        run({"/usr/bin/mkdir", "-p", dir});
        page().screenshot(dir + "/lock-" + name + ".png");
    }

    // The live-traffic text of the row of the server named `name` ("" when it has none).
    std::string trafficOf(const std::string& name) {
        return page().execute("const tr = [...document.querySelectorAll('tbody tr')].find((r) => r.innerText.includes(arguments[0]));"
                              "const span = tr && tr.querySelector('.traffic'); return span ? span.innerText.trim() : '';",
                              json::array({name}));
    }

    Catalogue catalogue_;
    std::unique_ptr<WebDriverSession> session_;
    int program_ = 0;
};

// The first number before `unit` in `text`, or -1.
double figure(const std::string& text, const std::string& unit) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(R"(([0-9]+(?:\.[0-9]+)?) )" + unit)) ? std::stod(match[1]) : -1;
}

TEST_F(DesktopLock, ShowsChecksAndRenewsTheLock) {
    ASSERT_TRUE(waitForStatus("未锁定")) << statusBar();

    lockKeeping("保留站点");
    ASSERT_TRUE(toastSays("操作完成，已锁定到 1 个服务器区域！经检测，被阻止的 2 个中继均无应答。"));
    ASSERT_TRUE(waitForStatus("已锁定: 保留 1 个区域")) << statusBar();
    EXPECT_EQ(blockedRows(), json({"另一站点", "远方站点"}));  // in the order of the list
    EXPECT_EQ(statusBar().find("过期"), std::string::npos) << statusBar();
    shot("01-locked");

    // A blocked relay taken out of the rules behind the program's back: the page, loaded
    // again, finds the lock behind and renews it with the codes it stored.
    nft("delete element inet talverin blocked { 127.71.0.1 }\n");
    reload();
    ASSERT_TRUE(waitForStatus("锁定规则已过期: 漏封 1 个地址，误封 0 个地址，新增 0 个区域")) << statusBar();
    shot("02-stale");
    press("", "更新锁定");
    ASSERT_TRUE(page().waitFor("document.querySelector('[role=dialog]')"));
    EXPECT_NE(std::string(page().execute("return document.querySelector('.dialog-message').innerText;")).find("• 保留站点"),
              std::string::npos);
    press("//div[@role='dialog']", "确认");
    ASSERT_TRUE(toastSays("经检测，被阻止的 2 个中继均无应答。"));
    ASSERT_TRUE(page().waitFor("!document.querySelector('.status-bar').innerText.includes('过期')")) << statusBar();

    // A new revision of the catalogue: one more relay in a blocked region, one new region.
    catalogue_.serve(101, true);
    reload();
    ASSERT_TRUE(waitForStatus("锁定规则已过期: 漏封 1 个地址，误封 0 个地址，新增 1 个区域")) << statusBar();
    press("", "更新锁定");
    ASSERT_TRUE(page().waitFor("document.querySelector('[role=dialog]')"));
    press("//div[@role='dialog']", "确认");
    ASSERT_TRUE(toastSays("经检测，被阻止的 3 个中继均无应答。"));
    ASSERT_TRUE(page().waitFor("!document.querySelector('.status-bar').innerText.includes('过期')")) << statusBar();
    EXPECT_EQ(blockedRows(), json({"另一站点", "远方站点", "新站点"}));

    // Another product sends one blocked relay's traffic somewhere past the rules (here a
    // NAT rule that runs before them): the lock is made, and the page says it is not in
    // effect there, for as long as the player has not dismissed it.
    nft("table ip override {\n\tchain out {\n\t\ttype nat hook output priority -100; policy accept;\n"
        "\t\tip daddr 127.72.0.1 dnat to 127.0.0.1\n\t}\n}\n");
    lockKeeping("保留站点");
    ASSERT_TRUE(toastSays("经检测，有 1 个被阻止的中继仍有应答！"));
    ASSERT_TRUE(page().waitFor("document.querySelector('.lock-alert')"));
    const std::string alert = page().execute("return document.querySelector('.lock-alert').innerText;");
    EXPECT_NE(alert.find("锁定规则对 1 个中继未生效（127.72.0.1），可能有其他防火墙产品覆盖了系统防火墙。"), std::string::npos)
        << alert;
    shot("03-overridden");
    nft("delete table ip override\n");

    press("", "清除锁定规则");
    ASSERT_TRUE(toastSays("清除完成，锁定规则已移除！"));
    ASSERT_TRUE(waitForStatus("未锁定")) << statusBar();
    EXPECT_EQ(blockedRows(), json::array());
    EXPECT_FALSE(page().execute("return !!document.querySelector('.lock-alert');").get<bool>());
    shot("04-cleared");
}

TEST_F(DesktopLock, ShowsLiveTrafficToKeptAndBlockedRelaysUntilSwitchedOff) {
    // The lock made through the program's bridge, as the page makes it but without the
    // page's check after it, whose echoes to the blocked relays are no game traffic.
    const json made = page().executeAsync(
        "const done = arguments[arguments.length - 1];"
        "window.talverin.App.LockServers(['tkeep']).then(() => done('locked'), (e) => done(String(e)));");
    ASSERT_EQ(made, "locked");
    reload();
    ASSERT_TRUE(waitForStatus("已锁定: 保留 1 个区域")) << statusBar();
    const std::string locked = statelessRuleset();

    // The game plays at 40 datagrams a second to the kept relay and to a blocked one.
    constexpr double kRate = 40;
    GameSender game({"127.70.0.1", "127.71.0.1"}, 25ms);
    press("", "实时流量");
    ASSERT_TRUE(page().waitFor("document.querySelector('.traffic-toggle').getAttribute('aria-pressed') === 'true'"));

    // A nonzero rate for the kept server, no more than the game could send: a loaded
    // machine may send slower and sample unevenly, so only a rate past all reason fails.
    const std::string kept = waitForValue(
        [&] { return trafficOf("保留站点"); },
        [](const std::string& text) { return figure(text, "包/秒") > 0 && figure(text, "包/秒") <= 3 * kRate; }, 60s,
        200ms);
    EXPECT_GT(figure(kept, "包/秒"), 0) << kept;
    EXPECT_LE(figure(kept, "包/秒"), 3 * kRate) << kept;
    EXPECT_EQ(kept.find("已拦截"), std::string::npos) << kept;

    // The blocked server: the attempts the lock dropped, never more than were made.
    const std::string blocked =
        waitForValue([&] { return trafficOf("远方站点"); },
                     [](const std::string& text) { return figure(text, "次") > 0; }, 60s, 200ms);
    const int attempted = game.attempts("127.71.0.1");
    EXPECT_NE(blocked.find("已拦截"), std::string::npos) << blocked;
    EXPECT_GT(figure(blocked, "次"), 0) << blocked;
    EXPECT_LE(figure(blocked, "次"), attempted) << blocked;
    EXPECT_EQ(trafficOf("另一站点"), "") << "no traffic went there";
    shot("05-traffic");
    game.stop();

    // Switched off: the view goes, and the lock's rules are as the lock alone wrote them.
    press("", "实时流量");
    EXPECT_TRUE(waitUntil([&] { return statelessRuleset() == locked; }, 30s)) << statelessRuleset();
    EXPECT_TRUE(page().waitFor("!document.querySelector('tbody .traffic')"));
    EXPECT_TRUE(waitForStatus("已锁定: 保留 1 个区域")) << statusBar();

    // Without a lock the watch's table is all there is, and switching off removes it.
    press("", "清除锁定规则");
    ASSERT_TRUE(toastSays("清除完成，锁定规则已移除！"));
    ASSERT_FALSE(hasTable());
    press("", "实时流量");
    EXPECT_TRUE(waitUntil([] { return hasTable(); }, 30s));
    ASSERT_TRUE(page().waitFor("document.querySelector('.traffic-toggle').getAttribute('aria-pressed') === 'true'"));
    press("", "实时流量");
    EXPECT_TRUE(waitUntil([] { return !hasTable(); }, 30s)) << statelessRuleset();
    EXPECT_TRUE(waitForStatus("未锁定")) << statusBar();
}

}  // namespace
}  // namespace talverin::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: unshare() moves only the calling thread.
    if (!talverin::test::enterPrivateNetwork(talverin::test::networkProblem) &&
        talverin::test::networkProblem.empty()) {
        talverin::test::networkProblem = "no network namespace";
    }
    static std::optional<talverin::test::VirtualDisplay> display;
    if (talverin::test::networkProblem.empty()) display.emplace(1400, 900);
    return RUN_ALL_TESTS();
}
