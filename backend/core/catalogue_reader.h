// Reading the two catalogue documents.
//
// The relay catalogue is read strictly: one wrong type anywhere among its listed
// members makes the whole document unreadable. The localized-name document is read
// leniently, entry by entry, and never fails.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/json_fields.h"
#include "core/result.h"
#include "core/server_info.h"

namespace talverin {

// What one document may make once parsed. A real catalogue holds a few thousand values
// nested seven deep; these leave room for catalogues many times that, and keep what a
// hostile body can make in memory to a few megabytes.
inline constexpr JsonLimits kDocumentLimits{.maxDepth = 32, .maxValues = 100'000};

// The relay catalogue ("/Brenmoor/quenmoor_source.php"). A bare null reads as a
// catalogue with no points of presence; an array, text, number or boolean fails, and
// so does a document past kDocumentLimits.
Result<ServerListResponse> readRelayCatalogue(std::string_view text);

// Display names by point-of-presence code, taken from the localized-name document
// ("/Brenmoor/quenmoor.php"): an entry names the point of presence whose first relay
// address equals the entry's first relay address. A document past kDocumentLimits
// names nothing.
using NameMap = std::map<std::string, std::string>;
NameMap extractChineseNames(std::string_view document, const ServerListResponse& catalogue);

}  // namespace talverin
