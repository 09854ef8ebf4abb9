/*
 * Answers requests for the embedded page files. answerPageRequest accepts only GET, maps the URL
 * to a path under the origin through pagePathOf, looks the file up with findPageFile and types it
 * by its ending; pageAnswerHeaders gives every answer, errors included, the same fixed headers. A
 * 200 body views the file's own bytes without copying them.
 */
#include "shell/page_files.h"

#include <algorithm>
#include <array>
#include <utility>

namespace talverin {

// Every resource must come from the page's own origin; frames, workers, plugins, base changes and
// form submissions are refused outright.
const std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const PageFile* findPageFile(std::span<const PageFile> files, std::string_view path) {
    // Query and fragment are cut before lookup, and "/" or nothing means index: "/?x=1" becomes
    // "/index.html". The match is exact and case-sensitive, and the first equal path wins.
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/" || path.empty()) path = "/index.html";
    const auto found = std::find_if(files.begin(), files.end(), [&](const PageFile& file) { return file.path == path; });
    return found == files.end() ? nullptr : &*found;
}

std::string_view contentTypeFor(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The first ending that matches wins; an unknown ending gets octet-stream, which the nosniff
    // header keeps the browser from reinterpreting.
    for (const auto& [ending, type] : kTypes) {
        if (path.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

PageAnswer answerPageRequest(std::span<const PageFile> files, std::string_view method, std::string_view url,
                             std::string_view origin) {
    // Every other method, HEAD included, gets 405.
    if (method != "GET") return {405, "Method Not Allowed", "405 Method Not Allowed", kPlainText};
    const auto path = pagePathOf(url, origin);
    const PageFile* file = path ? findPageFile(files, *path) : nullptr;
    if (!file) return {404, "Not Found", "404 Not Found", kPlainText};
    // The type comes from the stored file path, so "/" is served as text/html from "/index.html".
    return {200, "OK", {reinterpret_cast<const char*>(file->data), file->size}, contentTypeFor(file->path)};
}

std::vector<std::pair<std::string_view, std::string_view>> pageAnswerHeaders(const PageAnswer& answer) {
    return {
        {"Content-Type", answer.contentType},
        {"Content-Security-Policy", kPageContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
}

std::optional<std::string_view> pagePathOf(std::string_view url, std::string_view origin) {
    if (origin.empty() || !url.starts_with(origin)) return std::nullopt;
    const auto rest = url.substr(origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    return rest;
}

bool isPageAddress(std::string_view url, std::string_view origin) { return pagePathOf(url, origin).has_value(); }

}  // namespace talverin
