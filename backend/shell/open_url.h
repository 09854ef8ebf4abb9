// Which addresses the page may open in the default browser.
#pragma once

#include <string_view>

namespace talverin {

// True only for a well-formed web address: scheme http or https, a host, an optional
// numeric port, and no control character, white space or shell metacharacter anywhere.
// Everything else (javascript:, data:, file:, ftp:, no scheme, no host) opens nothing.
bool isOpenableUrl(std::string_view url);

}  // namespace talverin
