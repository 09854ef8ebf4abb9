// The HTTP(S) client over libcurl.
//
// The request carries only the headers it is given (curl's own "Accept: */*" is
// removed), bodies arrive undecoded because we send "Accept-Encoding" ourselves
// instead of asking curl to decode, the system's trusted roots verify TLS, and the
// proxy variables of the environment apply as curl reads them.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/http_client.h"

namespace talverin {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view text) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool isHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    return url.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char expected, char c) {
               return expected == std::tolower(static_cast<unsigned char>(c));
           });
}

// What one exchange collects while curl runs it.
struct Exchange {
    HttpResponse response;
    std::size_t maxBodyBytes = 0;
    bool overLimit = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    if (exchange->response.body.size() + bytes > exchange->maxBodyBytes) {
        exchange->overLimit = true;
        return 0;  // curl ends the transfer with a write error
    }
    exchange->response.body.append(data, bytes);
    return bytes;
}

// Header lines of every response in a redirect chain pass here; a status line starts
// a new response, so only the final one's headers remain.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange->response.headers.emplace_back(trim(line.substr(0, colon)),
                                                trim(line.substr(colon + 1)));
    }
    return size * count;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
        initCurlOnce();
    }

    Result<HttpResponse> get(const HttpRequest& request) override {
        CurlHandle curl(curl_easy_init());
        if (!curl) return Error{"无法创建 HTTP 请求"};
        HeaderList headers(buildHeaders(request));
        Exchange exchange;
        exchange.maxBodyBytes = options_.maxBodyBytes;
        char detail[CURL_ERROR_SIZE] = {};
        configure(curl.get(), request, headers.get(), exchange, detail);

        const CURLcode code = curl_easy_perform(curl.get());
        if (exchange.overLimit) {
            return Error{"Get \"" + request.url + "\": 响应体超过 " +
                         std::to_string(options_.maxBodyBytes) + " 字节的上限"};
        }
        if (code != CURLE_OK) {
            std::string text = "Get \"" + request.url + "\": " + curl_easy_strerror(code);
            if (detail[0] != '\0') text += std::string(" (") + detail + ")";
            return Error{std::move(text)};
        }
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &exchange.response.status);
        return std::move(exchange.response);
    }

private:
    static curl_slist* buildHeaders(const HttpRequest& request) {
        curl_slist* list = curl_slist_append(nullptr, "Accept:");  // no header of curl's own
        for (const auto& [name, value] : request.headers) {
            list = curl_slist_append(list, (name + ": " + value).c_str());
        }
        return list;
    }

    void configure(CURL* curl, const HttpRequest& request, curl_slist* headers,
                   Exchange& exchange, char* detail) const {
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // A secure exchange stays secure: a redirect may not lead it to plain http.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, isHttps(request.url) ? "https" : "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for DNS timeouts
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    }

    HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
    return std::make_unique<CurlHttpClient>(options);
}

}  // namespace talverin
