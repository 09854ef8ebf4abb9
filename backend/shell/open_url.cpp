/*
 * Decides whether an address sent by the page may go to the default browser. The whole string is
 * screened first for length and characters, then its lower-cased scheme must be http or https and
 * be followed by "//", then the authority between "//" and the first '/', '?' or '#' is checked by
 * isValidAuthority. Beyond the character screen, path, query and fragment are not examined.
 */
#include "shell/open_url.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace talverin {

namespace {

constexpr std::size_t kMaxUrlLength = 2048;

// Characters a shell would act on; the opener passes the address as one argument, but
// an address holding them is no address the page has a reason to open.
constexpr std::string_view kShellMetacharacters = "|&;<>()$`\\\"'{}!*";

// Refuses space and every control byte below 0x21, DEL and the listed shell characters; bytes from
// 0x80 up pass, so UTF-8 host names reach the host check.
bool isForbiddenCharacter(unsigned char c) {
    return c < 0x21 || c == 0x7f || kShellMetacharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// "host[:port]" after any "user@": a host of letters, digits, '-', '.', or an IPv6
// literal in brackets, and a port of digits.
bool isValidAuthority(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // A close at index 1 is "[]", an empty literal.
        if (close == std::string_view::npos || close == 1) return false;
        host = authority.substr(1, close - 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':') || rest.size() == 1) return false;
            port = rest.substr(1);
        }
        // The bracketed host may hold only hex digits, ':' and '.'; its IPv6 form is not checked
        // further.
        if (!std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; })) {
            return false;
        }
    } else {
        // Without brackets the first ':' splits host from port: "host:" has an empty port and is
        // refused, and "host:80:1" gives port "80:1", which fails the digit test below.
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty() || host.starts_with('.') || host.starts_with('-')) return false;
        if (!std::all_of(host.begin(), host.end(), [](unsigned char c) {
                return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80;
            })) {
            return false;
        }
    }
    // An empty port passes; otherwise it must be digits only, at most five.
    return std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) && port.size() <= 5;
}

}  // namespace

bool isOpenableUrl(std::string_view url) {
    if (url.empty() || url.size() > kMaxUrlLength) return false;
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return isForbiddenCharacter(c); })) return false;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = lowerCase(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    const auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    return isValidAuthority(authority);
}

}  // namespace talverin
