// The lock the player can trust, through the real program under a virtual display,
// driven through WebKitWebDriver in a network namespace of the test's own: the lock
// shown after it is made, a rule taken away behind the program's back, a catalogue that
// moves on, "更新锁定", another product that lets a blocked relay through, a clear.
// Relays stand on loopback, where the kernel answers echoes.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/catalogue_service.h"
#include "support/desktop.h"
#include "support/process.h"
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

class DesktopLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!networkProblem.empty()) GTEST_SKIP() << networkProblem;
        catalogue_.serve(100, false);
        session_ = std::make_unique<WebDriverSession>(binaryPath("talverin-automation"), kDriverPort);
        waitForPage();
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
    void reload() {
        page().execute("location.reload();");
        std::this_thread::sleep_for(300ms);
        waitForPage();
    }
    void shot(const std::string& name) {
        const std::string dir = std::string(TALVERIN_ARTIFACT_DIR) + "/desktop";
        run({"/usr/bin/mkdir", "-p", dir});
        page().screenshot(dir + "/lock-" + name + ".png");
    }

    Catalogue catalogue_;
    std::unique_ptr<WebDriverSession> session_;
};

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
