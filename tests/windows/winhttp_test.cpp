// The WinHTTP client against a small HTTP server of the test's own on 127.0.0.1 (and
// the same server posing as a proxy): the headers that go out, redirects and their
// limit, the body as it came, the body limit, and a proxy named by the environment or
// by the user's settings.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/http_client.h"
#include "platform/windows/socket_handle.h"
#include "platform/windows/winhttp_parts.h"

namespace talverin::windows::test {
namespace {

// Answers each request with what `handler` makes of its request line; keeps every
// request's head (request line and headers) for the test to read.
class HttpServer {
public:
    using Handler = std::function<std::string(const std::string& requestLine)>;

    explicit HttpServer(Handler handler) : handler_(std::move(handler)) {
        startWinsock();
        listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_.get(), 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void serve() {
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_.get(), &readable);
            timeval slice{0, 20'000};
            if (::select(0, &readable, nullptr, nullptr, &slice) <= 0) continue;
            SocketHandle client(::accept(listener_.get(), nullptr, nullptr));
            if (client.valid()) answer(client.get());
        }
    }

    // One request per connection: the answer closes it.
    void answer(SOCKET client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, got);
        }
        head.erase(head.find("\r\n\r\n"));
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        const std::string reply = handler_(head.substr(0, head.find("\r\n")));
        ::send(client, reply.data(), static_cast<int>(reply.size()), 0);
        ::shutdown(client, SD_SEND);
    }

    Handler handler_;
    SocketHandle listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

std::string response(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// GET /hops/N answers with a redirect to N-1 (alternately by an absolute address and
// by a path); /hops/0 with the document.
std::string redirectingHandler(const std::string& origin, const std::string& line) {
    const std::string marker = "GET /hops/";
    if (!line.starts_with(marker)) return response("404 Not Found", "", "");
    const int left = std::stoi(line.substr(marker.size()));
    if (left == 0) return response("200 OK", "", "arrived");
    const std::string next = "/hops/" + std::to_string(left - 1);
    return response("302 Found", "Location: " + (left % 2 ? origin + next : next) + "\r\n", "");
}

const std::vector<std::pair<std::string, std::string>> kHeaders = {{"User-Agent", "TALVERIN/9.1"},
                                                                  {"Accept-Encoding", "gzip"}};

TEST(WinHttpClient, SendsOnlyItsOwnHeadersAndKeepsTheBodyAsItCame) {
    // A gzip body is handed over undecoded: decoding is the caller's.
    const std::string body("\x1f\x8b\x08\0binary\0body", 15);
    HttpServer server([&](const std::string&) {
        return response("200 OK", "Content-Encoding: gzip\r\nX-Extra: one\r\n", body);
    });
    auto client = makeHttpClient({});
    auto answer = client->get({server.origin() + "/Brenmoor/quenmoor.php?x=1", kHeaders});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value().status, 200);
    EXPECT_EQ(answer.value().body, body);
    ASSERT_NE(answer.value().header("content-encoding"), nullptr);
    EXPECT_EQ(*answer.value().header("CONTENT-ENCODING"), "gzip");
    ASSERT_NE(answer.value().header("x-extra"), nullptr);

    ASSERT_EQ(server.heads().size(), 1u);
    const std::string head = server.heads()[0];
    EXPECT_TRUE(head.starts_with("GET /Brenmoor/quenmoor.php?x=1 HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: TALVERIN/9.1"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept-Encoding: gzip"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept:"), std::string::npos) << "no Accept header of WinHTTP's own\n" << head;
}

TEST(WinHttpClient, FollowsAtMostTenRedirectsWithTheSameHeaders) {
    std::string origin;
    HttpServer server([&](const std::string& line) { return redirectingHandler(origin, line); });
    origin = server.origin();
    auto client = makeHttpClient({});

    const struct {
        int hops;
        bool arrives;
    } cases[] = {{0, true}, {10, true}, {11, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hops);
        auto answer = client->get({origin + "/hops/" + std::to_string(c.hops), kHeaders});
        ASSERT_EQ(answer.ok(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(answer.value().body, "arrived");
        } else {
            EXPECT_NE(answer.error().message.find("重定向超过 10 次"), std::string::npos) << answer.error().message;
        }
    }
    for (const auto& head : server.heads()) EXPECT_NE(head.find("\r\nUser-Agent: TALVERIN/9.1"), std::string::npos);
}

// Redirects are followed by the client itself; the rule for where one may lead, with
// the relative forms read against the address that gave them.
TEST(WinHttpClient, RedirectsNeverLeadFromHttpsToHttp) {
    const struct {
        const char* from;
        const char* location;
        const char* next;  // null when refused
    } cases[] = {
        {"https://a.test/x/y", "http://b.test/z", nullptr},
        {"https://a.test/x/y", "HTTP://b.test/z", nullptr},
        {"https://a.test:8443/x", "http://a.test:8443/x", nullptr},
        {"https://a.test/x/y", "https://b.test/z", "https://b.test/z"},
        {"https://a.test/x/y", "//b.test/z", "https://b.test/z"},
        {"https://a.test/x/y?q=1", "/z", "https://a.test/z"},
        {"https://a.test/x/y?q=1", "z", "https://a.test/x/z"},
        {"http://a.test/x", "https://b.test/z", "https://b.test/z"},
        {"http://a.test/x", "http://b.test/z", "http://b.test/z"},
        {"http://a.test/x/y", "//b.test/z", "http://b.test/z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
        const auto next = redirectTarget(c.from, c.location);
        ASSERT_EQ(next.ok(), c.next != nullptr);
        if (next.ok()) {
            EXPECT_EQ(next.value(), c.next);
        } else {
            EXPECT_TRUE(next.error().message.starts_with("拒绝从 https 重定向到 http: ")) << next.error().message;
        }
    }
}

TEST(WinHttpClient, FailsOnABodyOverItsLimitAndWhereNothingListens) {
    HttpServer server([](const std::string&) { return response("200 OK", "", std::string(3000, 'x')); });
    HttpClientOptions options;
    options.maxBodyBytes = 1000;
    auto limited = makeHttpClient(options)->get({server.origin() + "/big", kHeaders});
    ASSERT_FALSE(limited.ok());
    EXPECT_NE(limited.error().message.find("响应体超过 1000 字节的上限"), std::string::npos) << limited.error().message;

    auto refused = makeHttpClient({})->get({"http://127.0.0.1:1/x", kHeaders});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.starts_with("Get \"http://127.0.0.1:1/x\": ")) << refused.error().message;
}

// Sets an environment variable for the length of a scope.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
};

TEST(WinHttpClient, GoesThroughTheProxyTheEnvironmentNames) {
    // The target is 0.0.0.0:1, not a name: a client that wrongly went direct would meet
    // a closed port of this machine rather than ask a name server.
    HttpServer proxy([](const std::string&) { return response("200 OK", "", "via proxy"); });
    const std::wstring address = L"http://127.0.0.1:" + std::to_wstring(proxy.port());
    ScopedVariable http(L"HTTP_PROXY", address);
    ScopedVariable noProxy(L"NO_PROXY", L"other.test,.elsewhere.test");  // not this host

    auto answer = makeHttpClient({})->get({"http://0.0.0.0:1/Brenmoor/quenmoor.php", kHeaders});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value().body, "via proxy");
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_TRUE(proxy.heads()[0].starts_with("GET http://0.0.0.0:1/Brenmoor/quenmoor.php HTTP/1.1"))
        << proxy.heads()[0];

    // Loopback never goes through it.
    HttpServer direct([](const std::string&) { return response("200 OK", "", "direct"); });
    auto local = makeHttpClient({})->get({direct.origin() + "/x", kHeaders});
    ASSERT_TRUE(local.ok()) << local.error().message;
    EXPECT_EQ(local.value().body, "direct");
    EXPECT_EQ(proxy.heads().size(), 1u);
}

// The user's Internet settings naming a proxy, as the settings dialog stores them, for
// the length of a scope.
class ScopedUserProxy {
public:
    explicit ScopedUserProxy(const std::string& proxy) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.resize(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_.data(), &size);
        }
        std::vector<BYTE> blob;
        auto number = [&](DWORD value) {
            const auto* bytes = reinterpret_cast<const BYTE*>(&value);
            blob.insert(blob.end(), bytes, bytes + sizeof value);
        };
        number(0x46);   // the record's version
        number(0);      // its change counter
        number(1 | 2);  // direct, or through the named proxy
        number(static_cast<DWORD>(proxy.size()));
        blob.insert(blob.end(), proxy.begin(), proxy.end());
        number(0);  // no bypass list
        number(0);  // no configuration script
        blob.resize(blob.size() + 32);
        RegSetValueExW(key_, kValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    }
    ~ScopedUserProxy() {
        if (saved_.empty()) {
            RegDeleteValueW(key_, kValue);
        } else {
            RegSetValueExW(key_, kValue, 0, REG_BINARY, saved_.data(), static_cast<DWORD>(saved_.size()));
        }
        RegCloseKey(key_);
    }
    ScopedUserProxy(const ScopedUserProxy&) = delete;
    ScopedUserProxy& operator=(const ScopedUserProxy&) = delete;

private:
    static constexpr const wchar_t* kConnections =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    std::vector<BYTE> saved_;
};

// With no proxy variable, the system's settings decide. Wine answers as Windows 7, so
// this is the way of the systems before Windows 8.1: the user's settings, read by the
// client; Wine's automatic proxy of later systems would ignore them.
TEST(WinHttpClient, GoesThroughTheUsersProxyWhenTheEnvironmentNamesNone) {
    HttpServer proxy([](const std::string&) { return response("200 OK", "", "via proxy"); });
    ScopedVariable http(L"HTTP_PROXY", L""), lowerHttp(L"http_proxy", L""), noProxy(L"NO_PROXY", L"");
    ScopedUserProxy settings("127.0.0.1:" + std::to_string(proxy.port()));

    auto answer = makeHttpClient({})->get({"http://0.0.0.0:1/Brenmoor/quenmoor.php", kHeaders});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value().body, "via proxy");
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_TRUE(proxy.heads()[0].starts_with("GET http://0.0.0.0:1/Brenmoor/quenmoor.php HTTP/1.1"))
        << proxy.heads()[0];
}

}  // namespace
}  // namespace talverin::windows::test
