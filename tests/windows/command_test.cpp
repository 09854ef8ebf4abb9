// The hidden command runner through Wine's cmd.exe, the service commands and the
// netsh rule writer against a fake runner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/windows/hidden_command.h"
#include "platform/windows/netsh_firewall.h"
#include "platform/windows/text.h"
#include "test_addresses.h"

namespace talverin::windows::test {
namespace {

using Commands = std::vector<std::string>;
using namespace std::chrono_literals;

// Records every command in the order it was run and fails the first one whose text starts with a
// key of `failures`, returning that key's text; any other command succeeds. The map is walked in
// key order, so when two prefixes match, the one that sorts first decides the error text.
class FakeRunner final : public CommandRunner {
public:
    Status run(const std::string& command) override {
        // The command is logged before the prefix check, so a refused command still appears in
        // `commands`, as the add-failure cases expect.
        commands.push_back(command);
        for (const auto& [prefix, text] : failures) {
            if (command.starts_with(prefix)) return Error{text};
        }
        return {};
    }
    Commands commands;
    std::map<std::string, std::string> failures;  // command prefix -> error text
};

// GetModuleFileNameW returns the number of characters copied, and resize trims the buffer to it.
// The cut keeps everything up to the last slash or backslash; with no separator, npos + 1 is 0 and
// only `name` is returned.
std::string besideThisProgram(const char* name) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return narrow(path.substr(0, path.find_last_of(L"\\/") + 1)) + name;
}

// A fresh path in the temporary folder; the file goes with the test.
class TempPath {
public:
    // Each name is built from the temporary folder, "talverin-", the process id and `name`, so two
    // test processes running at once use different files. Any leftover from an earlier run is
    // deleted first, so exists() starts out false.
    explicit TempPath(const char* name) {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path_ = narrow(folder) + "talverin-" + std::to_string(GetCurrentProcessId()) + "-" + name;
        DeleteFileW(widen(path_).c_str());
    }
    ~TempPath() { DeleteFileW(widen(path_).c_str()); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const std::string& path() const { return path_; }
    bool exists() const { return GetFileAttributesW(widen(path_).c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The file as the helper wrote it (UTF-16).
    std::string text() const {
        // A file that cannot be opened reads as no bytes and gives an empty string. The byte count
        // is halved into UTF-16 units, so an odd trailing byte is dropped.
        std::ifstream in(std::filesystem::path(widen(path_)), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        return narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2));
    }

private:
    std::string path_;
};

// The helper executable must sit in the same folder as this test program.
const std::string kHelper = besideThisProgram("command_helper.exe");

// Any nonzero exit becomes the error "exit status N". 9009 is the code cmd.exe returns for a name
// it cannot find.
TEST(HiddenCommandRunner, ExitCodesThroughCmd) {
    const struct {
        const char* command;
        const char* error;  // empty for success
    } cases[] = {
        {"exit 0", ""},
        {"echo printed output is discarded", ""},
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

// Codes up to 65535 print in decimal, and from 65536 on they print in lowercase hex with 0x. For
// example, 65536 gives "0x10000".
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

TEST(HiddenCommandRunner, CommandLineEscapesEveryMetacharacterAndRefusesExpansion) {
    // Every accepted line starts with the quoted cmd.exe path, /d, /v:off (no !var! expansion) and
    // /s /c. The command follows inside one pair of quotes, which /s strips.
    const std::wstring start = LR"("C:\Windows\system32\cmd.exe" /d /v:off /s /c ")";
    const struct {
        const char* command;
        const wchar_t* escaped;  // null when refused
    } cases[] = {
        {"netsh advfirewall show allprofiles", L"netsh advfirewall show allprofiles"},
        {"", L""},
        {R"(a&b|c<d>e(f)g^h!i"j)", LR"(a^&b^|c^<d^>e^(f^)g^^h^!i^"j)"},
        {"remoteip=1.2.3.4,5.6.7.8 start= auto", L"remoteip=1.2.3.4,5.6.7.8 start= auto"},
        {"exit %PATH%", nullptr},
        {"exit 1\nexit 2", nullptr},
        {"exit 1\r", nullptr},
        {"a\tb", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto line = commandLine(L"C:\\Windows\\system32\\cmd.exe", c.command);
        ASSERT_EQ(line.ok(), c.escaped != nullptr);
        if (line.ok()) {
            EXPECT_EQ(line.value(), start + c.escaped + L"\"");
        }
    }
}

// Text that would chain, pipe, redirect, group or expand reaches the tool as it was,
// through the real cmd.exe, and does nothing else.
TEST(HiddenCommandRunner, HostileTextReachesTheToolAsPlainText) {
    // `planted` is the target of the redirection cases, and it must never come into being.
    TempPath received("received.txt");
    TempPath planted("planted.txt");
    // If expansion happened, the recorded text would contain "expanded" instead of the variable
    // name.
    SetEnvironmentVariableW(L"TALVERIN_HOSTILE", L"expanded");
    const std::string cases[] = {
        "a & exit 7",
        "a && exit 7 || exit 8",
        "a | exit 7",
        "a > " + planted.path(),
        "a >> " + planted.path() + " 2>&1",
        "(a) ^b^ <c",
        R"("quoted & exit 7" then & exit 8)",
        R"("unbalanced & exit 7)",
        "!TALVERIN_HOSTILE! !PATH!",
    };
    HiddenCommandRunner runner;
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        DeleteFileW(widen(received.path()).c_str());
        // The helper splits its raw command line at blanks and records everything after its third
        // word. This case therefore needs the helper path and the temporary path to contain no
        // blanks. Equality then shows that cmd.exe consumed each caret and ran nothing else.
        const Status status = runner.run(kHelper + " record " + received.path() + " " + text);
        EXPECT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(received.text(), text);
        EXPECT_FALSE(planted.exists());
    }
    // These texts are refused before any process starts, so the deleted file must stay absent.
    for (const std::string text : {"%TALVERIN_HOSTILE%", "a\r\nexit 7"}) {
        SCOPED_TRACE(text);
        DeleteFileW(widen(received.path()).c_str());
        EXPECT_FALSE(runner.run(kHelper + " record " + received.path() + " " + text).ok());
        EXPECT_FALSE(received.exists()) << "the tool ran";
    }
    SetEnvironmentVariableW(L"TALVERIN_HOSTILE", nullptr);
}

// A command that does not end is ended with what it started (here the tool cmd.exe ran),
// so a hung tool cannot hold a lock forever.
TEST(HiddenCommandRunner, EndsACommandThatOutlivesItsTimeLimitWithWhatItStarted) {
    TempPath pidFile("sleeper.pid");
    // The helper sleeps 60 s after writing its pid, far past the 5 s limit given here.
    HiddenCommandRunner runner(5s);
    const Status status = runner.run(kHelper + " sleep 60000 " + pidFile.path());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "命令超过 5 秒未结束, 已终止");
    ASSERT_TRUE(pidFile.exists()) << "the tool did not start within the limit";
    // Waiting on the helper's own pid checks that the process cmd.exe started was ended, not only
    // cmd.exe itself. If OpenProcess fails because the process is already gone, the check is
    // skipped.
    const DWORD pid = static_cast<DWORD>(std::stoul(pidFile.text()));
    HANDLE tool = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (tool != nullptr) {
        const bool ended = WaitForSingleObject(tool, 5000) == WAIT_OBJECT_0;
        EXPECT_TRUE(ended) << "the tool cmd.exe started still runs";
        // A helper still running is terminated here so it does not outlive the test.
        if (!ended) TerminateProcess(tool, 1);
        CloseHandle(tool);
    }
    EXPECT_EQ(HiddenCommandRunner::kDefaultTimeLimit, 30s);
}

TEST(HiddenCommandRunner, ALineOverCmdsLimitIsRefusedBeforeAnythingStarts) {
    TempPath received("long.txt");
    const std::string start = kHelper + " record " + received.path() + " ";
    HiddenCommandRunner runner;

    // 200 characters are left free for the cmd.exe path, switches and quotes that commandLine
    // adds. The recorded text must then be exactly the run of x's.
    const std::string fits = start + std::string(kMaxCommandLine - 200 - start.size(), 'x');
    ASSERT_TRUE(runner.run(fits).ok());
    EXPECT_EQ(received.text().size(), fits.size() - start.size());

    DeleteFileW(widen(received.path()).c_str());
    // This line is longer than the limit by the length of `start`. It is refused before the helper
    // runs, which is why the deleted file must not reappear.
    const Status refused = runner.run(start + std::string(kMaxCommandLine, 'x'));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.starts_with("命令长 ")) << refused.error().message;
    EXPECT_TRUE(refused.error().message.ends_with(" 个字符, 超过命令解释器的上限 8191")) << refused.error().message;
    EXPECT_FALSE(received.exists());
}

// What netsh's listings are read from: the command's standard output as it printed it,
// also more than a pipe holds, whatever its exit code; a command that overruns its time
// is ended as run() ends it.
TEST(HiddenCommandRunner, CapturesWhatTheCommandPrints) {
    HiddenCommandRunner runner;
    const auto hello = runner.capture("echo hello");
    ASSERT_TRUE(hello.ok()) << hello.error().message;
    EXPECT_EQ(hello.value().exitCode, 0u);
    // The output is returned exactly as printed, CRLF included.
    EXPECT_EQ(hello.value().text, "hello\r\n");

    const auto missing = runner.capture("talverin-no-such-program-here");
    // A nonzero exit is not an error for capture; it comes back in exitCode.
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value().exitCode, 9009u);

    TempPath listing("listing.txt");
    std::string content;
    // Lines are appended until the listing is at least 200000 bytes. That is enough to show output
    // far larger than a pipe buffer arrives whole.
    for (int line = 1; content.size() < 200000; ++line) content += "line " + std::to_string(line) + " of a long listing\r\n";
    std::ofstream(std::filesystem::path(widen(listing.path())), std::ios::binary) << content;
    const auto listed = runner.capture("type " + listing.path());
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    EXPECT_EQ(listed.value().text, content);

    TempPath pidFile("capture-sleeper.pid");
    // The overdue command fails with the same message run() gives, here naming 2 seconds.
    HiddenCommandRunner impatient(2s);
    const auto overdue = impatient.capture(kHelper + " sleep 60000 " + pidFile.path());
    ASSERT_FALSE(overdue.ok());
    EXPECT_EQ(overdue.error().message, "命令超过 2 秒未结束, 已终止");
}

// sc reads an option's value as its own argument: "start= auto", with the blank.
TEST(FirewallServices, RunsAllEightCommandsInOrderWhateverEachReturns) {
    FakeRunner runner;
    // Because the key is "sc config", all four config commands fail, plus the start of RpcSs. The
    // expected list shows that each failure is ignored and the next command still runs.
    runner.failures = {{"sc config", "exit status 5"}, {"net start RpcSs", "exit status 2"}};
    ensureFirewallServices(runner);
    EXPECT_EQ(runner.commands, (Commands{
                                   "sc config DcomLaunch start= auto", "net start DcomLaunch",
                                   "sc config RpcEptMapper start= auto", "net start RpcEptMapper",
                                   "sc config RpcSs start= auto", "net start RpcSs",
                                   "sc config MpsSvc start= auto", "net start MpsSvc",
                               }));
}

const std::string kDeleteUdp = "netsh advfirewall firewall delete rule name=talverinudp";
const std::string kDeleteIcmp = "netsh advfirewall firewall delete rule name=talverinicmp";
// The UDP rule blocks outbound traffic to the listed addresses on ports 27015-27204. The ICMP rule
// below blocks outbound ICMPv4 to the same list, with no port.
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
        // A failed delete of the UDP rule does not stop the deletes or adds that follow.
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

std::string manyAddresses(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (i > 0) list += ',';
        list += "198.18." + std::to_string(100 + i / 200) + "." + std::to_string(i % 200 + 10);
    }
    return list;
}

// A list too long for one cmd.exe line fails the lock before the old rules go, not
// after, when the firewall would be left with neither rule.
TEST(NetshWriter, AListTooLongForCmdFailsBeforeAnyCommand) {
    const struct {
        int count;
        bool fits;
    } cases[] = {{450, true}, {600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string list = manyAddresses(c.count);
        auto runner = std::make_shared<FakeRunner>();
        NetshFirewall writer(runner);
        const Status status = writer.addRules(addresses(list), std::nullopt);
        ASSERT_EQ(status.ok(), c.fits);
        if (c.fits) {
            EXPECT_EQ(runner->commands, (Commands{kDeleteUdp, kDeleteIcmp, addUdp(list), addIcmp(list)}));
        } else {
            EXPECT_TRUE(status.error().message.starts_with("添加UDP规则失败: 地址列表过长: 命令长 "))
                << status.error().message;
            // No command runs at all, so rules already in place are kept rather than deleted.
            EXPECT_EQ(runner->commands, Commands{});
        }
    }
}

// A failed UDP add stops the ICMP add. A failed ICMP add comes after both adds have run. Each
// message names the rule that failed.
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
    // The "netsh" key makes every delete fail. Each removeRules call still tries both deletes and
    // still reports success.
    runner->failures = {{"netsh", "exit status 1"}};
    NetshFirewall writer(runner);
    EXPECT_TRUE(writer.removeRules().ok());
    EXPECT_TRUE(writer.removeRules().ok());
    EXPECT_EQ(runner->commands, (Commands{kDeleteUdp, kDeleteIcmp, kDeleteUdp, kDeleteIcmp}));
}

TEST(NetshWriter, ProbeRunsShowAllProfiles) {
    auto runner = std::make_shared<FakeRunner>();
    NetshFirewall writer(runner);
    // probe reflects only the runner's status, running the same show command each time.
    EXPECT_TRUE(writer.probe());
    runner->failures = {{"netsh", "exit status 1"}};
    EXPECT_FALSE(writer.probe());
    EXPECT_EQ(runner->commands, (Commands{"netsh advfirewall show allprofiles", "netsh advfirewall show allprofiles"}));
}

}  // namespace
}  // namespace talverin::windows::test
