// The shell's parts that need no web view: the address filter of OpenURL, the page
// files and their types, the origin check, and the bridge's messages.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "shell/bridge_protocol.h"
#include "shell/open_url.h"
#include "shell/page_files.h"

namespace talverin {
namespace {

// The filter must accept http and https addresses in any letter case, with ports, user parts, IPv6
// brackets, IPv4 hosts and non-ASCII host names. It must refuse every other scheme, relative or
// bare forms, empty or broken hosts and ports, and any control, space, quote, backslash or shell
// metacharacter, wherever in the address it stands.
TEST(OpenUrl, OpensOnlyWellFormedWebAddresses) {
    const struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"https://github.com/talverin/talverin#readme", true},
        {"http://example.com", true},
        {"HTTPS://Example.COM/Path?q=1#top", true},
        {"https://example.com:8443/a/b", true},
        {"https://user@example.com/", true},
        {"https://[2001:db8::1]:443/", true},
        {"https://127.0.0.1/", true},
        {"https://例子.测试/", true},
        // other schemes, or none
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"mailto:someone@example.com", false},
        {"example.com", false},
        {"//example.com/path", false},
        {"", false},
        // web addresses without a host, or with a broken one
        {"https://", false},
        {"https:///path", false},
        {"https:example.com", false},
        {"http://:80/", false},
        {"https://example.com:/", false},
        {"https://example.com:80a/", false},
        {"https://[::1/", false},
        {"https://.example.com/", false},
        // control characters, white space and shell metacharacters
        {"https://example.com/a\nb", false},
        {"https://example.com/\x01", false},
        {"https://example.com/a b", false},
        {"https://example.com/\tx", false},
        {"https://example.com/$(reboot)", false},
        {"https://example.com/`id`", false},
        {"https://example.com/?a=1;rm", false},
        {"https://example.com/?a=1&b=2", false},
        {"https://example.com/|cat", false},
        {"https://example.com/>out", false},
        {"https://example.com/'x'", false},
        {"https://example.com/\"x\"", false},
        {"https://example.com/\\x", false},
        {"https://example.com/\x7f", false},
    };
    // Each failure prints the address itself, so a single broken case can be told apart from the
    // rest of the table.
    for (const auto& c : cases) {
        EXPECT_EQ(isOpenableUrl(c.url), c.openable) << c.url;
    }
    EXPECT_FALSE(isOpenableUrl(std::string_view("https://example.com/\0x", 22)));
    // This address is otherwise well formed but runs to 4116 characters. The test needs it
    // refused, so the filter has to cap the length somewhere below that.
    EXPECT_FALSE(isOpenableUrl("https://example.com/" + std::string(4096, 'a')));
}

// The lookup maps "" and "/" to the start page and drops any query or fragment before matching. It
// matches paths exactly and case-sensitively, without resolving "..". A directory path or a path
// without its leading slash finds nothing.
TEST(PageFiles, FindsFilesByPathAndServesTheStartPageAtTheRoot) {
    static const unsigned char kIndex[] = "<!doctype html>";
    static const unsigned char kScript[] = "export {}";
    // Subtracting one drops the literal's terminating NUL. "<!doctype html>" fills a 16-byte
    // array, but the file's size is 15.
    const PageFile files[] = {{"/index.html", kIndex, sizeof kIndex - 1},
                              {"/assets/index-abc.js", kScript, sizeof kScript - 1}};
    const struct {
        const char* path;
        const char* found;  // nullptr: no file
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/?x=1", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-abc.js?v=2#frag", "/assets/index-abc.js"},
        {"/assets/missing.js", nullptr},
        {"/assets/", nullptr},
        {"/assets/../index.html", nullptr},
        {"/ASSETS/index-abc.js", nullptr},
        {"index.html", nullptr},
    };
    // A null `found` means the lookup must return nullptr. Otherwise the file must exist and carry
    // the expected path, and ASSERT stops the loop before `file` is dereferenced.
    for (const auto& c : cases) {
        const PageFile* file = findPageFile(files, c.path);
        if (!c.found) {
            EXPECT_EQ(file, nullptr) << c.path;
        } else {
            ASSERT_NE(file, nullptr) << c.path;
            EXPECT_EQ(file->path, c.found) << c.path;
        }
    }
}

// The type is chosen from the ending alone, compared with no regard to case, as "Icon.ico" shows.
// Text types carry a UTF-8 charset and image, font and JSON types do not. An unknown ending, or
// none, falls back to application/octet-stream.
TEST(PageFiles, ContentTypesFollowTheFileName) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
        {"/assets/index-1a2b.css", "text/css; charset=utf-8"},
        {"/assets/logo.svg", "image/svg+xml"},
        {"/assets/Icon.ico", "image/x-icon"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/font.woff", "font/woff"},
        {"/assets/map.json", "application/json"},
        {"/assets/picture.png", "image/png"},
        {"/assets/unknown.bin", "application/octet-stream"},
        {"/assets/no-ending", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.path), c.type) << c.path;
}

// This checks the page built into the program rather than a table made for the test. Every asset
// the start page refers to must be present, and every embedded file must have an absolute path and
// be non-empty.
TEST(PageFiles, TheEmbeddedPageHoldsEveryFileItsStartPageNames) {
    const auto files = embeddedPageFiles();
    const PageFile* index = findPageFile(files, "/");
    ASSERT_NE(index, nullptr);
    // The start page's bytes are copied into a string so the asset references inside it can be
    // searched.
    const std::string html(reinterpret_cast<const char*>(index->data), index->size);
    std::size_t named = 0;
    // Resuming the search one past each match moves the loop on to the next "./assets/"
    // occurrence, so each reference is visited once.
    for (std::size_t at = html.find("./assets/"); at != std::string::npos; at = html.find("./assets/", at + 1)) {
        // The leading '.' is skipped and the path runs to the next double quote. With
        // "./assets/a.js" starting at 10 and its closing quote at 23, substr(11, 12) yields
        // "/assets/a.js", the form findPageFile expects. References must therefore sit inside
        // double-quoted attributes.
        const std::string path = html.substr(at + 1, html.find('"', at) - at - 1);
        EXPECT_NE(findPageFile(files, path), nullptr) << path;
        ++named;
    }
    // The count guards against the loop passing trivially when the start page refers to no assets
    // at all.
    EXPECT_GE(named, 2u) << html;  // the script and the stylesheet at least
    for (const auto& file : files) {
        EXPECT_TRUE(file.path.starts_with("/")) << file.path;
        EXPECT_GT(file.size, 0u) << file.path;
    }
}

// For each origin, an address is the page only when it begins with that exact origin and the next
// character is '/', '?', '#' or the end. The path kept is whatever follows the origin.
TEST(PageFiles, OnlyAddressesOfThePageOriginAreThePage) {
    // The origins of the two shells: WebKitGTK's scheme, WebView2's https host.
    constexpr std::string_view kScheme = "app://localhost";
    constexpr std::string_view kHttps = "https://talverin.localhost";
    const struct {
        std::string_view origin;
        const char* url;
        const char* path;  // nullptr: not a page address
    } cases[] = {
        {kScheme, "app://localhost/", "/"},
        {kScheme, "app://localhost", ""},
        {kScheme, "app://localhost/assets/x.js", "/assets/x.js"},
        {kScheme, "app://localhost?x", "?x"},
        {kScheme, "app://localhost#top", "#top"},
        {kScheme, "app://localhost.evil.example/", nullptr},
        {kScheme, "app://localhost:8080/", nullptr},
        {kScheme, "app://localhost@evil/", nullptr},
        {kScheme, "app://evil/", nullptr},
        {kScheme, "http://localhost/", nullptr},
        {kScheme, "https://talverin.localhost/", nullptr},
        {kScheme, "about:blank", nullptr},
        {kScheme, "", nullptr},
        {kHttps, "https://talverin.localhost/", "/"},
        {kHttps, "https://talverin.localhost/assets/x.js?v=1", "/assets/x.js?v=1"},
        {kHttps, "https://talverin.localhost", ""},
        {kHttps, "https://talverin.localhost.evil.example/", nullptr},
        {kHttps, "https://talverin.localhost:8443/", nullptr},
        {kHttps, "https://talverin.localhost@evil/", nullptr},
        {kHttps, "http://talverin.localhost/", nullptr},
        {kHttps, "https://evil.example/?https://talverin.localhost/", nullptr},
        {kHttps, "app://localhost/", nullptr},
        {kHttps, "data:text/html,x", nullptr},
        {"", "https://talverin.localhost/", nullptr},
    };
    for (const auto& c : cases) {
        const auto path = pagePathOf(c.url, c.origin);
        // isPageAddress and pagePathOf must agree on every case. An address is the page exactly
        // when a path comes back for it.
        EXPECT_EQ(isPageAddress(c.url, c.origin), c.path != nullptr) << c.origin << " " << c.url;
        if (c.path) {
            EXPECT_EQ(path, std::optional<std::string_view>(c.path)) << c.url;
        } else {
            EXPECT_FALSE(path) << c.url;
        }
    }
}

// Only the exact method "GET" is served, so "get" and "HEAD" get 405. Any URL whose path is not
// found in the table gets 404, as does one outside the origin. Every answer, errors included,
// carries its type and the page's content security policy.
TEST(PageFiles, RequestsGetTheFileTheirTypeAndThePolicyOr404Or405) {
    static const unsigned char kIndex[] = "<!doctype html>";
    static const unsigned char kStyle[] = "body{}";
    const PageFile files[] = {{"/index.html", kIndex, sizeof kIndex - 1},
                              {"/assets/index-1a.css", kStyle, sizeof kStyle - 1}};
    constexpr std::string_view kOrigin = "https://talverin.localhost";
    const struct {
        const char* method;
        const char* url;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"GET", "https://talverin.localhost/", 200, "<!doctype html>", "text/html; charset=utf-8"},
        {"GET", "https://talverin.localhost/index.html#x", 200, "<!doctype html>", "text/html; charset=utf-8"},
        {"GET", "https://talverin.localhost/assets/index-1a.css?v=2", 200, "body{}", "text/css; charset=utf-8"},
        {"GET", "https://talverin.localhost/assets/missing.js", 404, "404 Not Found", "text/plain; charset=utf-8"},
        {"GET", "https://talverin.localhost/../index.html", 404, "404 Not Found", "text/plain; charset=utf-8"},
        {"GET", "https://evil.example/index.html", 404, "404 Not Found", "text/plain; charset=utf-8"},
        {"POST", "https://talverin.localhost/index.html", 405, "405 Method Not Allowed", "text/plain; charset=utf-8"},
        {"get", "https://talverin.localhost/index.html", 405, "405 Method Not Allowed", "text/plain; charset=utf-8"},
        {"HEAD", "https://talverin.localhost/", 405, "405 Method Not Allowed", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const PageAnswer answer = answerPageRequest(files, c.method, c.url, kOrigin);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.url;
        EXPECT_EQ(answer.body, c.body) << c.url;
        EXPECT_EQ(answer.contentType, c.type) << c.url;
        const auto headers = pageAnswerHeaders(answer);
        // Every answer carries exactly four headers. Only the first two are checked here by
        // position and value.
        ASSERT_EQ(headers.size(), 4u);
        EXPECT_EQ(headers[0], std::make_pair(std::string_view("Content-Type"), answer.contentType));
        EXPECT_EQ(headers[1], std::make_pair(std::string_view("Content-Security-Policy"), kPageContentSecurityPolicy));
    }
}

// The secret must match in full. A prefix one character short, the secret with one extra
// character, a missing field, null or a number are all refused, as is text that is not a JSON
// object.
TEST(BridgeMessages, OnlyMessagesCarryingTheSecretAreRead) {
    const std::string secret = makeBridgeSecret();
    const std::string other = makeBridgeSecret();
    // The message is the same in every case except the secret, so any refusal comes from the
    // secret check alone.
    const auto message = [](const std::string& s) {
        return R"({"secret":")" + s + R"(","kind":"app","name":"GetDota2Command","args":["fra"]})";
    };
    const struct {
        std::string text;
        bool read;
    } cases[] = {
        {message(secret), true},
        {message(other), false},
        {message(secret.substr(0, 63)), false},
        {message(secret + "0"), false},
        {message(""), false},
        {R"({"kind":"app","name":"GetDota2Command","args":["fra"]})", false},
        {R"({"secret":null,"kind":"app","name":"GetDota2Command","args":["fra"]})", false},
        {R"({"secret":1,"kind":"app","name":"GetDota2Command","args":["fra"]})", false},
        {"not json", false},
        {R"(["app"])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto read = readBridgeMessage(c.text, secret);
        EXPECT_EQ(static_cast<bool>(read), c.read) << c.text;
        // Whatever the cause, every refusal's error text starts with the same prefix.
        if (!read) {
            EXPECT_TRUE(read.error().message.starts_with("消息被拒绝")) << read.error().message;
        }
    }
    // A secret is 64 lowercase hex characters. Two calls must give different values, so the secret
    // is not fixed.
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_NE(secret, other);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// An app call may leave out "args" and still read. "drag" needs no name. A window message must
// name a known operation, and OpenURL needs an array holding a single string. An unknown kind, a
// missing kind, or an "id" that is not a non-negative integer is refused.
TEST(BridgeMessages, KindsAndWindowOperationsAreReadOrRefused) {
    const std::string secret = makeBridgeSecret();
    // `with` puts the valid secret first, so each case tests only the fields that follow it.
    const auto with = [&](const std::string& rest) { return R"({"secret":")" + secret + "\"," + rest + "}"; };
    const struct {
        std::string text;
        bool read;
        BridgeMessage::Kind kind;
        WindowOperation window;
        const char* url;
    } cases[] = {
        {with(R"("kind":"app","name":"GetServerList","args":[])"), true, BridgeMessage::Kind::AppCall, {}, ""},
        {with(R"("kind":"app","name":"GetServerList")"), true, BridgeMessage::Kind::AppCall, {}, ""},
        {with(R"("kind":"drag")"), true, BridgeMessage::Kind::Drag, {}, ""},
        {with(R"("kind":"window","name":"Minimise","args":[])"), true, BridgeMessage::Kind::Window,
         WindowOperation::Minimise, ""},
        {with(R"("kind":"window","name":"ToggleMaximise","args":[])"), true, BridgeMessage::Kind::Window,
         WindowOperation::ToggleMaximise, ""},
        {with(R"("kind":"window","name":"Quit","args":[])"), true, BridgeMessage::Kind::Window,
         WindowOperation::Quit, ""},
        {with(R"("kind":"window","name":"OpenURL","args":["https://example.com/"])"), true,
         BridgeMessage::Kind::Window, WindowOperation::OpenURL, "https://example.com/"},
        {with(R"("kind":"window","name":"OpenURL","args":[])"), false, {}, {}, ""},
        {with(R"("kind":"window","name":"OpenURL","args":[42])"), false, {}, {}, ""},
        {with(R"("kind":"window","name":"OpenURL","args":"https://example.com/")"), false, {}, {}, ""},
        {with(R"("kind":"window","name":"Close","args":[])"), false, {}, {}, ""},
        {with(R"("kind":"event","name":"x")"), false, {}, {}, ""},
        {with(R"("name":"GetServerList")"), false, {}, {}, ""},
        // An app call's number, where the transport numbers calls.
        {with(R"("id":7,"kind":"app","name":"GetServerList","args":[])"), true, BridgeMessage::Kind::AppCall, {}, ""},
        {with(R"("id":-1,"kind":"app","name":"GetServerList","args":[])"), false, {}, {}, ""},
        {with(R"("id":1.5,"kind":"app","name":"GetServerList","args":[])"), false, {}, {}, ""},
        {with(R"("id":"7","kind":"app","name":"GetServerList","args":[])"), false, {}, {}, ""},
    };
    // ASSERT stops at the first case whose acceptance is wrong, so the checks on kind and fields
    // never run on a refused message.
    for (const auto& c : cases) {
        const auto read = readBridgeMessage(c.text, secret);
        ASSERT_EQ(static_cast<bool>(read), c.read) << c.text;
        if (!read) continue;
        EXPECT_EQ(read.value().kind, c.kind) << c.text;
        // Operation and URL are compared only for window messages. For app calls, "args" must be
        // an array even in the case that leaves it out.
        if (c.kind == BridgeMessage::Kind::Window) {
            EXPECT_EQ(read.value().window, c.window) << c.text;
            EXPECT_EQ(read.value().url, c.url) << c.text;
        }
        if (c.kind == BridgeMessage::Kind::AppCall) {
            EXPECT_TRUE(read.value().args.is_array()) << c.text;
        }
    }
}

// A success puts its value, null included, under "result". A failure or refusal puts its bare text
// under "error", with no prefix added. Quotes and "</script>" in that text come out as ordinary
// JSON string content.
TEST(BridgeMessages, AnswersCarryTheResultOrTheBareErrorText) {
    const struct {
        CallOutcome outcome;
        const char* answer;
    } cases[] = {
        {{CallOutcome::Kind::Success, Json("net_option SDRClient_ForceRelayCluster fra"), {}},
         R"({"result":"net_option SDRClient_ForceRelayCluster fra"})"},
        {{CallOutcome::Kind::Success, nullptr, {}}, R"({"result":null})"},
        {{CallOutcome::Kind::Failure, nullptr, "获取服务器数据失败: 超时"}, R"({"error":"获取服务器数据失败: 超时"})"},
        {{CallOutcome::Kind::Refused, nullptr, "调用被拒绝: \"x\"</script>"}, R"({"error":"调用被拒绝: \"x\"</script>"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeAnswer(c.outcome), c.answer);
    // A numbered call gets its number back.
    EXPECT_EQ(encodeAnswer({CallOutcome::Kind::Success, Json(true), {}}, 42), R"({"id":42,"result":true})");
    // An id of 0 is still written, so a zero id is kept apart from having no id.
    EXPECT_EQ(encodeAnswer({CallOutcome::Kind::Failure, nullptr, "失败"}, 0), R"({"id":0,"error":"失败"})");
    // 12345678901 needs more than 32 bits, so ids are held as 64-bit values. The one-character
    // secret "s" shows the reader itself puts no length on the secret.
    const auto numbered = readBridgeMessage(
        R"({"secret":"s","id":12345678901,"kind":"app","name":"CheckAdmin","args":[]})", "s");
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered.value().id, std::optional<std::uint64_t>(12345678901u));
    // A message without "id" reads with an empty id, and no "id" field goes into its answer.
    EXPECT_FALSE(readBridgeMessage(R"({"secret":"s","kind":"app","name":"CheckAdmin"})", "s").value().id);
    // Bytes that are not UTF-8 do not break the answer.
    const std::string broken = encodeAnswer({CallOutcome::Kind::Failure, nullptr, "bad \xff byte"});
    // Text holding the byte 0xff, which is not valid UTF-8, must still encode to output that
    // parses as JSON.
    EXPECT_TRUE(parseJson(broken)) << broken;
}

// For both transports, the script has to embed the secret and each operation name as quoted string
// literals. It must hold the "--talverin-drag" marker, reach the shell through that transport's
// object, and return early in frames.
TEST(BridgeMessages, TheScriptCarriesTheSecretAndEveryOperationAsStringLiterals) {
    const std::string secret = makeBridgeSecret();
    // The second name holds a double quote, an apostrophe and a closing script tag. It must appear
    // escaped inside a single double-quoted literal.
    const std::vector<std::string_view> names = {"GetAppInfo", "Get\"Quoted'</script>"};
    const struct {
        BridgeTransport transport;
        const char* reachesTheShellThrough;
    } transports[] = {
        {BridgeTransport::WebKitMessageHandler, "window.webkit.messageHandlers"},
        {BridgeTransport::WebViewMessages, "window.chrome.webview"},
    };
    // SCOPED_TRACE names the transport on every failure inside the loop, since both transports run
    // the same checks.
    for (const auto& t : transports) {
        const std::string script = bridgeScript(secret, names, t.transport);
        SCOPED_TRACE(t.reachesTheShellThrough);
        // Searching for the secret wrapped in double quotes checks that it is embedded as a string
        // literal rather than as bare text.
        EXPECT_NE(script.find("\"" + secret + "\""), std::string::npos);
        EXPECT_NE(script.find(R"("GetAppInfo")"), std::string::npos);
        // A hostile name stays inside its string literal.
        EXPECT_NE(script.find(R"("Get\"Quoted'</script>")"), std::string::npos);
        EXPECT_NE(script.find("--talverin-drag"), std::string::npos);
        EXPECT_NE(script.find(t.reachesTheShellThrough), std::string::npos);
        // Frames get no bridge, whatever the web view injects into them.
        EXPECT_NE(script.find("if (window.top !== window) return;"), std::string::npos);
    }
}

}  // namespace
}  // namespace talverin
