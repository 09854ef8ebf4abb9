// Downloading the catalogue from a real HTTPS server on 127.0.0.1, trusted through a
// test CA made when the tests run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/gzip_body.h"
#include "support/http_listener.h"
#include "core/app.h"
#include "core/catalogue.h"

namespace talverin {
namespace {

using namespace std::chrono_literals;

const std::string kCatalogue =
    R"({"revision":1,"pops":{"fra":{"desc":"Frankfurt","relays":[{"ipv4":"1.1.1.1"}]},)"
    R"("sto":{"desc":"Stockholm","relays":[{"ipv4":"2.2.2.2"}]}},"success":true})";
// A names document whose one entry lists the same relay address as kCatalogue's "fra".
const std::string kNames = R"({"pops":{"法兰克福":{"relays":[{"ipv4":"1.1.1.1"}]}}})";

// A content type the test server never compresses on its own, for answers that set
// their own Content-Encoding.
constexpr const char* kRaw = "application/octet-stream";

std::string caDir() {
    const char* dir = std::getenv("TALVERIN_TEST_CA_DIR");
    // Falls back to a test-ca directory relative to the working directory.
    return dir ? dir : "test-ca";
}

using test::gzip;

// An HTTPS server on a free port of 127.0.0.1 for one test.
class TestServer {
public:
    TestServer()
        : server_((caDir() + "/server.pem").c_str(), (caDir() + "/server-key.pem").c_str()) {
        // The port is chosen by the system at bind time, so tests never collide on a fixed port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = test::listenInBackground(server_);
    }
    ~TestServer() {
        // stop must come before join, otherwise the listening thread never returns.
        server_.stop();
        thread_.join();
    }
    httplib::Server& routes() { return server_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    void serveDocuments(const std::string& catalogue = kCatalogue, const std::string& names = kNames) {
        // Bodies are captured by copy, so the handlers stay valid after this call returns.
        server_.Get(std::string(kRelayCataloguePath), [catalogue](const auto&, auto& res) {
            res.set_content(catalogue, "application/json");
        });
        server_.Get(std::string(kLocalizedNamesPath), [names](const auto&, auto& res) {
            res.set_content(names, "application/json");
        });
    }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

class Download : public testing::Test {
protected:
    void SetUp() override {
        // A proxy variable left in the environment would route the loopback requests elsewhere.
        // HonoursTheProxyVariables sets one again itself.
        for (const char* variable : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(variable);
        }
    }

    // The program's own client, trusting the test CA.
    App makeApp() {
        AppConfig config;
        config.catalogueUrl = server.url();
        config.http.caFile = caDir() + "/ca.pem";
        return App(config, makePlatform());
    }

    std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = 10s) {
        HttpClientOptions options;
        options.caFile = caDir() + "/ca.pem";
        options.timeout = timeout;
        return makeHttpClient(options);
    }

    // One server per test object, and so one port and one set of routes for each test.
    TestServer server;
};

TEST_F(Download, MergesBothDocumentsAndSendsOnlyItsOwnHeaders) {
    std::mutex mutex;
    std::vector<httplib::Headers> seen;
    // Records the headers of every request. Returning Unhandled lets normal routing serve the
    // request. The mutex is needed because both documents may be fetched at the same time.
    server.routes().set_pre_routing_handler([&](const auto& req, auto&) {
        std::lock_guard lock(mutex);
        seen.push_back(req.headers);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.serveDocuments();
    App app = makeApp();
    auto servers = app.GetServerList();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    ASSERT_EQ(servers.value().size(), 2u);
    EXPECT_EQ(app.serverCache().size(), 2u);
    // One request for the catalogue and one for the names document.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& headers : seen) {
        EXPECT_EQ(headers.find("User-Agent")->second, "TALVERIN/9.1");
        EXPECT_EQ(headers.find("Accept-Encoding")->second, "gzip");
        EXPECT_EQ(headers.count("Accept"), 0u);
    }
}

TEST_F(Download, DecompressesOnlyForExactlyGzip) {
    // Only the exact lowercase "gzip" is decoded. The other spellings must come through as the
    // compressed bytes.
    for (const char* encoding : {"gzip", "GZIP", "x-gzip"}) {
        server.routes().Get("/" + std::string(encoding), [encoding](const auto&, auto& res) {
            res.set_header("Content-Encoding", encoding);
            res.set_content(gzip(kCatalogue), kRaw);
        });
    }
    auto http = client();
    EXPECT_EQ(fetchURL(*http, server.url() + "/gzip").value(), kCatalogue);
    EXPECT_EQ(fetchURL(*http, server.url() + "/GZIP").value(), gzip(kCatalogue));
    EXPECT_EQ(fetchURL(*http, server.url() + "/x-gzip").value(), gzip(kCatalogue));
}

TEST_F(Download, CapitalGzipLeavesTheCatalogueUnreadable) {
    server.routes().Get(std::string(kRelayCataloguePath), [](const auto&, auto& res) {
        res.set_header("Content-Encoding", "GZIP");
        res.set_content(gzip(kCatalogue), kRaw);
    });
    server.routes().Get(std::string(kLocalizedNamesPath), [](const auto&, auto& res) {
        res.set_content(kNames, "application/json");
    });
    auto servers = makeApp().GetServerList();
    ASSERT_FALSE(servers.ok());
    // The gzip bytes are left as they are and fail to parse, and the error begins with the
    // download failure prefix.
    EXPECT_TRUE(servers.error().message.starts_with("获取服务器数据失败: 服务器目录不是有效的 JSON"))
        << servers.error().message;
}

TEST_F(Download, AnErrorPageFailsTheDownloadAndKeepsTheCache) {
    bool broken = false;
    server.routes().Get(std::string(kRelayCataloguePath), [&](const auto&, auto& res) {
        if (broken) {
            res.status = 500;
            res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
        } else {
            res.set_content(kCatalogue, "application/json");
        }
    });
    server.routes().Get(std::string(kLocalizedNamesPath), [](const auto&, auto& res) {
        res.set_content(kNames, "application/json");
    });
    App app = makeApp();
    ASSERT_TRUE(app.GetServerList().ok());
    // The handler captures broken by reference, so the next request gets the HTML error page.
    broken = true;
    auto failed = app.GetServerList();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message.starts_with("获取服务器数据失败: 服务器目录不是有效的 JSON: "));
    // The list cached by the first successful call survives the failed one.
    EXPECT_EQ(app.serverCache().size(), 2u);
}

TEST_F(Download, TheStatusCodeIsNotLookedAt) {
    server.routes().Get(std::string(kRelayCataloguePath), [](const auto&, auto& res) {
        res.status = 404;
        res.set_content(kCatalogue, "application/json");
    });
    server.routes().Get(std::string(kLocalizedNamesPath), [](const auto&, auto& res) {
        res.status = 500;
        res.set_content("oops", "text/plain");
    });
    auto servers = makeApp().GetServerList();
    ASSERT_TRUE(servers.ok());
    // The 404 catalogue body still parses. The names body "oops" does not, and the download still
    // succeeds with each name falling back to its description.
    for (const auto& s : servers.value()) EXPECT_EQ(s.Name, s.Desc);  // no names from a broken page
}

TEST_F(Download, AnUnreachableNameDocumentFailsTheDownload) {
    server.routes().Get(std::string(kRelayCataloguePath), [](const auto&, auto& res) {
        res.set_content(kCatalogue, "application/json");
    });
    server.routes().Get(std::string(kLocalizedNamesPath), [](const auto&, auto& res) {
        // Port 1 on loopback has nothing listening, so following the redirect fails to connect.
        res.set_redirect("https://127.0.0.1:1/nothing-listens-here");
    });
    App app = makeApp();
    auto servers = app.GetServerList();
    ASSERT_FALSE(servers.ok());
    EXPECT_TRUE(servers.error().message.starts_with("获取服务器数据失败: Get \""));
    // A failure before any success leaves the cache empty.
    EXPECT_EQ(app.serverCache().size(), 0u);
}

TEST_F(Download, FollowsRedirectsWithTheSameHeadersUpToTen) {
    std::string userAgentAtTarget;
    for (int hop = 0; hop < 11; ++hop) {
        server.routes().Get("/hop" + std::to_string(hop), [hop](const auto&, auto& res) {
            // /hopN redirects to /hop(N-1) and /hop0 to /target, so /hopN takes N+1 redirects.
            res.set_redirect(hop == 0 ? "/target" : "/hop" + std::to_string(hop - 1));
        });
    }
    server.routes().Get("/target", [&](const auto& req, auto& res) {
        userAgentAtTarget = req.get_header_value("User-Agent");
        res.set_content("arrived", "text/plain");
    });
    auto http = client();
    EXPECT_EQ(fetchURL(*http, server.url() + "/hop9").value(), "arrived");  // ten redirects
    EXPECT_EQ(userAgentAtTarget, "TALVERIN/9.1");
    EXPECT_FALSE(fetchURL(*http, server.url() + "/hop10").ok());  // eleven
}

TEST_F(Download, ARedirectFromHttpsToPlainHttpFailsAsABrokenReadWould) {
    std::atomic<int> plainRequests{0};
    httplib::Server plain;
    plain.Get("/doc", [&](const auto&, auto& res) {
        ++plainRequests;
        res.set_content(kCatalogue, "application/json");
    });
    plain.Get("/up", [&](const auto&, auto& res) { res.set_redirect(server.url() + "/doc"); });
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.bind_to_any_port("127.0.0.1"));
    std::thread thread = test::listenInBackground(plain);
    server.routes().Get("/doc", [](const auto&, auto& res) { res.set_content(kCatalogue, "application/json"); });
    server.routes().Get("/down", [&](const auto&, auto& res) { res.set_redirect(plainUrl + "/doc"); });
    server.routes().Get(std::string(kRelayCataloguePath), [&](const auto&, auto& res) {
        res.set_redirect(plainUrl + "/doc");
    });
    server.routes().Get(std::string(kLocalizedNamesPath), [](const auto&, auto& res) {
        res.set_content(kNames, "application/json");
    });

    auto http = client();
    const auto down = fetchURL(*http, server.url() + "/down");
    const auto up = fetchURL(*http, plainUrl + "/up");  // towards TLS is fine
    const auto servers = makeApp().GetServerList();
    // The plain server is stopped and joined before the assertions, because a failing ASSERT would
    // otherwise return while its thread still runs.
    plain.stop();
    thread.join();

    ASSERT_FALSE(down.ok());
    EXPECT_TRUE(down.error().message.starts_with("Get \"" + server.url() + "/down\": ")) << down.error().message;
    EXPECT_EQ(up.value(), kCatalogue);
    ASSERT_FALSE(servers.ok());
    EXPECT_TRUE(servers.error().message.starts_with("获取服务器数据失败: Get \"")) << servers.error().message;
    // The redirect from TLS to plain HTTP must be refused before any request is sent to the plain
    // server.
    EXPECT_EQ(plainRequests, 0) << "a request went out in the clear";
}

TEST_F(Download, GivesUpWhenTheWholeExchangeOutlastsTheLimit) {
    server.routes().Get("/slow-start", [](const auto&, auto& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    server.routes().Get("/slow-body", [](const auto&, auto& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 30) {
                sink.done();
                return true;
            }
            // Each byte arrives well within 500 ms, so only a limit on the whole exchange, not on
            // each read, can stop this body.
            std::this_thread::sleep_for(100ms);  // 3 s for the whole body, a byte a time
            sink.write("x", 1);
            return true;
        });
    });
    auto http = client(500ms);
    for (const char* path : {"/slow-start", "/slow-body"}) {
        auto body = fetchURL(*http, server.url() + path);
        ASSERT_FALSE(body.ok()) << path;
        EXPECT_NE(body.error().message.find("Timeout"), std::string::npos) << body.error().message;
    }
}

TEST_F(Download, FetchesBothDocumentsAtOnce) {
    // Each handler waits for the other to arrive: only overlapping fetches both succeed.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    auto meet = [&](const std::string& body) {
        // body is captured by value because the outer call's argument goes away. The other
        // captures refer to locals that outlive GetServerList.
        return [&, body](const auto&, auto& res) {
            std::unique_lock lock(mutex);
            ++arrived;
            cv.notify_all();
            // If the two fetches ran one after the other, the first would wait 5 s alone, answer
            // "alone", and fail to parse.
            const bool met = cv.wait_for(lock, 5s, [&] { return arrived >= 2; });
            res.set_content(met ? body : "alone", "application/json");
        };
    };
    server.routes().Get(std::string(kRelayCataloguePath), meet(kCatalogue));
    server.routes().Get(std::string(kLocalizedNamesPath), meet(kNames));
    auto servers = makeApp().GetServerList();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    EXPECT_EQ(servers.value().size(), 2u);
}

TEST_F(Download, RefusesBodiesPastTheCap) {
    server.routes().Get("/big", [](const auto&, auto& res) {
        // 3 MiB against the 2 MiB cap set below.
        res.set_content(std::string(3u << 20, ' '), kRaw);
    });
    server.routes().Get("/bomb", [](const auto&, auto& res) {
        res.set_header("Content-Encoding", "gzip");
        // Small on the wire. Only the decompressed size can reach the cap.
        res.set_content(gzip(std::string(kMaxDocumentBytes + 1, ' ')), kRaw);
    });
    HttpClientOptions options;
    options.caFile = caDir() + "/ca.pem";
    options.maxBodyBytes = 2u << 20;
    auto http = makeHttpClient(options);
    auto big = fetchURL(*http, server.url() + "/big");
    ASSERT_FALSE(big.ok());
    EXPECT_NE(big.error().message.find("上限"), std::string::npos);
    auto bomb = fetchURL(*http, server.url() + "/bomb");
    ASSERT_FALSE(bomb.ok());
    EXPECT_NE(bomb.error().message.find("上限"), std::string::npos);
}

TEST_F(Download, TheProgramsClientRefusesADocumentPastOneMebibyte) {
    // Valid JSON, so only the size can refuse it.
    const std::string padded = R"({"pops":{},"padding":")" + std::string(kMaxDocumentBytes, ' ') + "\"}";
    server.routes().Get(std::string(kLocalizedNamesPath), [](const auto&, auto& res) {
        res.set_content(kNames, "application/json");
    });
    bool compressed = false;
    server.routes().Get(std::string(kRelayCataloguePath), [&](const auto&, auto& res) {
        if (compressed) res.set_header("Content-Encoding", "gzip");
        res.set_content(compressed ? gzip(padded) : padded, kRaw);
    });
    for (const bool gzipped : {false, true}) {
        SCOPED_TRACE(gzipped ? "gzip" : "plain");
        compressed = gzipped;
        const auto servers = makeApp().GetServerList();
        ASSERT_FALSE(servers.ok());
        const std::string& text = servers.error().message;
        EXPECT_TRUE(text.starts_with("获取服务器数据失败: ")) << text;
        EXPECT_NE(text.find("超过 1048576 字节的上限"), std::string::npos) << text;
    }
}

TEST_F(Download, VerifiesTheCertificate) {
    server.serveDocuments();
    // An empty caFile means the system's store, which must not trust the test CA either.
    for (const std::string& caFile : {caDir() + "/other-ca.pem", std::string()}) {
        HttpClientOptions options;
        options.caFile = caFile;  // an unrelated CA, then the system's store
        auto body = fetchURL(*makeHttpClient(options), server.url() + std::string(kRelayCataloguePath));
        EXPECT_FALSE(body.ok()) << "trusted with ca file '" << caFile << "'";
    }
}

TEST_F(Download, HonoursTheProxyVariables) {
    // A plain-HTTP proxy on loopback answers for a catalogue address where nothing listens.
    httplib::Server proxy;
    proxy.Get(".*", [](const auto& req, auto& res) {
        // Every path is answered: the catalogue when the target names its source, the names
        // document otherwise.
        res.set_content(req.target.find("quenmoor_source") != std::string::npos ? kCatalogue : kNames,
                        "application/json");
    });
    const int port = proxy.bind_to_any_port("127.0.0.1");
    std::thread thread = test::listenInBackground(proxy);
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);

    AppConfig config;
    // A .invalid host never resolves, so success proves both requests went through http_proxy. The
    // variable is left set, and the next test's SetUp clears it.
    config.catalogueUrl = "http://catalogue.invalid";
    App app(config, makePlatform());
    auto servers = app.GetServerList();
    proxy.stop();
    thread.join();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    EXPECT_EQ(servers.value().size(), 2u);
}

}  // namespace
}  // namespace talverin
