// The HTTP(S) client over WinHTTP.
//
// The request carries only the headers it is given (no Accept header of WinHTTP's
// own); bodies arrive undecoded, since WinHTTP decompresses only when asked to;
// TLS 1.2 or 1.3 is verified against Windows' trusted roots. Redirects are followed
// here rather than by WinHTTP, so that every hop's blocking calls are bounded by what
// is left of the exchange's time limit and none leads from https to http. The proxy
// is the one the environment names, else the system's.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "platform/http_client.h"
#include "platform/windows/text.h"
#include "platform/windows/winhttp_parts.h"

namespace talverin {

namespace {

using Clock = std::chrono::steady_clock;
using windows::narrow;
using windows::widen;

// Closes the handle on scope exit. In exchange the session, connection and request are declared in
// that order, so they close in reverse.
struct InternetHandle {
    HINTERNET handle = nullptr;
    ~InternetHandle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};

// ASCII case folding byte by byte; the cast to unsigned char keeps UTF-8 bytes from reaching
// tolower as negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// GetEnvironmentVariableW gives 0 for an unset name and the needed size, 2048 or more, for a value
// too long for the buffer. Both cases move on to the lower-case name; when neither serves, the
// text is empty.
std::string environment(const wchar_t* upper, const wchar_t* lowerName) {
    for (const wchar_t* name : {upper, lowerName}) {
        wchar_t value[2048];
        const DWORD length = GetEnvironmentVariableW(name, value, 2048);
        if (length > 0 && length < 2048) return narrow(std::wstring_view(value, length));
    }
    return {};
}

// The trailing '\r' case strips the CR that ends each raw header line.
std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

// How one request reaches its host.
struct Route {
    // System is the default, so a Route built without a kind defers to the system's settings.
    enum class Kind { Direct, Named, System } kind = Kind::System;
    std::wstring proxy;   // for Named
    std::wstring bypass;  // for Named: hosts that go direct all the same
};

// Each comma-separated entry is trimmed and lower-cased, loses a leading dot, and loses a port
// after its last colon unless it holds ']'. It then matches the host exactly or as a parent
// domain. ".example.com:8080" becomes "example.com": "api.example.com" matches and
// "badexample.com" does not. The host must already be lower-case.
bool namedByNoProxy(const std::string& host) {
    const std::string noProxy = environment(L"NO_PROXY", L"no_proxy");
    std::size_t start = 0;
    // The <= lets the entry after the last comma be read, and comma is clamped to the size when no
    // comma is left. An unset variable gives one empty entry, which is skipped.
    while (start <= noProxy.size()) {
        const std::size_t comma = std::min(noProxy.find(',', start), noProxy.size());
        std::string entry = lower(trim(std::string_view(noProxy).substr(start, comma - start)));
        start = comma + 1;
        if (entry == "*") return true;
        if (entry.starts_with(".")) entry.erase(0, 1);
        if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos)
            entry.erase(colon);
        if (entry.empty()) continue;
        if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
    }
    return false;
}

// The route of one request, by the usual variables: HTTPS_PROXY for https and
// HTTP_PROXY for http addresses, NO_PROXY naming hosts and domains that go direct
// ("*" for all); with no proxy variable, the system's settings. Loopback never goes
// through a proxy.
Route routeFor(bool secure, const std::string& host) {
    const std::string name = lower(host);
    if (name == "localhost" || name.starts_with("127.") || name == "[::1]" || name == "::1") return {Route::Kind::Direct, {}, {}};
    if (namedByNoProxy(name)) return {Route::Kind::Direct, {}, {}};
    // Only the variable for the request's own scheme is read; an https request ignores HTTP_PROXY.
    std::string proxy = secure ? environment(L"HTTPS_PROXY", L"https_proxy")
                               : environment(L"HTTP_PROXY", L"http_proxy");
    if (proxy.empty()) return {Route::Kind::System, {}, {}};
    for (std::string_view scheme : {"http://", "https://"}) {
        if (lower(proxy).starts_with(scheme)) proxy.erase(0, scheme.size());
    }
    if (const auto slash = proxy.find('/'); slash != std::string::npos) proxy.erase(slash);
    return {Route::Kind::Named, widen(proxy), {}};
}

// WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, the system's own choice of proxy for each
// request, exists from Windows 8.1 on.
bool automaticProxyAvailable() {
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 3;
    // VerifyVersionInfoW compares major and minor as one version, so 10.0 counts as at least 6.3.
    const DWORDLONG mask = VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                               VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

// The strings WinHTTP allocates in its proxy records.
struct GlobalText {
    // Every return path of userRoute thereby frees the strings WinHTTP handed over.
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text != nullptr) GlobalFree(text);
    }
};

Route namedRoute(const wchar_t* proxy, const wchar_t* bypass) {
    // A null bypass list becomes empty text, which openSession turns into no bypass.
    return {Route::Kind::Named, proxy, bypass != nullptr ? bypass : L""};
}

// Before Windows 8.1: the route the user's Internet settings give `url`. A script or
// automatic detection decides when the settings ask for one and it answers; otherwise
// their named proxy, if any, is taken; else the request goes direct.
Route userRoute(const std::wstring& url, int timeoutMs) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {Route::Kind::Direct, {}, {}};
    // Wrapped at once, so all three strings are freed on every path below, used or not.
    GlobalText script{settings.lpszAutoConfigUrl}, proxy{settings.lpszProxy}, bypass{settings.lpszProxyBypass};
    if (settings.fAutoDetect || script.text != nullptr) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (script.text != nullptr) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = script.text;
        }
        if (settings.fAutoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        // The lookup runs in a session of its own with no proxy. All four timeouts are set to what
        // is left of the time limit, which bounds script download and detection.
        InternetHandle lookup{WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0)};
        WINHTTP_PROXY_INFO found{};
        if (lookup.handle != nullptr) WinHttpSetTimeouts(lookup.handle, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
        // If the lookup fails, control falls through to the settings' named proxy. If it succeeds,
        // its answer stands, and anything but a named proxy means direct.
        if (lookup.handle != nullptr && WinHttpGetProxyForUrl(lookup.handle, url.c_str(), &options, &found)) {
            GlobalText foundProxy{found.lpszProxy}, foundBypass{found.lpszProxyBypass};
            if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && foundProxy.text != nullptr) {
                return namedRoute(foundProxy.text, foundBypass.text);
            }
            return {Route::Kind::Direct, {}, {}};
        }
    }
    if (proxy.text != nullptr) return namedRoute(proxy.text, bypass.text);
    return {Route::Kind::Direct, {}, {}};
}

// TLS 1.2 and 1.3 by name: Windows 7 leaves 1.2 out by default. A system without 1.3
// refuses the pair, and Windows 7 without its TLS update refuses 1.2 as well and keeps
// its own default.
void enableModernTls(HINTERNET session) {
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return;
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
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

std::string resolveLocation(const std::string& base, const Target& from, const std::string& location) {
    const std::string folded = lower(location);
    if (folded.starts_with("http://") || folded.starts_with("https://")) return location;
    const std::string scheme = from.secure ? "https:" : "http:";
    if (location.starts_with("//")) return scheme + location;
    // scheme.size() + 2 skips the scheme and its two slashes, so the search for '/' starts inside
    // the host.
    const std::string origin = base.substr(0, base.find('/', scheme.size() + 2));
    if (location.starts_with("/")) return origin + location;
    std::string directory = narrow(from.path);
    directory = directory.substr(0, directory.find('?'));
    directory.erase(directory.rfind('/') + 1);
    return origin + directory + location;
}

// Common failures get fixed texts, and every certificate error shares one. Other codes are looked
// up in winhttp.dll's message table, then the system's, with the numbered text last.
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

// Only these statuses are followed; 300 or 304 is returned as the response.
bool isRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class WinHttpClient final : public HttpClient {
public:
    explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

    // One deadline covers every hop, so redirects share the time limit. With maxRedirects 2, two
    // redirects are followed and a third redirect answer is an error. A redirect without Location
    // is returned as it is.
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
            auto next = windows::redirectTarget(url, hop.location);
            if (!next) return Error{"Get \"" + url + "\": " + next.error().message};
            url = std::move(next).value();
        }
    }

private:
    struct Hop {
        Target target;
        HttpResponse response;
        std::string location;
    };

    // At least 1 ms, so a spent deadline still yields a positive wait; readBody checks the clock
    // itself before each read.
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
        // The last User-Agent header wins; it names the session rather than being added to the
        // request.
        for (const auto& [name, value] : request.headers) {
            if (lower(name) == "user-agent") agent = widen(value);
        }
        // Each hop has a session of its own, so the proxy is the session's.
        const int left = static_cast<int>(remainingMs(deadline));
        // The route is chosen per hop from that hop's scheme and host, so a redirect to another
        // host may take another proxy.
        InternetHandle session{openSession(agent, routeFor(target->secure, target->host), widen(url), left)};
        if (session.handle == nullptr) return lastError(deadline);
        enableModernTls(session.handle);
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
        // A redirect's body is never read; its handles close when the hop ends.
        if (isRedirect(hop.response.status) && !hop.location.empty()) return std::nullopt;
        return readBody(handle.handle, deadline, hop.response.body);
    }

    // A session for the route. The system's route takes WinHTTP's automatic proxy where
    // there is one, else the route the user's settings give.
    static HINTERNET openSession(const std::wstring& agent, Route route, const std::wstring& url, int timeoutMs) {
        const wchar_t* name = agent.empty() ? nullptr : agent.c_str();
        // When the automatic session cannot be opened, the user's settings are consulted instead.
        if (route.kind == Route::Kind::System && automaticProxyAvailable()) {
            if (HINTERNET session = WinHttpOpen(name, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                                WINHTTP_NO_PROXY_BYPASS, 0)) {
                return session;
            }
        }
        if (route.kind == Route::Kind::System) route = userRoute(url, timeoutMs);
        if (route.kind == Route::Kind::Named) {
            return WinHttpOpen(name, WINHTTP_ACCESS_TYPE_NAMED_PROXY, route.proxy.c_str(),
                               route.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : route.bypass.c_str(), 0);
        }
        return WinHttpOpen(name, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }

    // Turning WinHTTP's redirect policy to never makes a 3xx answer reach get instead of being
    // followed inside WinHTTP. ADD with REPLACE sets each header whether or not one of that name
    // exists, and -1 marks the line as null-terminated. No deadline goes to lastError, so a
    // failure here never reads as a timeout.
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

    // The status is read as a number. The raw headers are then measured in bytes with no buffer
    // and read into one character more. Parsing starts after the first newline, skipping the
    // status line, and splits each line at its first colon. The blank last line has no colon and
    // is skipped, and of several Location headers the last is kept.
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

    // Before each read, the receive timeout is set to what is left of the time limit. The size cap
    // is checked before appending: with a cap of 100, 90 bytes held and 20 more read, the call
    // fails and the body keeps its 90 bytes.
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
        // Read first, before any later call can overwrite the thread's last error. The default
        // time_point that prepare passes turns the timeout check off.
        DWORD code = GetLastError();
        if (deadline != Clock::time_point{} && Clock::now() >= deadline) code = ERROR_WINHTTP_TIMEOUT;
        return winHttpErrorText(code);
    }

    HttpClientOptions options_;
};

}  // namespace

namespace windows {

// When `from` is https, any next address that does not start with "https:", compared
// case-insensitively, is refused; http to https passes.
Result<std::string> redirectTarget(const std::string& from, const std::string& location) {
    const auto origin = crack(from);
    if (!origin) return Error{"不支持的地址"};
    std::string next = resolveLocation(from, *origin, location);
    if (origin->secure && !lower(next).starts_with("https:")) {
        return Error{"拒绝从 https 重定向到 http: " + next};
    }
    return next;
}

}  // namespace windows

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options) {
    return std::make_unique<WinHttpClient>(options);
}

}  // namespace talverin
