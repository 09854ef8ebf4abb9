// The HTTP(S) client facility: one GET exchange, answered with the final response's
// headers and raw (not decoded) body.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace talverin {

struct HttpClientOptions {
    // The whole exchange, from connecting to the body's last byte, redirects included.
    std::chrono::milliseconds timeout{10'000};
    int maxRedirects = 10;
    // A PEM file of trusted roots used instead of the system's store (tests, scripts).
    std::string caFile;
    // The most bytes one body may have as it arrives; past it the read fails. What the
    // program fetches, the catalogue's two documents, are tens of kilobytes each.
    std::size_t maxBodyBytes = 1u << 20;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent on every redirect too
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    std::string body;

    // The first value of a header, its name matched in any letter case.
    const std::string* header(std::string_view name) const;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Safe to call from several threads at once.
    virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

std::unique_ptr<HttpClient> makeHttpClient(const HttpClientOptions& options);

}  // namespace talverin
