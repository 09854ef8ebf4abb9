// The hidden command runner through Wine's cmd.exe, the service commands and the
// netsh rule writer against a fake runner.
#include <gtest/gtest.h>

#include <map>

#include "platform/windows/hidden_command.h"
#include "platform/windows/netsh_firewall.h"
#include "test_addresses.h"

namespace talverin::windows::test {
namespace {

using Commands = std::vector<std::string>;

class FakeRunner final : public CommandRunner {
public:
    Status run(const std::string& command) override {
        commands.push_back(command);
        for (const auto& [prefix, text] : failures) {
            if (command.starts_with(prefix)) return Error{text};
        }
        return {};
    }
    Commands commands;
    std::map<std::string, std::string> failures;  // command prefix -> error text
};

TEST(HiddenCommandRunner, ExitCodesThroughCmd) {
    const struct {
        const char* command;
        const char* error;  // empty for success
    } cases[] = {
        {"exit 0", ""},
        {"echo printed output is discarded & exit 0", ""},
        {"exit 1", "exit status 1"},
        {"exit 42", "exit status 42"},
        {"talverin-no-such-program-here", "exit status 9009"},
    };
    HiddenCommandRunner runner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Status status = runner.run(c.command);
        EXPECT_EQ(status.ok(), std::string(c.error).empty());
        if (!status.ok()) {
            EXPECT_EQ(status.error().message, c.error);
        }
    }
}

TEST(HiddenCommandRunner, ExitStatusTextTurnsHexadecimalFrom65536On) {
    const struct {
        unsigned long code;
        const char* text;
    } cases[] = {
        {1, "exit status 1"},
        {65535, "exit status 65535"},
        {65536, "exit status 0x10000"},
        {0xC0000005, "exit status 0xc0000005"},
    };
    for (const auto& c : cases) EXPECT_EQ(exitStatusText(c.code), c.text);
}

TEST(HiddenCommandRunner, CommandLineQuotesTheCommandText) {
    const struct {
        const wchar_t* command;
        const wchar_t* line;
    } cases[] = {
        {L"netsh advfirewall show allprofiles", LR"(cmd.exe /c "netsh advfirewall show allprofiles")"},
        {L"plain", L"cmd.exe /c plain"},
        {L"say \"hi\"", LR"(cmd.exe /c "say \"hi\"")"},
        {L"dir C:\\a b\\", LR"(cmd.exe /c "dir C:\a b\\")"},
        {L"", LR"(cmd.exe /c "")"},
    };
    for (const auto& c : cases) EXPECT_EQ(commandLine(L"cmd.exe", L"/c", c.command), c.line);
}

TEST(FirewallServices, RunsAllEightCommandsInOrderWhateverEachReturns) {
    FakeRunner runner;
    runner.failures = {{"sc config", "exit status 5"}, {"net start RpcSs", "exit status 2"}};
    ensureFirewallServices(runner);
    EXPECT_EQ(runner.commands, (Commands{
                                   "sc config DcomLaunch start=auto", "net start DcomLaunch",
                                   "sc config RpcEptMapper start=auto", "net start RpcEptMapper",
                                   "sc config RpcSs start=auto", "net start RpcSs",
                                   "sc config MpsSvc start=auto", "net start MpsSvc",
                               }));
}

const std::string kDeleteUdp = "netsh advfirewall firewall delete rule name=talverinudp";
const std::string kDeleteIcmp = "netsh advfirewall firewall delete rule name=talverinicmp";
std::string addUdp(const std::string& list) {
    return "netsh advfirewall firewall add rule name=talverinudp dir=out action=block protocol=udp "
           "remoteport=27015-27204 remoteip=" + list;
}
std::string addIcmp(const std::string& list) {
    return "netsh advfirewall firewall add rule name=talverinicmp dir=out action=block protocol=ICMPv4 remoteip=" + list;
}

TEST(NetshWriter, LockDeletesThenAddsBothRulesForTheWholeList) {
    for (const std::string list : {"162.254.197.36", "162.254.197.36,155.133.226.71,0.0.0.0,255.255.255.255"}) {
        auto runner = std::make_shared<FakeRunner>();
        runner->failures[kDeleteUdp] = "exit status 1";  // no such rule yet
        NetshFirewall writer(runner);
        ASSERT_TRUE(writer.addRules(addresses(list), std::nullopt).ok());
        EXPECT_EQ(runner->commands, (Commands{kDeleteUdp, kDeleteIcmp, addUdp(list), addIcmp(list)}));
        EXPECT_TRUE(runner->commands[2].ends_with("remoteip=" + list));
    }
}

// The lock parses the list before a writer sees it; a refusal then carries this prefix.
TEST(NetshWriter, RefusalsOfTheListCarryTheUdpPrefix) {
    NetshFirewall writer(std::make_shared<FakeRunner>());
    EXPECT_EQ(writer.addFailurePrefix(), "添加UDP规则失败");
}

TEST(NetshWriter, AddFailuresCarryTheRunnersText) {
    const std::string list = "1.2.3.4";
    const struct {
        const char* failing;
        const char* message;
        Commands commands;
    } cases[] = {
        {"netsh advfirewall firewall add rule name=talverinudp", "添加UDP规则失败: exit status 1",
         {kDeleteUdp, kDeleteIcmp, addUdp(list)}},
        {"netsh advfirewall firewall add rule name=talverinicmp", "添加ICMP规则失败: exit status 1",
         {kDeleteUdp, kDeleteIcmp, addUdp(list), addIcmp(list)}},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<FakeRunner>();
        runner->failures[c.failing] = "exit status 1";
        NetshFirewall writer(runner);
        const Status status = writer.addRules(addresses(list), std::nullopt);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, c.message);
        EXPECT_EQ(runner->commands, c.commands);
    }
}

TEST(NetshWriter, ClearDeletesBothAndNeverFails) {
    auto runner = std::make_shared<FakeRunner>();
    runner->failures = {{"netsh", "exit status 1"}};
    NetshFirewall writer(runner);
    EXPECT_TRUE(writer.removeRules().ok());
    EXPECT_TRUE(writer.removeRules().ok());
    EXPECT_EQ(runner->commands, (Commands{kDeleteUdp, kDeleteIcmp, kDeleteUdp, kDeleteIcmp}));
}

TEST(NetshWriter, ProbeRunsShowAllProfiles) {
    auto runner = std::make_shared<FakeRunner>();
    NetshFirewall writer(runner);
    EXPECT_TRUE(writer.probe());
    runner->failures = {{"netsh", "exit status 1"}};
    EXPECT_FALSE(writer.probe());
    EXPECT_EQ(runner->commands, (Commands{"netsh advfirewall show allprofiles", "netsh advfirewall show allprofiles"}));
}

}  // namespace
}  // namespace talverin::windows::test
