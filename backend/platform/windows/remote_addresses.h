// The remote addresses of a Windows Firewall rule as Windows lists them back. Windows
// rewrites what it was given: "1.2.3.4" comes back as "1.2.3.4/255.255.255.255" from
// the COM objects and as "1.2.3.4/32" from netsh, neighbours may come back as ranges
// ("1.2.3.4-1.2.3.9"), and entries are separated by "," with or without blanks.
#pragma once

#include <string_view>
#include <vector>

#include "core/ipv4.h"
#include "core/result.h"

namespace talverin::windows {

// The distinct IPv4 addresses of the list, ascending. IPv6 entries block no relay of
// the catalogue and are passed over. "*", "Any" and keywords ("LocalSubnet", "DNS",
// ...) are no list of addresses: an error, as is anything else that is not an address,
// a mask, a prefix or a range, and a list that spans more addresses than can be read.
Result<std::vector<Ipv4Address>> readRemoteAddresses(std::string_view text);

}  // namespace talverin::windows
