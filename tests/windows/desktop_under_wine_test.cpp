// talverin.exe under Wine on a virtual display of its own, in a Wine prefix of its own,
// with and without a WebView2 runtime. No real runtime runs here: where the tests need
// one, a stand-in (tests/windows/standin) is installed where the updater puts the real
// one, and the test drives the shell's real code through it over a loopback control
// line. The default browser is a stand-in too, which records the addresses it gets.
//
// Skipped unless TALVERIN_WINE, TALVERIN_WINDOWS_DESKTOP, TALVERIN_WINDOWS_STANDIN and
// TALVERIN_WINDOWS_URL_RECORDER are set (scripts/test-windows.sh sets them), and unless
// the test may have a network of its own (root): the program's built-in catalogue
// address, 127.0.0.1:8787, must be the test's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/operations.h"
#include "shell/page_files.h"
#include "support/catalogue_service.h"
#include "support/desktop.h"
#include "support/process.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1600, kScreenHeight = 1000;
constexpr const char* kOrigin = "https://talverin.localhost";
constexpr const char* kRuntimeVersion = "120.0.2210.91";
constexpr const char* kRuntimeGuid = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kDownloadPage = "https://developer.microsoft.com/zh-cn/microsoft-edge/webview2/";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string windowsPath(const fs::path& unix) {
    std::string path = "Z:" + unix.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string regEscaped(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Runs a program to its end with its output thrown away: Wine's server and services
// outlive the command that starts them and would hold a pipe open for ever.
int runDetached(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- The Wine session: prefix, server, display ----------------------------------------

class WineDesktop {
public:
    static WineDesktop& get() {
        static WineDesktop desktop;
        return desktop;
    }
    static bool configured() {
        return !environment("TALVERIN_WINE").empty() && !environment("TALVERIN_WINDOWS_DESKTOP").empty() &&
               !environment("TALVERIN_WINDOWS_STANDIN").empty() && !environment("TALVERIN_WINDOWS_URL_RECORDER").empty();
    }

    const fs::path& prefix() const { return prefix_; }
    const std::string& wine() const { return wine_; }
    fs::path recordFile() const { return root_ / "opened.txt"; }

    // Runs wine with `arguments` to its end; its exit status.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), wine_);
        return runDetached(arguments);
    }

    void importRegistry(const std::string& text) {
        const fs::path file = root_ / "import.reg";
        std::ofstream(file) << "REGEDIT4\n\n" << text << "\n";
        ASSERT_EQ(run({"regedit", "/S", windowsPath(file)}), 0) << text;
    }

    ~WineDesktop() {
        runDetached({wineServer_, "-k"});
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

private:
    // No window manager: Wine then runs the move loop and the maximised size itself,
    // through the window's own answers (WM_GETMINMAXINFO, WM_NCHITTEST), which is what
    // the tests look at. Without one Wine also leaves a maximised window's X window as
    // it was, so a screenshot of that state shows nothing of it.
    WineDesktop() : display_(kScreenWidth, kScreenHeight, false) {
        wine_ = environment("TALVERIN_WINE");
        wineServer_ = (fs::path(wine_).parent_path() / "wineserver").string();
        char pattern[] = "/tmp/talverin-desktop-wine.XXXXXX";
        root_ = ::mkdtemp(pattern);
        prefix_ = root_ / "prefix";
        fs::create_directories(prefix_);
        ::setenv("WINEPREFIX", prefix_.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        ::setenv("TALVERIN_URL_RECORD", windowsPath(recordFile()).c_str(), 1);
        // One server for all the tests; the prefix is made with the display present, so
        // Wine takes its monitor from it.
        // A minute after the last program, should this test be killed before it ends.
        runDetached({wineServer_, "-p60"});
        run({"wineboot", "--init"});
        const std::string opener =
            "@=\"\\\"" + regEscaped(windowsPath(environment("TALVERIN_WINDOWS_URL_RECORDER"))) + "\\\" \\\"%1\\\"\"";
        importRegistry("[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n" + opener +
                       "\n\n[HKEY_CLASSES_ROOT\\https\\shell\\open\\command]\n" + opener + "\n");
    }

    VirtualDisplay display_;
    std::string wine_, wineServer_;
    fs::path root_, prefix_;
};

// ---- Where the runtime's updater records it --------------------------------------------

struct Registration {
    const char* name;
    const char* root;  // the registry key holding Microsoft\EdgeUpdate
};
const Registration kPerMachine32{"per machine, 32-bit view", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"};
const Registration kPerMachine64{"per machine, 64-bit view", "HKEY_LOCAL_MACHINE\\SOFTWARE"};
const Registration kPerUser{"per user", "HKEY_CURRENT_USER\\SOFTWARE"};

// Installs the stand-in as the runtime's updater lays out a version, and records it.
void installRuntime(const Registration& registration) {
    WineDesktop& wine = WineDesktop::get();
    const fs::path folder =
        wine.prefix() / "drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application" / kRuntimeVersion;
    fs::create_directories(folder / "EBWebView/x64");
    fs::copy_file(environment("TALVERIN_WINDOWS_STANDIN"), folder / "EBWebView/x64/EmbeddedBrowserWebView.dll",
                  fs::copy_options::overwrite_existing);
    const std::string windowsFolder =
        std::string("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\") + kRuntimeVersion;
    const std::string base = std::string(registration.root) + "\\Microsoft\\EdgeUpdate\\";
    wine.importRegistry("[" + base + "Clients\\" + kRuntimeGuid + "]\n\"pv\"=\"" + kRuntimeVersion + "\"\n\n[" + base +
                        "ClientState\\" + kRuntimeGuid + "]\n\"EBWebView\"=\"" + regEscaped(windowsFolder) + "\"\n");
}

void uninstallRuntime(const Registration& registration) {
    const std::string base = std::string(registration.root) + "\\Microsoft\\EdgeUpdate\\";
    WineDesktop::get().importRegistry("[-" + base + "Clients\\" + kRuntimeGuid + "]\n\n[-" + base + "ClientState\\" +
                                      kRuntimeGuid + "]\n");
}

// ---- The control line to the stand-in -----------------------------------------------------

class ControlLine {
public:
    ControlLine() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ControlLine() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }
    int port() const { return port_; }

    bool accept(std::chrono::milliseconds timeout) {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }

    void send(const json& command) {
        const std::string line = command.dump() + "\n";
        ASSERT_EQ(::write(peer_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The first event, since the last one taken, that `wanted` accepts; the events passed
    // over stay in `seen`.
    std::optional<json> waitFor(const std::function<bool(const json&)>& wanted,
                                std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (next_ < seen_.size()) {
                const json& event = seen_[next_++];
                if (wanted(event)) return event;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(left)) return std::nullopt;
        }
    }
    std::optional<json> waitFor(const std::string& kind, std::chrono::milliseconds timeout = 15s) {
        return waitFor([&](const json& event) { return event.value("event", "") == kind; }, timeout);
    }
    // Everything that arrived within `time` from now.
    std::vector<json> collect(std::chrono::milliseconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(left)) break;
        }
        std::vector<json> got(seen_.begin() + static_cast<long>(next_), seen_.end());
        next_ = seen_.size();
        return got;
    }
    // The first event of `kind` that has arrived so far, taken or not.
    std::optional<json> arrived(const std::string& kind) const {
        for (const json& event : seen_) {
            if (event.value("event", "") == kind) return event;
        }
        return std::nullopt;
    }
    // Sends a command and returns the event it answers with.
    json ask(const json& command, const std::string& answer) {
        send(command);
        auto event = waitFor(answer);
        return event ? *event : json();
    }

private:
    bool readSome(std::chrono::milliseconds timeout) {
        pollfd fd{peer_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t got = ::read(peer_, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffered_.append(chunk, static_cast<std::size_t>(got));
        for (auto end = buffered_.find('\n'); end != std::string::npos; end = buffered_.find('\n')) {
            seen_.push_back(json::parse(buffered_.substr(0, end)));
            buffered_.erase(0, end + 1);
        }
        return true;
    }

    int listener_;
    int peer_ = -1;
    int port_ = 0;
    std::string buffered_;
    std::vector<json> seen_;
    std::size_t next_ = 0;
};

// ---- talverin.exe -------------------------------------------------------------------

class Program {
public:
    explicit Program(const ControlLine* control = nullptr, bool oldRuntime = false)
        : errorFile_(WineDesktop::get().recordFile().parent_path() / "stderr.txt") {
        if (control) ::setenv("TALVERIN_STANDIN_CONTROL", std::to_string(control->port()).c_str(), 1);
        ::setenv("TALVERIN_STANDIN_OLD", oldRuntime ? "1" : "0", 1);
        started_ = std::chrono::steady_clock::now();
        // Standard error to a file: Wine's helper processes may outlive the program and
        // would keep a pipe open.
        process_.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"",
                                                  WineDesktop::get().wine(), environment("TALVERIN_WINDOWS_DESKTOP"),
                                                  errorFile_.string()});
        ::unsetenv("TALVERIN_STANDIN_CONTROL");
    }
    // Its exit status once it ends, or -1 when it still runs after `timeout` (then it
    // is killed).
    int wait(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        siginfo_t info{};
        while (std::chrono::steady_clock::now() < deadline) {
            info.si_pid = 0;
            if (::waitid(P_PID, static_cast<id_t>(process_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0) {
                return process_->wait();
            }
            std::this_thread::sleep_for(50ms);
        }
        process_->kill(SIGKILL);
        process_->wait();
        return -1;
    }
    std::string errors() const {
        std::ifstream file(errorFile_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::chrono::steady_clock::time_point started() const { return started_; }

private:
    fs::path errorFile_;
    std::optional<Process> process_;
    std::chrono::steady_clock::time_point started_;
};

// The window titled Talverin once the display shows it.
WindowGeometry shownWindow(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WindowGeometry geometry;
    while (std::chrono::steady_clock::now() < deadline) {
        geometry = windowGeometry("Talverin");
        if (geometry.viewable) break;
        std::this_thread::sleep_for(50ms);
    }
    return geometry;
}

void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    run(arguments);
}

void screenshot(const std::string& name) {
    const fs::path folder = fs::path(TALVERIN_ARTIFACT_DIR) / "windows";
    fs::create_directories(folder);
    run({"/usr/bin/import", "-window", "root", (folder / (name + ".png")).string()});
}

std::vector<std::string> openedAddresses() {
    std::ifstream file(WineDesktop::get().recordFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> waitForOpened(std::size_t count, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto opened = openedAddresses();
    while (opened.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        opened = openedAddresses();
    }
    return opened;
}

class DesktopUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WineDesktop::configured()) GTEST_SKIP() << "TALVERIN_WINE and the Windows build's paths are not set";
        if (!privateNetwork()) GTEST_SKIP() << "no network of the test's own (needs root)";
        WineDesktop::get();
        std::error_code ignored;
        fs::remove(WineDesktop::get().recordFile(), ignored);
    }

public:
    static bool& privateNetwork() {
        static bool entered = false;
        return entered;
    }
};

// A message of the bridge script, with the launch's secret put in by the stand-in.
std::string bridgeMessage(const json& fields, const std::string& secret = "$SECRET") {
    json message = fields;
    message["secret"] = secret;
    return message.dump();
}

json sendFromPage(ControlLine& control, const json& fields, const std::string& source = "") {
    json command = {{"do", "message"}, {"text", bridgeMessage(fields)}};
    if (!source.empty()) command["source"] = source;
    control.send(command);
    return command;
}

// Starts the program with the stand-in and waits until it shows the page.
struct StandInSession {
    ControlLine control;
    std::optional<Program> program;
    json script;

    explicit StandInSession(bool oldRuntime = false) {
        program.emplace(&control, oldRuntime);
        if (!control.accept(30s)) {
            ADD_FAILURE() << "the stand-in runtime was not loaded: " << program->errors();
            return;
        }
    }
    bool showsPage() {
        auto added = control.waitFor("script");
        if (added) script = *added;
        return added && control.waitFor([](const json& e) {
            return e.value("event", "") == "navigation" && e.value("uri", "") == std::string(kOrigin) + "/" &&
                   !e.value("cancelled", true);
        }).has_value();
    }
    int quit() {
        sendFromPage(control, {{"kind", "window"}, {"name", "Quit"}, {"args", json::array()}});
        return program->wait();
    }
};

// ---- Without a runtime ----------------------------------------------------------------

TEST_F(DesktopUnderWine, WithoutTheRuntimeTheWindowSaysWhatIsMissingAndOffersTheDownloadPage) {
    Program program;
    const WindowGeometry window = shownWindow();
    const auto shownAfter = std::chrono::steady_clock::now() - program.started();
    ASSERT_TRUE(window.viewable) << program.errors();
    std::cout << "start to window shown under Wine: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shownAfter).count() << " ms\n";
    // One frameless window of 1152 by 768, centred on the screen (no panel: the work
    // area is the screen).
    EXPECT_EQ(window.width, 1152);
    EXPECT_EQ(window.height, 768);
    EXPECT_EQ(window.x, (kScreenWidth - 1152) / 2);
    EXPECT_EQ(window.y, (kScreenHeight - 768) / 2);
    std::this_thread::sleep_for(500ms);
    screenshot("runtime-missing");

    // The download button has the focus; the keyboard presses it, then Tab and Space
    // press "关闭". A click on the notice's free area gives the window the keyboard.
    xdotool({"mousemove", std::to_string(window.x + 40), std::to_string(window.y + 40), "click", "1"});
    xdotool({"key", "space"});
    EXPECT_EQ(waitForOpened(1), std::vector<std::string>{kDownloadPage});
    xdotool({"key", "Tab", "space"});
    EXPECT_EQ(program.wait(), 0);
    EXPECT_NE(program.errors().find("Error: 找不到 Microsoft Edge WebView2 运行时"), std::string::npos);
}

TEST_F(DesktopUnderWine, ARuntimeTooOldForTheShellGetsTheNoticeToo) {
    installRuntime(kPerMachine32);
    StandInSession session(true);
    EXPECT_TRUE(session.control.waitFor("closed")) << "the old runtime's view was not closed";
    ASSERT_TRUE(shownWindow().viewable);
    std::this_thread::sleep_for(500ms);
    screenshot("runtime-too-old");
    const WindowGeometry window = shownWindow();
    xdotool({"mousemove", std::to_string(window.x + 40), std::to_string(window.y + 40), "click", "1"});
    xdotool({"key", "Tab", "space"});
    EXPECT_EQ(session.program->wait(), 0);
    EXPECT_NE(session.program->errors().find(std::string("Error: WebView2 运行时 ") + kRuntimeVersion +
                                             " 版本过旧，缺少本程序需要的接口"),
              std::string::npos);
    uninstallRuntime(kPerMachine32);
}

// ---- With the stand-in runtime ---------------------------------------------------------

TEST_F(DesktopUnderWine, TheLoaderFindsTheRuntimeWhereverTheUpdaterRecordedIt) {
    for (const Registration* registration : {&kPerMachine32, &kPerMachine64, &kPerUser}) {
        SCOPED_TRACE(registration->name);
        installRuntime(*registration);
        StandInSession session;
        const auto loaded = session.control.waitFor("loaded");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->value("runtimeType", -1), 0);
        EXPECT_TRUE(std::regex_match(loaded->value("userDataFolder", ""),
                                     std::regex(R"(C:\\users\\[^\\]+\\AppData\\Local\\Talverin\\WebView2)")))
            << loaded->dump();
        EXPECT_TRUE(session.showsPage());
        EXPECT_EQ(session.quit(), 0);
        uninstallRuntime(*registration);
    }
}

json windowState(ControlLine& control) { return control.ask({{"do", "window"}}, "window"); }

std::array<int, 4> rect(const json& list) { return {list[0], list[1], list[2], list[3]}; }

TEST_F(DesktopUnderWine, TheWindowTakesTheScaleOfTheDisplay) {
    // 125 %: Wine takes the display's DPI from here when a program starts.
    const auto scale = [](int dpi) {
        char value[64];
        std::snprintf(value, sizeof value, "\"LogPixels\"=dword:%08x\n", dpi);
        WineDesktop::get().importRegistry(std::string("[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n") + value);
    };
    scale(120);
    installRuntime(kPerMachine32);
    // Back to 100 % and no runtime for the tests after this one, however it ends.
    const std::shared_ptr<void> restore(nullptr, [&](void*) {
        uninstallRuntime(kPerMachine32);
        scale(96);
    });
    {
        StandInSession session;
        ASSERT_TRUE(session.showsPage());
        const json state = windowState(session.control);
        // 1152 by 768 at 125 % is 1440 by 960, centred; the resize border is 5 pixels.
        EXPECT_EQ(rect(state["bounds"]), (std::array<int, 4>{80, 20, 80 + 1440, 20 + 960}));
        EXPECT_EQ(rect(state["view"]), (std::array<int, 4>{85, 25, 80 + 1440 - 5, 20 + 960 - 5}));
        EXPECT_EQ(session.quit(), 0);
    }
}

class DesktopWithRuntime : public DesktopUnderWine {
protected:
    void SetUp() override {
        DesktopUnderWine::SetUp();
        if (IsSkipped()) return;
        installRuntime(kPerMachine32);
        session_.emplace();
        ASSERT_TRUE(session_->showsPage());
    }
    void TearDown() override {
        if (session_) {
            EXPECT_EQ(session_->quit(), 0);
            EXPECT_EQ(session_->program->errors(), "");
        }
        if (!IsSkipped()) uninstallRuntime(kPerMachine32);
    }
    ControlLine& control() { return session_->control; }

    std::optional<StandInSession> session_;
};

TEST_F(DesktopWithRuntime, TheViewHasNoBrowserExtrasAndTheBridgeScriptNamesEveryOperation) {
    const json settings = control().ask({{"do", "settings"}}, "settings")["settings"];
    for (const char* off : {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsStatusBarEnabled",
                            "IsZoomControlEnabled", "IsPinchZoomEnabled", "AreBrowserAcceleratorKeysEnabled",
                            "IsPasswordAutosaveEnabled", "IsGeneralAutofillEnabled", "IsSwipeNavigationEnabled",
                            "AreHostObjectsAllowed"}) {
        EXPECT_EQ(settings.value(off, true), false) << off;
    }
    const auto background = control().arrived("background");
    ASSERT_TRUE(background);
    EXPECT_EQ((*background)["argb"], json({255, 27, 38, 54}));
    const auto filter = control().arrived("filter");
    ASSERT_TRUE(filter);
    EXPECT_EQ((*filter)["uri"], "*");

    const std::string script = session_->script.value("script", "");
    EXPECT_EQ(session_->script.value("secret", "").size(), 64u);
    EXPECT_NE(script.find("window.chrome.webview"), std::string::npos);
    for (const auto name : operationNames()) {
        EXPECT_NE(script.find("\"" + std::string(name) + "\""), std::string::npos) << name;
    }
}

std::string fnv(const PageFile& file) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < file.size; ++i) hash = (hash ^ file.data[i]) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

TEST_F(DesktopWithRuntime, EveryEmbeddedFileIsServedWithItsTypeAndAnythingElseIsRefused) {
    for (const PageFile& file : embeddedPageFiles()) {
        SCOPED_TRACE(std::string(file.path));
        const json answer = control().ask({{"do", "request"}, {"uri", kOrigin + std::string(file.path)}}, "response");
        EXPECT_EQ(answer.value("status", 0), 200);
        EXPECT_EQ(answer.value("length", 0u), file.size);
        EXPECT_EQ(answer.value("fnv", ""), fnv(file));
        const std::string headers = answer.value("headers", "");
        EXPECT_NE(headers.find("Content-Type: " + std::string(contentTypeFor(file.path))), std::string::npos) << headers;
        EXPECT_NE(headers.find("Content-Security-Policy: " + std::string(kPageContentSecurityPolicy)), std::string::npos);
        EXPECT_NE(headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
    }
    const struct {
        const char* method;
        std::string uri;
        int status;
    } refused[] = {
        {"GET", std::string(kOrigin) + "/assets/missing.js", 404},
        {"GET", std::string(kOrigin) + "/../../windows/win.ini", 404},
        {"GET", "https://example.com/index.html", 404},
        {"POST", std::string(kOrigin) + "/index.html", 405},
    };
    for (const auto& r : refused) {
        const json answer = control().ask({{"do", "request"}, {"method", r.method}, {"uri", r.uri}}, "response");
        EXPECT_EQ(answer.value("status", 0), r.status) << r.method << " " << r.uri;
    }
    const json start = control().ask({{"do", "request"}, {"uri", std::string(kOrigin) + "/"}}, "response");
    EXPECT_EQ(start.value("status", 0), 200);
    EXPECT_NE(start.value("headers", "").find("text/html"), std::string::npos);
}

TEST_F(DesktopWithRuntime, OnlyThePagesOwnDocumentWithTheSecretReachesTheOperations) {
    const json call = {{"kind", "app"}, {"name", "GetDota2Command"}, {"args", {"fra"}}};
    const auto withId = [&](int id) {
        json numbered = call;
        numbered["id"] = id;
        return numbered;
    };
    // Ignored: another secret, another origin, a document other than the one shown (a
    // frame), a message that is not the script's.
    control().send({{"do", "message"}, {"text", bridgeMessage(withId(1), std::string(64, '0'))}});
    sendFromPage(control(), withId(2), "https://evil.example/");
    sendFromPage(control(), withId(3), std::string(kOrigin) + "/frame.html");
    control().send({{"do", "message"}, {"text", "not json"}});
    // Answered: the page's own call, and one the operation table refuses.
    sendFromPage(control(), withId(4));
    json wrongCount = withId(5);
    wrongCount["args"] = json::array();
    sendFromPage(control(), wrongCount);

    std::map<int, json> answers;
    while (answers.size() < 2) {
        const auto posted = control().waitFor("posted");
        ASSERT_TRUE(posted) << "answers so far: " << answers.size();
        const json answer = json::parse(posted->value("text", "{}"));
        answers[answer.value("id", -1)] = answer;
    }
    for (const auto& event : control().collect(500ms)) {
        if (event.value("event", "") == "posted") answers[json::parse(event.value("text", "{}")).value("id", -1)];
    }
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[4], json({{"id", 4}, {"result", "net_option SDRClient_ForceRelayCluster fra"}}));
    EXPECT_TRUE(answers[5].contains("error")) << answers[5].dump();
}

TEST_F(DesktopWithRuntime, AnswersComeBackInTheOrderTheOperationsFinish) {
    // The catalogue answers after 1.5 s, so the command asked for later finishes first.
    CatalogueService catalogue({"--listen", "127.0.0.1:8787", "--delay-ms", "1500"});
    sendFromPage(control(), {{"id", 1}, {"kind", "app"}, {"name", "GetServerList"}, {"args", json::array()}});
    sendFromPage(control(), {{"id", 2}, {"kind", "app"}, {"name", "GetDota2Command"}, {"args", {"sgp"}}});
    std::vector<int> order;
    while (order.size() < 2) {
        const auto posted = control().waitFor("posted", 60s);  // a download through Wine on a busy machine
        ASSERT_TRUE(posted);
        const json answer = json::parse(posted->value("text", "{}"));
        order.push_back(answer.value("id", -1));
        if (answer.value("id", -1) == 1) {
            ASSERT_TRUE(answer.contains("result")) << answer.dump();
            EXPECT_GT(answer["result"].size(), 0u);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(DesktopWithRuntime, NavigationsAwayFromThePageAndNewWindowsAreRefused) {
    const struct {
        std::string uri;
        bool frame;
        bool cancelled;
    } cases[] = {
        {"https://example.com/", false, true},
        {"http://talverin.localhost/", false, true},
        {"https://talverin.localhost.evil.example/", false, true},
        {"file:///C:/windows/win.ini", false, true},
        {"https://example.com/frame.html", true, true},
        {std::string(kOrigin) + "/index.html", false, false},
        {std::string(kOrigin) + "/", false, false},
    };
    for (const auto& c : cases) {
        const json navigation = control().ask({{"do", "navigate"}, {"uri", c.uri}, {"frame", c.frame}}, "navigation");
        EXPECT_EQ(navigation.value("cancelled", !c.cancelled), c.cancelled) << c.uri;
    }
    const json opened = control().ask({{"do", "new-window"}, {"uri", "https://example.com/"}}, "new-window");
    EXPECT_TRUE(opened.value("handled", false));
    EXPECT_FALSE(opened.value("newWindow", true));
}

TEST_F(DesktopWithRuntime, TheWindowIsFramelessResizableAlongItsBorderAndMovedByADragRegion) {
    json state = windowState(control());
    const auto bounds = rect(state["bounds"]);
    EXPECT_EQ(state.value("title", ""), "Talverin");
    EXPECT_EQ(bounds, (std::array<int, 4>{224, 116, 224 + 1152, 116 + 768}));
    // No frame: the whole window is client area, and the view fills it less the
    // resize border.
    EXPECT_EQ(rect(state["client"]), (std::array<int, 4>{0, 0, 1152, 768}));
    EXPECT_EQ(rect(state["view"]), (std::array<int, 4>{224 + 4, 116 + 4, 224 + 1152 - 4, 116 + 768 - 4}));
    std::this_thread::sleep_for(300ms);
    screenshot("window-with-stand-in");

    const int left = bounds[0], top = bounds[1], right = bounds[2] - 1, bottom = bounds[3] - 1;
    const struct {
        int x, y, code;
    } hits[] = {
        {left, top, 13 /*HTTOPLEFT*/},        {left + 500, top, 12 /*HTTOP*/},
        {right, top, 14 /*HTTOPRIGHT*/},      {left, top + 300, 10 /*HTLEFT*/},
        {right, top + 300, 11 /*HTRIGHT*/},   {left, bottom, 16 /*HTBOTTOMLEFT*/},
        {left + 500, bottom, 15 /*HTBOTTOM*/}, {right, bottom, 17 /*HTBOTTOMRIGHT*/},
        {left + 8, top, 13 /*HTTOPLEFT*/},     {left + 4, top + 300, 1 /*HTCLIENT*/},
    };
    for (const auto& hit : hits) {
        EXPECT_EQ(control().ask({{"do", "hit"}, {"x", hit.x}, {"y", hit.y}}, "hit").value("code", -1), hit.code)
            << hit.x - left << "," << hit.y - top;
    }

    // A press the page reports on a drag region moves the window with the pointer.
    control().ask({{"do", "press-sends"}, {"text", bridgeMessage({{"kind", "drag"}})}}, "armed");
    const int x = left + 576, y = top + 384;
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    ASSERT_TRUE(control().waitFor("pressed"));
    for (int step = 1; step <= 4; ++step) {
        xdotool({"mousemove", std::to_string(x + 30 * step), std::to_string(y + 20 * step)});
        std::this_thread::sleep_for(50ms);
    }
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(300ms);
    state = windowState(control());
    EXPECT_EQ(rect(state["bounds"]), (std::array<int, 4>{left + 120, top + 80, left + 120 + 1152, top + 80 + 768}));
}

TEST_F(DesktopWithRuntime, WindowOperationsOfThePageActOnTheWindow) {
    const auto window = [&](const char* name, const json& args = json::array()) {
        sendFromPage(control(), {{"kind", "window"}, {"name", name}, {"args", args}});
        std::this_thread::sleep_for(500ms);
        return windowState(control());
    };
    const auto normal = rect(windowState(control())["bounds"]);

    json state = window("ToggleMaximise");
    EXPECT_TRUE(state.value("zoomed", false));
    EXPECT_EQ(rect(state["bounds"]), rect(state["work"])) << "maximised to the work area, no more";
    EXPECT_EQ(rect(state["view"]), rect(state["work"])) << "no resize border while maximised";

    state = window("ToggleMaximise");
    EXPECT_FALSE(state.value("zoomed", true));
    EXPECT_EQ(rect(state["bounds"]), normal);

    state = window("Minimise");
    EXPECT_TRUE(state.value("iconic", false));
    EXPECT_FALSE(state.value("viewVisible", true));

    // Only well-formed web addresses reach the default browser.
    window("OpenURL", {"javascript:alert(1)"});
    window("OpenURL", {"https://example.com/help#zh"});
    EXPECT_EQ(waitForOpened(1), std::vector<std::string>{"https://example.com/help#zh"});
}

}  // namespace
}  // namespace talverin::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread starts: the network namespace is the process's.
    std::string why;
    talverin::test::DesktopUnderWine::privateNetwork() = talverin::test::enterPrivateNetwork(why);
    if (!talverin::test::DesktopUnderWine::privateNetwork()) std::cerr << "desktop under Wine: " << why << "\n";
    return RUN_ALL_TESTS();
}
