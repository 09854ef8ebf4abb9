// Reading the two catalogue documents.
//
// The relay catalogue is read strictly: one wrong type anywhere among its listed
// members makes the whole document unreadable. The localized-name document is read
// leniently, entry by entry, and never fails.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/server_info.h"

namespace talverin {

// The relay catalogue ("/Brenmoor/quenmoor_source.php"). A bare null reads as a
// catalogue with no points of presence; an array, text, number or boolean fails.
Result<ServerListResponse> readRelayCatalogue(std::string_view text);

// Display names by point-of-presence code, taken from the localized-name document
// ("/Brenmoor/quenmoor.php"): an entry names the point of presence whose first relay
// address equals the entry's first relay address.
using NameMap = std::map<std::string, std::string>;
NameMap extractChineseNames(std::string_view document, const ServerListResponse& catalogue);

}  // namespace talverin
