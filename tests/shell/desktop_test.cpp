// The real program under a virtual display, driven through WebKitWebDriver, in a
// network namespace of the test's own: the page, its files, the bridge and who may use
// it, the window operations and dragging, the clipboard, quitting.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <fstream>
#include <thread>

#include "support/http_listener.h"
#include "support/catalogue_service.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/webdriver.h"

namespace talverin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The virtual screen's size: the centring check and the maximise check both derive their expected
// geometry from these numbers, for example (1400 - 1152) / 2 = 124 for the window's x.
constexpr int kScreenWidth = 1400;
constexpr int kScreenHeight = 900;
constexpr int kForeignPort = 8091;  // a web server of another origin, on loopback
// Handed to WebDriverSession when World starts it.
constexpr int kDriverPort = 4444;
// What GetDota2Command puts in front of its argument: the tests expect prefix plus "abc" for
// "abc", and the prefix alone for an empty argument.
constexpr const char* kCommandPrefix = "net_option SDRClient_ForceRelayCluster ";

// Filled in by main before any test runs; while it is non-empty, SetUpTestSuite builds no World
// and SetUp skips every Desktop test with this text as the reason.
std::string networkProblem;  // why the desktop tests cannot run here, if they cannot

// create_directories does nothing when the folder already exists, so calling this before every
// screenshot is harmless; a failure to create it throws.
std::string artifactDir() {
    const std::string dir = std::string(TALVERIN_ARTIFACT_DIR) + "/desktop";
    std::filesystem::create_directories(dir);
    return dir;
}

// A web server of another origin; it counts every request that reaches it.
class ForeignSite {
public:
    // One handler for every path, so any request from the program is counted, whatever it asks
    // for; the page it returns would call Quit if the bridge were reachable from this origin.
    ForeignSite() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("<script>window.talverin && window.talverin.Window.Quit()</script>", "text/html");
        });
        // Binding happens before the listening thread starts, so a taken port fails here, inside
        // World's construction, rather than later in a test.
        if (!server_.bind_to_port("127.0.0.1", kForeignPort)) throw std::runtime_error("cannot listen on the foreign port");
        thread_ = listenInBackground(server_);
    }
    // stop() has to come first: it makes the background listen return, and only then can join()
    // finish.
    ~ForeignSite() {
        server_.stop();
        thread_.join();
    }
    int requests() const { return requests_; }

private:
    httplib::Server server_;
    std::thread thread_;
    // Atomic because the server's threads increment it while the test thread reads it through
    // requests().
    std::atomic<int> requests_{0};
};

// A folder of the suite's own files, removed with it.
class TempFolder {
public:
    // mkdtemp overwrites the X's in the array in place, so after the call `pattern` holds the
    // folder's real path.
    TempFolder() {
        char pattern[] = "/tmp/talverin-desktop-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    // Uses the error_code overload so that a failed removal never throws from a destructor.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so exactly one object owns the folder and removes it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The bundled relay catalogue with every relay moved to an address of its own on
// loopback (127.1.0.1, 127.1.0.2, ...), so that measuring and blocking them stays inside
// the test's network. Returns the file's path.
std::string writeLoopbackCatalogue(const std::filesystem::path& folder) {
    json catalogue = json::parse(readFile(std::string(TALVERIN_DATA_DIR) + "/sdr/cs2-rev1793736599.json"));
    // Counts relays across all pops, so every relay in the file gets a different address.
    int next = 1;
    for (auto& [code, pop] : catalogue["pops"].items()) {
        // Pops without a relay list are written back unchanged.
        if (!pop.contains("relays")) continue;
        for (auto& relay : pop["relays"]) {
            relay["ipv4"] = "127.1." + std::to_string(next / 250) + "." + std::to_string(next % 250 + 1);
            ++next;
        }
    }
    const std::string path = (folder / "catalogue.json").string();
    // A temporary stream: it is flushed and closed at the end of this statement, before the path
    // is returned and read by the catalogue process.
    std::ofstream(path) << catalogue.dump();
    return path;
}

// A default web browser that only writes down the addresses it is asked to open.
class RecordingBrowser {
public:
    // Sets up a scratch XDG environment under the suite's temporary folder. It holds a script that
    // records addresses, a desktop entry that declares the script as the http/https handler, and a
    // mimeapps.list that makes that entry the default. It then points the XDG variables of this
    // process at it, so programs started afterwards inherit them.
    explicit RecordingBrowser(const std::filesystem::path& folder) : base_(folder / "browser") {
        std::filesystem::create_directories(base_);
        log_ = (base_ / "opened.txt").string();
        const std::string script = (base_ / "browser.sh").string();
        // The script appends its first argument, one line per call, to opened.txt.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_ << "'\n";
        ::chmod(script.c_str(), 0755);
        std::filesystem::create_directories(base_ / "data/applications");
        std::ofstream(base_ / "data/applications/recording-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::filesystem::create_directories(base_ / "config");
        std::ofstream(base_ / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
               "x-scheme-handler/https=recording-browser.desktop\n";
        // Remembers only the variables that are set; the destructor restores these and leaves the
        // others unset.
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        }
        ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
        // The system's folders stay on the list after ours: GSettings finds its schemas
        // there, and GTK aborts without them.
        const char* system = std::getenv("XDG_DATA_DIRS");
        // When XDG_DATA_DIRS is unset or empty, the standard XDG default
        // "/usr/local/share:/usr/share" follows our folder instead.
        const std::string dataDirs =
            (base_ / "data").string() + ":" + (system && *system ? system : "/usr/local/share:/usr/share");
        ::setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
    }
    // The folders go with the suite: later programs (openbox among them) must not look there.
    ~RecordingBrowser() {
        // Unsets all three first, so a variable that was absent before the suite is absent again
        // afterwards, and then restores the saved values.
        for (const char* name : kVariables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    RecordingBrowser(const RecordingBrowser&) = delete;
    RecordingBrowser& operator=(const RecordingBrowser&) = delete;
    // The addresses opened so far, one a line.
    std::vector<std::string> opened() const {
        // Before the first address is opened the file does not exist; the stream then reads
        // nothing and the result is empty.
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"};
    std::filesystem::path base_;
    std::string log_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Everything the program runs among, started once for the whole suite.
struct World {
    // Members are built in declaration order and destroyed in reverse. The folder exists before
    // the browser and the catalogue file need it, the XDG variables are set before the display,
    // the catalogue and the program start, and the WebDriver session goes first at teardown.
    TempFolder folder;
    RecordingBrowser browser{folder.path()};
    VirtualDisplay display{kScreenWidth, kScreenHeight};
    // On the program's built-in catalogue address; every download waits a little, so
    // that a slow call and a quick one overlap.
    Process catalogue{{binaryPath("talverin-catalogue"), "--listen", "127.0.0.1:8787", "--delay-ms", "400",
                       "--catalogue", writeLoopbackCatalogue(folder.path())}};
    ForeignSite foreign;
    std::unique_ptr<WebDriverSession> session;

    World() {
        // The catalogue's first line of output is taken as the sign that it is up; without this
        // wait, the page's first download could reach a port nobody is listening on yet.
        if (!catalogue.readLine(10s)) throw std::runtime_error("talverin-catalogue did not start");
        // Started only after the catalogue answers, so the program's first load already finds its
        // servers.
        session = std::make_unique<WebDriverSession>(binaryPath("talverin-automation"), kDriverPort);
    }
};

// Lives from SetUpTestSuite to TearDownTestSuite; it stays null when networkProblem is set.
World* world = nullptr;

class Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The `!world` check keeps a second call from building a second display, catalogue and
        // session.
        if (networkProblem.empty() && !world) world = new World();
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also works when no World was built.
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        // Skipping here also guards page(), which dereferences `world` and would crash without
        // one.
        if (!networkProblem.empty()) GTEST_SKIP() << networkProblem;
        // Every test starts only once the table has rows, that is, once the first catalogue
        // download has been shown.
        ASSERT_TRUE(page().waitFor("document.querySelectorAll('tbody tr').length > 0")) << "the page shows no servers";
    }
    WebDriverSession& page() { return *world->session; }

    // Runs `body` (which may await) in the page and returns what it returns.
    json inPage(const std::string& body, json args = json::array()) {
        // WebDriver's async script passes its callback as the last argument. The body runs inside
        // an async function, and a rejection is turned into {thrown: message}, so a failing script
        // comes back as a value the test can print instead of a script timeout.
        return page().executeAsync("const done = arguments[arguments.length - 1];"
                                   "(async () => {" + body + "})().then(done, (e) => done({thrown: String(e)}));",
                                   std::move(args));
    }
    // Each picture is written as <artifact dir>/desktop/<name>.png; the same name overwrites the
    // earlier file.
    void shot(const std::string& name) { page().screenshot(artifactDir() + "/" + name + ".png"); }
};

// The main window once the window manager has done what was asked of it, or as it
// stands after a few seconds, for the test's checks to show.
constexpr auto kWindowManagerTime = 5s;

// Polls the geometry until the position matches or kWindowManagerTime passes; a mismatch then
// shows up in the caller's EXPECT with the last geometry seen.
WindowGeometry windowAt(int x, int y) {
    return waitForValue([] { return windowGeometry("Talverin"); },
                        [&](const WindowGeometry& g) { return g.x == x && g.y == y; }, kWindowManagerTime);
}

WindowGeometry windowOfSize(int width, int height) {
    return waitForValue([] { return windowGeometry("Talverin"); },
                        [&](const WindowGeometry& g) { return g.width == width && g.height == height; },
                        kWindowManagerTime);
}

WindowGeometry windowViewable(bool viewable) {
    return waitForValue([] { return windowGeometry("Talverin"); },
                        [&](const WindowGeometry& g) { return g.viewable == viewable; }, kWindowManagerTime);
}

TEST_F(Desktop, ShowsThePageWithTheServersOfTheLocalCatalogue) {
    EXPECT_EQ(page().url(), "app://localhost/");
    // 45 rows is the server count of the bundled catalogue that writeLoopbackCatalogue rewrote.
    EXPECT_EQ(page().execute("return document.querySelectorAll('tbody tr').length;"), 45);
    const std::string status = page().execute("return document.querySelector('.status-bar').innerText;");
    EXPECT_NE(status.find("服务器数量: 45"), std::string::npos) << status;
    EXPECT_NE(status.find("✓ 管理员模式"), std::string::npos) << status;

    // One frameless window of 1152 by 768, centred, titled "Talverin".
    const WindowGeometry window = windowGeometry("Talverin");
    EXPECT_TRUE(window.viewable);
    EXPECT_EQ(window.width, 1152);
    EXPECT_EQ(window.height, 768);
    // Expected x = (1400 - 1152) / 2 = 124 and y = (900 - 768) / 2 = 66.
    EXPECT_EQ(window.x, (kScreenWidth - 1152) / 2);
    EXPECT_EQ(window.y, (kScreenHeight - 768) / 2);
    shot("01-servers");
}

TEST_F(Desktop, ServesThePageFilesWithTheirTypesAndA404ForMissingOnes) {
    // Fetches the document, each linked script and style sheet, and each font URL found in
    // @font-face rules, with duplicates removed by the Set. It then fetches a file that does not
    // exist and an address that tries to climb above the root, and finally sends a POST.
    const json answers = inPage(R"JS(
        // The document, its scripts and style sheets, and the fonts the style sheets name
        // (a custom scheme leaves no resource timing entries to read them from).
        const linked = [...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href);
        const fonts = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
          .filter((rule) => rule instanceof CSSFontFaceRule)
          .flatMap((rule) => [...rule.style.getPropertyValue('src').matchAll(/url\("?([^")]+)"?\)/g)]
            .map((m) => new URL(m[1], rule.parentStyleSheet.href || location.href).href));
        const addresses = [location.href, ...new Set([...linked, ...fonts]),
                           'app://localhost/assets/missing.js', 'app://localhost/../../etc/passwd'];
        const out = [];
        for (const address of addresses) {
          const r = await fetch(address);
          out.push({address, status: r.status, type: r.headers.get('content-type'),
                    policy: r.headers.get('content-security-policy') || '', size: (await r.arrayBuffer()).byteLength});
        }
        const post = await fetch('app://localhost/index.html', {method: 'POST', body: 'x'});
        out.push({address: 'POST', status: post.status, type: post.headers.get('content-type'), policy: '', size: 0});
        return out;)JS");
    // If the script threw, inPage returns {thrown: ...} rather than an array, and this stops the
    // test with that text.
    ASSERT_TRUE(answers.is_array()) << answers.dump();
    // The first ending that matches decides the expected type; the document's own address ends in
    // "/".
    const struct {
        const char* ending;
        const char* type;
    } types[] = {{"/", "text/html; charset=utf-8"},         {".js", "text/javascript; charset=utf-8"},
                 {".css", "text/css; charset=utf-8"},       {".svg", "image/svg+xml"},
                 {".woff2", "font/woff2"},                  {".woff", "font/woff"}};
    std::set<std::string> endingsSeen;
    for (const auto& answer : answers) {
        const std::string address = answer["address"];
        // The missing file and the climbing address both have to answer 404, not 200.
        if (address.find("missing") != std::string::npos || address.find("passwd") != std::string::npos) {
            EXPECT_EQ(answer["status"], 404) << address;
            continue;
        }
        // Any method other than GET is refused with 405.
        if (address == "POST") {
            EXPECT_EQ(answer["status"], 405);
            continue;
        }
        EXPECT_EQ(answer["status"], 200) << address;
        EXPECT_GT(answer["size"], 0) << address;
        // Every file served, fonts and images included, must carry a Content-Security-Policy that
        // forbids frames.
        EXPECT_NE(answer["policy"].get<std::string>().find("frame-src 'none'"), std::string::npos) << address;
        for (const auto& [ending, type] : types) {
            if (address.ends_with(ending)) {
                EXPECT_EQ(answer["type"], type) << address;
                endingsSeen.insert(ending);
                break;
            }
        }
    }
    // SVG and font files are checked when present, but only the document, a script and a style
    // sheet are required.
    EXPECT_TRUE(endingsSeen.contains("/") && endingsSeen.contains(".js") && endingsSeen.contains(".css"))
        << answers.dump(1);
}

TEST_F(Desktop, BridgeResolvesResultsAndRejectsWithThePlainErrorText) {
    const json answers = inPage(R"JS(
        const App = window.talverin.App;
        const settle = (p) => p.then((value) => ({value}), (error) => ({error, kind: typeof error}));
        return {
          command: await App.GetDota2Command('abc'),
          empty: await App.GetDota2Command(''),
          info: await App.GetAppInfo(),
          missingArgument: await settle(App.GetDota2Command()),
          badArgument: await settle(App.LockServers('fra')),
          operations: Object.keys(App).length,
          window: Object.keys(window.talverin.Window).sort(),
        };)JS");
    EXPECT_EQ(answers["command"], std::string(kCommandPrefix) + "abc");
    EXPECT_EQ(answers["empty"], kCommandPrefix);
    EXPECT_EQ(answers["info"]["serverCount"], 45);
    EXPECT_EQ(answers["info"]["isAdmin"], true);
    // A call with no argument and a call with an argument the operation refuses both have to
    // reject with the same refusal text.
    for (const char* refused : {"missingArgument", "badArgument"}) {
        EXPECT_EQ(answers[refused]["kind"], "string") << answers[refused].dump();
        EXPECT_TRUE(answers[refused]["error"].get<std::string>().starts_with("调用被拒绝")) << answers[refused].dump();
    }
    // The App object exposes exactly 20 operations, and Window exposes the four listed below,
    // compared after sorting.
    EXPECT_EQ(answers["operations"], 20);
    EXPECT_EQ(answers["window"], json({"Minimise", "OpenURL", "Quit", "ToggleMaximise"}));
}

TEST_F(Desktop, CallsRunAtOnceAndAnswerInTheOrderTheyFinish) {
    // The download is started first but the catalogue delays every download by 400 ms, so
    // "command" ends up first only if the bridge does not queue calls behind one another.
    const json order = inPage(R"JS(
        const App = window.talverin.App;
        const finished = [];
        await Promise.all([
          App.FetchServerData().then(() => finished.push('download')),
          App.GetDota2Command('fra').then(() => finished.push('command')),
        ]);
        return finished;)JS");
    EXPECT_EQ(order, json({"command", "download"}));
}

TEST_F(Desktop, MessagesWithoutThisLaunchsSecretAreRefused) {
    // Sends six messages straight to the message handler, each without a well-formed secret or not
    // even a JSON string, and two of them ask for Quit; a real bridge call goes last.
    const json answers = inPage(R"JS(
        const handler = window.webkit.messageHandlers.talverin;
        const attempts = [
          JSON.stringify({kind: 'app', name: 'GetDota2Command', args: ['x']}),
          JSON.stringify({secret: '0'.repeat(64), kind: 'app', name: 'GetDota2Command', args: ['x']}),
          JSON.stringify({secret: '', kind: 'window', name: 'Quit', args: []}),
          JSON.stringify({secret: 1, kind: 'window', name: 'Quit', args: []}),
          {kind: 'window', name: 'Quit'},
          'Quit',
        ];
        const out = [];
        for (const attempt of attempts) out.push(await handler.postMessage(attempt).catch((e) => 'rejected ' + e));
        out.push(await window.talverin.App.GetDota2Command('still-here'));
        return out;)JS");
    ASSERT_TRUE(answers.is_array()) << answers.dump();
    // Stops before the last element, which is the real call's answer and not a refusal.
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
        // Parsed with exceptions off: a refusal that is not JSON becomes a discarded value and
        // fails the object check instead of throwing.
        const json answer = json::parse(answers[i].get<std::string>(), nullptr, false);
        ASSERT_TRUE(answer.is_object()) << answers[i];
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with("消息被拒绝")) << answers[i];
        EXPECT_FALSE(answer.contains("result"));
    }
    EXPECT_EQ(answers.back(), std::string(kCommandPrefix) + "still-here");  // no Quit went through
}

TEST_F(Desktop, NoOtherOriginIsShownFramedOrOpened) {
    // The foreign site's root, passed into the script as its only argument.
    const std::string foreign = "http://127.0.0.1:" + std::to_string(kForeignPort) + "/";
    // Adds one frame of the other origin and one of the page's own file, then tries window.open.
    // After a second it checks from each frame whether the bridge is visible there; access errors
    // count as "no".
    const json framed = inPage(R"JS(
        const [foreign] = arguments;
        const frames = [foreign, 'app://localhost/index.html'].map((src) => {
          const frame = document.createElement('iframe');
          frame.src = src;
          document.body.appendChild(frame);
          return frame;
        });
        const opened = window.open(foreign);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        const reach = frames.map((frame) => { try { return !!frame.contentWindow.talverin; } catch (e) { return false; } });
        frames.forEach((frame) => frame.remove());
        return {reach, opened: opened !== null};)JS",
                                json::array({foreign}));
    // Even the frame of the page's own file must not reach the bridge.
    EXPECT_EQ(framed["reach"], json({false, false})) << framed.dump();
    EXPECT_EQ(framed["opened"], false);

    // Last, a top-level navigation: the page must stay where it is, and the foreign server must
    // not have counted a single request from any of these attempts.
    page().execute("location.href = arguments[0];", json::array({foreign}));
    std::this_thread::sleep_for(1s);  // time for the navigation to happen, were it allowed
    EXPECT_EQ(page().url(), "app://localhost/");
    EXPECT_EQ(world->foreign.requests(), 0) << "a request of the page reached another origin";
    EXPECT_EQ(page().execute("return document.querySelectorAll('tbody tr').length;"), 45);
}

TEST_F(Desktop, OpensOnlyWellFormedWebAddressesInTheBrowser) {
    const std::vector<std::string> accepted = {"https://example.com/help#readme", "http://127.0.0.1:8091/x?y=1"};
    const std::vector<std::string> refused = {
        "javascript:alert(1)", "data:text/html,<b>x</b>", "file:///etc/passwd", "ftp://example.com/a",
        "example.com", "https://", "https://example.com/$(touch /tmp/x)", "https://example.com/a b",
    };
    // All addresses go through OpenURL, refused ones first; the calls are not awaited, so the
    // order in which they reach the log is not relied on.
    json all = json::array();
    for (const auto& url : refused) all.push_back(url);
    for (const auto& url : accepted) all.push_back(url);
    inPage("for (const url of arguments[0]) window.talverin.Window.OpenURL(url);", json::array({all}));

    // The result is not checked here; if the wait runs out, the comparison below shows what did
    // arrive.
    waitUntil([&] { return world->browser.opened().size() >= accepted.size(); }, 5s);
    std::this_thread::sleep_for(300ms);  // time for a refused address to show up, were it opened
    std::vector<std::string> lines = world->browser.opened();
    // Both lists are sorted, so the comparison ignores arrival order and catches duplicates as
    // well as extra addresses.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = accepted;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(Desktop, CopiesTheDota2CommandOfARowToTheClipboard) {
    // Right-clicks the Frankfurt cell with a synthetic contextmenu event placed inside the cell,
    // after scrolling it into view so that the pictures show it.
    page().execute(R"JS(
        const cell = [...document.querySelectorAll('tbody td')].find((td) => td.innerText.trim() === '德国法兰克福');
        cell.scrollIntoView({block: 'center'});
        const box = cell.getBoundingClientRect();
        cell.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
                                                          clientX: box.x + 10, clientY: box.y + 5}));)JS");
    ASSERT_TRUE(page().waitFor("document.querySelector('.context-menu')"));
    shot("02-context-menu");
    page().click(page().findByXPath("//button[contains(., '复制控制台命令到剪贴板')]"));
    ASSERT_TRUE(page().waitFor("document.querySelector('.toast') && document.querySelector('.toast').innerText.includes('已复制到剪贴板')"))
        << page().execute("return document.querySelector('.toast') && document.querySelector('.toast').innerText;");
    shot("03-copied");
    // The clipboard is read by xclip through the test display, and it has to hold the command for
    // this row's code, "fra".
    const std::string clipboard = runOnDisplay({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(clipboard, std::string(kCommandPrefix) + "fra");
}

// Addresses of a row of the table, from its address cell's title ("a, b, c").
std::vector<std::string> splitAddresses(const std::string& title) {
    // Splits on commas and trims leading spaces only, dropping empty pieces; "a, b,, c" gives a,
    // b, c.
    std::vector<std::string> addresses;
    std::istringstream in(title);
    for (std::string address; std::getline(in, address, ',');) {
        address.erase(0, address.find_first_not_of(' '));
        if (!address.empty()) addresses.push_back(address);
    }
    return addresses;
}

// The whole nftables ruleset as text; the tests search it for the program's table and set names
// and for addresses.
std::string firewallRules() { return run({"/usr/sbin/nft", "list", "ruleset"}).out; }

// The player's path through the page: measure every server, lock the game to two
// regions through the confirmation dialog, check what the firewall holds and what it
// stops, clear the lock.
TEST_F(Desktop, MeasuresLocksThroughTheDialogAndClears) {
    // An empty `within` searches the whole page; otherwise the button is looked for under the
    // element that XPath names.
    const auto button = [&](const std::string& within, const std::string& text) {
        return page().findByXPath(within + "//button[contains(., '" + text + "')]");
    };
    const auto toastSays = [&](const std::string& text) {
        // The text is written out as a JSON string, so quotes and non-ASCII characters form a
        // valid JavaScript literal.
        return page().waitFor("document.querySelector('.toast') && document.querySelector('.toast').innerText.includes(" +
                              json(text).dump() + ")");
    };

    page().click(button("", "延迟测试 (ICMP)"));
    ASSERT_TRUE(toastSays("延迟测试完成"));
    // Reads, for each row, the address list from the cell's title and the latency as shown.
    const json rows = page().execute(R"JS(
        return [...document.querySelectorAll('tbody tr')].map((tr) => ({
          ips: tr.querySelector('td.col-ips').title,
          latency: tr.querySelector('td.col-latency').innerText.trim()}));)JS");
    ASSERT_EQ(rows.size(), 45u);
    std::vector<std::vector<std::string>> measured;  // the addresses of each row that answered, in table order
    std::vector<int> measuredRows;                   // and where those rows stand
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        const auto addresses = splitAddresses(row["ips"]);
        const std::string latency = row["latency"];
        // Rows whose server has no relays have no addresses; nothing was measured for them.
        if (addresses.empty()) continue;
        // Every relay is on loopback: every server with relays answers.
        EXPECT_TRUE(latency.ends_with("ms") && std::isdigit(static_cast<unsigned char>(latency[0]))) << latency;
        measured.push_back(addresses);
        measuredRows.push_back(static_cast<int>(i));
    }
    // At least three are needed: two to keep and one to see blocked.
    ASSERT_GE(measured.size(), 3u);
    page().execute("document.querySelector('tbody tr').scrollIntoView();");  // the chosen rows in the pictures
    shot("06-latency");

    // Keep the first two servers of the sorted table, and only them.
    page().execute(R"JS(
        const all = document.querySelector('thead input[type=checkbox]');
        if (!all.checked) all.click();
        all.click();
        const rows = document.querySelectorAll('tbody tr');
        for (const index of arguments) rows[index].click();)JS",
                   json::array({measuredRows[0], measuredRows[1]}));
    ASSERT_EQ(page().execute("return document.querySelectorAll('tbody tr.selected').length;"), 2);
    page().click(button("", "锁定选中匹配区域"));
    ASSERT_TRUE(page().waitFor("document.querySelector('[role=dialog]')"));
    shot("07-lock-dialog");
    // Opening the dialog must not touch the firewall yet.
    EXPECT_EQ(firewallRules().find("talverin"), std::string::npos) << "rules written before the confirmation";
    page().click(button("//div[@role='dialog']", "确认"));
    ASSERT_TRUE(toastSays("操作完成，已锁定到 2 个服务器区域！"));
    shot("08-locked");

    const std::string rules = firewallRules();
    EXPECT_NE(rules.find("talverinudp"), std::string::npos) << rules;
    EXPECT_NE(rules.find("talverinicmp"), std::string::npos) << rules;
    const auto listed = [&](const std::string& address) {
        return rules.find(address + ",") != std::string::npos || rules.find(address + " ") != std::string::npos;
    };
    for (std::size_t row = 0; row < measured.size(); ++row) {
        // Rows 0 and 1 were kept and must be absent from the rules; every later measured row's
        // addresses must be present.
        for (const auto& address : measured[row]) EXPECT_EQ(listed(address), row >= 2) << "row " << row << " " << address;
    }
    // What the rules do: a kept relay still answers, a blocked one no longer does.
    const json latencies = inPage("const App = window.talverin.App;"
                                  "return [await App.TestSingleLatency(arguments[0]), await App.TestSingleLatency(arguments[1])];",
                                  json::array({measured[0][0], measured[2][0]}));
    EXPECT_GE(latencies[0], 0) << latencies.dump();
    // -1 is what TestSingleLatency returns when the address no longer answers.
    EXPECT_EQ(latencies[1], -1) << latencies.dump();

    page().click(button("", "清除锁定规则"));
    ASSERT_TRUE(toastSays("清除完成，锁定规则已移除！"));
    // Clearing has to remove every rule named after the program, not only the ones added by this
    // lock.
    EXPECT_EQ(firewallRules().find("talverin"), std::string::npos) << firewallRules();
    shot("09-cleared");
}

TEST_F(Desktop, DragRegionsMoveTheWindowAndControlsDoNot) {
    const WindowGeometry before = windowGeometry("Talverin");
    // Presses at (x, y), moves there in five equal steps of (dx * step / 5, dy * step / 5), for
    // example -16, -32, ... -80 for dx = -80, and then releases.
    const auto drag = [](int x, int y, int dx, int dy) {
        run({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
        for (int step = 1; step <= 5; ++step) {
            run({"/usr/bin/xdotool", "mousemove", std::to_string(x + dx * step / 5), std::to_string(y + dy * step / 5)});
            std::this_thread::sleep_for(30ms);  // the pace of a hand, so the drag is seen as one
        }
        run({"/usr/bin/xdotool", "mouseup", "1"});
    };
    // The title bar's free middle is a drag region.
    drag(before.x + 700, before.y + 45, -80, 50);
    // Waits for the window manager to carry out the move, which happens asynchronously.
    const WindowGeometry moved = windowAt(before.x - 80, before.y + 50);
    EXPECT_EQ(moved.x, before.x - 80);
    EXPECT_EQ(moved.y, before.y + 50);

    // The table is not: the press stays with the page. The title bar's drag after it
    // lands where it should only if the drag on the table moved nothing.
    drag(moved.x + 400, moved.y + 400, 60, 60);
    drag(moved.x + 700, moved.y + 45, 30, -20);
    const WindowGeometry after = windowAt(moved.x + 30, moved.y - 20);
    EXPECT_EQ(after.x, moved.x + 30);
    EXPECT_EQ(after.y, moved.y - 20);
    shot("04-moved");
}

TEST_F(Desktop, MaximiseTogglesAndMinimiseHidesTheWindow) {
    const WindowGeometry before = windowGeometry("Talverin");
    page().execute("window.talverin.Window.ToggleMaximise();");
    // Maximised, the window fills the whole virtual screen, 1400 by 900.
    const WindowGeometry maximised = windowOfSize(kScreenWidth, kScreenHeight);
    EXPECT_EQ(maximised.width, kScreenWidth);
    EXPECT_EQ(maximised.height, kScreenHeight);
    shot("05-maximised");

    page().execute("window.talverin.Window.ToggleMaximise();");
    // A second toggle restores the size the window had before.
    const WindowGeometry restored = windowOfSize(before.width, before.height);
    EXPECT_EQ(restored.width, before.width);
    EXPECT_EQ(restored.height, before.height);

    page().execute("window.talverin.Window.Minimise();");
    EXPECT_FALSE(windowViewable(false).viewable);
    // GTK gives its hidden group leader window the title too; only the real one activates.
    std::istringstream windows(run({"/usr/bin/xdotool", "search", "--name", "^Talverin$"}).out);
    for (std::string id; windows >> id;) run({"/usr/bin/xdotool", "windowactivate", id});
    EXPECT_TRUE(windowViewable(true).viewable);
}

// Last: the program is gone afterwards.
TEST_F(Desktop, QuitEndsTheProgramAtOnceEvenWhileACallRuns) {
    // The process id of the program run by the session, taken before Quit makes the session
    // unusable.
    const int pid = page().programPid();
    ASSERT_GT(pid, 0);
    // Quit after the script has answered: WebDriver gets no answer from a program that is gone.
    page().execute("window.talverin.App.FetchServerData(); setTimeout(() => window.talverin.Window.Quit(), 50);");
    const auto ended = [pid] {
        // The program counts as ended when no such process exists, or when its stat file can no
        // longer be read.
        if (::kill(pid, 0) != 0 || std::ifstream("/proc/" + std::to_string(pid) + "/stat").peek() == EOF) return true;
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        // In /proc/<pid>/stat the state letter follows the command's closing parenthesis, for
        // example "1234 (talverin) Z ...".
        return stat.find(") Z ") != std::string::npos;  // ended, not yet reaped by WebKitWebDriver
    };
    EXPECT_TRUE(waitUntil(ended, 1s)) << "the program still runs 1 s after Quit";
}

// The program itself, without the automation build's allowances.
TEST(Program, WithoutADisplaySaysWhyAndExitsWithZero) {
    // Runs the release program with both display variables removed from its environment.
    const Completed done = run({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", binaryPath("talverin")});
    EXPECT_EQ(done.status, 0);
    EXPECT_TRUE(done.err.starts_with("Error: ")) << done.err;
    // Exactly one newline: the reason fits on a single line.
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Gives the program the environment variables that ask WebKit for inspector servers, waits until
// its window is shown, and then checks that neither port answers.
TEST(Program, OpensNoInspectorServerWhateverTheEnvironmentSays) {
    if (!networkProblem.empty()) GTEST_SKIP() << networkProblem;
    // A display of its own, separate from World's, so this test does not depend on the Desktop
    // suite.
    VirtualDisplay display(kScreenWidth, kScreenHeight);
    Process program({"/usr/bin/env", "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9333",
                     "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9334", binaryPath("talverin")});
    ASSERT_TRUE(waitUntil([] { return windowGeometry("Talverin").viewable; }, 10s));
    std::this_thread::sleep_for(1s);  // time for an inspector server to open, were it to
    EXPECT_FALSE(listening(9333));
    EXPECT_FALSE(listening(9334));
}

}  // namespace
}  // namespace talverin::test

// Network isolation is set up after gtest has read its flags and before RUN_ALL_TESTS starts
// anything.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: unshare() moves only the calling thread.
    if (!talverin::test::enterPrivateNetwork(talverin::test::networkProblem) &&
        talverin::test::networkProblem.empty()) {
        // A failure that gave no reason still gets one, so that the Desktop tests skip instead of
        // running outside a namespace of their own; the test that runs without a display does not
        // check this and runs regardless.
        talverin::test::networkProblem = "no network namespace";
    }
    return RUN_ALL_TESTS();
}
