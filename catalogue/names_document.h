// The localized-name document, built from a relay catalogue and a table of display
// names by point-of-presence code.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace talverin::catalogue {

using NameTable = std::map<std::string, std::string>;

// Reads "code<TAB>name" lines; blank lines and lines starting with '#' are skipped.
Result<NameTable> readNameTable(std::string_view text);

// {"pops": {"<display name>": {"desc", "relays", "groups"?, "has_gameservers"?}}} for
// each point of presence of `catalogue` that has relays and a name in `names`.
Result<std::string> buildNamesDocument(std::string_view catalogue, const NameTable& names);

}  // namespace talverin::catalogue
