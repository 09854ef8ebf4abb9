// The HTTP(S) client over WinHTTP.
//
// The request carries only the headers it is given (no Accept header of WinHTTP's
// own); bodies arrive undecoded, since WinHTTP decompresses only when asked to;
// TLS is verified against Windows' trusted roots. Redirects are followed here rather
// than by WinHTTP, so that every hop's blocking calls are bounded by what is left of
// the exchange's time limit, and a proxy is used only when the environment names one.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "platform/http_client.h"
#include "platform/windows/text.h"

namespace talverin {

namespace {

using Clock = std::chrono::steady_clock;
using windows::narrow;
using windows::widen;

struct InternetHandle {
    HINTERNET handle = nullptr;
    ~InternetHandle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string environment(const wchar_t* upper, const wchar_t* lowerName) {
    for (const wchar_t* name : {upper, lowerName}) {
        wchar_t value[2048];
        const DWORD length = GetEnvironmentVariableW(name, value, 2048);
        if (length > 0 && length < 2048) return narrow(std::wstring_view(value, length));
    }
    return {};
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

// The proxy for one request, by the usual variables: HTTPS_PROXY for https and
// HTTP_PROXY for http addresses, NO_PROXY naming hosts and domains that go direct
// ("*" for all). Loopback never goes through a proxy.
std::wstring proxyFor(bool secure, const std::string& host) {
    const std::string name = lower(host);
    if (name == "localhost" || name.starts_with("127.") || name == "[::1]" || name == "::1") return {};
    std::string proxy = secure ? environment(L"HTTPS_PROXY", L"https_proxy")
                               : environment(L"HTTP_PROXY", L"http_proxy");
    if (proxy.empty()) return {};
    const std::string noProxy = environment(L"NO_PROXY", L"no_proxy");
    std::size_t start = 0;
    while (start <= noProxy.size()) {
        const std::size_t comma = std::min(noProxy.find(',', start), noProxy.size());
        std::string entry = lower(trim(std::string_view(noProxy).substr(start, comma - start)));
        start = comma + 1;
        if (entry == "*") return {};
        if (entry.starts_with(".")) entry.erase(0, 1);
        if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos)
            entry.erase(colon);
        if (entry.empty()) continue;
        if (name == entry || (name.size() > entry.size() && name.ends_with("." + entry))) return {};
    }
    for (std::string_view scheme : {"http://", "https://"}) {
        if (lower(proxy).starts_with(scheme)) proxy.erase(0, scheme.size());
    }
    if (const auto slash = proxy.find('/'); slash != std::string::npos) proxy.erase(slash);
    return widen(proxy);
}

struct Target {
    bool secure = false;
    std::string host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

std::optional<Target> crack(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host = narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (const auto hash = target.path.find(L'#'); hash != std::wstring::npos) target.path.erase(hash);
    if (target.path.empty()) target.path = L"/";
    return target;
}

// The address a Location header points to, read against the address that gave it.
std::string resolveLocation(const std::string& base, const Target& from, const std::string& location) {
    const std::string folded = lower(location);
    if (folded.starts_with("http://") || folded.starts_with("https://")) return location;
    const std::string scheme = from.secure ? "https:" : "http:";
    if (location.starts_with("//")) return scheme + location;
    const std::string origin = base.substr(0, base.find('/', scheme.size() + 2));
    if (location.starts_with("/")) return origin + location;
    std::string directory = narrow(from.path);
    directory = directory.substr(0, directory.find('?'));
    directory.erase(directory.rfind('/') + 1);
    return origin + directory + location;
}

std::string winHttpErrorText(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "超时";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "无法解析主机名";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "无法连接";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "连接中断";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return "证书验证失败";
        default: break;
    }
    if (HMODULE module = GetModuleHandleW(L"winhttp.dll")) {
        wchar_t buffer[512];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      module, code, 0, buffer, 512, nullptr);
        while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
        if (length > 0) return narrow(std::wstring_view(buffer, length));
    }
    return windows::win32ErrorText(code);
}

bool isRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class WinHttpClient final : public HttpClient {
public:
    explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

    Result<HttpResponse> get(const HttpRequest& request) override {
        const Clock::time_point deadline = Clock::now() + options_.timeout;
        std::string url = request.url;
        for (int redirects = 0;; ++redirects) {
            Hop hop;
            if (auto failed = exchange(url, request, deadline, hop)) {
                return Error{"Get \"" + url + "\": " + *failed};
            }
            if (!isRedirect(hop.response.status) || hop.location.empty()) return std::move(hop.response);
            if (redirects == options_.maxRedirects) {
                return Error{"Get \"" + url + "\": 重定向超过 " + std::to_string(options_.maxRedirects) + " 次"};
            }
            url = resolveLocation(url, hop.target, hop.location);
        }
    }

private:
    struct Hop {
        Target target;
        HttpResponse response;
        std::string location;
    };

    static DWORD remainingMs(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<DWORD>(std::max<std::int64_t>(left.count(), 1));
    }

    // One request and its response; nullopt on success, else the failure's text.
    std::optional<std::string> exchange(const std::string& url, const HttpRequest& request,
                                        Clock::time_point deadline, Hop& hop) const {
        const auto target = crack(url);
        if (!target) return "不支持的地址";
        hop.target = *target;

        std::wstring agent;
        for (const auto& [name, value] : request.headers) {
            if (lower(name) == "user-agent") agent = widen(value);
        }
        // Each hop has a session of its own, so the proxy is the session's: named only when
        // the environment asks for one for this host.
        const std::wstring proxy = proxyFor(target->secure, target->host);
        InternetHandle session{WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                                           proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                           proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                           WINHTTP_NO_PROXY_BYPASS, 0)};
        if (session.handle == nullptr) return lastError(deadline);
        const int left = static_cast<int>(remainingMs(deadline));
        WinHttpSetTimeouts(session.handle, left, left, left, left);
        InternetHandle connection{WinHttpConnect(session.handle, widen(target->host).c_str(), target->port, 0)};
        if (connection.handle == nullptr) return lastError(deadline);
        InternetHandle handle{WinHttpOpenRequest(connection.handle, L"GET", target->path.c_str(), nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                 target->secure ? WINHTTP_FLAG_SECURE : 0)};
        if (handle.handle == nullptr) return lastError(deadline);
        if (auto failed = prepare(handle.handle, request)) return failed;

        if (!WinHttpSendRequest(handle.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(handle.handle, nullptr)) {
            return lastError(deadline);
        }
        readHeaders(handle.handle, hop);
        if (isRedirect(hop.response.status) && !hop.location.empty()) return std::nullopt;
        return readBody(handle.handle, deadline, hop.response.body);
    }

    static std::optional<std::string> prepare(HINTERNET handle, const HttpRequest& request) {
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        for (const auto& [name, value] : request.headers) {
            if (lower(name) == "user-agent") continue;  // the session's agent sends it
            const std::wstring line = widen(name + ": " + value);
            if (!WinHttpAddRequestHeaders(handle, line.c_str(), static_cast<DWORD>(-1L),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
                return lastError({});
            }
        }
        return std::nullopt;
    }

    static void readHeaders(HINTERNET handle, Hop& hop) {
        DWORD status = 0, size = sizeof status;
        WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        hop.response.status = static_cast<long>(status);
        size = 0;
        WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                 raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            return;
        }
        raw.resize(size / sizeof(wchar_t));
        const std::string text = narrow(raw);
        std::size_t start = text.find('\n');  // past the status line
        while (start != std::string::npos && start + 1 < text.size()) {
            const std::size_t end = text.find('\n', start + 1);
            const std::string_view line = std::string_view(text).substr(start + 1, end - start - 1);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                hop.response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
                if (lower(hop.response.headers.back().first) == "location") {
                    hop.location = hop.response.headers.back().second;
                }
            }
            start = end;
        }
    }

    std::optional<std::string> readBody(HINTERNET handle, Clock::time_point deadline, std::string& body) const {
        char buffer[64 * 1024];
        while (true) {
            if (Clock::now() >= deadline) return winHttpErrorText(ERROR_WINHTTP_TIMEOUT);
            DWORD left = remainingMs(deadline);
            WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
            DWORD read = 0;
            if (!WinHttpReadData(handle, buffer, sizeof buffer, &read)) return lastError(deadline);
            if (read == 0) return std::nullopt;
            if (body.size() + read > options_.maxBodyBytes) {
                return "响应体超过 " + std::to_string(options_.maxBodyBytes) + " 字节的上限";
            }
            body.append(buffer, read);
        }
    }

    // The last WinHTTP error; one after the time limit has run out reads as a timeout.
    static std::string lastError(Clock::time_point deadline) {
        DWORD code = GetLastError();
        if (deadline != Clock::time_point{} && Clock::now() >= deadline) code = ERROR_WINHTTP_TIMEOUT;
        return winHttpErrorText(code);
    }

    HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
    return std::make_unique<WinHttpClient>(options);
}

}  // namespace talverin
